// Keeps a failure that repeats fast (an accept that fails for want of file
// descriptors, about a hundred times a second) from flooding the log: the
// first failure of a run is reported, then at most one report every
// interval, with the number of failures since the last report. A run ends
// at a success, or after a whole interval without a failure or a report.
// Used by one thread at a time; the caller gives the time.
#pragma once

#include <cstdint>

namespace Vemora {

class RepeatReport {
 public:
  explicit RepeatReport(uint64_t intervalMs) : intervalMs_(intervalMs) {}

  // True when a failure at `nowMs` would be the first of a run.
  bool startsRun(uint64_t nowMs) const;
  // `many` failures at `nowMs` (a monotonic clock): true when they are to
  // be reported; `count` then holds the failures since the last report,
  // these included (`many` for the first of a run).
  bool failure(uint64_t nowMs, uint32_t& count, uint32_t many = 1);
  // A success ends the run: true when failures went unreported since the
  // last report (`count` of them); the next failure is reported at once.
  bool success(uint32_t& count);
  // For failures whose successes end no run (failures that come and go, or
  // that no success tells of): true when failures went unreported and the
  // interval has passed since the last report; `count` then holds them, and
  // they count as reported.
  bool due(uint64_t nowMs, uint32_t& count);

 private:
  uint64_t intervalMs_;
  bool inRun_ = false;
  uint64_t lastReportMs_ = 0;
  uint64_t lastFailureMs_ = 0;
  uint32_t unreported_ = 0;
};

}  // namespace Vemora
