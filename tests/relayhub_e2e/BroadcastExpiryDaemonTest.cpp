// End-to-end tests of a broadcast's time-out: once it has timed out no box
// gets a copy of it, not a box made later (before the sweep that drops it
// from the list, too), not a box that holds one, live or after a restart of
// any kind; the sweep takes the waiting copies from every box. The daemon's
// clock is moved ahead through its clock file, so nothing waits for time.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

// Longer than the main loop's 60 s between two time-out sweeps.
constexpr int kPastTheSweep = 61;
// Past both broadcasts' time-outs, well before the first sweep.
constexpr int kPastTheTimeOuts = 10;

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() {
    // The daemon reads its clock file only when it exists at the start.
    daemon.moveClockAhead(0);
    EXPECT_TRUE(start());
  }

  // A broadcast to every box of localhost that lives `seconds`.
  bool broadcast(uint32_t id, const std::string& data, int seconds) {
    WireMessage m = AgentClient::make(id, "ann", "*", data);
    m.timeout = seconds;
    m.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
    return place("ann", m);
  }
  bool unsentHolds(const std::string& box, uint32_t id) const {
    return fs::exists(boxDir(box) + "/unsent/" + std::to_string(id) + ".txt");
  }
  bool listed(uint32_t id) const {
    return fs::exists(statePath("broadcast/" + std::to_string(id) + ".txt"));
  }
  // The ids fetched by `name` (each acknowledged).
  std::vector<uint32_t> fetchIds(const std::string& name) { return e2e::ids(fetch(name)); }

  // Boxes bob and eve; broadcast 60 (5 s) and 70 (2 s) to all; box hal
  // made afterwards by a plain message (it is offered both). Every copy
  // is on disk when this returns.
  void fillBoxes() {
    ASSERT_TRUE(fetch("bob").empty());
    ASSERT_TRUE(fetch("eve").empty());
    ASSERT_TRUE(broadcast(60, "wide 60", 5));
    ASSERT_TRUE(broadcast(70, "wide 70", 2));
    ASSERT_TRUE(send(5, "zed", "hal", "plain 5"));
    for (const char* box : {"bob", "eve", "hal"}) {
      ASSERT_TRUE(unsentHolds(box, 60)) << box;
      ASSERT_TRUE(unsentHolds(box, 70)) << box;
    }
  }
  // Moves the clock past the sweep and waits until it has dropped both
  // broadcasts from the list.
  void sweep() {
    daemon.moveClockAhead(kPastTheSweep);
    ASSERT_TRUE(waitFor([this] { return !listed(60) && !listed(70); })) << "no sweep";
  }
};

using Ids = std::vector<uint32_t>;

TEST(BroadcastExpiryDaemonTest, ATimedOutBroadcastReachesNoBoxBeforeOrAfterItsSweep) {
  Hub hub;
  ASSERT_NO_FATAL_FAILURE(hub.fillBoxes());
  hub.daemon.moveClockAhead(kPastTheTimeOuts);
  // Timed out, still listed (unless this machine took 50 s since the
  // start, when the sweep has run: the same holds then): a box made now
  // gets no copy, and a box that holds copies hands out none.
  ASSERT_TRUE(hub.send(6, "zed", "ivy", "plain 6"));
  EXPECT_TRUE(hub.unsentHolds("ivy", 6));
  EXPECT_FALSE(hub.unsentHolds("ivy", 60));
  EXPECT_FALSE(hub.unsentHolds("ivy", 70));
  EXPECT_EQ(hub.fetchIds("eve"), Ids{});
  EXPECT_EQ(hub.fetchIds("ivy"), Ids{6});
  // The sweep takes every waiting copy from the boxes' folders.
  ASSERT_NO_FATAL_FAILURE(hub.sweep());
  EXPECT_TRUE(hub.waitFor([&hub] {
    for (const char* box : {"bob", "eve", "hal"}) {
      if (hub.unsentHolds(box, 60) || hub.unsentHolds(box, 70)) return false;
    }
    return true;
  })) << "a timed-out broadcast's copy still waits in a box";
  EXPECT_TRUE(hub.unsentHolds("hal", 5));
  EXPECT_EQ(hub.fetchIds("bob"), Ids{});
  EXPECT_EQ(hub.fetchIds("hal"), Ids{5});
  EXPECT_EQ(hub.fetchIds("kim"), Ids{});
}

// A restart (clean or kill -9), after the sweep dropped the broadcasts or
// before it did, gives no copy of them to anybody: the copies keep the
// second their broadcast ends by, and get no new time-out at a start.
struct RestartCase {
  const char* name;
  e2e::StoreDaemonFixture::Stop stop;
  bool afterSweep;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.name;
}

class BroadcastExpiryRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(BroadcastExpiryRestartTest, NobodyGetsATimedOutBroadcast) {
  const RestartCase& c = GetParam();
  Hub hub;
  ASSERT_NO_FATAL_FAILURE(hub.fillBoxes());
  if (c.afterSweep) {
    ASSERT_NO_FATAL_FAILURE(hub.sweep());
  } else {
    hub.daemon.moveClockAhead(kPastTheTimeOuts);
  }
  ASSERT_NO_FATAL_FAILURE(hub.restart(c.stop));
  EXPECT_EQ(hub.fetchIds("bob"), Ids{});
  EXPECT_EQ(hub.fetchIds("eve"), Ids{});
  EXPECT_EQ(hub.fetchIds("hal"), Ids{5});
  EXPECT_EQ(hub.fetchIds("ivy"), Ids{});
  // Nor at the start after that one.
  ASSERT_NO_FATAL_FAILURE(hub.restart(c.stop));
  EXPECT_EQ(hub.fetchIds("eve"), Ids{});
  EXPECT_EQ(hub.fetchIds("jay"), Ids{});
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, BroadcastExpiryRestartTest,
    ::testing::Values(
        RestartCase{"StopAfterTheSweep", e2e::StoreDaemonFixture::Stop::kClean, true},
        RestartCase{"KillAfterTheSweep", e2e::StoreDaemonFixture::Stop::kKill, true},
        RestartCase{"StopBeforeTheSweep", e2e::StoreDaemonFixture::Stop::kClean, false},
        RestartCase{"KillBeforeTheSweep", e2e::StoreDaemonFixture::Stop::kKill, false}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
