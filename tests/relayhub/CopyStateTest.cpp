// The state of a copy in a box, as one table: each row starts from a state
// reached by a few events, applies one more, and names what must hold then.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "relayhub/CopyState.h"
#include "relayhub/Message.h"

using Vemora::CopyState;
using Event = CopyState::Event;
using Cause = CopyState::Cause;

namespace {

// The held message of the events that hold one (the others ignore it).
const Vemora::Message kCopy;

CopyState after(const std::vector<Event>& events) {
  CopyState state;
  for (Event e : events) state.apply(e, &kCopy);
  return state;
}

struct Expected {
  bool held;
  bool received;
  bool unreceived;
  bool unsure;
  bool waitingAgain;
  bool onItsWay;
  bool withdrawnOnItsWay;
};

struct Row {
  const char* name;
  std::vector<Event> before;
  Event event;
  Expected after;
  bool unsure = false;  // the argument of the last event (kGivenBack)
};

// The states the rows start from.
const std::vector<Event> kOnItsWay = {Event::kHandedOut, Event::kHeldForHandOut};
const std::vector<Event> kReceived = {Event::kHandedOut, Event::kHeldForHandOut,
                                      Event::kAcknowledged, Event::kReceived};
const std::vector<Event> kWaitingAgain = {Event::kRestored, Event::kQueuedAgain};
const std::vector<Event> kOnItsWayAgain = {Event::kRestored, Event::kQueuedAgain,
                                           Event::kHandedOut};
const std::vector<Event> kUnsureWaiting = {Event::kRestoredUnsure, Event::kQueuedAgain};

std::vector<Row> rows() {
  //        held   received unreceived unsure waiting onItsWay withdrawn
  return {
      {"handed out from the queue",
       {},
       Event::kHandedOut,
       {false, false, false, false, false, true, false}},
      {"held for the hand-out",
       {Event::kHandedOut},
       Event::kHeldForHandOut,
       {true, false, true, false, false, true, false}},
      {"acknowledged, the held copy received",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kAcknowledged},
       Event::kReceived,
       {true, true, false, false, false, false, false}},
      {"put back: off its way",
       kOnItsWay,
       Event::kPutBack,
       {true, false, true, false, false, false, false}},
      {"put back before its ACK: the held copy goes",
       kOnItsWay,
       Event::kNeverReceived,
       {false, false, false, false, false, true, false}},
      {"received, queued again for a new instance",
       kReceived,
       Event::kQueuedAgain,
       {true, true, false, false, true, false, false}},
      {"received and waiting again, handed out: still received",
       kWaitingAgain,
       Event::kHandedOut,
       {true, true, false, false, false, true, false}},
      {"received and on its way again, put back: still received",
       kOnItsWayAgain,
       Event::kPutBack,
       {true, true, false, false, false, false, false}},
      {"received and on its way again, acknowledged: still received",
       kOnItsWayAgain,
       Event::kAcknowledged,
       {true, true, false, false, false, false, false}},
      {"received and waiting again, confirmed",
       kWaitingAgain,
       Event::kWithdrawn,
       {false, false, false, false, false, false, false}},
      {"received and on its way again, confirmed: not queued at its put-back",
       kOnItsWayAgain,
       Event::kWithdrawn,
       {false, false, false, false, false, true, true}},
      {"on its way and waiting again, confirmed: not queued at its put-back",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kQueuedAgain},
       Event::kWithdrawn,
       {false, false, false, false, false, true, true}},
      {"on its way, never received, cleared",
       kOnItsWay,
       Event::kWithdrawn,
       {false, false, false, false, false, true, true}},
      {"withdrawn on its way, then put back",
       {Event::kHandedOut, Event::kWithdrawn},
       Event::kPutBack,
       {false, false, false, false, false, false, false}},
      {"withdrawn on its way, handed out afresh",
       {Event::kHandedOut, Event::kWithdrawn},
       Event::kHandedOut,
       {false, false, false, false, false, true, false}},
      {"found on its way at a start",
       {},
       Event::kRestoredUnsure,
       {true, false, false, true, false, false, false}},
      {"unsure, handed out and held for it: sure, not received",
       {Event::kRestoredUnsure, Event::kQueuedAgain, Event::kHandedOut},
       Event::kHeldForHandOut,
       {true, false, true, false, false, true, false}},
      {"unsure, on its way again, put back: still unsure",
       {Event::kRestoredUnsure, Event::kQueuedAgain, Event::kHandedOut},
       Event::kPutBack,
       {true, false, false, true, false, false, false}},
      {"unsure, on its way again, acknowledged: received for sure",
       {Event::kRestoredUnsure, Event::kQueuedAgain, Event::kHandedOut, Event::kAcknowledged},
       Event::kReceived,
       {true, true, false, false, false, false, false}},
      {"unsure and waiting, its waiting copy replaced",
       kUnsureWaiting,
       Event::kUnqueued,
       {true, false, false, true, false, false, false}},
      {"unsure, confirmed",
       kUnsureWaiting,
       Event::kWithdrawn,
       {false, false, false, false, false, false, false}},
      {"given back as found on its way",
       {Event::kRestoredUnsure, Event::kWithdrawn},
       Event::kGivenBack,
       {true, false, false, true, false, false, false},
       true},
      {"given back as received",
       {Event::kRestored, Event::kWithdrawn},
       Event::kGivenBack,
       {true, true, false, false, false, false, false}},
      {"timed out on its way",
       kOnItsWayAgain,
       Event::kDropped,
       {false, false, false, false, false, false, false}},
  };
}

}  // namespace

