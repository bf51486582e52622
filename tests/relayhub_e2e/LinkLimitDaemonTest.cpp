// End-to-end tests of a file system that makes no more names of a file (a
// broadcast's file with as many names as it may have, or no hard links at
// all): a box's copy of a broadcast and a held copy that cannot be a
// second name are written with their own text, so a broadcast still
// reaches every box it matches and every fetch is answered, live and
// across kill -9, with no store failure logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

using Got = std::vector<std::pair<uint32_t, std::string>>;

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) { EXPECT_TRUE(start()); }
  // kill -9 and a start on the same file system: the limit stays.
  bool crash() { return halt(Stop::kKill) && start(); }
  // Every waiting message, each acknowledged, as (id, data), by id.
  Got fetch(const std::string& name, int32_t instance = 1) {
    Got out;
    for (const WireMessage& m : StoreDaemonFixture::fetch(name, instance)) {
      out.emplace_back(m.id, m.data);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // `count` boxes "b1001" on, each made by a fetch.
  std::vector<std::string> makeBoxes(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("b" + std::to_string(1000 + i));
    for (const std::string& name : names) EXPECT_TRUE(fetch(name).empty()) << name;
    return names;
  }
  // Started again with room for `connections` agents at once.
  bool restartFor(int connections) {
    if (!halt(Stop::kClean)) return false;
    e2e::DaemonFixture::Settings settings = daemon.defaultSettings();
    settings["relayhub.max-connections"] = "(Integer)=" + std::to_string(connections);
    return daemon.start({"-c", daemon.writeConfig(settings)}) && daemon.waitForPort();
  }
  // How many placed messages of agents whose names begin with `prefix` the
  // handler has taken up (its trace comes right before it notes what the
  // message changes).
  size_t takenUp(const std::string& prefix) const {
    std::istringstream lines(daemon.logText());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      count += line.find("handlePLACRecvMsgAck(" + prefix) != std::string::npos &&
               line.find("): Handling") != std::string::npos;
    }
    return count;
  }
  bool hasCopy(const std::string& box, uint32_t id) const {
    return std::filesystem::exists(boxDir(box) + "/unsent/" + std::to_string(id) + ".txt");
  }
  // The files (inodes) that hold the boxes' copies of message `id`; a box
  // without one counts as a file of its own.
  size_t filesHolding(const std::vector<std::string>& boxes, uint32_t id) const {
    std::set<ino_t> files;
    for (const std::string& box : boxes) {
      struct stat copy {};
      const std::string path = boxDir(box) + "/unsent/" + std::to_string(id) + ".txt";
      EXPECT_EQ(::stat(path.c_str(), &copy), 0) << path;
      files.insert(copy.st_ino);
    }
    return files.size();
  }
  bool confirm(uint32_t id, const std::string& name) {
    return place(name, central(id, name, "relayhub", "HANDLED_LOCAL"));
  }
  // A store failure told in the log ("could not ..." or a count of them).
  bool toldAFailure() const {
    const std::string log = daemon.logText();
    return log.find("The state store could not") != std::string::npos ||
           log.find("of the state store failed") != std::string::npos;
  }

  test_support::FaultFile faults;
};

}  // namespace

// Broadcast 20 to "a*" where no file takes a new name (every link of the
// box, or every name of the broadcast's file): it is acknowledged,
// amy and ann each get it once and confirm it, with a kill -9 after each
// step; nothing is lost and nothing comes back. Where only the broadcast's
// file is at its limit, the boxes' copies share one file of their own.
TEST(LinkLimitDaemonTest, ABroadcastReachesEveryBoxWhereNoNameCanBeMade) {
  const struct {
    const char* limited;
    bool shared;  // the boxes' copies are one file of their own
  } rows[] = {{"msgboxes/", false}, {"/broadcast/", true}};
  for (const auto& row : rows) {
    const char* limited = row.limited;
    SCOPED_TRACE(limited);
    Hub hub;
    for (const char* name : {"amy", "ann"}) ASSERT_TRUE(hub.fetch(name).empty());
    hub.faults.limitLinks(limited);
    ASSERT_TRUE(hub.place("alice", AgentClient::make(20, "alice", "a*", "b20")))
        << "the broadcast was not acknowledged";
    // The limit was met: the broadcast's file has no name in a box.
    EXPECT_EQ(std::filesystem::hard_link_count(hub.statePath("broadcast/20.txt")), 1u);
    EXPECT_EQ(std::filesystem::equivalent(hub.boxDir("amy") + "/unsent/20.txt",
                                          hub.boxDir("ann") + "/unsent/20.txt"),
              row.shared);
    ASSERT_TRUE(hub.crash());
    for (const char* name : {"amy", "ann"}) EXPECT_EQ(hub.fetch(name), (Got{{20, "b20"}})) << name;
    ASSERT_TRUE(hub.crash());
    for (const char* name : {"amy", "ann"}) ASSERT_TRUE(hub.confirm(20, name)) << name;
    ASSERT_TRUE(hub.crash());
    for (const char* name : {"amy", "ann"}) EXPECT_TRUE(hub.fetch(name, 2).empty()) << name;
    EXPECT_FALSE(hub.toldAFailure()) << hub.daemon.logText();
  }
}

