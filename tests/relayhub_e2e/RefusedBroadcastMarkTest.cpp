// End-to-end tests of a broadcast refused on a full disk: it is not kept,
// so after a restart no box holds a copy of it, also a box whose own copy
// could be stored while another part of the broadcast could not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

constexpr uint32_t kId = 3;

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) { EXPECT_TRUE(start()); }
  // Killed or stopped; the fault lines go before the start.
  bool crashToRoom() { return restartWithoutFaults(Stop::kKill, faults); }
  bool stopToRoom() { return restartWithoutFaults(Stop::kClean, faults); }
  bool handledLocal(const std::string& from) {
    return place(from, central(kId, from, "relayhub", "HANDLED_LOCAL"));
  }
  bool broadcast(const std::string& data) {
    return place("alice", AgentClient::make(kId, "alice", "a*", data));
  }
  std::vector<std::string> fetch(const std::string& name) {
    return e2e::texts(StoreDaemonFixture::fetch(name));
  }

  test_support::FaultFile faults;
};

// ann received broadcast 3 and confirmed it for her box; alice's next
// broadcast of the id must clear ann's mark, which her box file cannot
// store: the broadcast is refused. amy's copy could be stored, yet a
// refused broadcast is not kept, so after a restart neither box holds it.
TEST(RefusedBroadcastMarkTest, ARefusedBroadcastLeavesNoCopyInAnyBoxAfterARestart) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "kill -9" : "stop");
    Hub hub;
    ASSERT_TRUE(hub.fetch("ann").empty());
    ASSERT_TRUE(hub.fetch("amy").empty());
    ASSERT_TRUE(hub.broadcast("first"));
    ASSERT_EQ(hub.fetch("ann"), std::vector<std::string>{"first"});
    ASSERT_TRUE(hub.handledLocal("ann"));
    hub.faults.failWritesPartWay("fullwrite", "msgboxes/ann__localhost/");
    ASSERT_FALSE(hub.broadcast("second")) << "acknowledged although ann's mark cannot go";
    ASSERT_TRUE(crash ? hub.crashToRoom() : hub.stopToRoom());
    EXPECT_TRUE(hub.fetch("ann").empty()) << "ann got a refused broadcast or one she confirmed";
    EXPECT_EQ(hub.fetch("amy"), std::vector<std::string>{"first"})
        << "amy's box holds a refused broadcast, or lost the one it replaced";
  }
}

}  // namespace
