// End-to-end tests of a box's copy of a broadcast: it is a file of the box
// (a second name of the broadcast's file), handed out, held, replaced,
// cleared and confirmed as any other message, and a restart gives each box
// what its folders hold and nothing else. A state folder of the earlier
// layout (no file for a box's copy) keeps every message it held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) { EXPECT_TRUE(start()); }
  // Killed at once (nothing waits for a landing after the last answer);
  // the fault lines go before the start.
  bool crash() { return restartWithoutFaults(Stop::kKill, faults); }
  bool stopAndStart() { return halt(Stop::kClean) && start(); }
  bool restart(bool kill) { return kill ? crash() : stopAndStart(); }

  bool broadcast(uint32_t id, const std::string& from, const std::string& to,
                 const std::string& data) {
    return place(from, AgentClient::make(id, from, to, data));
  }
  // A CENTRAL request from `from` to `to` (CLEAR empties `to`'s box).
  bool command(uint32_t id, const std::string& from, const std::string& to,
               const std::string& data) {
    return place(from, central(id, from, to, data));
  }
  // Every waiting message, each acknowledged, as (id, data), by id.
  std::vector<std::pair<uint32_t, std::string>> fetch(const std::string& name,
                                                      int32_t instance = 1) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const WireMessage& m : StoreDaemonFixture::fetch(name, instance)) {
      out.emplace_back(m.id, m.data);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test_support::FaultFile faults;
};

using Got = std::vector<std::pair<uint32_t, std::string>>;

// The handshake's signal that asks for the listed broadcasts again.
constexpr int32_t kSigRebroadcast = 2;

}  // namespace

// Each box's copy is stored in the box's own folder as a second name of the
// broadcast's file: one file on disk, whatever the number of boxes.
TEST(BroadcastCopyDaemonTest, ABoxsCopyIsASecondNameOfTheBroadcastsFile) {
  Hub hub;
  for (const char* name : {"amy", "bob"}) ASSERT_TRUE(hub.fetch(name).empty());
  ASSERT_TRUE(hub.broadcast(3, "alice", "*", "v3"));
  struct stat wide {};
  ASSERT_EQ(::stat(hub.statePath("broadcast/3.txt").c_str(), &wide), 0);
  for (const char* box : {"amy", "bob"}) {
    struct stat copy {};
    const std::string path =
        hub.statePath(std::string("msgboxes/") + box + "__localhost/unsent/3.txt");
    ASSERT_EQ(::stat(path.c_str(), &copy), 0) << path;
    EXPECT_EQ(copy.st_ino, wide.st_ino) << path;
  }
}

// amy fetched and acknowledged broadcasts 1 and 6; the daemon is killed
// right after. Her held copies were on disk before the fetch's count went
// out, so after the restart her confirmation of 6 takes it for good, and 1
// still comes.
TEST(BroadcastCopyDaemonTest, AFetchedCopyIsHeldOnDiskBeforeTheFetchAnswers) {
  for (const char* confirmation : {"HANDLED_LOCAL", "HANDLED"}) {
    SCOPED_TRACE(confirmation);
    Hub hub;
    ASSERT_TRUE(hub.fetch("amy").empty());
    ASSERT_TRUE(hub.broadcast(1, "alice", "*", "b1"));
    ASSERT_TRUE(hub.broadcast(6, "alice", "*", "b6"));
    ASSERT_EQ(hub.fetch("amy"), (Got{{1, "b1"}, {6, "b6"}}));
    ASSERT_TRUE(hub.crash());
    ASSERT_TRUE(hub.command(6, "amy", "relayhub", confirmation));
    EXPECT_EQ(hub.fetch("amy", 2), (Got{{1, "b1"}})) << "6 came back after its confirmation";
    ASSERT_TRUE(hub.crash());
    EXPECT_EQ(hub.fetch("amy", 3), (Got{{1, "b1"}})) << "6 came back after a second restart";
  }
}

