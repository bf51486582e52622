#include "relayhub/MessageBox.h"

#include <algorithm>
#include <vector>

#include "common/ObjectFiler.h"
#include "common/StringOps.h"
#include "common/TickTimer.h"
#include "platform/Clock.h"
#include "relayhub/RHBackup.h"

namespace Vemora {

namespace {

uint32_t nowSeconds() {
  return static_cast<uint32_t>(platform::unixTime());
}

std::string noBroadcastText(const IdSet& ids) {
  std::string text;
  for (uint32_t id : ids) {
    if (!text.empty()) text += ",";
    text += StringOps::fromUInt(id);
  }
  return text;
}

bool putString(ObjectFiler& filer, ObjectFiler::ObjectNode* node, const char* key,
               const std::string& value) {
  ObjectFiler::ValueNode* v = filer.addValue(node, key);
  if (v == nullptr) return false;
  v->setString(value);
  return true;
}

bool putInt(ObjectFiler& filer, ObjectFiler::ObjectNode* node, const char* key, int64_t value) {
  ObjectFiler::ValueNode* v = filer.addValue(node, key);
  if (v == nullptr) return false;
  v->setInt(value);
  return true;
}

bool putUInt(ObjectFiler& filer, ObjectFiler::ObjectNode* node, const char* key, uint64_t value) {
  ObjectFiler::ValueNode* v = filer.addValue(node, key);
  if (v == nullptr) return false;
  v->setUInt(value);
  return true;
}

bool putBool(ObjectFiler& filer, ObjectFiler::ObjectNode* node, const char* key, bool value) {
  ObjectFiler::ValueNode* v = filer.addValue(node, key);
  if (v == nullptr) return false;
  v->setBool(value);
  return true;
}

// Reads one stored message text (`writtenMs`: its file's last write, see
// Message::load); false unless it parses whole to a message that carries
// the id its file is named after.
bool parseMessage(const std::string& text, uint32_t id, Message& msg,
                  const RHBackup::WrittenMs& writtenMs = nullptr) {
  ObjectFiler filer;
  if (!filer.parseWhole(text) || !msg.load(filer, writtenMs)) return false;
  ObjectFiler::ObjectNode* node = filer.getObject(nullptr, "Message");
  return filer.getValue(node, "ID") != nullptr && msg.getId() == id;
}

}  // namespace

MessageBox::MessageBox(RHBackup* store) : store_(store) {}

MessageBox::MessageBox(RHBackup* store, const Address& address)
    : address_(address), store_(store) {}

bool MessageBox::save(ObjectFiler& filer) const {
  ObjectFiler::ObjectNode* node = filer.addObject(nullptr, "MessageBox");
  if (node == nullptr) return false;
  return putString(filer, node, "Name", address_.name) &&
         putString(filer, node, "Host", address_.host) && putInt(filer, node, "ID", id_) &&
         putInt(filer, node, "Port", port_) &&
         putUInt(filer, node, "LastActivity", lastActivity_) &&
         putBool(filer, node, "HaveNotified", haveNotified_) &&
         putString(filer, node, "NoBroadcast", noBroadcastText(noBroadcast_));
}

bool MessageBox::load(ObjectFiler& filer) {
  ObjectFiler::ObjectNode* node = filer.getObject(nullptr, "MessageBox");
  if (node == nullptr) return false;
  if (auto* v = filer.getValue(node, "Name")) address_.name = v->value();
  if (auto* v = filer.getValue(node, "Host")) address_.host = v->value();
  // Instance id and port are written signed and read back signed, so a
  // negative instance id survives a restart unchanged.
  if (auto* v = filer.getValue(node, "ID")) id_ = static_cast<int32_t>(v->getInt());
  if (auto* v = filer.getValue(node, "Port")) port_ = static_cast<int32_t>(v->getInt());
  if (auto* v = filer.getValue(node, "LastActivity")) {
    lastActivity_ = static_cast<uint32_t>(v->getUInt());
  }
  if (auto* v = filer.getValue(node, "HaveNotified")) haveNotified_ = v->getBool();
  if (auto* v = filer.getValue(node, "NoBroadcast")) {
    std::vector<std::string> pieces;
    StringOps::split(v->value(), ',', pieces, 2147483647, false);
    std::vector<uint32_t> ids;
    ids.reserve(pieces.size());
    for (const std::string& piece : pieces) ids.push_back(StringOps::toUInt(piece));
    noBroadcast_.assign(std::move(ids));
  }
  return true;
}

bool MessageBox::writeBoxFile() const {
  if (store_ == nullptr || fileDamaged_) return true;
  ObjectFiler filer;
  if (!save(filer)) return false;
  std::string text;
  filer.toString(text);
  fileBehind_ = !store_->writeBox(address_, text);
  if (fileBehind_) return false;
  fileWritten_ = true;
  return true;
}

void MessageBox::touch() {
  lastActivity_ = nowSeconds();
}

void MessageBox::touchNoEarlier() {
  const uint32_t now = nowSeconds();
  if (lastActivity_ < now) lastActivity_ = now;
}

Message MessageBox::boxCopy(const Message& msg) const {
  // The message keeps its fields as read (its target may hold capitals);
  // the record of sent messages names the box by its key instead.
  return msg;
}

bool MessageBox::storesUnsent(const Message& msg) const {
  return address_.host != "nowhere" && msg.getTarget().lowered().host != "nowhere" &&
         store_ != nullptr;
}

void MessageBox::removeStored(uint32_t id) {
  if (store_ != nullptr && unreadable_.count(id) == 0) store_->removeMessage(address_, id);
}

bool MessageBox::addMessage(const Message& msg, uint64_t request, const SharedText* broadcastText) {
  // A file of this id that could not be read is never overwritten: it is
  // kept aside for the operator, and the message placed.
  if (storesUnsent(msg) && !keepUnreadableAside(msg.getId())) return false;
  const uint32_t id = msg.getId();
  if (!enqueue(msg, request)) return false;
  const Message& queued = pending_.back();
  if (!storesUnsent(queued)) return true;
  if (broadcastText != nullptr) return store_->writeUnsentLinked(address_, id, *broadcastText);
  std::string text;
  return storedText(queued, text) && store_->writeUnsent(address_, id, text);
}

bool MessageBox::enqueue(const Message& msg, uint64_t request) {
  const uint32_t id = msg.getId();
  const auto earlier = replyOf_.find(id);
  if (request != 0 && earlier != replyOf_.end() && earlier->second == request) {
    pending_.pushBehind(boxCopy(msg));
  } else {
    removeMessage(id);
    if (!pending_.pushBack(boxCopy(msg))) return false;  // never: the id was removed
    if (request != 0) replyOf_[id] = request;
  }
  if (pending_.back().getPriority() == Message::kHigh) ++highCount_;
  noteHeldAgain(id);
  return true;
}

bool MessageBox::storedText(const Message& msg, std::string& text) {
  return msg.storedText(text);
}

std::list<Message> MessageBox::putBack(const std::list<Message>& messages) {
  std::list<Message> unheld;
  // The replies of one request share their id: the earlier ones follow the
  // last one's fate (back behind each other, or dropped with it).
  std::map<uint32_t, bool> back;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (back.count(it->getId()) == 0) back[it->getId()] = keepsPlace(*it, unheld);
  }
  queueAgain(messages, back);
  return unheld;
}

