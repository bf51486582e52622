#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ObjectFiler.h"
#include "platform/Clock.h"
#include "relayhub/MessageBox.h"
#include "relayhub/RHBackup.h"
#include "relayhub/TestState.h"
#include "support/ScopeGuard.h"

using relayhub_test::TestState;
using Vemora::Address;
using Vemora::IdSet;
using Vemora::Message;
using Vemora::MessageBox;
using Vemora::ObjectFiler;
using Vemora::RHBackup;

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  MessageBoxTest() { store.setDirectory(state.windows); }

  static Message msg(uint32_t id, int priority = Message::kNormal) {
    Message m(id);
    m.setSource("sender", "h");
    m.setTarget(Address("bob", "pc"));
    m.setPriority(priority);
    return m;
  }
  bool unsent(uint32_t id) const {
    return state.exists("msgboxes/bob__pc/unsent/" + std::to_string(id) + ".txt");
  }
  bool unconfirmed(uint32_t id) const {
    return state.exists("msgboxes/bob__pc/unconfirmed/" + std::to_string(id) + ".txt");
  }

  TestState state;
  RHBackup store;
  Address bob{"bob", "pc"};
};

TEST_F(MessageBoxTest, AddReplacesTheSameIdAndKeepsTheHighCount) {
  MessageBox box(&store, bob);
  EXPECT_TRUE(box.addMessage(msg(1, Message::kHigh)));
  EXPECT_TRUE(box.addMessage(msg(2)));
  EXPECT_TRUE(box.addMessage(msg(1)));
  ASSERT_EQ(box.pending().size(), 2u);
  EXPECT_EQ(box.pending().back().getId(), 1u);
  EXPECT_EQ(box.highCount(), 0);
  EXPECT_TRUE(box.addMessage(msg(2, Message::kHigh)));
  EXPECT_EQ(box.highCount(), 1);
  EXPECT_TRUE(unsent(1));
  EXPECT_TRUE(unsent(2));
}

TEST_F(MessageBoxTest, MessagesKeepTheirTargetAsRead) {
  MessageBox box(&store, bob);
  Message m = msg(3);
  m.setTargetExact(Address("BOB", "PC"));
  box.addMessage(m);
  EXPECT_EQ(box.pending().front().getTarget(), Address("BOB", "PC"));
  EXPECT_TRUE(unsent(3));  // stored in the box's own folder
}

TEST_F(MessageBoxTest, NoUnsentCopyForNowhereButOneForABroadcastCopy) {
  MessageBox box(&store, Address("x", "nowhere"));
  box.addMessage(msg(4));  // a box at host "nowhere" stores nothing
  EXPECT_FALSE(state.exists("msgboxes/x__nowhere/unsent/4.txt"));
  // A broadcast's copy is stored in the box like any other message.
  MessageBox other(&store, bob);
  Message b = msg(5);
  b.setBroadcast(true);
  other.addMessage(b);
  EXPECT_TRUE(unsent(5));
  EXPECT_EQ(other.pending().size(), 1u);
}

TEST_F(MessageBoxTest, ExtractHandsOutOldestFirst) {
  struct Case {
    int total, highAmongFirst, max;
    size_t expectOut, expectLeft;
    int expectHigh;
    bool notifiedAfter;
  };
  const Case cases[] = {
      {25, 3, 20, 20, 5, 0, false},
      {7, 2, 20, 7, 0, 0, false},
      {5, 1, 0, 0, 5, 1, true},
      {5, 0, 0, 0, 5, 0, false},
  };
  for (const Case& c : cases) {
    MessageBox box(nullptr, bob);
    for (int i = 1; i <= c.total; ++i) {
      box.addMessage(msg(static_cast<uint32_t>(i), i <= c.highAmongFirst ? Message::kHigh : 0));
    }
    box.setHaveNotified(true);
    box.setLastActivity(1);
    std::list<Message> out;
    box.extract(out, static_cast<uint32_t>(c.max));
    EXPECT_EQ(out.size(), c.expectOut);
    EXPECT_EQ(box.pending().size(), c.expectLeft);
    EXPECT_EQ(box.highCount(), c.expectHigh);
    EXPECT_EQ(box.haveNotified(), c.notifiedAfter) << c.total << "/" << c.max;
    EXPECT_GT(box.getLastActivity(), 1u);
    if (!out.empty()) {
      EXPECT_EQ(out.front().getId(), 1u);
    }
  }
}

