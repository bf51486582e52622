// Forwards records to a local mailslot on a thread of its own, so that no
// logging thread ever waits for the mailslot's reader or for another
// sender.
//
// post() puts a record into a bounded queue (kQueueRecords records or
// kQueueBytes bytes, whichever comes first) and returns. One forwarding
// thread, started by the first post, sends the records in their order
// through an IPCClient, each as the record text of
// IPCClient::send(type, "", record, ""). While the receiver is there the
// thread waits for it: for room while its queue is full, for the senders'
// lock while another sender holds it. So a record is dropped only when
//   - the queue is full while the receiver is there (kQueueFull;
//     kQueueFullNoRoom or kQueueFullLockHeld when the thread was waiting
//     meanwhile for room or for the lock);
//   - no receiver has the mailslot (kNoReceiver: none is there, or it went
//     away and none is there at a second try; while the last send found
//     none, a full queue counts here too, since its records would find
//     none either);
//   - the mailslot refuses it otherwise (kRefused: a record too large, a
//     lock folder refused as unsafe);
//   - no forwarding thread can be started (kNoThread);
//   - the forwarder stops before the receiver took it (kUnsent): stop()
//     goes on sending what is queued while the receiver takes it, for at
//     most kStopWaitMs.
// Every drop is counted by its cause, and the sink is given a text that
// tells the drops not told yet: soon after the first, then at most once
// every kNotePeriodMs (process ticks, platform::tickCount) while drops go
// on, and the rest when the forwarder stops. A receiver that was never
// there is not the process's fault (the receiving service need not run):
// its kNoReceiver drops are counted and never told; once a receiver took a
// record, a missing one is told like any other drop.
//
// Thread-safety: post() and the counters from any thread; stop() (and the
// destructor) from one thread once nothing posts any more. post() waits for
// the queue's lock; the first post also starts the forwarding thread, and a
// post that finds no thread started tells its drop itself. The sink is
// called one call at a time (under the notes' lock), on the forwarding
// thread, on a posting thread when no forwarding thread could be started,
// and on the thread that stops the forwarder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class ThreadHandle;
}

namespace Vemora {

class LogForwarder {
 public:
  static constexpr size_t kQueueRecords = 10000;
  static constexpr size_t kQueueBytes = 4 * 1024 * 1024;
  static constexpr uint32_t kNotePeriodMs = 60000;
  static constexpr uint32_t kStopWaitMs = 2000;

  enum Cause {
    kQueueFull,
    kQueueFullNoRoom,
    kQueueFullLockHeld,
    kNoReceiver,
    kRefused,
    kNoThread,
    kUnsent,
    kCauseCount
  };
  // What the forwarding thread waits for right now.
  enum class Wait { kNothing, kRoom, kLock };

  using Sink = std::function<void(const std::string& note)>;

  // Forwards records of `type` to the mailslot `mailslotName`; notes go to
  // `sink`.
  LogForwarder(std::string mailslotName, std::string type, Sink sink);
  // stop().
  ~LogForwarder();
  LogForwarder(const LogForwarder&) = delete;
  LogForwarder& operator=(const LogForwarder&) = delete;

  // Queues one record. Waits for the queue's lock (and the notes' lock for
  // a drop counted untold); calls the sink itself when no forwarding
  // thread could be started. False when the record was dropped.
  bool post(const std::string& record);
  // Sends what is queued while the receiver takes it (at most kStopWaitMs),
  // counts the rest as kUnsent, tells every drop not told yet and ends the
  // thread. Later posts are dropped as kUnsent and not told.
  void stop();

  uint64_t dropped(Cause cause) const;
  uint64_t droppedTotal() const;
  // Records the receiver has taken.
  uint64_t forwarded() const;
  Wait waiting() const;

  // The words of a note for the given counts ("N log record(s) were not
  // forwarded to the mailslot "NAME": A because ..., B because ...").
  static std::string noteText(const std::string& mailslotName,
                              const std::array<uint64_t, kCauseCount>& counts,
                              uint32_t refusedError);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<platform::ThreadHandle> thread_;
};

}  // namespace Vemora
