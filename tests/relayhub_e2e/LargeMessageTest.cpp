// End-to-end: a message of many MiB reaches its agent once. alice places
// it; bob, on a plain socket with the system's default buffers (as real
// agents have them), fetches it whole and acknowledges it once; alice
// confirms it (HANDLED). Bob's next fetch, and a new instance of bob, find
// nothing: no send cut short placed it again. The bytes go out only as
// fast as bob's delayed acknowledgements let the daemon's small send
// buffer empty, so the whole item may take longer than the 10 seconds a
// peer may go without taking bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "relayhub_e2e/FrameClient.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::FrameClient;
using e2e::WireMessage;

namespace {

constexpr int32_t kCentral = 1;
// A generous bound on one large item in either direction.
constexpr int kItemMs = 300000;

// alice's message to bob whose text is `textBytes` long, its data bytes
// varied so that a byte lost or out of place shows.
WireMessage largeMessage(uint32_t id, size_t textBytes) {
  WireMessage m = AgentClient::make(id, "alice", "bob", "");
  const size_t dataBytes = textBytes - m.toText().size();
  m.data.reserve(dataBytes);
  for (size_t i = 0; i < dataBytes; ++i) m.data += static_cast<char>('a' + i % 23);
  return m;
}

// PLAC of one message, waiting long enough for its "ACK".
bool placeOne(AgentClient& agent, const WireMessage& m) {
  FrameClient& f = agent.frame();
  return f.sendString("PLAC") && f.readRaw() == std::optional<std::string>("ACK") && f.sendU32(1) &&
         f.sendString(m.toText()) && f.readRaw(kItemMs) == std::optional<std::string>("ACK");
}

// EXTR, reading each message with room for a large one and acknowledging
// it once; nullopt when the daemon broke off.
std::optional<std::vector<WireMessage>> fetch(AgentClient& agent) {
  FrameClient& f = agent.frame();
  if (!f.sendString("EXTR") || f.readRaw() != std::optional<std::string>("ACK")) {
    return std::nullopt;
  }
  const auto count = f.readU32();
  if (!count) return std::nullopt;
  std::vector<WireMessage> got;
  if (*count > 0 && !f.readString()) return std::nullopt;  // "all" or "more"
  for (uint32_t i = 0; i < *count; ++i) {
    const auto text = f.readString(kItemMs);
    const auto m = text ? WireMessage::parse(*text) : std::nullopt;
    if (!m || !f.sendAck()) return std::nullopt;
    got.push_back(*m);
  }
  return got;
}

bool confirm(DaemonFixture& daemon, uint32_t id) {
  WireMessage handled = AgentClient::make(id, "alice", "relayhub", "HANDLED");
  handled.type = kCentral;
  AgentClient alice;
  return alice.open(daemon.port(), "alice") && alice.place({handled});
}

size_t countOf(const std::optional<std::vector<WireMessage>>& got) {
  return got ? got->size() : static_cast<size_t>(-1);
}

TEST(LargeMessage, IsFetchedWholeAndHandedOutOnce) {
  struct Row {
    const char* what;
    uint32_t id;
    size_t textBytes;
  };
  const Row rows[] = {
      {"12 MiB", 801, 12u << 20},
      {"16 MiB with its fields: the largest item the daemon takes", 802, 16u << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DaemonFixture daemon;
    DaemonFixture::Settings settings = daemon.defaultSettings();
    // Traces of every byte sent would hold the daemon up far more than the
    // transfer.
    settings["relayhub.log.debug-level"] = "(Integer)=2";
    settings["log.global.debug-level"] = "(Integer)=2";
    daemon.writeConfig(settings);
    ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
    const WireMessage sent = largeMessage(row.id, row.textBytes);
    {
      AgentClient alice;
      ASSERT_TRUE(alice.open(daemon.port(), "alice"));
      ASSERT_TRUE(placeOne(alice, sent));
      alice.end();
    }
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob", 1));
    const auto got = fetch(bob);
    ASSERT_EQ(countOf(got), 1u);
    EXPECT_EQ((*got)[0].id, row.id);
    EXPECT_EQ((*got)[0].sourceName, "alice");
    EXPECT_EQ((*got)[0].data.size(), sent.data.size());
    EXPECT_TRUE((*got)[0].data == sent.data);
    // The same connection's next fetch: the ACK was taken.
    EXPECT_EQ(countOf(fetch(bob)), 0u);
    bob.end();

    ASSERT_TRUE(confirm(daemon, row.id));
    AgentClient again;
    ASSERT_TRUE(again.open(daemon.port(), "bob", 2));
    EXPECT_EQ(countOf(fetch(again)), 0u);
    again.end();
  }
}

// The line of the log that holds `needle`, or "" when none does.
std::string lineWith(const std::string& log, const std::string& needle) {
  const size_t at = log.find(needle);
  if (at == std::string::npos) return "";
  const size_t begin = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1,
                    end == std::string::npos ? std::string::npos : end - begin - 1);
}

// A receiver that stops reading a large fetch is cut once it has taken no
// byte for 10 s; the log names it and says so, and the message is offered
// again whole at its next fetch.
TEST(LargeMessage, AReceiverThatStopsReadingIsNamedWhenItIsCut) {
  DaemonFixture daemon;
  DaemonFixture::Settings settings = daemon.defaultSettings();
  settings["relayhub.log.debug-level"] = "(Integer)=2";
  settings["log.global.debug-level"] = "(Integer)=2";
  daemon.writeConfig(settings);
  ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
  const WireMessage sent = largeMessage(803, 8u << 20);
  {
    AgentClient alice;
    ASSERT_TRUE(alice.open(daemon.port(), "alice"));
    ASSERT_TRUE(placeOne(alice, sent));
    alice.end();
  }
  {
    AgentClient bob;
    ASSERT_TRUE(bob.open(daemon.port(), "bob", 1));
    FrameClient& f = bob.frame();
    ASSERT_TRUE(f.sendString("EXTR") && f.readRaw() == std::optional<std::string>("ACK"));
    ASSERT_EQ(f.readU32(), std::optional<uint32_t>(1));
    // Reads no more: the daemon's send stops once the buffers are full.
    const std::string told = "took none of the bytes sent to it for 10 s";
    ASSERT_TRUE(daemon.waitForLog(told, 120000));
    const std::string line = lineWith(daemon.logText(), told);
    EXPECT_NE(line.find("Connection bob@localhost"), std::string::npos) << line;
    EXPECT_NE(line.find("the connection was dropped"), std::string::npos) << line;
  }
  AgentClient again;
  ASSERT_TRUE(again.open(daemon.port(), "bob", 1));
  const auto got = fetch(again);
  ASSERT_EQ(countOf(got), 1u);
  EXPECT_EQ((*got)[0].id, 803u);
  EXPECT_TRUE((*got)[0].data == sent.data);
  again.end();
}

}  // namespace
