// End-to-end tests of a broadcast refused on a full disk: it is not kept,
// so after a restart no box holds a copy of it, also a box whose own copy
// could be stored while another part of the broadcast could not.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::WireMessage;

namespace {

constexpr int32_t kCentral = 1;
constexpr uint32_t kId = 3;

class Hub {
 public:
  Hub() : faults(daemon.faultFile(), false) { EXPECT_TRUE(start()); }
  bool start() {
    daemon.writeConfig();
    return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
  }
  // Killed; the fault lines go before the start.
  bool crashToRoom() {
    const bool killed = daemon.signal(SIGKILL) && daemon.waitExit() == 128 + SIGKILL;
    faults.clear();
    return killed && start();
  }
  bool stopToRoom() {
    const bool stopped = daemon.stop() == 10;
    faults.clear();
    return stopped && start();
  }
  bool place(const std::string& name, const WireMessage& m) {
    AgentClient agent;
    return agent.open(daemon.port(), name) && agent.place({m});
  }
  bool handledLocal(const std::string& from) {
    WireMessage m = AgentClient::make(kId, from, "relayhub", "HANDLED_LOCAL");
    m.type = kCentral;
    return place(from, m);
  }
  bool broadcast(const std::string& data) {
    return place("alice", AgentClient::make(kId, "alice", "a*", data));
  }
  std::vector<std::string> fetch(const std::string& name) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), name));
    auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value());
    agent.end();
    std::vector<std::string> data;
    for (const WireMessage& m : got.value_or(std::vector<WireMessage>())) data.push_back(m.data);
    return data;
  }

  DaemonFixture daemon;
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