bool MessageBox::keepsPlace(const Message& msg, std::list<Message>& unheld) {
  const uint32_t id = msg.getId();
  const bool withdrawn = copyState(id).withdrawnOnItsWay();
  apply(id, CopyState::Event::kPutBack);
  const Message* held = heldCopy(id);
  if (held == nullptr) {
    // Withdrawn on its way out: its stored copies are gone already.
    if (withdrawn) return false;
    // Never held: its unsent copy is as it was.
    if (msg.isUncached()) return true;
    unheld.push_back(msg);
    return false;
  }
  // Another message held under the id since is newer.
  if (!held->sameAs(boxCopy(msg))) return false;
  if (copyState(id).unreceived()) {
    // Held for this hand-out only: the agent never had it.
    apply(id, CopyState::Event::kNeverReceived);
    if (store_ != nullptr && unreadable_.count(id) == 0) store_->removeUnconfirmed(address_, id);
  }
  return true;
}

void MessageBox::queueAgain(const std::list<Message>& messages, std::map<uint32_t, bool>& back) {
  std::set<uint32_t> queued;
  for (const Message& msg : messages) {
    const uint32_t id = msg.getId();
    auto keep = back.find(id);
    if (keep == back.end() || !keep->second) continue;
    if (queued.insert(id).second) {
      // A newer message waits under the id: it wins, with the group.
      if (!pending_.pushBack(boxCopy(msg))) {
        keep->second = false;
        continue;
      }
    } else {
      pending_.pushBehind(boxCopy(msg));
    }
    if (msg.getPriority() == Message::kHigh) ++highCount_;
    noteHeldAgain(id);
  }
}