// A fetch's extraction passes over the timed-out messages it meets: they
// leave the queue for the caller to drop and take no live message's place,
// however many there are; those behind the last message handed out wait.
// Each letter is one message, in queue order: 'o' live, 'x' timed out,
// 'X' timed out and HIGH.
TEST_F(MessageBoxTest, ExtractPassesOverTimedOutMessages) {
  const struct {
    std::string queue;
    size_t expectTimedOut, expectLeft;
    int expectHigh;
  } cases[] = {
      {std::string(60, 'x') + "ooo", 60, 0, 0},
      {std::string(60, 'x') + std::string(25, 'o'), 60, 5, 0},
      {"ooooo" + std::string(30, 'X') + std::string(25, 'o'), 30, 10, 0},
      {"xxxxx" + std::string(20, 'o') + "XXXXX", 5, 5, 5},
      {std::string(40, 'x'), 40, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    MessageBox box(nullptr, bob);
    std::vector<uint32_t> live;
    for (size_t i = 0; i < c.queue.size(); ++i) {
      const uint32_t id = static_cast<uint32_t>(i + 1);
      Message m = msg(id, c.queue[i] == 'X' ? Message::kHigh : Message::kNormal);
      if (c.queue[i] == 'o') {
        live.push_back(id);
      } else {
        m.setTimeoutTicks(0);
      }
      box.addMessage(m);
    }
    box.setHaveNotified(true);
    std::list<Message> out, timedOut;
    box.extract(out, 20, &timedOut);
    std::vector<uint32_t> handed;
    for (const Message& m : out) handed.push_back(m.getId());
    live.resize(std::min(live.size(), size_t{20}));
    EXPECT_EQ(handed, live);
    EXPECT_EQ(timedOut.size(), c.expectTimedOut);
    for (const Message& m : timedOut) EXPECT_TRUE(m.hasTimedOut()) << m.getId();
    EXPECT_EQ(box.pending().size(), c.expectLeft);
    EXPECT_EQ(box.highCount(), c.expectHigh);
    EXPECT_EQ(box.haveNotified(), c.expectHigh != 0);
  }
}

// A message dropped for timing out, waiting or handed out, leaves its
// stored copies to removeStale, which skips an id placed again meanwhile
// (its files are the new message's); CLEAR takes what is left.
TEST_F(MessageBoxTest, TimedOutMessagesLeaveTheirCopiesToRemoveStale) {
  MessageBox box(&store, bob);
  for (uint32_t id = 1; id <= 5; ++id) {
    Message m = msg(id);
    if (id != 5) m.setTimeoutTicks(0);
    ASSERT_TRUE(box.addMessage(m));
  }
  box.dropTimedOutWaiting(4);
  std::list<Message> out, timedOut;
  box.extract(out, 20, &timedOut);
  ASSERT_EQ(out.size(), 1u);
  for (const Message& m : timedOut) box.dropTimedOut(m.getId());
  EXPECT_EQ(box.staleCount(), 4u);
  for (uint32_t id = 1; id <= 4; ++id) EXPECT_TRUE(unsent(id)) << id;
  ASSERT_TRUE(box.addMessage(msg(3)));
  EXPECT_EQ(box.removeStale(3), 1u);
  EXPECT_TRUE(unsent(3)) << "the new message's copy went";
  size_t gone = 0;
  for (uint32_t id : {1u, 2u, 4u}) gone += unsent(id) ? 0 : 1;
  EXPECT_EQ(gone, 2u);
  box.clearMessages();
  EXPECT_EQ(box.staleCount(), 0u);
  for (uint32_t id = 1; id <= 4; ++id) EXPECT_FALSE(unsent(id)) << id;
  EXPECT_TRUE(unsent(5)) << "handed out, not waiting";
}

TEST_F(MessageBoxTest, UnconfirmedCopiesAndTheirWithdrawal) {
  MessageBox box(&store, bob);
  box.addMessage(msg(10));
  std::list<Message> out;
  box.extract(out, 20);
  ASSERT_EQ(out.size(), 1u);
  // Extraction touches no file; holding unconfirmed writes the second copy.
  EXPECT_TRUE(unsent(10));
  EXPECT_TRUE(box.addUnconfirmed(out.front()));
  EXPECT_TRUE(unconfirmed(10));
  EXPECT_EQ(box.unconfirmed().size(), 1u);
  // A confirmation withdraws the copy and both stored files.
  box.removeUnconfirmed(10);
  EXPECT_TRUE(box.unconfirmed().empty());
  EXPECT_FALSE(unsent(10));
  EXPECT_FALSE(unconfirmed(10));
}

// A held message queued again (its delivery was not acknowledged, or the
// daemon restarted) is one message: its confirmation withdraws the queued
// copy too. A message of another sender under the same id stays.
TEST_F(MessageBoxTest, AConfirmationWithdrawsTheHeldMessageQueuedAgain) {
  struct Case {
    const char* source;
    bool stays;
  };
  for (const Case& c : {Case{"sender", false}, Case{"other", true}}) {
    SCOPED_TRACE(c.source);
    MessageBox box(&store, bob);
    box.addMessage(msg(10));
    std::list<Message> out;
    box.extract(out, 20);
    ASSERT_TRUE(box.addUnconfirmed(out.front()));
    Message again = msg(10);
    again.setSource(c.source, "h");
    box.addMessage(again);
    box.removeUnconfirmed(10);
    EXPECT_EQ(box.hasPending(10), c.stays);
    EXPECT_EQ(unsent(10), c.stays);
    EXPECT_FALSE(unconfirmed(10));
    box.clearMessages();
  }
  // Restored from disk with both copies: the same.
  {
    MessageBox box(&store, bob);
    box.addMessage(msg(11));
    std::list<Message> out;
    box.extract(out, 20);
    ASSERT_TRUE(box.addUnconfirmed(out.front()));
  }
  MessageBox restored(&store, bob);
  restored.loadUnsent();
  restored.loadUnconfirmed();
  ASSERT_TRUE(restored.hasPending(11));
  restored.removeUnconfirmed(11);
  EXPECT_FALSE(restored.hasPending(11));
  EXPECT_FALSE(unsent(11));
}

TEST_F(MessageBoxTest, RavenAndNocacheAreNotHeldButForgottenOnceDelivered) {
  MessageBox box(&store, bob);
  const char* headers[] = {"RAVEN", "xNOCACHEx", "raven"};
  uint32_t id = 20;
  for (const char* h : headers) {
    Message m = msg(id);
    m.setHeader(h);
    box.addMessage(m);
    std::list<Message> out;
    box.extract(out, 20);
    box.addUnconfirmed(out.front());
    const bool held = std::string(h) == "raven";
    EXPECT_EQ(box.unconfirmed().count(id) != 0, held) << h;
    box.forgetDelivered(id);
    // A message held unconfirmed keeps its copies until it is confirmed;
    // one that is not held is done with once delivered.
    EXPECT_EQ(unsent(id), held) << h;
    ++id;
  }
}

// The held copies are read from the copies' states: a copy on its way that
// is never held ("NOCACHE") or whose held copy went at a put-back is not
// among them, however it is read.
TEST_F(MessageBoxTest, TheHeldCopiesAreOnlyWhatIsHeld) {
  MessageBox box(&store, bob);
  Message nocache = msg(2);
  nocache.setHeader("NOCACHE");
  for (const Message& m : {msg(1), nocache, msg(3)}) ASSERT_TRUE(box.addMessage(m));
  std::list<Message> out;
  box.extract(out, 20);
  for (const Message& m : out) ASSERT_TRUE(box.addUnconfirmed(m));
  box.markReceived(out.front());
  const auto ids = [&box]() {
    std::vector<uint32_t> held;
    for (const auto& [id, copy] : box.unconfirmed()) {
      EXPECT_EQ(copy.getId(), id);
      held.push_back(id);
    }
    return held;
  };
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(box.unconfirmed().size(), 2u);
  EXPECT_EQ(box.unconfirmed().count(2), 0u);
  EXPECT_TRUE(box.unconfirmed().find(2) == box.unconfirmed().end());
  EXPECT_THROW(box.unconfirmed().at(2), std::out_of_range);
  EXPECT_EQ(box.unconfirmed().find(3)->second.getId(), 3u);
  // Put back before its "ACK": 3's held copy goes; 2 is still on its way.
  EXPECT_TRUE(box.putBack({out.back()}).empty());
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1}));
  const std::map<uint32_t, Message> copy = box.unconfirmed();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.begin()->first, 1u);
  EXPECT_FALSE(box.unconfirmed().empty());
}

