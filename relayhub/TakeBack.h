// What a request that the state store refused gives back, what it leaves
// and which replies wait, in one place: the rule is written out in
// relayhub/StoreRequest.h, and this class is the one that carries it out.
// The handler notes into a request what it adds, withdraws and unmarks
// while the request is placed (`begin` to `end`), tells it of every
// confirmation, CLEAR and withdrawal that reaches a box's id meanwhile
// (`touched`), and settles the request once the store has decided: one
// that landed keeps everything, a refused one is taken back.
//
// Thread-safety: none; the connection handler's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "relayhub/Address.h"
#include "relayhub/Message.h"
#include "relayhub/MessageBox.h"
#include "relayhub/StoreRequest.h"

namespace Vemora {

class RHBackup;

class TakeBack {
 public:
  // The broadcast list is the hub's (under its lock): the listed broadcast
  // of an id, its withdrawal from the list and the store, and listing one
  // again with its file.
  struct Broadcasts {
    std::function<std::optional<Message>(uint32_t)> listed;
    std::function<bool(uint32_t)> withdraw;
    std::function<void(const Message&)> relist;
  };

  TakeBack(std::map<Address, MessageBox>& boxes, RHBackup& store, Broadcasts broadcasts);
  virtual ~TakeBack() = default;
  TakeBack(const TakeBack&) = delete;
  TakeBack& operator=(const TakeBack&) = delete;

  // A message request being placed (none for an administrative one, which
  // is never taken back): what follows is noted in it. `end` comes once its
  // `needs` are known: its removals then wait for them, and the files it
  // stands on are watched until it is decided.
  void begin(StoreRequest& request);
  void end();
  // A copy is about to go into the box (before it replaces anything).
  void adding(const MessageBox& box, uint32_t id);
  // The box's copy of the id is about to be withdrawn for `cause`: the
  // held copy that cause takes (MessageBox::withdraws) is noted; every
  // withdrawal of a box's id, by anyone, is also a touch.
  void withdrawing(const MessageBox& box, uint32_t id, CopyState::Cause cause);
  // The box's no-broadcast mark of the id is about to be cleared.
  void unmarking(const MessageBox& box, uint32_t id);
  // A confirmation, CLEAR or other request reached the box's id (or the
  // whole box): an undecided request never gives back what it withdrew
  // there.
  void touched(const Address& box, uint32_t id);
  void touchedBox(const Address& box);
  // The store has decided the request: refused (`landed` false), it is
  // taken back. Either way it waits no more.
  void settle(StoreRequest& request, bool landed);
  // Forgets what an undecided request waited for (its agent and its reply
  // are gone without a decision).
  void release(StoreRequest& request);

  // Undecided requests' withdrawals being watched (tests).
  size_t watched() const { return watched_.size(); }

 private:
  using Key = std::pair<Address, uint32_t>;
  struct Watch {
    uint32_t requests = 0;
    uint64_t touched = 0;
  };
  void takeBackCopies(const StoreRequest& request);
  void takeBackBroadcast(const StoreRequest& request);
  bool mayGiveBack(const StoreRequest& request, const StoreRequest::Withdrawn& withdrawn) const;
  void giveBack(const StoreRequest& request, const StoreRequest::Withdrawn& withdrawn);
  void giveBackMarks(const StoreRequest& request);

  std::map<Address, MessageBox>& boxes_;
  RHBackup& store_;
  Broadcasts broadcasts_;
  StoreRequest* current_ = nullptr;
  uint64_t clock_ = 0;
  std::map<Key, Watch> watched_;
};

}  // namespace Vemora
