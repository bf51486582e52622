// Seeded random walks against the real relayhub (StoreWalk): each seed's
// walk must keep every promise the daemon made to its agents.
//
// WALK_SEED=N (a number) runs that one walk with WALK_STEPS steps (default
// kSteps) in place of the fixed seeds, and prints its steps and the
// daemon's answers; scripts/walk runs many seeds in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "relayhub_e2e/StoreWalk.h"

namespace {

// The fixed seeds CI runs (about a minute in the release build). Each of
// them met a broken promise of the store before it was mended: 38 a held
// copy that a crash after a cut fetch brought back as received, 17 a held
// copy a refused request withdrew and could not write back.
const std::vector<uint32_t> kSeeds = {1, 2, 3, 5, 6, 9, 17, 38};
constexpr int kSteps = 100;
// Under AddressSanitizer every step is slower: fewer and shorter walks.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizedSeeds = 2;
constexpr int kSanitizedSteps = 60;
#else
constexpr size_t kSanitizedSeeds = 0;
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
  std::vector<uint32_t> seeds = kSeeds;
  int steps = kSteps;
  const char* one = std::getenv("WALK_SEED");
  if (one != nullptr) {
    seeds = {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
    if (const char* count = std::getenv("WALK_STEPS")) steps = std::atoi(count);
  } else if (kSanitizedSeeds != 0) {
    seeds.resize(kSanitizedSeeds);
    steps = kSanitizedSteps;
  }
  for (uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    e2e::StoreWalk walk(seed, steps);
    const std::string failure = walk.run();
    if (one != nullptr) std::cout << walk.trace();
    EXPECT_EQ(failure, "") << report(seed, steps, walk, failure);
  }
}
