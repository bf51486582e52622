// Broadcasts on a RelayHub that is built but not configured: the main list,
// its files, the offers to existing and new boxes, time-outs and
// GETBROADCAST.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>

#include "common/ObjectFiler.h"
#include "common/TickTimer.h"
#include "platform/Clock.h"
#include "relayhub/RelayHub.h"
#include "relayhub/TestState.h"
#include "support/FreePort.h"
#include "support/ScopeGuard.h"
#include "support/TextFiles.h"

using relayhub_test::TestState;
using Vemora::Address;
using Vemora::Message;
using Vemora::MessageBox;
using Vemora::RelayHub;

namespace {

class BroadcastTest : public ::testing::Test {
 protected:
  BroadcastTest() : hub(std::make_unique<RelayHub>(&stop, 1, argv)) {
    hub->backup().setDirectory(state.windows);
  }

  static Message wide(uint32_t id, const std::string& name, const std::string& host) {
    Message m(id);
    m.setSource("sender", "h");
    m.setTargetExact(Address(name, host));
    m.setData("wide " + std::to_string(id));
    return m;
  }
  MessageBox& box(const std::string& name, const std::string& host = "h") {
    return hub->getMessageBox(Address(name, host));
  }
  // The ids pending in a box, in order.
  std::vector<uint32_t> pendingIds(const std::string& name, const std::string& host = "h") {
    std::vector<uint32_t> ids;
    for (const Message& m : hub->messageBoxes().at(Address(name, host)).pending()) {
      ids.push_back(m.getId());
    }
    return ids;
  }

  std::atomic<bool> stop{false};
  char name[9] = "relayhub";
  char* argv[2] = {name, nullptr};
  TestState state{"bcast"};
  std::unique_ptr<RelayHub> hub;
};

TEST_F(BroadcastTest, ReachesEveryBoxOnceNowAndLater) {
  box("alice");
  box("bob");
  EXPECT_TRUE(hub->place(wide(10, "*", "*"), true));
  EXPECT_EQ(pendingIds("alice"), std::vector<uint32_t>{10});
  EXPECT_EQ(pendingIds("bob"), std::vector<uint32_t>{10});
  const Message& copy = hub->messageBoxes().at(Address("bob", "h")).pending().front();
  EXPECT_TRUE(copy.isBroadcast());
  EXPECT_EQ(copy.getTarget(), Address("bob", "h"));
  // Stored as the broadcast, and in each box as that box's copy, whose
  // text is the broadcast's own (the patterns as target).
  EXPECT_TRUE(state.exists("broadcast/10.txt"));
  ASSERT_TRUE(state.exists("msgboxes/bob__h/unsent/10.txt"));
  Vemora::ObjectFiler filer;
  Message stored;
  ASSERT_TRUE(filer.parseWhole(state.read("msgboxes/bob__h/unsent/10.txt")));
  ASSERT_TRUE(stored.load(filer));
  EXPECT_EQ(stored.getId(), 10u);
  EXPECT_EQ(stored.getTarget(), Address("*", "*"));
  EXPECT_TRUE(stored.isBroadcast());

  box("carol");
  EXPECT_EQ(pendingIds("carol"), std::vector<uint32_t>{10});
  box("carol");  // an existing box is not offered the list again
  EXPECT_EQ(pendingIds("carol"), std::vector<uint32_t>{10});
  ASSERT_EQ(hub->broadcastList().size(), 1u);
  EXPECT_TRUE(hub->broadcastList().front().isBroadcast());
}

// Every box's copy of a broadcast, now and in a box made later, holds the
// broadcast's one text: a large broadcast to many boxes takes its size
// once, not once a box.
TEST_F(BroadcastTest, EveryBoxCopySharesTheBroadcastsText) {
  box("alice");
  box("bob");
  Message big = wide(12, "*", "*");
  big.setData(std::string(64 * 1024, 'b'));
  ASSERT_TRUE(hub->place(big, true));
  box("carol");
  std::vector<const char*> texts;
  for (const char* name : {"alice", "bob", "carol"}) {
    const auto& pending = hub->messageBoxes().at(Address(name, "h")).pending();
    ASSERT_EQ(pending.size(), 1u) << name;
    EXPECT_EQ(pending.front().getData(), big.getData()) << name;
    texts.push_back(pending.front().getData().data());
  }
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2], texts[0]);
}

