// Placing, extraction, the record of sent messages and the start-up restore,
// on a RelayHub that is built but not configured (no threads, no sockets).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <set>
#include <vector>

#include "common/ObjectFiler.h"
#include "common/TickTimer.h"
#include "platform/Clock.h"
#include "relayhub/RelayHub.h"
#include "relayhub/TestState.h"
#include "support/ScopeGuard.h"

using relayhub_test::TestState;
using Vemora::Address;
using Vemora::AddressSet;
using Vemora::Message;
using Vemora::MessageBox;
using Vemora::ObjectFiler;
using Vemora::RelayHub;

namespace {

class RelayHubPlacingTest : public ::testing::Test {
 protected:
  RelayHubPlacingTest() : hub(std::make_unique<RelayHub>(&stop, 1, argv)) {
    hub->backup().setDirectory(state.windows);
  }

  static Message msg(uint32_t id, const std::string& from, const std::string& to) {
    Message m(id);
    m.setSource(from, "h");
    m.setTarget(Address(to, "h"));
    m.setData("data of " + std::to_string(id));
    return m;
  }
  std::string file(const std::string& box, const char* kind, uint32_t id) const {
    return "msgboxes/" + box + "__h/" + kind + "/" + std::to_string(id) + ".txt";
  }
  // EXTR for an agent: what it is handed and acknowledges (held
  // unconfirmed in its box).
  std::list<Message> extract(const std::string& name, int32_t instance = 1) {
    std::list<Message> out;
    hub->extract(Address(name, "h"), out, 0, instance);
    received(Address(name, "h"), out);
    return out;
  }
  void received(const Address& address, const std::list<Message>& out) {
    for (const Message& m : out) hub->messageBoxes().at(address).markReceived(m);
  }
  void restart() {
    hub = std::make_unique<RelayHub>(&stop, 1, argv);
    hub->backup().setDirectory(state.windows);
    ASSERT_TRUE(hub->restoreBackup());
  }

  std::atomic<bool> stop{false};
  char name[9] = "relayhub";
  char* argv[2] = {name, nullptr};
  TestState state;
  std::unique_ptr<RelayHub> hub;
};

TEST_F(RelayHubPlacingTest, APlacedMessageCreatesAndStoresItsBox) {
  EXPECT_TRUE(hub->place(msg(1, "alice", "bob"), true));
  auto& boxes = hub->messageBoxes();
  ASSERT_EQ(boxes.count(Address("bob", "h")), 1u);
  const MessageBox& box = boxes.at(Address("bob", "h"));
  EXPECT_EQ(box.pending().size(), 1u);
  EXPECT_GT(box.getLastActivity(), 0u);
  EXPECT_TRUE(state.exists("msgboxes/bob__h/msgbox.txt"));
  EXPECT_TRUE(state.exists(file("bob", "unsent", 1)));
  EXPECT_EQ(hub->sentMessages().at(1).targets.count(Address("bob", "h")), 1u);
}

TEST_F(RelayHubPlacingTest, CentralAndWildcardTargetsDoNotReachABox) {
  Message central = msg(2, "alice", "b*b");
  central.setType(Message::kCentral);
  EXPECT_TRUE(hub->place(central, true));
  Message wide = msg(3, "alice", "bob");
  wide.setTarget(Address("bob", "*"));
  EXPECT_TRUE(hub->place(wide, true));
  Message single = msg(4, "alice", "b?b");
  EXPECT_TRUE(hub->place(single, true));
  EXPECT_TRUE(hub->messageBoxes().empty());
}

TEST_F(RelayHubPlacingTest, AFailedStoreIsReported) {
  state.write("msgboxes/bob__h/unsent", "a file where the folder should be");
  EXPECT_FALSE(hub->place(msg(5, "alice", "bob"), true));
  // The message is still queued in memory; a retry after the agent's resend
  // replaces it.
  EXPECT_EQ(hub->messageBoxes().at(Address("bob", "h")).pending().size(), 1u);
}

TEST_F(RelayHubPlacingTest, ExtractHoldsUnconfirmedAndAnotherSourceWithdrawsThem) {
  hub->place(msg(10, "alice", "bob"), true);
  ASSERT_EQ(extract("bob").size(), 1u);
  EXPECT_TRUE(state.exists(file("bob", "unconfirmed", 10)));
  // The same id from another source: the copy held for bob is withdrawn.
  hub->place(msg(10, "carol", "dave"), true);
  EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().empty());
  EXPECT_FALSE(state.exists(file("bob", "unconfirmed", 10)));
  EXPECT_FALSE(state.exists(file("bob", "unsent", 10)));
  EXPECT_TRUE(state.exists(file("dave", "unsent", 10)));
}

