// What relayhub's logging gives an operator and the local core service:
// every catalogue record forwarded to a core service that keeps up, and
// nothing held up by one that takes nothing; tabs kept in log parameters;
// the connections log's dumps line by line; and the true reason of a store
// failure on a read-only file system.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "logger/IPC.h"
#include "logger/LogCommons.h"
#include "logger/LogRecord.h"
#include "logger/MailSlot.h"
#include "platform/Mailslot.h"
#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"
#include "support/ScopeGuard.h"
#include "support/StalledMailslot.h"
#include "support/TextFiles.h"

namespace e2e {
namespace {

using testsupport::linesWith;
using testsupport::readFile;

// Reads the core service's mailslot until `done` says so or a generous
// bound has passed; the records read are the wire texts they carry.
bool readUntil(Vemora::MailSlot& core, std::vector<Vemora::LogRecord>& records,
               const std::function<bool()>& done) {
  const std::string prefix = "Vemora\x1BLOGMSG\x1B\x1B";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::list<std::string> batch;
    core.receive(batch);
    for (const std::string& message : batch) {
      Vemora::LogRecord record;
      if (message.rfind(prefix, 0) == 0 &&
          Vemora::LogCommons::parseRecord(message.substr(prefix.size()), record)) {
        records.push_back(record);
      }
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A first run that makes bob's box, stopped; then `files` unreadable
// stored files in the box, each of which the next start reports.
void runWithUnreadableFilesLeft(DaemonFixture& daemon, int files) {
  ASSERT_TRUE(daemon.startDefault());
  {
    AgentClient alice;
    ASSERT_TRUE(alice.open(daemon.port(), "alice"));
    ASSERT_TRUE(alice.place({AgentClient::make(1, "alice", "bob", "good")}));
  }
  ASSERT_EQ(daemon.stop(), 10);
  const std::string unsent = daemon.root() + "/state/RelayHub/msgboxes/bob__localhost/unsent/";
  for (int i = 0; i < files; ++i) {
    std::ofstream(unsent + std::to_string(1000 + i) + ".txt") << "garbage {{{";
  }
}

// Catalogue records come in bursts (here one report per unreadable stored
// file at start); a core service that takes each as it comes gets them
// all, and the log tells of no record that was not forwarded.
TEST(LogForwardingDaemonTest, EveryCatalogueRecordOfABurstReachesTheCoreService) {
  for (const int files : {30, 300}) {
    SCOPED_TRACE(std::to_string(files) + " unreadable files");
    DaemonFixture daemon;
    ASSERT_NO_FATAL_FAILURE(runWithUnreadableFilesLeft(daemon, files));
    // The core service runs where the daemon's named objects live.
    const auto locks = testsupport::setEnvForScope("VEMORA_LOCK_DIR", daemon.root() + "/locks");
    Vemora::MailSlot core(Vemora::IPC::kReceiver, "Vemora_Core");
    // The first run had no core service; this run's part of the log must
    // tell of no record not forwarded.
    const size_t firstRun = daemon.logText().size();
    ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
    std::vector<Vemora::LogRecord> records;
    auto unreadable = [&records]() {
      int n = 0;
      for (const auto& r : records) n += r.unitModule == 48 && r.messageId == 14 ? 1 : 0;
      return n;
    };
    EXPECT_TRUE(readUntil(core, records, [&]() { return unreadable() >= files; }));
    EXPECT_EQ(unreadable(), files);
    EXPECT_EQ(daemon.stop(), 10);
    const std::string log = daemon.logText();
    ASSERT_GE(log.size(), firstRun);
    EXPECT_EQ(log.find("were not forwarded", firstRun), std::string::npos) << log.substr(firstRun);
  }
}

// A daemon without a core service (nothing has the mailslot open) logs
// as usual and tells of no record it did not forward: not at its start,
// not while it runs, not at its stop.
TEST(LogForwardingDaemonTest, NoCoreServiceIsNoFailureToReport) {
  DaemonFixture daemon;
  ASSERT_NO_FATAL_FAILURE(runWithUnreadableFilesLeft(daemon, 3));
  ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
  {
    AgentClient carol;
    ASSERT_TRUE(carol.open(daemon.port(), "carol"));
    ASSERT_TRUE(carol.placeText("garbage"));
  }
  ASSERT_TRUE(daemon.waitForLog("holds no message"));
  EXPECT_EQ(daemon.stop(), 10);
  const std::string log = daemon.logText();
  // Catalogue records were made (and found no receiver), in both runs.
  EXPECT_EQ(linesWith(log, "sent a message text that holds no message").size(), 1u) << log;
  EXPECT_GE(linesWith(log, "(41.48.14) ").size(), 3u) << log;
  EXPECT_EQ(log.find("were not forwarded"), std::string::npos) << log;
}

// A core service that takes nothing costs the daemon nothing: it starts,
// serves its agents and stops as usual; what it could not forward is
// counted and told when it ends.
TEST(LogForwardingDaemonTest, ACoreServiceThatTakesNothingHoldsUpNothing) {
  DaemonFixture daemon;
  ASSERT_NO_FATAL_FAILURE(runWithUnreadableFilesLeft(daemon, 300));
  const auto locks = testsupport::setEnvForScope("VEMORA_LOCK_DIR", daemon.root() + "/locks");
  auto core = platform::Mailslot::create("Vemora_Core");
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(testsupport::stallReceiver(*core, "Vemora_Core"));
  const size_t firstRun = daemon.logText().size();
  ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
  {
    AgentClient carol;
    ASSERT_TRUE(carol.open(daemon.port(), "carol"));
    ASSERT_TRUE(carol.place({AgentClient::make(2, "carol", "bob", "more")}));
  }
  EXPECT_EQ(daemon.stop(), 10);
  const std::string log = daemon.logText();
  ASSERT_GE(log.size(), firstRun);
  const std::vector<std::string> notes = linesWith(log.substr(firstRun), "were not forwarded");
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("because logging ended before the receiver took them."),
            std::string::npos)
      << notes.back();
}

// What an agent sends keeps its tabs where it is a log parameter (they
// cannot break a line); its line ends stay escaped.
TEST(LogForwardingDaemonTest, AnAgentsNameKeepsItsTabInTheLog) {
  DaemonFixture daemon;
  ASSERT_TRUE(daemon.start({"-c", daemon.writeConfig(daemon.settingsAtDebugLevel(1))}));
  ASSERT_TRUE(daemon.waitForPort());
  AgentClient agent;
  ASSERT_TRUE(agent.connect(daemon.port()));
  ASSERT_TRUE(agent.handshake("tab\tname\nx", "host", 0, 1));
  ASSERT_TRUE(agent.placeText("garbage"));
  ASSERT_TRUE(daemon.waitForLog("holds no message"));
  EXPECT_EQ(daemon.stop(), 10);
  const std::vector<std::string> warnings =
      linesWith(daemon.logText(), "sent a message text that holds no message");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("tab\tname\\nx@host"), std::string::npos) << warnings[0];
}

// A message handed in over the wire is dumped into the connections log with
// its data's lines, each indented, and its tabs.
TEST(LogForwardingDaemonTest, ConnectionsLogDumpsKeepTheDatasLinesAndTabs) {
  DaemonFixture daemon;
  DaemonFixture::Settings settings = daemon.defaultSettings();
  settings["relayhub.connections-log"] = "(Bool)=true";
  ASSERT_TRUE(daemon.start({"-c", daemon.writeConfig(settings)}));
  ASSERT_TRUE(daemon.waitForPort());
  {
    AgentClient alice;
    ASSERT_TRUE(alice.open(daemon.port(), "alice"));
    ASSERT_TRUE(
        alice.place({AgentClient::make(5, "alice", "bob", "first line\nsecond\tcolumn\nthird")}));
  }
  EXPECT_EQ(daemon.stop(), 10);
  const std::string journal = readFile(daemon.root() + "/state/relayhub_connections.log");
  EXPECT_NE(journal.find("\n   Data:\n   first line\n   second\tcolumn\n   third\n\n"),
            std::string::npos)
      << journal;
}

// A store that cannot write because the file system is read-only says so,
// not that access was denied.
TEST(LogForwardingDaemonTest, AReadOnlyStateFolderIsToldAsWriteProtected) {
  DaemonFixture daemon;
  const test_support::FaultFile faults(daemon.faultFile(), false);
  ASSERT_TRUE(daemon.startDefault());
  faults.makeReadOnly("msgboxes/bob__localhost");
  AgentClient alice;
  ASSERT_TRUE(alice.open(daemon.port(), "alice"));
  EXPECT_FALSE(alice.place({AgentClient::make(70, "alice", "bob", "hello")}));
  ASSERT_TRUE(daemon.waitForLog("The state store could not create"));
  // The refusal cost the connection; a new one is taken once it can be.
  faults.makeWritable("msgboxes/bob__localhost");
  AgentClient again;
  ASSERT_TRUE(again.open(daemon.port(), "alice"));
  EXPECT_TRUE(again.place({AgentClient::make(70, "alice", "bob", "hello")}));
  EXPECT_EQ(daemon.stop(), 10);
  const std::vector<std::string> lines =
      linesWith(daemon.logText(), "The state store could not create");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("msgboxes/bob__localhost\": The media is write protected."),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("Access is denied"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace e2e
