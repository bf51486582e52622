// One step of a random walk against the relay daemon (see StoreWalk.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct WalkStep {
  enum class Kind {
    kPlace,            // PLAC of `messages` by `agent`
    kFetch,            // EXTR by `agent`, ended as `end` says
    kHandled,          // HANDLED of `id` by `agent`
    kHandledLocal,     // HANDLED_LOCAL of `id` by `agent`
    kClear,            // CLEAR of `target`'s box (request id `id`) by `agent`
    kStatus,           // STATUS (and HELP when `help`) with id `id` by `agent`
    kNewInstance,      // `agent`'s next fetches come from a new instance
    kFault,            // the fault line `fault` is added
    kRoom,             // the fault line `fault` goes ("" : every line)
    kKill,             // kill -9 and start again
    kStop,             // SIGTERM, no temporary left, start again
    kKillDuringPlace,  // PLAC of `messages` (one) and kill -9 before its answer
    kOpenFetch,        // EXTR by `agent` that stays open after its first item
    kOpenNext,         // the open fetch's current item, answered as `end` says
    kWait,             // the daemon's clock past the short time-outs and a sweep
    kResend            // the last confirmation or CLEAR that got no answer, sent again
  };
  enum class End { kAckAll, kNacAt, kHangUpAt, kHangUpBeforeCount };
  struct Msg {
    uint32_t id = 0;
    std::string target;  // a box, or a name pattern (a broadcast)
    bool high = false;
    bool shortLived = false;  // a time-out of a few seconds
  };

  Kind kind = Kind::kPlace;
  std::string agent;
  std::vector<Msg> messages;
  uint32_t id = 0;
  std::string target;
  bool help = false;
  End end = End::kAckAll;
  uint32_t at = 0;  // the item that is not acknowledged (kNacAt, kHangUpAt)
  std::string fault;
  // kill -9 right after the reply (the last item's "ACK" of a fetch, the
  // "ACK" of a confirmation or CLEAR), before anything else lands.
  bool killAfter = false;

  std::string text() const;
  static bool isBroadcast(const std::string& target) {
    return target.find_first_of("*?") != std::string::npos;
  }
};

}  // namespace e2e
