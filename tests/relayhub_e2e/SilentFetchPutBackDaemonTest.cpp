// End-to-end test against the real relayhub: a fetch whose agent stays
// silent for the daemon's 3 s is put back, and the broadcast copy it handed
// out waits again unfetched. A confirmation that came while the copy was on
// its way, and those that come after the put-back, take nothing that waits
// unfetched: the agent gets the copy at its next fetch, live and after a
// kill -9.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"

using e2e::AgentClient;
using e2e::ids;
using e2e::WireMessage;

namespace {

class SilentFetchPutBackDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }
};

// bob's broadcast to a* goes out on ann's fetch; abe's HANDLED of its id
// comes while ann's copy is on its way (the broadcast leaves the list, her
// copy stays her box's file). ann stays silent and the daemon puts her
// fetch back. Her HANDLED_LOCAL and cat's HANDLED of the id then find her
// copy waiting unfetched and leave it: her next fetch gets it once.
TEST_F(SilentFetchPutBackDaemonTest, ACopyPutBackForSilenceWaitsUnfetchedThroughConfirmations) {
  const struct {
    const char* name;
    bool kill;  // kill -9 before ann's next fetch
  } cases[] = {{"live", false}, {"kill -9", true}};
  uint32_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(send(id, "bob", "a*", "broadcast " + std::to_string(id)));
    {
      AgentClient ann;
      ASSERT_TRUE(ann.open(daemon.port(), "ann"));
      const WireMessage item = beginFetch(ann.frame());
      ASSERT_EQ(item.id, id);
      ASSERT_TRUE(command(id, "abe", "HANDLED"));
      ASSERT_NO_FATAL_FAILURE(putBack(ann.frame(), Leave::kSilence));
    }
    ASSERT_TRUE(command(id, "ann", "HANDLED_LOCAL"));
    ASSERT_TRUE(command(id, "cat", "HANDLED"));
    if (c.kill) restart(Stop::kKill);
    EXPECT_EQ(ids(fetch("ann")), std::vector<uint32_t>{id}) << "ann's copy is lost";
    EXPECT_TRUE(fetch("ann").empty()) << "handed out twice";
    ASSERT_TRUE(command(id, "ann", "HANDLED_LOCAL"));
    ++id;
  }
}

}  // namespace
