// Group commit of the state store: the open batch, the sync thread that
// lands the batches one after the other, and what happens to a batch that
// failed to land.
#include <algorithm>
#include <chrono>
#include <vector>

#include "common/MonopolyGuard.h"
#include "common/StringOps.h"
#include "logger/ParamStream.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "relayhub/HubLog.h"
#include "relayhub/RHBackup.h"
#include "relayhub/SortedSeek.h"

namespace Vemora {

namespace {

constexpr int kMsgStoreRetry = 28;     // RelayHub::kMsgStoreRetry
constexpr int kMsgStoreFailures = 30;  // RelayHub::kMsgStoreFailures
// Changes no reply waits for land at least this often.
constexpr uint64_t kSyncIntervalMs = 1000;
// While landings follow each other without an idle moment, the heap they
// and the handler freed goes back at most this often.
constexpr uint64_t kBusyTrimMs = 10000;

}  // namespace

RHBackup::~RHBackup() {
  stopSyncThread();
}

// The first failure of a run: what was tried, the path and the reason.
void RHBackup::reportFailure(const char* what, const std::string& full, uint32_t code) {
  ParamStream p;
  p.addString(what).addPath(full).addString(platform::errorText(code));
  HubLog::error(kMsgStoreRetry, p);
}

// Everything noted inside the folder `full` (and a removal of a folder
// below it) is forgotten: the folder itself is going.
void RHBackup::dropPendingUnderLocked(const std::string& full) {
  const std::string prefix = full + "/";
  for (auto it = open_.ops.lower_bound(prefix);
       it != open_.ops.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = open_.ops.erase(it);
  }
  for (auto it = open_.trees.lower_bound(prefix);
       it != open_.trees.end() && it->compare(0, prefix.size(), prefix) == 0;) {
    it = open_.trees.erase(it);
  }
  fanOut_.eraseBelow(full);
  for (auto it = displaced_.lower_bound(prefix);
       it != displaced_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = displaced_.erase(it);
  }
}

std::string RHBackup::lastFailedPath() {
  std::lock_guard<std::mutex> hold(syncLock_);
  const std::string prefix = directory_ + "/";
  if (lastFailed_.compare(0, prefix.size(), prefix) == 0) return lastFailed_.substr(prefix.size());
  return lastFailed_;
}

void RHBackup::setGroupCommit(bool on) {
  if (on) {
    {
      // Files written meanwhile without a landing may have replaced them.
      std::lock_guard<std::mutex> one(landing_);
      spares_.clear();
    }
    {
      MonopolyGuard lock(lock_);
      groupCommit_ = true;
    }
    std::lock_guard<std::mutex> hold(syncLock_);
    stopping_ = false;
    // Without the thread every sync lands on the caller's thread.
    if (syncThread_ == nullptr)
      syncThread_ = platform::startThread([this]() { return syncLoop(); });
    return;
  }
  stopSyncThread();
  // The last landing of the handler: what cannot be stored now is reported
  // whatever the reports before it.
  if (!landAll()) {
    failures_ = RepeatReport(kReportIntervalMs);
    landAll();
  }
  MonopolyGuard lock(lock_);
  groupCommit_ = false;
}

void RHBackup::stopSyncThread() {
  std::shared_ptr<platform::ThreadHandle> thread;
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    stopping_ = true;
    thread.swap(syncThread_);
  }
  syncChanged_.notify_all();
  // A batch that is landing is finished first.
  while (thread != nullptr && !thread->waitFor(1000)) {
  }
}

void RHBackup::setLandedCallback(std::function<void()> landed) {
  std::lock_guard<std::mutex> hold(syncLock_);
  landedCallback_ = std::move(landed);
}

bool RHBackup::hasPending() {
  MonopolyGuard lock(lock_);
  return !open_.empty() || !fanOut_.empty();
}

bool RHBackup::hasUnlanded() {
  MonopolyGuard lock(lock_);
  return landingNow_ || !open_.empty() || !fanOut_.empty();
}

uint64_t RHBackup::changeCount() {
  MonopolyGuard lock(lock_);
  return changes_;
}

uint64_t RHBackup::openBatch() {
  MonopolyGuard lock(lock_);
  return openNumber_.load();
}

void RHBackup::requestSync(uint64_t batch) {
  bool inline_ = false;
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    if (batch <= wanted_) return;
    wanted_ = batch;
    inline_ = syncThread_ == nullptr;
  }
  if (inline_) {
    // Each landing takes the next batch: `batch` is reached.
    while (batchState(batch) == BatchState::kWaiting) landOpenBatch();
    return;
  }
  syncChanged_.notify_all();
}

