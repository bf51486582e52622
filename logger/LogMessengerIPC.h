// A LogMessenger that also forwards every catalogue record, unchanged, as a
// "LOGMSG" record to the local mailslot "Vemora_Core". Forwarding problems
// (no receiver, a receiver that does not keep up) never stop the line from
// being written, and never hold up the thread that logs: records go to a
// bounded queue that one forwarding thread sends (logger/LogForwarder.h,
// kQueueRecords records). It waits for the receiver while it is there, so
// a receiver that keeps up gets every record in order; a record is dropped
// only when the queue is full, no receiver is there, the mailslot refuses
// it, no forwarding thread can be started, or logging ends before the
// receiver took it. Drops are counted by cause and told in the log: at
// once, then at most one line every LogForwarder::kNotePeriodMs while they
// go on, and the rest when the messenger is destroyed. A receiver that was
// never there is ignored: its drops are counted, not told.
//
// Thread-safety: send() on any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "logger/LogForwarder.h"
#include "logger/LogMessenger.h"

namespace Vemora {

class LogMessengerIPC : public LogMessenger {
 public:
  static constexpr const char* kMailslotName = "Vemora_Core";

  LogMessengerIPC();
  // Forwards what is queued while the receiver takes it (at most
  // LogForwarder::kStopWaitMs) and tells the drops not told yet.
  ~LogMessengerIPC() override;

  // The result of LogMessenger::send; the forwarding's result is not used.
  // False when forwarding threw.
  bool send(const std::string& wire) override;

  // Records not forwarded, since construction, of every cause.
  uint64_t forwardDropped() const { return forwarder_->droppedTotal(); }
  const LogForwarder& forwarder() const { return *forwarder_; }

 private:
  void note(const std::string& text);

  std::atomic<int> applicationModule_{0};  // of the first forwarded record
  std::unique_ptr<LogForwarder> forwarder_;
};

}  // namespace Vemora
