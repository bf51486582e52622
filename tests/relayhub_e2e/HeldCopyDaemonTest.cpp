// End-to-end tests of the copies a box holds for its agent, against the real
// relayhub: what the agent received stays received wherever it waits (a new
// instance's fetch, a fetch put back), so a confirmation takes it; a refused
// message never costs another message its files; HANDLED reaches every box
// that holds its id; a confirmation or CLEAR sent again is acknowledged only
// once what it stands on is on disk; and a fetch put back waits again at the
// end of its box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::ids;
using e2e::texts;
using e2e::WireMessage;

namespace {

class HeldCopyDaemonTest : public ::testing::Test, protected e2e::StoreDaemonFixture {
 protected:
  // Every daemon of these tests reads the fault file.
  void SetUp() override { ASSERT_TRUE(start()); }

  // The confirmation `kind` of `id` held by `agent`: its own HANDLED_LOCAL,
  // zed's HANDLED, or zed's CLEAR of the agent's box.
  bool confirm(const std::string& kind, uint32_t id, const std::string& agent) {
    if (kind == "HANDLED_LOCAL") return command(id, agent, kind);
    if (kind == "HANDLED") return command(id, "zed", kind);
    return command(++requestId_, "zed", kind, agent);
  }
  // Everything noted so far has landed: zed's message is acknowledged only
  // once it and all that came before it are on disk.
  bool landed() { return send(++requestId_, "zed", "zed", "landed"); }

  uint32_t requestId_ = 90000;
};

// cat received alice's 2 and hung up on her 3. His next instance is handed 3
// and hangs up before 2 goes out. Each confirmation of 2 takes it, live and
// after a kill -9 right after the confirmation's ACK: his next instance gets
// 3 only. (CLEAR takes 3 as well.)
TEST_F(HeldCopyDaemonTest, AReceivedMessageWaitingForANewInstanceIsTakenByItsConfirmation) {
  const char* kinds[] = {"HANDLED_LOCAL", "HANDLED", "CLEAR"};
  uint32_t id = 10;
  int32_t instance = 1;
  for (const Stop after : {Stop::kClean, Stop::kKill}) {
    for (const std::string kind : kinds) {
      SCOPED_TRACE(kind + (after == Stop::kKill ? ", killed after its ACK" : ""));
      const uint32_t received = ++id;
      const uint32_t other = ++id;
      // An agent of its own for each row.
      const std::string cat = "cat" + std::to_string(received);
      ASSERT_TRUE(send({AgentClient::make(received, "alice", cat, "v1"),
                        AgentClient::make(other, "alice", cat, "v3")}));
      {
        AgentClient agent;
        ASSERT_TRUE(agent.open(daemon.port(), cat, ++instance));
        EXPECT_EQ(beginFetch(agent.frame(), 2).data, "v1");
        ASSERT_TRUE(agent.frame().sendAck());
        EXPECT_EQ(readItem(agent.frame()).data, "v3");
        ASSERT_NO_FATAL_FAILURE(putBack(agent.frame(), Leave::kHangUp));
      }
      {
        AgentClient agent;
        ASSERT_TRUE(agent.open(daemon.port(), cat, ++instance));
        beginFetch(agent.frame(), 2);
        ASSERT_NO_FATAL_FAILURE(putBack(agent.frame(), Leave::kHangUp));
      }
      ASSERT_TRUE(confirm(kind, received, cat));
      if (after == Stop::kKill) restart(Stop::kKill);
      const std::vector<std::string> expected =
          kind == "CLEAR" ? std::vector<std::string>{} : std::vector<std::string>{"v3"};
      EXPECT_EQ(texts(fetch(cat, ++instance)), expected);
      ASSERT_TRUE(command(other, cat, "HANDLED_LOCAL"));
      EXPECT_TRUE(fetch(cat, ++instance).empty());
    }
  }
}

// bob received 25 messages. His next instance's first fetch hands out 20
// of them and acknowledges them; a confirmation of the 25th, which still
// waits, takes it: the rest of the fetch and, after a kill -9, the next
// instance do not get it.
TEST_F(HeldCopyDaemonTest, AReceivedMessageLeftForTheNextFetchIsTakenByItsConfirmation) {
  const char* kinds[] = {"HANDLED_LOCAL", "HANDLED"};
  uint32_t base = 100;
  int32_t instance = 1;
  for (const std::string kind : kinds) {
    SCOPED_TRACE(kind);
    base += 100;
    const std::string bob = "bob" + std::to_string(base);  // an agent of its own
    std::vector<WireMessage> messages;
    std::vector<uint32_t> kept;
    for (uint32_t i = 1; i <= 25; ++i) {
      messages.push_back(AgentClient::make(base + i, "alice", bob, "m"));
      if (i < 25) kept.push_back(base + i);
    }
    ASSERT_TRUE(send(messages));
    EXPECT_EQ(fetch(bob, ++instance).size(), 25u);
    AgentClient agent;
    ASSERT_TRUE(agent.open(daemon.port(), bob, ++instance));
    const auto first = agent.extract();
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->count, 20u);
    ASSERT_TRUE(confirm(kind, base + 25, bob));
    const auto rest = agent.extractAll();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(ids(*rest), std::vector<uint32_t>(kept.begin() + 20, kept.end()));
    agent.end();
    restart(Stop::kKill);
    EXPECT_EQ(ids(fetch(bob, ++instance)), kept);
    for (uint32_t id : kept) ASSERT_TRUE(command(id, bob, "HANDLED_LOCAL"));
  }
}

