#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "relayhub/RepeatReport.h"

namespace Vemora {
namespace {

struct Report {
  uint64_t ms;
  bool first;  // the first of a run (told with its reason)
  uint32_t count;
  bool operator==(const Report& other) const {
    return ms == other.ms && first == other.first && count == other.count;
  }
};

// Landings every 100 ms on a clock the test steps, failing (three
// operations each) and succeeding in turn for a minute, as a disk that is
// nearly full does: the run is told once at its first failure, then by its
// count once every 10 s; successes in between neither end the run nor
// report. After 10 s without a failure the next failure starts a new run.
TEST(RepeatReportTest, AlternatingOutcomesAreOneRunToldByCount) {
  RepeatReport report(10000);
  std::vector<Report> reports;
  const auto land = [&](uint64_t ms, bool fails) {
    uint32_t count = 0;
    const bool first = report.startsRun(ms);
    if (fails ? report.failure(ms, count, 3) : report.due(ms, count)) {
      reports.push_back({ms, fails && first, count});
    }
  };
  for (uint64_t ms = 0; ms < 60000; ms += 100) land(ms, ms % 200 == 0);
  for (uint64_t ms = 60000; ms < 69800; ms += 100) land(ms, false);
  land(69800, true);  // 10 s after the last failure, but not after the last report
  land(79900, true);
  const std::vector<Report> expected = {
      {0, true, 3},        {10000, false, 150}, {20000, false, 150}, {30000, false, 150},
      {40000, false, 150}, {50000, false, 150}, {60000, false, 147}, {79900, true, 6}};
  EXPECT_EQ(reports.size(), expected.size());
  for (size_t i = 0; i < reports.size() && i < expected.size(); ++i) {
    EXPECT_TRUE(reports[i] == expected[i])
        << i << ": " << reports[i].ms << " " << reports[i].first << " " << reports[i].count;
  }
}

}  // namespace
}  // namespace Vemora