// v1 of id 6 went to every box, then v2 of id 6 to "a*" only: bob and cat
// keep v1, amy has v2, across a stop or a kill.
TEST(BroadcastCopyDaemonTest, ALaterBroadcastOfTheIdLeavesTheBoxesItMissesTheirCopy) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill -9" : "stop");
    Hub hub;
    for (const char* name : {"amy", "bob", "cat"}) ASSERT_TRUE(hub.fetch(name).empty());
    ASSERT_TRUE(hub.broadcast(6, "alice", "*", "v1"));
    ASSERT_TRUE(hub.broadcast(6, "alice", "a*", "v2"));
    ASSERT_TRUE(hub.restart(kill));
    EXPECT_EQ(hub.fetch("bob"), (Got{{6, "v1"}}));
    EXPECT_EQ(hub.fetch("cat"), (Got{{6, "v1"}}));
    EXPECT_EQ(hub.fetch("amy"), (Got{{6, "v2"}}));
  }
}

// v1 of id 5 went to "a*"; carol's v2 of id 5 replaced amy's copy; CLEAR
// emptied amy's box. A restart gives amy nothing (no version of the id a
// later message replaced in her box), and ann still gets v1.
TEST(BroadcastCopyDaemonTest, AClearedBoxGetsNoOlderMessageOfAnIdAfterARestart) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill -9" : "stop");
    Hub hub;
    for (const char* name : {"amy", "ann"}) ASSERT_TRUE(hub.fetch(name).empty());
    ASSERT_TRUE(hub.broadcast(5, "alice", "a*", "v1"));
    ASSERT_TRUE(hub.place("carol", AgentClient::make(5, "carol", "amy", "v2")));
    ASSERT_TRUE(hub.command(105, "zed", "amy", "CLEAR"));
    ASSERT_TRUE(hub.restart(kill));
    EXPECT_TRUE(hub.fetch("amy").empty()) << "amy got an older message of id 5";
    EXPECT_EQ(hub.fetch("ann"), (Got{{5, "v1"}}));
  }
}

