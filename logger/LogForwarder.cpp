#include "logger/LogForwarder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "logger/IPCClient.h"
#include "logger/IPCException.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Mailslot.h"
#include "platform/Thread.h"

namespace Vemora {

// What the forwarding thread and the posting threads share. The thread
// holds it too, so it lives as long as either.
struct LogForwarder::Shared {
  Shared(std::string mailslot, std::string recordType, Sink noteSink)
      : name(std::move(mailslot)), type(std::move(recordType)), sink(std::move(noteSink)) {}

  const std::string name;
  const std::string type;
  const Sink sink;

  std::mutex lock;  // guards what follows up to the counters
  std::condition_variable changed;
  std::deque<std::string> queue;
  size_t bytes = 0;
  bool started = false;
  bool stopping = false;
  uint64_t stopDeadline = 0;  // monotonic ms, once stopping

  std::atomic<int> waiting{static_cast<int>(Wait::kNothing)};
  // The last send found no receiver (none took a record since).
  std::atomic<bool> receiverMissing{false};
  // A receiver took a record once: from then on a missing one is told.
  std::atomic<bool> receiverSeen{false};
  std::array<std::atomic<uint64_t>, kCauseCount> dropped{};
  std::atomic<uint64_t> forwarded{0};
  std::atomic<uint32_t> refusedError{0};

  std::mutex noteLock;  // guards what follows
  std::array<uint64_t, kCauseCount> told{};
  bool noted = false;
  uint32_t lastNoteTick = 0;
};

namespace {

using Shared = LogForwarder::Shared;
using Cause = LogForwarder::Cause;
using Wait = LogForwarder::Wait;

// How long one wait for room lasts before the thread looks at its notes
// and at a stop; a pause between tries of the senders' lock.
constexpr uint32_t kWaitSliceMs = 1000;
constexpr uint32_t kLockPauseMs = 1;

// Counts drops. A receiver that was never there is no fault of the
// process (the core service need not run): its drops are counted as told
// already, so no note ever names them.
void drop(Shared& s, Cause cause, uint64_t n = 1) {
  if (cause == LogForwarder::kNoReceiver && !s.receiverSeen) {
    std::lock_guard<std::mutex> guard(s.noteLock);
    s.dropped[cause] += n;
    s.told[cause] += n;
    return;
  }
  s.dropped[cause] += n;
}

std::array<uint64_t, LogForwarder::kCauseCount> untold(Shared& s) {
  std::array<uint64_t, LogForwarder::kCauseCount> counts{};
  for (int c = 0; c < LogForwarder::kCauseCount; ++c) counts[c] = s.dropped[c] - s.told[c];
  return counts;
}

bool any(const std::array<uint64_t, LogForwarder::kCauseCount>& counts) {
  return std::any_of(counts.begin(), counts.end(), [](uint64_t n) { return n != 0; });
}

// Tells the drops not told yet: the first at once, then at most once a
// period; `all` tells them whatever the period (at the end).
void tell(Shared& s, bool all) {
  std::lock_guard<std::mutex> guard(s.noteLock);
  const auto counts = untold(s);
  if (!any(counts)) return;
  const uint32_t now = platform::tickCount();
  if (!all && s.noted && now - s.lastNoteTick < LogForwarder::kNotePeriodMs) return;
  for (int c = 0; c < LogForwarder::kCauseCount; ++c) s.told[c] += counts[c];
  s.noted = true;
  s.lastNoteTick = now;
  if (s.sink) s.sink(LogForwarder::noteText(s.name, counts, s.refusedError.load()));
}

bool hasUntold(Shared& s) {
  std::lock_guard<std::mutex> guard(s.noteLock);
  return any(untold(s));
}

// The next record, false once stopping with nothing left to send (or the
// time to send it is over: what is left is then dropped).
bool takeNext(Shared& s, std::string& record) {
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    if (s.stopping && platform::monotonicMs() >= s.stopDeadline) {
      drop(s, s.receiverMissing ? LogForwarder::kNoReceiver : LogForwarder::kUnsent,
           s.queue.size());
      s.queue.clear();
      s.bytes = 0;
    }
    if (!s.queue.empty()) {
      record = std::move(s.queue.front());
      s.queue.pop_front();
      s.bytes -= record.size();
      return true;
    }
    if (s.stopping) return false;
    guard.unlock();
    const bool pending = hasUntold(s);
    if (pending) tell(s, false);
    guard.lock();
    if (!s.queue.empty() || s.stopping) continue;
    // With drops still to tell, look again when a note may be due.
    if (pending) {
      s.changed.wait_for(guard, std::chrono::milliseconds(kWaitSliceMs));
    } else {
      s.changed.wait(guard);
    }
  }
}

// The time a wait may take now; 0 once a stop's time is over.
uint32_t waitAllowed(Shared& s, uint32_t wanted) {
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.stopping) return wanted;
  const uint64_t now = platform::monotonicMs();
  if (now >= s.stopDeadline) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, s.stopDeadline - now));
}

// Waits once for what the last send lacked; false when a stop's time is
// over.
bool waitForChance(Shared& s, IPCClient& client, Wait what) {
  s.waiting = static_cast<int>(what);
  const uint32_t allowed = waitAllowed(s, what == Wait::kRoom ? kWaitSliceMs : kLockPauseMs);
  if (allowed == 0) return false;
  if (what == Wait::kRoom) {
    client.waitForRoom(allowed);
  } else {
    std::unique_lock<std::mutex> guard(s.lock);
    s.changed.wait_for(guard, std::chrono::milliseconds(allowed));
  }
  tell(s, false);
  return true;
}

