#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "common/Monopoly.h"
#include "logger/IPC.h"
#include "logger/LogCommons.h"
#include "logger/LogForwarder.h"
#include "logger/LogMessengerIPC.h"
#include "logger/LoggerCentre.h"
#include "logger/LoggerUnit.h"
#include "logger/MailSlot.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Mailslot.h"
#include "support/ScopeGuard.h"

using Vemora::IPC;
using Vemora::LogCommons;
using Vemora::LogForwarder;
using Vemora::LoggerCentre;
using Vemora::LoggerUnit;
using Vemora::LogMessenger;
using Vemora::LogMessengerIPC;
using Vemora::MailSlot;
using Vemora::ParamStream;
using Vemora::SmartPointer;

class LogMessengerIPCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoggerUnit::setDebugLevel(5);
    LoggerUnit::setSeverityThreshold(0);
    LogMessenger::setThreadedLogging(true);
    folder = logtest::freshFolder("logs");
    path = folder + "\\relayhub.log";
  }
  testsupport::ScopeGuard settings = logtest::keepLoggingSettings();
  std::string folder;
  std::string path;
};

namespace {

const std::string kPrefix = "Vemora\x1BLOGMSG\x1B\x1B";

// The wire text inside a forwarded record, or "" when it is not one.
std::string wireOf(const std::string& record) {
  if (record.compare(0, kPrefix.size(), kPrefix) != 0 || record.back() != '\x1B') return "";
  return record.substr(kPrefix.size(), record.size() - kPrefix.size() - 1);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The notes about records not forwarded in `text` whose one cause is
// `because`: how many there are, and the drops they tell, in order.
std::vector<uint64_t> notes(const std::string& text, const std::string& because) {
  const std::regex note(
      "LogMessengerIPC: ([0-9]+) log record\\(s\\) were not forwarded to the mailslot "
      "\"Vemora_Core\": ([0-9]+) because " +
      because + "\\.\n");
  std::vector<uint64_t> told;
  for (std::sregex_iterator it(text.begin(), text.end(), note), end; it != end; ++it) {
    if ((*it)[1] == (*it)[2]) told.push_back(std::stoull((*it)[1]));
  }
  return told;
}

uint64_t sum(const std::vector<uint64_t>& values) {
  uint64_t total = 0;
  for (uint64_t v : values) total += v;
  return total;
}

// Reads the receiver until `wanted` messages have come, or kPatience.
std::vector<std::string> receiveCount(MailSlot& core, size_t wanted) {
  std::vector<std::string> got;
  logtest::waitFor([&]() {
    std::list<std::string> batch;
    core.receive(batch);
    got.insert(got.end(), batch.begin(), batch.end());
    return got.size() >= wanted;
  });
  return got;
}

// Fills the receiver's own queue to its bound and then the socket behind
// it, so that nothing more gets in until someone reads. False when that
// cannot be done.
bool stallReceiver(platform::Mailslot& core, const std::string& name) {
  auto filler = platform::Mailslot::open(name);
  if (!filler) return false;
  const std::string message = "filler";
  for (size_t i = 0; i < platform::kMailslotQueueMessages; ++i) {
    while (!filler->write(message.data(), message.size())) {
      if (platform::lastError() != platform::kErrorNoSystemResources) return false;
      if (!filler->waitForRoom(30000)) return false;
    }
  }
  uint32_t size = 0;
  if (!core.nextMessageSize(size) || size != message.size()) return false;
  // The queue is full now: the socket takes what it can and then refuses.
  for (size_t i = 0; i < 1000000; ++i) {
    if (!filler->write(message.data(), message.size())) {
      return platform::lastError() == platform::kErrorNoSystemResources;
    }
  }
  return false;
}

}  // namespace

// The daemon's set-up: a receiver stands in for the core service.
TEST_F(LogMessengerIPCTest, CatalogueRecordsReachTheCoreServiceWhileTheFileIsWritten) {
  MailSlot core(IPC::kReceiver, "Vemora_Core");
  LogCommons catalogue;
  catalogue.addMessage(48, 20, "Agent %s connected.");
  LogMessenger::setCatalogue(&catalogue);
  auto* ipc = new LogMessengerIPC();
  SmartPointer<LogMessenger> messenger(ipc);
  ASSERT_TRUE(messenger->setFile(path));
  SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
  {
    LoggerUnit unit(centre, 48);
    EXPECT_TRUE(unit.warning(20, ParamStream().addString("a1@host")));
    EXPECT_TRUE(unit.debug(2, "LoggerUnitTest: trace only"));
  }
  // Debug records stay in the process: one record was forwarded.
  ASSERT_TRUE(logtest::waitFor([&]() { return ipc->forwarder().forwarded() == 1; }));
  const std::vector<std::string> received = receiveCount(core, 1);
  ASSERT_EQ(received.size(), 1u);
  const std::string wire = wireOf(received.front());
  Vemora::LogRecord forwarded;
  ASSERT_TRUE(LogCommons::parseRecord(wire, forwarded));
  EXPECT_EQ(forwarded.applicationModule, 41);
  EXPECT_EQ(forwarded.unitModule, 48);
  EXPECT_EQ(forwarded.severity, 1);
  EXPECT_EQ(forwarded.messageId, 20);
  EXPECT_EQ(forwarded.text, "sa1@host\x1A");  // unchanged: the parameters, not the text
  ASSERT_TRUE(logtest::waitFor(
      [&]() { return logtest::readAll(path).find("trace only") != std::string::npos; }));
  const std::string text = logtest::readAll(path);
  EXPECT_NE(text.find("WARNING  "), std::string::npos);
  EXPECT_NE(text.find(" (41.48.20) "), std::string::npos);
  EXPECT_NE(text.find(": Agent a1@host connected.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": LoggerUnitTest: trace only\n"), std::string::npos);
  EXPECT_EQ(ipc->forwardDropped(), 0u);
}

TEST_F(LogMessengerIPCTest, WithoutCoreServiceLinesAreStillWritten) {
  ASSERT_EQ(platform::Mailslot::open("Vemora_Core"), nullptr);  // no core service runs
  auto* ipc = new LogMessengerIPC();
  SmartPointer<LogMessenger> messenger(ipc);
  ASSERT_TRUE(messenger->setFile(path));
  SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
  LoggerUnit unit(centre, 48);
  // The forwarding fails; the answer is the file agent's.
  EXPECT_TRUE(unit.error(7));
  EXPECT_TRUE(unit.error(8));
  // Not parsable, so not written; but not a debug text either, so forwarded.
  EXPECT_FALSE(messenger->send("garbage"));
  ASSERT_TRUE(
      logtest::waitFor([&]() { return ipc->forwarder().dropped(LogForwarder::kNoReceiver) == 3; }));
  EXPECT_EQ(ipc->forwardDropped(), 3u);
  ASSERT_TRUE(logtest::waitFor(
      [&]() { return logtest::readAll(path).find("(41.48.08) ") != std::string::npos; }));
  EXPECT_NE(logtest::readAll(path).find("(41.48.07) "), std::string::npos);
  // The messenger keeps trying: once the core service is there, the next
  // record reaches it.
  MailSlot core(IPC::kReceiver, "Vemora_Core");
  EXPECT_TRUE(unit.error(9));
  const std::vector<std::string> received = receiveCount(core, 1);
  ASSERT_EQ(received.size(), 1u);
  Vemora::LogRecord forwarded;
  ASSERT_TRUE(LogCommons::parseRecord(wireOf(received.front()), forwarded));
  EXPECT_EQ(forwarded.messageId, 9);
}

// A core service that is started again between two records gets the
// second one: the forwarder opens the mailslot afresh before it gives a
// record up.
TEST_F(LogMessengerIPCTest, ARestartedCoreServiceGetsTheNextRecord) {
  auto* ipc = new LogMessengerIPC();
  SmartPointer<LogMessenger> messenger(ipc);
  ASSERT_TRUE(messenger->setFile(path));
  SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
  LoggerUnit unit(centre, 48);
  {
    MailSlot core(IPC::kReceiver, "Vemora_Core");
    EXPECT_TRUE(unit.error(7));
    ASSERT_EQ(receiveCount(core, 1).size(), 1u);
  }
  MailSlot restarted(IPC::kReceiver, "Vemora_Core");
  EXPECT_TRUE(unit.error(8));
  const std::vector<std::string> received = receiveCount(restarted, 1);
  ASSERT_EQ(received.size(), 1u);
  Vemora::LogRecord forwarded;
  ASSERT_TRUE(LogCommons::parseRecord(wireOf(received.front()), forwarded));
  EXPECT_EQ(forwarded.messageId, 8);
  EXPECT_EQ(ipc->forwardDropped(), 0u);
}

TEST_F(LogMessengerIPCTest, WithoutCoreServiceTheAnswerIsTheFileAgents) {
  ASSERT_EQ(platform::Mailslot::open("Vemora_Core"), nullptr);
  LogMessenger::setThreadedLogging(false);
  SmartPointer<LogMessenger> messenger(new LogMessengerIPC());
  // The plain agent cannot open a file on another drive.
  ASSERT_TRUE(messenger->setFile("Q:\\logs\\relayhub.log"));
  SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
  LoggerUnit unit(centre, 48);
  EXPECT_FALSE(unit.error(7));
  ASSERT_TRUE(messenger->setFile(path));
  EXPECT_TRUE(unit.error(7));
}

// Bursts logged back to back, far beyond the few datagrams the kernel keeps
// per socket, to a core service whose reader takes every message as it
// comes: every record arrives, once, whole, and each thread's records in
// the order it logged them.
TEST_F(LogMessengerIPCTest, BurstsReachAReaderThatKeepsUpWhole) {
  const struct {
    int threads;
    int perThread;
  } cases[] = {{1, 300}, {4, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " thread(s)");
    MailSlot core(IPC::kReceiver, "Vemora_Core");
    auto* ipc = new LogMessengerIPC();
    SmartPointer<LogMessenger> messenger(ipc);
    ASSERT_TRUE(messenger->setFile(path));
    SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
    {
      LoggerUnit unit(centre, 48);
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&unit, &c, t]() {
          for (int i = 0; i < c.perThread; ++i) unit.warning(20, ParamStream().addInt(t).addInt(i));
        });
      }
      for (auto& thread : threads) thread.join();
    }
    const size_t total = static_cast<size_t>(c.threads * c.perThread);
    const std::vector<std::string> received = receiveCount(core, total);
    EXPECT_EQ(received.size(), total) << ipc->forwardDropped() << " dropped";
    EXPECT_EQ(ipc->forwardDropped(), 0u);
    // Each thread's records in the order it logged them.
    std::vector<int> next(static_cast<size_t>(c.threads), 0);
    size_t inOrder = 0;
    for (const std::string& record : received) {
      Vemora::LogRecord forwarded;
      ASSERT_TRUE(LogCommons::parseRecord(wireOf(record), forwarded)) << record;
      int t = 0, i = 0;
      ASSERT_EQ(std::sscanf(forwarded.text.c_str(), "n%d\x1An%d\x1A", &t, &i), 2) << record;
      ASSERT_TRUE(t >= 0 && t < c.threads);
      if (i == next[static_cast<size_t>(t)]) ++inOrder;
      next[static_cast<size_t>(t)] = i + 1;
    }
    EXPECT_EQ(inOrder, total);
  }
}

