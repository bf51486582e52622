// The clock file of end-to-end tests is opened only when it changed, and
// every change a test makes is seen at the next look.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/ClockFile.h"
#include "platform/Env.h"

namespace {

namespace fs = std::filesystem;

// The largest value: a text once read is trusted for as long as the file stays unchanged; the case
// with 0 shows that otherwise each look opens the file again.
constexpr uint64_t kTrustAlways = std::numeric_limits<uint64_t>::max();

enum class Change {
  kNone,     // the file stays as it is
  kReplace,  // a new file renamed over it, as the end-to-end fixture does
  kRewrite,  // truncated and written again in place
  kRemove,
};

struct Step {
  Change change;
  const char* text;
  // What ahead() must return after the step; a text of one number gives both fields that number,
  // as "120" and "45" show.
  int64_t ticks;
  int64_t wall;
  uint64_t reads;  // opened so far, after this step's look
};

struct Case {
  const char* name;
  uint64_t trustMs;
  std::vector<Step> steps;
};

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// Changes the file before the step's look, so each look must see the change made just before it.
void apply(const std::string& path, const Step& step) {
  switch (step.change) {
    case Change::kNone:
      return;
    case Change::kReplace:
      write(path + ".new", step.text);
      // The rename puts a new file in place, so a replacement with a text of the same size must
      // still be noticed, as the second case checks.
      fs::rename(path + ".new", path);
      return;
    case Change::kRewrite:
      // Truncating and writing keeps the same file, so this is noticed without a new file behind
      // the path.
      write(path, step.text);
      return;
    case Change::kRemove:
      fs::remove(path);
      return;
  }
}

// A missing file yields 0 for both values and adds no read; a look at an unchanged file adds none
// either.
const Case kCases[] = {
    {"unchanged file is read once",
     kTrustAlways,
     {{Change::kReplace, "30 7", 30, 7, 1},
      {Change::kNone, "", 30, 7, 1},
      {Change::kNone, "", 30, 7, 1},
      {Change::kNone, "", 30, 7, 1}}},
    {"file replaced whole with a text of the same size is seen at the next look",
     kTrustAlways,
     {{Change::kReplace, "3600 3600", 3600, 3600, 1},
      {Change::kReplace, "7200 7200", 7200, 7200, 2},
      {Change::kNone, "", 7200, 7200, 2},
      {Change::kReplace, "7200 0000", 7200, 0, 3}}},
    {"file rewritten in place is seen at the next look",
     kTrustAlways,
     {{Change::kRewrite, "120", 120, 120, 1},
      {Change::kRewrite, "120 0", 120, 0, 2},
      {Change::kNone, "", 120, 0, 2}}},
    {"missing file holds none and is not opened; a new one is seen",
     kTrustAlways,
     {{Change::kRemove, "", 0, 0, 0},
      {Change::kReplace, "45", 45, 45, 1},
      {Change::kRemove, "", 0, 0, 1},
      {Change::kNone, "", 0, 0, 1},
      {Change::kReplace, "45", 45, 45, 2}}},
    {"text older than the trusted time is read again",
     0,
     {{Change::kReplace, "9", 9, 9, 1},
      {Change::kNone, "", 9, 9, 2},
      {Change::kNone, "", 9, 9, 3}}},
};

TEST(ClockFileTest, OpensTheFileOnlyWhenItChangedAndSeesEveryChangeAtTheNextLook) {
  // The test needs VEMORA_TEST_ROOT set to a writable folder.
  const std::string root = platform::getEnv("VEMORA_TEST_ROOT").value();
  int number = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file and ClockFile, so no case inherits another's read count.
    const std::string path = root + "/clock-" + std::to_string(++number);
    platform::ClockFile file(path, c.trustMs);
    int stepNumber = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++stepNumber));
      apply(path, step);
      const platform::ClockFile::Ahead ahead = file.ahead();
      EXPECT_EQ(ahead.ticks, step.ticks);
      EXPECT_EQ(ahead.wall, step.wall);
      EXPECT_EQ(file.reads(), step.reads);
    }
  }
}

TEST(ClockFileTest, NoPathIsNothingAhead) {
  // An empty path is never opened and counts no read.
  platform::ClockFile file("", kTrustAlways);
  const platform::ClockFile::Ahead ahead = file.ahead();
  EXPECT_EQ(ahead.ticks, 0);
  EXPECT_EQ(ahead.wall, 0);
  EXPECT_EQ(file.reads(), 0u);
}

}  // namespace
