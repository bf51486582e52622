// The time limits on what an agent sends, stepped pass by pass: the hub's
// waiting rule and protocol steps run over a loopback connection while the
// test keeps the wall clock's seconds. An item may take long overall (30 s
// plus 1 s for every 500 bytes it announces) as long as no silence lasts
// more than 3 s; beyond either bound the connection is dropped. The test's
// clock decides, never the machine's speed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/StringStream.h"
#include "platform/Clock.h"
#include "relayhub/ConnectionList.h"
#include "relayhub/RecvBudget.h"
#include "relayhub/RelayHub.h"
#include "support/FakeSeconds.h"
#include "support/FreePort.h"
#include "support/RawPeer.h"
#include "support/ScopeGuard.h"

namespace Vemora {
namespace {

using testsupport::FakeSeconds;
constexpr int64_t kStart = FakeSeconds::kStart;

using testsupport::connectLoopback;

bool sendAll(int fd, const std::string& bytes) {
  return testsupport::sendAllBytes(fd, bytes);
}

std::string readExact(int fd, size_t count) {
  return testsupport::readExactBytes(fd, count);
}

std::string stringItem(const std::string& text) {
  return "STR" + Connection::lengthField(static_cast<uint32_t>(text.size())) + text;
}

// The text of a message from alice to bob with `dataBytes` bytes of data.
std::string messageText(uint32_t id, size_t dataBytes) {
  Message m(id);
  m.setSource("alice", "localhost");
  m.setTarget(Address("bob", "localhost"));
  m.setData(std::string(dataBytes, 'z'));
  StringStream stream;
  m.toStream(stream);
  std::string text;
  stream.toString(text, 1);
  return text;
}

// An agent past its handshake (state 12) on an accepted loopback
// connection of a hub that is built but not configured, stepped by hand.
class SteppedAgent {
 public:
  explicit SteppedAgent(const FakeSeconds& clock) : clock_(clock) {
    listener_.setPort(testsupport::freePort());
    if (listener_.makeListener() != Connection::kOk) return;
    peer = connectLoopback(listener_.getPort());
    SmartPointer<Connection> accepted(new Connection());
    if (peer < 0 || !listener_.listen(*accepted)) return;
    ConnectionEntry agent(accepted, now());
    agent.state = 12;
    agent.waiting = true;
    agent.address = Address("alice", "localhost");
    list_.entries.push_back(std::move(agent));
  }
  ~SteppedAgent() {
    if (peer >= 0) ::close(peer);
  }

  bool dropped() const { return list_.entries.empty(); }
  ConnectionEntry& entry() { return list_.entries.front(); }
  RelayHub& hub() { return *hub_; }

  // One pass of the handler over the entry at the test's second, as the
  // handler thread makes it: the waiting rule, then one step.
  void pass() {
    if (dropped()) return;
    list_.current = list_.entries.begin();
    ConnectionEntry& e = entry();
    if (e.connection->hasUnsent() && !hub_->flushStep(e, list_)) return;
    if (!hub_->checkWaitingHaveData(now(), e, list_)) return;
    e.lastStep = now();
    hub_->handleConnection(e, list_);
  }
  // Passes at the same second until `done` holds or the hub drops the
  // connection, waiting for input between passes. The bound on passes is
  // far above what any item here needs.
  bool passUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !dropped() && !done(); ++i) {
      pass();
      if (!dropped() && !done()) entry().connection->haveData(10);
    }
    return !dropped() && done();
  }
  // How many bytes of the message item (state 18) the hub holds.
  size_t heldOfItem() {
    if (dropped() || entry().state != 18) return 0;
    const RecvStaging& st = entry().staging;
    if (st.stage == 0) return st.partial.size();
    if (st.stage == 1) return 3 + st.partial.size();
    return 13 + st.partial.size();
  }
  // The task PLAC of one message, up to the start of the message's item.
  void startPlac() {
    ASSERT_FALSE(dropped());
    ASSERT_TRUE(sendAll(peer, stringItem("PLAC")));
    ASSERT_TRUE(passUntil([&] { return entry().state == 17; }));
    ASSERT_EQ(readExact(peer, 3), "ACK");
    ASSERT_TRUE(sendAll(peer, "U32" + Connection::numberField(1)));
    ASSERT_TRUE(passUntil([&] { return entry().state == 18; }));
  }

