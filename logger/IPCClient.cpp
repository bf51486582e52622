/*
 * Builds ESC-separated record texts and writes them to a named mailslot through a MailSlot created
 * on the first send and kept for later ones.
 */
#include "logger/IPCClient.h"

#include <new>

#include "logger/IPCException.h"
#include "logger/MailSlot.h"

namespace Vemora {

IPCClient::IPCClient(const std::string& mailslotName) : name_(mailslotName) {}

IPCClient::~IPCClient() = default;

std::string IPCClient::recordText(const std::string& type, const std::string& second,
                                  const std::string& body, const std::string& last) {
  std::string text = "Vemora";
  text += kEsc;
  text += type;
  text += kEsc;
  text += second;
  text += kEsc;
  text += body;
  text += kEsc;
  // An empty last field is left out with its ESC, so the record then ends with the ESC after the
  // body.
  if (!last.empty()) {
    text += last;
    text += kEsc;
  }
  return text;
}

bool IPCClient::send(const std::string& type, const std::string& second, const std::string& body,
                     const std::string& last) {
  try {
    // Only creating the MailSlot in sendRaw throws out to here; this adds this place to the trace
    // and rethrows.
    return sendRaw(recordText(type, second, body, last));
  } catch (IPCException& e) {
    e.addTrace(__FILE__, __LINE__);
    throw;
  }
}

bool IPCClient::sendRaw(const std::string& text) {
  // If creation throws, slot_ stays empty and the next send tries again.
  if (!slot_) {
    try {
      slot_.reset(new MailSlot(IPC::kLocalSender, name_));
    } catch (IPCException& e) {
      e.addTrace(__FILE__, __LINE__);
      throw;
    } catch (const std::bad_alloc&) {
      throw IPCException(IPCException::IC_MEM, std::string(), __FILE__, __LINE__);
    }
  }
  try {
    return slot_->send(text);
  } catch (IPCException& e) {
    e.addTrace(__FILE__, __LINE__);
    return false;
  }
}

uint32_t IPCClient::lastError() const {
  // 0 before any MailSlot exists.
  return slot_ ? slot_->lastError() : 0;
}

bool IPCClient::waitForRoom(uint32_t timeoutMs) {
  return slot_ && slot_->waitForRoom(timeoutMs);
}

}  // namespace Vemora