TEST_F(MessageBoxTest, ForgetDeliveredKeepsAPendingCopyOfTheSameId) {
  MessageBox box(&store, bob);
  box.addMessage(msg(30));
  box.forgetDelivered(30);
  EXPECT_TRUE(unsent(30));
}

TEST_F(MessageBoxTest, UpdateWritesOnlyOnChangeAndRequeuesForANewInstance) {
  MessageBox box(&store, bob);
  box.update(0, 0);
  EXPECT_FALSE(state.exists("msgboxes/bob__pc/msgbox.txt"));
  box.update(9000, 0);
  EXPECT_NE(state.read("msgboxes/bob__pc/msgbox.txt").find("Port(int){9000}"), std::string::npos);
  box.addMessage(msg(40));
  std::list<Message> out;
  box.extract(out, 20);
  box.addUnconfirmed(out.front());
  box.setHaveNotified(true);
  box.update(9000, 0);
  EXPECT_TRUE(box.pending().empty());
  box.update(9000, 7);
  EXPECT_EQ(box.getId(), 7);
  ASSERT_EQ(box.pending().size(), 1u);
  EXPECT_EQ(box.unconfirmed().count(40), 1u) << "queued again, it must stay held";
  EXPECT_TRUE(box.isHeldAgain(40));
  EXPECT_FALSE(box.haveNotified());
  EXPECT_TRUE(unsent(40));
  EXPECT_TRUE(unconfirmed(40));
}