RHBackup::BatchState RHBackup::batchState(uint64_t batch) {
  return batchState(batch, nullptr);
}

RHBackup::BatchState RHBackup::batchState(uint64_t batch,
                                          const std::map<std::string, uint64_t>& needs) {
  return batchState(batch, &needs);
}

// `needs` null: the request stands on every file of the batch.
RHBackup::BatchState RHBackup::batchState(uint64_t batch,
                                          const std::map<std::string, uint64_t>* needs) {
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    if (batch > landed_) return BatchState::kWaiting;
    if (landed_ - batch >= kKnownBatches) return BatchState::kFailed;
    const auto failed = failed_.find(batch);
    if (failed != failed_.end() && (needs == nullptr || failed->second)) return BatchState::kFailed;
    if (needs == nullptr) return BatchState::kLanded;
  }
  MonopolyGuard lock(lock_);
  return needsStateLocked(batch, *needs);
}

// Whether everything a reply (or a sync) stands on has landed: the one
// place that decides it, for a request's own writes and its broadcast's
// copies alike, whichever landing carries them. A need is met once its
// file holds what the request left there or what was noted after it. Its
// batch has landed: one that is not met failed, unless it is a box's copy
// that still waits in the fan-out, or that left it and no landing since
// the request's batch has failed it (a later removal, a fetch's copy, the
// part that is landing now; a part whose landing failed otherwise counts,
// see keepUnsyncedRenameLocked), or one that a message request took out
// of the fan-out and may queue again (waitsForDisplacedLocked).
RHBackup::BatchState RHBackup::needsStateLocked(uint64_t batch,
                                                const std::map<std::string, uint64_t>& needs) {
  BatchState state = BatchState::kWaiting;
  if (resumeNeedsLocked(batch, needs, state)) return state;
  std::string firstUnmet;
  state = walkNeedsLocked(batch, needs, firstUnmet);
  if (state != BatchState::kWaiting || needs.size() < kMemoNeeds) {
    needsMemos_.erase(&needs);
    return state;
  }
  if (needsMemos_.size() >= kMemos) needsMemos_.clear();
  needsMemos_.erase(&needs);
  needsMemos_.emplace(&needs, NeedsMemo{batch, needs.size(), *needs.begin(), *needs.rbegin(),
                                        needsEpoch_ + fanOut_.edits(), std::move(firstUnmet)});
  return state;
}

// The needs from the first one not met last time on: waiting at the first
// still not met, landed when none is. False when there is no valid memo.
bool RHBackup::resumeNeedsLocked(uint64_t batch, const std::map<std::string, uint64_t>& needs,
                                 BatchState& state) {
  const auto found = needsMemos_.find(&needs);
  if (found == needsMemos_.end()) return false;
  NeedsMemo& memo = found->second;
  if (memo.batch != batch || memo.size != needs.size() || memo.first != *needs.begin() ||
      memo.last != *needs.rbegin() || memo.epoch != needsEpoch_ + fanOut_.edits()) {
    needsMemos_.erase(found);
    return false;
  }
  auto unlanded = unlanded_.cbegin();
  for (auto need = needs.lower_bound(memo.resume); need != needs.end(); ++need) {
    unlanded = seekFrom(unlanded_, unlanded, need->first);
    if (unlanded != unlanded_.end() && unlanded->first == need->first &&
        unlanded->second.since <= need->second) {
      memo.resume = need->first;
      state = BatchState::kWaiting;
      return true;
    }
  }
  needsMemos_.erase(found);
  state = BatchState::kLanded;
  return true;
}

// Every need, in the order of their paths, each lookup going on from the
// last. `firstUnmet`: the path of the first need not met.
RHBackup::BatchState RHBackup::walkNeedsLocked(uint64_t batch,
                                               const std::map<std::string, uint64_t>& needs,
                                               std::string& firstUnmet) const {
  bool pending = false;
  auto unlanded = unlanded_.begin();
  FanOutQueue::Cursor queued = fanOut_.cursor();
  for (const auto& [full, serial] : needs) {
    unlanded = seekFrom(unlanded_, unlanded, full);
    if (unlanded == unlanded_.end() || unlanded->first != full || unlanded->second.since > serial)
      continue;
    if (fanOut_.contains(queued, full) ||
        (unlanded->second.fanOut && unlanded->second.failedIn < batch) ||
        waitsForDisplacedLocked(full, serial)) {
      if (!pending) firstUnmet = full;
      pending = true;
      continue;
    }
    return BatchState::kFailed;
  }
  return pending ? BatchState::kWaiting : BatchState::kLanded;
}

