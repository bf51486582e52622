// End-to-end tests of receivers on a full state disk (the fault file's
// "full" lines on the message boxes and the broadcasts, and its "noinode"
// line on the state folder: no free inode left): an agent fetches
// what waits for it, confirms it with HANDLED_LOCAL and HANDLED, and so
// frees the disk; the replies of STATUS and HELP can be fetched. A fetched
// message's held copy takes no room, so a confirmation after a crash still
// finds it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kCentral = 1;

// One daemon whose disk can be filled and emptied.
class FullDisk {
 public:
  FullDisk() { EXPECT_TRUE(start()); }
  bool start() {
    daemon.writeConfig();
    return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
  }
  void fill() const {
    faults.fill("msgboxes");
    faults.fill("RelayHub/broadcast");
  }
  void makeRoom() const {
    faults.makeRoom("msgboxes");
    faults.makeRoom("RelayHub/broadcast");
  }
  bool send(uint32_t id, const std::string& from, const std::string& to, const std::string& data) {
    AgentClient agent;
    return agent.open(daemon.port(), from) && agent.place({AgentClient::make(id, from, to, data)});
  }
  bool command(uint32_t id, const std::string& from, const std::string& data,
               int32_t instance = 1) {
    WireMessage m = AgentClient::make(id, from, "relayhub", data);
    m.type = kCentral;
    AgentClient agent;
    return agent.open(daemon.port(), from, instance) && agent.place({m});
  }
  // Everything waiting for bob, fetched by the given instance; empty with a
  // failure when the fetch was not answered.
  std::vector<WireMessage> fetchBob(int32_t instance = 1) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), "bob", instance));
    auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value()) << "the fetch was not answered";
    agent.end();
    return got.value_or(std::vector<WireMessage>());
  }
  std::string bobFile(const std::string& folder, uint32_t id) const {
    return daemon.root() + "/state/RelayHub/msgboxes/bob__localhost/" + folder + "/" +
           std::to_string(id) + ".txt";
  }
  // bob's box has held a message (its folder for held copies exists) and
  // now waits for the ids given, each acknowledged.
  void bobWaitsFor(const std::vector<uint32_t>& ids) {
    ASSERT_TRUE(send(1, "carol", "bob", "first"));
    ASSERT_EQ(fetchBob().size(), 1u);
    ASSERT_TRUE(command(1, "bob", "HANDLED_LOCAL"));
    for (uint32_t id : ids) ASSERT_TRUE(send(id, "carol", "bob", "m" + std::to_string(id)));
  }

  DaemonFixture daemon;
  test_support::FaultFile faults{daemon.faultFile(), false};
};

// The ids fetched, in ascending order.
std::vector<uint32_t> sortedIds(const std::vector<WireMessage>& got) {
  std::vector<uint32_t> out;
  for (const WireMessage& m : got) out.push_back(m.id);
  std::sort(out.begin(), out.end());
  return out;
}

const WireMessage* find(const std::vector<WireMessage>& got, uint32_t id) {
  for (const WireMessage& m : got) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FullDiskDrainTest, AReceiverFetchesConfirmsAndFreesAFullDisk) {
  FullDisk hub;
  hub.bobWaitsFor({2, 3, 4, 5});
  hub.fill();
  EXPECT_FALSE(hub.send(50, "carol", "bob", "refused")) << "acknowledged on a full disk";

  const std::vector<WireMessage> got = hub.fetchBob();
  EXPECT_EQ(sortedIds(got), (std::vector<uint32_t>{2, 3, 4, 5}));
  for (uint32_t id : {2u, 3u, 4u, 5u}) {
    // Held as it is stored, without a byte more.
    EXPECT_EQ(fileText(hub.bobFile("unconfirmed", id)), fileText(hub.bobFile("unsent", id))) << id;
  }
  EXPECT_TRUE(hub.command(2, "bob", "HANDLED_LOCAL"));
  EXPECT_TRUE(hub.command(3, "bob", "HANDLED_LOCAL"));
  EXPECT_TRUE(hub.command(4, "alice", "HANDLED"));
  for (uint32_t id : {2u, 3u, 4u}) {
    for (const char* folder : {"unsent", "unconfirmed"}) {
      EXPECT_FALSE(fs::exists(hub.bobFile(folder, id))) << folder << " " << id << " kept";
    }
  }

  EXPECT_TRUE(hub.command(900, "bob", "STATUS"));
  EXPECT_TRUE(hub.command(901, "bob", "HELP"));
  const std::vector<WireMessage> replies = hub.fetchBob();
  ASSERT_EQ(sortedIds(replies), (std::vector<uint32_t>{900, 901}));
  EXPECT_NE(find(replies, 900)->data.find(" - bob@localhost (0 messages"), std::string::npos)
      << find(replies, 900)->data;
  EXPECT_NE(find(replies, 901)->data.find("STATUS       : Report current status"),
            std::string::npos);
  EXPECT_TRUE(hub.command(900, "bob", "HANDLED_LOCAL"));
  EXPECT_TRUE(hub.command(901, "bob", "HANDLED_LOCAL"));

  hub.makeRoom();
  ASSERT_TRUE(hub.send(60, "carol", "bob", "after"));
  // 5 was handed out and never confirmed: a new instance gets it again.
  EXPECT_EQ(sortedIds(hub.fetchBob(2)), (std::vector<uint32_t>{5, 60}));
  ASSERT_EQ(hub.daemon.stop(), 10);
  ASSERT_TRUE(hub.start());
  EXPECT_EQ(sortedIds(hub.fetchBob(3)), (std::vector<uint32_t>{5, 60}));
}

