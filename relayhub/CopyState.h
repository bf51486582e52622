// The state of one message id's copy in a box, beside the queue and the
// held messages themselves: whether the box holds it as handed out, whether
// its held message waits in the queue again, whether it is on its way to
// the agent, whether the agent ever received it, whether a restart found
// it on its way (unsure), whether its held copy was withdrawn while it was
// on its way, and whether a confirmation reached it there. Every change
// goes through `apply`, whose table (CopyState.cpp) is the whole set of
// transitions.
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

  // The box holds the id as handed out (its held copy).
  bool held() const { return held_; }
  // Held and known to have reached the agent.
  bool received() const { return held_ && received_ && !unsure_; }
  // Held for a hand-out the agent has not acknowledged.
  bool unreceived() const { return held_ && !received_; }
  bool unsure() const { return held_ && unsure_; }
  // The held message waits in the queue again (a new instance, a restart,
  // a put-back): a confirmation takes that waiting copy too.
  bool waitingAgain() const { return held_ && waitingAgain_; }
  // Handed out on a connection, neither acknowledged nor put back.
  bool onItsWay() const { return onItsWay_; }
  // Withdrawn on its way out: a put-back must not queue it again.
  bool withdrawnOnItsWay() const { return withdrawn_; }
  // Confirmed (HANDLED) while on its way: its "ACK" ends it, held copy and
  // all; put back, it waits again as before.
  bool confirmedOnItsWay() const { return confirmed_; }
  // Nothing worth keeping: the box may forget the entry.
  bool isDefault() const {
    return !held_ && !waitingAgain_ && !onItsWay_ && !withdrawn_ && !unsure_ && !confirmed_ &&
           received_;
  }

  // `unsure` only for kGivenBack: the copy given back was found on its way.
  void apply(Event event, bool unsure = false);

 private:
  bool held_ = false;
  bool received_ = true;
  bool unsure_ = false;
  bool waitingAgain_ = false;
  bool onItsWay_ = false;
  bool withdrawn_ = false;
  bool confirmed_ = false;
};

}  // namespace Vemora
