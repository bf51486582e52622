#include "logger/LogMessengerIPC.h"

#include "logger/IPCException.h"
#include "logger/LogCommons.h"
#include "logger/LogRecord.h"
#include "platform/Thread.h"

namespace Vemora {

namespace {

constexpr int kLoggerModule = 2;

}  // namespace

LogMessengerIPC::LogMessengerIPC()
    : forwarder_(std::make_unique<LogForwarder>(kMailslotName, "LOGMSG",
                                                [this](const std::string& text) { note(text); })) {}

// The forwarder ends before the agent goes, so its last note is written.
LogMessengerIPC::~LogMessengerIPC() {
  forwarder_->stop();
}

bool LogMessengerIPC::send(const std::string& wire) {
  bool result = false;
  try {
    result = LogMessenger::send(wire);
    // Debug records stay in the process; every other record is forwarded.
    if (!LogCommons::isDebugRecord(wire)) {
      if (applicationModule_.load() == 0) {
        LogRecord record;
        if (LogCommons::parseRecord(wire, record)) applicationModule_ = record.applicationModule;
      }
      forwarder_->post(wire);
    }
  } catch (IPCException& e) {
    e.addTrace(__FILE__, __LINE__);
    return false;
  } catch (...) {
    return false;
  }
  return result;
}

// A debug line of the logger's own, stamped with the program's module,
// written whatever the debug level (as the file agent's notes are).
void LogMessengerIPC::note(const std::string& text) {
  LogRecord record;
  record.kind = LogRecord::kDebug;
  record.applicationModule = applicationModule_.load();
  record.unitModule = kLoggerModule;
  record.debugLevel = 1;
  record.threadId = platform::currentThreadId();
  record.text = "LogMessengerIPC: " + text;
  writeLine(LogCommons::formatLine(record, true));
}

}  // namespace Vemora
