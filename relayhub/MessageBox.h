// Everything the daemon keeps for one agent address: the agent's instance id
// and call-back port, its last activity, the queue of messages waiting for it,
// the messages handed to it and not yet confirmed, and the broadcasts it must
// not be given again. Every change that must survive a restart is handed to
// the state store at once. While the handler runs, the store only notes it
// in its open batch (group commit): it is on disk once that batch lands,
// and a reply that stands on it waits for the landing. During the start-up
// restore the store writes and syncs it on the spot.
//
// Thread-safety: none; a box is used by one thread at a time (the main thread
// during the start-up restore, afterwards the connection-handler thread).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relayhub/Address.h"
#include "relayhub/CopyState.h"
#include "relayhub/HeldCopies.h"
#include "relayhub/IdSet.h"
#include "relayhub/Message.h"
#include "relayhub/PendingQueue.h"
#include "relayhub/SharedText.h"

namespace Vemora {

class ObjectFiler;
class RHBackup;

class MessageBox {
 public:
  explicit MessageBox(RHBackup* store);
  MessageBox(RHBackup* store, const Address& address);
  virtual ~MessageBox() = default;
  MessageBox(const MessageBox&) = default;
  MessageBox& operator=(const MessageBox&) = default;

  // The stored form: an object "MessageBox" under the root.
  bool save(ObjectFiler& filer) const;
  // False only without a "MessageBox" object.
  bool load(ObjectFiler& filer);
  // Builds the tree and hands its text to the store; the store's result.
  bool writeBoxFile() const;
  // True once the box file was written (or the box was restored from it).
  bool isFileWritten() const { return fileWritten_; }
  // True when the last write of the box file failed (a full disk at the
  // start-up restore, which writes on the spot): the file on disk is older
  // than the box, until it is written again.
  bool isFileBehind() const { return fileBehind_; }
  void markFileWritten() { fileWritten_ = true; }
  // The box file on disk could not be read: it is kept as it is and never
  // rewritten (the box's own settings then live in memory only).
  void keepDamagedFile() {
    fileDamaged_ = true;
    fileWritten_ = true;
  }
  bool hasDamagedFile() const { return fileDamaged_; }
  // Stored message files of this box that could not be read: they stay on
  // disk, and no other message is ever stored over them (a new message of
  // such an id moves the file aside first). Also true for a box with files
  // kept aside: its folder is never removed.
  bool hasUnreadable() const { return !unreadable_.empty() || keptAside_; }
  void setAddress(const Address& address) { address_ = address; }