bool MessageBox::keepUnreadableAside(uint32_t id) {
  auto it = unreadable_.find(id);
  if (it == unreadable_.end()) return true;
  if (store_ == nullptr) return false;
  for (auto kind = it->second.begin(); kind != it->second.end();) {
    if (!store_->keepAside(address_, *kind, id)) return false;
    keptAside_ = true;
    kind = it->second.erase(kind);
  }
  unreadable_.erase(it);
  return true;
}

void MessageBox::removeMessage(uint32_t id) {
  if (!pending_.contains(id)) return;
  removeStored(id);
  unqueue(id);
}

bool MessageBox::unqueue(uint32_t id) {
  if (!pending_.contains(id)) return false;
  // The replies of one request wait under one id: all of them go.
  while (const Message* queued = pending_.find(id)) {
    if (queued->getPriority() == Message::kHigh) --highCount_;
    pending_.erase(id);
  }
  apply(id, CopyState::Event::kUnqueued);
  replyOf_.erase(id);
  return true;
}

void MessageBox::takeBack(uint32_t id, const std::vector<Message>& replaced, bool unsentAsBefore) {
  if (!unqueue(id)) return;
  // The replies of one request come back behind each other, as they waited.
  const uint64_t request = replaced.size() > 1 ? kTakenBackReplies : 0;
  if (unsentAsBefore) {
    // The refused write was dropped before it landed: the unsent file
    // still holds what it replaced, so nothing is written again. A write
    // of it would keep that file noted on a full disk, and a fetch of it
    // meanwhile would hand it out without its held copy.
    for (const Message& msg : replaced) enqueue(msg, request);
    return;
  }
  // Otherwise the refused write is superseded: by the replaced message's
  // own copy, or where that has none by the unsent file written again for
  // a message on its way out (its held copy's second name), or else by a
  // removal, so it never lands once there is room.
  const bool rewritten = !replaced.empty() && storesUnsent(replaced.back());
  if (!rewritten && store_ != nullptr && unreadable_.count(id) == 0) {
    const Message* held = heldCopy(id);
    std::string text;
    if (held != nullptr && copyState(id).unreceived() && storesUnsent(*held) &&
        storedText(*held, text)) {
      store_->writeUnsent(address_, id, text);
      store_->writeUnconfirmed(address_, id, text, true);
    } else {
      store_->removeUnsent(address_, id);
    }
  }
  for (const Message& msg : replaced) addMessage(msg, request);
}

void MessageBox::giveBackHeld(const Message& held, bool queuedAgain, bool unsure) {
  const uint32_t id = held.getId();
  if (hasPending(id) || holds(id)) return;
  restoreHeld(held, queuedAgain, unsure);
  std::string text;
  if (store_ == nullptr || unreadable_.count(id) != 0 || !storedText(held, text)) return;
  if (unsure && queuedAgain && storesUnsent(held)) {
    // On its way, as a restart found it: the held copy a second name of
    // its unsent copy.
    store_->writeUnsent(address_, id, text);
    store_->writeUnconfirmed(address_, id, text, true);
    return;
  }
  // A received copy: its held copy alone, with no unsent name beside it.
  store_->writeUnconfirmed(address_, id, text);
}

