// End-to-end tests of what a box holds, against the real relayhub: a listed
// broadcast reaches every matching box across a restart, only what an agent
// received is held (and withdrawn by a reused id), a held copy leaves no
// temporary behind, a box fetches on a full disk, and a box holds one
// message per id but for the replies of one administrative request.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::ids;
using e2e::texts;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

class BoxContentsDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  // The line of `name`'s box in a STATUS reply ("N messages, H high
  // priority"), asked for by an agent of its own.
  std::string statusOf(const std::string& name) {
    EXPECT_TRUE(command(++statusId_, "zed", "STATUS"));
    const std::vector<WireMessage> got = fetch("zed");
    EXPECT_TRUE(command(statusId_, "zed", "HANDLED_LOCAL"));
    if (got.size() != 1) return "no reply";
    const std::string key = " - " + name + "@localhost (";
    const size_t at = got[0].data.find(key);
    if (at == std::string::npos) return "no box";
    const size_t from = at + key.size();
    return got[0].data.substr(from, got[0].data.find(')', from) - from);
  }
  // alice's `id` for abe is handed out to abe's `instance` and left
  // unanswered when the daemon is killed: after the restart abe holds it as
  // found on its way (he may have read it), and it waits for him again.
  void cutFetchOfFirst(uint32_t id, int32_t instance) {
    ASSERT_TRUE(send(id, "alice", "abe", "first"));
    AgentClient abe;
    ASSERT_TRUE(abe.open(daemon.port(), "abe", instance));
    ASSERT_NO_FATAL_FAILURE(beginFetch(abe.frame(), 1));
    restart(Stop::kKill);
  }
  // alice sends bob 2, 6 and 5; bob fetches them, acknowledges 2 and reads
  // 6, which waits for his answer.
  void fetchTwoOfThree(AgentClient& bob) {
    ASSERT_TRUE(send({AgentClient::make(2, "alice", "bob", "two"),
                      AgentClient::make(6, "alice", "bob", "six"),
                      AgentClient::make(5, "alice", "bob", "five")}));
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    ASSERT_NO_FATAL_FAILURE(beginFetch(bob.frame(), 3));
    ASSERT_TRUE(bob.frame().sendAck());
    ASSERT_TRUE(bob.frame().readString().has_value());
  }
  static size_t faultLines(const test_support::FaultFile& faults) {
    return occurrences(faults.left(), "\n");
  }
  // The landings' temporaries below the state folder.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    const fs::path state = fs::path(daemon.root()) / "state";
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.front() == '~' && name.ends_with(".tmp")) {
        found.push_back(fs::relative(entry.path(), state).string());
      }
    }
    return found;
  }

  uint32_t statusId_ = 9000;
};

