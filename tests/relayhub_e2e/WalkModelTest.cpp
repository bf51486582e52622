// The walk's model on its own, without a daemon: what it requires of a
// fetch after a given history. A promise the model does not hold the
// daemon to is one no walk can catch it breaking.
#include <gtest/gtest.h>

#include <initializer_list>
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

// Every box's agent has shaken hands, landed.
void connect(WalkModel& model, std::initializer_list<const char*> boxes) {
  for (const char* box : boxes) model.connected(box, 1);
  model.landed();
}

// `t` placed for sure, landed.
WalkModel::Tok placed(WalkModel& model, WalkModel::Tok t) {
  model.place(t, true);
  model.landed();
  return t;
}

// What `box`'s fetch hands out: `t` (`getsIt`) or nothing. Whether the
// model found that fetch allowed.
bool allowsFetch(WalkModel& model, const char* box, WalkModel::Tok t, bool getsIt) {
  model.fetch(box,
              fetched(getsIt ? std::vector<WalkModel::Tok>{t} : std::vector<WalkModel::Tok>{}));
  return !model.failed();
}

// HANDLED_LOCAL of id 6 from `box`, for sure, landed.
void handledLocal(WalkModel& model, const char* box) {
  model.handledLocal(kSix, box, true);
  model.landed();
}

// amy and ann fetched broadcast 6 (to a*); ann confirmed it for her box
// (which withdraws amy's received copy: a message of the id), then a
// restart, then amy's confirmation. Broadcast 6 sent again reaches both:
// "a broadcast sent again with its id still reaches the boxes that
// confirmed it". Returns the second broadcast.
WalkModel::Tok confirmedAroundARestartThenSentAgain(WalkModel& model) {
  connect(model, {"amy", "ann", "bob"});
  const WalkModel::Tok first = placed(model, model.broadcast(kSix, "a*", false));
  for (const char* box : {"amy", "ann"}) {
    model.fetch(box, fetched({first}));
    model.landed();
  }
  handledLocal(model, "ann");
  model.restart();
  handledLocal(model, "amy");
  return placed(model, model.broadcast(kSix, "a*", false));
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
    EXPECT_TRUE(allowsFetch(model, "ann", again, true)) << model.failure();
    EXPECT_EQ(allowsFetch(model, "amy", again, c.amyGetsIt), c.allowed) << model.failure();
  }
}