void MessageBox::restoreHeld(const Message& held, bool queuedAgain, bool unsure) {
  const uint32_t id = held.getId();
  if (hasPending(id) || holds(id)) return;
  hold(id, CopyState::Event::kGivenBack, held, unsure);
  // Nothing of the id waits (checked above), so the queue takes it.
  if (queuedAgain && pending_.pushBack(held)) {
    if (held.getPriority() == Message::kHigh) ++highCount_;
    apply(id, CopyState::Event::kQueuedAgain);
  }
}

void MessageBox::returnExtracted(const std::list<Message>& messages) {
  std::map<uint32_t, bool> back;
  for (const Message& msg : messages) back[msg.getId()] = true;
  queueAgain(messages, back);
}

void MessageBox::clearMessages() {
  while (!pending_.empty()) removeMessage(pending_.front().getId());
  highCount_ = 0;
  removeStale(stale_.size());
}

void MessageBox::extract(std::list<Message>& out, uint32_t max, std::list<Message>* timedOut) {
  extract(out, max, timedOut, static_cast<uint64_t>(TickTimer().now()));
}

void MessageBox::extract(std::list<Message>& out, uint32_t max, std::list<Message>* timedOut,
                         uint64_t now) {
  touch();
  if (pending_.empty()) return;
  std::list<Message> moved;
  // One at a time: a timed-out message leaves the queue without taking the
  // place of a live one.
  for (uint32_t handed = 0; handed < max && !pending_.empty();) {
    pending_.moveFront(1, moved);
    const Message& m = moved.back();
    // Handed out, a copy is held again in its own right.
    apply(m.getId(), CopyState::Event::kHandedOut);
    if (!pending_.contains(m.getId())) replyOf_.erase(m.getId());
    if (m.getPriority() == Message::kHigh) --highCount_;
    if (timedOut != nullptr && m.remainingMs(now) == 0) {
      timedOut->splice(timedOut->end(), moved, std::prev(moved.end()));
    } else {
      ++handed;
    }
  }
  out.splice(out.end(), moved);
  if (pending_.empty()) highCount_ = 0;
  if (highCount_ == 0) haveNotified_ = false;
}

std::vector<uint32_t> MessageBox::timedOutWaiting(uint64_t now) {
  std::vector<uint32_t> due = pending_.dueBy(now);
  std::erase_if(due, [this](uint32_t id) { return holds(id); });
  return due;
}

bool MessageBox::addUnconfirmed(const Message& msg) {
  if (msg.isUncached()) return true;
  if (!keepUnreadableAside(msg.getId())) return false;
  // Replaces an earlier held copy in memory and on disk, but never touches
  // the unsent copy: the message stays deliverable until it is confirmed,
  // whatever happens to the connection that carries it.
  const Message copy = boxCopy(msg);
  const uint32_t id = copy.getId();
  const Message* before = heldCopy(id);
  const bool heldBefore = before != nullptr;
  // Received already, or perhaps (found on its way at a start): its held
  // copy on disk says so and stays as it is, so a put-back keeps it held
  // and a confirmation still takes it.
  const bool maybeReceived = holdsReceived(id) || copyState(id).unsure();
  if (heldBefore && maybeReceived && before->sameAs(copy)) return true;
  hold(id, CopyState::Event::kHeldForHandOut, copy);
  if (store_ == nullptr) return true;
  if (!storesUnsent(copy)) {
    // A copy of its own text is written once its agent has it
    // (markReceived). An earlier held copy's file goes now.
    return !heldBefore || store_->removeUnconfirmed(address_, id);
  }
  // A second name of the unsent copy, which takes no room: on disk, the two
  // names together say "handed out, not known to have reached the agent".
  std::string text;
  return storedText(copy, text) && store_->writeUnconfirmed(address_, id, text, true);
}

