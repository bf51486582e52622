// End-to-end tests of a slow or failing disk (the daemon's fault file holds
// or fails the state store's syncs): an agent that hangs up while its reply
// waits for the store gives its place back at once, a handshake that
// teaches the daemon a name never waits for the disk, and a landing whose
// every file fails is told in two lines, not one per file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "relayhub_e2e/FrameClient.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::FrameClient;

namespace {

// Holds every sync of a path holding `held`, then sends alice's PLAC of one
// message up to its "ACK", which the held store keeps back.
void placeHeld(int port, const test_support::FaultFile& faults, const std::string& held,
               AgentClient& alice) {
  faults.hold(held);
  ASSERT_TRUE(alice.open(port, "alice"));
  FrameClient& frame = alice.frame();
  ASSERT_TRUE(frame.sendString("PLAC"));
  ASSERT_EQ(frame.readRaw(), std::optional<std::string>("ACK"));
  ASSERT_TRUE(frame.sendU32(1));
  ASSERT_TRUE(frame.sendString(AgentClient::make(70, "alice", "target", "held").toText()));
  ASSERT_TRUE(faults.waitHeld());
}

// A newcomer is greeted ("ACK") rather than refused ("NAC") within the
// bound, trying again after each refusal.
bool greetedWithin(int port, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    FrameClient newcomer;
    if (newcomer.connect(port) && newcomer.readRaw() == std::optional<std::string>("ACK")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SlowDiskTest, AnAgentThatHangsUpWhileItsReplyWaitsGivesItsPlaceBack) {
  DaemonFixture daemon;
  auto settings = daemon.defaultSettings();
  settings["relayhub.max-connections"] = "(Integer)=1";
  ASSERT_TRUE(daemon.start({"-c", daemon.writeConfig(settings)}));
  ASSERT_TRUE(daemon.waitForPort());
  const test_support::FaultFile faults(daemon.faultFile(), false);
  {
    AgentClient alice;
    ASSERT_NO_FATAL_FAILURE(placeHeld(daemon.port(), faults, "msgboxes", alice));
  }  // alice gives up and hangs up
  // The only place is free again while the store is still held.
  EXPECT_TRUE(greetedWithin(daemon.port(), std::chrono::seconds(20)));
  EXPECT_NE(faults.left().find("holding "), std::string::npos);
  faults.release("msgboxes");
  // The store goes on: the next message is acknowledged (once the place of
  // the newcomer, who has gone too, is free again).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::unique_ptr<AgentClient> bob;
  while (std::chrono::steady_clock::now() < end) {
    bob = std::make_unique<AgentClient>();
    if (bob->open(daemon.port(), "bob")) break;
    bob.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(bob, nullptr);
  EXPECT_TRUE(bob->place({AgentClient::make(71, "bob", "target", "after")}));
}

TEST(SlowDiskTest, AHandshakeThatTeachesANameNeverWaitsForTheDisk) {
  DaemonFixture daemon;
  daemon.writeFile("mappings/targetnames.mmap", "*_$=$1\n");
  ASSERT_TRUE(daemon.startDefault());
  const test_support::FaultFile faults(daemon.faultFile(), false);
  // Every sync of the state folder is held, the learned names' too.
  AgentClient alice;
  ASSERT_NO_FATAL_FAILURE(placeHeld(daemon.port(), faults, "state", alice));
  // The first name the daemon learns, while the disk holds everything.
  AgentClient mapped;
  const bool shook = mapped.open(daemon.port(), "h1_agent");
  faults.release("state");
  EXPECT_TRUE(shook) << "the handshake waited for the disk";
  EXPECT_EQ(alice.frame().readRaw(), std::optional<std::string>("ACK"));
  // The learned name reaches its file with a later landing.
  EXPECT_TRUE(
      daemon.waitForPath(daemon.root() + "/state/RelayHub/actual_to_standard_name.txt", true));
}

TEST(SlowDiskTest, ALandingWhoseFilesAllFailIsToldOnceWithACount) {
  DaemonFixture daemon;
  ASSERT_TRUE(daemon.startDefault());
  std::vector<e2e::WireMessage> twenty;
  for (uint32_t id = 1; id <= 20; ++id)
    twenty.push_back(AgentClient::make(id, "alice", "bob", "x"));
  AgentClient alice;
  ASSERT_TRUE(alice.open(daemon.port(), "alice"));
  ASSERT_TRUE(alice.place(twenty));
  const test_support::FaultFile faults(daemon.faultFile(), false);
  for (int i = 0; i < 20; ++i) faults.failNext("link", "unconfirmed/~");
  // The held copies of all twenty fail in one landing: bob gets none.
  AgentClient bob;
  ASSERT_TRUE(bob.open(daemon.port(), "bob"));
  EXPECT_FALSE(bob.extractAll().has_value());
  // The count comes with the first report, or (should the twenty have
  // fallen into two landings) once it is due, 10 s later.
  ASSERT_TRUE(daemon.waitForLog("more operation(s) of the state store failed"));
  const std::string log = daemon.logText();
  size_t told = 0;
  const std::string failure = " The requests that need it get no ACK";
  for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u);
  // Nothing was lost: the next fetch hands all twenty out.
  AgentClient again;
  ASSERT_TRUE(again.open(daemon.port(), "bob", 2));
  const auto got = again.extractAll();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 20u);
}

}  // namespace
