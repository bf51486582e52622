// End-to-end tests of what the daemon says when its disk fails: a write
// that fails part-way through its file (as on a real full disk), or whose
// sync fails, is told with its true reason, and landings that keep
// alternating between failing and succeeding are told once, then by a
// count at most every 10 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::DaemonFixture;

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string kReasonLine = " The requests that need it get no ACK";
const std::string kCountLine = " more operation(s) of the state store failed";

// PLAC of one message as `from`: true when it was acknowledged.
bool send(const DaemonFixture& daemon, uint32_t id, const std::string& from,
          const std::string& to) {
  AgentClient agent;
  return agent.open(daemon.port(), from) && agent.place({AgentClient::make(id, from, to, "x")});
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

// The failed operations that the log has told: one per reason line, and the
// number of each count line.
uint64_t toldFailures(const std::string& log) {
  uint64_t told = occurrences(log, kReasonLine);
  for (size_t at = log.find(kCountLine); at != std::string::npos;
       at = log.find(kCountLine, at + 1)) {
    size_t start = at;
    while (start > 0 && log[start - 1] >= '0' && log[start - 1] <= '9') --start;
    told += std::stoull(log.substr(start, at - start));
  }
  return told;
}

// The message's own write fails part-way: the sender gets no ACK, and the
// log names the file and the disk's reason, never a success.
TEST(StoreReasonTest, AWriteThatFailsPartWayIsLoggedWithItsReason) {
  struct Row {
    const char* kind;
    const char* reason;
  };
  const Row rows[] = {
      {"fullwrite", "There is not enough space on the disk."},
      {"eiowrite", "The request could not be performed because of an I/O device error."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.startDefault());
    ASSERT_TRUE(send(daemon, 1, "alice", "bob"));  // bob's box is on disk
    const test_support::FaultFile faults(daemon.faultFile(), false);
    faults.failWritesPartWay(row.kind, "unsent/~");
    EXPECT_FALSE(send(daemon, 400, "alice", "bob")) << "acknowledged although it was not written";
    const std::string line = std::string("unsent/400.txt\": ") + row.reason + kReasonLine;
    EXPECT_TRUE(daemon.waitForLog(line)) << daemon.logText();
    EXPECT_EQ(daemon.logText().find("The operation completed successfully"), std::string::npos);
    faults.endWritesPartWay(row.kind, "unsent/~");
    EXPECT_TRUE(send(daemon, 401, "alice", "bob"));
  }
}

// The start's probe of its folders writes a file with writeFile: a sync
// that fails there is reported with its own reason, not the cleanup's.
TEST(StoreReasonTest, AFolderWhoseProbeCannotBeSyncedIsToldWhy) {
  DaemonFixture daemon;
  const test_support::FaultFile faults(daemon.faultFile(), false);
  faults.failNext("sync", "~relayhub-probe");
  std::string err;
  EXPECT_EQ(daemon.runOnce({"-c", daemon.writeConfig()}, 30000, nullptr, &err), 2) << err;
  EXPECT_NE(err.find("cannot be written: The request could not be performed because of an I/O "
                     "device error"),
            std::string::npos)
      << err;
}

// Thirty landings fail, each followed by one that succeeds. The log tells
// the first failure with its reason and the rest by count, at most one
// report (a reason line and a count line) per 10 s of the span the test
// watched, however fast the daemon ran; no failure goes untold.
TEST(StoreReasonTest, LandingsThatAlternateAreToldOnceThenByCount) {
  constexpr uint32_t kRounds = 30;
  DaemonFixture daemon;
  ASSERT_TRUE(daemon.startDefault());
  ASSERT_TRUE(send(daemon, 1, "alice", "bob"));
  const test_support::FaultFile faults(daemon.faultFile(), false);
  const SteadyClock::time_point start = SteadyClock::now();
  for (uint32_t round = 0; round < kRounds; ++round) {
    faults.failNext("sync", "unsent/~");
    EXPECT_FALSE(send(daemon, 100 + round, "alice", "bob")) << "round " << round;
    EXPECT_TRUE(send(daemon, 200 + round, "alice", "bob")) << "round " << round;
  }
  // The count of the last ones is told once due, with or without a landing.
  const SteadyClock::time_point limit = SteadyClock::now() + std::chrono::seconds(40);
  while (toldFailures(daemon.logText()) < kRounds && SteadyClock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto watched =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
  const std::string log = daemon.logText();
  EXPECT_EQ(toldFailures(log), kRounds);
  const size_t reports = 1 + static_cast<size_t>(watched.count() / 10000);
  EXPECT_GE(occurrences(log, kReasonLine), 1u);
  EXPECT_LE(occurrences(log, kReasonLine) + occurrences(log, kCountLine), 2 * reports)
      << "over " << watched.count() << " ms";
}

}  // namespace
