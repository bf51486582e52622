// End-to-end test against the real relayhub: a message of an id that a full
// disk refuses leaves the waiting message it would have replaced as it was,
// its file untouched. The agent that then fetches and acknowledges that
// message has received it for good: its held copy is on disk before the
// fetch answers, so after a kill -9 the agent's HANDLED_LOCAL still takes
// it and it never comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::texts;

namespace {

class RefusedReplacementDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }
};

// An agent's "v1" waits, stored. With no room for message files, bob's
// "v2" of the same id (to the agent, or a broadcast that matches it) is
// refused. The agent fetches "v1" and acknowledges it; kill -9, start with
// room; its HANDLED_LOCAL is acknowledged, and nothing comes back, also
// after a kill -9 right after.
TEST_F(RefusedReplacementDaemonTest, AMessageReceivedAfterARefusedReplacementStaysConfirmed) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  ASSERT_NO_FATAL_FAILURE(restart(Stop::kClean));  // with the fault file
  const struct {
    const char* refused;
    const char* agent;
    const char* target;
  } rows[] = {{"a message", "ann", "ann"}, {"a broadcast", "amy", "am*"}};
  uint32_t id = 5;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refused);
    ++id;
    ASSERT_TRUE(send(id, "alice", row.agent, "v1"));
    faults.fill("/unsent/");
    faults.fill("/unconfirmed/");
    faults.fill("RelayHub/broadcast");
    ASSERT_FALSE(send(id, "bob", row.target, "v2")) << "v2 was stored";
    EXPECT_EQ(texts(fetch(row.agent)), std::vector<std::string>{"v1"});
    ASSERT_TRUE(restartWithoutFaults(Stop::kKill, faults));
    ASSERT_TRUE(command(id, row.agent, "HANDLED_LOCAL"));
    EXPECT_EQ(texts(fetch(row.agent)), std::vector<std::string>{}) << "confirmed, it came back";
    ASSERT_NO_FATAL_FAILURE(restart(Stop::kKill));
    EXPECT_EQ(texts(fetch(row.agent)), std::vector<std::string>{})
        << "confirmed, it came back after a kill -9";
  }
}

}  // namespace
