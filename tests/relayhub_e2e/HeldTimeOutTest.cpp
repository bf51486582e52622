// End-to-end tests of held copies whose messages time out, against the real
// relayhub on a clock the test moves: a receiver that fetches and never
// confirms keeps no copy of a timed-out message, in memory or on disk,
// whether its next fetch or the handler's sweep comes first.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"

using e2e::AgentClient;
using e2e::ids;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

class HeldTimeOutTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override {
    // The daemon reads its clock file from the start on.
    daemon.moveClockAhead(0);
    ASSERT_TRUE(start());
  }

  void killAndRestart() { restart(Stop::kKill); }
  std::string copyOf(const std::string& folder, uint32_t id) const {
    return boxDir("bob") + "/" + folder + "/" + std::to_string(id) + ".txt";
  }
  bool send(const WireMessage& m) { return StoreDaemonFixture::send({m}); }
  std::vector<WireMessage> fetch(int32_t instance) {
    return StoreDaemonFixture::fetch("bob", instance);
  }
};

WireMessage timingOut(uint32_t id, int32_t seconds) {
  WireMessage m = AgentClient::make(id, "alice", "bob", "soon stale");
  m.timeout = seconds;
  m.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
  return m;
}

WireMessage neverTimingOut(uint32_t id) {
  WireMessage m = AgentClient::make(id, "alice", "bob", "kept");
  m.timeout = 2147483647;
  m.remainingMs = UINT64_MAX;
  return m;
}

// bob fetches 41 (a minute's time-out) and 43 (none) with one instance and
// never confirms. Two minutes later his next fetch, or the handler's sweep
// while another agent is connected, drops 41's held copy; 43's stays. A
// kill -9 does not bring 41 back, nor does its sender's HANDLED after it:
// each new instance of bob gets 43 alone.
TEST_F(HeldTimeOutTest, AHeldCopyGoesOnceItsMessageTimesOut) {
  for (const bool bySweep : {false, true}) {
    SCOPED_TRACE(bySweep ? "the handler's sweep" : "bob's next fetch");
    if (bySweep) {
      ASSERT_EQ(daemon.stop(), 10);
      fs::remove_all(daemon.root() + "/state");
      ASSERT_TRUE(start());
    }
    ASSERT_TRUE(send(timingOut(41, 60)));
    ASSERT_TRUE(send(neverTimingOut(43)));
    ASSERT_EQ(ids(fetch(1)), (std::vector<uint32_t>{41, 43}));
    // Received: bob's ACKs leave the held copies alone on disk.
    ASSERT_TRUE(daemon.waitForPath(copyOf("unsent", 41), false));
    ASSERT_TRUE(daemon.waitForPath(copyOf("unsent", 43), false));
    ASSERT_TRUE(fs::exists(copyOf("unconfirmed", 41)));

    // For the fetch the ticks alone move: the sweep, which runs on the wall
    // clock's seconds, is then not due for another 10 s.
    daemon.moveClockAhead(120, bySweep);
    if (bySweep) {
      AgentClient zed;
      ASSERT_TRUE(zed.open(daemon.port(), "zed"));
      EXPECT_TRUE(daemon.waitForPath(copyOf("unconfirmed", 41), false));
      zed.end();
    } else {
      EXPECT_TRUE(fetch(1).empty());
      EXPECT_TRUE(daemon.waitForPath(copyOf("unconfirmed", 41), false));
    }
    EXPECT_TRUE(fs::exists(copyOf("unconfirmed", 43)));

    killAndRestart();
    EXPECT_FALSE(fs::exists(copyOf("unconfirmed", 41)));
    EXPECT_FALSE(fs::exists(copyOf("unsent", 41)));
    EXPECT_EQ(ids(fetch(2)), (std::vector<uint32_t>{43}));
    WireMessage handled = AgentClient::make(41, "alice", "relayhub", "HANDLED");
    handled.type = WireMessage::kCentral;
    ASSERT_TRUE(send(handled));
    EXPECT_EQ(ids(fetch(3)), (std::vector<uint32_t>{43}));
  }
}

}  // namespace