TEST(CopyStateTest, EachEventLeadsToItsState) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    CopyState state = after(row.before);
    state.apply(row.event, &kCopy, row.unsure);
    EXPECT_EQ(state.held(), row.after.held);
    EXPECT_EQ(state.received(), row.after.received);
    EXPECT_EQ(state.unreceived(), row.after.unreceived);
    EXPECT_EQ(state.unsure(), row.after.unsure);
    EXPECT_EQ(state.waitingAgain(), row.after.waitingAgain);
    EXPECT_EQ(state.onItsWay(), row.after.onItsWay);
    EXPECT_EQ(state.withdrawnOnItsWay(), row.after.withdrawnOnItsWay);
  }
}

TEST(CopyStateTest, OnlyAnEmptyStateMayBeForgotten) {
  CopyState state;
  EXPECT_TRUE(state.isDefault());
  state.apply(Event::kHandedOut);
  EXPECT_FALSE(state.isDefault()) << "on its way";
  state.apply(Event::kAcknowledged);
  EXPECT_TRUE(state.isDefault());
  state.apply(Event::kRestoredUnsure, &kCopy);
  EXPECT_FALSE(state.isDefault()) << "held";
  state.apply(Event::kWithdrawn);
  EXPECT_TRUE(state.isDefault());
}

// A confirmation that reaches a copy on its way for the first time marks
// it until its hand-out ends; it marks nothing that is not on its way.
TEST(CopyStateTest, AConfirmationOnItsWayLastsUntilTheHandOutEnds) {
  const struct {
    const char* name;
    std::vector<Event> before;
    Event event;
    bool confirmed;
  } cases[] = {
      {"on its way, confirmed", kOnItsWay, Event::kConfirmedOnWay, true},
      {"waiting again, confirmed: not on its way", kWaitingAgain, Event::kConfirmedOnWay, false},
      {"confirmed, then acknowledged",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kConfirmedOnWay},
       Event::kAcknowledged,
       false},
      {"confirmed, then put back",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kConfirmedOnWay},
       Event::kPutBack,
       false},
      {"confirmed, then withdrawn",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kConfirmedOnWay},
       Event::kWithdrawn,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyState state = after(c.before);
    state.apply(c.event);
    EXPECT_EQ(state.confirmedOnItsWay(), c.confirmed);
  }
}