void MessageBox::markReceived(const Message& delivered) {
  const uint32_t id = delivered.getId();
  // Chosen before the "ACK" ends its way, which forgets a confirmation there.
  const std::optional<CopyState::Event> event = copyState(id).acknowledgement();
  apply(id, CopyState::Event::kAcknowledged);
  const Message* held = heldCopy(id);
  // An earlier reply of a request whose later reply is held now is
  // delivered, not held.
  if (held == nullptr || !held->sameAs(boxCopy(delivered)) || !event.has_value()) return;
  if (event == CopyState::Event::kWithdrawn) {
    removeUnconfirmed(id);
    return;
  }
  apply(id, CopyState::Event::kReceived);
  if (store_ == nullptr || unreadable_.count(id) != 0) return;
  std::string text;
  if (!storesUnsent(*held)) {
    if (storedText(*held, text)) store_->writeUnconfirmed(address_, id, text);
    return;
  }
  // The held copy alone says "received" (a newer message waiting under the
  // id keeps its own unsent copy).
  if (!hasPending(id)) store_->removeUnsent(address_, id);
}

bool MessageBox::withdraws(uint32_t id, CopyState::Cause cause) const {
  return copyState(id).withdrawal(cause) == CopyState::Event::kWithdrawn;
}

void MessageBox::withdraw(uint32_t id, CopyState::Cause cause) {
  const std::optional<CopyState::Event> event = copyState(id).withdrawal(cause);
  if (event == CopyState::Event::kWithdrawn) {
    removeUnconfirmed(id);
  } else if (event.has_value()) {
    apply(id, *event);
  }
}

void MessageBox::withdrawHeld(uint32_t id) {
  withdraw(id, CopyState::Cause::kReusedId);
}

void MessageBox::confirmHeld(uint32_t id) {
  withdraw(id, CopyState::Cause::kConfirmation);
}

void MessageBox::removeUnconfirmed(uint32_t id) {
  if (!holds(id)) return;
  if (copyState(id).waitingAgain()) removeMessage(id);
  if (!hasPending(id)) {
    removeStored(id);
  } else if (store_ != nullptr && unreadable_.count(id) == 0) {
    // Another message waits under the id: its unsent copy stays.
    store_->removeUnconfirmed(address_, id);
  }
  // On its way out (received before or not): a put-back must not queue it.
  apply(id, CopyState::Event::kWithdrawn);
}

void MessageBox::noteHeldAgain(uint32_t id) {
  const Message* held = heldCopy(id);
  if (held == nullptr) return;
  const Message* pending = pending_.find(id);
  // Any other message under the id, from its sender too, is a message of
  // its own: a confirmation of the held copy must not take it.
  if (pending != nullptr && pending->sameContent(*held)) {
    apply(id, CopyState::Event::kQueuedAgain);
  }
}

void MessageBox::forgetDelivered(uint32_t id) {
  if (hasPending(id) || holds(id)) return;
  removeStored(id);
}

void MessageBox::requeueUnconfirmed() {
  // Each stays held as it was (received stays received, so a confirmation
  // still takes it) and waits again in memory only, as a restart queues
  // it: its held copy on disk brings it back at every start. A later
  // message of the id that waits wins, and the copy stays held.
  queueHeldWithoutPending();
  haveNotified_ = false;
}

void MessageBox::clearUnconfirmed() {
  std::vector<uint32_t> held;
  for (const auto& [id, state] : copies_) {
    if (state.held()) held.push_back(id);
  }
  for (uint32_t id : held) removeStored(id);
  for (uint32_t id : held) apply(id, CopyState::Event::kWithdrawn);
  heldDeadline_ = Message::kNeverTicks;
  std::vector<uint32_t> onItsWay;
  for (const auto& entry : copies_) onItsWay.push_back(entry.first);
  for (uint32_t id : onItsWay) withdrawUnheld(id);
}

