#include "relayhub/CopyState.h"

namespace Vemora {

// Every transition of a copy, one case per event. Read top to bottom, it is
// the life of a copy: queued again, handed out, held for the hand-out,
// acknowledged and received, or put back; withdrawn by a confirmation,
// CLEAR or reused id wherever it is; found again at a start; given back by
// a refused request; marked by a confirmation on its way for the first
// time (its "ACK" ends it); dropped when it timed out.
void CopyState::apply(Event event, bool unsure) {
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
      held_ = true;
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
      held_ = false;
      received_ = true;
      waitingAgain_ = false;
      break;
    case Event::kWithdrawn:  // the held copy goes, its waiting copy with it
      withdrawn_ = onItsWay_;
      confirmed_ = false;
      waitingAgain_ = false;
      held_ = false;
      received_ = true;
      unsure_ = false;
      break;
    case Event::kRestored:  // held alone on disk: received
      held_ = true;
      received_ = true;
      unsure_ = false;
      break;
    case Event::kRestoredUnsure:  // linked on disk: perhaps received
      held_ = true;
      received_ = true;
      unsure_ = true;
      break;
    case Event::kGivenBack:  // held again as the request found it
      held_ = true;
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

}  // namespace Vemora
