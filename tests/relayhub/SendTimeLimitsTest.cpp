// The time limits on what relayhub sends, over a real loopback connection
// stepped by hand on a tick count the test keeps: a send lives while the
// peer takes bytes, however long the whole item takes, and ends once the
// peer has taken nothing for 10 s, or once the item has taken longer than
// an item of its size may take to arrive (30 s plus 1 s per 500 bytes).
// Whether a flush hands the socket bytes is seen in the bytes still
// waiting, so each expectation follows what the socket really took; the
// test's clock decides, never the machine's speed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "relayhub/Connection.h"
#include "support/FreePort.h"
#include "support/RawPeer.h"
#include "support/ScopeGuard.h"

namespace Vemora {
namespace {

// The tick count, from just below its wrap: the limits count across it.
class FakeTicks {
 public:
  FakeTicks() {
    platform::setTickSource([this] { return ms_.load(); });
  }
  uint32_t now() const { return ms_.load(); }
  void advance(uint32_t ms) { ms_ += ms; }
  void setTo(uint32_t ms) { ms_ = ms; }

 private:
  std::atomic<uint32_t> ms_{0xFFFFFFFFu - 30000u};
  testsupport::ScopeGuard real_{[] { platform::setTickSource(nullptr); }};
};

// A staged connection (the handler's kind) and its raw peer, whose
// receive buffer is fixed so that what the peer has not read stays small.
class StagedPair {
 public:
  StagedPair() {
    listener_.setPort(testsupport::freePort());
    if (listener_.makeListener() != Connection::kOk) return;
    peer_ = testsupport::connectLoopback(listener_.getPort());
    const int bytes = 64 * 1024;
    if (peer_ < 0 || ::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
        !listener_.listen(server)) {
      return;
    }
    server.setStagedSends(true);
  }
  ~StagedPair() {
    if (peer_ >= 0) ::close(peer_);
  }
  bool ready() const { return peer_ >= 0 && server.isOpen(); }

  // Reads up to 16 KiB of what has arrived, waiting a little for some.
  void readSome() {
    pollfd p{peer_, POLLIN, 0};
    if (::poll(&p, 1, 10) != 1) return;
    char buffer[16 * 1024];
    const ssize_t n = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  }
  // A flush at the test's tick; `taken` tells whether the socket took bytes.
  int flush(bool& taken) {
    const size_t before = server.unsentBytes();
    const int r = server.flush();
    taken = server.unsentBytes() != before;
    return r;
  }
  // Reads and flushes at the same tick until the socket takes bytes (1),
  // the send completes (2) or a flush ends it (0); `taken` counts them.
  int readUntilTaken(size_t& taken) {
    const size_t before = server.unsentBytes();
    for (int i = 0; i < 20000; ++i) {
      const int r = server.flush();
      taken = before - server.unsentBytes();
      if (r != 1 || taken != 0) return r;
      readSome();
    }
    return -1;
  }
  // Reads the rest after a completed send.
  void readRest(size_t total) {
    received += testsupport::readExactBytes(peer_, total - received.size());
  }

  Connection server;
  std::string received;