void RHBackup::beginRequest() {
  MonopolyGuard lock(lock_);
  capturing_ = true;
  paused_ = false;
  captured_.clear();
}

std::map<std::string, uint64_t> RHBackup::endRequest() {
  MonopolyGuard lock(lock_);
  capturing_ = false;
  paused_ = false;
  return std::move(captured_);
}

void RHBackup::restartRequest() {
  MonopolyGuard lock(lock_);
  captured_.clear();
}

void RHBackup::pauseRequest(bool paused) {
  MonopolyGuard lock(lock_);
  paused_ = paused;
}

void RHBackup::dependOnBox(const Address& address) {
  MonopolyGuard lock(lock_);
  dependOnLocked(path(boxPath(address) + "/msgbox.txt"));
}

void RHBackup::dependOnMessage(const Address& address, uint32_t id) {
  MonopolyGuard lock(lock_);
  const std::string file = StringOps::fromUInt(id) + ".txt";
  dependOnLocked(path(boxPath(address) + "/unsent/" + file));
  dependOnLocked(path(boxPath(address) + "/unconfirmed/" + file));
}

void RHBackup::dependOnBoxMessages(const Address& address) {
  MonopolyGuard lock(lock_);
  if (!capturing_ || paused_) return;
  for (const char* kind : {"/unsent/", "/unconfirmed/"}) {
    const std::string prefix = path(boxPath(address) + kind);
    for (auto it = unlanded_.lower_bound(prefix);
         it != unlanded_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      captured_.try_emplace(it->first, it->second.latest);
    }
  }
}

// What is noted for the file and not landed, whoever noted it, must land
// before the reply.
void RHBackup::dependOnLocked(const std::string& full) {
  if (!capturing_ || paused_) return;
  const auto unlanded = unlanded_.find(full);
  if (unlanded != unlanded_.end()) captured_.try_emplace(full, unlanded->second.latest);
}

void RHBackup::watch(const std::map<std::string, uint64_t>& needs) {
  MonopolyGuard lock(lock_);
  for (const auto& [full, serial] : needs) {
    Watched& watched = watched_[full];
    if (watched.watchers++ != 0) continue;
    // Not landed: the open batch or the landing one holds the last note.
    // Landed: the request's own note was the last.
    const auto unlanded = unlanded_.find(full);
    const auto op = open_.ops.find(full);
    watched.serial = unlanded == unlanded_.end() ? serial : unlanded->second.latest;
    watched.remove =
        unlanded != unlanded_.end() &&
        (op != open_.ops.end() ? op->second.remove
                               : landingWrites_.count(full) == 0 && landingPaths_.count(full) != 0);
  }
}

void RHBackup::unwatch(const std::map<std::string, uint64_t>& needs) {
  MonopolyGuard lock(lock_);
  for (const auto& entry : needs) {
    const auto watched = watched_.find(entry.first);
    if (watched != watched_.end() && --watched->second.watchers == 0) watched_.erase(watched);
  }
}

uint64_t RHBackup::beginHold(uint64_t hold) {
  MonopolyGuard lock(lock_);
  if (hold == 0) {
    hold = ++lastHold_;
  } else if (holds_.count(hold) == 0) {
    return 0;  // released already: nothing waits for it
  }
  holds_[hold] = StoreBatch::Hold{};
  noting_ = hold;
  return hold;
}

void RHBackup::endHold(uint64_t hold, const std::map<std::string, uint64_t>& needs) {
  MonopolyGuard lock(lock_);
  if (noting_ == hold) noting_ = 0;
  const auto it = holds_.find(hold);
  if (it == holds_.end()) return;
  std::set<std::string> on;
  for (const auto& entry : needs) on.insert(on.end(), entry.first);
  it->second = StoreBatch::Hold{false, std::move(on)};
}

void RHBackup::releaseHold(uint64_t hold) {
  MonopolyGuard lock(lock_);
  if (noting_ == hold) noting_ = 0;
  holds_.erase(hold);
  refusedHolds_.erase(hold);
  const auto displaced = displacedBy_.find(hold);
  if (displaced == displacedBy_.end()) return;
  for (const std::string& full : displaced->second) {
    const auto copy = displaced_.find(full);
    if (copy != displaced_.end() && copy->second.hold == hold) displaced_.erase(copy);
  }
  displacedBy_.erase(displaced);
  ++needsEpoch_;  // a copy that waited for the request is now decided
}