// Read back at a start, the boxes' copies of one broadcast (waiting or
// held) share its text again; a plain message of the same text keeps its
// own.
TEST_F(BroadcastTest, CopiesReadBackAtAStartShareTheBroadcastsText) {
  ASSERT_TRUE(hub->restoreBackup());
  for (const char* name : {"alice", "bob", "carol"}) box(name);
  Message big = wide(13, "*", "h");
  big.setData(std::string(64 * 1024, 'r'));
  ASSERT_TRUE(hub->place(big, true));
  std::list<Message> out;
  hub->extract(Address("bob", "h"), out, 0, 1);
  ASSERT_EQ(out.size(), 1u);
  Message plain(14);
  plain.setSource("sender", "h");
  plain.setTarget(Address("carol", "h"));
  plain.setData(big.getData());
  ASSERT_TRUE(hub->place(plain, true));
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  const auto& boxes = hub->messageBoxes();
  const Message* alice = boxes.at(Address("alice", "h")).pending().find(13);
  const auto bobHeld = boxes.at(Address("bob", "h")).unconfirmed().find(13);
  const Message* carol = boxes.at(Address("carol", "h")).pending().find(13);
  const Message* carolPlain = boxes.at(Address("carol", "h")).pending().find(14);
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bobHeld, boxes.at(Address("bob", "h")).unconfirmed().end());
  ASSERT_NE(carol, nullptr);
  ASSERT_NE(carolPlain, nullptr);
  EXPECT_EQ(alice->getData(), big.getData());
  EXPECT_EQ(carol->getData().data(), alice->getData().data());
  EXPECT_EQ(bobHeld->second.getData().data(), alice->getData().data());
  EXPECT_EQ(carolPlain->getData(), big.getData());
  EXPECT_NE(carolPlain->getData().data(), alice->getData().data());
}

TEST_F(BroadcastTest, HandledLocalBarsTheBoxUntilRebroadcast) {
  hub->place(wide(11, "*", "*"), true);
  std::list<Message> out;
  hub->extract(Address("bob", "h"), out, 0, 1);
  ASSERT_EQ(out.size(), 1u);
  Message handled(11);
  handled.setSourceExact(Address("bob", "h"));
  hub->handledLocal(handled);
  EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().empty());

  hub->reBroadcast(Address("nobody", "h"));  // no box: nothing happens
  EXPECT_EQ(hub->messageBoxes().count(Address("nobody", "h")), 0u);
  hub->placeBroadcast(hub->messageBoxes().at(Address("bob", "h")));
  EXPECT_TRUE(pendingIds("bob").empty());

  hub->reBroadcast(Address("bob", "h"));
  EXPECT_EQ(pendingIds("bob"), std::vector<uint32_t>{11});
  EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).noBroadcast().empty());
}

TEST_F(BroadcastTest, PatternsMatchNameAndHostWithoutRegardToCase) {
  box("agent1", "pc1");
  box("agent2", "pc2");
  box("Agent3", "pc1");
  box("other", "pc1");
  hub->place(wide(12, "agent?", "pc1"), true);
  EXPECT_EQ(pendingIds("agent1", "pc1"), std::vector<uint32_t>{12});
  EXPECT_TRUE(pendingIds("agent2", "pc2").empty());                   // host pattern does not match
  EXPECT_EQ(pendingIds("agent3", "pc1"), std::vector<uint32_t>{12});  // its box is lower case
  EXPECT_TRUE(pendingIds("other", "pc1").empty());
  // The per-box offer applies the same rules.
  box("agent4", "pc2");
  box("agent5", "pc1");
  EXPECT_TRUE(pendingIds("agent4", "pc2").empty());
  EXPECT_EQ(pendingIds("agent5", "pc1"), std::vector<uint32_t>{12});
  // A pattern with capitals matches as well.
  hub->place(wide(15, "OTH?R", "PC1"), true);
  EXPECT_EQ(pendingIds("other", "pc1"), std::vector<uint32_t>{15});
}