// A listed broadcast has no file in the boxes it waits in: amy's copy, which
// she never fetched, comes back from the list after a restart, abe's held
// copy comes back once (not twice), and ann, who confirmed it, gets nothing;
// nor does ada, whose held copy ann's confirmation withdrew (a message of
// its id), and no confirmation undoes another box's. aly's HANDLED_LOCAL of
// the id came while her copy waited unfetched: as without a restart, she
// gets it.
TEST_F(BoxContentsDaemonTest, AListedBroadcastReachesEveryMatchingBoxAcrossARestart) {
  const struct {
    Stop stop;
    int32_t instance;  // of the fetches after the restart
  } cases[] = {{Stop::kClean, 1}, {Stop::kClean, 2}, {Stop::kKill, 1}, {Stop::kKill, 2}};
  uint32_t id = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stop == Stop::kClean ? "clean stop" : "kill -9") + ", instance " +
                 std::to_string(c.instance));
    for (const char* name : {"amy", "abe", "ann", "ada", "aly"}) EXPECT_TRUE(fetch(name).empty());
    ASSERT_TRUE(send(id, "alice", "a*", "broadcast " + std::to_string(id)));
    EXPECT_EQ(ids(fetch("ada")), std::vector<uint32_t>{id});
    EXPECT_EQ(ids(fetch("ann")), std::vector<uint32_t>{id});
    ASSERT_TRUE(command(id, "ann", "HANDLED_LOCAL"));
    ASSERT_TRUE(command(id, "aly", "HANDLED_LOCAL"));
    EXPECT_EQ(ids(fetch("abe")), std::vector<uint32_t>{id});
    restart(c.stop);
    EXPECT_EQ(ids(fetch("amy", c.instance)), std::vector<uint32_t>{id}) << "amy's copy is lost";
    EXPECT_EQ(ids(fetch("aly", c.instance)), std::vector<uint32_t>{id}) << "aly's copy is lost";
    EXPECT_EQ(ids(fetch("abe", c.instance)), std::vector<uint32_t>{id}) << "abe's held copy";
    EXPECT_TRUE(fetch("ann", c.instance).empty()) << "ann confirmed it";
    EXPECT_TRUE(fetch("ada", c.instance).empty()) << "ada's copy was withdrawn";
    EXPECT_EQ(ids(fetch("art", c.instance)), std::vector<uint32_t>{id}) << "a box made later";
    // Nothing is handed out twice: all of them wait for nothing now.
    for (const char* name : {"amy", "abe", "ann", "ada", "aly", "art"}) {
      EXPECT_TRUE(fetch(name, c.instance).empty()) << name;
      EXPECT_EQ(statusOf(name), "0 messages, 0 high priority") << name;
    }
    for (const char* name : {"amy", "abe", "aly", "art"}) {
      EXPECT_TRUE(command(id, name, "HANDLED_LOCAL"));
    }
    ++id;
  }
}

// CLEAR withdraws a box's copy of a listed broadcast for good, as a
// confirmation does: whether the copy waited or was held, a restart does not
// give it to the cleared box again, while the broadcast stays listed for a
// box made later.
TEST_F(BoxContentsDaemonTest, ABroadcastCopyClearedIsNotGivenAgainAfterARestart) {
  const struct {
    bool held;  // the copy was fetched before the CLEAR
    Stop stop;
  } cases[] = {
      {false, Stop::kClean}, {false, Stop::kKill}, {true, Stop::kClean}, {true, Stop::kKill}};
  uint32_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held ? "held" : "waiting") + " copy, " +
                 (c.stop == Stop::kClean ? "clean stop" : "kill -9"));
    const std::string box = "av" + std::to_string(id);
    EXPECT_TRUE(fetch(box).empty());
    ASSERT_TRUE(send(id, "alice", box + "*", "broadcast " + std::to_string(id)));
    if (c.held) {
      EXPECT_EQ(ids(fetch(box)), std::vector<uint32_t>{id});
    }
    WireMessage clear = AgentClient::make(id + 100, "zed", box, "CLEAR");
    clear.type = WireMessage::kCentral;
    ASSERT_TRUE(send({clear}));
    restart(c.stop);
    EXPECT_TRUE(fetch(box).empty()) << "the cleared copy came back";
    EXPECT_EQ(ids(fetch(box + "late")), std::vector<uint32_t>{id}) << "a box made later";
    ++id;
  }
}

// A broadcast copy that is never held ("NOCACHE" in its header) is done
// with once its agent acknowledges it: a restart does not give it again,
// while a box that has not fetched it gets it.
TEST_F(BoxContentsDaemonTest, AnUnheldBroadcastCopyIsNotGivenAgainAfterARestart) {
  for (const char* name : {"amy", "ann"}) EXPECT_TRUE(fetch(name).empty());
  WireMessage wide = AgentClient::make(30, "alice", "a*", "not held");
  wide.header = "NOCACHE";
  ASSERT_TRUE(send({wide}));
  {
    AgentClient amy;
    ASSERT_TRUE(amy.open(daemon.port(), "amy"));
    const auto got = amy.extract();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(texts(got->messages), std::vector<std::string>{"not held"});
    // The next fetch on the connection follows the acknowledgement.
    const auto next = amy.extract();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->count, 0u);
  }
  restart(Stop::kClean);
  EXPECT_TRUE(fetch("amy").empty());
  EXPECT_EQ(texts(fetch("ann")), std::vector<std::string>{"not held"});
}

