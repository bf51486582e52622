// The mailslot channel. A receiver creates the mailslot at construction
// (IPCException 2 when one of that name exists); a sender opens it on the
// first send and writes one message per send, text plus a closing zero
// byte. Senders of all processes serialise on the named lock
// "Vemora_MailSlot". A send never waits: not for the lock (held by another
// sender, it is tried once) and not for a full receiver; a message that
// finds either is refused (lastError says why), and the caller may wait
// (waitForRoom) and send it again. One MailSlot serves one thread at a
// time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "logger/IPC.h"

namespace platform {
class Mailslot;
}

namespace Vemora {

class Monopoly;

class MailSlot : public IPC {
 public:
  static constexpr const char* kLockName = "Vemora_MailSlot";

  // Throws IPCException 7 when the lock object cannot be made, 2 when a
  // receiver cannot create the mailslot.
  MailSlot(int mode, const std::string& name);
  ~MailSlot() override;

  // True when the message was written. Throws IPCException 3 on a
  // receiver, 5 when the mailslot cannot be opened (message: the system's
  // error text) or the write fails (message: "Error " and the number). A
  // full receiver (1450) or a senders' lock held elsewhere (1460) refuses
  // the message at once; the handle is kept. Any other failed
  // write drops the handle, so the next send opens the mailslot afresh (a
  // restarted receiver is found again).
  bool send(const std::string& text) override;
  // Appends every waiting message (its text up to the first zero byte) in
  // arrival order; returns when none waits. IPCException 4 on a sender, 6
  // when the mailslot cannot be read.
  void receive(std::list<std::string>& out) override;

  const std::string& name() const { return name_; }
  // The system error number of the last send: 0 after one that succeeded;
  // 1450 (receiver full), 1460 (senders' lock held elsewhere), 2 (no
  // receiver, or it went away), or another number.
  uint32_t lastError() const { return lastError_; }
  // On a sender with an open handle: waits up to `timeoutMs` until the
  // receiver may have room; false when the time ran out (or there is no
  // handle).
  bool waitForRoom(uint32_t timeoutMs);

 private:
  bool write(const std::string& text, uint32_t& error);

  std::unique_ptr<platform::Mailslot> handle_;
  std::string name_;
  std::unique_ptr<Monopoly> lock_;
  uint32_t lastError_ = 0;
};

}  // namespace Vemora