TEST_F(RelayHubPlacingTest, HandledWithdrawsEverywhereAndTheBroadcast) {
  hub->place(msg(20, "alice", "bob"), true);
  hub->place(msg(20, "alice", "carol"), true);
  extract("bob");
  extract("carol");
  Message wide = msg(20, "alice", "*");
  hub->broadcastList().push_back(wide);
  ASSERT_TRUE(hub->backup().writeBroadcast(20, "x"));
  hub->unCache(20, true, false);
  for (const char* who : {"bob", "carol"}) {
    EXPECT_TRUE(hub->messageBoxes().at(Address(who, "h")).unconfirmed().empty()) << who;
    EXPECT_FALSE(state.exists(file(who, "unconfirmed", 20))) << who;
  }
  EXPECT_TRUE(hub->broadcastList().empty());
  EXPECT_FALSE(state.exists("broadcast/20.txt"));
  // A confirmation never drops the record: a reused id still finds both.
  ASSERT_EQ(hub->sentMessages().count(20), 1u);
  EXPECT_EQ(hub->sentMessages().at(20).targets.size(), 2u);
}

// HANDLED takes the received copy of its id in every box that holds one,
// also where the record of sent messages no longer names the box (restarts
// and refused requests rebuild and drop it).
TEST_F(RelayHubPlacingTest, HandledReachesBoxesTheRecordDoesNotName) {
  const struct {
    const char* name;
    bool dropRecord;  // else only bob leaves the record's targets
  } cases[] = {{"bob not in the record", false}, {"no record", true}};
  uint32_t id = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    hub->place(msg(id, "alice", "bob"), true);
    hub->place(msg(id, "alice", "carol"), true);
    extract("bob");
    extract("carol");
    if (c.dropRecord) {
      hub->sentMessages().erase(id);
    } else {
      AddressSet carolOnly;
      carolOnly.insert(Address("carol", "h"));
      hub->sentMessages().at(id).targets = carolOnly;
    }
    hub->confirmEverywhere(id);
    for (const char* who : {"bob", "carol"}) {
      EXPECT_EQ(hub->messageBoxes().at(Address(who, "h")).unconfirmed().count(id), 0u) << who;
      EXPECT_FALSE(state.exists(file(who, "unconfirmed", id))) << who;
    }
  }
}

TEST_F(RelayHubPlacingTest, HandledLocalConfirmsOnlyTheSendersOwnBox) {
  hub->place(msg(30, "alice", "bob"), true);
  hub->place(msg(30, "alice", "carol"), true);
  extract("bob");
  extract("carol");
  // A broadcast of the same id is listed: bob's box is marked against it.
  hub->broadcastList().push_back(msg(30, "alice", "*"));
  Message confirm = msg(30, "bob", "relayhub");
  confirm.setSourceExact(Address("bob", "h"));
  hub->handledLocal(confirm);
  const MessageBox& bob = hub->messageBoxes().at(Address("bob", "h"));
  EXPECT_TRUE(bob.unconfirmed().empty());
  EXPECT_EQ(bob.noBroadcast().count(30), 1u);
  EXPECT_EQ(hub->messageBoxes().at(Address("carol", "h")).unconfirmed().size(), 1u);
  // A reused id handed in again clears the no-broadcast mark.
  hub->unCache(30, false, true);
  EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).noBroadcast().empty());
}

TEST_F(RelayHubPlacingTest, TimedOutMessagesAreDroppedWithTheirCopies) {
  for (uint32_t id : {40u, 41u, 42u}) {
    Message m = msg(id, "alice", "bob");
    if (id != 42) m.setTimeoutTicks(0);
    hub->place(m, true);
  }
  const auto out = extract("bob");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().getId(), 42u);
  EXPECT_FALSE(state.exists(file("bob", "unsent", 40)));
  EXPECT_FALSE(state.exists(file("bob", "unsent", 41)));
  // Received: its held copy alone keeps it.
  EXPECT_TRUE(state.exists(file("bob", "unconfirmed", 42)));
}