// bob's fetch of 2, 6 and 5 ends after the second item, which bob does not
// acknowledge: 6 and 5 never reached him, so they are not held, and a
// reused id 5 (carol's message to cat, cat's confirmation) does not take his
// 5, live or after a restart.
TEST_F(BoxContentsDaemonTest, AMessageItsAgentNeverReceivedIsNotWithdrawn) {
  const struct {
    const char* name;
    bool nac;      // the second item is answered "NAC" (else a hang-up)
    bool confirm;  // cat confirms 5 (else carol sends 5 to cat)
    bool restart;  // kill -9 and a restart before bob fetches again
  } cases[] = {
      {"hang-up, carol's 5 to cat", false, false, false},
      {"NAC, carol's 5 to cat", true, false, false},
      {"hang-up, cat's HANDLED_LOCAL 5", false, true, false},
      {"hang-up, carol's 5 to cat, kill -9", false, false, true},
      {"NAC, cat's HANDLED_LOCAL 5, kill -9", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      AgentClient bob;
      ASSERT_NO_FATAL_FAILURE(fetchTwoOfThree(bob));
      ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), c.nac));
    }
    if (c.confirm) {
      ASSERT_TRUE(command(5, "cat", "HANDLED_LOCAL"));
    } else {
      ASSERT_TRUE(send(5, "carol", "cat", "carol's five"));
    }
    if (c.restart) restart(Stop::kKill);
    std::vector<std::string> got = texts(fetch("bob"));
    std::sort(got.begin(), got.end());
    // bob received 2 and never confirmed it: a restart gives it again.
    std::vector<std::string> expected = {"five", "six"};
    if (c.restart) expected.push_back("two");
    EXPECT_EQ(got, expected);
    for (uint32_t id : {2u, 6u, 5u}) ASSERT_TRUE(command(id, "bob", "HANDLED_LOCAL"));
    fetch("cat");
    ASSERT_TRUE(command(5, "cat", "HANDLED_LOCAL"));
  }
}

// The daemon dies before what it knew of bob's fetch of 2, 6 and 5 is on
// disk: killed while bob's answer to 6 is awaited, or after bob hung up but
// while the removal of the held copies of 6 and 5 keeps failing. 6 and 5 were
// held on their way out only, and a restart does not take them for
// received: carol's 5 to cat does not take bob's 5.
TEST_F(BoxContentsDaemonTest, AFetchCutByACrashHoldsNothingAsReceived) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  const std::string held = "bob__localhost/unconfirmed/";
  for (const bool hungUp : {false, true}) {
    SCOPED_TRACE(hungUp ? "hung up, removal held up" : "killed mid-fetch");
    AgentClient bob;
    ASSERT_NO_FATAL_FAILURE(fetchTwoOfThree(bob));
    if (hungUp) {
      constexpr size_t kTries = 100;
      for (size_t i = 0; i < kTries; ++i) faults.failNext("unlink", held);
      ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), false));
      ASSERT_TRUE(waitFor([&] { return faultLines(faults) < kTries; })) << "no removal was tried";
    }
    restart(Stop::kKill);
    faults.clear();
    ASSERT_TRUE(send(5, "carol", "cat", "carol's five"));
    std::vector<std::string> got = texts(fetch("bob"));
    std::sort(got.begin(), got.end());
    // 2 was received and never confirmed: a restart gives it again.
    EXPECT_EQ(got, (std::vector<std::string>{"five", "six", "two"}));
    for (uint32_t id : {2u, 6u, 5u}) ASSERT_TRUE(command(id, "bob", "HANDLED_LOCAL"));
    fetch("cat");
    ASSERT_TRUE(command(5, "cat", "HANDLED_LOCAL"));
  }
}