  // Queues a copy of the message, its target set to this box's address.
  // Every pending message of the same id is replaced, unless `request` is
  // not 0 and they are replies queued by that same administrative request
  // (the replies of one request share its id and all reach the agent, in
  // order): then the new one waits behind them. Writes its unsent copy
  // unless its host is "nowhere"; a listed broadcast's copy (`broadcastText`:
  // the text of the broadcast's file) is stored as a second name of that
  // file. False when that write failed (the message stays queued in memory).
  bool addMessage(const Message& msg, uint64_t request = 0,
                  const SharedText* broadcastText = nullptr);
  void removeMessage(uint32_t id);
  // Undoes a refused addMessage: the queued copy goes, and `replaced` (the
  // message it replaced) is queued again. When `unsentAsBefore` (the
  // refused write was dropped before it landed) the unsent file is left as
  // it is: it still holds `replaced`, and nothing is written. Otherwise
  // `replaced` is written again; without one, a message of the id on its
  // way out gets its unsent name back (its held copy's other name), and
  // any other unsent file is removed, which supersedes the refused write.
  void takeBack(uint32_t id, const std::vector<Message>& replaced, bool unsentAsBefore);
  // Gives back a held copy that a refused request withdrew (`queuedAgain`:
  // it waited in the queue too; `unsure`: a restart found it on its way),
  // in memory and on disk, unless a message of its id is in the box now.
  void giveBackHeld(const Message& held, bool queuedAgain, bool unsure);
  // The same in memory only: its stored copies are still as they were.
  void restoreHeld(const Message& held, bool queuedAgain, bool unsure);
  // Undoes the hand-out of messages the agent never received (a fetch put
  // back, cut or answered "NAC"): they wait again at the end of the box, in
  // order, as they were. One held only for this hand-out is no longer held (its held
  // copy is removed; its unsent copy never left the disk); one the agent
  // had received before stays held. A message of the id queued or held
  // since is newer and wins; one withdrawn on its way out (CLEAR, its
  // agent's confirmation) is dropped. Returns the messages the box does not
  // hold at all (never kept), for the caller to decide.
  std::list<Message> putBack(const std::list<Message>& messages);
  // Queues again, at the end and in order, messages taken from this box
  // whose stored copies are still as they were (nothing is written); an id
  // queued again meanwhile keeps the newer message.
  void returnExtracted(const std::list<Message>& messages);
  // Removes every waiting message, and what is left on disk of those
  // dropped for timing out.
  void clearMessages();
  // Hands out up to max pending messages, oldest first, appending to out.
  // With `timedOut`, every timed-out message met on the way leaves the
  // queue for that list instead and counts for nothing, so a long run of
  // them never hides the live messages behind it; the caller drops them.
  // What has timed out is decided at tick `now` (the clock read once, by
  // the caller or here).
  void extract(std::list<Message>& out, uint32_t max, std::list<Message>* timedOut, uint64_t now);
  void extract(std::list<Message>& out, uint32_t max, std::list<Message>* timedOut = nullptr);
  // Waiting messages that have timed out by tick `now` and are not held
  // (a held message queued again goes at its held copy's time-out), oldest
  // first. Walks the queue only once one may be due.
  std::vector<uint32_t> timedOutWaiting(uint64_t now);

  // Holds a handed-out message until it is confirmed (not for "RAVEN" and
  // "NOCACHE" headers). False when its unconfirmed copy could not be written.
  // The message is one just taken from this box's queue: its unsent copy,
  // when it stores one, holds it, and the held copy is made from that file.
  // It counts as received only once its agent acknowledges it
  // (markReceived), unless the box held it as received already. On disk a
  // held copy beside its unsent copy (two names of one file) is on its way;
  // alone, it was received. A copy of its own text (a message for the
  // host "nowhere", which has no unsent copy) is written only once received.
  bool addUnconfirmed(const Message& msg);
  // The agent acknowledged this handed-out message: the held copy counts
  // as received, in memory and on disk.
  void markReceived(const Message& delivered);
  // Erases an unconfirmed message and its stored copies, and a pending copy
  // that stands for the same handed-out message (queued again at start or
  // after a delivery that was not acknowledged): its confirmation withdraws
  // both.
  void removeUnconfirmed(uint32_t id);
  // Withdraws the id's copy as `cause` does (CopyState::withdrawal chooses):
  // its held copy goes as removeUnconfirmed takes it, or a copy on its way
  // is marked to end at its "ACK", or nothing happens.
  void withdraw(uint32_t id, CopyState::Cause cause);
  // True when `cause` would take the id's held copy now.
  bool withdraws(uint32_t id, CopyState::Cause cause) const;
  // The withdrawal of a reused id (withdraw for CopyState::Cause::kReusedId):
  // takes the id's held copy only once its agent received it; a copy on
  // its way, or handed out and never acknowledged, stays.
  void withdrawHeld(uint32_t id);
  // A confirmation's withdrawal, HANDLED (CopyState::Cause::kConfirmation).
  void confirmHeld(uint32_t id);
  // Queues the held messages again (a new instance of the agent), in
  // memory only and still held (a confirmation takes them wherever they
  // wait), each unless a later message of its id waits: that one stays,
  // and the copy stays held.
  void requeueUnconfirmed();
  // Withdraws every held copy and every copy on its way (CLEAR): a put-back
  // queues none of them again.
  void clearUnconfirmed();
  // Withdraws a copy on its way that is never held ("RAVEN", "NOCACHE"),
  // as CLEAR and its agent's confirmation do: a put-back does not queue it
  // again, and its unsent file goes.
  void withdrawUnheld(uint32_t id);
  // A handed-out message that timed out is dropped for good. Its stored
  // copies go at once when it was held, else with removeStale.
  void dropTimedOut(uint32_t id);
  // A waiting message that timed out leaves the queue (not a held one
  // queued again, which goes at its held copy's time-out); its stored
  // copies go with removeStale.
  void dropTimedOutWaiting(uint32_t id);
  // Removes the stored copies of up to `max` of the messages dropped for
  // timing out, unless a message of the id is in the box again (its files
  // are that message's then); returns how many are left. The caller spreads
  // a long run of them over the store's landings.
  size_t removeStale(size_t max);
  size_t staleCount() const { return stale_.size(); }
  // Withdraws the held copies whose message has timed out by tick `now` and
  // that a time-out takes (CopyState::Cause::kTimedOut); returns their ids.
  // Walks the held copies only when one may be due, so a fetch from a box
  // of many held copies stays cheap.
  std::vector<uint32_t> dropTimedOutHeld(uint64_t now);
  // Removes the stored copies of a message that was delivered and is not
  // held unconfirmed, unless a pending or unconfirmed copy of that id is
  // still in the box.
  void forgetDelivered(uint32_t id);