  int peer = -1;

 private:
  int32_t now() const { return static_cast<int32_t>(clock_.now()); }

  const FakeSeconds& clock_;
  std::atomic<bool> stop_{false};
  char name_[9] = "relayhub";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<RelayHub> hub_ = std::make_unique<RelayHub>(&stop_, 1, argv_);
  Connection listener_;
  ConnectionList list_;
};

// Each row sends one message's item in equal pieces, a fixed number of
// seconds apart, with at most one longer silence; it completes, or is
// dropped at the first pass past the bound it breaks.
TEST(ItemTimeLimits, AnItemMayTakeLongWhileBytesKeepComing) {
  struct Row {
    const char* what;
    size_t dataBytes;
    size_t piece;
    int gap;          // seconds between pieces
    int silentPiece;  // the piece before which the agent is silent longer, or -1
    int silence;      // seconds of that silence
    bool completes;
  };
  const Row rows[] = {
      {"21 KiB, 1 KiB every 3 s: over a minute in all", 21 * 1024, 1024, 3, -1, 0, true},
      {"21 KiB, 500 bytes a second: the minimum rate", 21 * 1024, 500, 1, -1, 0, true},
      {"21 KiB with one silence of 4 s", 21 * 1024, 1024, 3, 5, 4, false},
      {"600 bytes, 20 bytes every 3 s: beyond 30 s plus 1 s", 600, 20, 3, -1, 0, false},
      {"2 KiB, 20 bytes a second: beyond 30 s plus 4 s", 2000, 20, 1, -1, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeSeconds clock;
    SteppedAgent agent(clock);
    ASSERT_NO_FATAL_FAILURE(agent.startPlac());
    const int64_t started = clock.now();
    const std::string text = messageText(70, row.dataBytes);
    const std::string item = stringItem(text);
    const int64_t limit = 30 + static_cast<int64_t>(text.size()) / 500;
    bool silenceBroken = false;
    int index = 0;
    for (size_t sent = 0; sent < item.size() && !agent.dropped(); sent += row.piece, ++index) {
      const int wait = index == row.silentPiece ? row.silence : row.gap;
      if (sent > 0) {
        clock.advance(wait);
        // Nothing has come for `wait` seconds: the waiting rule looks.
        agent.pass();
        if (agent.dropped()) {
          silenceBroken = wait > 3;
          break;
        }
      }
      const size_t to = std::min(item.size(), sent + row.piece);
      ASSERT_TRUE(sendAll(agent.peer, item.substr(sent, to - sent)));
      agent.passUntil([&] { return agent.heldOfItem() >= to || agent.entry().state == 19; });
    }
    const int64_t elapsed = clock.now() - started;
    if (row.completes) {
      ASSERT_FALSE(agent.dropped()) << "after " << elapsed << " s";
      EXPECT_EQ(agent.entry().state, 19);
      EXPECT_EQ(agent.entry().message.getId(), 70u);
      EXPECT_EQ(agent.entry().message.getData(), std::string(row.dataBytes, 'z'));
      EXPECT_GT(elapsed, 30);
      EXPECT_LE(elapsed, limit);
    } else if (row.silentPiece >= 0) {
      EXPECT_TRUE(agent.dropped());
      EXPECT_TRUE(silenceBroken);
      EXPECT_LE(elapsed, limit);
    } else {
      // Dropped at the first pass beyond the item's bound, with bytes
      // still coming.
      EXPECT_TRUE(agent.dropped());
      EXPECT_GT(elapsed, limit);
      EXPECT_LE(elapsed - row.gap, limit);
    }
  }
}

// The tick count the pace rule reads, stepped by the test with its seconds.
class FakeTicks {
 public:
  FakeTicks() {
    platform::setTickSource([this] { return ms_.load(); });
  }
  ~FakeTicks() { platform::setTickSource(nullptr); }
  void advance(int seconds) { ms_ += static_cast<uint32_t>(seconds) * 1000u; }

 private:
  std::atomic<uint32_t> ms_{1000};
};

// Another agent announces a large message item of `dataBytes` bytes of
// data; true when the hub refuses it for want of room and drops the
// connection, as it does before any byte of the item.
bool refusedForRoom(const FakeSeconds& clock, size_t dataBytes) {
  SteppedAgent other(clock);
  other.startPlac();
  const std::string text = messageText(72, dataBytes);
  const uint64_t before = RecvBudget::largeRefusals();
  sendAll(other.peer, "STR" + Connection::lengthField(static_cast<uint32_t>(text.size())));
  // The length field is all the hub needs; the bound on passes only ends a
  // failing row sooner.
  other.passUntil([&] { return other.entry().state != 18 || other.entry().staging.stage == 2; });
  return other.dropped() && RecvBudget::largeRefusals() == before + 1;
}

// Another agent places a large message item whole; true when the hub takes
// all of it.
bool placedWhole(const FakeSeconds& clock, size_t dataBytes) {
  SteppedAgent other(clock);
  other.startPlac();
  if (!sendAll(other.peer, stringItem(messageText(73, dataBytes)))) return false;
  other.passUntil([&] { return other.entry().state == 19; });
  return !other.dropped() && other.entry().message.getData() == std::string(dataBytes, 'z');
}

// A large item holds its share of the bound on partly received items
// against other large items only while it keeps coming at 2 KiB a second
// (judged over 20 s after a grace of 30 s): once another large item is
// refused for want of room, a slower one is dropped at the end of the
// window that saw the refusal, or of the next, long before its item time
// limit, and gives its share back, so the refused agent gets through when
// it tries again. A slow large item that keeps nobody out, and any small
// item, are bound by the item time limit alone.
TEST(ItemTimeLimits, ALargeItemThatTricklesGivesItsShareBackWhenItIsWanted) {
  struct Row {
    const char* what;
    size_t dataBytes;
    size_t burst;       // bytes sent at once first
    size_t perSecond;   // then this many every second
    int refusedAt;      // second at which another large item finds no room, or -1
    size_t otherBytes;  // the data of that item
    int droppedAt;      // second at which the item is dropped, or -1: it completes
  };
  // Large items may hold 300 KiB together here: room for the 256 KiB item
  // or the other, not for both; and an item that never fits.
  constexpr size_t kOther = 100 << 10;
  constexpr size_t kOverShare = 320 << 10;
  const Row rows[] = {
      {"256 KiB, 64 KiB then 1 KiB a second, another refused at 40 s", 256 << 10, 64 << 10, 1 << 10,
       40, kOther, 50},
      {"256 KiB, 64 KiB then 1 KiB a second, another refused in the grace", 256 << 10, 64 << 10,
       1 << 10, 10, kOther, 50},
      {"256 KiB, 64 KiB then 1 KiB a second, another refused at 55 s", 256 << 10, 64 << 10, 1 << 10,
       55, kOther, 70},
      {"256 KiB, 64 KiB then 1 KiB a second, keeping nobody out", 256 << 10, 64 << 10, 1 << 10, -1,
       kOther, -1},
      {"256 KiB, 64 KiB then 3 KiB a second, another refused at 40 s", 256 << 10, 64 << 10, 3 << 10,
       40, kOther, -1},
      {"60 KiB, an ordinary message, at 1 KiB a second, one over the share refused at 40 s",
       60 << 10, 1 << 10, 1 << 10, 40, kOverShare, -1},
  };
  const auto bound =
      testsupport::setForScope(&RecvBudget::limit, &RecvBudget::setLimit, uint64_t{400} << 10);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t base = RecvBudget::used();
    FakeSeconds clock;
    FakeTicks ticks;
    SteppedAgent agent(clock);
    ASSERT_NO_FATAL_FAILURE(agent.startPlac());
    const int64_t started = clock.now();
    const std::string item = stringItem(messageText(71, row.dataBytes));
    for (size_t sent = 0; sent < item.size() && !agent.dropped();) {
      if (sent > 0) {
        clock.advance(1);
        ticks.advance(1);
      }
      if (clock.now() - started == row.refusedAt) {
        ASSERT_TRUE(refusedForRoom(clock, row.otherBytes));
      }
      const size_t to = std::min(item.size(), sent + (sent == 0 ? row.burst : row.perSecond));
      ASSERT_TRUE(sendAll(agent.peer, item.substr(sent, to - sent)));
      agent.passUntil([&] { return agent.heldOfItem() >= to || agent.entry().state == 19; });
      sent = to;
    }
    const int64_t elapsed = clock.now() - started;
    if (row.droppedAt < 0) {
      ASSERT_FALSE(agent.dropped()) << "after " << elapsed << " s";
      EXPECT_EQ(agent.entry().state, 19);
      EXPECT_EQ(agent.entry().message.getData().size(), row.dataBytes);
      EXPECT_GT(elapsed, 50);
    } else {
      EXPECT_TRUE(agent.dropped());
      // At the end of a window judged, far within 30 s + 1 s per 500 bytes.
      EXPECT_EQ(elapsed, row.droppedAt);
      EXPECT_EQ(RecvBudget::used(), base);
      EXPECT_TRUE(placedWhole(clock, row.otherBytes));
    }
  }
}