void MessageBox::withdrawUnheld(uint32_t id) {
  // A copy on its way that is never held ("RAVEN", "NOCACHE"): its unsent
  // file stays until its "ACK", and a put-back would queue it again.
  const CopyState& state = copyState(id);
  if (!state.onItsWay() || state.withdrawnOnItsWay() || state.held() || hasPending(id)) return;
  removeStored(id);
  apply(id, CopyState::Event::kWithdrawn);
}

void MessageBox::dropTimedOut(uint32_t id) {
  const bool held = holds(id);
  removeUnconfirmed(id);
  apply(id, CopyState::Event::kDropped);
  if (!held && !hasPending(id) && store_ != nullptr) stale_.push_back(id);
}

void MessageBox::dropTimedOutWaiting(uint32_t id) {
  if (holds(id) || !unqueue(id)) return;
  if (highCount_ == 0) haveNotified_ = false;
  if (store_ != nullptr) stale_.push_back(id);
}

size_t MessageBox::removeStale(size_t max) {
  for (size_t n = 0; n < max && !stale_.empty(); ++n) {
    const uint32_t id = stale_.back();
    stale_.pop_back();
    // A message of the id placed since owns its files now.
    if (!hasPending(id) && copies_.count(id) == 0) removeStored(id);
  }
  if (stale_.empty()) stale_.shrink_to_fit();
  return stale_.size();
}

std::vector<uint32_t> MessageBox::dropTimedOutHeld(uint64_t now) {
  std::vector<uint32_t> due;
  if (now < heldDeadline_) return due;
  // The walk finds the earliest deadline anew among the copies that stay.
  heldDeadline_ = Message::kNeverTicks;
  for (const auto& [id, state] : copies_) {
    const Message* held = state.heldCopy();
    if (held == nullptr) continue;
    if (held->remainingMs(now) == 0 && state.withdrawal(CopyState::Cause::kTimedOut)) {
      due.push_back(id);
    } else {
      heldDeadline_ = std::min(heldDeadline_, held->deadlineTicks());
    }
  }
  for (uint32_t id : due) withdraw(id, CopyState::Cause::kTimedOut);
  return due;
}

void MessageBox::hold(uint32_t id, CopyState::Event event, const Message& copy, bool unsure) {
  apply(id, event, &copy, unsure);
  heldDeadline_ = std::min(heldDeadline_, copy.deadlineTicks());
}

void MessageBox::update(int32_t port, int32_t instanceId) {
  touch();
  if (port == port_ && instanceId == id_) return;
  port_ = port;
  if (instanceId != id_) {
    id_ = instanceId;
    requeueUnconfirmed();
  }
  writeBoxFile();
}

void MessageBox::addNoBroadcast(uint32_t id) {
  if (noBroadcast_.insert(id)) writeBoxFile();
}

void MessageBox::removeNoBroadcast(uint32_t id) {
  if (noBroadcast_.erase(id) != 0) writeBoxFile();
}

void MessageBox::clearNoBroadcast() {
  if (noBroadcast_.empty()) return;
  noBroadcast_.clear();
  writeBoxFile();
}

void MessageBox::keepNoBroadcast(const std::set<uint32_t>& live) {
  if (noBroadcast_.eraseIf([&live](uint32_t id) { return live.count(id) == 0; }) != 0) {
    writeBoxFile();
  }
}

void MessageBox::loadUnsent(std::vector<std::string>* damaged,
                            std::map<uint32_t, Message>* broadcastCopies) {
  loadStored(true, damaged, broadcastCopies);
}

void MessageBox::loadUnconfirmed(std::vector<std::string>* damaged,
                                 std::map<uint32_t, Message>* broadcastCopies) {
  loadStored(false, damaged, broadcastCopies);
}

