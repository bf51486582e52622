// The walk's model on its own, without a daemon: what it requires of a
// fetch after a given history. A promise the model does not hold the
// daemon to is one no walk can catch it breaking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayhub_e2e/WalkModel.h"

using e2e::WalkModel;

namespace {

constexpr uint32_t kSix = 6;

WalkModel::Fetch fetched(const std::vector<WalkModel::Tok>& toks) {
  WalkModel::Fetch got;
  got.counted = true;
  got.count = static_cast<uint32_t>(toks.size());
  got.all = true;
  for (WalkModel::Tok t : toks)
    got.items.push_back({kSix, WalkModel::dataOf(t), WalkModel::Ack::kYes});
  return got;
}

// amy and ann fetched broadcast 6 (to a*); ann confirmed it for her box
// (which withdraws amy's received copy: a message of the id), then a
// restart, then amy's confirmation. Broadcast 6 sent again reaches both:
// "a broadcast sent again with its id still reaches the boxes that
// confirmed it". Returns the second broadcast.
WalkModel::Tok confirmedAroundARestartThenSentAgain(WalkModel& model) {
  for (const char* box : {"amy", "ann", "bob"}) model.connected(box, 1);
  model.landed();
  const WalkModel::Tok first = model.broadcast(kSix, "a*", false);
  model.place(first, true);
  model.landed();
  for (const char* box : {"amy", "ann"}) {
    model.fetch(box, fetched({first}));
    model.landed();
  }
  model.handledLocal(kSix, "ann", true);
  model.landed();
  model.restart();
  model.handledLocal(kSix, "amy", true);
  model.landed();
  const WalkModel::Tok again = model.broadcast(kSix, "a*", false);
  model.place(again, true);
  model.landed();
  return again;
}

TEST(WalkModelTest, ABroadcastSentAgainMustReachTheBoxesThatConfirmedItAcrossARestart) {
  const struct {
    const char* name;
    bool amyGetsIt;
    bool allowed;
  } cases[] = {{"amy gets it", true, true}, {"amy does not", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkModel model({"amy", "ann", "bob"});
    const WalkModel::Tok again = confirmedAroundARestartThenSentAgain(model);
    ASSERT_FALSE(model.failed()) << model.failure();
    model.fetch("ann", fetched({again}));
    EXPECT_FALSE(model.failed()) << model.failure();
    model.fetch("amy", fetched(c.amyGetsIt ? std::vector<WalkModel::Tok>{again}
                                           : std::vector<WalkModel::Tok>{}));
    EXPECT_EQ(model.failed(), !c.allowed) << model.failure();
  }
}

}  // namespace