// A core service that stops reading costs the logging threads nothing:
// every call returns while it reads nothing, records wait in the
// forwarding queue and arrive once it reads; only what the queue cannot
// hold is dropped, counted by its cause and told: once at once, once per
// period of the clock while drops go on, and the rest at the end.
TEST_F(LogMessengerIPCTest, AReaderThatStopsHoldsUpNoLoggingThread) {
  std::atomic<uint32_t> ticks{1000};
  platform::setTickSource([&ticks]() { return ticks.load(); });
  const testsupport::ScopeGuard realTicks([]() { platform::setTickSource(nullptr); });
  auto core = platform::Mailslot::create("Vemora_Core");
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(stallReceiver(*core, "Vemora_Core"));
  auto* ipc = new LogMessengerIPC();
  SmartPointer<LogMessenger> messenger(ipc);
  ASSERT_TRUE(messenger->setFile(path));
  SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
  std::optional<LoggerUnit> logger(std::in_place, centre, 48);
  LoggerUnit& unit = *logger;
  const LogForwarder& forwarder = ipc->forwarder();
  // The first record finds no room; the forwarder holds it and waits.
  ASSERT_TRUE(unit.error(7));
  ASSERT_TRUE(logtest::waitFor([&]() { return forwarder.waiting() == LogForwarder::Wait::kRoom; }));
  // The queue takes as many again; beyond that, records are dropped.
  for (size_t i = 0; i < LogForwarder::kQueueRecords; ++i) ASSERT_TRUE(unit.error(7));
  EXPECT_EQ(forwarder.droppedTotal(), 0u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(unit.error(8));
  EXPECT_EQ(forwarder.dropped(LogForwarder::kQueueFullNoRoom), 5u);
  const std::string noRoom = "the forwarding queue was full while the receiver had no room";
  // The first drop is told at once (the forwarder may have seen some of
  // the five by then).
  ASSERT_TRUE(
      logtest::waitFor([&]() { return notes(logtest::readAll(path), noRoom).size() == 1; }));
  // Within the period further drops are counted, not told; a period later
  // all of them are told in one line.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(unit.error(8));
  EXPECT_EQ(forwarder.dropped(LogForwarder::kQueueFullNoRoom), 25u);
  ticks += LogForwarder::kNotePeriodMs;
  ASSERT_TRUE(logtest::waitFor([&]() { return sum(notes(logtest::readAll(path), noRoom)) == 25; }));
  EXPECT_EQ(notes(logtest::readAll(path), noRoom).size(), 2u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(unit.error(8));
  // Once it reads again, everything queued arrives.
  size_t received = 0;
  ASSERT_TRUE(logtest::waitFor([&]() {
    uint32_t size = 0;
    for (std::string message;
         core->nextMessageSize(size) && size != platform::kMailslotNoMessage;) {
      if (!core->read(message)) return false;
      if (message.rfind("filler", 0) != 0) ++received;
    }
    return received >= LogForwarder::kQueueRecords + 1;
  }));
  EXPECT_EQ(received, LogForwarder::kQueueRecords + 1);
  ASSERT_TRUE(
      logtest::waitFor([&]() { return forwarder.waiting() == LogForwarder::Wait::kNothing; }));
  EXPECT_EQ(forwarder.forwarded(), LogForwarder::kQueueRecords + 1);
  EXPECT_EQ(forwarder.droppedTotal(), 28u);
  // The end of logging tells the three drops not told yet.
  ASSERT_TRUE(logtest::waitFor(
      [&]() { return logtest::readAll(path).find("(41.48.08) ") != std::string::npos; }));
  logger.reset();
  centre = SmartPointer<LoggerCentre>();
  messenger = SmartPointer<LogMessenger>();
  const std::string text = logtest::readAll(path);
  EXPECT_EQ(count(text, "(41.48.07) "), LogForwarder::kQueueRecords + 1);
  EXPECT_EQ(count(text, "(41.48.08) "), 28u);
  const std::vector<uint64_t> told = notes(text, noRoom);
  ASSERT_EQ(told.size(), 3u) << text;
  EXPECT_EQ(told.back(), 3u);
  EXPECT_EQ(sum(told), 28u);
  EXPECT_EQ(count(text, "were not forwarded"), 3u) << text;
}

// Another process's sender that holds the senders' lock is waited for, by
// the forwarding thread only: nothing is dropped meanwhile unless the
// queue fills, and those drops are put down to the lock.
TEST_F(LogMessengerIPCTest, SendersLockHeldElsewhereIsWaitedForByTheForwarderOnly) {
  MailSlot core(IPC::kReceiver, "Vemora_Core");
  Vemora::Monopoly other(MailSlot::kLockName);
  ASSERT_TRUE(other.enforce());
  auto* ipc = new LogMessengerIPC();
  SmartPointer<LogMessenger> messenger(ipc);
  ASSERT_TRUE(messenger->setFile(path));
  SmartPointer<LoggerCentre> centre(new LoggerCentre(41, messenger));
  std::optional<LoggerUnit> logger(std::in_place, centre, 48);
  LoggerUnit& unit = *logger;
  const LogForwarder& forwarder = ipc->forwarder();
  ASSERT_TRUE(unit.error(7));
  ASSERT_TRUE(logtest::waitFor([&]() { return forwarder.waiting() == LogForwarder::Wait::kLock; }));
  for (size_t i = 0; i < LogForwarder::kQueueRecords + 3; ++i) ASSERT_TRUE(unit.error(8));
  EXPECT_EQ(forwarder.dropped(LogForwarder::kQueueFullLockHeld), 3u);
  EXPECT_EQ(forwarder.droppedTotal(), 3u);
  other.relax();
  const std::vector<std::string> received = receiveCount(core, LogForwarder::kQueueRecords + 1);
  ASSERT_EQ(received.size(), LogForwarder::kQueueRecords + 1);
  Vemora::LogRecord first;
  ASSERT_TRUE(LogCommons::parseRecord(wireOf(received.front()), first));
  EXPECT_EQ(first.messageId, 7);
  // The drops are told, put down to the lock: the first at once, the rest
  // at the end at the latest.
  const std::string lockHeld =
      "the forwarding queue was full while another sender held the senders' lock";
  ASSERT_TRUE(logtest::waitFor([&]() { return !notes(logtest::readAll(path), lockHeld).empty(); }));
  centre = SmartPointer<LoggerCentre>();
  logger.reset();
  messenger = SmartPointer<LogMessenger>();
  EXPECT_EQ(sum(notes(logtest::readAll(path), lockHeld)), 3u) << logtest::readAll(path);
}
