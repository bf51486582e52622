// End-to-end test against the real relayhub: a message the agent received,
// whose "ACK" a crash kept from reaching the disk, stays received when a
// later fetch hands it out again and is put back (a "NAC" or a hang-up): a
// HANDLED from another agent takes it, live and after a kill -9 right after
// the HANDLED's ACK.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

class PutBackReceiptDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  bool start() {
    daemon.writeConfig();
    return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
  }
  void kill() {
    ASSERT_TRUE(daemon.signal(SIGKILL));
    ASSERT_EQ(daemon.waitExit(), 128 + SIGKILL);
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
  std::vector<std::string> fetch(const std::string& name, int32_t instance) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), name, instance));
    const auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value()) << "the fetch of " << name << " was not answered";
    agent.end();
    std::vector<std::string> out;
    for (const WireMessage& m : got.value_or(std::vector<WireMessage>())) out.push_back(m.data);
    return out;
  }
  // EXTR announcing one message, read and left unanswered.
  static void beginFetchOfOne(e2e::FrameClient& frame) {
    ASSERT_TRUE(frame.sendString("EXTR"));
    ASSERT_EQ(frame.readRaw(), std::optional<std::string>("ACK"));
    ASSERT_EQ(frame.readU32(AgentClient::kLandedAnswerMs), std::optional<uint32_t>(1));
    ASSERT_EQ(frame.readString(), std::optional<std::string>("all"));
    ASSERT_TRUE(frame.readString().has_value());
  }
  // amy fetches `id` and acknowledges it while a landing is held, so the
  // removal of its unsent name cannot reach the disk; her next EXTR, on the
  // same connection, is answered (an empty box waits for no landing), so the
  // daemon has taken the "ACK". Then the daemon is killed and started.
  void receivedThenKilledBeforeItsAckLanded(uint32_t id, test_support::FaultFile& faults) {
    ASSERT_TRUE(send(AgentClient::make(id, "bea", "amy", "v" + std::to_string(id))));
    AgentClient amy;
    ASSERT_TRUE(amy.open(daemon.port(), "amy"));
    ASSERT_NO_FATAL_FAILURE(beginFetchOfOne(amy.frame()));
    faults.hold("zed__localhost");
    AgentClient zed;
    ASSERT_TRUE(zed.open(daemon.port(), "bea"));
    ASSERT_TRUE(zed.frame().sendString("PLAC"));
    ASSERT_EQ(zed.frame().readRaw(), std::optional<std::string>("ACK"));
    ASSERT_TRUE(zed.frame().sendU32(1));
    ASSERT_TRUE(zed.frame().sendString(AgentClient::make(900, "bea", "zed", "held").toText()));
    ASSERT_TRUE(faults.waitHeld());
    ASSERT_TRUE(amy.frame().sendAck());
    const auto next = amy.extract();
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->count, 0u);
    kill();
    faults.clear();
    ASSERT_TRUE(start());
  }
  // amy's next fetch hands the message out again and is put back.
  void handedOutAndPutBack(bool nac) {
    AgentClient amy;
    ASSERT_TRUE(amy.open(daemon.port(), "amy"));
    ASSERT_NO_FATAL_FAILURE(beginFetchOfOne(amy.frame()));
    const size_t cut = occurrences(daemon.logText(), "Failed to receive");
    if (nac) {
      ASSERT_TRUE(amy.frame().sendNac());
    }
    amy.frame().close();
    ASSERT_TRUE(waitForMoreLog("Failed to receive", cut));
  }
  bool waitForMoreLog(const std::string& needle, size_t seen) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (occurrences(daemon.logText(), needle) > seen) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }

  e2e::DaemonFixture daemon;
};

TEST_F(PutBackReceiptDaemonTest, AReceivedCopyPutBackAfterACrashIsTakenByHandled) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  ASSERT_EQ(daemon.stop(), 10);
  ASSERT_TRUE(start());  // with the fault file
  const struct {
    uint32_t id;
    bool nac;
    bool killedAfterHandled;
  } cases[] = {{1, false, false}, {2, true, false}, {3, false, true}, {4, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.nac ? "NAC" : "hang-up") +
                 (c.killedAfterHandled ? ", killed after the HANDLED" : ""));
    ASSERT_NO_FATAL_FAILURE(receivedThenKilledBeforeItsAckLanded(c.id, faults));
    ASSERT_NO_FATAL_FAILURE(handedOutAndPutBack(c.nac));
    ASSERT_TRUE(command(c.id, "cat", "HANDLED"));
    if (c.killedAfterHandled) {
      ASSERT_NO_FATAL_FAILURE(kill());
      ASSERT_TRUE(start());
    }
    EXPECT_EQ(fetch("amy", 1), std::vector<std::string>{}) << "confirmed, it came back";
    ASSERT_TRUE(command(c.id, "amy", "HANDLED_LOCAL"));  // a failed row leaves nothing behind
  }
}

}  // namespace
