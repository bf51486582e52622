// A LogMessenger that also forwards every catalogue record, unchanged, as a
// "LOGMSG" record to the local mailslot "Vemora_Core". Forwarding failures
// (no receiver, a full receiver) never stop the line from being written,
// and forwarding never waits: a record that finds the receiver full is
// dropped and counted, and the log tells how many were dropped, at most
// once every kDropNotePeriodMs (so a receiver that stops reading costs one
// line a minute, not one per record).
//
// Thread-safety: one client is made on first use (exactly once); sends
// through it are serialised by the messenger's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "logger/LogMessenger.h"

namespace Vemora {

class IPCClient;

class LogMessengerIPC : public LogMessenger {
 public:
  static constexpr const char* kMailslotName = "Vemora_Core";

  LogMessengerIPC();
  ~LogMessengerIPC() override;

  // The result of LogMessenger::send; the forwarding's result is not used.
  // False when forwarding threw.
  bool send(const std::string& wire) override;

  static constexpr uint32_t kDropNotePeriodMs = 60000;
  // Records dropped because the receiver had no room, since construction.
  uint64_t forwardDropped();

 private:
  void forward(const std::string& wire);
  void noteDropped(const std::string& wire);

  std::mutex clientLock_;
  std::unique_ptr<IPCClient> client_;
  // Guarded by clientLock_:
  uint64_t droppedNoted_ = 0;  // drops told in the log so far
  bool noteWritten_ = false;
  uint32_t lastNoteTick_ = 0;
};

}  // namespace Vemora
