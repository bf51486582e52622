// Message ids used again, against the real relayhub: a broadcast sent again
// with its id after every recipient confirmed it, and new messages over
// stored files of their id that could not be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

constexpr int32_t kCentral = 1;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ReusedIdDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.startDefault()) << daemon.stderrText(); }

  void restart() {
    ASSERT_EQ(daemon.stop(), 10);
    daemon.writeConfig();
    ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
  }
  std::string state() const { return daemon.root() + "/state/RelayHub/"; }
  // One agent's connection: PLAC of the messages; true when all were
  // acknowledged.
  bool send(const std::string& name, const std::string& host,
            const std::vector<WireMessage>& messages) {
    AgentClient agent;
    const bool placed =
        agent.connect(daemon.port()) && agent.handshake(name, host, 0, 1) && agent.place(messages);
    agent.end();
    return placed;
  }
  // One agent's connection: EXTR until "all".
  std::vector<WireMessage> fetch(const std::string& name, const std::string& host,
                                 int32_t instance = 1) {
    AgentClient agent;
    EXPECT_TRUE(agent.connect(daemon.port()) && agent.handshake(name, host, 0, instance));
    const auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value());
    agent.end();
    return got.value_or(std::vector<WireMessage>());
  }

  e2e::DaemonFixture daemon;
};

TEST_F(ReusedIdDaemonTest, ABroadcastSentAgainReachesEveryRecipientThatConfirmedIt) {
  const std::vector<std::string> recipients = {"ann", "amy", "art"};
  for (const std::string& name : recipients) EXPECT_TRUE(fetch(name, "h1").empty());
  ASSERT_TRUE(send("alice", "h0", {AgentClient::make(960, "alice", "h0", "a*", "h1", "first")}));
  for (const std::string& name : recipients) {
    SCOPED_TRACE(name);
    const std::vector<WireMessage> got = fetch(name, "h1");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "first");
    WireMessage confirm = AgentClient::make(960, name, "h1", "relayhub", "h1", "HANDLED_LOCAL");
    confirm.type = kCentral;
    ASSERT_TRUE(send(name, "h1", {confirm}));
  }
  ASSERT_TRUE(send("alice", "h0", {AgentClient::make(960, "alice", "h0", "a*", "h1", "again")}));
  for (const std::string& name : recipients) {
    SCOPED_TRACE(name);
    const std::vector<WireMessage> got = fetch(name, "h1");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 960u);
    EXPECT_EQ(got[0].data, "again");
  }
}

// A message confirmed in every box that got it can withdraw nothing more:
// its id used again by another sender reaches only the new target, and
// nothing confirmed comes back after a kill -9. A copy still held is
// withdrawn by the reuse, also across the kill.
TEST_F(ReusedIdDaemonTest, AnIdConfirmedEverywhereAndUsedAgainBringsNothingBack) {
  const struct {
    const char* name;
    bool carolConfirms;
  } cases[] = {{"both confirmed", true}, {"carol still holds hers", false}};
  uint32_t id = 970;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    for (const char* to : {"bob", "carol"}) {
      ASSERT_TRUE(send("alice", "h0", {AgentClient::make(id, "alice", "h0", to, "h1", "first")}));
    }
    for (const char* who : {"bob", "carol"}) {
      ASSERT_EQ(fetch(who, "h1").size(), 1u) << who;
      if (std::string(who) == "carol" && !c.carolConfirms) continue;
      WireMessage confirm = AgentClient::make(id, who, "h1", "relayhub", "h1", "HANDLED_LOCAL");
      confirm.type = kCentral;
      ASSERT_TRUE(send(who, "h1", {confirm})) << who;
    }
    const std::string dave = "dave" + std::to_string(id);  // a box of its own each time
    ASSERT_TRUE(
        send("mallory", "h0", {AgentClient::make(id, "mallory", "h0", dave, "h1", "again")}));
    ASSERT_TRUE(daemon.signal(SIGKILL));
    EXPECT_EQ(daemon.waitExit(), 128 + SIGKILL);
    daemon.writeConfig();
    ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
    // A new instance would be given whatever is still held for it.
    EXPECT_TRUE(fetch("bob", "h1", 2).empty());
    EXPECT_TRUE(fetch("carol", "h1", 2).empty());
    const std::vector<WireMessage> got = fetch(dave, "h1");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, id);
    EXPECT_EQ(got[0].data, "again");
  }
}

