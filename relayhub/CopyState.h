// The state of one message id's copy in a box, beside the queue: the held
// message itself (the box holds the id as handed out, until it is
// confirmed), whether it waits in the queue again, whether it is on its way
// to the agent, whether the agent ever received it, whether a restart found
// it on its way (unsure), whether its held copy was withdrawn while it was
// on its way, and whether a confirmation reached it there. Every change
// goes through `apply`, whose table (CopyState.cpp) is the whole set of
// transitions; `withdrawal`, beside it, chooses what each kind of
// withdrawal does to the copy.
//
// On disk a held copy beside its unsent copy (two names of one file) is on
// its way; alone it was received. A restart reads a held copy as unsure
// when its text is that of the unsent copy waiting beside it, creation time
// and all (the message handed out, never acknowledged: its "ACK" would have
// removed the unsent copy), whether the two are one file or two; it decides
// from the two texts and never looks at the files' links.
//
// Thread-safety: none; owned by its box (one thread at a time).
#pragma once

#include <cstdint>
#include <optional>

#include "relayhub/Message.h"

namespace Vemora {

class CopyState {
 public:
  enum class Event : uint8_t {
    kQueuedAgain,     // the held message waits in the queue again
    kUnqueued,        // its waiting copy left the queue
    kHandedOut,       // a fetch took it from the queue
    kHeldForHandOut,  // held for this hand-out, not received before
    kAcknowledged,    // the agent's "ACK" of the hand-out
    kReceived,        // ... and the held copy is the message acknowledged
    kPutBack,         // the fetch was put back (NAC, hang-up, silence)
    kNeverReceived,   // put back, the held copy made for the hand-out goes
    kWithdrawn,       // a confirmation, CLEAR or reused id took the held copy
    kRestored,        // a restart found its held copy alone: received
    kRestoredUnsure,  // a restart found its held copy linked to its unsent copy
    kGivenBack,       // a refused request gave back the held copy it withdrew
    kDropped,         // timed out on its way: nothing of it stays
    kConfirmedOnWay,  // a confirmation from elsewhere reached it on its way
  };

  // What takes a box's copy of an id; `withdrawal` says what each does.
  enum class Cause : uint8_t {
    kReusedId,           // a new message of the id (a PLAC of it, another source)
    kConfirmation,       // HANDLED
    kLocalConfirmation,  // its agent's HANDLED_LOCAL
    kReplaced,           // a later message of the id placed in this box
    kTimedOut,           // its message timed out (the sweep, the box's EXTR)
  };

  // The box holds the id as handed out (its held copy).
  bool held() const { return held_.has_value(); }
  // The held message; nullptr when none is held.
  const Message* heldCopy() const { return held_ ? &*held_ : nullptr; }
  // Held and known to have reached the agent.
  bool received() const { return held() && received_ && !unsure_; }
  // Held for a hand-out the agent has not acknowledged.
  bool unreceived() const { return held() && !received_; }
  bool unsure() const { return held() && unsure_; }
  // The held message waits in the queue again (a new instance, a restart,
  // a put-back): a confirmation takes that waiting copy too.
  bool waitingAgain() const { return held() && waitingAgain_; }
  // Handed out on a connection, neither acknowledged nor put back.
  bool onItsWay() const { return onItsWay_; }
  // Withdrawn on its way out: a put-back must not queue it again.
  bool withdrawnOnItsWay() const { return withdrawn_; }
  // Confirmed (HANDLED) while on its way: its "ACK" ends it, held copy and
  // all; put back, it waits again as before.
  bool confirmedOnItsWay() const { return confirmed_; }
  // Nothing worth keeping: the box may forget the entry.
  bool isDefault() const {
    return !held() && !waitingAgain_ && !onItsWay_ && !withdrawn_ && !unsure_ && !confirmed_ &&
           received_;
  }

  // What `cause` does to this copy: kWithdrawn (its held copy goes, with
  // its waiting copy), kConfirmedOnWay (its "ACK" will end it), or nothing.
  std::optional<Event> withdrawal(Cause cause) const;
  // What the agent's "ACK" of the held message does to it: kReceived (it
  // was not known to have reached the agent), kWithdrawn (a confirmation
  // reached it on its way), or nothing (received already).
  std::optional<Event> acknowledgement() const;

  // `copy`: the held message, for the events that hold one (kHeldForHandOut,
  // kRestored, kRestoredUnsure, kGivenBack). `unsure` only for kGivenBack:
  // the copy given back was found on its way.
  void apply(Event event, const Message* copy = nullptr, bool unsure = false);

 private:
  void hold(const Message* copy);

  std::optional<Message> held_;
  bool received_ = true;
  bool unsure_ = false;
  bool waitingAgain_ = false;
  bool onItsWay_ = false;
  bool withdrawn_ = false;
  bool confirmed_ = false;
};

}  // namespace Vemora