// The held copy of a box's copy of a broadcast (or of a plain message)
// cannot be made a second name: the fetch is still answered, the message
// stays held across a kill -9 (a new instance of the agent gets it again)
// until its agent confirms it.
TEST(LinkLimitDaemonTest, AFetchIsAnsweredWhenItsHeldCopyCannotBeLinked) {
  for (const char* to : {"a*", "amy"}) {
    SCOPED_TRACE(to);
    Hub hub;
    ASSERT_TRUE(hub.fetch("amy").empty());
    ASSERT_TRUE(hub.place("alice", AgentClient::make(20, "alice", to, "m20")));
    hub.faults.limitLinks("/unconfirmed/");
    EXPECT_EQ(hub.fetch("amy"), (Got{{20, "m20"}})) << "the fetch was refused";
    ASSERT_TRUE(hub.crash());
    EXPECT_EQ(hub.fetch("amy", 2), (Got{{20, "m20"}})) << "the held copy was lost";
    ASSERT_TRUE(hub.confirm(20, "amy"));
    ASSERT_TRUE(hub.crash());
    EXPECT_TRUE(hub.fetch("amy", 3).empty()) << "the confirmed message came back";
    EXPECT_FALSE(hub.toldAFailure()) << hub.daemon.logText();
  }
}

// A broadcast to more boxes than one landing takes, whose file takes no
// more names: the boxes' copies share one file of their own across all the
// fan-out's parts (not one file per part), and each box reads its copy
// back after a kill -9.
TEST(LinkLimitDaemonTest, CopiesPastTheLimitShareOneFileAcrossTheFanOutsParts) {
  Hub hub;
  const std::vector<std::string> boxes = hub.makeBoxes(300);
  hub.faults.limitLinks("broadcast/77");
  ASSERT_TRUE(hub.place("alice", AgentClient::make(77, "alice", "b*", "b77")));
  EXPECT_EQ(std::filesystem::hard_link_count(hub.statePath("broadcast/77.txt")), 1u);
  EXPECT_EQ(hub.filesHolding(boxes, 77), 1u);
  ASSERT_TRUE(hub.crash());
  for (const std::string& box : {boxes.front(), boxes[150], boxes.back()}) {
    EXPECT_EQ(hub.fetch(box), (Got{{77, "b77"}})) << box;
  }
  EXPECT_FALSE(hub.toldAFailure()) << hub.daemon.logText();
}

// The boxes whose copies are names of the file the fan-out's parts share
// are all cleared while the part that made them lands: the later parts,
// which would have become names of that file, get a file of their own
// instead and share it; each later box reads its copy back after a kill
// -9, no cleared box gets one.
TEST(LinkLimitDaemonTest, CopiesPastTheLimitLandWhenTheBoxesOfTheSharedFileAreCleared) {
  Hub hub;
  const std::vector<std::string> boxes = hub.makeBoxes(40);
  ASSERT_TRUE(hub.restartFor(64));
  hub.faults.limitLinks("broadcast/77");
  // The folder sync of the first part: its copies are in place then.
  hub.faults.hold("b1002__localhost");
  std::future<bool> wide = std::async(std::launch::async, [&hub] {
    return hub.place("alice", AgentClient::make(77, "alice", "b*", "b77"));
  });
  ASSERT_TRUE(hub.faults.waitHeld());
  std::vector<std::string> cleared, later;
  for (const std::string& box : boxes) (hub.hasCopy(box, 77) ? cleared : later).push_back(box);
  ASSERT_FALSE(cleared.empty());
  ASSERT_FALSE(later.empty()) << "the whole fan-out landed in one part";
  std::vector<std::future<bool>> clears;
  for (const std::string& box : cleared) {
    clears.push_back(std::async(std::launch::async, [&hub, box] {
      return hub.place("z" + box, e2e::StoreDaemonFixture::central(900, "z" + box, box, "CLEAR"));
    }));
  }
  ASSERT_TRUE(hub.waitFor([&] { return hub.takenUp("z") == cleared.size(); }));
  hub.faults.release("b1002__localhost");
  for (auto& clear : clears) EXPECT_TRUE(clear.get());
  wide.get();  // what it says depends on when the clears came
  ASSERT_TRUE(hub.waitFor([&] {
    for (const std::string& box : later) {
      if (!hub.hasCopy(box, 77)) return false;
    }
    return true;
  }));
  EXPECT_EQ(hub.filesHolding(later, 77), 1u);
  ASSERT_TRUE(hub.crash());
  for (const std::string& box : later) EXPECT_EQ(hub.fetch(box), (Got{{77, "b77"}})) << box;
  for (const std::string& box : cleared) EXPECT_TRUE(hub.fetch(box).empty()) << box;
  EXPECT_FALSE(hub.toldAFailure()) << hub.daemon.logText();
}
