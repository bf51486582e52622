#include "relayhub/TakeBack.h"

#include <algorithm>
#include <vector>

#include "relayhub/RHBackup.h"

namespace Vemora {

namespace {

// A copy the request withdrew in the box is given back with both its files.
bool withdrewIn(const StoreRequest& request, const Address& box) {
  return std::any_of(request.withdrawn.begin(), request.withdrawn.end(),
                     [&box](const StoreRequest::Withdrawn& w) { return w.box == box; });
}

}  // namespace

TakeBack::TakeBack(std::map<Address, MessageBox>& boxes, RHBackup& store, Broadcasts broadcasts)
    : boxes_(boxes), store_(store), broadcasts_(std::move(broadcasts)) {}

void TakeBack::begin(StoreRequest& request) {
  current_ = &request;
  request.first = store_.changeCount() + 1;
  request.hold = store_.beginHold();
  if (request.wide && broadcasts_.listed) request.listedBefore = broadcasts_.listed(request.id);
}

// From here on, a touch of what the request withdrew is one it must not
// undo if it is refused.
void TakeBack::end() {
  StoreRequest* request = current_;
  current_ = nullptr;
  if (request == nullptr) return;
  store_.endHold(request->hold, request->needs);
  store_.watch(request->needs);
  request->stamp = ++clock_;
  for (const StoreRequest::Withdrawn& w : request->withdrawn) {
    ++watched_[Key(w.box, w.held.getId())].requests;
  }
}

void TakeBack::adding(const MessageBox& box, uint32_t id) {
  if (current_ == nullptr) return;
  // Every waiting message of the id: the replies of one request share it.
  current_->added.push_back(StoreRequest::Added{box.getAddress(), id, box.pending().all(id)});
}

void TakeBack::withdrawing(const MessageBox& box, uint32_t id, CopyState::Cause cause) {
  touched(box.getAddress(), id);
  if (current_ == nullptr || id != current_->id || !box.withdraws(id, cause)) return;
  // The cause takes a held copy: it is given back as it is now.
  current_->withdrawn.push_back(StoreRequest::Withdrawn{box.getAddress(), box.unconfirmed().at(id),
                                                        box.isHeldAgain(id), box.holdsUnsure(id)});
}

void TakeBack::unmarking(const MessageBox& box, uint32_t id) {
  if (current_ == nullptr || id != current_->id || box.noBroadcast().count(id) == 0) return;
  current_->unmarked.push_back(box.getAddress());
}

void TakeBack::touched(const Address& box, uint32_t id) {
  const auto it = watched_.find(Key(box, id));
  if (it != watched_.end()) it->second.touched = ++clock_;
}

void TakeBack::touchedBox(const Address& box) {
  for (auto it = watched_.lower_bound(Key(box, 0)); it != watched_.end() && it->first.first == box;
       ++it) {
    it->second.touched = ++clock_;
  }
}

void TakeBack::settle(StoreRequest& request, bool landed) {
  if (!landed && !request.central && request.stamp != 0) {
    // What the take-back removes waits, with the request's own removals,
    // until it is done (a landing meanwhile never finds half of it).
    store_.beginHold(request.hold);
    // Decided before anything is taken back: the take-back's own notes on
    // the store are nobody's touch.
    std::vector<const StoreRequest::Withdrawn*> back;
    for (const StoreRequest::Withdrawn& w : request.withdrawn) {
      if (mayGiveBack(request, w)) back.push_back(&w);
    }
    if (request.wide) {
      takeBackBroadcast(request);
    } else {
      takeBackCopies(request);
    }
    for (const StoreRequest::Withdrawn* w : back) giveBack(request, *w);
    giveBackMarks(request);
  }
  release(request);
}

void TakeBack::release(StoreRequest& request) {
  if (request.stamp == 0) return;
  store_.releaseHold(request.hold);
  store_.unwatch(request.needs);
  for (const StoreRequest::Withdrawn& w : request.withdrawn) {
    const auto it = watched_.find(Key(w.box, w.held.getId()));
    if (it != watched_.end() && --it->second.requests == 0) watched_.erase(it);
  }
  request.stamp = 0;
}

// A held copy comes back only as the request found it: nobody reached
// that id in the box since, and its files hold nothing noted after the
// request's own withdrawal (the box's memory is checked when it is given).
bool TakeBack::mayGiveBack(const StoreRequest& request,
                           const StoreRequest::Withdrawn& withdrawn) const {
  const auto it = watched_.find(Key(withdrawn.box, withdrawn.held.getId()));
  if (it != watched_.end() && it->second.touched > request.stamp) return false;
  return store_.isMessageUntouched(withdrawn.box, withdrawn.held.getId(), request.needs);
}

// The withdrawal is dropped where it never reached the disk (the copy's
// files are as they were: nothing is written, so a full disk changes
// nothing); otherwise the copy is written again.
void TakeBack::giveBack(const StoreRequest& request, const StoreRequest::Withdrawn& withdrawn) {
  const auto box = boxes_.find(withdrawn.box);
  const uint32_t id = withdrawn.held.getId();
  if (box == boxes_.end() || box->second.hasPending(id) || box->second.unconfirmed().count(id) != 0)
    return;
  if (store_.dropUnlanded(withdrawn.box, id, request.needs, request.first, request.hold)) {
    box->second.restoreHeld(withdrawn.held, withdrawn.queuedAgain, withdrawn.unsure);
  } else {
    box->second.giveBackHeld(withdrawn.held, withdrawn.queuedAgain, withdrawn.unsure);
  }
}

// A refused message was never acknowledged: the agent sends it again. Its
// copies are taken back while they are still its own, so that what a full
// disk refuses never piles up and never takes another message along.
void TakeBack::takeBackCopies(const StoreRequest& request) {
  const uint32_t id = request.id;
  std::map<Address, std::vector<Message>> replaced;
  for (const StoreRequest::Added& added : request.added) {
    if (added.id == id) replaced.try_emplace(added.box, added.replaced);
  }
  for (const auto& [address, before] : replaced) {
    auto box = boxes_.find(address);
    if (box == boxes_.end() || !box->second.hasPending(id)) continue;
    if (!store_.isUnsentOwn(address, id, request.needs)) continue;
    // Dropped before it landed, the refused write leaves the file as it
    // was: it still holds the message it replaced, or another message of
    // the id on its way out keeps its unsent name.
    const bool asBefore =
        !withdrewIn(request, address) &&
        store_.dropUnlandedUnsent(address, id, request.needs, request.first, request.hold);
    box->second.takeBack(id, before, asBefore);
  }
}

// A refused broadcast leaves the list (while its file is still its own,
// landed or not: the listed one is then the request's), and the broadcast
// it replaced is listed again with its file. Every box whose waiting copy
// is a copy of it gives it up (boxes made since were offered it too); an
// earlier broadcast's copy of the id, from the same source or not, stays.
void TakeBack::takeBackBroadcast(const StoreRequest& request) {
  const uint32_t id = request.id;
  if (!store_.isBroadcastOwn(id, request.needs) || !broadcasts_.listed) return;
  const std::optional<Message> refused = broadcasts_.listed(id);
  if (!refused.has_value()) return;
  std::map<Address, std::vector<Message>> replaced;
  for (const StoreRequest::Added& added : request.added) {
    if (added.id == id) replaced.try_emplace(added.box, added.replaced);
  }
  broadcasts_.withdraw(id);
  if (request.listedBefore.has_value()) broadcasts_.relist(*request.listedBefore);
  for (auto& [address, box] : boxes_) {
    const Message* copy = box.pending().find(id);
    Message own(*refused);
    own.setTarget(address);
    own.setBroadcast(true);
    if (copy == nullptr || !copy->sameAs(own)) continue;
    const auto before = replaced.find(address);
    const std::vector<Message> earlier =
        before == replaced.end() ? std::vector<Message>() : before->second;
    const bool asBefore =
        !withdrewIn(request, address) &&
        store_.dropUnlandedUnsent(address, id, request.needs, request.first, request.hold);
    box.takeBack(id, earlier, asBefore);
  }
}

// The marks a refused request cleared hold again while their broadcast is
// listed.
void TakeBack::giveBackMarks(const StoreRequest& request) {
  if (request.unmarked.empty() || !broadcasts_.listed || !broadcasts_.listed(request.id)) return;
  for (const Address& address : request.unmarked) {
    const auto box = boxes_.find(address);
    if (box != boxes_.end()) box->second.addNoBroadcast(request.id);
  }
}

}  // namespace Vemora
