// End-to-end tests of time-outs across a restart: a start gives a stored
// message (waiting or held, plain or a broadcast and its boxes' copies) the
// time it has left by the end counted when it was stored, never a new
// time-out, whether the daemon stopped or was killed, whether a crash cut
// the removal of timed-out copies short, and whether the file was written
// by an earlier version without its end. The daemon's clock is moved ahead
// through its clock file, so nothing waits for time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"
#include "support/TextFiles.h"

using e2e::AgentClient;
using e2e::ids;
using e2e::WireMessage;
using Stop = e2e::StoreDaemonFixture::Stop;

namespace {

namespace fs = std::filesystem;

using Ids = std::vector<uint32_t>;

// From ann to `to`, timing out after `seconds`.
WireMessage timingOut(uint32_t id, const std::string& to, int32_t seconds) {
  WireMessage m = AgentClient::make(id, "ann", to, "message " + std::to_string(id));
  m.timeout = seconds;
  m.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
  return m;
}

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) {
    // The daemon reads its clock file only when it exists at the start.
    daemon.moveClockAhead(0);
    EXPECT_TRUE(start());
  }

  // A broadcast to every box of localhost that lives `seconds`.
  bool broadcast(uint32_t id, int32_t seconds) {
    WireMessage m = timingOut(id, "*", seconds);
    return place("ann", m);
  }
  std::string broadcastFile(uint32_t id) const {
    return statePath("broadcast/" + std::to_string(id) + ".txt");
  }
  std::string unsentFile(const std::string& box, uint32_t id) const {
    return boxDir(box) + "/unsent/" + std::to_string(id) + ".txt";
  }
  // The ids of every stored copy in `box`'s folders, waiting or held.
  std::set<uint32_t> storedIds(const std::string& box) const {
    std::set<uint32_t> found;
    for (const char* folder : {"unsent", "unconfirmed"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(fs::path(boxDir(box)) / folder, ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with(".txt")) found.insert(static_cast<uint32_t>(std::stoul(file)));
      }
    }
    return found;
  }
  // How many of the ids [first, last] `box` still stores.
  size_t storedAmong(const std::string& box, uint32_t first, uint32_t last) const {
    const std::set<uint32_t> stored = storedIds(box);
    return static_cast<size_t>(std::distance(stored.lower_bound(first), stored.upper_bound(last)));
  }

  // Takes the "Expiry" line out of a stored message file, as an earlier
  // version wrote it, in place (so every second name of the file says the
  // same) and keeping its last-write time; false when it had none.
  static bool stripEnd(const std::string& file) {
    const fs::file_time_type written = fs::last_write_time(file);
    const std::string text = testsupport::readFile(file);
    std::ofstream(file, std::ios::trunc) << testsupport::linesWithout(text, "Expiry(");
    fs::last_write_time(file, written);
    return text.find("Expiry(") != std::string::npos;
  }
  static bool hasEnd(const std::string& file) {
    return testsupport::readFile(file).find("Expiry(") != std::string::npos;
  }

  test_support::FaultFile faults;
};