// A resend of broadcast 9 that a full disk may refuse (a full folder, or
// one that fills in the middle of a file), from its sender or another,
// while r2 holds her copy (fetched and acknowledged, not confirmed) or her
// fetch of it was cut: after a kill and a restart with room, r2 still gets
// the broadcast, since she never confirmed it.
TEST(BroadcastCopyDaemonTest, ARefusedResendLeavesNoMarkOnABoxThatNeverConfirmed) {
  struct Case {
    const char* fault;   // "full" or "fullwrite"
    const char* fill;    // what it names during the resend
    const char* sender;  // of the resend
    bool cut;            // r2's fetch of the copy was cut before its ACK
  };
  std::vector<Case> cases;
  for (const char* fault : {"full", "fullwrite"}) {
    for (const char* fill : {"RelayHub/broadcast", "msgbox.txt"}) {
      for (const char* sender : {"alice", "bert"}) {
        for (const bool cut : {false, true}) cases.push_back({fault, fill, sender, cut});
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.fill + " from " + c.sender +
                 (c.cut ? ", fetch cut" : ""));
    Hub hub;
    for (const char* name : {"r1", "r2"}) ASSERT_TRUE(hub.fetch(name).empty());
    ASSERT_TRUE(hub.broadcast(9, "alice", "r*", "first"));
    if (c.cut) {
      AgentClient agent;
      ASSERT_TRUE(agent.open(hub.daemon.port(), "r2"));
      ASSERT_TRUE(agent.frame().sendString("EXTR"));
      ASSERT_EQ(agent.frame().readRaw(), std::optional<std::string>("ACK"));
      ASSERT_EQ(agent.frame().readU32(), std::optional<uint32_t>(1));
      ASSERT_TRUE(agent.frame().readString().has_value());  // the indicator
      ASSERT_TRUE(agent.frame().readString().has_value());  // the copy, never acknowledged
      agent.frame().close();
    } else {
      ASSERT_EQ(hub.fetch("r2"), (Got{{9, "first"}}));
    }
    if (std::string(c.fault) == "full") {
      hub.faults.fill(c.fill);
    } else {
      hub.faults.failWritesPartWay(c.fault, c.fill);
    }
    hub.broadcast(9, c.sender, "r*", "again");  // refused or not: the disk decides
    ASSERT_TRUE(hub.crash());
    const Got got = hub.fetch("r2", 2);
    ASSERT_EQ(got.size(), 1u) << "r2 lost broadcast 9";
    EXPECT_EQ(got[0].first, 9u);
  }
}

// r2 had received v1 of broadcast 9 while v2 of it came (her fetch was on
// its way), so v2 waits in her box while she holds v1. carol's message of
// id 9 withdraws the held v1, as a reused id does; v2, which r2 never
// confirmed, stays hers across a kill.
TEST(BroadcastCopyDaemonTest, AWithdrawnCopyLeavesTheLaterBroadcastOfItsIdToTheBox) {
  Hub hub;
  for (const char* name : {"r1", "r2"}) ASSERT_TRUE(hub.fetch(name).empty());
  ASSERT_TRUE(hub.broadcast(9, "alice", "r*", "v1"));
  AgentClient r2;
  ASSERT_TRUE(r2.open(hub.daemon.port(), "r2"));
  ASSERT_TRUE(r2.frame().sendString("EXTR"));
  ASSERT_EQ(r2.frame().readRaw(), std::optional<std::string>("ACK"));
  ASSERT_EQ(r2.frame().readU32(), std::optional<uint32_t>(1));
  ASSERT_TRUE(r2.frame().readString().has_value());  // the indicator
  const auto v1 = r2.frame().readString();
  ASSERT_TRUE(v1.has_value());
  ASSERT_EQ(WireMessage::parse(*v1).value_or(WireMessage()).data, "v1");
  ASSERT_TRUE(hub.broadcast(9, "alice", "r*", "v2"));
  ASSERT_TRUE(r2.frame().sendAck());
  // Answered on the same connection, so after her ACK of v1.
  ASSERT_TRUE(r2.place({AgentClient::make(500, "r2", "zed", "after the ACK")}));
  r2.end();
  ASSERT_TRUE(hub.place("carol", AgentClient::make(9, "carol", "r1", "carol's 9")));
  ASSERT_TRUE(hub.crash());
  EXPECT_EQ(hub.fetch("r2", 2), (Got{{9, "v2"}})) << "r2 lost v2 of broadcast 9";
}

// carol confirms id 800 with HANDLED_LOCAL although broadcast 800 (to b*)
// never went to her box: she said she handled it, so her box is barred
// from it, and a later broadcast of id 800 to c* does not reach her, live
// and across a kill. Her SIG_REBROADCAST frees her box: she then gets it.
TEST(BroadcastCopyDaemonTest, AConfirmationOfAnIdTheBoxNeverGotBarsItFromALaterBroadcast) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "after a kill" : "live");
    Hub hub;
    for (const char* name : {"bob", "carol"}) ASSERT_TRUE(hub.fetch(name).empty());
    ASSERT_TRUE(hub.broadcast(800, "abe", "b*", "b800"));
    ASSERT_TRUE(hub.command(800, "carol", "relayhub", "HANDLED_LOCAL"));
    ASSERT_TRUE(hub.broadcast(800, "abe", "c*", "c800"));
    if (kill) {
      ASSERT_TRUE(hub.crash());
    }
    const int32_t instance = kill ? 2 : 1;
    EXPECT_EQ(hub.fetch("carol", instance), Got{}) << "carol got broadcast 800 she had handled";
    AgentClient again;
    ASSERT_TRUE(again.connect(hub.daemon.port()));
    ASSERT_TRUE(again.handshake("carol", "localhost", 0, instance, kSigRebroadcast));
    const auto got = again.extractAll();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(e2e::texts(*got), std::vector<std::string>{"c800"});
    again.end();
  }
}

