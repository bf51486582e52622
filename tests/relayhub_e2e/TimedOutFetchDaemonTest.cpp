// End-to-end tests of waiting messages that time out, against the real
// relayhub on a clock the test moves: a fetch hands out the live messages
// behind any number of timed-out ones, a box whose agent keeps fetching
// holds no more than what has not timed out, and the handler's sweep drops
// timed-out messages that no fetch reached.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::ids;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

class TimedOutFetchDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override {
    // The daemon reads its clock file from the start on.
    daemon.moveClockAhead(0);
    ASSERT_TRUE(start());
  }

  // The ids of every stored copy in `name`'s box, waiting or held.
  std::set<uint32_t> storedIds(const std::string& name) const {
    std::set<uint32_t> found;
    for (const char* folder : {"unsent", "unconfirmed"}) {
      const fs::path dir = fs::path(boxDir(name)) / folder;
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with(".txt")) found.insert(static_cast<uint32_t>(std::stoul(file)));
      }
    }
    return found;
  }
  // The lowest of them; UINT32_MAX when there is none.
  uint32_t oldestStored(const std::string& name) const {
    const std::set<uint32_t> stored = storedIds(name);
    return stored.empty() ? UINT32_MAX : *stored.begin();
  }
};

// From alice to `to`, timing out after `seconds`.
WireMessage timingOut(uint32_t id, const std::string& to, int32_t seconds) {
  WireMessage m = AgentClient::make(id, "alice", to, "message " + std::to_string(id));
  m.timeout = seconds;
  m.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
  return m;
}

// Messages that time out after a minute wait in front of messages of an
// hour's time-out; two minutes later the first fetch drops them and hands
// out the live ones: 3 with "all", or of 25 first 20 with "more", then 5
// with "all". The timed-out ones are gone from the disk, also a run longer
// than the daemon removes in one landing.
TEST_F(TimedOutFetchDaemonTest, AFetchHandsOutTheLiveMessagesBehindTimedOutOnes) {
  const struct {
    const char* agent;
    uint32_t timedOut, live;
    std::vector<uint32_t> counts;  // of each fetch; the last says "all"
  } cases[] = {{"bob", 60, 3, {3}}, {"carol", 60, 25, {20, 5}}, {"dave", 700, 3, {3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    std::vector<WireMessage> batch;
    for (uint32_t id = 1; id <= c.timedOut + c.live; ++id) {
      batch.push_back(timingOut(id, c.agent, id <= c.timedOut ? 60 : 3600));
    }
    ASSERT_TRUE(send(batch));
    // The ticks alone move: the sweep, which runs on the wall clock's
    // seconds, is not due, so the fetch meets the timed-out messages.
    daemon.moveClockAhead(120, false);
    AgentClient agent;
    ASSERT_TRUE(agent.open(daemon.port(), c.agent));
    uint32_t next = c.timedOut + 1;
    for (size_t i = 0; i < c.counts.size(); ++i) {
      const auto got = agent.extract();
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->count, c.counts[i]);
      EXPECT_EQ(got->indicator, i + 1 == c.counts.size() ? "all" : "more");
      for (uint32_t id : ids(got->messages)) EXPECT_EQ(id, next++);
    }
    const auto after = agent.extract();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->count, 0u);
    agent.end();
    const std::string agentName = c.agent;
    EXPECT_TRUE(waitFor([&] { return oldestStored(agentName) == c.timedOut + 1; }))
        << "a timed-out message's copy stays on disk";
  }
}

// alice sends bob 40 messages of a 100-s time-out every minute; bob fetches
// once a minute (20 at a time, never confirming), so more arrive than he
// fetches. Whatever waits or is held from two minutes back has timed out:
// his box holds only the last two rounds' messages, and every fetch hands
// out 20.
TEST_F(TimedOutFetchDaemonTest, ABoxFedFasterThanItsAgentFetchesStaysBounded) {
  constexpr uint32_t kPerRound = 40;
  for (uint32_t round = 1; round <= 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<WireMessage> batch;
    for (uint32_t i = 0; i < kPerRound; ++i)
      batch.push_back(timingOut(round * 100 + i, "bob", 100));
    ASSERT_TRUE(send(batch));
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    const auto got = bob.extract();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->count, 20u);
    EXPECT_EQ(got->indicator, "more");
    bob.end();
    const uint32_t oldest = (round - 1) * 100;
    const bool bounded = waitFor([&] { return oldestStored("bob") >= oldest; });
    EXPECT_TRUE(bounded) << storedIds("bob").size() << " copies, the oldest "
                         << oldestStored("bob");
    if (!bounded) break;
    daemon.moveClockAhead(60, false);
  }
}

// bob's box holds 25 messages of an hour's time-out and, behind them, 25 of
// a minute's. Two minutes later, with bob away and another agent
// connected, the handler's sweep drops the 25 that timed out, from the
// disk too; bob then gets the 25 others.
TEST_F(TimedOutFetchDaemonTest, TheSweepDropsTimedOutMessagesNoFetchReached) {
  std::vector<WireMessage> batch;
  for (uint32_t id = 1; id <= 50; ++id) batch.push_back(timingOut(id, "bob", id <= 25 ? 3600 : 60));
  ASSERT_TRUE(send(batch));
  ASSERT_EQ(storedIds("bob").size(), 50u);
  std::vector<uint32_t> expected;
  for (uint32_t id = 1; id <= 25; ++id) expected.push_back(id);
  const std::set<uint32_t> live(expected.begin(), expected.end());
  // The sweep runs on the wall clock's seconds, while agents are connected.
  daemon.moveClockAhead(120, true);
  AgentClient zed;
  ASSERT_TRUE(zed.open(daemon.port(), "zed"));
  EXPECT_TRUE(waitFor([&] { return storedIds("bob") == live; }))
      << storedIds("bob").size() << " copies in bob's box";
  zed.end();
  EXPECT_EQ(ids(fetch("bob")), expected);
}

// 600 timed-out messages in each of ann's and amy's boxes: the sweep finds
// both runs and ann's fetch meets hers, all before a landing, yet no
// landing removes more than one part of them. Every landing that removes
// a copy then syncs its unsent folder: held there, the files gone so far
// are that landing's removals.
TEST_F(TimedOutFetchDaemonTest, NoLandingRemovesMoreThanOnePartOfTimedOutCopies) {
  constexpr uint32_t kRun = 600;
  for (const char* box : {"amy", "ann"}) {
    std::vector<WireMessage> batch;
    for (uint32_t id = 1; id <= kRun; ++id) batch.push_back(timingOut(id, box, 60));
    ASSERT_TRUE(send(batch));
    ASSERT_EQ(storedIds(box).size(), kRun) << box;
  }
  const test_support::FaultFile faults(daemon.faultFile(), false);
  faults.hold("/unsent");
  // The sweep runs on the wall clock's seconds while agents are connected;
  // ann's connection is one, and her fetch comes in the same pass.
  daemon.moveClockAhead(120, true);
  AgentClient ann;
  ASSERT_TRUE(ann.open(daemon.port(), "ann"));
  const auto got = ann.extract();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->count, 0u);
  ASSERT_TRUE(faults.waitHeld()) << "no landing removed a copy";
  const size_t removed = 2 * kRun - storedIds("amy").size() - storedIds("ann").size();
  EXPECT_GT(removed, 0u);
  EXPECT_LE(removed, 256u) << "one landing removed " << removed << " timed-out copies";
  faults.clear();
  ann.end();
  EXPECT_TRUE(waitFor([&] { return storedIds("amy").empty() && storedIds("ann").empty(); }))
      << "timed-out copies stay on disk";
}

}  // namespace
