// End-to-end tests of a box's no-broadcast mark, which lasts only while its
// broadcast is listed: a broadcast that times out frees the marks against
// its id as a withdrawal does (the main loop's sweep live, or the start
// that finds it ended), so a later broadcast of the id reaches every
// matching box. A reused id whose record a start rebuilt frees only the
// boxes its listed broadcast could reach, as it would live. The daemon's
// clock is moved ahead through its clock file, so nothing waits for time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

using Stop = e2e::StoreDaemonFixture::Stop;
using Got = std::vector<std::pair<uint32_t, std::string>>;
// The ids a box file is marked against, as it writes them ("4", "4,7").
using Marks = std::optional<std::string>;

// Longer than the main loop's 60 s between two time-out sweeps.
constexpr int kPastTheSweep = 61;
// Past a 3-s broadcast's time-out, well before the main loop's first sweep.
constexpr int kPastTheTimeOut = 10;

class MarkHub : public e2e::StoreDaemonFixture {
 public:
  // The daemon reads its clock file only when it exists at the start.
  bool startOnTheTestsClock() {
    daemon.moveClockAhead(0);
    return start();
  }

  // A broadcast from ops (who has no box) to the boxes of localhost whose
  // names match `to`; it lives `seconds`.
  bool broadcast(uint32_t id, const std::string& to, const std::string& data, int seconds = 3600) {
    WireMessage m = AgentClient::make(id, "ops", to, data);
    m.timeout = seconds;
    m.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
    return place("ops", m);
  }
  bool handledLocal(const std::string& who, uint32_t id) {
    return place(who, central(id, who, "relayhub", "HANDLED_LOCAL"));
  }
  // Every message waiting for `name`, each acknowledged, as (id, data).
  Got got(const std::string& name) {
    Got out;
    for (const WireMessage& m : fetch(name)) out.emplace_back(m.id, m.data);
    return out;
  }
  bool listed(uint32_t id) const {
    return fs::exists(statePath("broadcast/" + std::to_string(id) + ".txt"));
  }
  // The marks of `name`'s box file; nullopt without the file or its line.
  Marks storedMarks(const std::string& name) const {
    const std::string key = "NoBroadcast(string){";
    std::ifstream in(boxDir(name) + "/msgbox.txt");
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(key);
      const size_t end = line.rfind('}');
      if (at != std::string::npos && end != std::string::npos && end >= at + key.size()) {
        return line.substr(at + key.size(), end - at - key.size());
      }
    }
    return std::nullopt;
  }
  // Waits until `name`'s box file holds exactly `marks`.
  bool waitForStoredMarks(const std::string& name, const std::string& marks) const {
    return waitFor([&] { return storedMarks(name) == Marks(marks); });
  }
};

// ---- A broadcast that times out frees the marks against its id ----

// When the broadcast's end is found: by the main loop's sweep (and the
// daemon then runs on, or is restarted before the id comes again), or by
// the start after a stop before its time-out.
enum class Ended { kLive, kSweptThenRestarted, kWhileDown };

struct TimeOutCase {
  const char* name;
  Ended ended;
  Stop stop;                     // the restart's, when there is one
  bool killAfterTheAck = false;  // a kill -9 right after the new broadcast's ACK
};

void PrintTo(const TimeOutCase& c, std::ostream* os) {
  *os << c.name;
}

class BroadcastMarkTimeOutTest : public ::testing::TestWithParam<TimeOutCase>, protected MarkHub {
 protected:
  void SetUp() override { ASSERT_TRUE(startOnTheTestsClock()); }

  // The main loop's sweep drops the timed-out broadcast from the list; ann's
  // box file then loses her mark, with no agent around.
  void sweep(uint32_t id) {
    daemon.moveClockAhead(kPastTheSweep);
    ASSERT_TRUE(waitFor([&] { return !listed(id); })) << "no sweep dropped broadcast " << id;
    ASSERT_TRUE(waitForStoredMarks("ann", "")) << "the time-out left ann's mark on disk";
  }
  // Stopped before the time-out, the clock moved past it while the daemon is
  // down: the start finds the broadcast ended (not the main loop's sweep,
  // which is a minute away) and frees ann's mark.
  void endWhileDown(uint32_t id, Stop how) {
    ASSERT_TRUE(halt(how));
    daemon.moveClockAhead(kPastTheTimeOut);
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitFor([&] { return !listed(id); })) << "the start kept the ended broadcast";
    ASSERT_TRUE(waitForStoredMarks("ann", "")) << "the start left ann's mark on disk";
  }
};