// A start on a full state disk says so and serves: whether no byte fits
// (files open and their writes fail: no free block), no file opens for
// writing, or no new file can be made (no free inode), the start logs
// warning 40 naming each folder, on standard error too, then hands out
// what waits, refuses what does not fit and takes the next message once
// there is room.
TEST(FullDiskDrainTest, AStartOnAFullDiskWarnsNamingTheFolderAndServes) {
  for (const char* kind : {"fullwrite", "full", "noinode"}) {
    SCOPED_TRACE(kind);
    FullDisk hub;
    ASSERT_TRUE(hub.send(7, "carol", "bob", "waits"));
    ASSERT_EQ(hub.daemon.stop(), 10);
    const std::string state = hub.daemon.root() + "/state";
    hub.faults.failNext(kind, state);
    ASSERT_TRUE(hub.start()) << hub.daemon.stderrText();
    for (const std::string& folder : {state + "/", state + "/RelayHub/"}) {
      const std::string warning = "The folder \"" + folder + "\" has no room for a new file";
      EXPECT_TRUE(hub.daemon.waitForLog(warning)) << warning;
      EXPECT_NE(hub.daemon.stderrText().find("relayhub: warning 40 (relayhub): " + warning),
                std::string::npos)
          << hub.daemon.stderrText();
    }

    EXPECT_EQ(sortedIds(hub.fetchBob()), (std::vector<uint32_t>{7}));
    EXPECT_FALSE(hub.send(8, "carol", "bob", "refused")) << "acknowledged on a full disk";
    hub.faults.endWritesPartWay(kind, state);
    EXPECT_TRUE(hub.send(9, "carol", "bob", "fits"));
    ASSERT_EQ(hub.daemon.stop(), 10);
  }
}

// Killed while the disk is still full, right after bob's fetch was
// answered: after the restart his confirmations find what he fetched.
TEST(FullDiskDrainTest, AMessageFetchedOnAFullDiskStaysConfirmedAfterACrash) {
  FullDisk hub;
  hub.bobWaitsFor({600, 601, 602});
  hub.fill();
  const std::vector<WireMessage> got = hub.fetchBob();
  ASSERT_EQ(sortedIds(got), (std::vector<uint32_t>{600, 601, 602}));
  ASSERT_TRUE(hub.daemon.signal(SIGKILL));
  ASSERT_EQ(hub.daemon.waitExit(), 128 + SIGKILL);
  hub.makeRoom();
  ASSERT_TRUE(hub.start());

  EXPECT_TRUE(hub.command(600, "bob", "HANDLED_LOCAL"));
  EXPECT_TRUE(hub.command(601, "alice", "HANDLED"));
  const std::vector<WireMessage> again = hub.fetchBob();
  EXPECT_EQ(find(again, 600), nullptr) << "600 confirmed and handed out again";
  EXPECT_EQ(find(again, 601), nullptr) << "601 confirmed and handed out again";
  // 602 was never confirmed: it is still delivered.
  EXPECT_EQ(sortedIds(hub.fetchBob(2)), (std::vector<uint32_t>{602}));
}

// A file system without a free inode is a full disk like any other: once a
// message waits for bob and the last inode is gone, what needs a new file
// is refused, but a new instance of bob fetches the message and its
// confirmation (bob's HANDLED_LOCAL, or another agent's HANDLED) is
// acknowledged, while the daemon runs and after a stop and a start there
// (which says that the folder is full); the message does not come again.
TEST(FullDiskDrainTest, WithoutAFreeInodeANewInstanceFetchesAndConfirmsWhatWaits) {
  struct Row {
    const char* from;
    const char* command;
    bool restart;
  };
  for (const Row& row : {Row{"bob", "HANDLED_LOCAL", false}, Row{"bob", "HANDLED_LOCAL", true},
                         Row{"alice", "HANDLED", false}, Row{"alice", "HANDLED", true}}) {
    SCOPED_TRACE(std::string(row.command) +
                 (row.restart ? " after a stop and a start" : " while running"));
    FullDisk hub;
    ASSERT_TRUE(hub.send(7, "carol", "bob", "waits"));
    const std::string state = hub.daemon.root() + "/state";
    hub.faults.useUpInodes(state);
    if (row.restart) {
      ASSERT_EQ(hub.daemon.stop(), 10);
      ASSERT_TRUE(hub.start()) << hub.daemon.stderrText();
      EXPECT_TRUE(hub.daemon.waitForLog("/state/RelayHub/\" has no room for a new file"));
    }
    EXPECT_FALSE(hub.send(8, "carol", "bob", "refused")) << "acknowledged without a free inode";
    EXPECT_TRUE(hub.daemon.waitForLog("There is not enough space on the disk"));

    EXPECT_EQ(sortedIds(hub.fetchBob(2)), (std::vector<uint32_t>{7}));
    EXPECT_TRUE(hub.command(7, row.from, row.command, 2)) << "the confirmation was refused";
    for (const char* folder : {"unsent", "unconfirmed"}) {
      EXPECT_FALSE(fs::exists(hub.bobFile(folder, 7))) << folder << " kept";
    }
    EXPECT_TRUE(hub.fetchBob(3).empty()) << "confirmed and handed out again";

    ASSERT_EQ(hub.daemon.stop(), 10);
    hub.faults.freeInodes(state);
    ASSERT_TRUE(hub.start());
    EXPECT_TRUE(hub.fetchBob(4).empty()) << "confirmed and handed out again after a restart";
  }
}