// The unreadable file of an id does not stop a new message or broadcast of
// that id: each is acknowledged and delivered, before and after a restart,
// and the unreadable bytes stay in the state folder beside it.
TEST_F(ReusedIdDaemonTest, ANewMessageOrBroadcastOverAnUnreadableFileIsPlaced) {
  EXPECT_TRUE(fetch("bob", "localhost").empty());  // makes bob's box
  ASSERT_EQ(daemon.stop(), 10);
  const struct {
    std::string file;
    WireMessage msg;
  } cases[] = {
      {"msgboxes/bob__localhost/unsent/250.txt",
       AgentClient::make(250, "alice", "localhost", "bob", "localhost", "message 250")},
      {"broadcast/251.txt",
       AgentClient::make(251, "alice", "localhost", "b*", "localhost", "broadcast 251")},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(std::filesystem::path(state() + c.file).parent_path());
    std::ofstream(state() + c.file, std::ios::binary) << "unreadable " << c.msg.id;
  }
  daemon.writeConfig();
  ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
  for (const auto& c : cases) EXPECT_TRUE(send("alice", "localhost", {c.msg})) << c.file;
  const auto data = [](const std::vector<WireMessage>& got) {
    std::vector<std::string> out;
    for (const WireMessage& m : got) out.push_back(m.data);
    return out;
  };
  EXPECT_EQ(data(fetch("bob", "localhost")),
            (std::vector<std::string>{"message 250", "broadcast 251"}));
  restart();
  // Fetched but never confirmed, both come back to bob (in either order:
  // the stop may come before the daemon read his ACK of the last one, which
  // then waits again as handed out, ahead of what he received); a new box
  // is offered the broadcast.
  std::vector<std::string> again = data(fetch("bob", "localhost"));
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{"broadcast 251", "message 250"}));
  EXPECT_EQ(data(fetch("bea", "localhost")), std::vector<std::string>{"broadcast 251"});
  const std::string log = daemon.logText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(readText(state() + c.file + ".unreadable"), "unreadable " + std::to_string(c.msg.id));
    EXPECT_NE(log.find(c.file + "\" could not be read; it was kept as \""), std::string::npos);
  }
}

// A listed broadcast offered to a box made later is no new message of its
// id and withdraws nothing: abe holds carol's 5 (the id of alice's listed
// broadcast to b*), a box that matches the broadcast is made, and abe's next
// instance still gets carol's 5.
TEST_F(ReusedIdDaemonTest, ABroadcastOfferedToANewBoxWithdrawsNothing) {
  const struct {
    const char* made;
    bool byFetch;
  } cases[] = {{"by its fetch", true}, {"by a message to it", false}};
  uint32_t id = 5;
  int32_t instance = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    const std::string box = "bud" + std::to_string(id);
    const auto data = [](const std::vector<WireMessage>& got) {
      std::vector<std::string> out;
      for (const WireMessage& m : got) out.push_back(m.data);
      return out;
    };
    ASSERT_TRUE(send("alice", "localhost",
                     {AgentClient::make(id, "alice", "localhost", "b*", "localhost", "wide")}));
    ASSERT_TRUE(send("carol", "localhost",
                     {AgentClient::make(id, "carol", "localhost", "abe", "localhost", "carol")}));
    EXPECT_EQ(data(fetch("abe", "localhost", instance)), std::vector<std::string>{"carol"});
    if (c.byFetch) {
      EXPECT_EQ(data(fetch(box, "localhost")), std::vector<std::string>{"wide"});
    } else {
      ASSERT_TRUE(send("dave", "localhost",
                       {AgentClient::make(id + 100, "dave", "localhost", box, "localhost", "d")}));
    }
    EXPECT_EQ(data(fetch("abe", "localhost", ++instance)), std::vector<std::string>{"carol"})
        << "abe's held copy was withdrawn";
    WireMessage handled =
        AgentClient::make(id, "abe", "localhost", "relayhub", "localhost", "HANDLED_LOCAL");
    handled.type = kCentral;
    ASSERT_TRUE(send("abe", "localhost", {handled}));
    ++id;
  }
}

}  // namespace