// cat's fetch of alice's message is cut by a crash before his answer: the
// copy he may have had is held as unsure. alice's next message with that id
// is a message of its own, never handed out: a confirmation of the id takes
// the unsure copy and leaves it, live and after a kill -9 right after the
// confirmation's ACK.
TEST_F(BoxContentsDaemonTest, AConfirmationAfterACutFetchLeavesTheSendersNextMessage) {
  const struct {
    uint32_t id;
    const char* from;
    const char* command;
    bool killed;
  } cases[] = {
      {5, "bea", "HANDLED", false},       {6, "cat", "HANDLED", false},
      {7, "cat", "HANDLED_LOCAL", false}, {15, "bea", "HANDLED", true},
      {16, "cat", "HANDLED", true},       {17, "cat", "HANDLED_LOCAL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " by " + c.from + (c.killed ? ", killed" : ""));
    ASSERT_TRUE(send(c.id, "alice", "cat", "first"));
    {
      AgentClient cat;
      ASSERT_TRUE(cat.open(daemon.port(), "cat"));
      ASSERT_NO_FATAL_FAILURE(beginFetch(cat.frame(), 1));
      restart(Stop::kKill);
    }
    ASSERT_TRUE(send(c.id, "alice", "cat", "second"));
    ASSERT_TRUE(command(c.id, c.from, c.command));
    if (c.killed) restart(Stop::kKill);
    EXPECT_EQ(texts(fetch("cat")), std::vector<std::string>{"second"});
    ASSERT_TRUE(command(c.id, "cat", "HANDLED_LOCAL"));  // or a restart gives it again
  }
}

// abe's fetch of alice's 6 is cut by a crash: the copy he may have had is
// held as unsure and waits for him again. A later message of 6 for abe
// (carol's, a broadcast to a*, the reply to his own STATUS) replaces it, the
// held copy included: abe's next instance gets the later message only, and
// so does the one after a kill -9, as long as he has not confirmed it; the
// same when the kill -9 comes right after the later message's ACK (a
// STATUS reply is no promise of its request's ACK).
TEST_F(BoxContentsDaemonTest, ALaterMessageReplacesAnUnsureCopyForGood) {
  const struct {
    const char* later;
    uint32_t id;
    bool killedAtAck;
  } cases[] = {{"carol", 6, false},
               {"broadcast", 7, false},
               {"status", 8, false},
               {"carol", 16, true},
               {"broadcast", 17, true}};
  int32_t instance = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.later) + (c.killedAtAck ? ", killed after its ACK" : ""));
    ASSERT_NO_FATAL_FAILURE(cutFetchOfFirst(c.id, instance));
    const std::string later(c.later);
    if (later == "carol") {
      ASSERT_TRUE(send(c.id, "carol", "abe", "later"));
    } else if (later == "broadcast") {
      ASSERT_TRUE(send(c.id, "bob", "a*", "later"));
    } else {
      ASSERT_TRUE(command(c.id, "abe", "STATUS"));
    }
    if (c.killedAtAck) restart(Stop::kKill);
    for (const bool restarted : {false, true}) {
      if (restarted) restart(Stop::kKill);
      const std::vector<WireMessage> got = fetch("abe", ++instance);
      ASSERT_EQ(ids(got), std::vector<uint32_t>{c.id}) << (restarted ? "restarted" : "");
      if (later == "status") {
        EXPECT_NE(got[0].data.find("Message boxes:"), std::string::npos) << got[0].data;
      } else {
        EXPECT_EQ(got[0].data, "later") << (restarted ? "restarted" : "");
      }
    }
    ASSERT_TRUE(command(c.id, "abe", "HANDLED_LOCAL"));
    EXPECT_TRUE(fetch("abe", instance).empty());
  }
}

