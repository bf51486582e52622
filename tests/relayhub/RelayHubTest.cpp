// The hub in-process: configuration values as the threads see them, the
// main loop ending on a quit message posted to its thread, and a shutdown
// that waits for both worker threads before anything is destroyed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "relayhub/RelayHub.h"
#include "relayhub/TestState.h"
#include "support/FreePort.h"

namespace Vemora {
namespace {

using testsupport::freePort;

// Writes a configuration below drive C and builds a hub for it.
std::unique_ptr<RelayHub> configuredHub(std::atomic<bool>* stop, const std::string& extra,
                                        int port) {
  // The configuration names its paths as C:/..., which the hub resolves below the directory held
  // in VEMORA_DRIVE_C; the file is written there so that "C:/hub.conf" in argv finds it, and the
  // same variable locates the maps directory checked later.
  const std::string drive = std::getenv("VEMORA_DRIVE_C");
  // Each key has the form name(Type)=value{}; the extra keys land inside the relayhub block, just
  // before its closing brace, so a test can add or override relayhub settings only.
  std::ofstream(drive + "/hub.conf") << "relayhub()=\"\"{\n"
                                        "  port(Integer)="
                                     << port
                                     << "{}\n"
                                        "  mappings(DirName)=\"C:/maps\"{}\n"
                                     << extra
                                     << "}\n"
                                        "Vemora()=\"\"{ directories()=\"\"{\n"
                                        "  temp(DirName)=\"C:/tmp\"{}\n"
                                        "  bin(DirName)=\"C:/bin\"{}\n"
                                        "  log(DirName)=\"C:/log\"{}\n"
                                        "}}\n";
  const char* argv[] = {"relayhub", "-c", "C:/hub.conf"};
  const relayhub_test::StartupLogFolder startupLog("startup");
  // The 3 is the argument count and matches the three argv entries.
  auto hub = std::make_unique<RelayHub>(stop, 3, const_cast<char**>(argv));
  // A failed configure yields nullptr, which each test catches with ASSERT_NE before using the
  // hub.
  return hub->configure() ? std::move(hub) : nullptr;
}

TEST(RelayHub, ConfigurationAppliesLimitsAndDefaults) {
  std::atomic<bool> stop{false};
  const int port = freePort();
  // A negative connection limit is given so the clamp can be seen: -4 comes back as 1 below.
  auto hub = configuredHub(&stop, "  max-connections(Integer)=-4{}\n", port);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->port(), port);
  EXPECT_EQ(hub->maxConnections(), 1);
  // Keys left unset take their defaults: protocol version 2, an agents timeout of 86400 seconds
  // (one day) and notification on.
  EXPECT_EQ(hub->preferredProtocolVersion(), 2);
  EXPECT_EQ(hub->agentsTimeout(), 86400);
  EXPECT_TRUE(hub->notifyAgents());
  // The temp directory was configured as "C:/tmp" yet is read back ending in a backslash.
  EXPECT_EQ(hub->tempDirectory().back(), '\\');
  // Configuring creates the mappings directory when it is absent.
  EXPECT_TRUE(std::filesystem::is_directory(std::string(std::getenv("VEMORA_DRIVE_C")) + "/maps"));
}

TEST(RelayHub, TimeSpanBoolAndVersionKeysReplaceTheDefaults) {
  std::atomic<bool> stop{false};
  auto hub = configuredHub(&stop,
                           "  max-connections(Integer)=3{}\n"
                           "  agents-timeout(TimeSpan)=\"P2H\"{}\n"
                           "  notify-agents(Bool)=false{}\n"
                           "  preferred-protocol-version(Integer)=1{}\n",
                           freePort());
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->maxConnections(), 3);
  // "P2H" is two hours, read as 2 × 3600 = 7200 seconds.
  EXPECT_EQ(hub->agentsTimeout(), 7200);
  EXPECT_FALSE(hub->notifyAgents());
  EXPECT_EQ(hub->preferredProtocolVersion(), 1);
}

TEST(RelayHub, QuitPostedToTheMainLoopStopsItAndTheThreadsEnd) {
  std::atomic<bool> stop{false};
  auto hub = configuredHub(&stop, "  max-connections(Integer)=2{}\n", freePort());
  ASSERT_NE(hub, nullptr);
  std::atomic<int> result{-1};
  // The loop runs on its own thread so that thread's id can receive the posted message; result is
  // atomic because the loop thread writes it and this thread reads it.
  auto loop = platform::startThread([&] {
    result = hub->run() ? 1 : 0;
    return 0u;
  });
  ASSERT_NE(loop, nullptr);
  ASSERT_TRUE(platform::postThreadMessage(loop->id(), platform::kWmClose));
  // The 20-second wait turns a loop that never ends into a test failure rather than a hang.
  ASSERT_TRUE(loop->waitFor(20000));
  EXPECT_EQ(result.load(), 1);
  // Ending on the quit message also raises the shared stop flag.
  EXPECT_TRUE(stop.load());
  // The worker threads are joined before hub.reset() destroys the hub.
  EXPECT_TRUE(hub->stopThreads(RelayHub::kThreadJoinMs));
  EXPECT_FALSE(hub->threadsStuck());
  hub.reset();
}

TEST(RelayHub, StopFlagEndsTheLoop) {
  std::atomic<bool> stop{false};
  auto hub = configuredHub(&stop, "  max-connections(Integer)=2{}\n", freePort());
  ASSERT_NE(hub, nullptr);
  auto loop = platform::startThread([&] { return hub->run() ? 1u : 0u; });
  ASSERT_NE(loop, nullptr);
  // The pause lets run start before the flag is raised, so the flag is what ends it.
  platform::sleepMs(200);
  stop.store(true);
  ASSERT_TRUE(loop->waitFor(20000));
  EXPECT_TRUE(hub->stopThreads(RelayHub::kThreadJoinMs));
}

}  // namespace
}  // namespace Vemora

namespace Vemora {
namespace {

// 30 seconds plus one for every 500 bytes announced (at least 500 bytes a
// second on average), so a large item over a slow link completes.
TEST(RelayHub, ItemTimeLimitGrowsWithTheAnnouncedSize) {
  // Integer division drops the fraction: 20480 / 500 = 40 gives 70, 102400 / 500 = 204 gives 234,
  // and 499 gives 30.
  const struct {
    uint32_t announced;
    int64_t seconds;
  } cases[] = {
      {0, 30},
      {499, 30},
      {500, 31},
      {20 * 1024, 70},
      {100 * 1024, 234},
      {16u * 1024 * 1024, 30 + 33554},
      {4294967295u, 30 + 8589934},
  };
  for (const auto& c : cases) {
    // The announced size is printed so a failing row can be told apart.
    EXPECT_EQ(Connection::itemLimitSeconds(c.announced), c.seconds) << c.announced;
  }
}

}  // namespace
}  // namespace Vemora
