// End-to-end: agents that hold large items half sent never keep the others
// out, and items the daemon refuses are told in its log once, then counted.
//
// Four agents each announce a message item of 16 MiB, send half of it and
// more, then trickle a byte every half second (the 3-second silence rule
// never ends them). Their send buffers are small, so when a send returns
// the daemon has read all but a few KiB of it: every one of them that is
// admitted holds its share of the bound on partly received items from then
// on. Meanwhile another agent places small messages, each of which must be
// acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "relayhub_e2e/FrameClient.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::FrameClient;
using e2e::WireMessage;

namespace {

constexpr uint32_t kMaxItem = 16u << 20;

// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// PLAC of one message whose item announces `announced` bytes; the length
// field goes out, no byte of the item yet.
bool announce(AgentClient& agent, uint32_t announced) {
  FrameClient& f = agent.frame();
  return f.sendString("PLAC") && f.readRaw() == std::optional<std::string>("ACK") && f.sendU32(1) &&
         f.sendRaw("STR" + FrameClient::field(std::to_string(announced), 10));
}

void startDaemon(DaemonFixture& daemon) {
  DaemonFixture::Settings settings = daemon.settingsAtDebugLevel(1);
  settings["relayhub.max-connections"] = "(Integer)=20";
  daemon.writeConfig(settings);
  ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
}

TEST(LargeItemShare, SmallMessagesAreAcknowledgedWhileLargeItemsTrickle) {
  DaemonFixture daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  constexpr int kTricklers = 4;
  // Half of 16 MiB and a chunk: the daemon holds room for the whole item.
  const std::string half((8u << 20) + (64u << 10), 'q');
  std::vector<std::unique_ptr<AgentClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<AgentClient>());
    AgentClient& t = *tricklers.back();
    ASSERT_TRUE(t.open(daemon.port(), "trickler" + std::to_string(i)));
    ASSERT_TRUE(t.frame().setSendBuffer(8192));
  }
  // All at once, as agents do; each trickles as soon as its half is out.
  // One that the daemon refuses fails its send.
  std::atomic<int> holding{0};
  std::atomic<int> refused{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < kTricklers; ++i) {
    senders.emplace_back([&, i] {
      FrameClient& f = tricklers[static_cast<size_t>(i)]->frame();
      if (!announce(*tricklers[static_cast<size_t>(i)], kMaxItem) || !f.sendRaw(half)) {
        ++refused;
        return;
      }
      ++holding;
      while (!stop.load() && f.sendRaw("q")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
  }
  const auto joinAll = [&] {
    stop = true;
    for (std::thread& s : senders) s.join();
  };
  for (int i = 0; i < 6000 && holding.load() + refused.load() < kTricklers; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (holding.load() < 3) joinAll();
  ASSERT_GE(holding.load(), 3);
  int acked = 0;
  constexpr int kSmall = 25;
  for (int i = 0; i < kSmall; ++i) {
    AgentClient carol;
    const WireMessage m =
        AgentClient::make(9100 + static_cast<uint32_t>(i), "carol", "dave", std::string(1000, 'c'));
    if (carol.open(daemon.port(), "carol") && carol.place({m})) ++acked;
    carol.end();
  }
  joinAll();
  EXPECT_EQ(acked, kSmall);
  // The agent that found no room for its large item is told, once.
  EXPECT_EQ(holding.load(), 3);
  EXPECT_TRUE(daemon.waitForLog("announced an item of 16777216 bytes, but partly received items"));
  AgentClient dave;
  ASSERT_TRUE(dave.open(daemon.port(), "dave"));
  const auto got = dave.extractAll();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), static_cast<size_t>(kSmall));
}

// Items over the 16 MiB the protocol allows: the first is told with its
// agent and size, the next ones only counted, and their number told once
// 10 s have passed (here at the next connection).
TEST(LargeItemShare, AnItemOverTheLimitIsToldOnceThenCounted) {
  DaemonFixture daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  const std::string first = "trickler0@localhost";
  for (int i = 0; i < 3; ++i) {
    AgentClient mallory;
    ASSERT_TRUE(mallory.open(daemon.port(), "trickler" + std::to_string(i)));
    ASSERT_TRUE(announce(mallory, kMaxItem + 1));
    EXPECT_TRUE(mallory.frame().waitClosed(20000)) << i;
  }
  const std::string told =
      "announced an item of 16777217 bytes, more than the 16777216 bytes an item may have";
  ASSERT_TRUE(daemon.waitForLog(told));
  const std::string counted = "2 item(s) were refused or dropped since the last report";
  EXPECT_TRUE(daemon.waitForLogWhileConnecting(counted));
  const std::string log = daemon.logText();
  EXPECT_EQ(countOf(log, told), 1u);
  EXPECT_NE(log.find("Connection " + first), std::string::npos);
  EXPECT_NE(log.find("(the last: 16777217 bytes from connection trickler2@localhost"),
            std::string::npos);
}

}  // namespace
