// End-to-end tests of a broadcast to many boxes: its copies land after its
// file, a part at a time, while the daemon lands and answers the other
// agents' requests; its own "ACK" waits for the last copy. A kill -9 after
// the "ACK" leaves every box its copy; one part-way leaves copies only
// beside the broadcast's stored file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

constexpr uint32_t kWide = 20;

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) { EXPECT_TRUE(start()); }

  // `count` boxes, each made by a fetch: "b1001" on, the last one "zz";
  // and `others`. Their files are on disk once a message's "ACK" came.
  std::vector<std::string> makeBoxes(int count, const std::vector<std::string>& others = {}) {
    std::vector<std::string> names;
    for (int i = 1; i < count; ++i) names.push_back("b" + std::to_string(1000 + i));
    names.push_back("zz");
    for (const std::string& name : names) EXPECT_TRUE(fetch(name).empty()) << name;
    for (const std::string& name : others) EXPECT_TRUE(fetch(name).empty()) << name;
    EXPECT_TRUE(send(9, "sam", "sam", "landed"));
    return names;
  }
  bool broadcast() { return place("alice", AgentClient::make(kWide, "alice", "*", "wide")); }
  // Places on another thread; the result is whether its "ACK" came.
  std::future<bool> placeLater(const std::string& as, const WireMessage& m) {
    return std::async(std::launch::async, [this, as, m] { return place(as, m); });
  }
  // How many placed messages of `as` the handler has taken up (its trace
  // comes right before it notes what the message changes).
  size_t takenUp(const std::string& as) const {
    std::istringstream lines(daemon.logText());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("handlePLACRecvMsgAck(") != std::string::npos &&
          line.find(as + "@") != std::string::npos &&
          line.find("): Handling") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
  std::string copyPath(const std::string& box) const {
    return statePath("msgboxes/" + box + "__localhost/unsent/" + std::to_string(kWide) + ".txt");
  }
  // The box holds its copy as a second name of the broadcast's file.
  bool hasLinkedCopy(const std::string& box) const {
    struct stat wide {
    }, copy{};
    return ::stat(statePath("broadcast/" + std::to_string(kWide) + ".txt").c_str(), &wide) == 0 &&
           ::stat(copyPath(box).c_str(), &copy) == 0 && copy.st_ino == wide.st_ino;
  }
  bool hasAnyCopy(const std::string& box) const {
    struct stat copy {};
    return ::stat(copyPath(box).c_str(), &copy) == 0;
  }

  test_support::FaultFile faults;
};

bool ready(std::future<bool>& placed, int ms) {
  return placed.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

std::vector<uint32_t> fetched(Hub& hub, const std::string& name) {
  return e2e::ids(hub.fetch(name));
}

}  // namespace

// una's message and the broadcast to every box are taken up while an
// earlier landing is held, so the store has both noted when it lands them.
// The folder of the last box's copy cannot be synced until the test lets
// it: una's "ACK" comes all the same, the broadcast's only after.
TEST(BroadcastFanOutDaemonTest, AnotherAgentsAckDoesNotWaitForABroadcastsCopies) {
  Hub hub;
  const std::vector<std::string> boxes = hub.makeBoxes(40, {"una", "gate"});
  hub.faults.hold("gate__localhost");
  std::future<bool> gate = hub.placeLater("pat", AgentClient::make(1, "pat", "gate", "first"));
  ASSERT_TRUE(hub.faults.waitHeld());
  hub.faults.hold("zz__localhost");
  std::future<bool> wide = hub.placeLater("alice", AgentClient::make(kWide, "alice", "*", "wide"));
  std::future<bool> other = hub.placeLater("una", AgentClient::make(21, "una", "una", "plain"));
  ASSERT_TRUE(hub.waitFor([&] { return hub.takenUp("alice") == 1 && hub.takenUp("una") == 1; }));
  // The handler takes this up only after it has noted both.
  std::future<bool> next = hub.placeLater("pat", AgentClient::make(2, "pat", "gate", "second"));
  ASSERT_TRUE(hub.waitFor([&] { return hub.takenUp("pat") == 2; }));
  hub.faults.release("gate__localhost");
  EXPECT_TRUE(ready(other, AgentClient::kLandedAnswerMs) && other.get())
      << "una's ACK waits for the broadcast's copies";
  EXPECT_FALSE(ready(wide, 0)) << "the broadcast was acknowledged before its last copy landed";
  hub.faults.release("zz__localhost");
  ASSERT_TRUE(ready(wide, AgentClient::kLandedAnswerMs));
  EXPECT_TRUE(wide.get());
  EXPECT_TRUE(gate.get());
  EXPECT_TRUE(next.get());
  for (const std::string& box : boxes) EXPECT_TRUE(hub.hasLinkedCopy(box)) << box;
}

// More boxes than one landing takes: killed right after the "ACK", every
// box has its copy on disk and gets it after the restart.
TEST(BroadcastFanOutDaemonTest, AKillAfterTheAckLeavesEveryBoxItsCopy) {
  Hub hub;
  const std::vector<std::string> boxes = hub.makeBoxes(300);
  ASSERT_TRUE(hub.broadcast());
  ASSERT_TRUE(hub.halt(e2e::StoreDaemonFixture::Stop::kKill));
  for (const std::string& box : boxes) EXPECT_TRUE(hub.hasLinkedCopy(box)) << box;
  ASSERT_TRUE(hub.start());
  for (const std::string& box : {boxes.front(), boxes[150], boxes.back()}) {
    EXPECT_EQ(fetched(hub, box), std::vector<uint32_t>{kWide}) << box;
  }
}

