// End-to-end: the pace a large item (over 64 KiB) must keep, on a clock the
// test moves. Only the daemon's tick count moves (the pace rule's clock);
// its wall clock, which the silence rule and the item time limit use, stays
// real, and every held connection sends something at each step. Before the
// clock moves, the test waits until the daemon has read every byte sent, so
// each trickled piece is read in the window the test meant for it.
//
// An item that keeps nobody out is taken however slowly it comes; one that
// holds its share while another large item is refused for want of room is
// dropped once a window brings less than 2 KiB a second, and the refused
// agent's next try then fits.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr size_t kMaxItem = 16u << 20;
// Past the 30 s of grace from the length field, and one window (at least
// 20 s) of the pace rule.
constexpr int kGraceSeconds = 31;
constexpr int kWindowSeconds = 21;
// What the trickler sends per window: 5 bytes a second, far below 2 KiB.
constexpr size_t kTrickle = 100;
// A large item whose text is well over 64 KiB and far from 16 MiB.
constexpr size_t kSlowItem = 90000;
// What a filler sends before each window ends: over 2 KiB a second.
constexpr size_t kFillerWindowBytes = 64u << 10;
constexpr size_t kPiece = 1u << 20;

// A generous bound on one large item fetched.
constexpr int kItemMs = 300000;

// A message from `from` to "rita" whose stream text is exactly `size`
// bytes, its data bytes varied so that a byte lost or out of place shows.
WireMessage messageOfTextSize(uint32_t id, const std::string& from, size_t size, char first) {
  WireMessage m = AgentClient::make(id, from, "rita", "");
  const size_t dataBytes = size - m.toText().size();
  m.data.reserve(dataBytes);
  for (size_t i = 0; i < dataBytes; ++i) m.data += static_cast<char>(first + i % 23);
  return m;
}

// An agent that places one message, its item sent in parts the test picks.
class PartSender {
 public:
  explicit PartSender(const WireMessage& m) : text_(m.toText()) {}

  // Handshake, PLAC and the item's length field: the daemon then charges
  // the whole item (or refuses it).
  bool begin(int port, const std::string& name) {
    FrameClient& f = agent_.frame();
    if (!agent_.open(port, name)) return false;
    port_ = f.localPort();
    return f.sendString("PLAC") && f.readRaw() == std::optional<std::string>("ACK") &&
           f.sendU32(1) && f.sendRaw("STR" + FrameClient::field(std::to_string(text_.size()), 10));
  }
  bool send(size_t bytes) {
    bytes = std::min(bytes, text_.size() - sent_);
    const bool ok = agent_.frame().sendRaw(text_.substr(sent_, bytes));
    sent_ += bytes;
    return ok;
  }
  bool sendRest() { return send(text_.size() - sent_); }
  size_t left() const { return text_.size() - sent_; }
  bool acked() {
    return agent_.frame().readRaw(AgentClient::kLandedAnswerMs) ==
           std::optional<std::string>("ACK");
  }
  FrameClient& frame() { return agent_.frame(); }
  int port() const { return port_; }

 private:
  AgentClient agent_;
  std::string text_;
  size_t sent_ = 0;
  int port_ = 0;
};

class LargeItemPaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon reads its clock file from the start on.
    daemon.moveClockAhead(0);
    DaemonFixture::Settings settings = daemon.settingsAtDebugLevel(2);
    settings["relayhub.max-connections"] = "(Integer)=20";
    daemon.writeConfig(settings);
    ASSERT_TRUE(daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort());
  }

  void moveTicks(int seconds) { daemon.moveClockAhead(seconds, false); }
  bool allRead(const PartSender& sender) { return daemon.waitAllRead(sender.port()); }
  // rita's messages (one EXTR, each read with room for a large one),
  // ordered by id.
  std::vector<WireMessage> ritasMessages() {
    AgentClient rita;
    std::vector<WireMessage> got;
    EXPECT_TRUE(rita.open(daemon.port(), "rita"));
    FrameClient& f = rita.frame();
    EXPECT_TRUE(f.sendString("EXTR") && f.readRaw() == std::optional<std::string>("ACK"));
    const uint32_t count = f.readU32(kItemMs).value_or(0);
    EXPECT_TRUE(count == 0 || f.readString() == std::optional<std::string>("all"));
    for (uint32_t i = 0; i < count; ++i) {
      const auto text = f.readString(kItemMs);
      const auto m = text ? WireMessage::parse(*text) : std::nullopt;
      EXPECT_TRUE(m && f.sendAck()) << "message " << i << " of " << count;
      if (!m) break;
      got.push_back(*m);
    }
    rita.end();
    std::sort(got.begin(), got.end(),
              [](const WireMessage& a, const WireMessage& b) { return a.id < b.id; });
    return got;
  }

  DaemonFixture daemon;
};

