// End-to-end tests of a broadcast's time-out: once it has timed out no box
// gets a copy of it, not a box made later (before the sweep that drops it
// from the list, too), not a box that holds one, live or after a restart of
// any kind; the sweep takes the waiting copies from every box. The daemon's
// clock is moved ahead through its clock file, so nothing waits for time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"
#include "support/TextFiles.h"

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
  // `debugLevel`: the daemon's, when not the default configuration's.
  explicit Hub(std::optional<int> debugLevel = std::nullopt) {
    // The daemon reads its clock file only when it exists at the start.
    daemon.moveClockAhead(0);
    if (debugLevel) {
      daemon.writeConfig(daemon.settingsAtDebugLevel(*debugLevel));
      EXPECT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
    } else {
      EXPECT_TRUE(start());
    }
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

// A broadcast stored by an earlier version, which kept no end in its file
// (no "Expiry"), ends by when its file was written plus the time it had
// left then ("TimeoutTicks"); no start gives it more, so a restart every
// 6 s does not keep a broadcast of 8 s alive: at the third start, 12 s on,
// a new box gets nothing, nor does amy, whose copy (a second name of the
// broadcast's old file, no end either) waits unfetched.
TEST(BroadcastExpiryDaemonTest, ABroadcastStoredWithoutAnEndEndsByWhenItsFileWasWritten) {
  constexpr uint32_t kOld = 90;
  Hub hub;
  ASSERT_TRUE(hub.fetch("amy").empty());
  ASSERT_TRUE(hub.broadcast(kOld, "stored without an end", 8));
  ASSERT_TRUE(hub.unsentHolds("amy", kOld));
  ASSERT_TRUE(hub.halt(e2e::StoreDaemonFixture::Stop::kClean));
  const std::string file = hub.statePath("broadcast/" + std::to_string(kOld) + ".txt");
  const std::string stored = testsupport::readFile(file);
  ASSERT_NE(stored.find("Expiry("), std::string::npos)
      << "the stored broadcast keeps no end to take out";
  // Written in place: amy's copy, a second name of the file, says the same;
  // its last write is now, a moment after the broadcast was stored.
  std::ofstream(file, std::ios::trunc) << testsupport::linesWithout(stored, "Expiry(");
  // The first start, within its 8 s: a new box gets it.
  ASSERT_TRUE(hub.start());
  EXPECT_EQ(hub.fetchIds("nan"), Ids{kOld});
  ASSERT_TRUE(hub.halt(e2e::StoreDaemonFixture::Stop::kClean));
  hub.daemon.moveClockAhead(6);
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(hub.halt(e2e::StoreDaemonFixture::Stop::kClean));
  hub.daemon.moveClockAhead(6);
  ASSERT_TRUE(hub.start());
  EXPECT_EQ(hub.fetchIds("ned"), Ids{}) << "a restart gave the broadcast a new time-out";
  EXPECT_EQ(hub.fetchIds("amy"), Ids{}) << "a restart gave amy's copy a new time-out";
}

// A kill -9 in the middle of the time-out sweep: the sweep's removals wait
// behind a landing that a held disk keeps back. Whether the crash left the
// broadcast listed or only its copies (its own removal landed first, the
// copies' in the landing after), the start takes every timed-out copy
// from the boxes; no later sweep would.
struct CutSweepCase {
  const char* name;
  bool broadcastRemovalLanded;
};

void PrintTo(const CutSweepCase& c, std::ostream* os) {
  *os << c.name;
}

class BroadcastCutSweepTest : public ::testing::TestWithParam<CutSweepCase> {};

TEST_P(BroadcastCutSweepTest, AStartTakesTheTimedOutCopiesAKilledSweepLeft) {
  constexpr int kBoxes = 40;
  constexpr uint32_t kWide = 80;
  // The handler's trace of each copy it takes (debug level 4).
  Hub hub(4);
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  std::vector<std::string> boxes;
  for (int i = 0; i < kBoxes; ++i) {
    std::ostringstream name;
    name << 'b' << (i < 10 ? "0" : "") << i;
    boxes.push_back(name.str());
    ASSERT_TRUE(hub.fetch(boxes.back()).empty());
  }
  ASSERT_TRUE(hub.place("ann", [] {
    WireMessage m = AgentClient::make(kWide, "ann", "b*", "wide");
    m.timeout = 5;
    m.remainingMs = 5000u;
    return m;
  }()));
  for (const std::string& box : boxes) ASSERT_TRUE(hub.unsentHolds(box, kWide)) << box;
  // A landing held at its first sync: what is noted after it waits.
  faults.hold("zed__localhost");
  AgentClient alice;
  ASSERT_TRUE(alice.open(hub.daemon.port(), "alice"));
  ASSERT_TRUE(alice.frame().sendString("PLAC"));
  ASSERT_EQ(alice.frame().readRaw(), std::optional<std::string>("ACK"));
  ASSERT_TRUE(alice.frame().sendU32(1));
  ASSERT_TRUE(alice.frame().sendString(AgentClient::make(9, "alice", "zed", "held").toText()));
  ASSERT_TRUE(faults.waitHeld());
  hub.daemon.moveClockAhead(kPastTheSweep);
  // Either sweep takes the copies through the one time-out path: the last
  // box's trace line says it took them all.
  const std::string taken = "dropTimedOutWaiting: Message " + std::to_string(kWide) + " for " +
                            boxes.back() + "@localhost timed out";
  ASSERT_TRUE(hub.waitFor([&] { return hub.daemon.logText().find(taken) != std::string::npos; }))
      << "the sweep did not take the copies";
  ASSERT_TRUE(hub.halt(e2e::StoreDaemonFixture::Stop::kKill));
  if (GetParam().broadcastRemovalLanded) {
    fs::remove(hub.statePath("broadcast/" + std::to_string(kWide) + ".txt"));
  }
  for (const std::string& box : boxes) ASSERT_TRUE(hub.unsentHolds(box, kWide)) << box;
  faults.clear();
  ASSERT_TRUE(hub.start());
  EXPECT_TRUE(hub.waitFor([&hub, &boxes] {
    for (const std::string& box : boxes) {
      if (hub.unsentHolds(box, kWide)) return false;
    }
    return true;
  })) << "a timed-out broadcast's copy stays in a box";
  EXPECT_EQ(hub.fetchIds(boxes.front()), Ids{});
}

INSTANTIATE_TEST_SUITE_P(Crashes, BroadcastCutSweepTest,
                         ::testing::Values(CutSweepCase{"NothingLanded", false},
                                           CutSweepCase{"TheBroadcastsRemovalLanded", true}),
                         [](const ::testing::TestParamInfo<CutSweepCase>& info) {
                           return info.param.name;
                         });

}  // namespace
