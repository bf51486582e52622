// End-to-end tests where a box's broadcast copies, its copies on their way,
// its held copies and their time-outs meet, against the real relayhub: a
// CLEAR, HANDLED_LOCAL or HANDLED that reaches a copy on its way, a refused message of
// an id whose copy is on its way or was found on its way at a start, and a
// held broadcast copy that times out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

class StoreSeamDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  void SetUp() override {
    daemon.moveClockAhead(0);
    ASSERT_TRUE(start());
  }
};

// bob's fetch has handed out 5, which is never held ("NOCACHE"), when a
// CLEAR of his box, or his own HANDLED_LOCAL of 5, is acknowledged: when
// bob then answers "NAC" or hangs up, 5 does not come back, live or after a
// kill -9.
TEST_F(StoreSeamDaemonTest, ACopyOnItsWayThatIsNeverHeldIsWithdrawnForGood) {
  const struct {
    const char* name;
    uint32_t id;
    const char* from;
    const char* to;
    const char* data;
    bool nac;
  } cases[] = {
      {"CLEAR, NAC", 900, "zed", "bob", "CLEAR", true},
      {"CLEAR, hang-up", 901, "zed", "bob", "CLEAR", false},
      {"HANDLED_LOCAL, NAC", 5, "bob", "relayhub", "HANDLED_LOCAL", true},
      {"HANDLED_LOCAL, hang-up", 5, "bob", "relayhub", "HANDLED_LOCAL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireMessage m = AgentClient::make(5, "alice", "bob", "five");
    m.header = "NOCACHE";
    ASSERT_TRUE(send({m}));
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    ASSERT_NO_FATAL_FAILURE(beginFetch(bob.frame()));
    ASSERT_TRUE(command(c.id, c.from, c.data, c.to));
    ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), c.nac));
    EXPECT_TRUE(fetch("bob").empty()) << "the withdrawn message came back";
    restart(Stop::kKill);
    EXPECT_TRUE(fetch("bob").empty()) << "the withdrawn message came back after a restart";
  }
}

// alice's HANDLED of a message (plain, or a broadcast's copy) is
// acknowledged while bob's fetch has handed it out and waits for his
// answer; bob then acknowledges it. It is confirmed: no new instance of
// bob gets it again, live or after a kill -9 once its files are gone.
TEST_F(StoreSeamDaemonTest, AMessageConfirmedOnItsWayIsNotHeldOnceReceived) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "broadcast" : "plain");
    const uint32_t id = wide ? 61 : 60;
    EXPECT_TRUE(fetch("bob").empty());
    ASSERT_TRUE(send(id, "alice", wide ? "b*" : "bob", "six"));
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob", 1));
    ASSERT_NO_FATAL_FAILURE(beginFetch(bob.frame()));
    ASSERT_TRUE(command(id, "alice", "HANDLED"));
    ASSERT_TRUE(bob.frame().sendAck());
    bob.end();
    EXPECT_TRUE(fetch("bob", 2).empty()) << "the confirmed message came back";
    const std::string file = "/" + std::to_string(id) + ".txt";
    EXPECT_TRUE(daemon.waitForPath(boxDir("bob") + "/unconfirmed" + file, false));
    EXPECT_TRUE(daemon.waitForPath(boxDir("bob") + "/unsent" + file, false));
    restart(Stop::kKill);
    EXPECT_TRUE(fetch("bob", 3).empty()) << "the confirmed message came back after a restart";
  }
}

