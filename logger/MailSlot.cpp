#include "logger/MailSlot.h"

#include <new>

#include "common/Monopoly.h"
#include "logger/IPCException.h"
#include "platform/LastError.h"
#include "platform/Mailslot.h"

namespace Vemora {

namespace {

constexpr uint32_t kErrorNoNetwork = 1231;

[[noreturn]] void fail(int code, const std::string& message, int line) {
  throw IPCException(code, message, __FILE__, line);
}

}  // namespace

MailSlot::MailSlot(int mode, const std::string& name) : IPC(mode), name_(name) {
  lock_.reset(new (std::nothrow) Monopoly(kLockName));
  if (!lock_) fail(IPCException::IC_MEM, std::string(), __LINE__);
  if (mode_ == kReceiver) {
    handle_ = platform::Mailslot::create(name_);
    if (!handle_)
      fail(IPCException::IC_CANNOT_CREATE_COMM, std::to_string(platform::lastError()), __LINE__);
  }
}

MailSlot::~MailSlot() = default;

bool MailSlot::send(const std::string& text) {
  if (mode_ == kReceiver) fail(IPCException::IC_NOT_SENDER, std::string(), __LINE__);
  if (!handle_) {
    // Senders to the whole domain reach this machine only.
    handle_ = platform::Mailslot::open(name_);
    if (!handle_) {
      lastError_ = platform::lastError();
      fail(IPCException::IC_CANNOT_SEND, platform::errorText(lastError_), __LINE__);
    }
  }
  uint32_t error = 0;
  const bool written = write(text, error);
  lastError_ = error;
  if (written) return true;
  // Reopen on the next send, so a receiver that was restarted is found. A
  // full receiver is still there: its handle is kept.
  const bool noRoom =
      error == platform::kErrorNoSystemResources || error == platform::kErrorTimeout;
  if (!noRoom) handle_.reset();
  std::string message = "Error " + std::to_string(error);
  if (error == kErrorNoNetwork) message += " - No network";
  fail(IPCException::IC_CANNOT_SEND, message, __LINE__);
}

// One write of the text and its closing zero byte, under the senders'
// lock. Neither waits: the callers are logging threads, which must never
// be held up by a reader that does not keep up, nor by another sender.
bool MailSlot::write(const std::string& text, uint32_t& error) {
  if (!lock_->enforce()) {
    error = platform::kErrorTimeout;
    return false;
  }
  const bool written = handle_->write(text.c_str(), text.size() + 1);
  error = platform::lastError();
  lock_->relax();
  return written;
}

bool MailSlot::waitForRoom(uint32_t timeoutMs) {
  return handle_ && mode_ != kReceiver && handle_->waitForRoom(timeoutMs);
}

void MailSlot::receive(std::list<std::string>& out) {
  if (mode_ != kReceiver) fail(IPCException::IC_NOT_RECEIVER, std::string(), __LINE__);
  for (;;) {
    uint32_t size = 0;
    if (!handle_->nextMessageSize(size)) {
      fail(IPCException::IC_CANNOT_RECEIVE, std::to_string(platform::lastError()), __LINE__);
    }
    if (size == platform::kMailslotNoMessage) return;
    std::string message;
    bool read = false;
    try {
      read = handle_->read(message);
    } catch (const std::bad_alloc&) {
      fail(IPCException::IC_MEM, std::string(), __LINE__);
    }
    if (!read) {
      fail(IPCException::IC_CANNOT_RECEIVE, std::to_string(platform::lastError()), __LINE__);
    }
    const size_t zero = message.find('\0');
    if (zero != std::string::npos) message.erase(zero);
    out.push_back(message);
  }
}

}  // namespace Vemora
