// End-to-end test against the real relayhub: a message of an id that a full
// disk refuses leaves the waiting message it would have replaced as it was,
// its file untouched. The agent that then fetches and acknowledges that
// message has received it for good: its held copy is on disk before the
// fetch answers, so after a kill -9 the agent's HANDLED_LOCAL still takes
// it and it never comes back.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

class RefusedReplacementDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  bool start() {
    daemon.writeConfig();
    return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
  }
  bool send(const WireMessage& m) {
    AgentClient agent;
    const bool placed = agent.open(daemon.port(), m.sourceName) && agent.place({m});
    agent.end();
    return placed;
  }
  bool command(uint32_t id, const std::string& from, const std::string& data) {
    WireMessage m = AgentClient::make(id, from, "relayhub", data);
    m.type = WireMessage::kCentral;
    return send(m);
  }
  std::vector<std::string> fetch(const std::string& name) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), name));
    const auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value()) << "the fetch of " << name << " was not answered";
    agent.end();
    return texts(got.value_or(std::vector<WireMessage>()));
  }

  e2e::DaemonFixture daemon;
};

// An agent's "v1" waits, stored. With no room for message files, bob's
// "v2" of the same id (to the agent, or a broadcast that matches it) is
// refused. The agent fetches "v1" and acknowledges it; kill -9, start with
// room; its HANDLED_LOCAL is acknowledged, and nothing comes back.
TEST_F(RefusedReplacementDaemonTest, AMessageReceivedAfterARefusedReplacementStaysConfirmed) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  ASSERT_EQ(daemon.stop(), 10);
  ASSERT_TRUE(start());  // with the fault file
  const struct {
    const char* refused;
    const char* agent;
    const char* target;
  } rows[] = {{"a message", "ann", "ann"}, {"a broadcast", "amy", "am*"}};
  uint32_t id = 5;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refused);
    ++id;
    ASSERT_TRUE(send(AgentClient::make(id, "alice", row.agent, "v1")));
    faults.fill("/unsent/");
    faults.fill("/unconfirmed/");
    faults.fill("RelayHub/broadcast");
    ASSERT_FALSE(send(AgentClient::make(id, "bob", row.target, "v2"))) << "v2 was stored";
    EXPECT_EQ(fetch(row.agent), std::vector<std::string>{"v1"});
    ASSERT_TRUE(daemon.signal(SIGKILL));
    ASSERT_EQ(daemon.waitExit(), 128 + SIGKILL);
    faults.clear();
    ASSERT_TRUE(start());
    ASSERT_TRUE(command(id, row.agent, "HANDLED_LOCAL"));
    EXPECT_EQ(fetch(row.agent), std::vector<std::string>{}) << "confirmed, it came back";
  }
}

}  // namespace
