// End-to-end test of a message handed out while its pending copy was being
// written again (a refused message of its id gave it back on a full disk),
// and the daemon killed before the agent's "ACK": the held copy then lies
// beside its pending copy as a file of its own text, not as its second
// name. After the restart the agent may or may not have had it: another
// agent's message or confirmation of the id leaves it, a confirmation of
// the message itself takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

class HandOutDuringRewriteTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  // The held copy of `id` in the box of `box`.
  std::string heldCopy(const std::string& box, uint32_t id) const {
    return boxDir(box) + "/unconfirmed/" + std::to_string(id) + ".txt";
  }

  // Made before the daemon starts: its environment names the file.
  test_support::FaultFile faults{daemon.faultFile(), false};
};

// alice's "v1" waits for an agent. On a full disk for pending copies,
// amy's message of the same id to that agent is refused (v1 is given back,
// its pending file to be written again), and the agent's fetch hands v1
// out; its held copy lands as a file of its own and the daemon is killed
// before the agent's "ACK". After the start, with room: another agent's
// HANDLED_LOCAL of the id, or its message of the id to another box, leaves
// v1 to the agent; the agent's own HANDLED_LOCAL and HANDLED take it.
TEST_F(HandOutDuringRewriteTest, ACopyNeverAcknowledgedIsKeptByAReusedIdAndTakenByAConfirmation) {
  struct Row {
    const char* what;
    const char* from;  // "" : the agent itself
    const char* to;    // "relayhub": a confirmation (`data` says which)
    const char* data;
    bool kept;
  };
  const Row rows[] = {
      {"another agent's HANDLED_LOCAL", "bob", "relayhub", "HANDLED_LOCAL", true},
      {"another agent's message of the id", "carol", "cat", "carol's", true},
      {"the agent's HANDLED_LOCAL", "", "relayhub", "HANDLED_LOCAL", false},
      {"HANDLED", "zed", "relayhub", "HANDLED", false},
  };
  uint32_t id = 10;
  int32_t instance = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++id;
    const std::string abe = "abe" + std::to_string(id);  // an agent of its own
    ASSERT_TRUE(send(id, "alice", abe, "v1"));
    faults.fill("/unsent/");
    EXPECT_FALSE(send(id, "amy", abe, "v2"));
    {
      AgentClient agent;
      ASSERT_TRUE(agent.open(daemon.port(), abe, ++instance));
      WireMessage item;
      ASSERT_NO_FATAL_FAILURE(item = beginFetch(agent.frame()));
      EXPECT_EQ(item.data, "v1");
      ASSERT_TRUE(daemon.waitForPath(heldCopy(abe, id), true));
      ASSERT_NO_FATAL_FAILURE(restart(Stop::kKill));
    }
    faults.clear();
    const std::string from = row.from[0] == '\0' ? abe : row.from;
    const bool central = std::string(row.to) == "relayhub";
    ASSERT_TRUE(central ? command(id, from, row.data, row.to) : send(id, from, row.to, row.data));
    const std::vector<std::string> left =
        row.kept ? std::vector<std::string>{"v1"} : std::vector<std::string>{};
    EXPECT_EQ(texts(fetch(abe, ++instance)), left);
  }
}

}  // namespace
