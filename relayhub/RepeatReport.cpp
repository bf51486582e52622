/*
 * Throttles log reports of a repeating failure: failure() reports the first of a run, then at most
 * one per interval with the count since; success() and due() hand over failures left unreported.
 */
#include "relayhub/RepeatReport.h"

namespace Vemora {

bool RepeatReport::startsRun(uint64_t nowMs) const {
  // A whole interval without a failure or a report ends a run.
  return !inRun_ || (nowMs - lastFailureMs_ >= intervalMs_ && nowMs - lastReportMs_ >= intervalMs_);
}

bool RepeatReport::failure(uint64_t nowMs, uint32_t& count, uint32_t many) {
  // Taken before lastFailureMs_ is updated, because startsRun measures the gap from the previous
  // failure.
  const bool starts = startsRun(nowMs);
  unreported_ += many;
  lastFailureMs_ = nowMs;
  // With a 1000 ms interval and a report at 0, a failure at 400 is only counted, and one at 1000
  // reports both.
  if (!starts && nowMs - lastReportMs_ < intervalMs_) return false;
  inRun_ = true;
  lastReportMs_ = nowMs;
  count = unreported_;
  unreported_ = 0;
  return true;
}

bool RepeatReport::success(uint32_t& count) {
  inRun_ = false;
  count = unreported_;
  unreported_ = 0;
  return count != 0;
}

bool RepeatReport::due(uint64_t nowMs, uint32_t& count) {
  if (unreported_ == 0 || nowMs - lastReportMs_ < intervalMs_) return false;
  lastReportMs_ = nowMs;
  count = unreported_;
  unreported_ = 0;
  return true;
}

}  // namespace Vemora
