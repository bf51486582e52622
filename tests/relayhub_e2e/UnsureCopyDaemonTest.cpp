// End-to-end test of a copy a restart finds on its way to its agent (the
// fetch handed it out, the agent read it, the daemon was killed before the
// "ACK"): the agent may have it, so a confirmation takes it, also after a
// later fetch handed it out again and was put back (NAC or hang-up).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

class UnsureCopyDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  void kill() { restart(Stop::kKill); }
  bool send(uint32_t id, const std::string& from, const std::string& to, const std::string& data,
            bool central = false) {
    return central ? command(id, from, data, to) : StoreDaemonFixture::send(id, from, to, data);
  }
  // EXTR on `agent`'s connection for one message, read and left unanswered.
  static std::string readOne(AgentClient& agent) { return beginFetch(agent.frame()).data; }
  void putBack(AgentClient& agent, bool nac) { StoreDaemonFixture::putBack(agent.frame(), nac); }
};

// bob reads alice's message and the daemon is killed before his "ACK". His
// next instance is handed it again and leaves that fetch (NAC or hang-up).
// A confirmation of the id (zed's HANDLED, bob's HANDLED_LOCAL) is
// acknowledged: bob's next instance, live and after a kill -9, gets nothing.
TEST_F(UnsureCopyDaemonTest, ACopyFoundOnItsWayAndHandedOutAgainIsTakenByAConfirmation) {
  struct Row {
    const char* confirmation;
    bool nac;
  };
  const Row rows[] = {
      {"HANDLED", true}, {"HANDLED", false}, {"HANDLED_LOCAL", true}, {"HANDLED_LOCAL", false}};
  uint32_t id = 10;
  int32_t instance = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.confirmation) + (row.nac ? ", after a NAC" : ", after a hang-up"));
    ++id;
    const std::string bob = "bob" + std::to_string(id);  // an agent of its own
    ASSERT_TRUE(send(id, "alice", bob, "v1"));
    {
      AgentClient agent;
      ASSERT_TRUE(agent.open(daemon.port(), bob, ++instance));
      EXPECT_EQ(readOne(agent), "v1");
      ASSERT_NO_FATAL_FAILURE(kill());
    }
    {
      AgentClient agent;
      ASSERT_TRUE(agent.open(daemon.port(), bob, ++instance));
      EXPECT_EQ(readOne(agent), "v1");
      ASSERT_NO_FATAL_FAILURE(putBack(agent, row.nac));
    }
    const std::string from = std::string(row.confirmation) == "HANDLED" ? "zed" : bob;
    ASSERT_TRUE(send(id, from, "relayhub", row.confirmation, true));
    EXPECT_EQ(texts(fetch(bob, ++instance)), std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(kill());
    EXPECT_EQ(texts(fetch(bob, ++instance)), std::vector<std::string>{});
  }
}

}  // namespace