// A message request whose own write or removal did not land is refused
// (its reply stands on it): what it noted waits in the open batch, out of
// the landings, until its take-back has decided what becomes of it (a
// write it drops, a copy it queues again). Tried again meanwhile, a
// refused write would fail once more and hold back what waits for that
// file (a broadcast's copies made in the same landing), for a request
// that never wanted it. What only waited is no refusal: a note of a
// request still being placed (its hold open when the landing took it),
// and a box's copy of a broadcast, whose reply waits for it (parked, it
// would wait for ever).
void RHBackup::noteRefusedHoldsLocked(const StoreBatch& batch) {
  for (const auto& [full, op] : batch.ops) {
    if (op.hold == 0 || isFanOutCopy(full, op) || holds_.count(op.hold) == 0) continue;
    const auto taken = batch.holds.find(op.hold);
    if (taken != batch.holds.end() && !taken->second.open) refusedHolds_.insert(op.hold);
  }
}

void RHBackup::parkRefusedLocked(StoreBatch& batch) {
  if (refusedHolds_.empty()) return;
  for (auto it = batch.ops.begin(); it != batch.ops.end();) {
    if (refusedHolds_.count(it->second.hold) == 0) {
      ++it;
      continue;
    }
    open_.ops.insert(batch.ops.extract(it++));
  }
}

// A message request's note of a box's copy that still waited in the
// fan-out: the copy is kept, so that a refused request's take-back can
// queue it again as it was (a name of its broadcast's file, which takes no
// room), instead of writing it with its own text.
void RHBackup::displaceLocked(const std::string& full) {
  StoreBatch::Op copy;
  if (!fanOut_.extract(full, copy)) return;
  if (noting_ == 0 || copy.linkFrom.empty()) return;
  displaced_[full] = Displaced{noting_, std::move(copy)};
  displacedBy_[noting_].push_back(full);
}

bool RHBackup::waitsForDisplacedLocked(const std::string& full, uint64_t serial) const {
  if (displaced_.empty()) return false;
  const auto copy = displaced_.find(full);
  return copy != displaced_.end() && copy->second.copy.serial == serial;
}

// The copy goes back into the fan-out with its serial: the replies that
// stand on it wait for it again, and nothing it failed is held against it.
void RHBackup::restoreDisplacedLocked(const std::string& full) {
  const auto copy = displaced_.find(full);
  const uint64_t serial = copy->second.copy.serial;
  fanOut_.add(full, copy->second.copy);
  displaced_.erase(copy);
  Unlanded& unlanded = unlanded_[full];
  unlanded = Unlanded{unlanded.since, serial, true, 0, 0};
  const auto watched = watched_.find(full);
  if (watched != watched_.end()) {
    watched->second.serial = serial;
    watched->second.remove = false;
  }
}

bool RHBackup::dropUnlanded(const Address& address, uint32_t id,
                            const std::map<std::string, uint64_t>& needs, uint64_t first,
                            uint64_t hold) {
  return dropUnlandedIn({"/unsent/", "/unconfirmed/"}, address, id, needs, first, hold);
}

bool RHBackup::dropUnlandedUnsent(const Address& address, uint32_t id,
                                  const std::map<std::string, uint64_t>& needs, uint64_t first,
                                  uint64_t hold) {
  return dropUnlandedIn({"/unsent/"}, address, id, needs, first, hold);
}

bool RHBackup::dropUnlandedIn(std::initializer_list<const char*> kinds, const Address& address,
                              uint32_t id, const std::map<std::string, uint64_t>& needs,
                              uint64_t first, uint64_t hold) {
  MonopolyGuard lock(lock_);
  std::vector<std::pair<std::string, bool>> files;  // (file, its displaced copy comes back)
  for (const char* kind : kinds) {
    const std::string full = path(boxPath(address) + kind + StringOps::fromUInt(id) + ".txt");
    const auto need = needs.find(full);
    if (need == needs.end()) continue;  // the request noted nothing there
    const auto unlanded = unlanded_.find(full);
    // A copy renamed into place unsynced is on disk already: it must be
    // removed, not dropped.
    if (unlanded == unlanded_.end() || unlanded->second.unsyncedRename != 0) return false;
    // The oldest note not landed is the request's own, or its take-back's
    // after the request's last one had not landed either, or the box's
    // copy of a broadcast that the request took out of the fan-out: that
    // one is queued again even while the request's write is landing (the
    // landing then puts nothing back over it).
    const auto copy = displaced_.find(full);
    const bool restores = copy != displaced_.end() && copy->second.hold == hold &&
                          copy->second.copy.serial == unlanded->second.since &&
                          !copy->second.copy.linkFrom.empty();
    if (!restores && (unlanded->second.since < first || unlanded->second.since > need->second ||
                      landingPaths_.count(full) != 0)) {
      return false;
    }
    files.emplace_back(full, restores);
  }
  for (const auto& [full, restores] : files) {
    open_.ops.erase(full);
    fanOut_.erase(full);
    if (restores) {
      restoreDisplacedLocked(full);
    } else {
      unlanded_.erase(full);
    }
  }
  if (!files.empty()) ++needsEpoch_;
  return true;
}