  // Learns the agent's port and instance id at EXTR; a new instance id gets
  // the unconfirmed messages again.
  void update(int32_t port, int32_t instanceId);

  void addNoBroadcast(uint32_t id);
  // Each writes the box file only when the set changed.
  void removeNoBroadcast(uint32_t id);
  void clearNoBroadcast();
  // Keeps only the ids in `live` (the broadcasts still pending): the set
  // stays as small as the broadcast list.
  void keepNoBroadcast(const std::set<uint32_t>& live);

  // Start-up restore of the stored copies. Only files named "<id>.txt"
  // whose text parses whole to a message of that id are taken; the others
  // are left on disk and their paths (below the state directory) added to
  // `damaged`. A copy whose text names a broadcast's target patterns (a
  // second name of the broadcast's file) is this box's copy of it. Each
  // gets the time it has left by the end counted when it was stored
  // (Message::load). `broadcastCopies`: the first copy read of each
  // broadcast (by id), kept across the boxes of one start, so that the
  // copies of one broadcast share its text instead of holding one each.
  void loadUnsent(std::vector<std::string>* damaged = nullptr,
                  std::map<uint32_t, Message>* broadcastCopies = nullptr);
  void loadUnconfirmed(std::vector<std::string>* damaged = nullptr,
                       std::map<uint32_t, Message>* broadcastCopies = nullptr);
  // True when a stored message file (its name and text) is one the restore
  // takes: "<id>.txt" holding that id, parsed whole.
  static bool isStoredMessage(const std::string& fileName, const std::string& text);
  // Queues every unconfirmed message that has no pending copy (one stored
  // only as unconfirmed), so that it stays deliverable to its agent.
  void queueHeldWithoutPending();

  const Address& getAddress() const { return address_; }
  int32_t getId() const { return id_; }
  int32_t getPort() const { return port_; }
  uint32_t getLastActivity() const { return lastActivity_; }
  void setLastActivity(uint32_t seconds) { lastActivity_ = seconds; }
  void touch();
  // LastActivity = now unless it is later already (a restored box).
  void touchNoEarlier();
  bool haveNotified() const { return haveNotified_; }
  void setHaveNotified(bool on) { haveNotified_ = on; }
  int32_t getLastNotifyAttempt() const { return lastNotifyAttempt_; }
  void setLastNotifyAttempt(int32_t seconds) { lastNotifyAttempt_ = seconds; }
  const PendingQueue& pending() const { return pending_; }
  int32_t highCount() const { return highCount_; }
  // The held copies by id (a view of the copies' states).
  HeldCopies unconfirmed() const { return HeldCopies(copies_); }
  const IdSet& noBroadcast() const { return noBroadcast_; }
  bool hasPending(uint32_t id) const { return pending_.contains(id); }
  // The pending copy of `id` is the held message queued again.
  bool isHeldAgain(uint32_t id) const { return copyState(id).waitingAgain(); }
  // The box holds `id` as a restart found it: on its way to the agent.
  bool holdsUnsure(uint32_t id) const { return copyState(id).unsure(); }
  // The box holds `id` as handed out and its agent acknowledged it.
  bool holdsReceived(uint32_t id) const { return copyState(id).received(); }
  RHBackup* store() const { return store_; }

