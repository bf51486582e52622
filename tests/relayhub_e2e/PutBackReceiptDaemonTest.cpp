// End-to-end test against the real relayhub: a message the agent received,
// whose "ACK" a crash kept from reaching the disk, stays received when a
// later fetch hands it out again and is put back (a "NAC" or a hang-up): a
// HANDLED from another agent takes it, live and after a kill -9 right after
// the HANDLED's ACK.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

class PutBackReceiptDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  void kill() { ASSERT_TRUE(halt(Stop::kKill)); }
  std::vector<std::string> fetch(const std::string& name, int32_t instance) {
    return e2e::texts(StoreDaemonFixture::fetch(name, instance));
  }
  // amy fetches `id` and acknowledges it while a landing is held, so the
  // removal of its unsent name cannot reach the disk; her next EXTR, on the
  // same connection, is answered (an empty box waits for no landing), so the
  // daemon has taken the "ACK". Then the daemon is killed and started.
  void receivedThenKilledBeforeItsAckLanded(uint32_t id, test_support::FaultFile& faults) {
    ASSERT_TRUE(send({AgentClient::make(id, "bea", "amy", "v" + std::to_string(id))}));
    AgentClient amy;
    ASSERT_TRUE(amy.open(daemon.port(), "amy"));
    ASSERT_NO_FATAL_FAILURE(beginFetch(amy.frame()));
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
    ASSERT_TRUE(restartWithoutFaults(Stop::kKill, faults));
  }
  // amy's next fetch hands the message out again and is put back.
  void handedOutAndPutBack(bool nac) {
    AgentClient amy;
    ASSERT_TRUE(amy.open(daemon.port(), "amy"));
    ASSERT_NO_FATAL_FAILURE(beginFetch(amy.frame()));
    ASSERT_NO_FATAL_FAILURE(putBack(amy.frame(), nac));
  }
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