// abe's fetch has handed him alice's 5, which he has read; meanwhile carol's
// 5 for abe is acknowledged, and then abe acknowledges alice's. A new
// instance of abe gets carol's later message, not alice's held one in its
// place, and so does the one after a kill -9; also when the daemon is
// killed right after abe's ACK, before any new instance.
TEST_F(BoxContentsDaemonTest, ANewInstanceGetsTheLaterMessageOfAHeldId) {
  int32_t instance = 1;
  for (const bool killedAtAck : {false, true}) {
    SCOPED_TRACE(killedAtAck ? "killed right after the ACK" : "live");
    const uint32_t id = killedAtAck ? 6 : 5;
    ASSERT_TRUE(send(id, "alice", "abe", "first"));
    {
      AgentClient abe;
      ASSERT_TRUE(abe.open(daemon.port(), "abe", instance));
      ASSERT_NO_FATAL_FAILURE(beginFetch(abe.frame(), 1));
      ASSERT_TRUE(send(id, "carol", "abe", "later"));
      ASSERT_TRUE(abe.frame().sendAck());
      // Answered on the same connection: the daemon has taken the ACK.
      ASSERT_TRUE(abe.place({AgentClient::make(90, "abe", "zed", "after the ACK")}));
      abe.end();
    }
    if (killedAtAck) restart(Stop::kKill);
    for (const bool restarted : {false, true}) {
      if (restarted) restart(Stop::kKill);
      EXPECT_EQ(texts(fetch("abe", ++instance)), std::vector<std::string>{"later"})
          << (restarted ? "restarted" : "");
    }
    ASSERT_TRUE(command(id, "abe", "HANDLED_LOCAL"));
    EXPECT_TRUE(fetch("abe", instance).empty());
  }
}

// The same, but carol's later message is refused on a full disk: abe's
// unsure copy is given back as it was, on disk too. After a kill -9 it
// still waits for him, and his HANDLED_LOCAL takes it (held and waiting).
TEST_F(BoxContentsDaemonTest, ARefusedLaterMessageGivesAnUnsureCopyBack) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  int32_t instance = 1;
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "not confirmed");
    const uint32_t id = confirmed ? 10 : 9;
    ASSERT_NO_FATAL_FAILURE(cutFetchOfFirst(id, instance));
    faults.fill("abe__localhost/unsent/");
    EXPECT_FALSE(send(id, "carol", "abe", "later")) << "acknowledged on a full disk";
    faults.makeRoom("abe__localhost/unsent/");
    ASSERT_TRUE(send(99, "zed", "zed", "all landed"));  // its ACK waits for what came before
    restart(Stop::kKill);
    if (confirmed) {
      ASSERT_TRUE(command(id, "abe", "HANDLED_LOCAL"));
    }
    const std::vector<std::string> expected =
        confirmed ? std::vector<std::string>{} : std::vector<std::string>{"first"};
    EXPECT_EQ(texts(fetch("abe", ++instance)), expected);
    ASSERT_TRUE(command(id, "abe", "HANDLED_LOCAL"));
  }
}

// While bob's fetch waits for his answer to 5, a CLEAR of his box (or his
// own HANDLED_LOCAL of 5) is acknowledged: when bob then answers "NAC" or
// hangs up, 5 does not come back, live or after a restart.
TEST_F(BoxContentsDaemonTest, AMessageWithdrawnOnItsWayOutDoesNotComeBack) {
  const struct {
    const char* name;
    uint32_t id;
    const char* from;
    const char* data;
    bool nac;
  } cases[] = {
      {"CLEAR, NAC", 9100, "alice", "CLEAR", true},
      {"CLEAR, hang-up", 9101, "alice", "CLEAR", false},
      {"HANDLED_LOCAL, NAC", 5, "bob", "HANDLED_LOCAL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(send({AgentClient::make(5, "alice", "bob", "five")}));
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    e2e::FrameClient& frame = bob.frame();
    ASSERT_NO_FATAL_FAILURE(beginFetch(frame, 1));
    WireMessage withdraw = AgentClient::make(c.id, c.from, "bob", c.data);
    withdraw.type = WireMessage::kCentral;
    ASSERT_TRUE(send({withdraw}));
    ASSERT_NO_FATAL_FAILURE(putBack(frame, c.nac));
    EXPECT_TRUE(fetch("bob").empty());
    restart(Stop::kKill);
    EXPECT_TRUE(fetch("bob").empty());
  }
}

// bob's fetch waits for its held copy to land and bob hangs up meanwhile:
// the fetch is put back, 5 never reached him and is not held, so carol's 5
// to cat does not take it.
TEST_F(BoxContentsDaemonTest, AFetchPutBackBeforeItsCountHoldsNothing) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  ASSERT_TRUE(send(5, "alice", "bob", "five"));
  const std::string folder = "bob__localhost/unconfirmed";
  faults.hold(folder);
  {
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    ASSERT_TRUE(bob.frame().sendString("EXTR"));
    ASSERT_EQ(bob.frame().readRaw(), std::optional<std::string>("ACK"));
    ASSERT_TRUE(faults.waitHeld());
    const std::string hungUp = "Agent hung up while its reply waited for the state store";
    const size_t before = occurrences(daemon.logText(), hungUp);
    bob.frame().close();
    ASSERT_TRUE(waitForMoreLog(hungUp, before));
  }
  faults.release(folder);
  ASSERT_TRUE(send(5, "carol", "cat", "carol's five"));
  EXPECT_EQ(texts(fetch("bob")), std::vector<std::string>{"five"});
  restart(Stop::kKill);
  EXPECT_EQ(texts(fetch("bob")), std::vector<std::string>{"five"});
}

