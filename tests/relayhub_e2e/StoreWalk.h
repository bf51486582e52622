// A seeded random walk against a real relayhub over the wire: PLAC of
// plain messages and broadcasts with ids from a small pool, EXTR that
// acknowledges, refuses (NAC) or hangs up, HANDLED, HANDLED_LOCAL, CLEAR,
// STATUS, new instance ids, full-disk fault lines set and cleared, kill -9
// and SIGTERM with restarts; every answer goes to a WalkModel, which says
// when the daemon broke a promise. At the end the faults go, the daemon is
// stopped and started, and every box is drained by a new instance.
//
// The steps are a function of the seed alone (the same seed gives the same
// steps, whatever the daemon answers); every wait is for an answer, a closed
// connection or the daemon's exit, bounded but never decided by time, except
// that a request with room must be answered within a few seconds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relayhub_e2e/WalkStep.h"

namespace e2e {

class AgentClient;
class DaemonFixture;
class WalkModel;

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
  void fetch(const std::string& agent, int32_t instance, const WalkStep::End& end, uint32_t at);
  void command(const WalkStep& s);
  void restart(bool kill);
  void killDuringPlace(const WalkStep& s);
  void writeFaults();
  void finish();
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
  bool tolerated(const std::string& fault) const {
    return std::find(tolerated_.begin(), tolerated_.end(), fault) != tolerated_.end();
  }

  uint32_t seed_;
  std::vector<WalkStep> steps_;
  std::unique_ptr<DaemonFixture> daemon_;
  std::unique_ptr<WalkModel> model_;
  std::vector<std::string> faults_;
  std::vector<std::string> tolerated_;
  std::vector<std::pair<std::string, int32_t>> instances_;
  uint32_t settleId_ = 1000;
  std::string failure_;
  std::string trace_;
};

}  // namespace e2e