TEST_F(MessageBoxTest, StoredFormRoundTripsSignedIdsAndNoBroadcast) {
  MessageBox box(&store, bob);
  box.update(-5, -123456);
  box.addNoBroadcast(12);
  box.addNoBroadcast(7);
  const std::string text = state.read("msgboxes/bob__pc/msgbox.txt");
  EXPECT_NE(text.find("NoBroadcast(string){7,12}"), std::string::npos) << text;
  EXPECT_NE(text.find("ID(int){-123456}"), std::string::npos);
  ObjectFiler filer;
  ASSERT_TRUE(filer.parse(text));
  MessageBox back(&store);
  ASSERT_TRUE(back.load(filer));
  EXPECT_EQ(back.getAddress(), bob);
  EXPECT_EQ(back.getId(), -123456);
  EXPECT_EQ(back.getPort(), -5);
  EXPECT_EQ(back.noBroadcast(), (IdSet{7, 12}));

  box.removeNoBroadcast(7);
  box.removeNoBroadcast(12);
  EXPECT_NE(state.read("msgboxes/bob__pc/msgbox.txt").find("NoBroadcast(string){}"),
            std::string::npos);
  ObjectFiler none;
  ASSERT_TRUE(none.parse("Other(object){}\n"));
  EXPECT_FALSE(back.load(none));
}

