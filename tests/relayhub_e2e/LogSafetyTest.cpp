// What agents send reaches relayhub's log and its connections log only with
// its control characters escaped, at every debug level an operator runs:
// no agent can write a line of its own or send a terminal a command. And
// the log names files as the system names them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"
#include "support/TextFiles.h"

namespace e2e {
namespace {

using testsupport::linesWith;
using testsupport::readFile;

// A control character other than the line end (which ends every line).
bool holdsControl(const std::string& text) {
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
  }
  return false;
}

const std::string kForged = "ERROR    2026-01-01T00:00:00 (41.48.28) 1: FORGED line";

TEST(LogSafetyTest, AgentNamesAndHostsWithControlCharactersAreEscapedAtLevelsZeroToTwo) {
  const std::string name = "inj\n" + kForged;
  const std::string host = "h\r\x1b[2Jx";
  for (const int level : {0, 1, 2}) {
    SCOPED_TRACE("debug level " + std::to_string(level));
    DaemonFixture daemon;
    DaemonFixture::Settings settings = daemon.settingsAtDebugLevel(level);
    settings["relayhub.connections-log"] = "(Bool)=true";
    ASSERT_TRUE(daemon.start({"-c", daemon.writeConfig(settings)}));
    ASSERT_TRUE(daemon.waitForPort());
    AgentClient agent;
    ASSERT_TRUE(agent.connect(daemon.port()));
    ASSERT_TRUE(agent.handshake(name, host, 0, 1));
    ASSERT_TRUE(agent.placeText("garbage"));
    ASSERT_TRUE(daemon.waitForLog("holds no message"));
    EXPECT_EQ(daemon.stop(), 10);
    const std::string log = daemon.logText();
    EXPECT_FALSE(holdsControl(log));
    // The name is lowered by the handshake; its forged part stays inside
    // the WARNING's line.
    const std::vector<std::string> warnings =
        linesWith(log, "sent a message text that holds no message");
    ASSERT_EQ(warnings.size(), 1u) << log;
    EXPECT_NE(warnings[0].rfind("WARNING  ", 0), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("inj\\nerror    2026-01-01t00:00:00 (41.48.28) 1: forged line@"
                               "h\\r\\x1b[2jx"),
              std::string::npos)
        << warnings[0];
    for (const std::string& line : linesWith(log, "forged line")) {
      EXPECT_NE(line.find("inj\\nerror"), std::string::npos) << line;
    }
    const std::string journal = readFile(daemon.root() + "/state/relayhub_connections.log");
    EXPECT_NE(journal.find("inj\\nerror"), std::string::npos) << journal;
    EXPECT_FALSE(holdsControl(journal));
  }
}

// At the highest debug level the daemon dumps every message it receives,
// places and hands out; a line end in the data starts a line of the dump,
// indented like every other, never a line of the log's own.
TEST(LogSafetyTest, MessageDataCannotStartALogLineAtTheHighestDebugLevel) {
  DaemonFixture daemon;
  ASSERT_TRUE(daemon.start({"-c", daemon.writeConfig(daemon.settingsAtDebugLevel(5))}));
  ASSERT_TRUE(daemon.waitForPort());
  const std::string data = "data\nERROR    2026-12-13T19:00:00 (41.48.28) 1: forged line\nend";
  AgentClient alice;
  ASSERT_TRUE(alice.open(daemon.port(), "alice"));
  ASSERT_TRUE(alice.place({AgentClient::make(71, "alice", "bob", data)}));
  AgentClient bob;
  ASSERT_TRUE(bob.open(daemon.port(), "bob"));
  const auto got = bob.extractAll();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().data, data);
  EXPECT_EQ(daemon.stop(), 10);
  const std::string log = daemon.logText();
  // The dumps were written: the forged text stands on lines of its own,
  // indented; elsewhere it is inside a trace line, escaped.
  size_t dumped = 0;
  for (const std::string& line : linesWith(log, "forged line")) {
    if (line.rfind("   ERROR    2026", 0) == 0) {
      ++dumped;
    } else {
      EXPECT_EQ(line.rfind("debug-", 0), 0u) << line;
      EXPECT_NE(line.find("#10;ERROR"), std::string::npos) << line;
    }
  }
  EXPECT_GE(dumped, 2u) << log;  // received, added to bob's box, handed out
  for (const std::string& line : linesWith(log, "ERROR")) {
    EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
  }
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line, "data");
    EXPECT_NE(line, "end");
  }
}

// A store failure names the file as the system does: the native path, one
// kind of separator, which an operator can copy and grep for.
TEST(LogSafetyTest, StoreFailureNamesTheNativePath) {
  DaemonFixture daemon;
  const test_support::FaultFile faults(daemon.faultFile(), false);
  ASSERT_TRUE(daemon.startDefault());
  faults.fill("msgboxes/bob__localhost");
  AgentClient alice;
  ASSERT_TRUE(alice.open(daemon.port(), "alice"));
  EXPECT_FALSE(alice.place({AgentClient::make(70, "alice", "bob", "hello")}));
  ASSERT_TRUE(daemon.waitForLog("The state store could not create"));
  EXPECT_EQ(daemon.stop(), 10);
  const std::string root = std::filesystem::weakly_canonical(daemon.root()).string();
  const std::vector<std::string> lines =
      linesWith(daemon.logText(), "The state store could not create");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("\"" + root + "/state/RelayHub/msgboxes/bob__localhost\""),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find('\\'), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace e2e