// bob's fetch has handed him alice's 5, unanswered, when a message of 5 for
// bob (carol's, or alice's own resend) is refused on a full disk. bob hangs
// up: alice's 5 waits for him again, in memory and on disk, after a clean
// stop as after a kill -9.
TEST_F(HeldCopyDaemonTest, ARefusedMessageLeavesTheFilesOfTheMessageOnItsWay) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  const struct {
    const char* from;
    const char* data;
    Stop stop;
  } cases[] = {{"carol", "v2", Stop::kKill},
               {"carol", "v2", Stop::kClean},
               {"alice", "v1", Stop::kKill},
               {"alice", "v2", Stop::kClean}};
  uint32_t id = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.data +
                 (c.stop == Stop::kKill ? ", kill -9" : ", stop"));
    ++id;
    ASSERT_TRUE(send(id, "alice", "bob", "v1"));
    {
      AgentClient bob;
      ASSERT_TRUE(bob.open(daemon.port(), "bob"));
      EXPECT_EQ(beginFetch(bob.frame(), 1).data, "v1");
      const std::string refused = "bob__localhost/unsent/~" + std::to_string(id) + ".txt";
      faults.fill(refused);
      EXPECT_FALSE(send(id, c.from, "bob", c.data)) << "acknowledged on a full disk";
      faults.makeRoom(refused);
      ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), Leave::kHangUp));
    }
    ASSERT_TRUE(landed());
    restart(c.stop);
    EXPECT_EQ(texts(fetch("bob")), std::vector<std::string>{"v1"});
    ASSERT_TRUE(command(id, "bob", "HANDLED_LOCAL"));
    EXPECT_TRUE(fetch("bob").empty());
  }
}

// bob received alice's 1 (and, in one row, his next instance was handed it
// again and hung up before its ACK); messages of 1 from others are refused on
// a full disk (to cat, to bob, to a*), each followed by a kill -9. amy's
// HANDLED of 1 takes bob's copy: his next instance gets nothing, also after a
// kill -9.
TEST_F(HeldCopyDaemonTest, HandledTakesEveryReceivedCopyAfterRefusedReusesAndRestarts) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  for (const bool cutFetch : {false, true}) {
    SCOPED_TRACE(cutFetch ? "a new instance's fetch cut" : "received once");
    const uint32_t id = cutFetch ? 2 : 1;
    const std::string bob = cutFetch ? "bob2" : "bob1";  // an agent of its own
    ASSERT_TRUE(send(id, "alice", bob, "v9"));
    EXPECT_EQ(texts(fetch(bob)), std::vector<std::string>{"v9"});
    if (cutFetch) {
      AgentClient agent;
      ASSERT_TRUE(agent.open(daemon.port(), bob, 2));
      EXPECT_EQ(beginFetch(agent.frame(), 1).data, "v9");
      ASSERT_NO_FATAL_FAILURE(putBack(agent.frame(), Leave::kHangUp));
    }
    ASSERT_TRUE(send(70, "zed", "cat", "cat's box"));
    const struct {
      const char* from;
      std::string to;
      std::string full;
    } refusals[] = {{"carol", "cat", "cat__localhost/unsent/"},
                    {"dan", bob, bob + "__localhost/unsent/"},
                    {"eve", "a*", "RelayHub/broadcast"}};
    for (const auto& r : refusals) {
      SCOPED_TRACE(std::string(r.from) + " to " + r.to);
      faults.fill(r.full);
      EXPECT_FALSE(send(id, r.from, r.to, "refused")) << "acknowledged on a full disk";
      faults.makeRoom(r.full);
      restart(Stop::kKill);
    }
    ASSERT_TRUE(command(id, "amy", "HANDLED"));
    EXPECT_TRUE(fetch(bob, 3).empty());
    restart(Stop::kKill);
    EXPECT_TRUE(fetch(bob, 4).empty());
  }
}

