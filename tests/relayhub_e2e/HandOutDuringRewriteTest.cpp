// End-to-end test of a message handed out while its pending copy was being
// written again (a refused message of its id gave it back on a full disk),
// and the daemon killed before the agent's "ACK": the held copy then lies
// beside its pending copy as a file of its own text, not as its second
// name. After the restart the agent may or may not have had it: another
// agent's message or confirmation of the id leaves it, a confirmation of
// the message itself takes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

class HandOutDuringRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  bool start() {
    daemon.writeConfig();
    return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
  }
  void kill() {
    ASSERT_TRUE(daemon.signal(SIGKILL));
    ASSERT_EQ(daemon.waitExit(), 128 + SIGKILL);
    ASSERT_TRUE(start());
  }
  bool send(uint32_t id, const std::string& from, const std::string& to, const std::string& data,
            bool central = false) {
    WireMessage m = AgentClient::make(id, from, to, data);
    if (central) m.type = WireMessage::kCentral;
    AgentClient agent;
    const bool placed = agent.open(daemon.port(), from) && agent.place({m});
    agent.end();
    return placed;
  }
  // EXTR on `agent`'s connection for one message, read and left unanswered.
  static std::string readOne(AgentClient& agent) {
    auto& frame = agent.frame();
    EXPECT_TRUE(frame.sendString("EXTR"));
    EXPECT_EQ(frame.readRaw(), std::optional<std::string>("ACK"));
    EXPECT_EQ(frame.readU32(AgentClient::kLandedAnswerMs), std::optional<uint32_t>(1));
    EXPECT_EQ(frame.readString(), std::optional<std::string>("all"));
    const std::optional<std::string> text = frame.readString();
    const std::optional<WireMessage> m =
        text.has_value() ? WireMessage::parse(*text) : std::nullopt;
    EXPECT_TRUE(m.has_value()) << "no message item";
    return m.has_value() ? m->data : std::string();
  }
  std::vector<std::string> fetch(const std::string& name, int32_t instance) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), name, instance));
    const auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value()) << "the fetch of " << name << " was not answered";
    agent.end();
    return texts(got.value_or(std::vector<WireMessage>()));
  }
  std::string heldCopy(const std::string& box, uint32_t id) const {
    return daemon.root() + "/state/RelayHub/msgboxes/" + box + "__localhost/unconfirmed/" +
           std::to_string(id) + ".txt";
  }

  e2e::DaemonFixture daemon;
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
      EXPECT_EQ(readOne(agent), "v1");
      ASSERT_TRUE(daemon.waitForPath(heldCopy(abe, id), true));
      ASSERT_NO_FATAL_FAILURE(kill());
    }
    faults.clear();
    const std::string from = row.from[0] == '\0' ? abe : row.from;
    const bool central = std::string(row.to) == "relayhub";
    ASSERT_TRUE(send(id, from, row.to, row.data, central));
    const std::vector<std::string> left =
        row.kept ? std::vector<std::string>{"v1"} : std::vector<std::string>{};
    EXPECT_EQ(fetch(abe, ++instance), left);
  }
}

}  // namespace