TEST_F(BroadcastTest, LifetimeDefaultsTo1200SecondsAndNeverStays) {
  Message noTimeout = wide(13, "*", "*");
  noTimeout.setTimeoutTicks(0);
  hub->place(noTimeout, true);
  Message never = wide(14, "*", "*");
  never.setTimeout(0);
  hub->place(never, true);
  ASSERT_EQ(hub->broadcastList().size(), 2u);
  EXPECT_EQ(hub->broadcastList().front().getTimeoutTicks(), 1200000u);
  EXPECT_EQ(hub->broadcastList().back().getTimeoutTicks(), Message::kNeverTicks);

  // Let the first run out (a one-second life begun two seconds ago); the
  // second is aged as far back as the clock goes.
  const uint64_t now = static_cast<uint64_t>(Vemora::TickTimer().now());
  ASSERT_GT(now, 2000u);
  hub->broadcastList().front().setTimeoutTicks(1000);
  hub->broadcastList().front().setCreationTicks(now - 2000);
  hub->broadcastList().back().setCreationTicks(0);
  hub->checkBroadcastTimeouts();
  ASSERT_EQ(hub->broadcastList().size(), 1u);
  EXPECT_EQ(hub->broadcastList().front().getId(), 14u);
  EXPECT_FALSE(state.exists("broadcast/13.txt"));
  EXPECT_TRUE(state.exists("broadcast/14.txt"));
}

// Once a broadcast has timed out no box made later gets it, even before
// the sweep drops it; the sweep then takes every waiting copy from the
// boxes, their files too, as it takes every waiting message that timed out
// (a plain one of the same life too). A held copy goes at its own time-out.
TEST_F(BroadcastTest, ATimedOutBroadcastReachesNoBoxAndItsSweepTakesItsWaitingCopies) {
  std::atomic<uint32_t> tick{static_cast<uint32_t>(Vemora::TickTimer().now())};
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  platform::setTickSource([&tick] { return tick.load(); });
  box("amy");
  box("bob");
  Message brief = wide(20, "*", "h");
  brief.setTimeout(5);
  ASSERT_TRUE(hub->place(brief, true));
  ASSERT_TRUE(hub->place(wide(21, "*", "h"), true));
  Message plain(22);
  plain.setSource("carol", "h");
  plain.setTarget(Address("amy", "h"));
  plain.setTimeout(5);
  ASSERT_TRUE(hub->place(plain, true));
  std::list<Message> out;
  hub->extract(Address("bob", "h"), out, 0, 1);
  ASSERT_EQ(out.size(), 2u);
  tick += 6000;
  box("cid");
  EXPECT_EQ(pendingIds("cid"), std::vector<uint32_t>{21});
  hub->checkBroadcastTimeouts();
  hub->dropSweptBroadcastCopies();
  EXPECT_EQ(pendingIds("amy"), (std::vector<uint32_t>{21}));
  EXPECT_FALSE(state.exists("msgboxes/amy__h/unsent/20.txt"));
  EXPECT_FALSE(state.exists("msgboxes/amy__h/unsent/22.txt"));
  EXPECT_TRUE(state.exists("msgboxes/amy__h/unsent/21.txt"));
  EXPECT_EQ(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().count(20), 1u);
}

// A broadcast that times out frees the boxes marked against its id, as a
// withdrawal does: a later broadcast of the id reaches ann, who confirmed
// the first, whether the handler saw to the sweep's drop before the new
// broadcast came or the new one came first.
TEST_F(BroadcastTest, ATimedOutBroadcastFreesTheBoxesMarkedAgainstItsId) {
  for (const bool handlerFirst : {true, false}) {
    SCOPED_TRACE(handlerFirst ? "the handler's pass first" : "the new broadcast first");
    std::atomic<uint32_t> tick{static_cast<uint32_t>(Vemora::TickTimer().now())};
    const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
    platform::setTickSource([&tick] { return tick.load(); });
    hub = std::make_unique<RelayHub>(&stop, 1, argv);
    hub->backup().setDirectory(state.windows + (handlerFirst ? "\\a" : "\\b"));
    box("amy");
    box("ann");
    Message brief = wide(4, "an*", "h");
    brief.setTimeout(3);
    ASSERT_TRUE(hub->place(brief, true));
    std::list<Message> out;
    hub->extract(Address("ann", "h"), out, 0, 1);
    ASSERT_EQ(out.size(), 1u);
    Message confirm(4);
    confirm.setSource("ann", "h");
    hub->handledLocal(confirm);
    const MessageBox& ann = hub->messageBoxes().at(Address("ann", "h"));
    ASSERT_EQ(ann.noBroadcast().count(4), 1u);
    tick += 4000;
    hub->checkBroadcastTimeouts();
    if (handlerFirst) hub->dropSweptBroadcastCopies();
    ASSERT_TRUE(hub->place(wide(4, "a*", "h"), true));
    hub->dropSweptBroadcastCopies();
    EXPECT_EQ(pendingIds("amy"), std::vector<uint32_t>{4});
    EXPECT_EQ(pendingIds("ann"), std::vector<uint32_t>{4}) << "ann is still barred";
    EXPECT_EQ(ann.noBroadcast().count(4), 0u);
  }
}