// ann holds broadcast 6 when the disk fills; her agent's HANDLED_LOCAL of 6
// (which marks her box file) is refused, or a CLEAR of her box is sent (it
// only removes files, which a full disk allows), and then a CLEAR is sent
// again. While the disk is full, what a refused attempt left noted cannot
// land: a CLEAR acknowledged meanwhile must hold after a kill -9 right
// after its ACK; and once there is room, the CLEAR sent again is
// acknowledged and holds.
TEST_F(HeldCopyDaemonTest, AClearSentAgainIsAcknowledgedOnlyOnceItStands) {
  test_support::FaultFile faults(daemon.faultFile(), false);
  restart(Stop::kClean);  // with the fault file
  const char* firsts[] = {"CLEAR", "HANDLED_LOCAL"};
  uint32_t id = 5;
  for (const std::string first : firsts) {
    SCOPED_TRACE(first + ", then CLEAR");
    ++id;
    EXPECT_TRUE(fetch("ann").empty());  // her box exists
    WireMessage wide = AgentClient::make(id, "alice", "*", "X");
    wide.targetHost = "*";
    ASSERT_TRUE(send({wide}));
    faults.fill("msgboxes/");
    EXPECT_EQ(texts(fetch("ann")), std::vector<std::string>{"X"});
    if (first == "CLEAR") {
      command(++requestId_, "zed", "CLEAR", "ann");
    } else {
      EXPECT_FALSE(command(id, "ann", "HANDLED_LOCAL")) << "acknowledged on a full disk";
    }
    const bool acked = command(++requestId_, "zed", "CLEAR", "ann");
    restart(Stop::kKill);
    faults.makeRoom("msgboxes/");
    if (acked) {
      EXPECT_TRUE(fetch("ann").empty()) << "the CLEAR acknowledged on a full disk did not hold";
    }
    // Whatever came back is cleared; the ACK now stands on the disk.
    ASSERT_TRUE(command(++requestId_, "zed", "CLEAR", "ann"));
    restart(Stop::kKill);
    EXPECT_TRUE(fetch("ann").empty());
    ASSERT_TRUE(command(id, "zed", "HANDLED"));  // the broadcast goes
  }
}

// The box holds alice's 1 to 5; bob acknowledges 1 and is given 2; carol's 6
// arrives; bob answers "NAC", hangs up or stays silent. What he did not
// acknowledge waits again at the end of the box, in order: the next fetch
// gives 6, 2, 3, 4, 5; nothing is lost across a kill -9.
TEST_F(HeldCopyDaemonTest, AFetchPutBackWaitsAgainAtTheEndOfTheBox) {
  const struct {
    const char* name;
    Leave how;
  } cases[] = {{"NAC", Leave::kNac}, {"hang-up", Leave::kHangUp}, {"silence", Leave::kSilence}};
  uint32_t base = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base += 10;
    std::vector<WireMessage> messages;
    for (uint32_t i = 1; i <= 5; ++i) {
      messages.push_back(AgentClient::make(base + i, "alice", "bob", std::to_string(i)));
    }
    ASSERT_TRUE(send(messages));
    {
      AgentClient bob;
      ASSERT_TRUE(bob.open(daemon.port(), "bob"));
      EXPECT_EQ(beginFetch(bob.frame(), 5).id, base + 1);
      ASSERT_TRUE(bob.frame().sendAck());
      EXPECT_EQ(readItem(bob.frame()).id, base + 2);
      ASSERT_TRUE(send(base + 6, "carol", "bob", "6"));
      ASSERT_NO_FATAL_FAILURE(putBack(bob.frame(), c.how));
    }
    const std::vector<uint32_t> expected = {base + 6, base + 2, base + 3, base + 4, base + 5};
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob"));
    const auto got = bob.extract();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(ids(got->messages), expected);
    bob.end();
    restart(Stop::kKill);
    // 1 was received and never confirmed: a restart gives it again.
    std::vector<uint32_t> all = ids(fetch("bob"));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all,
              (std::vector<uint32_t>{base + 1, base + 2, base + 3, base + 4, base + 5, base + 6}));
    for (uint32_t i = 1; i <= 6; ++i) ASSERT_TRUE(command(base + i, "bob", "HANDLED_LOCAL"));
  }
}

}  // namespace