// tom sends all but a few hundred bytes at once, then 100 bytes a window
// for five judged windows, then the rest: nobody wanted his room, so the
// item is taken whole.
TEST_F(LargeItemPaceTest, AnItemThatKeepsNobodyOutIsTakenHoweverSlow) {
  constexpr int kWindows = 5;
  const WireMessage m = messageOfTextSize(7001, "tom", kSlowItem, 'A');
  PartSender tom(m);
  ASSERT_TRUE(tom.begin(daemon.port(), "tom"));
  ASSERT_TRUE(tom.send(kSlowItem - (kWindows + 2) * kTrickle) && allRead(tom));
  moveTicks(kGraceSeconds);
  ASSERT_TRUE(tom.send(kTrickle) && allRead(tom)) << "at the end of the grace";
  for (int i = 0; i < kWindows; ++i) {
    moveTicks(kWindowSeconds);
    ASSERT_TRUE(tom.send(kTrickle) && allRead(tom)) << "window " << i;
  }
  ASSERT_TRUE(tom.sendRest());
  ASSERT_TRUE(tom.acked());
  const std::vector<WireMessage> got = ritasMessages();
  ASSERT_EQ(e2e::ids(got), std::vector<uint32_t>{7001});
  EXPECT_EQ(got[0].data, m.data);
  EXPECT_EQ(daemon.logText().find("too slow"), std::string::npos);
}

// ann and ben hold 16 MiB each and keep their pace; tom's slow item holds
// the rest of the large share but 90000 bytes, so carl's 16 MiB is refused.
// At the end of the window that saw it tom is dropped; carl's next try
// fits, and carl's, ann's and ben's messages arrive whole.
TEST_F(LargeItemPaceTest, ASlowItemIsDroppedWhenAnotherLargeItemFindsNoRoom) {
  const WireMessage slow = messageOfTextSize(7001, "tom", kSlowItem, 'A');
  const std::vector<WireMessage> large{messageOfTextSize(7002, "ann", kMaxItem, 'a'),
                                       messageOfTextSize(7003, "ben", kMaxItem, 'e'),
                                       messageOfTextSize(7004, "carl", kMaxItem, 'i')};
  PartSender tom(slow);
  PartSender ann(large[0]);
  PartSender ben(large[1]);
  ASSERT_TRUE(tom.begin(daemon.port(), "tom"));
  ASSERT_TRUE(tom.send(kSlowItem / 2) && allRead(tom));
  ASSERT_TRUE(ann.begin(daemon.port(), "ann"));
  ASSERT_TRUE(ben.begin(daemon.port(), "ben"));
  // One window: the fillers' share of it before the clock moves, then a
  // piece from each held agent, which the daemon reads after the move.
  const auto window = [&](int seconds) {
    EXPECT_TRUE(ann.send(kFillerWindowBytes) && allRead(ann));
    EXPECT_TRUE(ben.send(kFillerWindowBytes) && allRead(ben));
    moveTicks(seconds);
    tom.send(kTrickle);
    EXPECT_TRUE(ann.send(1024) && allRead(ann));
    EXPECT_TRUE(ben.send(1024) && allRead(ben));
  };
  window(kGraceSeconds);
  ASSERT_TRUE(allRead(tom)) << "tom's grace";
  {
    PartSender carl(large[2]);
    ASSERT_TRUE(carl.begin(daemon.port(), "carl"));
    EXPECT_TRUE(carl.frame().waitClosed(20000));
  }
  ASSERT_TRUE(
      daemon.waitForLog("announced an item of 16777216 bytes, but partly received items of its "
                        "size already hold 33644432 of the 50331648 bytes"));
  EXPECT_NE(daemon.logText().find("Connection carl@localhost["), std::string::npos);
  window(kWindowSeconds);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(daemon.waitForLog("Connection::crecv: Item of 90000 bytes too slow ("));
  EXPECT_TRUE(tom.frame().waitClosed(20000));

  // carl again, while ann and ben still hold their shares: each 1 MiB of
  // his is followed by a byte from each of them.
  PartSender carl(large[2]);
  ASSERT_TRUE(carl.begin(daemon.port(), "carl"));
  while (carl.left() != 0) {
    ASSERT_TRUE(carl.send(kPiece));
    ASSERT_TRUE(ann.send(1) && ben.send(1));
  }
  ASSERT_TRUE(allRead(carl)) << "carl's item was refused again";
  while (ann.left() + ben.left() != 0) {
    ASSERT_TRUE(ann.send(kPiece) && ben.send(kPiece));
  }
  EXPECT_TRUE(ann.acked());
  EXPECT_TRUE(ben.acked());
  EXPECT_TRUE(carl.acked());
  const std::vector<WireMessage> got = ritasMessages();
  ASSERT_EQ(e2e::ids(got), (std::vector<uint32_t>{7002, 7003, 7004}));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].data == large[i].data) << i;

  // The drop follows carl's refusal within the run of refusals the log
  // tells once: it is counted, and its number told 10 s after that report
  // (at the next connection), naming tom's item.
  const std::string counted = "1 item(s) were refused or dropped since the last report";
  EXPECT_TRUE(daemon.waitForLogWhileConnecting(counted));
  EXPECT_NE(daemon.logText().find("(the last: 90000 bytes from connection tom@localhost["),
            std::string::npos);
}

}  // namespace