// A restart gives no stored message more time than it had left by the wall
// clock: neither a broadcast nor a box's copy of it nor a plain message. The
// start's time-out sweep drops the broadcast from the list and its file.
TEST_F(BroadcastTest, ARestartGivesABroadcastAndItsCopiesNoNewTimeOut) {
  const uint32_t frozen = static_cast<uint32_t>(Vemora::TickTimer().now());
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  platform::setTickSource([frozen] { return frozen; });
  ASSERT_TRUE(hub->restoreBackup());
  box("amy");
  Message brief = wide(23, "*", "h");
  brief.setTimeout(5);
  ASSERT_TRUE(hub->place(brief, true));
  Message plain(24);
  plain.setSource("carol", "h");
  plain.setTarget(Address("amy", "h"));
  plain.setTimeout(5);
  ASSERT_TRUE(hub->place(plain, true));
  const int64_t later = platform::unixTime() + 10;
  const testsupport::ScopeGuard realSeconds([] { platform::setUnixTimeSource(nullptr); });
  platform::setUnixTimeSource([later] { return later; });
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  EXPECT_TRUE(hub->broadcastList().empty());
  EXPECT_FALSE(state.exists("broadcast/23.txt"));
  const MessageBox& amy = hub->messageBoxes().at(Address("amy", "h"));
  ASSERT_EQ(pendingIds("amy"), (std::vector<uint32_t>{23, 24}));
  EXPECT_TRUE(amy.pending().find(23)->hasTimedOut());
  EXPECT_TRUE(amy.pending().find(24)->hasTimedOut());
  box("ann");
  EXPECT_TRUE(pendingIds("ann").empty());
}

// A restart within a second of placing a short broadcast ends neither the
// broadcast nor a box's copy early: placed at x.840 s with 3 s to live, it
// ends at x+3.840 s; restored at x+1.500 s it has at least the 2.340 s
// left (and, its end kept in whole seconds, less than a second more).
TEST_F(BroadcastTest, ARestartWithinASecondEndsNoCopyEarly) {
  constexpr int64_t kPlacedMs = int64_t{1800000000} * 1000 + 840;
  uint32_t tick = static_cast<uint32_t>(Vemora::TickTimer().now());
  int64_t wall = kPlacedMs;
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard realWall([] { platform::setWallClockMsSource(nullptr); });
  platform::setTickSource([&tick] { return tick; });
  platform::setWallClockMsSource([&wall] { return wall; });
  ASSERT_TRUE(hub->restoreBackup());
  box("amy");
  Message brief = wide(25, "*", "h");
  brief.setTimeout(3);
  ASSERT_TRUE(hub->place(brief, true));
  tick += 660;
  wall += 660;
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  const uint64_t now = static_cast<uint64_t>(Vemora::TickTimer().now());
  ASSERT_EQ(hub->broadcastList().size(), 1u);
  const uint64_t listed = hub->broadcastList().front().remainingMs(now);
  EXPECT_GE(listed, 3000u - 660u);
  EXPECT_LT(listed, 3000u - 660u + 1000u);
  const MessageBox& amy = hub->messageBoxes().at(Address("amy", "h"));
  ASSERT_TRUE(amy.hasPending(25));
  const uint64_t copy = amy.pending().find(25)->remainingMs(now);
  EXPECT_GE(copy, 3000u - 660u);
  EXPECT_LT(copy, 3000u - 660u + 1000u);
}