// bob's fetch has handed out alice's broadcast (its copy a second name of
// the broadcast's file) when a message of its id is refused on a full disk:
// carol's plain message to bob, or alice's later broadcast. bob then
// acknowledges it or hangs up; either way his next instance gets the
// broadcast once, and again after a kill -9, until he confirms it.
TEST_F(StoreSeamDaemonTest, ABroadcastCopyOnItsWayOutlivesARefusedMessageOfItsId) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  const struct {
    const char* name;
    uint32_t id;
    const char* from;
    const char* to;
    const char* full;
    bool ack;
  } cases[] = {
      {"carol's message to bob, hang-up", 7, "carol", "bob", "bob__localhost/unsent", false},
      {"carol's message to bob, ACK", 8, "carol", "bob", "bob__localhost/unsent", true},
      {"a later broadcast, hang-up", 17, "alice", "*", "RelayHub/broadcast", false},
      {"a later broadcast, ACK", 18, "alice", "*", "RelayHub/broadcast", true},
  };
  int32_t instance = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(fetch("bob", ++instance).empty());
    ASSERT_TRUE(send(c.id, "alice", "*", "wide"));
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob", instance));
    ASSERT_NO_FATAL_FAILURE(beginFetch(bob.frame()));
    faults.fill(c.full);
    {
      AgentClient sender;
      ASSERT_TRUE(sender.open(daemon.port(), c.from));
      EXPECT_FALSE(sender.place({AgentClient::make(c.id, c.from, c.to, "refused")}));
    }
    faults.makeRoom(c.full);
    if (c.ack) {
      ASSERT_TRUE(bob.frame().sendAck());
      bob.end();
    } else {
      ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), false));
    }
    EXPECT_EQ(texts(fetch("bob", ++instance)), std::vector<std::string>{"wide"});
    restart(Stop::kKill);
    EXPECT_EQ(texts(fetch("bob", ++instance)), std::vector<std::string>{"wide"});
    ASSERT_TRUE(command(c.id, "bob", "HANDLED_LOCAL"));
  }
}

// A kill -9 cuts bob's fetch of alice's message (plain, or a broadcast's
// copy): a start finds it on its way. A message of its id from carol is
// refused on a full disk; bob's next instance still gets alice's message,
// again after a kill -9, and not after he confirms it.
TEST_F(StoreSeamDaemonTest, ACopyFoundOnItsWayOutlivesARefusedMessageOfItsId) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "broadcast" : "plain");
    const uint32_t id = wide ? 71 : 70;
    EXPECT_TRUE(fetch("bob").empty());
    ASSERT_TRUE(send(id, "alice", wide ? "b*" : "bob", "v1"));
    {
      AgentClient bob;
      ASSERT_TRUE(bob.open(daemon.port(), "bob", 1));
      ASSERT_NO_FATAL_FAILURE(beginFetch(bob.frame()));
      restart(Stop::kKill);
    }
    const std::string folder = wide ? "RelayHub/broadcast" : "bob__localhost/unsent";
    faults.fill(folder);
    {
      AgentClient carol;
      ASSERT_TRUE(carol.open(daemon.port(), "carol"));
      EXPECT_FALSE(carol.place({AgentClient::make(id, "carol", wide ? "b*" : "bob", "v2")}));
    }
    faults.makeRoom(folder);
    EXPECT_EQ(texts(fetch("bob", 2)), std::vector<std::string>{"v1"});
    restart(Stop::kKill);
    EXPECT_EQ(texts(fetch("bob", 3)), std::vector<std::string>{"v1"});
    ASSERT_TRUE(command(id, "bob", "HANDLED_LOCAL"));
    const std::string file = "/" + std::to_string(id) + ".txt";
    EXPECT_TRUE(daemon.waitForPath(boxDir("bob") + "/unconfirmed" + file, false));
    restart(Stop::kKill);
    EXPECT_TRUE(fetch("bob", 4).empty());
  }
}

// bob received a broadcast with a minute's time-out and never confirms it:
// two minutes later his next fetch drops its held copy, which a kill -9
// does not bring back.
TEST_F(StoreSeamDaemonTest, AHeldBroadcastCopyGoesOnceItTimesOut) {
  EXPECT_TRUE(fetch("bob").empty());
  WireMessage w = AgentClient::make(9, "alice", "b*", "stale soon");
  w.timeout = 60;
  w.remainingMs = 60000;
  ASSERT_TRUE(send({w}));
  EXPECT_EQ(texts(fetch("bob")), std::vector<std::string>{"stale soon"});
  daemon.moveClockAhead(120, false);
  EXPECT_TRUE(fetch("bob", 2).empty());
  EXPECT_TRUE(daemon.waitForPath(boxDir("bob") + "/unconfirmed/9.txt", false));
  restart(Stop::kKill);
  EXPECT_TRUE(fetch("bob", 3).empty());
}

}  // namespace