// A message of id 6 with a short time-out waits in ann's box (or was
// fetched and held there); its time-out passes for sure, then a restart:
// "No restart gives a stored message a new time-out: a message waiting,
// held or broadcast keeps the end counted when it was stored", so the whole
// box hands it out no more.
TEST(WalkModelTest, AMessageThatTimedOutNeverComesBackAtAStart) {
  const struct {
    const char* name;
    bool broadcast;
    bool held;
    bool handedOut;
    bool allowed;
  } cases[] = {
      {"a waiting message handed out", false, false, true, false},
      {"a waiting message gone", false, false, false, true},
      {"a held message handed out", false, true, true, false},
      {"a held message gone", false, true, false, true},
      {"a waiting broadcast copy handed out", true, false, true, false},
      {"a held broadcast copy handed out", true, true, true, false},
      {"a held broadcast copy gone", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkModel model({"ann", "bob"});
    connect(model, {"ann", "bob"});
    const WalkModel::Tok t = placed(model, c.broadcast ? model.broadcast(kSix, "a*", false, true)
                                                       : model.plain(kSix, "ann", false, true));
    if (c.held) {
      model.fetch("ann", fetched({t}));
      model.landed();
    }
    model.expire(t);
    model.restart();
    EXPECT_EQ(allowsFetch(model, "ann", t, c.handedOut), c.allowed) << model.failure();
  }
}

// ann confirmed id 6 (HANDLED_LOCAL) while broadcast 6 to b* was listed, a
// box the id never went to: marked against it. Broadcast 6 to b* is sent
// again with a time-out of seconds, which passes for sure; then the
// sweep surely ran, or a restart came, or neither. Broadcast 6 to a* then
// reaches ann once the timed-out one's end was surely seen: the sweep
// "frees the boxes marked against it, as a withdrawal does: a broadcast
// sent again with its id reaches a box that confirmed the one that timed
// out. A start does the same for every broadcast that timed out
// meanwhile".
TEST(WalkModelTest, ABroadcastThatTimedOutFreesTheBoxesMarkedAgainstIt) {
  enum class Then { kSweep, kRestart, kNothing };
  const struct {
    const char* name;
    Then then;
    bool annGetsIt;
    bool allowed;
  } cases[] = {
      {"swept, ann gets it", Then::kSweep, true, true},
      {"swept, ann does not", Then::kSweep, false, false},
      {"restarted, ann gets it", Then::kRestart, true, true},
      {"restarted, ann does not", Then::kRestart, false, false},
      // Before its sweep surely ran, either.
      {"not yet swept, ann does not", Then::kNothing, false, true},
      {"not yet swept, ann gets it", Then::kNothing, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkModel model({"amy", "ann", "bob"});
    connect(model, {"amy", "ann", "bob"});
    placed(model, model.broadcast(kSix, "b*", false));
    handledLocal(model, "ann");
    const WalkModel::Tok brief = placed(model, model.broadcast(kSix, "b*", false, true));
    model.expire(brief);
    if (c.then == Then::kSweep) model.swept();
    if (c.then == Then::kRestart) model.restart();
    const WalkModel::Tok later = placed(model, model.broadcast(kSix, "a*", false));
    ASSERT_FALSE(model.failed()) << model.failure();
    EXPECT_EQ(allowsFetch(model, "ann", later, c.annGetsIt), c.allowed) << model.failure();
  }
}

// ann confirmed id 6 (HANDLED_LOCAL) while broadcast 6 to b* was listed:
// marked against it. Then (live, or after a restart that found the
// broadcast listed) a plain message of id 6 to bob, and broadcast 6 to a*.
// A message of the id frees the boxes that confirmed an earlier broadcast
// of it "and only those: a box marked where the id never went stays
// marked", and after a restart "for a broadcast listed at the start a
// message of its id frees every marked box that broadcast's target matches
// (besides those holding a copy then)". So ann stays barred where the id
// never went to her box, and where it did (a plain message of id 6 she
// fetched and confirmed before) but a restart came after its copy had
// gone; live, that one may free her.
TEST(WalkModelTest, AMessageOfAnIdFreesNoBoxTheIdCouldNotHaveGoneTo) {
  const struct {
    const char* name;
    bool annHadTheId;
    bool restart;
    bool annGetsIt;
    bool allowed;
  } cases[] = {
      {"live, ann does not get it", false, false, false, true},
      {"live, ann gets it", false, false, true, false},
      {"restarted, ann does not get it", false, true, false, true},
      {"restarted, ann gets it", false, true, true, false},
      {"ann had the id, live, ann gets it", true, false, true, true},
      {"ann had the id, live, ann does not get it", true, false, false, true},
      {"ann had the id, restarted, ann gets it", true, true, true, false},
      {"ann had the id, restarted, ann does not get it", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkModel model({"amy", "ann", "bob"});
    connect(model, {"amy", "ann", "bob"});
    if (c.annHadTheId) {
      const WalkModel::Tok own = placed(model, model.plain(kSix, "ann", false));
      model.fetch("ann", fetched({own}));
      model.landed();
      handledLocal(model, "ann");
    }
    placed(model, model.broadcast(kSix, "b*", false));
    handledLocal(model, "ann");
    if (c.restart) model.restart();
    placed(model, model.plain(kSix, "bob", false));
    const WalkModel::Tok later = placed(model, model.broadcast(kSix, "a*", false));
    ASSERT_FALSE(model.failed()) << model.failure();
    EXPECT_EQ(allowsFetch(model, "ann", later, c.annGetsIt), c.allowed) << model.failure();
  }
}

}  // namespace