 private:
  Connection listener_;
  int peer_ = -1;
};

std::string stringItem(const std::string& text) {
  return "STR" + Connection::lengthField(static_cast<uint32_t>(text.size())) + text;
}

TEST(SendTimeLimits, BytesTakenEveryFewSecondsKeepALargeItemGoing) {
  FakeTicks ticks;
  StagedPair pair;
  ASSERT_TRUE(pair.ready());
  const std::string item(1 << 20, 'p');
  ASSERT_TRUE(pair.server.csend(item));
  ASSERT_TRUE(pair.server.hasUnsent());
  const uint32_t start = ticks.now();
  int r = 1;
  while (r == 1) {
    ticks.advance(4000);
    size_t taken = 0;
    r = pair.readUntilTaken(taken);
  }
  ASSERT_EQ(r, 2);
  EXPECT_GT(ticks.now() - start, 10000u);
  pair.readRest(13 + item.size());
  EXPECT_TRUE(pair.received == stringItem(item));
}

// The peer stops reading, from the start or after taking bytes every 4 s
// for longer than the limit: at every flush the send lives on when the
// socket took bytes, or when it took none for less than 10 s; the first
// flush 10 s after the socket last took bytes ends it.
TEST(SendTimeLimits, TenSecondsWithoutAByteTakenEndTheSend) {
  struct Row {
    const char* what;
    int roundsBefore;  // rounds of bytes taken 4 s apart before the peer stops
  };
  const Row rows[] = {
      {"a peer that never reads", 0},
      {"a peer that stops after 24 s of reading", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeTicks ticks;
    StagedPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_TRUE(pair.server.csend(std::string(4 << 20, 'q')));
    ASSERT_TRUE(pair.server.hasUnsent());
    for (int i = 0; i < row.roundsBefore; ++i) {
      ticks.advance(4000);
      size_t taken = 0;
      ASSERT_EQ(pair.readUntilTaken(taken), 1);
    }
    uint32_t lastTaken = ticks.now();
    bool ended = false;
    // The socket takes what its peer's buffer has room for, then nothing.
    for (int i = 0; i < 10000 && !ended; ++i) {
      bool taken = false;
      ticks.setTo(lastTaken + 9999);
      int r = pair.flush(taken);
      ASSERT_EQ(r, 1) << "9.999 s after the socket last took bytes";
      if (taken) {
        lastTaken = ticks.now();
        continue;
      }
      ticks.setTo(lastTaken + 10000);
      r = pair.flush(taken);
      if (taken) {
        ASSERT_EQ(r, 1);
        lastTaken = ticks.now();
        continue;
      }
      EXPECT_EQ(r, 0) << "10 s after the socket last took bytes";
      ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(pair.server.isOpen());  // the caller drops it
    EXPECT_TRUE(pair.server.hasUnsent());
  }
}

// With the 10-second limit out of the way, a peer takes bytes at a steady
// rate (the clock moves on by what the socket took): below 500 bytes a
// second the item's own bound ends the send at the first flush past it;
// above, the item goes out whole.
TEST(SendTimeLimits, ATrickleEndsAtTheItemsOwnBound) {
  struct Row {
    const char* what;
    uint64_t bytesPerSecond;
    bool completes;
  };
  const Row rows[] = {
      {"250 bytes a second: half the least rate", 250, false},
      {"1000 bytes a second", 1000, true},
  };
  const auto silence = testsupport::setForScope(&Connection::sendTimeLimitMs,
                                                &Connection::setSendTimeLimitMs, 100000000u);
  const std::string item(2 << 20, 't');
  const uint64_t boundMs =
      1000u * Connection::itemLimitSeconds(static_cast<uint32_t>(13 + item.size()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeTicks ticks;
    StagedPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_TRUE(pair.server.csend(item));
    const uint32_t start = ticks.now();
    size_t taken = 13 + item.size() - pair.server.unsentBytes();
    uint64_t lastStep = 0;
    int r = 1;
    while (r == 1) {
      lastStep = taken * 1000 / row.bytesPerSecond;
      ticks.advance(static_cast<uint32_t>(lastStep));
      r = pair.readUntilTaken(taken);
      if (r == 1) {
        ASSERT_LT(ticks.now() - start, boundMs);
      }
    }
    const uint64_t elapsed = ticks.now() - start;
    if (row.completes) {
      ASSERT_EQ(r, 2);
      EXPECT_LT(elapsed, boundMs);
      pair.readRest(13 + item.size());
      EXPECT_EQ(pair.received.size(), 13 + item.size());
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_GE(elapsed, boundMs);
      EXPECT_LT(elapsed - lastStep, boundMs);
      EXPECT_TRUE(pair.server.hasUnsent());
    }
  }
}

}  // namespace
}  // namespace Vemora