bool RHBackup::waitLanded(uint64_t batch, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(syncLock_);
  return syncChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [this, batch]() { return landed_ >= batch; });
}

// A sync stands on everything noted before it, as a reply stands on its
// needs: the boxes' copies of a broadcast land in parts after it, each
// part in whichever landing takes it (the sync thread's own or one asked
// for), and a part that fails in any of them fails the sync.
bool RHBackup::sync() {
  std::map<std::string, uint64_t> needs;
  uint64_t batch = 0;
  {
    MonopolyGuard lock(lock_);
    for (const auto& [full, unlanded] : unlanded_) {
      needs.emplace_hint(needs.end(), full, unlanded.latest);
    }
    batch = openNumber_.load();
  }
  return landUntilDecided(batch, needs);
}

bool RHBackup::isThreaded() {
  std::lock_guard<std::mutex> hold(syncLock_);
  return syncThread_ != nullptr;
}

// Lands (or lets the sync thread land) until `needs` of `batch` are
// decided. Each landing either decides them or takes a part of the
// fan-out, so this ends.
bool RHBackup::landUntilDecided(uint64_t batch, const std::map<std::string, uint64_t>& needs) {
  requestSync(batch);
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> hold(syncLock_);
      seen = landed_;
    }
    // Its own batch stands on all it carries (learned names' lines too),
    // the landings after it on the copies noted before it.
    const BatchState own = batchState(batch);
    const BatchState state = own == BatchState::kLanded ? batchState(batch, needs) : own;
    if (state != BatchState::kWaiting) return state == BatchState::kLanded;
    if (!isThreaded()) {
      landOpenBatch();
      continue;
    }
    // The thread lands the parts on its own, and what waits at least
    // every kSyncIntervalMs.
    std::unique_lock<std::mutex> hold(syncLock_);
    syncChanged_.wait_for(hold, std::chrono::milliseconds(kSyncIntervalMs),
                          [this, seen]() { return landed_ != seen || stopping_; });
  }
}

uint32_t RHBackup::syncLoop() {
  for (;;) {
    bool asked = false;
    {
      std::unique_lock<std::mutex> hold(syncLock_);
      const uint64_t since = platform::monotonicMs() - lastSyncMs_.load();
      const uint64_t left = since >= kSyncIntervalMs ? kSyncIntervalMs : kSyncIntervalMs - since;
      const auto due = [this]() { return wanted_ >= openNumber_.load() || fanOutReady_.load(); };
      syncChanged_.wait_for(hold, std::chrono::milliseconds(left),
                            [this, &due]() { return stopping_ || due(); });
      if (stopping_) return 0;
      asked = due();
    }
    if (asked ||
        (platform::monotonicMs() - lastSyncMs_.load() >= kSyncIntervalMs && hasPending())) {
      landOpenBatch();
      trimFreedHeap(false);
    } else {
      tellDueFailures();
      trimFreedHeap(true);
    }
  }
}

// What the landings (and the requests they answered) freed goes back to the
// system once the store is idle: the messages a burst or a fan-out left
// behind lie between blocks still in use, so only the pages that emptied
// can go, and the heap keeps them until asked. A store that never goes
// idle still gives them back every kBusyTrimMs.
void RHBackup::trimFreedHeap(bool idle) {
  if (!trimDue_.load()) return;
  const uint64_t now = platform::monotonicMs();
  if (!idle && now - lastTrimMs_ < kBusyTrimMs) return;
  trimDue_.store(false);
  lastTrimMs_ = now;
  platform::Memory::trimFreed();
}

// Failures counted since the last report are told once due, also when no
// landing follows them.
void RHBackup::tellDueFailures() {
  std::lock_guard<std::mutex> one(landing_);
  uint32_t count = 0;
  if (failures_.due(platform::monotonicMs(), count)) reportUnreported(count);
}

