// A seeded random walk against a real relayhub over the wire: PLAC of
// plain messages and broadcasts with ids from a small pool (some with a
// time-out of a few seconds), EXTR that acknowledges, refuses (NAC) or
// hangs up, a fetch kept open across other steps and answered item by
// item, HANDLED, HANDLED_LOCAL, CLEAR (sent again when refused, as agents
// do), STATUS, new instance ids, full-disk fault lines set and cleared (on
// the box files and folders, the pending and held copies' folders, the
// broadcast folder), moves of the daemon's clock past the short time-outs
// and the main loop's time-out sweep, kill -9 (also right after a reply) and
// SIGTERM with restarts; every answer goes to a WalkModel, which says when
// the daemon broke a promise. At the end the faults go, the daemon is
// stopped and started (where messages with a short time-out were placed:
// every box is drained, they time out, every box is drained again and the
// daemon is stopped and started again), every box is drained by a new
// instance, twice, every agent confirms what it got, the daemon is killed
// right after the last confirmation's "ACK", and every box is drained
// again.
//
// The steps are a function of the seed alone (the same seed gives the same
// steps, whatever the daemon answers; only what a step sends again depends
// on what was refused); every wait is for an answer, a closed
// connection or the daemon's exit, bounded but never decided by time, except
// that a request with room must be answered within a few seconds. Time is
// never waited for: the daemon's clock is moved ahead through its clock
// file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/WalkModel.h"
#include "relayhub_e2e/WalkStep.h"

namespace e2e {

class AgentClient;
class DaemonFixture;

class StoreWalk {
 public:
  // The steps of walk `seed`.
  static std::vector<WalkStep> steps(uint32_t seed, int count);

  StoreWalk(uint32_t seed, int count);
  ~StoreWalk();
  StoreWalk(const StoreWalk&) = delete;
  StoreWalk& operator=(const StoreWalk&) = delete;

  // Runs the walk; the failure text, or "" when every promise was kept.
  std::string run();
  // Each step and what the daemon answered, one per line (as far as run).
  const std::string& trace() const { return trace_; }
  const std::vector<WalkStep>& stepList() const { return steps_; }

 private:
  bool start();
  void step(size_t index, const WalkStep& s);
  void place(const WalkStep& s);
  // Returns the ids of the items the agent acknowledged.
  std::vector<uint32_t> fetch(const std::string& agent, int32_t instance, const WalkStep::End& end,
                              uint32_t at, bool killAfter = false);
  void openFetch(const WalkStep& s);
  void openNext(const WalkStep& s);
  bool readOpenItem();
  void closeOpen(bool whole);
  void waitForTimeOuts();
  std::optional<std::pair<uint32_t, WalkModel::Tok>> listSweepMark();
  void confirmEverything(const std::map<std::string, std::vector<uint32_t>>& got);
  void command(const WalkStep& s);
  void restart(bool kill);
  // A step's message as the agent places it: `t` is its token in the
  // model (a short-lived one is noted for the waits).
  WireMessage placed(const std::string& agent, const WalkStep::Msg& m, WalkModel::Tok& t);
  void killDuringPlace(const WalkStep& s);
  void writeFaults();
  void finish();
  void drain(bool fresh, std::map<std::string, std::vector<uint32_t>>& got);
  // No failure yet.
  bool going() const;
  void probe();
  bool hangUp(std::unique_ptr<AgentClient>& agent, bool certain);
  void settle(bool strict);
  bool faulty() const { return !faults_.empty(); }
  std::unique_ptr<AgentClient> connect(const std::string& name, int32_t instance);
  // The answer to a message just sent: "ACK" (true), or none (false;
  // with room that is a failure).
  bool acked(AgentClient& agent, const std::string& what);
  void note(const std::string& line);
  void fail(const std::string& what);
  int32_t instanceOf(const std::string& agent) const;

  uint32_t seed_;
  std::vector<WalkStep> steps_;
  std::unique_ptr<DaemonFixture> daemon_;
  std::unique_ptr<WalkModel> model_;
  std::vector<std::string> faults_;
  // The fetch kept open: its agent, connection, count, items read, and the
  // item read and not yet answered.
  struct Open {
    std::string agent;
    std::unique_ptr<AgentClient> client;
    uint32_t count = 0;
    bool all = false;
    uint32_t read = 0;
    uint32_t id = 0;
    std::string data;
    // When its last item came: the daemon drops an agent that has not
    // answered an item for 3 s, which other steps may well take.
    std::chrono::steady_clock::time_point itemAt{};
    // When the agent last sent the daemon a byte (the EXTR, an "ACK"): the
    // daemon's 3 s count from there.
    std::chrono::steady_clock::time_point sentAt{};
  };
  std::optional<Open> open_;
  // The last confirmation or CLEAR that got no answer (its agent sends it
  // again).
  std::optional<WalkStep> refused_;
  // Messages with a short time-out not yet known to have timed out, and
  // all of them.
  std::vector<uint32_t> shortLived_;
  std::vector<uint32_t> allShort_;
  // Seconds the daemon's clock was moved ahead in all.
  int moved_ = 0;
  // The next id of a broadcast that shows a sweep (below the settling
  // messages' ids, above the steps').
  uint32_t sweepMarkId_ = 500;
  std::vector<std::pair<std::string, int32_t>> instances_;
  uint32_t settleId_ = 1000;
  std::string failure_;
  std::string trace_;
};

}  // namespace e2e