// A held copy that is the unsent copy's second name already (a fetch put
// back, a restart) needs no new name: no temporary stays behind the
// landings, a clean stop leaves none, and the next start finds none.
TEST_F(BoxContentsDaemonTest, AHeldCopyLeavesNoTemporaryBehind) {
  const std::string big(100000, 'x');
  ASSERT_TRUE(send(700, "alice", "bob", big));
  for (int i = 0; i < 3; ++i) {
    // Put back: the item is answered "NAC".
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    ASSERT_NO_FATAL_FAILURE(beginFetch(bob.frame(), 1));
    ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), true));
  }
  for (int i = 0; i < 3; ++i) {
    // Received, then fetched again after a restart.
    EXPECT_EQ(ids(fetch("bob")), std::vector<uint32_t>{700});
    ASSERT_EQ(daemon.stop(), 10);
    EXPECT_EQ(temporaries(), std::vector<std::string>()) << "after a clean stop";
    ASSERT_TRUE(start());
  }
  EXPECT_EQ(daemon.logText().find("an interrupted store"), std::string::npos);
  EXPECT_EQ(ids(fetch("bob")), std::vector<uint32_t>{700});
  ASSERT_TRUE(command(700, "bob", "HANDLED_LOCAL"));
  EXPECT_EQ(temporaries(), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(boxDir("bob") + "/unsent/700.txt"));
  EXPECT_FALSE(fs::exists(boxDir("bob") + "/unconfirmed/700.txt"));
  ASSERT_EQ(daemon.stop(), 10);
  EXPECT_EQ(temporaries(), std::vector<std::string>());
}

// A box's folders are made with it: its first fetch on a full disk needs no
// new folder, whether the box was made by a message (bob) or by its agent
// (cid), or restored from an older run that made no folder for held copies
// (dan).
TEST_F(BoxContentsDaemonTest, ABoxsFirstFetchSucceedsOnAFullDisk) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  EXPECT_TRUE(fetch("cid").empty());  // cid's box is made by her fetch
  ASSERT_TRUE(send(1, "alice", "bob", "for bob"));
  ASSERT_TRUE(send(2, "alice", "cid", "for cid"));
  ASSERT_TRUE(send(3, "alice", "dan", "for dan"));
  ASSERT_EQ(daemon.stop(), 10);
  fs::remove(boxDir("dan") + "/unconfirmed");
  ASSERT_TRUE(start());  // with the fault file
  faults.fill("msgboxes");
  const std::vector<std::pair<std::string, uint32_t>> boxes = {{"bob", 1}, {"cid", 2}, {"dan", 3}};
  for (const auto& [name, id] : boxes) {
    EXPECT_EQ(texts(fetch(name)), std::vector<std::string>{"for " + name});
  }
  faults.makeRoom("msgboxes");
  for (const auto& [name, id] : boxes) EXPECT_TRUE(command(id, name, "HANDLED_LOCAL"));
  restart(Stop::kKill);
  for (const auto& [name, id] : boxes) EXPECT_TRUE(fetch(name).empty()) << name;
}

