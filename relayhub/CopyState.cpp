#include "relayhub/CopyState.h"

namespace Vemora {

// Every transition of a copy, one case per event. Read top to bottom, it is
// the life of a copy: queued again, handed out, held for the hand-out,
// acknowledged and received, or put back; withdrawn by a confirmation,
// CLEAR or reused id wherever it is; found again at a start; given back by
// a refused request; marked by a confirmation on its way for the first
// time (its "ACK" ends it); dropped when it timed out.
void CopyState::apply(Event event, const Message* copy, bool unsure) {
  switch (event) {
    case Event::kQueuedAgain:  // waits in the queue as the held message
      waitingAgain_ = true;
      break;
    case Event::kUnqueued:  // the waiting copy left the queue
      waitingAgain_ = false;
      break;
    case Event::kHandedOut:  // a fresh hand-out: any earlier withdrawal is past
      waitingAgain_ = false;
      onItsWay_ = true;
      withdrawn_ = false;
      confirmed_ = false;
      break;
    case Event::kHeldForHandOut:  // held, not (yet) received, no longer unsure
      hold(copy);
      received_ = false;
      unsure_ = false;
      break;
    case Event::kAcknowledged:  // off its way
    case Event::kPutBack:
      onItsWay_ = false;
      withdrawn_ = false;
      confirmed_ = false;
      break;
    case Event::kReceived:  // the agent has the held copy, unsure or not
      received_ = true;
      unsure_ = false;
      break;
    case Event::kNeverReceived:  // the held copy goes; its unsent copy stays
      held_.reset();
      received_ = true;
      waitingAgain_ = false;
      break;
    case Event::kWithdrawn:  // the held copy goes, its waiting copy with it
      withdrawn_ = onItsWay_;
      confirmed_ = false;
      waitingAgain_ = false;
      held_.reset();
      received_ = true;
      unsure_ = false;
      break;
    case Event::kRestored:  // held alone on disk: received
      hold(copy);
      received_ = true;
      unsure_ = false;
      break;
    case Event::kRestoredUnsure:  // linked on disk: perhaps received
      hold(copy);
      received_ = true;
      unsure_ = true;
      break;
    case Event::kGivenBack:  // held again as the request found it
      hold(copy);
      received_ = true;
      unsure_ = unsure;
      break;
    case Event::kConfirmedOnWay:  // its "ACK" will end it
      confirmed_ = onItsWay_;
      break;
    case Event::kDropped:
      *this = CopyState();
      break;
  }
}

void CopyState::hold(const Message* copy) {
  if (copy != nullptr) held_ = *copy;
}

// What each withdrawal does, by its cause. A reused id takes only a copy
// the agent received: one on its way, or one a restart found on its way,
// may not have reached the agent, and the new message must not cost it the
// old one. A confirmation takes the copy wherever it is; one on its way
// for the first time is taken by its "ACK" (put back, it waits again). A
// time-out takes what a confirmation would take at once; one on its way is
// left to its fetch (put back, it times out in the queue).
std::optional<CopyState::Event> CopyState::withdrawal(Cause cause) const {
  if (!held()) return std::nullopt;
  switch (cause) {
    case Cause::kReusedId:
      if (received()) return Event::kWithdrawn;
      break;
    case Cause::kConfirmation:
      return unreceived() ? Event::kConfirmedOnWay : Event::kWithdrawn;
    case Cause::kLocalConfirmation:
      return Event::kWithdrawn;
    case Cause::kReplaced:
      if (unsure()) return Event::kWithdrawn;
      break;
    case Cause::kTimedOut:
      if (!unreceived()) return Event::kWithdrawn;
      break;
  }
  return std::nullopt;
}

// An unsure copy acknowledged now is received for sure, as a first
// hand-out is; a confirmation that came while it was on its way is done
// with it.
std::optional<CopyState::Event> CopyState::acknowledgement() const {
  if (!unreceived() && !unsure()) return std::nullopt;
  return confirmed_ ? Event::kWithdrawn : Event::kReceived;
}

}  // namespace Vemora
