// End-to-end test of a held copy that could not be made a second name of
// its pending copy and holds its own text. A restart that finds it beside
// a pending copy of the same message must read it as the daemon left it: on
// its way, the agent may not have it. A message that reuses the id keeps
// such a copy; only what the agent received is withdrawn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"

using e2e::AgentClient;
using e2e::texts;
using e2e::WireMessage;

namespace {

class HeldTextDaemonTest : public ::testing::Test, public e2e::StoreDaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  // Replaces `path` by a file of its own with the same bytes.
  static bool copyAsOwnFile(const std::string& path) {
    std::error_code error;
    const std::string copy = path + ".copy";
    std::filesystem::copy_file(path, copy, error);
    if (!error) std::filesystem::rename(copy, path, error);
    return !error && links(path) == 1;
  }
  static nlink_t links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
  }
};

}  // namespace

// cat's fetch hands out alice's message (to cat, or a broadcast to "cat*");
// the daemon is killed before cat's "ACK", its held copy standing as a
// copy of its own text (as the store writes it when the second name cannot
// be made at once). After the restart bob reuses the id (a message to dan,
// or a CLEAR of dan's box with that id): cat never acknowledged the
// message, so it must still come.
TEST_F(HeldTextDaemonTest, ACopyOnItsWayWithAHeldCopyOfItsOwnTextOutlivesAReusedId) {
  struct Row {
    bool broadcast;
    bool clear;
  };
  const Row rows[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  uint32_t id = 10;
  int32_t instance = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.broadcast ? "a broadcast" : "a message") +
                 (row.clear ? ", then a CLEAR" : ", then a message"));
    ++id;
    const std::string cat = "cat" + std::to_string(id);  // an agent of its own
    EXPECT_EQ(texts(fetch(cat, ++instance)), std::vector<std::string>{});
    ASSERT_TRUE(
        place("alice", AgentClient::make(id, "alice", row.broadcast ? cat + "*" : cat, "v1")));
    {
      AgentClient agent;
      ASSERT_TRUE(agent.open(daemon.port(), cat, ++instance));
      WireMessage item;
      ASSERT_NO_FATAL_FAILURE(item = beginFetch(agent.frame()));
      EXPECT_EQ(item.data, "v1");
      ASSERT_TRUE(halt(Stop::kKill));
    }
    const std::string held = boxDir(cat) + "/unconfirmed/" + std::to_string(id) + ".txt";
    ASSERT_GE(links(held), 2u) << "the held copy is no second name of the pending one";
    ASSERT_TRUE(copyAsOwnFile(held));
    ASSERT_TRUE(start());
    ASSERT_TRUE(row.clear ? command(id, "bob", "CLEAR", "dan") : send(id, "bob", "dan", "v2"));
    EXPECT_EQ(texts(fetch(cat, ++instance)), std::vector<std::string>{"v1"});
  }
}
