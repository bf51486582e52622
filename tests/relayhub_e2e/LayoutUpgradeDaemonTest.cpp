// End-to-end tests of the first start on a state folder of the earlier
// layout (no file for a box's copy of a broadcast, no "stateformat.txt"):
// the start gives every box its copy as a file and marks the folder, all
// before it serves an agent, or it ends with exit code 2, a log line that
// names the file it could not store and why, and the folder as it found
// it. No later start gives a copy back to a box that cleared or confirmed
// it after the conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

namespace {

namespace fs = std::filesystem;

std::string boxFile(const std::string& name) {
  return "MessageBox(object)\n{\n\tHaveNotified(bool){}\n\tHost(string){localhost}\n"
         "\tID(int){1}\n\tLastActivity(uint){1700000000}\n\tName(string){" +
         name + "}\n\tNoBroadcast(string){}\n\tPort(int){0}\n}\n";
}

// Broadcast 70 to every box of localhost whose name begins with "a".
constexpr const char* kBroadcast70 =
    "Message(object)\n{\n\tBroadcast(bool){1}\n\tCreationTime(int){1700000000}\n"
    "\tData(string){wide 70}\n\tHeader(string){}\n\tID(uint){70}\n"
    "\tNotify(bool){}\n\tPriority(int){0}\n\tSource(object)\n\t{\n"
    "\t\tHost(string){localhost}\n\t\tName(string){zed}\n\t}\n"
    "\tTarget(object)\n\t{\n\t\tHost(string){*}\n\t\tName(string){a*}\n\t}\n"
    "\tTimeout(int){2147483647}\n\tTimeoutTicks(uint){18446744073709551615}\n"
    "\tType(int){3}\n}\n";

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) {}

  // A state folder of the earlier layout: boxes amy, ann, abe and ace,
  // none holding a copy of the listed broadcast 70.
  void writeEarlierLayout() {
    fs::remove_all(statePath(""));
    for (const char* name : {"amy", "ann", "abe", "ace"}) {
      daemon.writeFile(std::string("state/RelayHub/msgboxes/") + name + "__localhost/msgbox.txt",
                       boxFile(name));
      // Its message folders, as the earlier layout made them with the box.
      fs::create_directories(boxDir(name) + "/unsent");
      fs::create_directories(boxDir(name) + "/unconfirmed");
    }
    daemon.writeFile("state/RelayHub/broadcast/70.txt", kBroadcast70);
  }
  // Every file of the state folder with its text (the daemon's lock file
  // aside).
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(statePath(""))) {
      if (!entry.is_regular_file() || entry.path().filename() == "relayhub.lock") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out[fs::relative(entry.path(), statePath("")).string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  std::vector<uint32_t> fetchIds(const std::string& name, int32_t instance = 1) {
    return e2e::ids(fetch(name, instance));
  }

  test_support::FaultFile faults;
};

// The first line of `text` that holds `needle` ("" when none does).
std::string lineWith(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  if (at == std::string::npos) return "";
  const size_t begin = text.rfind('\n', at);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     text.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
}

// A first start on the earlier layout under one fault line: it converts
// (`converts`), or it fails because the store could not do `what`.
struct Upgrade {
  const char* name;
  const char* op;    // the fault line's operation
  const char* path;  // its path text
  bool converts;
  const char* what;    // the store's error line names this path ...
  const char* reason;  // ... and this reason
};

void PrintTo(const Upgrade& c, std::ostream* os) {
  *os << c.name;
}

class LayoutUpgradeDaemonTest : public ::testing::TestWithParam<Upgrade> {};

using Ids = std::vector<uint32_t>;

TEST_P(LayoutUpgradeDaemonTest, AStartConvertsWholeOrNotAtAllAndNoLaterStartBringsACopyBack) {
  const Upgrade& c = GetParam();
  Hub hub;
  hub.daemon.writeConfig();
  hub.writeEarlierLayout();
  const auto before = hub.files();
  hub.faults.failNext(c.op, c.path);
  if (!c.converts) {
    ASSERT_TRUE(hub.daemon.start({"-c", "C:/relayhub.conf"}));
    EXPECT_EQ(hub.daemon.waitExit(), 2) << "the start served on a half-converted folder";
    const std::string log = hub.daemon.logText();
    // The fatal line names the file that could not be stored, not a folder
    // of many.
    const std::string fatal = lineWith(log, "could not be converted from its earlier layout");
    EXPECT_NE(fatal.find("FATAL"), std::string::npos) << log;
    EXPECT_NE(fatal.find(std::string(c.what) + "\""), std::string::npos) << fatal;
    const std::string line = lineWith(log, std::string(c.what) + "\"");
    EXPECT_NE(line.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(line.find(c.reason), std::string::npos) << log;
    EXPECT_EQ(hub.files(), before) << "the failed conversion left its files";
    hub.faults.clear();
  }
  ASSERT_TRUE(hub.start());
  hub.faults.clear();
  EXPECT_TRUE(fs::exists(hub.statePath("stateformat.txt")));
  // Each copy is a second name of the broadcast's file: it took no room.
  for (const char* box : {"amy", "ann", "abe", "ace"}) {
    std::error_code ec;
    EXPECT_TRUE(
        fs::equivalent(hub.boxDir(box) + "/unsent/70.txt", hub.statePath("broadcast/70.txt"), ec))
        << box;
  }
  ASSERT_TRUE(hub.command(104, "zed", "CLEAR", "amy"));
  ASSERT_EQ(hub.fetchIds("abe"), Ids{70});
  ASSERT_TRUE(hub.command(70, "abe", "HANDLED_LOCAL"));
  // Neither a kill -9 nor a stop brings 70 back to amy or abe (a new
  // instance would get a held copy again).
  for (auto stop : {e2e::StoreDaemonFixture::Stop::kKill, e2e::StoreDaemonFixture::Stop::kClean}) {
    ASSERT_NO_FATAL_FAILURE(hub.restart(stop));
    EXPECT_EQ(hub.fetchIds("amy", 2), Ids{});
    EXPECT_EQ(hub.fetchIds("abe", 2), Ids{});
  }
  EXPECT_EQ(hub.fetchIds("ann"), Ids{70});
  EXPECT_EQ(hub.fetchIds("ace"), Ids{70});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LayoutUpgradeDaemonTest,
    ::testing::Values(Upgrade{"OneCopysFolderSync", "sync", "ann__localhost/unsent", false,
                              "ann__localhost/unsent", "I/O device error"},
                      Upgrade{"OneCopysLink", "link", "ace__localhost/unsent", false,
                              "ace__localhost/unsent/70.txt", "I/O device error"},
                      Upgrade{"TheLayoutFilesSync", "sync", "stateformat", false, "stateformat.txt",
                              "I/O device error"},
                      Upgrade{"NoRoomForTheLayoutFile", "full", "stateformat", false,
                              "stateformat.txt", "not enough space"},
                      // Its copies take no room: a full disk in the box folders converts.
                      Upgrade{"FullBoxFolders", "full", "RelayHub/msgboxes", true, "", ""}),
    [](const ::testing::TestParamInfo<Upgrade>& info) { return info.param.name; });

}  // namespace