// Killed while the first part of the copies is landing (its folders'
// sync held), before the "ACK": the broadcast's file is stored, the boxes
// of that part hold a copy of it, the later ones none. The broadcast is not
// acknowledged, so its sender sends it again: every box gets it once.
TEST(BroadcastFanOutDaemonTest, AKillPartWayLeavesCopiesOnlyBesideTheBroadcastsFile) {
  Hub hub;
  const std::vector<std::string> boxes = hub.makeBoxes(300);
  hub.faults.hold("b1001__localhost");
  std::future<bool> wide = hub.placeLater("alice", AgentClient::make(kWide, "alice", "*", "wide"));
  ASSERT_TRUE(hub.faults.waitHeld());
  ASSERT_TRUE(hub.halt(e2e::StoreDaemonFixture::Stop::kKill));
  EXPECT_FALSE(wide.get());
  size_t copies = 0;
  for (const std::string& box : boxes) {
    if (!hub.hasAnyCopy(box)) continue;
    ++copies;
    EXPECT_TRUE(hub.hasLinkedCopy(box)) << box << " has a copy of a broadcast not stored";
  }
  EXPECT_TRUE(hub.hasLinkedCopy(boxes.front()));
  EXPECT_FALSE(hub.hasAnyCopy(boxes.back())) << "the later part landed although the first held";
  EXPECT_LT(copies, boxes.size());
  hub.faults.clear();
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(hub.broadcast());
  for (const std::string& box : {boxes.front(), boxes.back()}) {
    EXPECT_EQ(fetched(hub, box), std::vector<uint32_t>{kWide}) << box;
  }
}

// The folder of b1050's copy cannot be synced while the fault lines last
// (every landing tries it again): the copy is on disk under its name but
// not known to stay there. A message to b1050 alone is not acknowledged
// then, and neither is a broadcast that reaches b1050 in a later landing
// than its own; refused, it is taken back from every box, b1050's copy
// on disk included, so a crash then brings none of it back. The sender's
// next try is acknowledged once the folder can be synced.
TEST(BroadcastFanOutDaemonTest, NoAckWhileACopysFolderCannotBeSynced) {
  struct Case {
    const char* name;
    WireMessage message;
    std::vector<std::string> reached;  // boxes that hold it once acknowledged
  };
  const std::vector<Case> cases = {
      {"a message to b1050", AgentClient::make(kWide, "alice", "b1050", "plain"), {"b1050"}},
      {"a broadcast to b*",
       AgentClient::make(kWide, "alice", "b*", "wide"),
       {"b1001", "b1050", "b1059"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    hub.makeBoxes(60);
    hub.faults.failNext("sync", "b1050__localhost/unsent", 1000);
    EXPECT_FALSE(hub.place("alice", c.message)) << "acknowledged on a folder not synced";
    EXPECT_TRUE(hub.waitFor([&] {
      for (const std::string& box : c.reached) {
        if (hub.hasAnyCopy(box)) return false;
      }
      return true;
    })) << "a copy of the refused message stays on disk";
    ASSERT_TRUE(hub.restartWithoutFaults(e2e::StoreDaemonFixture::Stop::kKill, hub.faults));
    for (const std::string& box : c.reached) EXPECT_TRUE(hub.fetch(box).empty()) << box;
    ASSERT_TRUE(hub.place("alice", c.message));
    for (const std::string& box : c.reached) {
      EXPECT_EQ(e2e::texts(hub.fetch(box)), std::vector<std::string>{c.message.data}) << box;
    }
  }
}

// A broadcast's fan-out is part-way (a part's sync held) when a message of
// its id reaches b1080, whose folder is full: that message is refused and
// taken back, and the box's copy of the broadcast, which it replaced while
// the copy waited, is the broadcast's again, a name of its file, which
// takes no room. The broadcast is acknowledged with every box's copy.
TEST(BroadcastFanOutDaemonTest, ARefusedMessageOfTheIdLeavesTheBroadcastItsCopy) {
  Hub hub;
  std::vector<std::string> boxes = hub.makeBoxes(100);
  boxes.pop_back();  // "zz": not a "b*" box
  hub.faults.hold("b1001__localhost/unsent");
  std::future<bool> wide = hub.placeLater("alice", AgentClient::make(kWide, "alice", "b*", "wide"));
  ASSERT_TRUE(hub.faults.waitHeld());
  hub.faults.fill("b1080__localhost");
  std::future<bool> plain =
      hub.placeLater("alice", AgentClient::make(kWide, "alice", "b1080", "plain"));
  ASSERT_TRUE(hub.waitFor([&] { return hub.takenUp("alice") == 2; }));
  hub.faults.release("b1001__localhost/unsent");
  EXPECT_FALSE(plain.get()) << "acknowledged although b1080 is full";
  ASSERT_TRUE(ready(wide, AgentClient::kLandedAnswerMs));
  EXPECT_TRUE(wide.get()) << "the refused message took the broadcast along";
  size_t copies = 0;
  for (const std::string& box : boxes) copies += hub.hasLinkedCopy(box) ? 1 : 0;
  EXPECT_EQ(copies, boxes.size());
  hub.faults.makeRoom("b1080__localhost");
  EXPECT_EQ(e2e::texts(hub.fetch("b1080")), std::vector<std::string>{"wide"});
}