bool trySend(Shared& s, IPCClient& client, const std::string& record, uint32_t& error) {
  try {
    if (client.send(s.type, std::string(), record, std::string())) return true;
    error = client.lastError();
  } catch (const IPCException&) {
    error = platform::kErrorNotEnoughMemory;  // the MailSlot object could not be made
  } catch (const std::bad_alloc&) {
    error = platform::kErrorNotEnoughMemory;
  }
  return false;
}

// Sends one record, waiting while the receiver is there; counts it as
// forwarded or dropped.
void deliver(Shared& s, IPCClient& client, const std::string& record) {
  bool reopened = false;
  for (;;) {
    uint32_t error = 0;
    if (trySend(s, client, record, error)) {
      s.waiting = static_cast<int>(Wait::kNothing);
      s.receiverMissing = false;
      s.receiverSeen = true;
      ++s.forwarded;
      return;
    }
    if (error == platform::kErrorNoSystemResources || error == platform::kErrorTimeout) {
      const Wait what = error == platform::kErrorTimeout ? Wait::kLock : Wait::kRoom;
      if (waitForChance(s, client, what)) continue;
      s.waiting = static_cast<int>(Wait::kNothing);
      drop(s, LogForwarder::kUnsent);
      return;
    }
    s.waiting = static_cast<int>(Wait::kNothing);
    // A receiver that went away may have been started again: the failed
    // send dropped the handle, and one more try opens the mailslot afresh.
    if (error == platform::kErrorFileNotFound && !reopened) {
      reopened = true;
      continue;
    }
    const bool noReceiver = error == platform::kErrorFileNotFound;
    if (!noReceiver) s.refusedError = error;
    s.receiverMissing = noReceiver;
    drop(s, noReceiver ? LogForwarder::kNoReceiver : LogForwarder::kRefused);
    tell(s, false);
    return;
  }
}

uint32_t run(const std::shared_ptr<Shared>& s) {
  IPCClient client(s->name);
  for (std::string record; takeNext(*s, record);) deliver(*s, client, record);
  tell(*s, true);
  return 0;
}

}  // namespace

LogForwarder::LogForwarder(std::string mailslotName, std::string type, Sink sink)
    : shared_(std::make_shared<Shared>(std::move(mailslotName), std::move(type), std::move(sink))) {
}

LogForwarder::~LogForwarder() {
  stop();
}

bool LogForwarder::post(const std::string& record) {
  Shared& s = *shared_;
  Cause cause = kQueueFull;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started && !s.stopping) {
      // Started here, under the lock, so exactly one thread ever runs.
      std::shared_ptr<Shared> held = shared_;
      thread_ = platform::startThread([held]() { return run(held); });
      s.started = thread_ != nullptr;
    }
    const Wait what = static_cast<Wait>(s.waiting.load());
    if (s.stopping) {
      cause = kUnsent;
    } else if (!s.started) {
      cause = kNoThread;
    } else if (s.queue.size() >= kQueueRecords || s.bytes + record.size() > kQueueBytes) {
      // Without a receiver the queue fills only because each record takes
      // the thread a try to find none: the record would have gone anyway.
      cause = what == Wait::kRoom   ? kQueueFullNoRoom
              : what == Wait::kLock ? kQueueFullLockHeld
              : s.receiverMissing   ? kNoReceiver
                                    : kQueueFull;
    } else {
      s.queue.push_back(record);
      s.bytes += record.size();
      cause = kCauseCount;  // queued
    }
    if (cause != kCauseCount) drop(s, cause);
  }
  if (cause == kCauseCount) {
    s.changed.notify_all();
    return true;
  }
  // Without a thread nobody else tells the drops.
  if (cause == kNoThread) tell(s, false);
  return false;
}

void LogForwarder::stop() {
  Shared& s = *shared_;
  std::shared_ptr<platform::ThreadHandle> thread;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.stopping) {
      s.stopping = true;
      s.stopDeadline = platform::monotonicMs() + kStopWaitMs;
    }
    thread = thread_;
  }
  s.changed.notify_all();
  // The thread ends within the stop's time and one slice of a wait.
  if (thread) thread->waitFor(UINT32_MAX);
  tell(s, true);
}

uint64_t LogForwarder::dropped(Cause cause) const {
  return shared_->dropped[cause].load();
}

uint64_t LogForwarder::droppedTotal() const {
  uint64_t total = 0;
  for (const auto& n : shared_->dropped) total += n.load();
  return total;
}

uint64_t LogForwarder::forwarded() const {
  return shared_->forwarded.load();
}

LogForwarder::Wait LogForwarder::waiting() const {
  return static_cast<Wait>(shared_->waiting.load());
}

std::string LogForwarder::noteText(const std::string& mailslotName,
                                   const std::array<uint64_t, kCauseCount>& counts,
                                   uint32_t refusedError) {
  const std::string because[kCauseCount] = {
      "the forwarding queue was full",
      "the forwarding queue was full while the receiver had no room",
      "the forwarding queue was full while another sender held the senders' lock",
      "no receiver had the mailslot open",
      "the mailslot refused them (" + platform::errorText(refusedError) + ")",
      "no forwarding thread could be started",
      "logging ended before the receiver took them",
  };
  uint64_t total = 0;
  std::string reasons;
  for (int c = 0; c < kCauseCount; ++c) {
    if (counts[c] == 0) continue;
    total += counts[c];
    reasons +=
        (reasons.empty() ? ": " : ", ") + std::to_string(counts[c]) + " because " + because[c];
  }
  return std::to_string(total) + " log record(s) were not forwarded to the mailslot \"" +
         mailslotName + "\"" + reasons + ".";
}

}  // namespace Vemora