 private:
  Message boxCopy(const Message& msg) const;
  void loadStored(bool unsent, std::vector<std::string>* damaged,
                  std::map<uint32_t, Message>* broadcastCopies);
  // Queues a copy of the message as addMessage does, in memory only.
  bool enqueue(const Message& msg, uint64_t request);
  // Holds a restored held copy; one whose unsent copy waits is that queued
  // message itself.
  void holdRestored(uint32_t id, const Message& msg);
  bool storesUnsent(const Message& msg) const;
  // The stored form of a message; false when it cannot be built.
  static bool storedText(const Message& msg, std::string& text);
  // Deletes the stored copies of an id, unless a file of it is unreadable.
  void removeStored(uint32_t id);
  // Moves the unreadable files of `id` out of the way of a new copy
  // (RHBackup::keepAside); false when one could not be moved.
  bool keepUnreadableAside(uint32_t id);
  // Takes every queued message of `id` out of memory; false when none.
  bool unqueue(uint32_t id);
  // putBack of one message (the last of its id in the hand-out): true when
  // it is to wait again; a held copy made for this hand-out only goes.
  bool keepsPlace(const Message& msg, std::list<Message>& unheld);
  // Queues at the end, in order, the messages whose id `back` keeps; an id
  // queued meanwhile keeps the newer message (its entry becomes false).
  void queueAgain(const std::list<Message>& messages, std::map<uint32_t, bool>& back);
  // Holds a copy by `event` (one that holds a message); the one way a copy
  // becomes held, so that the earliest deadline never stays later than the
  // copy's.
  void hold(uint32_t id, CopyState::Event event, const Message& copy, bool unsure = false);
  bool holds(uint32_t id) const { return copyState(id).held(); }
  const Message* heldCopy(uint32_t id) const { return copyState(id).heldCopy(); }
  // Notes a pending copy of `id` that is the held message queued again.
  void noteHeldAgain(uint32_t id);
  // The state of `id`'s copy, and its one way of changing.
  const CopyState& copyState(uint32_t id) const;
  void apply(uint32_t id, CopyState::Event event, const Message* copy = nullptr,
             bool unsure = false);

  Address address_;
  int32_t id_ = 0;
  int32_t port_ = 0;
  uint32_t lastActivity_ = 0;
  bool haveNotified_ = false;
  int32_t lastNotifyAttempt_ = 0;
  PendingQueue pending_;
  int32_t highCount_ = 0;
  // No held copy times out before this tick: never later than the first
  // real deadline; removals may leave it earlier, which costs one walk.
  // Message::kNeverTicks when none can.
  uint64_t heldDeadline_ = Message::kNeverTicks;
  IdSet noBroadcast_;
  RHBackup* store_ = nullptr;
  mutable bool fileWritten_ = false;
  mutable bool fileBehind_ = false;
  bool fileDamaged_ = false;
  // Ids of files that could not be read, with their folders ("unsent",
  // "unconfirmed").
  std::map<uint32_t, std::set<std::string>> unreadable_;
  bool keptAside_ = false;
  // Ids of messages dropped for timing out whose stored copies are still
  // to be removed (removeStale).
  std::vector<uint32_t> stale_;
  // The state of each id's copy beside the queue, its held message
  // included (CopyState); ids in the default state have no entry.
  std::map<uint32_t, CopyState> copies_;
  // The request number under which the replies of one request that a
  // refused message had replaced wait again (no request gets it).
  static constexpr uint64_t kTakenBackReplies = UINT64_MAX;
  // Pending ids whose messages are replies of one administrative request,
  // with that request's number.
  std::map<uint32_t, uint64_t> replyOf_;
};

}  // namespace Vemora