TEST_F(MessageBoxTest, RestoreLoadsPendingAndUnconfirmedCopies) {
  {
    MessageBox box(&store, bob);
    box.addMessage(msg(1, Message::kHigh));
    box.addMessage(msg(2, Message::kHigh));
    box.addMessage(msg(3));
    std::list<Message> out;
    box.extract(out, 1);
    box.addUnconfirmed(out.front());
  }
  state.write("msgboxes/bob__pc/unsent/99.txt", "garbage");
  MessageBox restored(&store, bob);
  restored.loadUnsent();
  restored.loadUnconfirmed();
  EXPECT_EQ(restored.pending().size(), 3u);  // 1 (still unsent on disk), 2, 3
  EXPECT_EQ(restored.highCount(), 2);
  EXPECT_EQ(restored.unconfirmed().count(1), 1u);
  for (const Message& m : restored.pending()) EXPECT_EQ(m.getTarget(), bob);
}

TEST_F(MessageBoxTest, ClearRemovesEverythingStored) {
  MessageBox box(&store, bob);
  box.addMessage(msg(50, Message::kHigh));
  box.addMessage(msg(51));
  std::list<Message> out;
  box.extract(out, 1);
  box.addUnconfirmed(out.front());
  box.clearMessages();
  box.clearUnconfirmed();
  EXPECT_TRUE(box.pending().empty());
  EXPECT_EQ(box.highCount(), 0);
  EXPECT_FALSE(unsent(50));
  EXPECT_FALSE(unsent(51));
  EXPECT_FALSE(unconfirmed(50));
}

// A box with many waiting messages answers every question about one id
// through its index: adding, replacing, removing, holding, confirming and
// queueing again walk none of the waiting messages; handing out walks only
// what it hands out.
TEST_F(MessageBoxTest, ADeepBoxWalksNoneOfItsWaitingMessagesPerId) {
  constexpr uint32_t kWaiting = 20000;
  MessageBox box(nullptr, bob);
  for (uint32_t id = 1; id <= kWaiting; ++id) {
    box.addMessage(msg(id, id % 100 == 0 ? Message::kHigh : Message::kNormal));
  }
  const uint64_t before = box.pending().visits();
  for (uint32_t id = 1; id <= kWaiting; id += 7) EXPECT_TRUE(box.hasPending(id));
  box.addMessage(msg(5, Message::kHigh));  // replaced: now the newest
  box.removeMessage(6);
  std::list<Message> out;
  box.extract(out, 20);
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out.front().getId(), 1u);
  for (const Message& m : out) EXPECT_TRUE(box.addUnconfirmed(m));
  // Handed out and queued again: its confirmation withdraws both.
  box.addMessage(out.front());
  box.removeUnconfirmed(1);
  EXPECT_FALSE(box.hasPending(1));
  box.forgetDelivered(2);
  box.queueHeldWithoutPending();
  EXPECT_EQ(box.pending().visits(), before + 20);
  EXPECT_EQ(box.pending().size(), kWaiting - 2u);  // 6 removed, 1 confirmed
  EXPECT_EQ(box.pending().back().getId(), 22u);
  EXPECT_EQ(box.highCount(), 201);
  // The map keeps a copy of each box: it answers from its own index.
  MessageBox copy(box);
  copy.removeMessage(kWaiting);
  EXPECT_FALSE(copy.hasPending(kWaiting));
  EXPECT_TRUE(box.hasPending(kWaiting));
  EXPECT_EQ(copy.highCount(), 200);
}