// A fetch from a box whose oldest messages have timed out, more of them
// than a fetch hands out, drops them all with their copies and hands out
// the live ones behind them: 60 timed out, then 3 (answered "all") or 25
// (20 and "more", then 5 and "all").
TEST_F(RelayHubPlacingTest, AFetchHandsOutTheLiveMessagesBehindTimedOutOnes) {
  const struct {
    const char* agent;
    uint32_t live;
    std::vector<size_t> fetches;  // the count of each fetch; the last one "all"
  } cases[] = {{"bob", 3, {3}}, {"carol", 25, {20, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    for (uint32_t id = 1; id <= 60 + c.live; ++id) {
      Message m = msg(id, "alice", c.agent);
      if (id <= 60) m.setTimeoutTicks(0);
      hub->place(m, true);
    }
    uint32_t next = 61;
    for (size_t i = 0; i < c.fetches.size(); ++i) {
      std::list<Message> out;
      const bool all = hub->extract(Address(c.agent, "h"), out, 0, 1);
      EXPECT_EQ(all, i + 1 == c.fetches.size());
      ASSERT_EQ(out.size(), c.fetches[i]);
      for (const Message& m : out) EXPECT_EQ(m.getId(), next++);
    }
    for (uint32_t id = 1; id <= 60; ++id) {
      EXPECT_FALSE(state.exists(file(c.agent, "unsent", id))) << id;
    }
    EXPECT_TRUE(hub->messageBoxes().at(Address(c.agent, "h")).pending().empty());
  }
}

// A fetch decides what has ended by one reading of the clock: a clock that
// passes the end of the messages it counted while the fetch goes on (every
// later reading 5 s on) takes none of them out of its answer. 25 messages
// ending 2 s after the fetch began, behind 5 that had ended before it: 20
// handed out and "more".
TEST_F(RelayHubPlacingTest, AFetchHandsOutWhatItCountedWhenTheClockPassesTheirEnd) {
  const uint32_t begin = static_cast<uint32_t>(Vemora::TickTimer().now());
  std::atomic<int> reads{-1};  // -1: the clock stands still
  const testsupport::ScopeGuard realTicks([] { platform::setTickSource(nullptr); });
  platform::setTickSource([&] {
    const int read = reads.load() < 0 ? -1 : reads.fetch_add(1);
    return begin + (read > 0 ? 5000u : 0u);
  });
  for (uint32_t id = 1; id <= 30; ++id) {
    Message m = msg(id, "alice", "bob");
    m.setTimeoutTicks(id <= 5 ? 0 : 2000);
    hub->place(m, true);
  }
  reads = 0;
  std::list<Message> out;
  EXPECT_FALSE(hub->extract(Address("bob", "h"), out, 0, 1)) << "the box held no more";
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out.front().getId(), 6u);
  EXPECT_GT(reads.load(), 1) << "the clock was read once: nothing moved";
  EXPECT_EQ(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().size(), 20u);
}

// A run of timed-out messages longer than one part leaves the disk a part
// at a time: the fetch removes the first part's copies, each later step
// (one per landing in the daemon) the next part's. A message placed again
// under the id of a copy still to go keeps its own file.
TEST_F(RelayHubPlacingTest, ALongRunOfTimedOutMessagesLeavesTheDiskAPartAtATime) {
  constexpr uint32_t kRun = RelayHub::kStaleRemovals + 44;
  const auto stored = [&] {
    size_t n = 0;
    for (uint32_t id = 1; id <= kRun; ++id) n += state.exists(file("bob", "unsent", id)) ? 1 : 0;
    return n;
  };
  for (uint32_t id = 1; id <= kRun + 1; ++id) {
    Message m = msg(id, "alice", "bob");
    if (id <= kRun) m.setTimeoutTicks(0);
    hub->place(m, true);
  }
  std::list<Message> out;
  EXPECT_TRUE(hub->extract(Address("bob", "h"), out, 0, 1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().getId(), kRun + 1);
  const size_t left = stored();
  EXPECT_EQ(left, kRun - RelayHub::kStaleRemovals);
  // One of them placed again, before its old copy went.
  uint32_t again = 0;
  for (uint32_t id = 1; id <= kRun && again == 0; ++id) {
    if (state.exists(file("bob", "unsent", id))) again = id;
  }
  ASSERT_NE(again, 0u);
  hub->place(msg(again, "alice", "bob"), true);
  hub->removeStaleCopies();
  EXPECT_EQ(stored(), 1u);
  EXPECT_TRUE(state.exists(file("bob", "unsent", again)));
  out.clear();
  hub->extract(Address("bob", "h"), out, 0, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().getId(), again);
}

TEST_F(RelayHubPlacingTest, SweepKeepsRecordsThatNeverExpire) {
  Message forever = msg(50, "alice", "bob");
  forever.setTimeout(0);
  Message gone = msg(51, "alice", "bob");
  gone.setCreationTicks(0);
  gone.setTimeoutTicks(1);
  hub->place(forever, true);
  hub->place(gone, true);
  // The fetch drops the timed-out 51 from the box.
  ASSERT_EQ(extract("bob").size(), 1u);
  hub->sweepSentMessages();
  EXPECT_EQ(hub->sentMessages().count(50), 1u);
  EXPECT_EQ(hub->sentMessages().count(51), 0u);
}

// bob holds 52 past its time-out: its record stays while he holds it, so
// a HANDLED after the time-out still withdraws the copy, from disk too.
TEST_F(RelayHubPlacingTest, AConfirmationAfterATimeOutWithdrawsTheHeldCopy) {
  Message soon = msg(52, "alice", "bob");
  soon.setTimeout(10);
  hub->place(soon, true);
  ASSERT_EQ(extract("bob").size(), 1u);
  // Its record's time is over.
  hub->sentMessages().at(52).expiry = 0;
  hub->sweepSentMessages();
  ASSERT_EQ(hub->sentMessages().count(52), 1u);
  hub->unCache(52, true, false);
  EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().empty());
  EXPECT_FALSE(state.exists(file("bob", "unconfirmed", 52)));
  EXPECT_FALSE(state.exists(file("bob", "unsent", 52)));
  hub->sweepSentMessages();
  EXPECT_EQ(hub->sentMessages().count(52), 0u);
}

// The held copy of `id` in the agent's box as if its 10-s time-out were over
// (its creation 20 s back), received by the agent or still on its way.
void holdAsTimedOut(RelayHub& hub, const std::string& agent, uint32_t id, bool received) {
  MessageBox& box = hub.messageBoxes().at(Address(agent, "h"));
  Message stale(box.unconfirmed().at(id));
  ASSERT_GT(stale.getCreationTicks(), 20000u);
  stale.setCreationTicks(stale.getCreationTicks() - 20000);
  ASSERT_TRUE(stale.hasTimedOut());
  ASSERT_TRUE(box.addUnconfirmed(stale));
  if (received) box.markReceived(stale);
}

// An agent that fetches and never confirms: once a message it received has
// timed out, the sweep or the agent's next fetch (same instance) drops its
// held copy, in memory and on disk, and the sweep its record. A message
// without a time-out stays held, and so does one still on its way out (its
// fetch decides; put back, it times out in the queue).
TEST_F(RelayHubPlacingTest, HeldCopiesGoOnceTheirMessagesTimeOut) {
  for (const bool bySweep : {true, false}) {
    SCOPED_TRACE(bySweep ? "the sweep" : "the next fetch");
    const std::string agent = bySweep ? "bob" : "carol";
    const uint32_t stale = bySweep ? 70 : 80, never = stale + 1, onItsWay = stale + 2;
    for (uint32_t id : {stale, never}) {
      Message m = msg(id, "alice", agent);
      m.setTimeout(id == never ? 0 : 10);
      hub->place(m, true);
    }
    ASSERT_EQ(extract(agent).size(), 2u);
    Message out = msg(onItsWay, "alice", agent);
    out.setTimeout(10);
    hub->place(out, true);
    std::list<Message> handedOut;
    hub->extract(Address(agent, "h"), handedOut, 0, 1);
    ASSERT_EQ(handedOut.size(), 1u);
    holdAsTimedOut(*hub, agent, stale, true);
    holdAsTimedOut(*hub, agent, onItsWay, false);

    if (bySweep) {
      hub->sweepSentMessages();
    } else {
      std::list<Message> none;
      hub->extract(Address(agent, "h"), none, 0, 1);
      EXPECT_TRUE(none.empty());
    }
    const MessageBox& box = hub->messageBoxes().at(Address(agent, "h"));
    EXPECT_EQ(box.unconfirmed().count(stale), 0u);
    EXPECT_FALSE(box.hasPending(stale));
    EXPECT_FALSE(state.exists(file(agent, "unconfirmed", stale)));
    EXPECT_FALSE(state.exists(file(agent, "unsent", stale)));
    EXPECT_EQ(box.unconfirmed().count(never), 1u);
    EXPECT_TRUE(state.exists(file(agent, "unconfirmed", never)));
    EXPECT_EQ(box.unconfirmed().count(onItsWay), 1u);
    if (bySweep) {
      EXPECT_EQ(hub->sentMessages().count(stale), 0u);
      EXPECT_EQ(hub->sentMessages().count(never), 1u);
    }
  }
}

// A fetch or the sweep looks through a box's held copies only once one may
// be due. A copy that joins them due sooner than every copy held already
// (fetched, or replaced by a copy due sooner; given back by a refused
// request; restored in memory; read at a start) must still go at the next
// look. In each case a fetch has just looked at a box whose one held copy
// is due in 1000 s. (After a start the held copies wait again, and a fetch
// would drop a timed-out one from the queue: the sweep decides there.)
TEST_F(RelayHubPlacingTest, AHeldCopyDueSoonerThanTheOthersGoesAtTheNextLook) {
  enum class Way { kFetched, kGivenBack, kRestoredInMemory, kReadAtStart };
  const struct {
    Way way;
    const char* agent;
    bool bySweep;
  } cases[] = {{Way::kFetched, "ann", false},
               {Way::kGivenBack, "ben", true},
               {Way::kRestoredInMemory, "cid", false},
               {Way::kReadAtStart, "dot", true}};
  uint32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const Address address(c.agent, "h");
    const uint32_t later = id++, sooner = id++;
    for (const uint32_t held : {later, sooner}) {
      Message m = msg(held, "alice", c.agent);
      m.setTimeout(held == later ? 1000 : 10);
      ASSERT_TRUE(hub->place(m, true));
    }
    ASSERT_EQ(extract(c.agent).size(), 2u);
    holdAsTimedOut(*hub, c.agent, sooner, true);
    const Message soonerCopy = hub->messageBoxes().at(address).unconfirmed().at(sooner);
    // Confirmed; then a fetch looks at `later` alone.
    hub->unCache(sooner, false, false);
    ASSERT_TRUE(extract(c.agent).empty());
    ASSERT_EQ(hub->messageBoxes().at(address).unconfirmed().count(later), 1u);

    uint32_t due = sooner;
    MessageBox& box = hub->messageBoxes().at(address);
    switch (c.way) {
      case Way::kFetched: {
        due = id++;
        Message m = msg(due, "alice", c.agent);
        m.setTimeout(10);
        ASSERT_TRUE(hub->place(m, true));
        ASSERT_EQ(extract(c.agent).size(), 1u);
        holdAsTimedOut(*hub, c.agent, due, true);
        break;
      }
      case Way::kGivenBack:
        box.giveBackHeld(soonerCopy, false, false);
        break;
      case Way::kRestoredInMemory:
        box.restoreHeld(soonerCopy, false, false);
        break;
      case Way::kReadAtStart:
        box.giveBackHeld(soonerCopy, false, false);
        restart();
        break;
    }
    ASSERT_EQ(hub->messageBoxes().at(address).unconfirmed().count(due), 1u);

    if (c.bySweep) {
      hub->sweepSentMessages();
    } else {
      EXPECT_TRUE(extract(c.agent).empty());
    }
    const MessageBox& after = hub->messageBoxes().at(address);
    EXPECT_EQ(after.unconfirmed().count(due), 0u);
    EXPECT_FALSE(after.hasPending(due));
    EXPECT_FALSE(state.exists(file(c.agent, "unconfirmed", due)));
    EXPECT_FALSE(state.exists(file(c.agent, "unsent", due)));
    EXPECT_EQ(after.unconfirmed().count(later), 1u);
  }
}