// ann's confirmation of broadcast 7 marks her box against it; bob's
// confirmation leaves her mark; carol's message of id 7, a new message of
// the id, frees it (its "ACK" stands on her box file).
TEST(BroadcastCopyDaemonTest, ANewMessageOfTheIdFreesTheBoxesThatConfirmedIt) {
  Hub hub;
  for (const char* name : {"ann", "bob"}) ASSERT_TRUE(hub.fetch(name).empty());
  ASSERT_TRUE(hub.broadcast(7, "alice", "*", "wide"));
  const auto marks = [&hub]() {
    std::ifstream in(hub.statePath("msgboxes/ann__localhost/msgbox.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("NoBroadcast(string){") != std::string::npos) return line;
    }
    return std::string("no line");
  };
  ASSERT_EQ(hub.fetch("ann"), (Got{{7, "wide"}}));
  ASSERT_TRUE(hub.command(7, "ann", "relayhub", "HANDLED_LOCAL"));
  EXPECT_EQ(marks(), "\tNoBroadcast(string){7}");
  ASSERT_EQ(hub.fetch("bob"), (Got{{7, "wide"}}));
  ASSERT_TRUE(hub.command(7, "bob", "relayhub", "HANDLED_LOCAL"));
  EXPECT_EQ(marks(), "\tNoBroadcast(string){7}") << "bob's confirmation undid ann's";
  ASSERT_TRUE(hub.place("carol", AgentClient::make(7, "carol", "bob", "carol's 7")));
  EXPECT_EQ(marks(), "\tNoBroadcast(string){}");
}

// A folder written by the earlier layout: a listed broadcast whose copies
// had no file. At its first start each matching box that is not marked
// against it and holds no message of its id gets its copy as a file, once;
// the folder is then of the current layout, so a box whose copy is
// cleared later does not get it again at the next start.
TEST(BroadcastCopyDaemonTest, AFolderOfTheEarlierLayoutKeepsEveryCopyItHeld) {
  Hub hub;
  ASSERT_EQ(hub.daemon.stop(), 10);
  const std::string dir = hub.daemon.root() + "/state/RelayHub";
  std::filesystem::remove_all(dir);
  const auto box = [&hub](const std::string& name, const std::string& marks) {
    hub.daemon.writeFile(
        "state/RelayHub/msgboxes/" + name + "__localhost/msgbox.txt",
        "MessageBox(object)\n{\n\tHaveNotified(bool){}\n\tHost(string){localhost}\n"
        "\tID(int){1}\n\tLastActivity(uint){1700000000}\n\tName(string){" +
            name + "}\n\tNoBroadcast(string){" + marks + "}\n\tPort(int){0}\n}\n");
  };
  box("amy", "");
  box("ann", "4");  // confirmed broadcast 4 before
  box("abe", "");
  box("bob", "");
  // abe holds a plain message of id 4, which stays his.
  hub.daemon.writeFile("state/RelayHub/msgboxes/abe__localhost/unsent/4.txt",
                       "Message(object)\n{\n\tBroadcast(bool){}\n\tCreationTime(int){1700000000}\n"
                       "\tData(string){carol's 4}\n\tHeader(string){}\n\tID(uint){4}\n"
                       "\tNotify(bool){}\n\tPriority(int){0}\n\tSource(object)\n\t{\n"
                       "\t\tHost(string){localhost}\n\t\tName(string){carol}\n\t}\n"
                       "\tTarget(object)\n\t{\n\t\tHost(string){localhost}\n"
                       "\t\tName(string){abe}\n\t}\n\tTimeout(int){2147483647}\n"
                       "\tTimeoutTicks(uint){4294967295}\n\tType(int){3}\n}\n");
  hub.daemon.writeFile("state/RelayHub/broadcast/4.txt",
                       "Message(object)\n{\n\tBroadcast(bool){1}\n\tCreationTime(int){1700000000}\n"
                       "\tData(string){wide 4}\n\tHeader(string){}\n\tID(uint){4}\n"
                       "\tNotify(bool){}\n\tPriority(int){0}\n\tSource(object)\n\t{\n"
                       "\t\tHost(string){localhost}\n\t\tName(string){alice}\n\t}\n"
                       "\tTarget(object)\n\t{\n\t\tHost(string){*}\n\t\tName(string){a*}\n\t}\n"
                       "\tTimeout(int){2147483647}\n\tTimeoutTicks(uint){4294967295}\n"
                       "\tType(int){3}\n}\n");
  ASSERT_TRUE(hub.start());
  EXPECT_TRUE(std::filesystem::exists(dir + "/msgboxes/amy__localhost/unsent/4.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/msgboxes/ann__localhost/unsent/4.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/msgboxes/bob__localhost/unsent/4.txt"));
  // amy's box is cleared (which marks nothing): the next start, on a
  // folder of the current layout, does not give her the copy again.
  ASSERT_TRUE(hub.command(104, "zed", "amy", "CLEAR"));
  ASSERT_TRUE(hub.crash());
  EXPECT_TRUE(hub.fetch("amy", 2).empty());
  EXPECT_TRUE(hub.fetch("ann").empty());
  EXPECT_EQ(hub.fetch("abe"), (Got{{4, "carol's 4"}}));
  EXPECT_TRUE(hub.fetch("bob").empty());
  // A box made now is offered the listed broadcast.
  EXPECT_EQ(hub.fetch("ada"), (Got{{4, "wide 4"}}));
}