// Files an earlier version stored without their end ("Expiry") end by
// their last write plus the time they had left then ("TimeoutTicks"): a
// waiting message, a held one, a broadcast and a box's copy of it, placed
// at second x with 50 s to live and last written at x+5, have 35 s left at
// x+20 (the write time counts, not when the hub placed them).
TEST_F(BroadcastTest, FilesStoredWithoutAnEndEndByTheirWriteTime) {
  constexpr int64_t kPlaced = 1800000000;
  constexpr int64_t kWritten = kPlaced + 5;
  const uint32_t frozen = static_cast<uint32_t>(Vemora::TickTimer().now());
  int64_t second = kPlaced;
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard realSeconds([] { platform::setUnixTimeSource(nullptr); });
  platform::setTickSource([frozen] { return frozen; });
  platform::setUnixTimeSource([&second] { return second; });
  ASSERT_TRUE(hub->restoreBackup());
  box("amy");
  Message plain(41);
  plain.setSource("carol", "h");
  plain.setTarget(Address("amy", "h"));
  plain.setTimeout(50);
  Message held = plain;
  held.setId(42);
  held.setTarget(Address("bob", "h"));
  Message brief = wide(43, "a*", "h");
  brief.setTimeout(50);
  for (const Message& m : {plain, held, brief}) ASSERT_TRUE(hub->place(m, true));
  std::list<Message> out;
  hub->extract(Address("bob", "h"), out, 0, 1);
  ASSERT_EQ(out.size(), 1u);
  hub->messageBoxes().at(Address("bob", "h")).markReceived(out.front());
  // The broadcast's file first: a box's copy may be a second name of it.
  for (const char* file : {"broadcast/43.txt", "msgboxes/amy__h/unsent/43.txt",
                           "msgboxes/amy__h/unsent/41.txt", "msgboxes/bob__h/unconfirmed/42.txt"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(state.exists(file));
    state.write(file, testsupport::linesWithout(state.read(file), "Expiry("));
    const timespec times[2] = {{kWritten, 0}, {kWritten, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, state.file(file).c_str(), times, 0), 0);
  }
  second = kPlaced + 20;
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  const uint64_t now = static_cast<uint64_t>(Vemora::TickTimer().now());
  ASSERT_EQ(hub->broadcastList().size(), 1u);
  EXPECT_EQ(hub->broadcastList().front().remainingMs(now), 35000u);
  const MessageBox& amy = hub->messageBoxes().at(Address("amy", "h"));
  ASSERT_TRUE(amy.hasPending(41));
  EXPECT_EQ(amy.pending().find(41)->remainingMs(now), 35000u);
  ASSERT_TRUE(amy.hasPending(43));
  EXPECT_EQ(amy.pending().find(43)->remainingMs(now), 35000u);
  const MessageBox& bob = hub->messageBoxes().at(Address("bob", "h"));
  ASSERT_EQ(bob.unconfirmed().count(42), 1u);
  EXPECT_EQ(bob.unconfirmed().at(42).remainingMs(now), 35000u);
}

TEST_F(BroadcastTest, SameIdReplacesTheListEntryTheFileAndTheCopies) {
  box("bob");
  hub->place(wide(15, "*", "*"), true);
  hub->place(wide(16, "*", "*"), true);
  Message second = wide(15, "b*", "*");
  second.setData("replacement");
  hub->place(second, true);
  ASSERT_EQ(hub->broadcastList().size(), 2u);
  EXPECT_EQ(hub->broadcastList().front().getId(), 16u);
  EXPECT_EQ(hub->broadcastList().back().getData(), "replacement");
  EXPECT_NE(state.read("broadcast/15.txt").find("replacement"), std::string::npos);
  // Bob held the first copy; it is replaced, not doubled.
  EXPECT_EQ(pendingIds("bob"), (std::vector<uint32_t>{16, 15}));
  EXPECT_EQ(hub->messageBoxes().at(Address("bob", "h")).pending().back().getData(), "replacement");
}

TEST_F(BroadcastTest, RestoredListIsOfferedToNewBoxes) {
  hub->place(wide(17, "*", "h"), true);
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  ASSERT_EQ(hub->broadcastList().size(), 1u);
  box("dave");
  EXPECT_EQ(pendingIds("dave"), std::vector<uint32_t>{17});
}

// A restart gives each box what its folders hold and nothing else: each
// copy of a broadcast is a file of its box, restored as that box's copy; a
// box that no longer holds one (confirmed, cleared, replaced) is not
// offered the list again, marked or not.
TEST_F(BroadcastTest, RestoredBoxesHoldWhatTheirFoldersHold) {
  ASSERT_TRUE(hub->restoreBackup());  // a fresh folder, of the current layout
  for (const char* name : {"amy", "ann", "abe", "ari", "bob", "ada"}) box(name);
  hub->place(wide(18, "a*", "h"), true);
  hub->place(wide(19, "a*", "h"), true);
  Message plain(18);  // replaces ari's copy of broadcast 18
  plain.setSource("carol", "h");
  plain.setTarget(Address("ari", "h"));
  plain.setData("carol's 18");
  ASSERT_TRUE(hub->place(plain, true));
  hub->messageBoxes().at(Address("ann", "h")).addNoBroadcast(18);
  std::list<Message> out;
  hub->extract(Address("abe", "h"), out, 0, 1);
  ASSERT_EQ(out.size(), 2u);
  hub->clearBox(Address("ada", "h"));
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  EXPECT_EQ(pendingIds("amy"), (std::vector<uint32_t>{18, 19}));
  // ann's mark stands against offers; her copy is hers and stays.
  EXPECT_EQ(pendingIds("ann"), (std::vector<uint32_t>{18, 19}));
  const Message& copy = hub->messageBoxes().at(Address("ann", "h")).pending().front();
  EXPECT_TRUE(copy.isBroadcast());
  EXPECT_EQ(copy.getTarget(), Address("ann", "h"));
  // abe's held copies come back once each.
  std::vector<uint32_t> abe = pendingIds("abe");
  std::sort(abe.begin(), abe.end());
  EXPECT_EQ(abe, (std::vector<uint32_t>{18, 19}));
  EXPECT_EQ(hub->messageBoxes().at(Address("ari", "h")).pending().front().getData(), "carol's 18");
  EXPECT_EQ(pendingIds("ari"), (std::vector<uint32_t>{18, 19}));
  EXPECT_TRUE(pendingIds("bob").empty());
  EXPECT_TRUE(pendingIds("ada").empty()) << "ada's box was cleared";
}

TEST_F(BroadcastTest, GetBroadcastAnswersTheRequester) {
  hub->place(wide(20, "agent*", "*"), true);
  hub->place(wide(21, "*", "pc?"), true);
  hub->place(wide(22, "zed", "*"), true);
  const Address requester("Asker", "h");
  struct Case {
    std::vector<std::string> lines;
    std::string reply;
    std::vector<uint32_t> copies;
  };
  const std::vector<Case> cases = {
      {{"GETBROADCAST"}, "Invalid/missing target specified!", {}},
      {{"GETBROADCAST", "agent7@pc1"}, "There are 2 broadcast messages for agent7@pc1", {20, 21}},
      {{"GETBROADCAST", "agent7@other"}, "There is one broadcast message for agent7@other", {20}},
      {{"GETBROADCAST", "nobody"}, "There are no broadcast messages for nobody@", {}},
  };
  uint32_t requestId = 100;
  for (const Case& c : cases) {
    hub->messageBoxes().erase(requester.lowered());
    size_t next = 1;
    hub->getBroadcast(requester, requestId, c.lines, next);
    EXPECT_EQ(next, c.lines.size()) << c.reply;
    const auto& pending = hub->messageBoxes().at(requester.lowered()).pending();
    ASSERT_EQ(pending.size(), 1 + c.copies.size()) << c.reply;
    const Message& reply = pending.front();
    EXPECT_EQ(reply.getId(), requestId);
    EXPECT_EQ(reply.getData(), c.reply);
    EXPECT_EQ(reply.getType(), Message::kStatement);
    EXPECT_EQ(reply.getSource().name, "<noreply=relayhub>");
    std::vector<uint32_t> copies;
    for (auto it = std::next(pending.begin()); it != pending.end(); ++it) {
      copies.push_back(it->getId());
      EXPECT_TRUE(it->isBroadcast());
      EXPECT_EQ(it->getType(), Message::kStatement);
    }
    EXPECT_EQ(copies, c.copies) << c.reply;
    ++requestId;
  }
  // The copies leave the main list as it was.
  EXPECT_EQ(hub->broadcastList().size(), 3u);
}

// A box's no-broadcast list holds an id only while its broadcast is listed:
// a HANDLED_LOCAL of any other id neither grows it nor rewrites the box
// file, and an id leaves every box once its broadcast is withdrawn or has
// timed out.
TEST_F(BroadcastTest, NoBroadcastListsHoldOnlyListedBroadcasts) {
  const auto handledLocal = [&](uint32_t id, const std::string& who) {
    Message handled(id);
    handled.setSourceExact(Address(who, "h"));
    hub->handledLocal(handled);
  };
  const auto marks = [&](const std::string& who) {
    return hub->messageBoxes().at(Address(who, "h")).noBroadcast();
  };
  box("bob");
  box("carol");
  for (uint32_t id : {30u, 31u, 32u}) {
    ASSERT_TRUE(hub->place(wide(id, "*", "*"), true));
    for (const char* who : {"bob", "carol"}) {
      // Confirmed once fetched (a copy still waiting is delivered, unmarked).
      std::list<Message> copies;
      hub->extract(Address(who, "h"), copies, 0, 0);
      ASSERT_EQ(copies.size(), 1u) << who;
      handledLocal(id, who);
    }
  }
  EXPECT_EQ(marks("bob"), (Vemora::IdSet{30, 31, 32}));

  // Plain messages, confirmed or not: no mark, and the file stays as it is.
  const std::string marker = "written before";
  state.write("msgboxes/bob__h/msgbox.txt", marker);
  Message plain(98);
  plain.setSource("sender", "h");
  plain.setTarget(Address("bob", "h"));
  hub->place(plain, true);
  std::list<Message> out;
  hub->extract(Address("bob", "h"), out, 0, 0);
  ASSERT_EQ(out.size(), 1u);  // the plain one
  for (uint32_t id : {98u, 99u}) handledLocal(id, "bob");
  EXPECT_EQ(marks("bob"), (Vemora::IdSet{30, 31, 32}));
  EXPECT_EQ(state.read("msgboxes/bob__h/msgbox.txt"), marker);

  // Withdrawn (HANDLED): gone from every box at once.
  hub->unCache(30, true, false);
  for (const char* who : {"bob", "carol"}) {
    EXPECT_EQ(marks(who), (Vemora::IdSet{31, 32})) << who;
  }
  // Timed out in the main loop: gone from every box at the handler's sweep.
  const uint64_t now = static_cast<uint64_t>(Vemora::TickTimer().now());
  ASSERT_GT(now, 2000u);
  for (Message& b : hub->broadcastList()) {
    if (b.getId() != 31) continue;
    b.setTimeoutTicks(1000);
    b.setCreationTicks(now - 2000);
  }
  hub->checkBroadcastTimeouts();
  hub->sweepSentMessages();
  for (const char* who : {"bob", "carol"}) {
    EXPECT_EQ(marks(who), (Vemora::IdSet{32})) << who;
  }
  EXPECT_NE(state.read("msgboxes/bob__h/msgbox.txt").find("NoBroadcast(string){32}"),
            std::string::npos);
  // An id whose broadcast is gone is not marked again.
  handledLocal(31, "bob");
  EXPECT_EQ(marks("bob"), (Vemora::IdSet{32}));
}

// Every recipient confirms broadcast 960 with HANDLED_LOCAL, handed in by
// PLAC as an agent does (the id's held copies withdrawn, then the request
// placed), and the sender hands 960 in again: each recipient gets it, also
// when the daemon restarted between the confirmations and the resend.
TEST_F(BroadcastTest, ABroadcastSentAgainReachesEveryBoxThatConfirmedIt) {
  const std::vector<std::string> who = {"ann", "amy", "art"};
  // What the PLAC of one message does.
  const auto handIn = [&](const Message& m) {
    hub->unCache(m.getId(), false, true);
    return hub->place(m, true);
  };
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "with a restart" : "without a restart");
    hub.reset();
    std::filesystem::remove_all(state.native);
    hub = std::make_unique<RelayHub>(&stop, 1, argv);
    hub->backup().setDirectory(state.windows);
    for (const std::string& name : who) box(name, "h1");
    box("bob", "h1");
    ASSERT_TRUE(handIn(wide(960, "a*", "h1")));
    for (const std::string& name : who) {
      std::list<Message> out;
      hub->extract(Address(name, "h1"), out, 0, 1);
      ASSERT_EQ(out.size(), 1u) << name;
      Message confirm(960);
      confirm.setType(Message::kCentral);
      confirm.setSource(name, "h1");
      confirm.setTarget(Address("relayhub", "h1"));
      confirm.setData("HANDLED_LOCAL");
      ASSERT_TRUE(handIn(confirm));
    }
    // The last one to confirm is barred from the broadcast while it stays.
    EXPECT_EQ(hub->messageBoxes().at(Address("art", "h1")).noBroadcast(), Vemora::IdSet{960});
    if (restart) {
      hub = std::make_unique<RelayHub>(&stop, 1, argv);
      hub->backup().setDirectory(state.windows);
      ASSERT_TRUE(hub->restoreBackup());
    }
    hub->sweepSentMessages();
    Message again = wide(960, "a*", "h1");
    again.setData("sent again");
    ASSERT_TRUE(handIn(again));
    for (const std::string& name : who) {
      ASSERT_EQ(pendingIds(name, "h1"), std::vector<uint32_t>{960}) << name;
      EXPECT_EQ(hub->messageBoxes().at(Address(name, "h1")).pending().front().getData(),
                "sent again");
      EXPECT_TRUE(hub->messageBoxes().at(Address(name, "h1")).noBroadcast().empty()) << name;
    }
    EXPECT_TRUE(pendingIds("bob", "h1").empty());
  }
}