// alice's one request "STATUS\nHELP" leaves two replies of id 502; dave's
// HIGH 77 and carol's 502 follow. carol's 502 replaces both replies: the
// box holds two messages, one of them HIGH, and carol's 502 is delivered,
// before and after a restart.
TEST_F(BoxContentsDaemonTest, ALaterMessageReplacesEveryReplyOfItsId) {
  ASSERT_TRUE(command(502, "alice", "STATUS\nHELP"));
  WireMessage high = AgentClient::make(77, "dave", "alice", "dave's 77");
  high.priority = WireMessage::kHigh;
  ASSERT_TRUE(send({high}));
  ASSERT_TRUE(send(502, "carol", "alice", "carol's 502"));
  EXPECT_EQ(statusOf("alice"), "2 messages, 1 high priority");
  EXPECT_EQ(texts(fetch("alice")), (std::vector<std::string>{"dave's 77", "carol's 502"}));
  restart(Stop::kKill);
  EXPECT_EQ(statusOf("alice"), "2 messages, 1 high priority");
  std::vector<std::string> again = texts(fetch("alice"));
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{"carol's 502", "dave's 77"}));
}

// The replies of one request all reach the agent, in order; a later request
// of the same id replaces them.
TEST_F(BoxContentsDaemonTest, RepliesOfSeparateRequestsReplaceEachOther) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(command(42, "amy", "STATUS"));
  EXPECT_EQ(statusOf("amy"), "1 messages, 0 high priority");
  std::vector<WireMessage> got = fetch("amy");
  ASSERT_EQ(ids(got), std::vector<uint32_t>{42});
  EXPECT_NE(got[0].data.find("Message boxes:"), std::string::npos);
  ASSERT_TRUE(command(42, "amy", "HANDLED_LOCAL"));

  ASSERT_TRUE(command(43, "amy", "STATUS\nHELP"));
  got = fetch("amy");
  ASSERT_EQ(ids(got), (std::vector<uint32_t>{43, 43}));
  EXPECT_NE(got[0].data.find("Message boxes:"), std::string::npos);
  EXPECT_NE(got[1].data.find("STATUS       : Report current status"), std::string::npos);
  ASSERT_TRUE(command(43, "amy", "HELP"));
  got = fetch("amy");
  ASSERT_EQ(ids(got), std::vector<uint32_t>{43});
  EXPECT_NE(got[0].data.find("STATUS       : Report current status"), std::string::npos);
}

// amy's one request "STATUS\nHELP" leaves two replies of id 45; carol's 45
// to amy, which would replace them, is refused on a full disk: both
// replies wait again, in order.
TEST_F(BoxContentsDaemonTest, ARefusedMessageGivesBackEveryReplyItReplaced) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  ASSERT_TRUE(command(45, "amy", "STATUS\nHELP"));
  faults.fill("amy__localhost/unsent/");
  EXPECT_FALSE(send(45, "carol", "amy", "carol's 45")) << "acknowledged on a full disk";
  faults.makeRoom("amy__localhost/unsent/");
  EXPECT_EQ(statusOf("amy"), "2 messages, 0 high priority");
  const std::vector<WireMessage> got = fetch("amy");
  ASSERT_EQ(ids(got), (std::vector<uint32_t>{45, 45}));
  EXPECT_NE(got[0].data.find("Message boxes:"), std::string::npos);
  EXPECT_NE(got[1].data.find("STATUS       : Report current status"), std::string::npos);
}

// bea's broadcast 3 to *a* waits in amy's box and in cat's; her broadcast 3
// to a* (amy, not cat), which would replace it, is refused on a full disk:
// both boxes keep the first broadcast, live and after a restart.
TEST_F(BoxContentsDaemonTest, ARefusedBroadcastLeavesTheCopiesOfTheOneItWouldReplace) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  for (const char* name : {"amy", "cat"}) EXPECT_TRUE(fetch(name).empty());
  ASSERT_TRUE(send(3, "bea", "*a*", "first"));
  faults.fill("RelayHub/broadcast");
  EXPECT_FALSE(send(3, "bea", "a*", "second")) << "acknowledged on a full disk";
  faults.makeRoom("RelayHub/broadcast");
  for (const char* name : {"amy", "cat"}) {
    EXPECT_EQ(texts(fetch(name)), std::vector<std::string>{"first"}) << name;
  }
  restart(Stop::kKill);
  for (const char* name : {"amy", "cat"}) {
    EXPECT_EQ(texts(fetch(name)), std::vector<std::string>{"first"}) << name << ", restarted";
  }
}

