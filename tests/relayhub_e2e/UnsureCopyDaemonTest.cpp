// End-to-end test of a copy a restart finds on its way to its agent (the
// fetch handed it out, the agent read it, the daemon was killed before the
// "ACK"): the agent may have it, so a confirmation takes it, also after a
// later fetch handed it out again and was put back (NAC or hang-up).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class UnsureCopyDaemonTest : public ::testing::Test {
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
  // Leaves the fetch with a NAC or a hang-up and waits until it is put back.
  void putBack(AgentClient& agent, bool nac) {
    const std::string line = "Failed to receive";
    const size_t cut = occurrences(daemon.logText(), line);
    if (nac) {
      ASSERT_TRUE(agent.frame().sendNac());
    }
    agent.frame().close();
    ASSERT_TRUE(waitFor([&] { return occurrences(daemon.logText(), line) > cut; }))
        << "the fetch was not put back";
  }
  std::vector<WireMessage> fetch(const std::string& name, int32_t instance) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), name, instance));
    const auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value()) << "the fetch of " << name << " was not answered";
    agent.end();
    return got.value_or(std::vector<WireMessage>());
  }
  static bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  e2e::DaemonFixture daemon;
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