// Lands until the fan-out has nothing more to land (on the caller's thread).
bool RHBackup::landAll() {
  bool ok = landOpenBatch();
  while (fanOutReady_.load()) ok = landOpenBatch() && ok;
  return ok;
}

bool RHBackup::isFanOutCopy(const std::string& full, const StoreBatch::Op& op) const {
  static const std::string kUnsent = "/unsent/";
  return !op.remove && !op.linkFrom.empty() && StoreBatch::below(op.linkFrom, path("broadcast")) &&
         full.find(kUnsent) != std::string::npos;
}

void RHBackup::deferLocked(const std::string& full, const StoreBatch::Op& op) {
  fanOut_.add(full, op);
  const auto unlanded = unlanded_.find(full);
  if (unlanded != unlanded_.end()) unlanded->second.fanOut = true;
}

// The boxes' copies of broadcasts leave the batch for the fan-out while
// their broadcast's file lands in it (a copy never lands before its file:
// a crash leaves no box with a copy of a broadcast that is not stored),
// and beyond one part; a held copy made from one stays with it. Then the
// batch takes a part of the waiting copies, when `takePart`. Returns how
// many copies moved; `copies`: how many the part carries.
size_t RHBackup::splitFanOutLocked(StoreBatch& batch, bool takePart, size_t& copies) {
  std::vector<std::string> kept;
  size_t moved = 0;
  for (auto it = batch.ops.begin(); it != batch.ops.end();) {
    const auto held = batch.ops.find(StoreBatch::twinOf(it->first));
    if (!isFanOutCopy(it->first, it->second) || (held != batch.ops.end() && !held->second.remove)) {
      ++it;
      continue;
    }
    if (batch.ops.count(it->second.linkFrom) == 0) {
      kept.push_back((it++)->first);
      continue;
    }
    deferLocked(it->first, it->second);
    it = batch.ops.erase(it);
    ++moved;
  }
  for (; kept.size() > fanOutPart_; kept.pop_back(), ++moved) {
    const auto op = batch.ops.find(kept.back());
    deferLocked(op->first, op->second);
    batch.ops.erase(op);
  }
  const size_t taken = takePart ? fanOut_.take(fanOutPart_ - kept.size(), batch) : 0;
  copies = takePart ? kept.size() + taken : 0;  // what the part's size is learned from
  return moved + taken;
}

// True when the handler asked for the open batch: a reply waits for it.
bool RHBackup::replyWaitsOnOpenBatch() {
  std::lock_guard<std::mutex> hold(syncLock_);
  return wanted_ >= openNumber_.load();
}

// The next part is sized from how long this landing took for its copies,
// halfway from the current size, so that one slow landing does not swing it.
// While replies come in it aims lower, and shrinks at once: one that asked
// during this landing waited for the rest of it.
void RHBackup::adaptFanOutPart(size_t copies, uint64_t elapsedUs, bool replyWaited) {
  if (copies == 0) return;
  const uint64_t aim = replyWaited ? kFanOutYieldUs : kFanOutPartUs;
  const uint64_t fits =
      std::min<uint64_t>(copies * aim / std::max<uint64_t>(elapsedUs, 1), kFanOutMaxPart);
  const uint64_t next =
      replyWaited ? std::min<uint64_t>(fits, fanOutPart_) : (fanOutPart_ + fits) / 2;
  fanOutPart_ = std::clamp<size_t>(static_cast<size_t>(next), kFanOutMinPart, kFanOutMaxPart);
}

// What did not land counts as failed by this landing for the requests
// whose batch it is or came before it; a write superseded meanwhile by a
// box's copy queued again under its older serial (dropUnlanded) fails
// nobody.
void RHBackup::noteFailedLocked(const StoreBatch& batch, uint64_t number) {
  for (const auto& entry : batch.ops) {
    const auto unlanded = unlanded_.find(entry.first);
    if (unlanded != unlanded_.end() && unlanded->second.latest >= entry.second.serial) {
      unlanded->second.failedIn = number;
    }
  }
}