// The two replies of amy's one request "STATUS\nHELP" are handed out and
// amy answers the first "NAC" or hangs up: both go back to her box, in order.
TEST_F(BoxContentsDaemonTest, TheRepliesOfAFetchPutBackAllWaitAgain) {
  for (const bool nac : {true, false}) {
    SCOPED_TRACE(nac ? "NAC" : "hang-up");
    ASSERT_TRUE(command(44, "amy", "STATUS\nHELP"));
    {
      AgentClient amy;
      ASSERT_TRUE(amy.open(daemon.port(), "amy"));
      ASSERT_NO_FATAL_FAILURE(beginFetch(amy.frame(), 2));
      ASSERT_NO_FATAL_FAILURE(putBack(amy.frame(), nac));
    }
    EXPECT_EQ(statusOf("amy"), "2 messages, 0 high priority");
    const std::vector<WireMessage> got = fetch("amy");
    ASSERT_EQ(ids(got), (std::vector<uint32_t>{44, 44}));
    EXPECT_NE(got[0].data.find("Message boxes:"), std::string::npos);
    EXPECT_NE(got[1].data.find("STATUS       : Report current status"), std::string::npos);
    ASSERT_TRUE(command(44, "amy", "HANDLED_LOCAL"));
  }
}

}  // namespace

// abe's mark against broadcast 5 (its held copy was withdrawn by ann's 5)
// is cleared when 5 is withdrawn, but abe's box file cannot be written; a
// start drops the stale mark, so a later broadcast 5 reaches abe.
TEST_F(BoxContentsDaemonTest, AMarkOfAnUnlistedBroadcastIsDroppedAtAStart) {
  ASSERT_TRUE(send(5, "bob", "a*", "first"));
  ASSERT_EQ(texts(fetch("abe")), std::vector<std::string>({"first"}));
  ASSERT_TRUE(send(5, "ann", "amy", "for amy"));
  {
    const test_support::FaultFile faults(daemon.faultFile(), false);
    faults.failWritesPartWay("fullwrite", "abe__localhost/");
    command(5, "bob", "HANDLED");  // abe's box file cannot take the change
    ASSERT_TRUE(daemon.signal(SIGKILL));
    ASSERT_EQ(daemon.waitExit(), 128 + SIGKILL);
  }
  ASSERT_TRUE(start());
  ASSERT_TRUE(send(5, "carol", "*a*", "again"));
  EXPECT_EQ(texts(fetch("abe", 2)), std::vector<std::string>({"again"}));
}

// amy holds broadcast 4 as received; bea's 4 for bob, refused on a full
// disk, withdrew it (a reused id), which also marked amy against the
// broadcast, and gave it back. The mark goes with the give-back: when a new
// instance of amy cuts its fetch (the copy then waits with no file of its
// own) and the daemon restarts, amy is offered the broadcast again.
TEST_F(BoxContentsDaemonTest, AHeldBroadcastCopyGivenBackLeavesNoMark) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  ASSERT_TRUE(fetch("amy").empty());
  ASSERT_TRUE(send(4, "bob", "a*", "bcast"));
  ASSERT_EQ(texts(fetch("amy")), std::vector<std::string>{"bcast"});
  faults.fill("bob__localhost/unsent/");
  EXPECT_FALSE(send(4, "bea", "bob", "for bob")) << "acknowledged on a full disk";
  faults.makeRoom("bob__localhost/unsent/");
  {
    AgentClient amy;
    ASSERT_TRUE(amy.open(daemon.port(), "amy", 2));
    ASSERT_TRUE(amy.frame().sendString("EXTR"));
    ASSERT_EQ(amy.frame().readRaw(), std::optional<std::string>("ACK"));
  }
  EXPECT_EQ(statusOf("amy"), "1 messages, 0 high priority");
  restart(Stop::kClean);
  EXPECT_EQ(texts(fetch("amy", 2)), std::vector<std::string>{"bcast"});
}