// The no-broadcast list of a stored box loads however long it grew, and the
// box file is written again only when the list changes.
TEST_F(MessageBoxTest, ALongNoBroadcastListLoadsAndShrinksToWhatIsListed) {
  std::string ids;
  for (uint32_t id = 1; id <= 8000; ++id) ids += (id == 1 ? "" : ",") + std::to_string(id);
  std::string text;
  {
    ObjectFiler saved;
    ASSERT_TRUE(MessageBox(&store, bob).save(saved));
    saved.toString(text);
  }
  const std::string empty = "NoBroadcast(string){}";
  ASSERT_NE(text.find(empty), std::string::npos) << text;
  text.replace(text.find(empty), empty.size(), "NoBroadcast(string){" + ids + "}");
  ObjectFiler filer;
  ASSERT_TRUE(filer.parse(text));
  MessageBox box(&store);
  ASSERT_TRUE(box.load(filer));
  ASSERT_EQ(box.noBroadcast().size(), 8000u);
  EXPECT_EQ(*(box.noBroadcast().end() - 1), 8000u);

  box.keepNoBroadcast({7, 12, 9000});
  EXPECT_EQ(box.noBroadcast(), (IdSet{7, 12}));
  EXPECT_NE(state.read("msgboxes/bob__pc/msgbox.txt").find("NoBroadcast(string){7,12}"),
            std::string::npos);
  // Nothing changes: nothing is written.
  const std::string marker = "written before";
  state.write("msgboxes/bob__pc/msgbox.txt", marker);
  box.keepNoBroadcast({7, 12});
  box.addNoBroadcast(7);
  box.removeNoBroadcast(99);
  EXPECT_EQ(state.read("msgboxes/bob__pc/msgbox.txt"), marker);
  box.keepNoBroadcast({});
  EXPECT_TRUE(box.noBroadcast().empty());
  EXPECT_NE(state.read("msgboxes/bob__pc/msgbox.txt").find("NoBroadcast(string){}"),
            std::string::npos);
}

}  // namespace

namespace {

// A fetch put back queues again, at the front, what the box holds as it
// handed it out; what the agent had received stays held and nothing is
// noted, what it never received is held no more (its held copy goes, its
// unsent copy stays). Another message held since under the id is newer;
// a message the box no longer holds is handed back to the caller. The
// clock moves at every look, as it may on a loaded machine: the stored
// text of a message carries the time it has left, so two texts of one
// message differ.
TEST_F(MessageBoxTest, AFetchPutBackWaitsAsItWas) {
  std::atomic<uint32_t> tick{1000000};
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  platform::setTickSource([&tick] { return tick++; });
  MessageBox box(&store, bob);
  ASSERT_TRUE(box.addMessage(msg(1, Message::kHigh)));
  ASSERT_TRUE(box.addMessage(msg(2)));
  store.setGroupCommit(true);
  std::list<Message> out;
  box.extract(out, 20);
  for (const Message& m : out) ASSERT_TRUE(box.addUnconfirmed(m));
  box.markReceived(out.front());
  const uint64_t changes = store.changeCount();
  EXPECT_TRUE(box.putBack({out.front()}).empty());
  EXPECT_EQ(store.changeCount(), changes) << "a stored copy was noted again";
  EXPECT_TRUE(box.hasPending(1));
  EXPECT_EQ(box.unconfirmed().count(1), 1u) << "received, it stays held";
  EXPECT_EQ(box.highCount(), 1);
  EXPECT_TRUE(box.putBack({out.front()}).empty());
  EXPECT_EQ(box.pending().size(), 1u) << "queued twice";

  Message other = msg(2);
  other.setData("another message under the id");
  EXPECT_TRUE(box.putBack({other}).empty());
  EXPECT_FALSE(box.hasPending(2)) << "not the message held";
  EXPECT_TRUE(box.putBack({out.back()}).empty());
  EXPECT_EQ(box.pending().back().getId(), 2u) << "not at the end";
  EXPECT_EQ(box.unconfirmed().count(2), 0u) << "never received, yet held";
  EXPECT_EQ(store.changeCount(), changes + 1) << "its held copy's removal";
  box.withdrawHeld(1);
  EXPECT_FALSE(box.hasPending(1)) << "a withdrawn held message stays queued";
  EXPECT_EQ(box.putBack({out.front()}).size(), 1u) << "withdrawn, yet queued again";
  EXPECT_FALSE(box.hasPending(1));
  store.setGroupCommit(false);
}

// A held copy a refused request gives back after its withdrawal reached
// the disk is written as it was: a received one alone, one a restart found
// on its way as a second name of its unsent copy, so the next start reads
// it back the same.
TEST_F(MessageBoxTest, AHeldCopyGivenBackIsStoredAsItWas) {
  store.setGroupCommit(true);
  const testsupport::ScopeGuard onTheSpot([this] { store.setGroupCommit(false); });
  for (const bool unsure : {false, true}) {
    SCOPED_TRACE(unsure ? "unsure" : "received");
    const uint32_t id = unsure ? 8 : 7;
    MessageBox box(&store, bob);
    box.giveBackHeld(msg(id), true, unsure);
    EXPECT_EQ(box.holdsUnsure(id), unsure);
    EXPECT_TRUE(box.isHeldAgain(id));
    ASSERT_TRUE(store.sync());
    EXPECT_TRUE(unconfirmed(id));
    EXPECT_EQ(unsent(id), unsure);
    EXPECT_EQ(store.heldIsUnsent(bob, id), unsure);
    MessageBox restored(&store, bob);
    restored.loadUnsent();
    restored.loadUnconfirmed();
    restored.queueHeldWithoutPending();
    EXPECT_EQ(restored.holdsUnsure(id), unsure);
    EXPECT_TRUE(restored.hasPending(id));
    EXPECT_EQ(restored.unconfirmed().count(id), 1u);
  }
}

}  // namespace