// Takes the open batch, lands it without the store's lock, puts back what
// did not land, and tells who waits. True when all of it landed.
bool RHBackup::landOpenBatch() {
  std::lock_guard<std::mutex> one(landing_);
  StoreBatch batch;
  uint64_t number = 0;
  size_t fanOutMoved = 0;
  std::map<std::string, uint64_t> taken;  // every file's serial
  std::set<std::string> trees;
  // A reply waits for this landing: it takes no part of the fan-out, unless
  // the landing before took none either.
  const bool takePart = !replyWaitsOnOpenBatch() || partSkipped_;
  size_t copies = 0;
  {
    MonopolyGuard lock(lock_);
    std::swap(batch, open_);
    number = openNumber_.load();
    openNumber_.store(number + 1);
    fanOutMoved = splitFanOutLocked(batch, takePart, copies);
    // After the split: a refused broadcast's file parked first would let
    // its copies land as names of the file it replaces.
    parkRefusedLocked(batch);
    partSkipped_ = !takePart && !fanOut_.empty();
    for (const auto& entry : batch.ops) {
      taken[entry.first] = entry.second.serial;
      landingPaths_.insert(entry.first);
      if (!entry.second.remove) landingWrites_[entry.first] = entry.second.serial;
      // The holds its removals wait for, as they are now.
      const auto hold = holds_.find(entry.second.hold);
      if (entry.second.hold != 0 && hold != holds_.end()) batch.holds.insert(*hold);
    }
    trees = batch.trees;
    landingNow_ = true;
  }
  lastSyncMs_.store(platform::monotonicMs());
  // Only the landing's first failure is told, with its reason; the others
  // are counted (a full disk fails every file of every landing).
  uint32_t failed = 0;
  std::string firstWhat, firstPath;
  uint32_t firstCode = 0;
  const auto fail = [&](const char* what, const std::string& full, uint32_t code) {
    if (failed++ == 0) {
      firstWhat = what;
      firstPath = full;
      firstCode = code;
    }
  };
  bool wrote = false;
  const auto start = std::chrono::steady_clock::now();
  batch.spares.swap(spares_);
  const bool ok = batch.empty() || batch.land(directory_, fail, wrote);
  spares_.swap(batch.spares);
  if (ok) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    adaptFanOutPart(copies, static_cast<uint64_t>(elapsed.count()), replyWaitsOnOpenBatch());
  }
  if (wrote) written_.store(true);
  noteLandingOutcome(failed, firstWhat, firstPath, firstCode);
  if (failed != 0) {
    std::lock_guard<std::mutex> hold(syncLock_);
    lastFailed_ = firstPath;
  }
  {
    MonopolyGuard lock(lock_);
    settleUnlandedLocked(batch, taken, trees, number);
    noteRefusedHoldsLocked(batch);
    // Every folder synced (those of earlier landings put back included):
    // what those landings renamed into place is there to stay.
    if (!batch.blocked) settleUnsyncedRenamesLocked();
    noteFailedLocked(batch, number);
    if (!batch.ops.empty() || !ok) ++needsEpoch_;  // a need may have failed
    putBackLocked(batch);
    landingWrites_.clear();
    landingPaths_.clear();
    landingNow_ = false;
    fanOutReady_.store(!fanOut_.empty() && (fanOutMoved != 0 || partSkipped_));
    if (!taken.empty() || fanOutMoved != 0) trimDue_.store(true);
  }
  std::function<void()> landed;
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    landed_ = number;
    noteBatchOutcomeLocked(number, ok, batch);
    landed = landedCallback_;
  }
  syncChanged_.notify_all();
  if (landed) landed();
  return ok;
}

// What landed is no longer unlanded, unless noted again meanwhile (then
// from the next serial on). A removed box folder takes along what was
// noted inside it before its removal. In a landing that failed otherwise
// (`blocked`: a folder's sync, a removal), a box's copy of a broadcast
// stays unlanded (keepUnsyncedRenameLocked).
void RHBackup::settleUnlandedLocked(const StoreBatch& batch,
                                    const std::map<std::string, uint64_t>& taken,
                                    const std::set<std::string>& trees, uint64_t number) {
  const bool blocked = batch.blocked;
  for (const std::string& tree : trees) {
    if (batch.trees.count(tree) != 0) continue;
    const std::string prefix = tree + "/";
    for (auto it = unlanded_.lower_bound(prefix);
         it != unlanded_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      const bool later = open_.ops.count(it->first) != 0 || taken.count(it->first) != 0;
      const bool kept =
          later || (blocked && keepUnsyncedRenameLocked(it->first, it->second.latest, number));
      it = kept ? std::next(it) : unlanded_.erase(it);
    }
  }
  for (const auto& [full, serial] : taken) {
    if (batch.ops.count(full) != 0) continue;  // did not land
    const auto unlanded = unlanded_.find(full);
    if (unlanded == unlanded_.end()) continue;
    if (unlanded->second.latest < serial) continue;  // a copy queued again since (dropUnlanded)
    if (blocked && keepUnsyncedRenameLocked(full, serial, number)) continue;
    if (unlanded->second.latest > serial) {
      unlanded->second.since = serial + 1;
    } else {
      unlanded_.erase(unlanded);
    }
  }
}

