/*
 * Checks IdSet against std::set and sorted vectors: a helper reads the ids in iteration order, and
 * each test compares that order, size, count and what insert, erase, assign and eraseIf report,
 * across copies and moves.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "relayhub/IdSet.h"

using Vemora::IdSet;

namespace {

// Iteration order against a sorted vector checks sorting and no repeats at once.
std::vector<uint32_t> ids(const IdSet& set) {
  return {set.begin(), set.end()};
}

// Every step is checked against a std::set: sorted, no repeats, and what
// insert and erase report, across the move from in place to spilled and back.
TEST(IdSet, KeepsTheIdsSortedAcrossEveryInsertAndErase) {
  // Repeats such as adding 9 twice, erasing 3 twice, or erasing 8, which is never added, check the
  // no-change results.
  const std::vector<std::pair<bool, uint32_t>> steps = {
      {true, 9},  {true, 3},  {true, 9},           {true, 1},
      {true, 7},  {false, 3}, {false, 3},          {false, 9},
      {false, 1}, {true, 0},  {true, 4000000000u}, {false, 7},
      {false, 0}, {true, 5},  {true, 6},           {false, 4000000000u},
      {false, 8}, {false, 5}};
  IdSet set;
  std::set<uint32_t> model;
  for (const auto& [add, id] : steps) {
    if (add) {
      // insert reports true only when std::set also gained the id.
      EXPECT_EQ(set.insert(id), model.insert(id).second) << id;
    } else {
      EXPECT_EQ(set.erase(id), model.erase(id)) << id;
    }
    EXPECT_EQ(ids(set), std::vector<uint32_t>(model.begin(), model.end())) << add << " " << id;
    EXPECT_EQ(set.size(), model.size());
    // Probes include ids absent at that step, so count must report 0 for them.
    for (uint32_t probe : {0u, 1u, 3u, 5u, 6u, 7u, 9u, 4000000000u}) {
      EXPECT_EQ(set.count(probe), model.count(probe)) << probe;
    }
  }
}

TEST(IdSet, AssignSortsAndDropsRepeats) {
  IdSet set;
  // Trace: {12, 7, 12, 3, 7} becomes {3, 7, 12}.
  set.assign({12, 7, 12, 3, 7});
  EXPECT_EQ(ids(set), (std::vector<uint32_t>{3, 7, 12}));
  set.assign({5, 5});
  EXPECT_EQ(ids(set), (std::vector<uint32_t>{5}));
  set.assign({});
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(IdSet({4, 2, 4}), IdSet({2, 4}));
}

TEST(IdSet, EraseIfReportsHowManyWentInPlaceAndSpilled) {
  for (const std::vector<uint32_t>& start :
       {std::vector<uint32_t>{2, 5}, std::vector<uint32_t>{1, 2, 3, 4, 5, 6}}) {
    IdSet set;
    set.assign(start);
    // Trace: {2, 5} loses 5, so 1; {1..6} loses 1, 3 and 5, so 3.
    const size_t odd = set.eraseIf([](uint32_t id) { return id % 2 == 1; });
    EXPECT_EQ(odd, start.size() == 2 ? 1u : 3u);
    for (uint32_t id : set) EXPECT_EQ(id % 2, 0u);
    EXPECT_EQ(set.eraseIf([](uint32_t) { return false; }), 0u);
  }
}

TEST(IdSet, CopiesAndMovesKeepTheirIds) {
  for (const std::vector<uint32_t>& start :
       {std::vector<uint32_t>{}, std::vector<uint32_t>{8}, std::vector<uint32_t>{8, 1, 20}}) {
    IdSet set;
    set.assign(start);
    IdSet copy = set;
    EXPECT_EQ(copy, set);
    IdSet moved = std::move(copy);
    EXPECT_EQ(moved, set);
    copy = moved;  // a moved-from set takes a new value
    EXPECT_EQ(copy, set);
    // Changing the moved-to set must leave the original without 99, so the copies hold separate
    // ids.
    moved.insert(99);
    EXPECT_NE(moved, set);
    EXPECT_EQ(set.count(99), 0u);
  }
}

}  // namespace