struct StopCase {
  const char* name;
  Stop stop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class RestartTimeOutStopTest : public ::testing::TestWithParam<StopCase> {};

// x holds his 5-s message (fetched, acknowledged, not confirmed) and y's
// waits; 7 s later, after a stop or a kill, neither a new instance of x nor
// y gets it: the start gives it what was left (nothing), not its 5 s
// again. Their hour-long messages come as before. The clock moves while
// the daemon is down, so no sweep of the old run takes them first.
TEST_P(RestartTimeOutStopTest, AStartGivesAHeldOrWaitingMessageNoNewTimeOut) {
  Hub hub;
  ASSERT_TRUE(hub.send({timingOut(11, "x", 5), timingOut(12, "x", 3600), timingOut(21, "y", 5),
                        timingOut(22, "y", 3600)}));
  ASSERT_EQ(ids(hub.fetch("x")), (Ids{11, 12}));
  ASSERT_TRUE(hub.halt(GetParam().stop));
  hub.daemon.moveClockAhead(7);
  ASSERT_TRUE(hub.start());
  EXPECT_EQ(ids(hub.fetch("x", 2)), Ids{12}) << "a start gave x's held copy a new time-out";
  EXPECT_EQ(ids(hub.fetch("y")), Ids{22}) << "a start gave y's waiting message a new time-out";
  EXPECT_TRUE(hub.waitFor([&hub] {
    return hub.storedIds("x") == std::set<uint32_t>{12} &&
           hub.storedIds("y") == std::set<uint32_t>{22};
  })) << "a timed-out message's copy stays on disk";
}

INSTANTIATE_TEST_SUITE_P(Stops, RestartTimeOutStopTest,
                         ::testing::Values(StopCase{"Stopped", Stop::kClean},
                                           StopCase{"Killed", Stop::kKill}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return info.param.name;
                         });

// bob holds 3 live messages (fetched and acknowledged); 700 that time out
// after 10 s wait behind them. A fetch after their time-out drops the 700,
// whose files leave the disk a part per landing; the first part's landing
// is held, so the later parts are still on disk when the daemon is killed.
// The start gives them no new time-out: a new instance of bob gets the 3
// live ones again and nothing else, and the timed-out ones' files go.
TEST(RestartTimeOutDaemonTest, AKillWhileTimedOutCopiesLeaveTheDiskBringsNoneBack) {
  constexpr uint32_t kFirst = 101;
  constexpr uint32_t kLast = 800;  // 700: more than two parts of removals
  Hub hub;
  ASSERT_TRUE(
      hub.send({timingOut(1, "bob", 3600), timingOut(2, "bob", 3600), timingOut(3, "bob", 3600)}));
  ASSERT_EQ(ids(hub.fetch("bob")), (Ids{1, 2, 3}));
  std::vector<WireMessage> batch;
  for (uint32_t id = kFirst; id <= kLast; ++id) batch.push_back(timingOut(id, "bob", 10));
  ASSERT_TRUE(hub.send(batch));
  // The ticks alone move: the handler's sweep, which runs on the wall
  // clock's seconds, is not due, so the fetch meets the timed-out ones.
  hub.daemon.moveClockAhead(11, false);
  hub.faults.hold("bob__localhost");
  AgentClient bob;
  ASSERT_TRUE(bob.open(hub.daemon.port(), "bob"));
  const auto got = bob.extract();
  ASSERT_TRUE(got.has_value()) << "the fetch was not answered";
  EXPECT_EQ(got->count, 0u);
  ASSERT_TRUE(hub.faults.waitHeld());
  // Whatever parts went, one at least is still on disk.
  ASSERT_GT(hub.storedAmong("bob", kFirst, kLast), 0u) << "the removals landed before the kill";
  ASSERT_TRUE(hub.halt(Stop::kKill));
  hub.faults.clear();
  // Now the wall clock too: past the stored ends.
  hub.daemon.moveClockAhead(11);
  ASSERT_TRUE(hub.start());
  const std::vector<uint32_t> again = ids(hub.fetch("bob", 2));
  EXPECT_EQ(again, (Ids{1, 2, 3})) << again.size() << " messages came";
  EXPECT_TRUE(hub.waitFor([&] { return hub.storedAmong("bob", kFirst, kLast) == 0; }))
      << hub.storedAmong("bob", kFirst, kLast) << " timed-out copies stay on disk";
}

// A write that fails in the broadcast folder, as a full disk or a failed
// sync or rename would.
struct WriteFault {
  const char* name;
  const char* line;
};

void PrintTo(const WriteFault& c, std::ostream* os) {
  *os << c.name;
}

class RestartTimeOutFaultTest : public ::testing::TestWithParam<WriteFault> {};

// A 60-s broadcast stored by an earlier version, without its end, ends by
// its file's last write plus the time it had left then, whatever the
// starts between could write: two starts (at once and 40 s on) on which a
// write in the broadcast folder fails, then a third 70 s on: neither a new
// box nor amy, who holds its copy (a second name of the file), gets it.
TEST_P(RestartTimeOutFaultTest, ABroadcastStoredWithoutAnEndEndsOnTimeWhateverTheStartsWrite) {
  constexpr uint32_t kOld = 90;
  Hub hub;
  ASSERT_TRUE(hub.fetch("amy").empty());
  ASSERT_TRUE(hub.broadcast(kOld, 60));
  ASSERT_TRUE(fs::exists(hub.unsentFile("amy", kOld)));
  ASSERT_TRUE(hub.halt(Stop::kClean));
  ASSERT_TRUE(Hub::stripEnd(hub.broadcastFile(kOld))) << "the stored broadcast keeps no end";
  ASSERT_FALSE(Hub::hasEnd(hub.unsentFile("amy", kOld))) << "amy's copy is no name of it";
  int ahead = 0;
  for (const int next : {40, 70}) {
    SCOPED_TRACE(ahead);
    hub.faults.failNext(GetParam().line, "broadcast/");
    ASSERT_TRUE(hub.start());
    // Not timed out yet: still listed, and amy's copy waits.
    EXPECT_TRUE(fs::exists(hub.broadcastFile(kOld)));
    EXPECT_TRUE(fs::exists(hub.unsentFile("amy", kOld)));
    ASSERT_TRUE(hub.halt(Stop::kClean));
    hub.faults.clear();
    hub.daemon.moveClockAhead(next - ahead);
    ahead = next;
  }
  ASSERT_TRUE(hub.start());
  EXPECT_EQ(ids(hub.fetch("ned")), Ids{}) << "a start gave the broadcast a new time-out";
  EXPECT_EQ(ids(hub.fetch("amy")), Ids{}) << "a start gave amy's copy a new time-out";
  EXPECT_TRUE(hub.waitFor([&] { return !fs::exists(hub.broadcastFile(kOld)); }))
      << "the timed-out broadcast is still listed";
}

INSTANTIATE_TEST_SUITE_P(
    FailedWrites, RestartTimeOutFaultTest,
    ::testing::Values(WriteFault{"FullDisk", "full"}, WriteFault{"NoFreeInode", "noinode"},
                      WriteFault{"FailedSync", "sync"}, WriteFault{"FailedRename", "rename"}),
    [](const ::testing::TestParamInfo<WriteFault>& info) { return info.param.name; });

// The boxes' copies of a 60-s broadcast stored by an earlier version
// (second names of its file, without an end) after a crash between the
// sweep's removal of the broadcast's file and that of the copies: 90 s on,
// the start gives them no new time-out, and no box hands its copy out.
TEST(RestartTimeOutDaemonTest, CopiesOfASweptBroadcastStoredWithoutAnEndStayTimedOut) {
  constexpr uint32_t kOld = 91;
  Hub hub;
  ASSERT_TRUE(hub.fetch("amy").empty());
  ASSERT_TRUE(hub.fetch("bob").empty());
  ASSERT_TRUE(hub.broadcast(kOld, 60));
  ASSERT_TRUE(hub.halt(Stop::kKill));
  ASSERT_TRUE(Hub::stripEnd(hub.broadcastFile(kOld))) << "the stored broadcast keeps no end";
  for (const char* box : {"amy", "bob"}) {
    ASSERT_TRUE(fs::exists(hub.unsentFile(box, kOld))) << box;
    ASSERT_FALSE(Hub::hasEnd(hub.unsentFile(box, kOld))) << box << "'s copy is no name of it";
  }
  // The sweep's removal of the broadcast's file landed, the copies' not.
  ASSERT_TRUE(fs::remove(hub.broadcastFile(kOld)));
  hub.daemon.moveClockAhead(90);
  ASSERT_TRUE(hub.start());
  EXPECT_EQ(ids(hub.fetch("amy")), Ids{}) << "a start gave amy's copy a new time-out";
  EXPECT_EQ(ids(hub.fetch("bob")), Ids{}) << "a start gave bob's copy a new time-out";
  EXPECT_TRUE(hub.waitFor([&] {
    return !fs::exists(hub.unsentFile("amy", kOld)) && !fs::exists(hub.unsentFile("bob", kOld));
  })) << "a timed-out copy stays on disk";
}

}  // namespace