void MessageBox::loadStored(bool unsent, std::vector<std::string>* damaged,
                            std::map<uint32_t, Message>* broadcastCopies) {
  if (store_ == nullptr) return;
  const std::string folder =
      "msgboxes/" + RHBackup::boxDirName(address_) + (unsent ? "/unsent/" : "/unconfirmed/");
  const std::set<std::string> names =
      unsent ? store_->listUnsentFiles(address_) : store_->listUnconfirmedFiles(address_);
  for (const std::string& name : names) {
    uint32_t id = 0;
    // A write's temporary file left by a killed process: never a message.
    if (name[0] == '~' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
      continue;
    // Moved aside for the operator; the folder stays for it.
    if (RHBackup::isKeptAsideName(name)) {
      keptAside_ = true;
      continue;
    }
    if (!RHBackup::messageFileId(name, id)) {
      if (damaged != nullptr) damaged->push_back(folder + name);
      continue;
    }
    std::string text;
    Message msg;
    RHBackup::WrittenMs written;
    const bool read = unsent ? store_->readUnsent(address_, name, text, &written)
                             : store_->readUnconfirmed(address_, name, text, &written);
    if (!read || !parseMessage(text, id, msg, written)) {
      unreadable_[id].insert(unsent ? "unsent" : "unconfirmed");
      if (damaged != nullptr) damaged->push_back(folder + name);
      continue;
    }
    if (msg.hasWildcardTarget()) {
      // A second name of a broadcast's file: the box's copy of it.
      msg.setTarget(address_);
      msg.setBroadcast(true);
      if (broadcastCopies != nullptr) {
        const auto first = broadcastCopies->try_emplace(id, msg);
        if (!first.second) msg.shareData(first.first->second);
      }
    }
    if (!unsent) {
      holdRestored(id, msg);
    } else if (pending_.pushBack(boxCopy(msg)) && msg.getPriority() == Message::kHigh) {
      ++highCount_;
    }
  }
}

void MessageBox::holdRestored(uint32_t id, const Message& msg) {
  // Its unsent copy, loaded first, is the same message queued again: held,
  // it is that very message. Each file was read at its own tick, so the
  // two reads differ in their times, and a hand-out of the queued copy
  // would otherwise count as a message of its own, held afresh as never
  // received: put back, its held copy would go and a confirmation would
  // no longer take it.
  const Message* queued = pending_.find(id);
  const bool same = queued != nullptr && queued->sameContent(boxCopy(msg));
  // A held copy holding that very message (its unsent copy's other name,
  // or a file of its own where a second name could not be made at once)
  // says the agent may not have it: its "ACK" would have removed the
  // unsent copy. The two texts say so; no look at the files is needed.
  const bool unsure = same && queued->getCreationTime() == msg.getCreationTime();
  hold(id, unsure ? CopyState::Event::kRestoredUnsure : CopyState::Event::kRestored,
       same ? *queued : boxCopy(msg));
  if (hasPending(id)) noteHeldAgain(id);
}

bool MessageBox::isStoredMessage(const std::string& fileName, const std::string& text) {
  uint32_t id = 0;
  Message msg;
  return RHBackup::messageFileId(fileName, id) && parseMessage(text, id, msg);
}

void MessageBox::queueHeldWithoutPending() {
  for (auto& [id, state] : copies_) {
    // Queued in memory only: its held copy alone on disk says it was
    // received, and brings it back at every start.
    const Message* held = state.heldCopy();
    if (held == nullptr || hasPending(id) || !pending_.pushBack(boxCopy(*held))) continue;
    if (held->getPriority() == Message::kHigh) ++highCount_;
    state.apply(CopyState::Event::kQueuedAgain);
  }
}

const CopyState& MessageBox::copyState(uint32_t id) const {
  static const CopyState kNone;
  const auto it = copies_.find(id);
  return it == copies_.end() ? kNone : it->second;
}

void MessageBox::apply(uint32_t id, CopyState::Event event, const Message* copy, bool unsure) {
  auto it = copies_.try_emplace(id).first;
  it->second.apply(event, copy, unsure);
  if (it->second.isDefault()) copies_.erase(it);
}

}  // namespace Vemora