// Time that relayhub itself takes is not the agent's silence: a reply that
// waited for the store, or a large item that took long to send, starts the
// agent's 3 seconds only once it has gone out whole.
TEST(ItemTimeLimits, TheAgentsSecondsStartOnceTheReplyHasGoneOut) {
  {
    SCOPED_TRACE("an ACK that waited 5 s for the store");
    FakeSeconds clock;
    SteppedAgent agent(clock);
    ASSERT_FALSE(agent.dropped());
    ConnectionEntry& e = agent.entry();
    e.state = 19;
    e.waiting = false;
    e.messageCount = 1;
    clock.advance(5);
    ASSERT_TRUE(agent.hub().settleRequest(e, true));
    EXPECT_EQ(readExact(agent.peer, 3), "ACK");
    EXPECT_EQ(e.state, 12);
    clock.advance(2);
    agent.pass();
    ASSERT_FALSE(agent.dropped());
    clock.advance(2);  // the rule still holds after the reply
    agent.pass();
    EXPECT_TRUE(agent.dropped());
  }
  {
    SCOPED_TRACE("an item of 256 KiB that takes 5 s to leave");
    FakeSeconds clock;
    SteppedAgent agent(clock);
    ASSERT_FALSE(agent.dropped());
    Connection& c = *agent.entry().connection;
    c.setStagedSends(true);
    const std::string item(256 << 10, 'x');
    ASSERT_TRUE(c.csend(item));
    ASSERT_TRUE(c.hasUnsent());
    clock.advance(5);
    const size_t total = 13 + item.size();
    size_t got = 0;
    std::string buffer(1 << 16, '\0');
    for (int i = 0; i < 100000 && got < total && !agent.dropped(); ++i) {
      agent.pass();
      pollfd readable{agent.peer, POLLIN, 0};
      ::poll(&readable, 1, 10);
      const ssize_t n = ::recv(agent.peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) got += static_cast<size_t>(n);
    }
    agent.pass();  // the step after the last byte left
    EXPECT_EQ(got, total);
    ASSERT_FALSE(agent.dropped());
    clock.advance(2);
    agent.pass();
    EXPECT_FALSE(agent.dropped());
  }
  {
    SCOPED_TRACE("a handed-out message that takes 40 s to leave");
    FakeSeconds clock;
    SteppedAgent agent(clock);
    ASSERT_FALSE(agent.dropped());
    ConnectionEntry& e = agent.entry();
    e.connection->setStagedSends(true);
    Message big;
    big.setData(std::string(256 << 10, 'x'));
    e.pending.push_back(big);
    e.state = 22;
    e.waiting = false;
    agent.pass();  // sends the message; its ACK is due next (state 23)
    ASSERT_FALSE(agent.dropped());
    ASSERT_EQ(e.state, 23);
    ASSERT_TRUE(e.connection->hasUnsent());
    clock.advance(40);  // past the item limit while it leaves
    std::string buffer(1 << 16, '\0');
    for (int i = 0; i < 100000 && !agent.dropped() && e.connection->hasUnsent(); ++i) {
      agent.pass();
      pollfd readable{agent.peer, POLLIN, 0};
      ::poll(&readable, 1, 10);
      ::recv(agent.peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
    }
    ASSERT_FALSE(agent.dropped());
    ASSERT_FALSE(e.connection->hasUnsent());
    clock.advance(2);
    ASSERT_EQ(::send(agent.peer, "ACK", 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(agent.passUntil([&e] { return e.pending.empty(); }));
  }
}

}  // namespace
}  // namespace Vemora