// The held message is the copy's own: held with the copy, gone with it.
TEST(CopyStateTest, TheHeldMessageLivesAsLongAsTheCopyIsHeld) {
  Vemora::Message msg;
  msg.setData("held");
  CopyState state;
  EXPECT_EQ(state.heldCopy(), nullptr);
  state.apply(Event::kHandedOut);
  state.apply(Event::kHeldForHandOut, &msg);
  ASSERT_NE(state.heldCopy(), nullptr);
  EXPECT_EQ(state.heldCopy()->getData(), "held");
  state.apply(Event::kNeverReceived);
  EXPECT_EQ(state.heldCopy(), nullptr) << "put back before its ACK";
  state.apply(Event::kRestored, &msg);
  ASSERT_NE(state.heldCopy(), nullptr);
  state.apply(Event::kWithdrawn);
  EXPECT_EQ(state.heldCopy(), nullptr) << "withdrawn";
}

// What each kind of withdrawal does to a copy in each state: a reused id
// takes only a received copy, a confirmation takes it anywhere (marking one
// on its way for the first time), its agent's HANDLED_LOCAL takes any held
// copy, a later message in the box replaces a copy found on its way, and a
// time-out takes what is not on its way for the first time.
TEST(CopyStateTest, EachWithdrawalTakesWhatItsCauseAllows) {
  using E = std::optional<Event>;
  const E none;
  const E gone = Event::kWithdrawn;
  const E marked = Event::kConfirmedOnWay;
  const struct {
    const char* name;
    std::vector<Event> before;
    E reused, confirmed, local, replaced, timedOut;
  } cases[] = {
      {"not held", {}, none, none, none, none, none},
      {"on its way, never held", {Event::kHandedOut}, none, none, none, none, none},
      {"on its way for the first time", kOnItsWay, none, marked, gone, none, none},
      {"put back, not received",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kPutBack},
       none,
       marked,
       gone,
       none,
       none},
      {"received", kReceived, gone, gone, gone, none, gone},
      {"received, on its way again", kOnItsWayAgain, gone, gone, gone, none, gone},
      {"found on its way at a start", kUnsureWaiting, none, gone, gone, gone, gone},
      {"given back as received",
       {Event::kRestored, Event::kWithdrawn, Event::kGivenBack},
       gone,
       gone,
       gone,
       none,
       gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyState state = after(c.before);
    EXPECT_EQ(state.withdrawal(Cause::kReusedId), c.reused) << "reused id";
    EXPECT_EQ(state.withdrawal(Cause::kConfirmation), c.confirmed) << "HANDLED";
    EXPECT_EQ(state.withdrawal(Cause::kLocalConfirmation), c.local) << "HANDLED_LOCAL";
    EXPECT_EQ(state.withdrawal(Cause::kReplaced), c.replaced) << "replaced in the box";
    EXPECT_EQ(state.withdrawal(Cause::kTimedOut), c.timedOut) << "timed out";
  }
}

// What the agent's "ACK" of the held message does: a copy not known to
// have reached the agent (on its way for the first time, or found on its
// way at a start) is received; one a confirmation reached on its way goes;
// a received one stays as it is.
TEST(CopyStateTest, AnAcknowledgementReceivesOrEndsTheCopy) {
  using E = std::optional<Event>;
  const struct {
    const char* name;
    std::vector<Event> before;
    E expected;
  } cases[] = {
      {"not held", {Event::kHandedOut}, std::nullopt},
      {"on its way for the first time", kOnItsWay, Event::kReceived},
      {"found on its way at a start, on its way again",
       {Event::kRestoredUnsure, Event::kQueuedAgain, Event::kHandedOut},
       Event::kReceived},
      {"confirmed on its way",
       {Event::kHandedOut, Event::kHeldForHandOut, Event::kConfirmedOnWay},
       Event::kWithdrawn},
      {"received, on its way again", kOnItsWayAgain, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(after(c.before).acknowledgement(), c.expected);
  }
}