// bob's copy of a broadcast still listed times out while he holds it: the
// copy goes and his box is marked against the broadcast, as a withdrawal
// marks it, so a restart does not give it to him again.
// A box's copy of a broadcast is a file of the box like any other: its
// time-out takes it without barring the box from the broadcast.
TEST_F(RelayHubPlacingTest, ATimedOutBroadcastCopyGoesWithoutAMark) {
  extract("bob");
  Message wide = msg(90, "alice", "*");
  wide.setTimeout(10);
  ASSERT_TRUE(hub->place(wide, true));
  ASSERT_EQ(extract("bob").size(), 1u);
  holdAsTimedOut(*hub, "bob", 90, true);
  hub->sweepSentMessages();
  const MessageBox& box = hub->messageBoxes().at(Address("bob", "h"));
  EXPECT_EQ(box.unconfirmed().count(90), 0u);
  EXPECT_FALSE(state.exists(file("bob", "unconfirmed", 90)));
  EXPECT_FALSE(state.exists(file("bob", "unsent", 90)));
  EXPECT_EQ(box.noBroadcast().count(90), 0u);
}

TEST_F(RelayHubPlacingTest, RestoreBringsBoxesMessagesAndBroadcastsBack) {
  hub->place(msg(60, "alice", "bob"), true);
  hub->place(msg(61, "alice", "bob"), true);
  extract("bob");
  hub->place(msg(62, "alice", "carol"), true);
  {
    Message wide = msg(63, "alice", "*");
    ObjectFiler filer;
    ASSERT_TRUE(wide.save(filer));
    ASSERT_TRUE(hub->backup().writeBroadcast(63, filer.toString()));
  }
  state.write("msgboxes/broken__h/msgbox.txt", "garbage");
  state.write("broadcast/64.txt", "garbage");
  restart();
  auto& boxes = hub->messageBoxes();
  // The damaged box comes back from its folder's name, its file untouched.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(boxes.at(Address("broken", "h")).hasDamagedFile());
  const MessageBox& bob = boxes.at(Address("bob", "h"));
  // Handed out but unconfirmed: queued again and still held. The listed
  // broadcast is offered to the restored boxes, as to a new one.
  EXPECT_EQ(bob.pending().size(), 3u);
  EXPECT_EQ(bob.unconfirmed().size(), 2u);
  EXPECT_TRUE(bob.hasPending(63));
  EXPECT_EQ(boxes.at(Address("carol", "h")).pending().size(), 2u);
  ASSERT_EQ(hub->broadcastList().size(), 1u);
  EXPECT_EQ(hub->broadcastList().front().getId(), 63u);
  // Unreadable items are left where they are.
  EXPECT_EQ(state.read("msgboxes/broken__h/msgbox.txt"), "garbage");
  EXPECT_TRUE(state.exists("broadcast/64.txt"));
}

