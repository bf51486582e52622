// Placing, extraction and the record of sent messages: where a message goes
// when it enters the daemon, how an agent's EXTR is served, and how copies
// still held unconfirmed are withdrawn.
#include <set>
#include <vector>

#include "common/MonopolyGuard.h"
#include "common/ObjectFiler.h"
#include "common/StringOps.h"
#include "common/TickTimer.h"
#include "relayhub/HubLog.h"
#include "relayhub/RelayHub.h"

namespace Vemora {

namespace {

ParamStream addressParams(const Address& a) {
  ParamStream p;
  p.addString(a.name).addString(a.host);
  return p;
}

bool tracing(int level) {
  return HubLog::debugLevel() >= level;
}

}  // namespace

bool RelayHub::place(const Message& msg, bool mapped) {
  HubLog::debug(5, "RelayHub::place: Placing message");
  if (msg.getType() == Message::kCentral) {
    handleAdminMessage(msg);
    return true;
  }
  // Copies for the learned local names replace the message; the agent is
  // told of a copy that could not be stored.
  bool stored = true;
  if (mapped && runTargetMappings(msg, stored)) return stored;
  if (!msg.hasWildcardTarget()) {
    HubLog::debug(5, "RelayHub::place: Not a broadcast message");
    return placeInMsgBox(msg);
  }
  return broadcast(msg);
}

bool RelayHub::placeInMsgBox(const Message& msg) {
  // No agent has an empty address: such a box could never be fetched.
  if (msg.getTarget().isEmpty()) {
    HubLog::debug(2, "RelayHub::placeInMsgBox: Message without a target address - not placed");
    return true;
  }
  MessageBox& box = getMessageBox(msg.getTarget());
  // A box whose file never reached the disk would not come back after a
  // restart, and its messages with it: try again before counting it stored.
  bool stored = box.isFileWritten() || box.writeBoxFile();
  stored = addMessage(box, msg) && stored;
  if (tracing(5)) {
    ParamStream p;
    p.addUInt(msg.getId()).addString(box.getAddress().name).addString(box.getAddress().host);
    HubLog::debug(5, "RelayHub::placeInMsgBox: Message %i placed to %s@%s", p);
  }
  return stored;
}

MessageBox& RelayHub::getMessageBox(const Address& target) {
  // Agents' boxes are keyed in lower case (the handshake lowers names and
  // hosts); a target read from the wire keeps its capitals.
  const Address address = target.lowered();
  if (tracing(5)) {
    HubLog::debug(5, "RelayHub::getMessageBox: Finding message box for %s@%s",
                  addressParams(address));
  }
  auto it = boxes_.find(address);
  if (it != boxes_.end()) {
    it->second.touch();
    return it->second;
  }
  if (tracing(3)) {
    HubLog::debug(3, "RelayHub::getMessageBox: No message box for %s@%s - creating new",
                  addressParams(address));
  }
  MessageBox& box = boxes_.emplace(address, MessageBox(&backup_, address)).first->second;
  box.touch();
  box.writeBoxFile();
  placeBroadcast(box);
  return box;
}

bool RelayHub::addMessage(MessageBox& box, const Message& msg, bool listedOffer,
                          const SharedText* broadcastText) {
  if (tracing(3)) {
    ParamStream p;
    p.addUInt(msg.getId())
        .addString(box.getAddress().name)
        .addString(box.getAddress().host)
        .addLines(msg.dump("   "));
    HubLog::debug(3, "RelayHub::addMessage: Adding message %i to message box for %s@%s:\n%s", p);
  }
  const uint32_t id = msg.getId();
  // A copy a restart found on its way waits again as well: the later
  // message replaces it, held copy and all, or a new instance would get
  // the older one back in its place. The box holds one message per id.
  if (box.withdraws(id, CopyState::Cause::kReplaced)) {
    takeBack_.withdrawing(box, id, CopyState::Cause::kReplaced);
    box.withdraw(id, CopyState::Cause::kReplaced);
  }
  takeBack_.adding(box, id);
  // Every reply to one administrative request carries its id: a later one
  // waits behind the earlier instead of replacing it (a later request's
  // replies replace them).
  const bool reply = inAdminRequest_ && msg.getSource().name == kReplySourceName;
  const bool stored = box.addMessage(msg, reply ? adminRequest_ : 0, broadcastText);
  // Registered under the box's own address, which is the copy's target.
  Message copy(msg);
  copy.setTargetExact(box.getAddress());
  registerMsgDetails(copy, listedOffer);
  return stored;
}

void RelayHub::registerMsgDetails(const Message& msg, bool listedOffer) {
  const uint32_t id = msg.getId();
  if (tracing(5)) {
    ParamStream p;
    p.addUInt(id);
    HubLog::debug(5, "RelayHub::registerMsgDetails: Registering message %i", p);
  }
  auto it = sentMessages_.find(id);
  if (it == sentMessages_.end()) {
    HubLog::debug(5, "RelayHub::registerMsgDetails:    Registering with SentMessages");
    it = sentMessages_.emplace(id, SentRecord()).first;
  }
  const Address source = msg.getSource().lowered();
  // A listed broadcast offered to a box (made later, or asking again) is
  // no new message of its id: it must not withdraw what another source's
  // message of the id left held in other boxes.
  if (!listedOffer && !it->second.source.name.empty() && it->second.source != source) {
    if (tracing(3)) {
      ParamStream p;
      p.addUInt(id).addString(it->second.source.toText()).addString(msg.getSource().toText());
      HubLog::debug(3,
                    "RelayHub::registerMsgDetails: Different source for message %i (old=%s, "
                    "new=%s), so uncaching",
                    p);
    }
    unCache(id, msg.hasWildcardTarget(), false);
  }
  SentRecord& record = it->second;
  record.source = source;
  record.targets.insert(msg.getTarget());
  record.expiry = msg.deadlineTicks();
  HubLog::debug(5, "RelayHub::registerMsgDetails:    Registered");
}

void RelayHub::dropTimedOutEverywhere() {
  const uint64_t now = static_cast<uint64_t>(TickTimer().now());
  for (auto& box : boxes_) {
    // Held copies: an agent that never confirms holds no more than what
    // has not timed out.
    dropTimedOutHeld(box.second, now);
    // Waiting ones, which a fetch drops only where it reaches them: an
    // agent that fetches seldom, or whose messages time out in another
    // order than they came, keeps no more than what has not timed out.
    dropTimedOutWaiting(box.second, now);
  }
}

void RelayHub::sweepSentMessages() {
  // What has timed out goes first, so that the records can go with it.
  dropTimedOutEverywhere();
  const uint64_t now = static_cast<uint64_t>(TickTimer().now());
  const std::set<uint32_t> listed = listedBroadcastIds();
  std::vector<uint32_t> expired;
  // A record lives while a box holds a copy of its message, whatever its
  // expiry: a confirmation after the time-out must still withdraw what the
  // agent holds, or a restart hands it out again. Otherwise it lives until
  // it expires, as long as it can still do something: clear a box's
  // no-broadcast mark, or reach boxes made later (a listed broadcast). One
  // that can do none of these would change nothing at a reused id, so the
  // sweep drops it and memory stays bounded by what is held rather than by
  // an hour of traffic.
  for (const auto& [id, record] : sentMessages_) {
    if (sentRecordDone(id, record, listed.count(id) != 0, now)) expired.push_back(id);
  }
  for (uint32_t id : expired) sentMessages_.erase(id);
  if (tracing(5)) {
    ParamStream p;
    p.addUInt(static_cast<uint32_t>(expired.size()))
        .addUInt(static_cast<uint32_t>(sentMessages_.size()));
    HubLog::debug(5, "RelayHub::sweepSentMessages: Dropped %i record(s), %i kept", p);
  }
  // Broadcasts that timed out meanwhile (the main loop's sweep) leave
  // their ids behind in the boxes' no-broadcast lists.
  trimNoBroadcast(listed);
}

bool RelayHub::sentRecordDone(uint32_t id, const SentRecord& record, bool listed,
                              uint64_t now) const {
  if (record.expiry >= now && (listed || marksId(id, record))) return false;
  return !holdsCopy(id, record);
}

// A message's record would otherwise stay until the next sweep, up to ten
// seconds: a burst of messages confirmed during a broadcast's fan-out then
// keeps every heap page their records lie on, among the fan-out's freed
// notes, for that long.
void RelayHub::forgetSentIfDone(uint32_t id) {
  constexpr size_t kQuickForgetTargets = 8;
  const auto it = sentMessages_.find(id);
  if (it == sentMessages_.end() || it->second.targets.size() > kQuickForgetTargets) return;
  const uint64_t now = static_cast<uint64_t>(TickTimer().now());
  if (sentRecordDone(id, it->second, isBroadcastListed(id), now)) sentMessages_.erase(it);
}

bool RelayHub::marksId(uint32_t id, const SentRecord& record) const {
  for (const Address& target : record.targets) {
    auto box = boxes_.find(target);
    if (box != boxes_.end() && box->second.noBroadcast().count(id) != 0) return true;
  }
  return false;
}

bool RelayHub::holdsCopy(uint32_t id, const SentRecord& record) const {
  for (const Address& target : record.targets) {
    auto box = boxes_.find(target);
    if (box == boxes_.end()) continue;
    if (box->second.hasPending(id) || box->second.unconfirmed().count(id) != 0) return true;
  }
  return false;
}

void RelayHub::confirmEverywhere(uint32_t id) {
  // Every box that holds a copy of the id, whatever the record of sent
  // messages names (restarts and refused requests rebuild and drop it).
  std::set<Address> targets;
  auto it = sentMessages_.find(id);
  if (it != sentMessages_.end()) {
    for (const Address& target : it->second.targets) targets.insert(target);
  }
  for (const auto& [address, box] : boxes_) {
    if (box.unconfirmed().count(id) != 0) targets.insert(address);
  }
  for (const Address& target : targets) {
    backup_.dependOnMessage(target, id);
    // A mark an earlier attempt set (refused, sent again) stands behind
    // this "ACK" too.
    auto box = boxes_.find(target);
    if (box != boxes_.end() && box->second.noBroadcast().count(id) != 0) {
      backup_.dependOnBox(target);
    }
  }
  for (const Address& target : targets) removeFromCache(target, id, false, true);
  // No box can be offered it any more: its no-broadcast marks go too.
  if (withdrawFromBroadcastList(id)) freeBroadcastMarks(id);
  forgetSentIfDone(id);
}

void RelayHub::forgetSentIfUnheld(uint32_t id) {
  auto it = sentMessages_.find(id);
  if (it != sentMessages_.end() && !holdsCopy(id, it->second) && !isBroadcastListed(id)) {
    sentMessages_.erase(it);
  }
}

void RelayHub::unCache(uint32_t id, bool withdrawBroadcast, bool clearNoBroadcast, bool confirm) {
  auto it = sentMessages_.find(id);
  if (it != sentMessages_.end()) {
    // Walked in place (a broadcast's record names every box it reached):
    // removing from a box never touches the record itself.
    for (const Address& target : it->second.targets) {
      removeFromCache(target, id, clearNoBroadcast, confirm);
    }
    if (clearNoBroadcast && it->second.restoredBroadcast) {
      clearRestoredMarks(id, *it->second.restoredBroadcast);
    }
  }
  // No box can be offered it any more: its no-broadcast marks go too.
  if (withdrawBroadcast && withdrawFromBroadcastList(id)) freeBroadcastMarks(id);
}

std::optional<Message> RelayHub::listedBroadcast(uint32_t id) {
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return std::nullopt;
  for (const Message& msg : broadcasts_) {
    if (msg.getId() == id) return msg;
  }
  return std::nullopt;
}

void RelayHub::relistBroadcast(const Message& msg) {
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return;
  for (const Message& listed : broadcasts_) {
    if (listed.getId() == msg.getId()) return;
  }
  ObjectFiler filer;
  if (!msg.save(filer)) return;
  std::string text;
  filer.toString(text);
  backup_.writeBroadcast(msg.getId(), text);
  broadcasts_.push_back(msg);
}

bool RelayHub::withdrawFromBroadcastList(uint32_t id) {
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return false;
  for (auto b = broadcasts_.begin(); b != broadcasts_.end(); ++b) {
    if (b->getId() != id) continue;
    if (tracing(3)) {
      ParamStream p;
      p.addUInt(id);
      HubLog::debug(3, "RelayHub::unCache: Uncaching broadcast message %i", p);
    }
    backup_.removeBroadcast(id);
    broadcasts_.erase(b);
    return true;
  }
  return false;
}

void RelayHub::removeFromCache(const Address& address, uint32_t id, bool clearNoBroadcast,
                               bool confirm) {
  auto it = boxes_.find(address.lowered());
  if (it == boxes_.end()) {
    HubLog::debug(5, "RelayHub::removeFromCache:    Message not cached");
    return;
  }
  MessageBox& box = it->second;
  const CopyState::Cause cause =
      confirm ? CopyState::Cause::kConfirmation : CopyState::Cause::kReusedId;
  takeBack_.withdrawing(box, id, cause);
  box.withdraw(id, cause);
  // A withdrawal marks nothing: a box's copy is a file of the box, and a
  // restart gives back only what the box's folders hold.
  if (clearNoBroadcast) clearFromNoBroadcast(id, box);
}

// A record made at a start does not name the boxes whose copy of the id
// had gone by then: every marked box the broadcast listed then could have
// reached may be one of them. Freeing one gives its agent at most a new
// message of an id it said it handled; keeping one barred would withhold a
// message that the id's reuse promises it. A box it could never reach was
// marked where the id never went, and stays marked, as it would live.
void RelayHub::clearRestoredMarks(uint32_t id, const Address& pattern) {
  for (auto& entry : boxes_) {
    MessageBox& box = entry.second;
    if (box.noBroadcast().count(id) != 0 && canReach(pattern, box)) clearFromNoBroadcast(id, box);
  }
}

void RelayHub::clearFromNoBroadcast(uint32_t id, MessageBox& box) {
  if (tracing(5)) {
    ParamStream p;
    p.addUInt(id);
    HubLog::debug(5,
                  "RelayHub::clearFromNoBroadcast: Removing message %i from the no-broadcast "
                  "list",
                  p);
  }
  takeBack_.unmarking(box, id);
  box.removeNoBroadcast(id);
}

void RelayHub::handledLocal(const Message& msg) {
  auto it = boxes_.find(msg.getSource().lowered());
  if (it == boxes_.end()) return;
  // Its box file counts only for the mark (one an earlier attempt set,
  // refused and sent again): a new port or instance id noted there is no
  // promise, and on a full disk it must not hold up the confirmation.
  if (it->second.noBroadcast().count(msg.getId()) != 0) {
    backup_.dependOnBox(it->second.getAddress());
  }
  backup_.dependOnMessage(it->second.getAddress(), msg.getId());
  takeBack_.touched(it->second.getAddress(), msg.getId());
  it->second.withdraw(msg.getId(), CopyState::Cause::kLocalConfirmation);
  it->second.withdrawUnheld(msg.getId());
  // The agent says it handled the id: its box is barred from it, whether
  // or not the id went there. Only a broadcast still listed can reach the
  // box again; marking any other id would grow the box's list (and its
  // file) for good. A copy of it that still waits unfetched stays, and is
  // delivered (its file is the box's, whatever the mark says).
  if (isBroadcastListed(msg.getId())) it->second.addNoBroadcast(msg.getId());
  forgetSentIfDone(msg.getId());
}

bool RelayHub::extract(const Address& address, std::list<Message>& out, int32_t port,
                       int32_t instanceId) {
  if (tracing(5)) {
    HubLog::debug(5, "RelayHub::extract: Extracting message for %s@%s", addressParams(address));
  }
  MessageBox& box = getMessageBox(address);
  // One reading of the clock decides what has ended, for every step: what
  // is counted among the 20 is handed out.
  const uint64_t now = static_cast<uint64_t>(TickTimer().now());
  // Before a new instance gets the held copies again: one that timed out
  // is not queued (and written) anew only to be dropped.
  dropTimedOutHeld(box, now);
  box.update(port, instanceId);
  out.clear();
  // Up to 20 that have not timed out: a run of timed-out messages in front
  // of them goes on the way, however long it is, so a box whose agent
  // keeps fetching holds no more than what has not timed out.
  std::list<Message> timedOut;
  box.extract(out, 20, &timedOut, now);
  const bool all = box.pending().empty();
  dropTimedOut(box, timedOut);
  removeStaleNow(box);
  // What the fetch's reply stands on starts here: the held copies. A new
  // port or instance id in the box file is no promise to the agent, and a
  // full disk must not hold up the fetch for it; nor do the removals of
  // what timed out, which any landing may take.
  backup_.restartRequest();
  cacheExtractedMessages(box, out);
  if (tracing(5)) {
    ParamStream p;
    p.addInt(static_cast<int>(out.size())).addString(address.name).addString(address.host);
    HubLog::debug(5, "RelayHub::extract: Extracted %i message(s) for %s@%s", p);
  }
  return all;
}

void RelayHub::dropTimedOutHeld(MessageBox& box, uint64_t now) {
  // Which held copies a time-out takes is the box's (CopyState) choice.
  const std::vector<uint32_t> timedOut = box.dropTimedOutHeld(now);
  for (uint32_t id : timedOut) {
    if (tracing(4)) {
      ParamStream p;
      p.addUInt(id).addString(box.getAddress().name).addString(box.getAddress().host);
      HubLog::debug(4, "RelayHub::dropTimedOutHeld: Held message %i for %s@%s timed out", p);
    }
    // A refused request must not give back what has timed out.
    takeBack_.touched(box.getAddress(), id);
  }
}

void RelayHub::cacheExtractedMessages(MessageBox& box, const std::list<Message>& out) {
  for (const Message& msg : out) box.addUnconfirmed(msg);
  // What timed out meanwhile goes with the next part.
  if (box.staleCount() != 0) staleBoxes_.insert(box.getAddress());
}

void RelayHub::dropTimedOut(MessageBox& box, const std::list<Message>& timedOut) {
  for (const Message& msg : timedOut) dropTimedOut(box, msg);
}

void RelayHub::dropTimedOut(MessageBox& box, const Message& msg) {
  if (tracing(4)) {
    ParamStream p;
    p.addLines(msg.dump("   "));
    HubLog::debug(4, "RelayHub::cacheExtractedMessages: Timeout on message:\n%s", p);
  }
  // A refused request must not give back what has timed out.
  takeBack_.touched(box.getAddress(), msg.getId());
  // Dropped for good: its stored copies go too, or it would come back to
  // life at the next start.
  box.dropTimedOut(msg.getId());
}

void RelayHub::dropTimedOutWaiting(MessageBox& box, uint64_t now) {
  for (uint32_t id : box.timedOutWaiting(now)) {
    if (tracing(4)) {
      ParamStream p;
      p.addUInt(id).addString(box.getAddress().name).addString(box.getAddress().host);
      HubLog::debug(4, "RelayHub::dropTimedOutWaiting: Message %i for %s@%s timed out", p);
    }
    takeBack_.touched(box.getAddress(), id);
    box.dropTimedOutWaiting(id);
  }
  removeStaleNow(box);
}

void RelayHub::removeStaleNow(MessageBox& box) {
  if (box.staleCount() != 0 && removeStalePart(box)) staleBoxes_.insert(box.getAddress());
}

bool RelayHub::removeStalePart(MessageBox& box) {
  // Written on the spot, without batches, each call is a part.
  const uint64_t open = backup_.openBatch();
  if (open != staleBudgetBatch_ || !backup_.groupCommit()) {
    staleBudgetBatch_ = open;
    staleBudget_ = kStaleRemovals;
  }
  const size_t before = box.staleCount();
  const size_t left = box.removeStale(staleBudget_);
  staleBudget_ -= before - left;
  return left != 0;
}

void RelayHub::removeStaleCopies() {
  if (staleBoxes_.empty()) return;
  // One part per landing: the part before must have landed (or failed,
  // and gone back into the open batch) first.
  if (staleBatch_ != 0 && backup_.batchState(staleBatch_) == RHBackup::BatchState::kWaiting) {
    return;
  }
  const uint64_t changes = backup_.changeCount();
  for (auto it = staleBoxes_.begin(); it != staleBoxes_.end();) {
    auto box = boxes_.find(*it);
    if (box == boxes_.end()) {
      // Removed with its folder, files and all.
      it = staleBoxes_.erase(it);
      continue;
    }
    if (removeStalePart(box->second)) break;
    it = staleBoxes_.erase(it);
  }
  if (backup_.changeCount() == changes) return;
  // Landed at once rather than a second later: the run is gone from the
  // disk in about as many landings as it has parts.
  staleBatch_ = backup_.openBatch();
  backup_.requestSync(staleBatch_);
}

void RelayHub::removeAllStale() {
  for (const Address& address : staleBoxes_) {
    auto box = boxes_.find(address);
    if (box != boxes_.end()) box->second.removeStale(box->second.staleCount());
  }
  staleBoxes_.clear();
}

}  // namespace Vemora