// amy and ann; broadcast 4 to "an*" lives 3 s; ann fetches it and handles
// it for her box (her mark). Once it has timed out and left the list, a
// broadcast of id 4 to "a*" reaches amy and ann, and marks nobody, also
// after a kill -9 right after its ACK.
TEST_P(BroadcastMarkTimeOutTest, ATimedOutBroadcastFreesItsMarksForTheIdSentAgain) {
  constexpr uint32_t kFour = 4;
  const TimeOutCase& c = GetParam();
  ASSERT_TRUE(got("amy").empty());
  ASSERT_TRUE(got("ann").empty());
  ASSERT_TRUE(broadcast(kFour, "an*", "first", 3));
  ASSERT_EQ(got("ann"), (Got{{kFour, "first"}}));
  ASSERT_TRUE(handledLocal("ann", kFour));
  ASSERT_EQ(storedMarks("ann"), Marks("4"));
  if (c.ended == Ended::kWhileDown) {
    ASSERT_NO_FATAL_FAILURE(endWhileDown(kFour, c.stop));
  } else {
    ASSERT_NO_FATAL_FAILURE(sweep(kFour));
    if (c.ended == Ended::kSweptThenRestarted) {
      ASSERT_NO_FATAL_FAILURE(restart(c.stop));
    }
  }
  ASSERT_TRUE(broadcast(kFour, "a*", "again"));
  if (c.killAfterTheAck) {
    ASSERT_NO_FATAL_FAILURE(restart(Stop::kKill));
  }
  EXPECT_EQ(got("amy"), (Got{{kFour, "again"}}));
  EXPECT_EQ(got("ann"), (Got{{kFour, "again"}})) << "ann is still barred from id 4";
  EXPECT_EQ(storedMarks("ann"), Marks(""));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BroadcastMarkTimeOutTest,
    ::testing::Values(TimeOutCase{"Live", Ended::kLive, Stop::kClean},
                      TimeOutCase{"LiveKillAfterTheAck", Ended::kLive, Stop::kClean, true},
                      TimeOutCase{"StopAfterTheSweep", Ended::kSweptThenRestarted, Stop::kClean},
                      TimeOutCase{"KillAfterTheSweep", Ended::kSweptThenRestarted, Stop::kKill},
                      TimeOutCase{"StopBeforeTheTimeOut", Ended::kWhileDown, Stop::kClean},
                      TimeOutCase{"KillBeforeTheTimeOut", Ended::kWhileDown, Stop::kKill}),
    [](const ::testing::TestParamInfo<TimeOutCase>& info) { return info.param.name; });

// ---- A reused id frees only the boxes its broadcast could reach ----

struct ReuseCase {
  const char* name;
  std::optional<Stop> restart;   // none: the daemon runs on
  bool killAfterTheAck = false;  // a kill -9 right after the new broadcast's ACK
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
  *os << c.name;
}

class BroadcastMarkReuseTest : public ::testing::TestWithParam<ReuseCase>, protected MarkHub {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }
};

// a1, a2, b1 and zz; broadcast 600 to "a*", which a1 fetches. After the
// restart (if any) a1 and b1 handle id 600 for their boxes: b1's agent
// handled an id that never reached b1. Broadcast 600 sent again to "*"
// frees a1, which the id went to, and leaves b1 barred, as it would
// without a restart: b1 gets nothing, the others the new broadcast, also
// after a kill -9 right after its ACK.
TEST_P(BroadcastMarkReuseTest, AReusedIdFreesOnlyTheBoxesItsBroadcastCouldReach) {
  constexpr uint32_t kId = 600;
  for (const char* name : {"a1", "a2", "b1", "zz"}) ASSERT_TRUE(got(name).empty()) << name;
  ASSERT_TRUE(broadcast(kId, "a*", "first"));
  ASSERT_EQ(got("a1"), (Got{{kId, "first"}}));
  if (GetParam().restart) {
    ASSERT_NO_FATAL_FAILURE(restart(*GetParam().restart));
  }
  ASSERT_TRUE(handledLocal("a1", kId));
  ASSERT_TRUE(handledLocal("b1", kId));
  ASSERT_TRUE(broadcast(kId, "*", "again"));
  if (GetParam().killAfterTheAck) {
    ASSERT_NO_FATAL_FAILURE(restart(Stop::kKill));
  }
  EXPECT_EQ(got("b1"), Got{}) << "b1 was handed an id its agent had handled";
  EXPECT_EQ(storedMarks("b1"), Marks("600"));
  for (const char* name : {"a1", "a2", "zz"}) {
    EXPECT_EQ(got(name), (Got{{kId, "again"}})) << name;
  }
  EXPECT_EQ(storedMarks("a1"), Marks(""));
}

// Live, the id's record names the boxes it went to: a guard for the rows
// with a restart, which must do the same.
INSTANTIATE_TEST_SUITE_P(Restarts, BroadcastMarkReuseTest,
                         ::testing::Values(ReuseCase{"Stop", Stop::kClean},
                                           ReuseCase{"Kill", Stop::kKill},
                                           ReuseCase{"StopKillAfterTheAck", Stop::kClean, true},
                                           ReuseCase{"LiveGuard", std::nullopt}),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) {
                           return info.param.name;
                         });

}  // namespace