TEST_F(RelayHubPlacingTest, RestoreMovesAnOldDirectoryNameToItsUniqueName) {
  MessageBox box(&hub->backup(), Address("a\\b", "h"));
  ObjectFiler filer;
  ASSERT_TRUE(box.save(filer));
  state.write("msgboxes/a%b__h/msgbox.txt", filer.toString());
  Message m = msg(70, "alice", "x");
  m.setTargetExact(Address("a\\b", "h"));
  ObjectFiler mf;
  ASSERT_TRUE(m.save(mf));
  state.write("msgboxes/a%b__h/unsent/70.txt", mf.toString());
  restart();
  const auto& boxes = hub->messageBoxes();
  ASSERT_EQ(boxes.count(Address("a\\b", "h")), 1u);
  EXPECT_EQ(boxes.at(Address("a\\b", "h")).pending().size(), 1u);
  EXPECT_FALSE(state.exists("msgboxes/a%b__h"));
  EXPECT_TRUE(state.exists("msgboxes/" + Vemora::RHBackup::boxDirName(Address("a\\b", "h")) +
                           "/unsent/70.txt"));
}

}  // namespace

namespace {

TEST_F(RelayHubPlacingTest, ARestoredBoxCountsItsIdleTimeFromTheRestore) {
  hub->place(msg(80, "alice", "bob"), true);
  // A box file last rewritten two days ago, as after a long quiet run.
  MessageBox old(&hub->backup(), Address("bob", "h"));
  old.setLastActivity(static_cast<uint32_t>(time(nullptr)) - 2 * 86400);
  ASSERT_TRUE(old.writeBoxFile());
  restart();
  ASSERT_TRUE(hub->notifyAgents());
  EXPECT_EQ(hub->agentsTimeout(), 86400);
  hub->sweepBoxes();
  ASSERT_EQ(hub->messageBoxes().count(Address("bob", "h")), 1u);
  EXPECT_EQ(hub->messageBoxes().at(Address("bob", "h")).pending().size(), 1u);
  EXPECT_TRUE(state.exists(file("bob", "unsent", 80)));
}

}  // namespace