// A box's copy of a broadcast that a landing renamed into place while its
// folder's sync (or anything else of the landing) failed is not known to
// stay on disk: it counts as failed in that landing, as a copy that did
// not land does, for the replies that wait for it (its broadcast's reply
// comes after its own landing, so the landing's failure would not reach it
// otherwise). Other files need no such mark: every reply that stands on
// them is decided with the landing that carries them.
bool RHBackup::keepUnsyncedRenameLocked(const std::string& full, uint64_t serial, uint64_t number) {
  Unlanded& unlanded = unlanded_.at(full);
  if (!unlanded.fanOut) return false;
  unlanded.unsyncedRename = serial;
  unlanded.failedIn = number;
  unsyncedRenames_.insert(full);
  return true;
}

// A landing that synced every folder it was given (the failed ones of
// earlier landings are put back into it) makes what they renamed stay.
void RHBackup::settleUnsyncedRenamesLocked() {
  for (const std::string& full : unsyncedRenames_) {
    const auto unlanded = unlanded_.find(full);
    if (unlanded == unlanded_.end() || unlanded->second.unsyncedRename == 0) continue;
    if (unlanded->second.latest > unlanded->second.unsyncedRename) {
      unlanded->second.since =
          std::max(unlanded->second.since, unlanded->second.unsyncedRename + 1);
      unlanded->second.unsyncedRename = 0;
    } else {
      unlanded_.erase(unlanded);
    }
  }
  unsyncedRenames_.clear();
}

// A batch that did not land whole fails only the requests that stand on
// what did not land, unless something else than a write failed.
void RHBackup::noteBatchOutcomeLocked(uint64_t number, bool ok, const StoreBatch& batch) {
  if (!ok) failed_[number] = batch.blocked;
  while (!failed_.empty() && number - failed_.begin()->first >= kKnownBatches) {
    failed_.erase(failed_.begin());
  }
}

// A run of failures is told at its first failing landing (its first
// failure with the reason, and how many others failed with it), then by
// its count at most once every interval, however landings alternate between
// failing and not: a landing that succeeds does not end the run, only a
// whole interval without a failure or a report does.
void RHBackup::noteLandingOutcome(uint32_t failed, const std::string& what, const std::string& full,
                                  uint32_t code) {
  const uint64_t now = platform::monotonicMs();
  uint32_t count = 0;
  if (failed == 0) {
    if (failures_.due(now, count)) reportUnreported(count);
    return;
  }
  const bool first = failures_.startsRun(now);
  if (!failures_.failure(now, count, failed)) return;
  if (!first) {
    reportUnreported(count);
    return;
  }
  reportFailure(what.c_str(), full, code);
  if (count > 1) reportUnreported(count - 1);
}

void RHBackup::reportUnreported(uint32_t count) {
  ParamStream p;
  p.addUInt(count);
  HubLog::error(kMsgStoreFailures, p);
}

// What did not land goes back into the open batch, behind everything noted
// since: a newer operation on the same path (a box's copy queued again
// included), or a removal of its folder, wins over it. The files come
// first, so that a folder put back is not taken for a newer removal of
// them.
void RHBackup::putBackLocked(StoreBatch& batch) {
  for (auto& entry : batch.ops) {
    bool newer = open_.ops.count(entry.first) != 0 || fanOut_.contains(entry.first);
    for (auto tree = open_.trees.begin(); !newer && tree != open_.trees.end(); ++tree) {
      newer = StoreBatch::below(entry.first, *tree);
    }
    if (newer) continue;
    StoreBatch::Op& op = open_.ops.emplace(entry.first, std::move(entry.second)).first->second;
    // Text appended since extends the file's contents put back.
    const auto appended = open_.appends.find(entry.first);
    if (appended == open_.appends.end()) continue;
    op.remove = false;
    op.text += appended->second;
    open_.appends.erase(appended);
  }
  for (auto& [file, text] : batch.appends) {
    // A newer rewrite or removal of the file replaces what was appended.
    if (open_.ops.count(file) != 0) continue;
    std::string& later = open_.appends[file];
    later.insert(0, text);
  }
  open_.trees.insert(batch.trees.begin(), batch.trees.end());
  open_.folders.insert(batch.folders.begin(), batch.folders.end());
}

}  // namespace Vemora
