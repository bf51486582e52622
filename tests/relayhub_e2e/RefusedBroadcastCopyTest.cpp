// End-to-end tests of a broadcast that a full disk refuses: it is not
// kept, so no box's copy of it survives, and the message of its id that a
// box held before stays, also after a stop or a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

constexpr uint32_t kId = 5;

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) { EXPECT_TRUE(start()); }
  bool crashToRoom() { return restartWithoutFaults(Stop::kKill, faults); }
  bool broadcast(const std::string& data) {
    return place("bob", AgentClient::make(kId, "bob", "*a*", data));
  }
  std::vector<std::string> data(const std::string& name) { return e2e::texts(fetch(name)); }

  test_support::FaultFile faults;
};

}  // namespace

// bea's copy of broadcast 5 cannot be linked, so the broadcast sent again
// with new text is refused; ann's copy, linked in the same landing, must
// not land without it: after a crash both boxes hold the broadcast they
// had, and the refused one reaches nobody.
TEST(RefusedBroadcastCopyTest, ARefusedBroadcastLeavesEveryBoxCopyAsItWas) {
  Hub hub;
  ASSERT_TRUE(hub.fetch("ann").empty());
  ASSERT_TRUE(hub.fetch("bea").empty());
  ASSERT_TRUE(hub.broadcast("first"));
  hub.faults.failNext("link", "bea__localhost/unsent");
  ASSERT_FALSE(hub.broadcast("second")) << "acknowledged although bea's copy failed";
  ASSERT_TRUE(hub.crashToRoom());
  EXPECT_EQ(hub.data("ann"), std::vector<std::string>{"first"});
  EXPECT_EQ(hub.data("bea"), std::vector<std::string>{"first"});
}

// The same where ann received the first broadcast and has not confirmed
// it: the refused broadcast takes nothing from her, restart or not.
TEST(RefusedBroadcastCopyTest, ARefusedBroadcastLeavesAReceivedCopyAsItWas) {
  Hub hub;
  ASSERT_TRUE(hub.fetch("ann").empty());
  ASSERT_TRUE(hub.fetch("bea").empty());
  ASSERT_TRUE(hub.broadcast("first"));
  ASSERT_EQ(hub.data("ann"), std::vector<std::string>{"first"});
  hub.faults.failNext("link", "bea__localhost/unsent");
  ASSERT_FALSE(hub.broadcast("second")) << "acknowledged although bea's copy failed";
  ASSERT_TRUE(hub.crashToRoom());
  EXPECT_EQ(hub.data("ann"), std::vector<std::string>{"first"});
  EXPECT_EQ(hub.data("bea"), std::vector<std::string>{"first"});
}
