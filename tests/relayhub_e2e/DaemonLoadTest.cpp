// The real relayhub under a flood of peers that connect and go at once: the
// socket failures they cause are reported, but the log stays bounded (the
// first failure of each kind, then a count at most every 10 seconds),
// whatever the debug level.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/RawPeer.h"

using e2e::AgentClient;
using e2e::DaemonFixture;

namespace {

// Peers of each kind: far more than the reports their failures may cost.
constexpr int kPeersPerKind = 150;
// The greeting: "ACK", then the socket number as a "U32" item.
constexpr size_t kGreetingBytes = 3 + 3 + 15;
// Kinds of failure (sending, receiving) reported on their own.
constexpr int kFailureKinds = 2;

// Closes with a reset instead of an orderly end.
void resetClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Three kinds of peer, one after the other: gone before the greeting, gone
// with a reset before it, and gone with a reset after reading it (a reset
// the handler reads).
void flood(int port) {
  for (int i = 0; i < kPeersPerKind; ++i) {
    const int quiet = testsupport::connectLoopback(port);
    if (quiet >= 0) ::close(quiet);
    const int rude = testsupport::connectLoopback(port);
    if (rude >= 0) resetClose(rude);
    const int reader = testsupport::connectLoopback(port);
    if (reader < 0) continue;
    testsupport::readExactBytes(reader, kGreetingBytes);
    resetClose(reader);
  }
}

int countLines(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

int countAllLines(const std::string& text) {
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

TEST(DaemonLoad, PeersThatConnectAndGoCostABoundedNumberOfLogLines) {
  for (int level : {0, 1, 5}) {
    SCOPED_TRACE("debug level " + std::to_string(level));
    DaemonFixture daemon;
    DaemonFixture::Settings settings = daemon.settingsAtDebugLevel(level);
    settings["relayhub.max-connections"] = "(Integer)=400";
    ASSERT_TRUE(daemon.start({"-c", daemon.writeConfig(settings)}) && daemon.waitForPort());
    const auto start = std::chrono::steady_clock::now();
    flood(daemon.port());
    // The listener greets in the order of the connects, and each pass of
    // the handler steps every connection it holds: once a newcomer's
    // handshake is through, every peer before it has been dealt with.
    AgentClient agent;
    ASSERT_TRUE(agent.open(daemon.port(), "after-the-flood"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    agent.end();
    // A stop writes out everything the log still holds.
    ASSERT_EQ(daemon.stop(), 10);
    const std::string log = daemon.logText();

    // Per kind the first report, one each 10 seconds, and one at an
    // accept once they are due.
    const int reports = kFailureKinds * (2 + static_cast<int>(seconds / 10));
    const int sendReports = countLines(log, "Sending failed");
    const int receiveReports = countLines(log, "Receiving failed");
    EXPECT_GE(receiveReports, 1) << log;
    EXPECT_LE(sendReports + receiveReports, reports) << log;
    // The connection layer's own trace of a failure goes with its report.
    EXPECT_LE(countLines(log, "Failed to send through socket") +
                  countLines(log, "Failed to receive through socket"),
              level >= 1 ? reports : 0);
    // So do the listener's traces of greetings that failed.
    EXPECT_LE(countLines(log, "RelayHub::registerConnection: Failed to send"),
              level >= 1 ? 2 + static_cast<int>(seconds / 10) : 0)
        << log;
    if (level == 0) {
      // The start and the stop write a few lines; the peers add only the
      // reports.
      EXPECT_LE(countAllLines(log), 20 + reports) << log;
    }
  }
}

}  // namespace