namespace {

// The replies of one request wait behind each other under its id; any later
// message of the id (another request's reply, another sender's message)
// replaces all of them, with the high count and the stored copy right.
TEST_F(MessageBoxTest, ALaterMessageReplacesEveryReplyOfItsId) {
  MessageBox box(&store, bob);
  Message status = msg(502), help = msg(502);
  status.setData("status");
  help.setData("help");
  ASSERT_TRUE(box.addMessage(status, 1));
  ASSERT_TRUE(box.addMessage(help, 1));
  ASSERT_TRUE(box.addMessage(msg(77, Message::kHigh)));
  EXPECT_EQ(box.pending().size(), 3u) << "one request's replies all wait";
  Message later = msg(502);
  later.setData("a later request's reply");
  ASSERT_TRUE(box.addMessage(later, 2));
  EXPECT_EQ(box.pending().size(), 2u);
  Message carol = msg(502);
  carol.setSource("carol", "h");
  carol.setData("carol's 502");
  ASSERT_TRUE(box.addMessage(carol));
  ASSERT_EQ(box.pending().size(), 2u);
  EXPECT_EQ(box.highCount(), 1);
  EXPECT_EQ(box.pending().back().getData(), "carol's 502");
  std::string text;
  ASSERT_TRUE(store.readUnsent(bob, "502.txt", text));
  EXPECT_NE(text.find("carol's 502"), std::string::npos);
  box.removeMessage(502);
  EXPECT_FALSE(box.hasPending(502));
  EXPECT_FALSE(unsent(502));
}

// A held message counts as received only once acknowledged: until then the
// withdrawal of a reused id leaves it; once received, it takes it.
TEST_F(MessageBoxTest, OnlyAReceivedHeldMessageIsWithdrawn) {
  MessageBox box(&store, bob);
  ASSERT_TRUE(box.addMessage(msg(5)));
  std::list<Message> out;
  box.extract(out, 20);
  ASSERT_TRUE(box.addUnconfirmed(out.front()));
  box.withdrawHeld(5);
  EXPECT_EQ(box.unconfirmed().count(5), 1u) << "withdrawn on its way out";
  box.markReceived(out.front());
  box.withdrawHeld(5);
  EXPECT_EQ(box.unconfirmed().count(5), 0u);
  EXPECT_FALSE(unsent(5));
  EXPECT_FALSE(unconfirmed(5));

  // Cleared on its way out, it is not queued again when put back.
  ASSERT_TRUE(box.addMessage(msg(6)));
  out.clear();
  box.extract(out, 20);
  ASSERT_TRUE(box.addUnconfirmed(out.front()));
  box.clearUnconfirmed();
  EXPECT_TRUE(box.putBack(out).empty());
  EXPECT_FALSE(box.hasPending(6));
}

}  // namespace

