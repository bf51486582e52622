/*
 * Drives one relayhub daemon through the `daemon` member. `start` writes the configuration,
 * launches the daemon and waits for its port. `halt` checks the exit code of a clean stop (10) or
 * of kill -9 (128 + SIGKILL), and the restart helpers chain the two. Each send, place or fetch
 * opens its own short-lived AgentClient connection, while `beginFetch`, `readItem` and `putBack`
 * work on a FrameClient the test already holds. Waits poll every 5 ms for at most 20 s, and log
 * waits count a line's occurrences before the step that should add another.
 */
#include "relayhub_e2e/StoreDaemonFixture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace e2e {

bool StoreDaemonFixture::start() {
  daemon.writeConfig();
  return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
}

bool StoreDaemonFixture::halt(Stop how) {
  if (how == Stop::kClean) {
    const int code = daemon.stop();
    EXPECT_EQ(code, 10) << "the clean stop's exit code";
    return code == 10;
  }
  const bool signalled = daemon.signal(SIGKILL);
  EXPECT_TRUE(signalled) << "kill -9 was not sent";
  // When the signal was not sent there is no exit to wait for, so -1 makes the exit-code check
  // fail without waiting.
  const int code = signalled ? daemon.waitExit() : -1;
  EXPECT_EQ(code, 128 + SIGKILL) << "the exit code after kill -9";
  return code == 128 + SIGKILL;
}

void StoreDaemonFixture::restart(Stop how) {
  ASSERT_TRUE(halt(how));
  ASSERT_TRUE(start());
}

bool StoreDaemonFixture::restartWithoutFaults(Stop how, const test_support::FaultFile& faults) {
  const bool ended = halt(how);
  // The faults are cleared between the stop and the start, so the next daemon never reads them;
  // the clear runs even when `halt` failed.
  faults.clear();
  return ended && start();
}

std::string StoreDaemonFixture::statePath(const std::string& relative) const {
  return daemon.root() + "/state/RelayHub/" + relative;
}

std::string StoreDaemonFixture::boxDir(const std::string& name) const {
  return statePath("msgboxes/" + name + "__localhost");
}

bool StoreDaemonFixture::deliver(const std::string& as, const std::vector<WireMessage>& messages,
                                 bool sayEnd) {
  AgentClient agent;
  const bool placed = agent.open(daemon.port(), as) && agent.place(messages);
  // "END!" is sent whenever asked, even after a failed placement; `place` passes false, so its
  // agent hangs up without it.
  if (sayEnd) agent.end();
  return placed;
}

bool StoreDaemonFixture::send(const std::vector<WireMessage>& messages) {
  // The connection is opened as the first message's sender, so `messages` must not be empty.
  return deliver(messages.front().sourceName, messages, true);
}

bool StoreDaemonFixture::send(uint32_t id, const std::string& from, const std::string& to,
                              const std::string& data) {
  return send({AgentClient::make(id, from, to, data)});
}

bool StoreDaemonFixture::place(const std::string& as, const WireMessage& m) {
  return deliver(as, {m}, false);
}

WireMessage StoreDaemonFixture::central(uint32_t id, const std::string& from, const std::string& to,
                                        const std::string& data) {
  WireMessage m = AgentClient::make(id, from, to, data);
  m.type = WireMessage::kCentral;
  return m;
}

bool StoreDaemonFixture::command(uint32_t id, const std::string& from, const std::string& data,
                                 const std::string& to) {
  return send({central(id, from, to, data)});
}

std::vector<WireMessage> StoreDaemonFixture::fetch(const std::string& name, int32_t instance) {
  AgentClient agent;
  EXPECT_TRUE(agent.open(daemon.port(), name, instance));
  const auto got = agent.extractAll();
  EXPECT_TRUE(got.has_value()) << "the fetch of " << name << " was not answered";
  agent.end();
  // A failed or unanswered fetch yields an empty vector, with the failure already recorded by
  // EXPECT.
  return got.value_or(std::vector<WireMessage>());
}

WireMessage StoreDaemonFixture::beginFetch(FrameClient& frame, uint32_t count, bool all) {
  WireMessage first;
  // In a lambda so that a failed step ends the fetch as a fatal failure.
  [&] {
    ASSERT_TRUE(frame.sendString("EXTR"));
    ASSERT_EQ(frame.readRaw(), std::optional<std::string>("ACK"));
    ASSERT_EQ(frame.readU32(AgentClient::kLandedAnswerMs), std::optional<uint32_t>(count));
    ASSERT_EQ(frame.readString(), std::optional<std::string>(all ? "all" : "more"));
    const std::optional<WireMessage> m = nextItem(frame);
    ASSERT_TRUE(m.has_value()) << "no message item";
    first = *m;
  }();
  return first;
}

WireMessage StoreDaemonFixture::readItem(FrameClient& frame) {
  const std::optional<WireMessage> m = nextItem(frame);
  EXPECT_TRUE(m.has_value()) << "no message item";
  return m.value_or(WireMessage());
}

std::optional<WireMessage> StoreDaemonFixture::nextItem(FrameClient& frame) {
  const std::optional<std::string> text = frame.readString();
  // A frame that could not be read and a string that `WireMessage::parse` rejects both end as
  // nullopt.
  return text.has_value() ? WireMessage::parse(*text) : std::nullopt;
}

void StoreDaemonFixture::putBack(FrameClient& frame, Leave how) {
  // Logged in the step that puts the fetch back.
  const std::string line =
      how == Leave::kSilence ? "No data sent for 3 seconds" : "Failed to receive";
  // The count is taken before the NAC or the hang-up, so only a line written afterwards counts:
  // with 2 earlier lines, the wait needs a third.
  const size_t cut = occurrences(daemon.logText(), line);
  if (how == Leave::kNac) {
    ASSERT_TRUE(frame.sendNac());
  }
  // With kSilence the connection stays open so that the daemon times the fetch out itself; the
  // close after the wait ends it in every case.
  if (how != Leave::kSilence) frame.close();
  ASSERT_TRUE(waitForMoreLog(line, cut)) << "the fetch was not put back";
  frame.close();
}

bool StoreDaemonFixture::waitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    // `done` is tried first, so a condition that already holds returns true at once; the deadline
    // is checked only after a failed try.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool StoreDaemonFixture::waitForMoreLog(const std::string& needle, size_t seen) const {
  return waitFor([&] { return occurrences(daemon.logText(), needle) > seen; });
}

size_t StoreDaemonFixture::occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace e2e