namespace {

// A record lives until its message expires, confirmed or not, while it can
// still do something at a reused id: withdraw a held copy, clear a
// no-broadcast mark, or follow a listed broadcast. One that can do none of
// these goes at the sweep, so memory follows what is held.
TEST_F(RelayHubPlacingTest, RecordsLiveWhileTheyCanWithdrawOrClearSomething) {
  const auto never = [&](uint32_t id, const std::string& to) {
    Message m = msg(id, "alice", to);
    m.setTimeout(0);
    return m;
  };
  // Confirmed in every box: HANDLED_LOCAL in one, HANDLED for the rest.
  hub->place(never(90, "bob"), true);
  hub->place(never(90, "carol"), true);
  extract("bob");
  extract("carol");
  Message confirm = msg(90, "bob", "relayhub");
  hub->handledLocal(confirm);
  hub->unCache(90, true, false);
  // Delivered without being held (header "RAVEN"), or in a box that went.
  Message admin = never(91, "dave");
  admin.setHeader("RAVEN");
  hub->place(admin, true);
  extract("dave");
  hub->place(never(92, "erin"), true);
  hub->messageBoxes().erase(Address("erin", "h"));
  // Still pending.
  hub->place(never(93, "frank"), true);
  // A listed broadcast whose only copy went with its box.
  hub->broadcastList().push_back(never(94, "*"));
  hub->place(never(94, "harry"), true);
  hub->messageBoxes().erase(Address("harry", "h"));
  // Waiting, its record's time over: kept while the box holds it.
  hub->place(never(95, "gina"), true);
  hub->sentMessages().at(95).expiry = 0;
  // Waiting, its ten seconds over: the sweep drops it, and its record.
  Message soon = msg(98, "alice", "gina");
  soon.setTimeout(10);
  soon.setCreationTicks(soon.getCreationTicks() - 10001);
  hub->place(soon, true);
  // Confirmed, but its box keeps a no-broadcast mark of the id.
  hub->place(never(97, "ivan"), true);
  extract("ivan");
  hub->unCache(97, false, false);
  hub->messageBoxes().at(Address("ivan", "h")).addNoBroadcast(97);

  const auto held = [&] {
    std::set<uint32_t> ids;
    for (const auto& entry : hub->sentMessages()) ids.insert(entry.first);
    return ids;
  };
  EXPECT_EQ(held(), (std::set<uint32_t>{90, 91, 92, 93, 94, 95, 97, 98}));
  hub->sweepSentMessages();
  EXPECT_EQ(held(), (std::set<uint32_t>{93, 94, 95, 97}));
  EXPECT_FALSE(hub->messageBoxes().at(Address("gina", "h")).hasPending(98));
  EXPECT_FALSE(state.exists(file("gina", "unsent", 98)));
  // A withdrawal by a second source still reaches the copies held.
  hub->place(msg(96, "alice", "bob"), true);
  extract("bob");
  hub->place(msg(96, "mallory", "carol"), true);
  EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().empty());
  EXPECT_EQ(hub->sentMessages().count(96), 1u);
}

