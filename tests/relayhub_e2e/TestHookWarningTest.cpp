// A daemon started with a test hook set (the clock file or the fault file)
// says so at its start, in its log at every debug level and on standard
// error, naming the variable and its file; a hook that is not set is not
// named. A start that fails names it too, before it ends.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "relayhub_e2e/DaemonFixture.h"
#include "support/TextFiles.h"

namespace e2e {
namespace {

using testsupport::linesWith;

struct Row {
  const char* name;
  bool clockFile;  // the clock file exists at the start, so VEMORA_CLOCK is set
  int debugLevel;
};

const Row kRows[] = {
    {"fault file alone, debug level 0", false, 0},
    {"clock and fault files, debug level 5", true, 5},
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(TestHookWarningTest, EachHookSetAtTheStartIsNamedWithItsFile) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    DaemonFixture daemon;
    if (row.clockFile) daemon.moveClockAhead(0);
    ASSERT_TRUE(
        daemon.start({"-c", daemon.writeConfig(daemon.settingsAtDebugLevel(row.debugLevel))}));
    ASSERT_TRUE(daemon.waitForPort()) << daemon.stderrText();
    // The clock's line comes first, so once the fault file's is in, a
    // missing clock line stays missing.
    const std::string faults =
        "The environment variable VEMORA_FAULTS names the file \"" + daemon.faultFile() + "\"";
    const std::string clock =
        "The environment variable VEMORA_CLOCK names the file \"" + daemon.clockFile() + "\"";
    ASSERT_TRUE(daemon.waitForLog(faults)) << daemon.logText();
    const std::string log = daemon.logText();
    const std::string err = daemon.stderrText();
    for (const auto& [variable, line, set] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"VEMORA_FAULTS", faults, true}, {"VEMORA_CLOCK", clock, row.clockFile}}) {
      SCOPED_TRACE(variable);
      const std::vector<std::string> lines = linesWith(log, variable);
      ASSERT_EQ(lines.size(), set ? 1u : 0u) << log;
      EXPECT_EQ(contains(err, "relayhub: warning 38 (relayhub): " + line), set) << err;
      if (!set) continue;
      EXPECT_EQ(lines[0].rfind("WARNING  ", 0), 0u) << lines[0];
      EXPECT_TRUE(contains(lines[0], line)) << lines[0];
      EXPECT_TRUE(contains(lines[0], "An operator never sets it.")) << lines[0];
    }
    EXPECT_EQ(daemon.stop(), 10);
  }
}

// The hooks act from the first file the start reads or writes, so a start
// that fails, early or late, has named them on standard error (once) by
// the time it ends, even one that another instance's single-instance lock ends
// before it reads anything; one that fails once its log is in its folder
// logs them there too.
TEST(TestHookWarningTest, AStartThatFailsStillNamesTheHook) {
  struct Case {
    const char* name;
    const char* removedKey;  // from the default settings; null: no file at all
    bool otherInstance;      // a first daemon holds the single-instance lock
    int exitCode;
  };
  const Case kCases[] = {
      {"no port: fails with its log in place", "relayhub.port", false, 2},
      {"no configuration file: fails before there is a log folder", nullptr, false, 2},
      {"another instance runs: ends at the single-instance lock", nullptr, true, 21},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DaemonFixture daemon;
    if (c.otherInstance) {
      ASSERT_TRUE(daemon.startDefault()) << daemon.stderrText();
    }
    std::string config = "C:/missing.conf";
    if (c.removedKey != nullptr) {
      DaemonFixture::Settings settings = daemon.defaultSettings();
      ASSERT_EQ(settings.erase(c.removedKey), 1u);
      config = daemon.writeConfig(settings);
    }
    std::string err;
    EXPECT_EQ(daemon.runOnce({"-c", config}, 20000, nullptr, &err), c.exitCode) << err;
    const std::string line =
        "The environment variable VEMORA_FAULTS names the file \"" + daemon.faultFile() + "\"";
    EXPECT_EQ(linesWith(err, "relayhub: warning 38 (relayhub): " + line).size(), 1u) << err;
    if (c.otherInstance) {
      EXPECT_TRUE(contains(err, "relayhub: another instance is running")) << err;
      EXPECT_EQ(daemon.stop(), 10);
    }
    if (c.removedKey == nullptr) continue;
    const std::vector<std::string> lines = linesWith(daemon.logText(), "VEMORA_FAULTS");
    ASSERT_EQ(lines.size(), 1u) << daemon.logText();
    EXPECT_TRUE(contains(lines[0], line)) << lines[0];
  }
}

}  // namespace
}  // namespace e2e
