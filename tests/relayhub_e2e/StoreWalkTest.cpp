// Seeded random walks against the real relayhub (StoreWalk): each seed's
// walk must keep every promise the daemon made to its agents.
//
// WALK_SEED=N (a number) runs that one walk with WALK_STEPS steps (default
// kSteps) in place of the fixed seeds, and prints its steps and the
// daemon's answers; scripts/walk runs many seeds in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "relayhub_e2e/StoreWalk.h"

namespace {

// The walks CI runs (about 80 s in the release build: a walk of 100 steps
// takes 12 to 25 s), as seed and steps. Edit this list to choose them:
// `scripts/walk A-B STEPS` finds seeds that fail, and each failing seed's
// report names the promise. Each of these once met a broken promise: 9 an
// acknowledged broadcast lost at a restart, 45 a box that got an older
// message of an id after a CLEAR, 17 a message confirmed while it waited
// for a new instance, 51 a broadcast back after its confirmation. (So did
// 31, a broadcast a box never got after its agent confirmed an id it never
// received, and 99, a held copy that HANDLED did not take.) And each fails
// when a store rule goes: held copies that never time out (9, 45, 17), a
// new instance that does not get its received copies again (all four), a
// fetch put back that does not queue its messages again (9, 45, 17), a
// reused id that does not withdraw a received copy (17, 51). Two more meet
// the rules of time-outs and marks: in 66 a broadcast reaches a box only
// because a broadcast of its id that the box confirmed timed out, and a
// message whose time-out passed before a restart must not come back (an
// older daemon gave it a new one at the start); in 180 a box marked against
// an id that never went there stays barred from a later broadcast of it
// across restarts (an older daemon freed every marked box).
struct Walk {
  uint32_t seed;
  int steps;
};
const std::vector<Walk> kWalks = {{9, 100}, {45, 100}, {17, 100}, {51, 100}, {66, 100}, {180, 100}};
constexpr int kSteps = 100;  // of a walk chosen with WALK_SEED
// Under AddressSanitizer every step is slower: fewer and shorter walks.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizedWalks = 2;
constexpr int kSanitizedSteps = 60;
#else
constexpr size_t kSanitizedWalks = 0;
constexpr int kSanitizedSteps = 0;
#endif

std::string report(uint32_t seed, int steps, const e2e::StoreWalk& walk,
                   const std::string& failure) {
  std::string text =
      "seed " + std::to_string(seed) + ", " + std::to_string(steps) + " steps: " + failure +
      "\nreplay: WALK_SEED=" + std::to_string(seed) + " WALK_STEPS=" + std::to_string(steps) +
      " relayhub_e2e_tests --gtest_filter='StoreWalkTest.*'\nsteps and answers:\n" + walk.trace();
  return text;
}

}  // namespace

TEST(StoreWalkTest, SeededWalksKeepEveryPromise) {
  std::vector<Walk> walks = kWalks;
  const char* one = std::getenv("WALK_SEED");
  if (one != nullptr) {
    const char* count = std::getenv("WALK_STEPS");
    walks = {{static_cast<uint32_t>(std::strtoul(one, nullptr, 10)),
              count != nullptr ? std::atoi(count) : kSteps}};
  } else if (kSanitizedWalks != 0) {
    walks.resize(kSanitizedWalks);
    for (Walk& w : walks) w.steps = std::min(w.steps, kSanitizedSteps);
  }
  for (const Walk& w : walks) {
    SCOPED_TRACE("seed " + std::to_string(w.seed));
    e2e::StoreWalk walk(w.seed, w.steps);
    const std::string failure = walk.run();
    if (one != nullptr) std::cout << walk.trace();
    EXPECT_EQ(failure, "") << report(w.seed, w.steps, walk, failure);
  }
}