// A confirmation drops its id's record at once where the sweep would drop
// it (no copy held, nothing to clear or reach), and keeps it otherwise.
TEST_F(RelayHubPlacingTest, AConfirmationDropsARecordThatCanDoNothingMore) {
  const struct {
    const char* name;
    bool carolHolds;  // a second copy, fetched by carol and not confirmed
    bool listed;      // the id is a listed broadcast
    bool everywhere;  // HANDLED instead of bob's HANDLED_LOCAL
    bool kept;
  } cases[] = {{"bob's only copy, HANDLED_LOCAL", false, false, false, false},
               {"carol still holds one", true, false, false, true},
               {"a listed broadcast's id", false, true, false, true},
               {"HANDLED of both copies", true, false, true, false}};
  uint32_t id = 130;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    hub->place(msg(id, "alice", "bob"), true);
    if (c.carolHolds) hub->place(msg(id, "alice", "carol"), true);
    extract("bob");
    extract("carol");
    if (c.listed) hub->broadcastList().push_back(msg(id, "alice", "*"));
    if (c.everywhere) {
      hub->confirmEverywhere(id);
    } else {
      Message confirm = msg(id, "bob", "relayhub");
      hub->handledLocal(confirm);
    }
    EXPECT_EQ(hub->sentMessages().count(id), c.kept ? 1u : 0u);
    EXPECT_TRUE(hub->messageBoxes().at(Address("bob", "h")).unconfirmed().empty());
    hub->broadcastList().clear();
  }
}

TEST_F(RelayHubPlacingTest, BoxesStoredWithCapitalsAreMergedAtStart) {
  // An earlier run kept "Upper@HostX" apart from "upper@hostx".
  auto storeBox = [&](const Address& a, std::initializer_list<uint32_t> unsent,
                      const std::string& dir) {
    MessageBox box(&hub->backup(), a);
    ObjectFiler filer;
    ASSERT_TRUE(box.save(filer));
    state.write("msgboxes/" + dir + "/msgbox.txt", filer.toString());
    for (uint32_t id : unsent) {
      Message m(id);
      m.setSource("alice", "h");
      m.setTargetExact(a);
      m.setData(dir + " " + std::to_string(id));
      ObjectFiler mf;
      ASSERT_TRUE(m.save(mf));
      state.write("msgboxes/" + dir + "/unsent/" + std::to_string(id) + ".txt", mf.toString());
    }
  };
  storeBox(Address("Upper", "HostX"), {1, 2}, "Upper__HostX");
  storeBox(Address("upper", "hostx"), {2, 3}, "upper__hostx");
  storeBox(Address("Solo", "H"), {4}, "Solo__H");
  state.write("msgboxes/Upper__HostX/unsent/5.txt", "garbage");
  restart();
  auto& boxes = hub->messageBoxes();
  EXPECT_EQ(boxes.count(Address("Upper", "HostX")), 0u);
  ASSERT_EQ(boxes.count(Address("upper", "hostx")), 1u);
  std::vector<uint32_t> ids;
  for (const Message& m : boxes.at(Address("upper", "hostx")).pending()) ids.push_back(m.getId());
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
  // The id both held stays in each place (the lower-case box's copy wins).
  EXPECT_TRUE(state.read("msgboxes/upper__hostx/unsent/2.txt").find("upper__hostx 2") !=
              std::string::npos);
  EXPECT_TRUE(state.exists("msgboxes/Upper__HostX/unsent/2.txt"));
  EXPECT_FALSE(state.exists("msgboxes/Upper__HostX/unsent/1.txt"));
  // What could not be read is not moved either.
  EXPECT_EQ(state.read("msgboxes/Upper__HostX/unsent/5.txt"), "garbage");
  EXPECT_FALSE(state.exists("msgboxes/upper__hostx/unsent/5.txt"));
  // A box with capitals and nothing in the way moves whole.
  ASSERT_EQ(boxes.count(Address("solo", "h")), 1u);
  EXPECT_EQ(boxes.at(Address("solo", "h")).pending().size(), 1u);
  EXPECT_FALSE(state.exists("msgboxes/Solo__H"));
  EXPECT_TRUE(state.exists("msgboxes/solo__h/msgbox.txt"));
}

}  // namespace

