#include "logger/LogMessengerIPC.h"

#include <new>

#include "logger/IPCClient.h"
#include "logger/IPCException.h"
#include "logger/LogCommons.h"
#include "logger/LogRecord.h"
#include "platform/Clock.h"

namespace Vemora {

namespace {

constexpr int kLoggerModule = 2;

}  // namespace

LogMessengerIPC::LogMessengerIPC() = default;

LogMessengerIPC::~LogMessengerIPC() = default;

bool LogMessengerIPC::send(const std::string& wire) {
  bool result = false;
  try {
    result = LogMessenger::send(wire);
    // Debug records stay in the process; every other record is forwarded.
    if (!LogCommons::isDebugRecord(wire)) forward(wire);
  } catch (IPCException& e) {
    e.addTrace(__FILE__, __LINE__);
    return false;
  } catch (...) {
    return false;
  }
  return result;
}

void LogMessengerIPC::forward(const std::string& wire) {
  // One client for all threads, made by the first forwarded record; its
  // sends are serialised here (a MailSlot serves one thread at a time).
  std::lock_guard<std::mutex> guard(clientLock_);
  if (!client_) {
    client_.reset(new IPCClient(kMailslotName));
  }
  if (!client_->send("LOGMSG", std::string(), wire, std::string())) noteDropped(wire);
}

uint64_t LogMessengerIPC::forwardDropped() {
  std::lock_guard<std::mutex> guard(clientLock_);
  return client_ ? client_->dropped() : 0;
}

// A debug line of the logger's own, stamped like the record that found no
// room, written whatever the debug level (as the file agent's notes are).
void LogMessengerIPC::noteDropped(const std::string& wire) {
  const uint64_t dropped = client_->dropped();
  const uint32_t now = platform::tickCount();
  if (dropped == droppedNoted_ || (noteWritten_ && now - lastNoteTick_ < kDropNotePeriodMs)) return;
  LogRecord note;
  LogCommons::parseRecord(wire, note);
  note.kind = LogRecord::kDebug;
  note.unitModule = kLoggerModule;
  note.debugLevel = 1;
  note.messageId = LogRecord::kNoMessage;
  note.text = "LogMessengerIPC: " + std::to_string(dropped - droppedNoted_) +
              " log record(s) were not forwarded to the mailslot \"" + kMailslotName +
              "\": its reader had no room for them.";
  writeLine(LogCommons::formatLine(note, true));
  droppedNoted_ = dropped;
  lastNoteTick_ = now;
  noteWritten_ = true;
}

}  // namespace Vemora