// A box stored with a long no-broadcast list (as older runs let it grow)
// loads, and the start keeps only the ids of listed broadcasts.
TEST_F(BroadcastTest, AStoredLongNoBroadcastListShrinksAfterARestart) {
  box("bob");
  ASSERT_TRUE(hub->place(wide(7, "nobody", "*"), true));
  MessageBox stored(nullptr, Address("bob", "h"));
  for (uint32_t id = 1; id <= 8000; ++id) stored.addNoBroadcast(id);
  Vemora::ObjectFiler filer;
  ASSERT_TRUE(stored.save(filer));
  state.write("msgboxes/bob__h/msgbox.txt", filer.toString());
  ASSERT_GT(state.read("msgboxes/bob__h/msgbox.txt").size(), 30000u);
  hub = std::make_unique<RelayHub>(&stop, 1, argv);
  hub->backup().setDirectory(state.windows);
  ASSERT_TRUE(hub->restoreBackup());
  EXPECT_EQ(hub->messageBoxes().at(Address("bob", "h")).noBroadcast(), Vemora::IdSet{7});
  EXPECT_NE(state.read("msgboxes/bob__h/msgbox.txt").find("NoBroadcast(string){7}"),
            std::string::npos);
}

using testsupport::freePort;

// A box whose name maps to the same standard name as the broadcast's target
// name is given it by the per-box offer, without a pattern match.
TEST(BroadcastMapping, SameStandardNameReachesANewBox) {
  const std::string drive = relayhub_test::driveC();
  std::filesystem::remove_all(drive + "/bmap");
  std::filesystem::create_directories(drive + "/bmap/maps");
  std::ofstream(drive + "/bmap/maps/targetnames.mmap") << "*_$=$1\n";
  std::ofstream(drive + "/bmap/hub.conf")
      << "relayhub()=\"\"{ port(Integer)=" << freePort()
      << "{}\n max-connections(Integer)=2{}\n mappings(DirName)=\"C:/bmap/maps\"{}\n}\n"
         "Vemora()=\"\"{ directories()=\"\"{ temp(DirName)=\"C:/bmap/tmp\"{}\n"
         " bin(DirName)=\"C:/bmap/bin\"{}\n log(DirName)=\"C:/bmap/log\"{}\n}}\n";
  std::atomic<bool> stop{false};
  const char* argv[] = {"relayhub", "-c", "C:/bmap/hub.conf"};
  const relayhub_test::StartupLogFolder startupLog("bmap/startup");
  RelayHub hub(&stop, 3, const_cast<char**>(argv));
  ASSERT_TRUE(hub.configure());

  hub.getMessageBox(Address("h1_agent", "h"));
  Message m(40);
  m.setSource("sender", "h");
  m.setTargetExact(Address("h2_agent", "*"));
  hub.broadcast(m);
  // A new broadcast offered to existing boxes matches patterns only.
  EXPECT_TRUE(hub.messageBoxes().at(Address("h1_agent", "h")).pending().empty());
  hub.reBroadcast(Address("h1_agent", "h"));
  EXPECT_EQ(hub.messageBoxes().at(Address("h1_agent", "h")).pending().size(), 1u);
  hub.getMessageBox(Address("h3_agent", "h"));
  hub.getMessageBox(Address("h3_other", "h"));
  EXPECT_EQ(hub.messageBoxes().at(Address("h3_agent", "h")).pending().size(), 1u);
  EXPECT_TRUE(hub.messageBoxes().at(Address("h3_other", "h")).pending().empty());
}

}  // namespace