namespace {

TEST_F(RelayHubPlacingTest, AnUnreadableBoxFileIsNeverWrittenOver) {
  // A shortened folder name does not give the address back, so the box
  // cannot come back; its damaged file must still stay as it is.
  const std::string longName(300, 'l');
  const std::string dir = Vemora::RHBackup::boxDirName(Address(longName, "h"));
  state.write("msgboxes/" + dir + "/msgbox.txt", "MessageBox(object)\n{\n\tName(str");
  restart();
  EXPECT_TRUE(hub->messageBoxes().empty());
  EXPECT_FALSE(hub->place(msg(95, "alice", longName), true));
  EXPECT_EQ(state.read("msgboxes/" + dir + "/msgbox.txt"), "MessageBox(object)\n{\n\tName(str");
  // Other boxes are stored as ever.
  EXPECT_TRUE(hub->place(msg(96, "alice", "bob"), true));
}

}  // namespace

namespace {

// The 10-second sweep of sent messages, the confirmations and the fetches
// ask a box about one id at a time: with 20,000 messages waiting in one box
// none of them walks its queue (a walk per message would be 20,000 walks
// of 20,000 steps); a fetch walks only what it hands out.
TEST_F(RelayHubPlacingTest, ADeepBoxCostsTheSweepAndConfirmationsNoWalk) {
  constexpr uint32_t kWaiting = 20000;
  // At host "nowhere" no message is stored on disk.
  const Address deep("deep", "nowhere");
  const auto to = [&](uint32_t id) {
    Message m = msg(id, "alice", "deep");
    m.setTargetExact(deep);
    return m;
  };
  for (uint32_t id = 1; id <= kWaiting; ++id) ASSERT_TRUE(hub->place(to(id), true));
  const MessageBox& box = hub->messageBoxes().at(deep);
  const uint64_t before = box.pending().visits();
  hub->sweepSentMessages();
  EXPECT_EQ(hub->sentMessages().size(), kWaiting);

  std::list<Message> out;
  hub->extract(deep, out, 0, 1);
  received(deep, out);
  ASSERT_EQ(out.size(), 20u);
  Message confirm = msg(1, "deep", "relayhub");
  confirm.setSourceExact(deep);
  hub->handledLocal(confirm);            // HANDLED_LOCAL
  hub->unCache(2, true, false);          // HANDLED
  hub->unCache(3, false, true);          // the id handed in again by its sender...
  ASSERT_TRUE(hub->place(to(3), true));  // ...and placed once more
  hub->sweepSentMessages();
  EXPECT_EQ(box.pending().visits(), before + 20);
  // The two confirmed ids can withdraw nothing more.
  EXPECT_EQ(hub->sentMessages().count(1), 0u);
  EXPECT_EQ(hub->sentMessages().count(2), 0u);
  EXPECT_EQ(hub->sentMessages().size(), kWaiting - 2);
  EXPECT_EQ(box.pending().size(), kWaiting - 20 + 1);
  EXPECT_EQ(box.unconfirmed().size(), 17u);
}

}  // namespace

namespace {

// Placing never refuses a message: a new message or broadcast that takes
// the id of a stored file that could not be read is placed, and the file is
// kept aside, unchanged, under a name no restore reads (a second one of the
// id finds that name taken and gets the next).
TEST_F(RelayHubPlacingTest, ANewMessageMovesAnUnreadableFileOfItsIdAside) {
  struct Case {
    const char* file;
    bool wide;
  };
  for (const Case& c :
       {Case{"msgboxes/bob__h/unsent/250.txt", false},
        Case{"msgboxes/bob__h/unconfirmed/250.txt", false}, Case{"broadcast/250.txt", true}}) {
    SCOPED_TRACE(c.file);
    const std::string file = c.file;
    hub.reset();
    std::filesystem::remove_all(state.native);
    hub = std::make_unique<RelayHub>(&stop, 1, argv);
    hub->backup().setDirectory(state.windows);
    ASSERT_TRUE(hub->place(msg(1, "alice", "bob"), true));
    const auto sendAndRestart = [&](const std::string& data) {
      state.write(file, "garbage " + data);
      restart();
      Message m = msg(250, "carol", c.wide ? "b*" : "bob");
      m.setData(data);
      EXPECT_TRUE(hub->place(m, true));
      restart();
      if (c.wide) {
        ASSERT_EQ(hub->broadcastList().size(), 1u);
        EXPECT_EQ(hub->broadcastList().front().getData(), data);
      } else {
        const Message* placed = hub->messageBoxes().at(Address("bob", "h")).pending().find(250);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(placed->getData(), data);
      }
    };
    sendAndRestart("first");
    EXPECT_EQ(state.read(file + ".unreadable"), "garbage first");
    sendAndRestart("second");
    EXPECT_EQ(state.read(file + ".unreadable"), "garbage first");
    EXPECT_EQ(state.read(file + ".unreadable-2"), "garbage second");
    // A box with files kept aside keeps its folder when it goes idle.
    if (!c.wide) {
      hub->removeBoxes({Address("bob", "h")});
      EXPECT_EQ(state.read(file + ".unreadable"), "garbage first");
    }
  }
}

}  // namespace