// A refused message of an id whose earlier message is on its way out is
// taken back, its write not dropped: with no replaced message to write
// again, the earlier message gets its unsent name back as the other name of
// its held copy, instead of losing it to a removal.
TEST_F(MessageBoxTest, ATakeBackKeepsTheUnsentNameOfAMessageOnItsWay) {
  MessageBox box(&store, bob);
  ASSERT_TRUE(box.addMessage(msg(50)));
  std::list<Message> out;
  box.extract(out, 20);
  ASSERT_TRUE(box.addUnconfirmed(out.front()));
  Message later = msg(50);
  later.setData("a later message of the id");
  store.setGroupCommit(true);
  box.addMessage(later);
  box.takeBack(50, {}, false);
  ASSERT_TRUE(store.sync());
  store.setGroupCommit(false);
  EXPECT_FALSE(box.hasPending(50));
  EXPECT_EQ(box.unconfirmed().count(50), 1u);
  EXPECT_TRUE(unsent(50)) << "the unsent name of the message on its way is gone";
  EXPECT_TRUE(unconfirmed(50));
  EXPECT_TRUE(store.heldIsUnsent(bob, 50)) << "not one file as before";
}

namespace {

// A start reads a held copy and its unsent copy as two files, each at its
// own tick. Held beside its queued copy, it is that very message: handed
// out again and put back, it stays held as it was (unsure, whether its two
// names are one file or two files holding that same message), and a
// confirmation takes it with both files. The clock moves at every look, as a slow start
// makes it.
TEST_F(MessageBoxTest, AHeldCopyReadBesideItsQueuedCopyStaysHeldThroughAPutBack) {
  std::atomic<uint32_t> tick{2000000};
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  platform::setTickSource([&tick] { return tick++; });
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "one file, two names" : "two files");
    const uint32_t id = linked ? 21 : 22;
    {
      // Group commit makes the held copy a second name of the unsent copy;
      // written on the spot, it is a file of its own.
      store.setGroupCommit(linked);
      MessageBox box(&store, bob);
      ASSERT_TRUE(box.addMessage(msg(id)));
      std::list<Message> out;
      box.extract(out, 20);
      ASSERT_TRUE(box.addUnconfirmed(out.front()));
      ASSERT_TRUE(store.sync());
      store.setGroupCommit(false);
    }
    ASSERT_EQ(store.heldIsUnsent(bob, id), linked);
    MessageBox restored(&store, bob);
    restored.loadUnsent();
    restored.loadUnconfirmed();
    ASSERT_TRUE(restored.holdsUnsure(id));
    std::list<Message> out;
    restored.extract(out, 20);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(restored.addUnconfirmed(out.front()));
    EXPECT_TRUE(restored.putBack(out).empty());
    EXPECT_EQ(restored.unconfirmed().count(id), 1u) << "put back, it is no longer held";
    EXPECT_TRUE(restored.holdsUnsure(id));
    EXPECT_FALSE(restored.holdsReceived(id));
    EXPECT_TRUE(unconfirmed(id));
    restored.confirmHeld(id);
    EXPECT_FALSE(restored.hasPending(id)) << "confirmed, it still waits";
    EXPECT_FALSE(unsent(id));
    EXPECT_FALSE(unconfirmed(id));
    // A failed row leaves nothing for the next.
    restored.clearUnconfirmed();
    restored.clearMessages();
  }
}

}  // namespace
