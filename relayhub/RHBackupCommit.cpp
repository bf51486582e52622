// Group commit of the state store: the open batch, the sync thread that
// lands the batches one after the other, and what happens to a batch that
// failed to land.
#include <chrono>

#include "common/MonopolyGuard.h"
#include "logger/ParamStream.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "relayhub/HubLog.h"
#include "relayhub/RHBackup.h"

namespace Vemora {

namespace {

constexpr int kMsgStoreRetry = 28;     // RelayHub::kMsgStoreRetry
constexpr int kMsgStoreFailures = 30;  // RelayHub::kMsgStoreFailures
// Changes no reply waits for land at least this often.
constexpr uint64_t kSyncIntervalMs = 1000;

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
}

void RHBackup::setGroupCommit(bool on) {
  if (on) {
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
  if (!landOpenBatch()) {
    failures_ = RepeatReport(kReportIntervalMs);
    landOpenBatch();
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
  return !open_.empty();
}

bool RHBackup::hasUnlanded() {
  MonopolyGuard lock(lock_);
  return landingNow_ || !open_.empty();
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
  std::lock_guard<std::mutex> hold(syncLock_);
  if (batch > landed_) return BatchState::kWaiting;
  if (landed_ - batch >= kKnownBatches || failed_.count(batch) != 0) return BatchState::kFailed;
  const auto unwritten = unwritten_.find(batch);
  if (unwritten == unwritten_.end()) return BatchState::kLanded;
  if (needs == nullptr) return BatchState::kFailed;
  for (const auto& need : *needs) {
    if (unwritten->second.count(need.first) != 0) return BatchState::kFailed;
  }
  return BatchState::kLanded;
}

void RHBackup::beginRequest() {
  MonopolyGuard lock(lock_);
  capturing_ = true;
  captured_.clear();
}

std::map<std::string, uint64_t> RHBackup::endRequest() {
  MonopolyGuard lock(lock_);
  capturing_ = false;
  return std::move(captured_);
}

void RHBackup::restartRequest() {
  MonopolyGuard lock(lock_);
  captured_.clear();
}

void RHBackup::dependOnBox(const Address& address) {
  MonopolyGuard lock(lock_);
  dependOnBoxLocked(address);
}

// A box's messages and marks come back after a restart only with its file.
void RHBackup::dependOnBoxLocked(const Address& address) {
  if (capturing_) captured_.try_emplace(path(boxPath(address) + "/msgbox.txt"), 0);
}

bool RHBackup::waitLanded(uint64_t batch, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(syncLock_);
  return syncChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [this, batch]() { return landed_ >= batch; });
}

bool RHBackup::sync() {
  const uint64_t batch = openBatch();
  bool threaded = false;
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    threaded = syncThread_ != nullptr;
  }
  if (!threaded) {
    // Earlier batches have landed (or failed and were put back) already.
    landOpenBatch();
  } else {
    requestSync(batch);
    std::unique_lock<std::mutex> hold(syncLock_);
    syncChanged_.wait(hold, [this, batch]() { return landed_ >= batch; });
  }
  return batchState(batch) == BatchState::kLanded;
}

uint32_t RHBackup::syncLoop() {
  for (;;) {
    bool asked = false;
    {
      std::unique_lock<std::mutex> hold(syncLock_);
      const uint64_t since = platform::monotonicMs() - lastSyncMs_.load();
      const uint64_t left = since >= kSyncIntervalMs ? kSyncIntervalMs : kSyncIntervalMs - since;
      syncChanged_.wait_for(hold, std::chrono::milliseconds(left),
                            [this]() { return stopping_ || wanted_ >= openNumber_.load(); });
      if (stopping_) return 0;
      asked = wanted_ >= openNumber_.load();
    }
    if (asked ||
        (platform::monotonicMs() - lastSyncMs_.load() >= kSyncIntervalMs && hasPending())) {
      landOpenBatch();
    } else {
      tellDueFailures();
    }
  }
}

// Failures counted since the last report are told once due, also when no
// landing follows them.
void RHBackup::tellDueFailures() {
  std::lock_guard<std::mutex> one(landing_);
  uint32_t count = 0;
  if (failures_.due(platform::monotonicMs(), count)) reportUnreported(count);
}

// Takes the open batch, lands it without the store's lock, puts back what
// did not land, and tells who waits. True when all of it landed.
bool RHBackup::landOpenBatch() {
  std::lock_guard<std::mutex> one(landing_);
  StoreBatch batch;
  uint64_t number = 0;
  {
    MonopolyGuard lock(lock_);
    std::swap(batch, open_);
    number = openNumber_.load();
    openNumber_.store(number + 1);
    for (const auto& entry : batch.ops) {
      if (!entry.second.remove) landingWrites_[entry.first] = entry.second.serial;
    }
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
  const bool ok = batch.empty() || batch.land(directory_, fail, wrote);
  if (wrote) written_.store(true);
  noteLandingOutcome(failed, firstWhat, firstPath, firstCode);
  {
    MonopolyGuard lock(lock_);
    putBackLocked(batch);
    landingWrites_.clear();
    landingNow_ = false;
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

// A batch whose only failures are writes (a full disk) has landed for
// every request that needs none of them; any other failure fails it whole.
void RHBackup::noteBatchOutcomeLocked(uint64_t number, bool ok, StoreBatch& batch) {
  if (!ok && !batch.blocked && !batch.unwritten.empty()) {
    unwritten_[number] = std::move(batch.unwritten);
  } else if (!ok) {
    failed_.insert(number);
  }
  // Only the recent outcomes are kept in detail; older partial ones count
  // as failed.
  while (unwritten_.size() > kDetailedBatches) {
    failed_.insert(unwritten_.begin()->first);
    unwritten_.erase(unwritten_.begin());
  }
  while (!failed_.empty() && number - *failed_.begin() >= kKnownBatches) {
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
// since: a newer operation on the same path, or a removal of its folder,
// wins over it. The files come first, so that a folder put back is not
// taken for a newer removal of them.
void RHBackup::putBackLocked(StoreBatch& batch) {
  for (auto& entry : batch.ops) {
    bool newer = open_.ops.count(entry.first) != 0;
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
