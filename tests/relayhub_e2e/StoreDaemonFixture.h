// The steps the store's end-to-end tests take against one real relayhub:
// start it on the default configuration, stop it cleanly or kill it, place
// messages and administrative requests as agents, fetch a box, begin a
// fetch and leave it unanswered, put a fetch back, and wait for a condition
// or a log line. A plain class, so that a gtest fixture derives from it
// next to ::testing::Test, and a test may also make one of its own.
//
// Helpers that check steps with ASSERT_* are void (or check inside and
// return a default): call them inside ASSERT_NO_FATAL_FAILURE where the
// test must stop at a failed step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "relayhub_e2e/FrameClient.h"
#include "support/FaultFile.h"

namespace e2e {

class StoreDaemonFixture {
 public:
  // How the daemon ends before a restart: a clean stop (exit code 10) or
  // kill -9.
  enum class Stop { kClean, kKill };
  // How an agent leaves the message it was given last: "NAC", a hang-up,
  // or silence (the daemon gives up after its 3 s).
  enum class Leave { kNac, kHangUp, kSilence };

  // Writes the default configuration and starts the daemon on it; true
  // once it listens.
  bool start();
  // Ends the daemon as `how` says; true when it ended with the exit code
  // that way gives.
  bool halt(Stop how);
  // halt and start, each asserted.
  void restart(Stop how);
  // halt, then drops every fault line (so the next daemon meets none),
  // then start; true when both went well.
  bool restartWithoutFaults(Stop how, const test_support::FaultFile& faults);

  // The path of `relative` below the daemon's state folder.
  std::string statePath(const std::string& relative) const;
  // The folder of the box of `name` at localhost.
  std::string boxDir(const std::string& name) const;

  // Places the messages over a connection of the first one's sender, which
  // then says "END!"; true when every "ACK" came.
  bool send(const std::vector<WireMessage>& messages);
  bool send(uint32_t id, const std::string& from, const std::string& to, const std::string& data);
  // Places one message over a connection of the agent `as`, which then
  // hangs up without "END!"; true when its "ACK" came.
  bool place(const std::string& as, const WireMessage& m);
  // An administrative request (CENTRAL) from `from` to `to`.
  static WireMessage central(uint32_t id, const std::string& from, const std::string& to,
                             const std::string& data);
  // send of the request; CLEAR empties the box of `to`.
  bool command(uint32_t id, const std::string& from, const std::string& data,
               const std::string& to = "relayhub");

  // Every message waiting for `name`'s `instance`, each acknowledged, in
  // the order they came (empty, with a failure, when the fetch failed).
  std::vector<WireMessage> fetch(const std::string& name, int32_t instance = 1);
  // EXTR on the agent's connection, announcing `count` messages ("all"
  // when `all`, else "more"); the first message is read, left unanswered
  // and returned. A step that fails is a fatal failure (and an empty
  // message is returned).
  static WireMessage beginFetch(FrameClient& frame, uint32_t count = 1, bool all = true);
  // The next message item of a fetch (an empty message, with a failure,
  // when none came).
  static WireMessage readItem(FrameClient& frame);
  // The agent leaves its fetch as `how` says and hangs up; waits until the
  // daemon has put the fetch back.
  void putBack(FrameClient& frame, Leave how);
  // A "NAC" (`nac`) or a hang-up.
  void putBack(FrameClient& frame, bool nac) { putBack(frame, nac ? Leave::kNac : Leave::kHangUp); }

  // Waits until `done` holds; false when the time (20 s) ran out.
  static bool waitFor(const std::function<bool()>& done);
  // Waits until the log holds `needle` more than `seen` times.
  bool waitForMoreLog(const std::string& needle, size_t seen) const;
  static size_t occurrences(const std::string& text, const std::string& needle);

  DaemonFixture daemon;

 private:
  bool deliver(const std::string& as, const std::vector<WireMessage>& messages, bool sayEnd);
  static std::optional<WireMessage> nextItem(FrameClient& frame);
};

}  // namespace e2e
