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
#include <set>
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
