// What a refused request gives back (TakeBack): the copy a box held as
// handed out, which the request withdrew because it reuses the id, comes
// back in memory and on disk (where the withdrawal waited, with no write),
// unless a confirmation, CLEAR or another request reached that box's id
// while the request was undecided.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "relayhub/MessageBox.h"
#include "relayhub/RHBackup.h"
#include "relayhub/StoreRequest.h"
#include "relayhub/TakeBack.h"
#include "relayhub/TestState.h"
#include "support/FaultFile.h"

using relayhub_test::TestState;
using Vemora::Address;
using Vemora::CopyState;
using Vemora::Message;
using Vemora::MessageBox;
using Vemora::RHBackup;
using Vemora::StoreRequest;
using Vemora::TakeBack;

namespace {

const Address kBob("bob", "pc");

Message msg(uint32_t id, const std::string& data) {
  Message m(id);
  m.setSource("alice", "pc");
  m.setTarget(kBob);
  m.setData(data);
  return m;
}

struct Case {
  const char* name;
  // What happens between the refused landing and the take-back.
  std::function<void(TakeBack&)> meanwhile;
  bool givenBack;
};

TEST(TakeBackTest, ARefusedRequestGivesBackTheHeldCopyItWithdrewUnlessTouchedSince) {
  const std::vector<Case> cases = {
      {"nothing", [](TakeBack&) {}, true},
      {"a confirmation of another id in the box", [](TakeBack& t) { t.touched(kBob, 801); }, true},
      {"a confirmation of the id in another box",
       [](TakeBack& t) { t.touched(Address("carol", "pc"), 800); }, true},
      {"a confirmation of the id in the box", [](TakeBack& t) { t.touched(kBob, 800); }, false},
      {"a CLEAR of the box", [](TakeBack& t) { t.touchedBox(kBob); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestState state;
    RHBackup store;
    store.setDirectory(state.windows);
    std::map<Address, MessageBox> boxes;
    MessageBox& box = boxes.emplace(kBob, MessageBox(&store, kBob)).first->second;
    ASSERT_TRUE(box.addMessage(msg(800, "first")));
    std::list<Message> out;
    box.extract(out, 20);
    ASSERT_TRUE(box.addUnconfirmed(out.front()));
    box.markReceived(out.front());
    store.setGroupCommit(true);
    TakeBack takeBack(boxes, store, TakeBack::Broadcasts{});

    // The resend of 800 withdraws bob's held copy and queues itself.
    StoreRequest request;
    request.id = 800;
    request.source = Address("alice", "pc");
    store.beginRequest();
    takeBack.begin(request);
    takeBack.withdrawing(box, 800, CopyState::Cause::kReusedId);
    box.removeUnconfirmed(800);
    takeBack.adding(box, 800);
    ASSERT_TRUE(box.addMessage(msg(800, "first")));
    request.needs = store.endRequest();
    takeBack.end();
    EXPECT_EQ(takeBack.watched(), 1u);

    const test_support::FaultFile faults(state.native + ".faults", true);
    faults.fill("unsent/~800.");
    const uint64_t batch = store.openBatch();
    EXPECT_FALSE(store.sync());
    ASSERT_EQ(store.batchState(batch, request.needs), RHBackup::BatchState::kFailed);
    c.meanwhile(takeBack);
    takeBack.settle(request, false);
    EXPECT_EQ(takeBack.watched(), 0u);
    // The withdrawal never reached the disk: the copy comes back with no
    // write, which the full disk would refuse.
    EXPECT_EQ(store.hasPending(), !c.givenBack) << "given back by a write";
    faults.makeRoom("unsent/~800.");
    ASSERT_TRUE(store.sync());

    EXPECT_FALSE(box.hasPending(800)) << "the refused copy stayed";
    EXPECT_EQ(box.unconfirmed().count(800), c.givenBack ? 1u : 0u);
    // Received: given back, its held copy is its only file.
    EXPECT_EQ(state.exists("msgboxes/bob__pc/unconfirmed/800.txt"), c.givenBack);
    EXPECT_FALSE(state.exists("msgboxes/bob__pc/unsent/800.txt"));
    store.setGroupCommit(false);
  }
}

// carol's refused 960 (a plain message reusing the id of a listed
// broadcast) had cleared ann's no-broadcast mark of it: the mark comes back
// with the refusal, in memory and in ann's box file, while the broadcast
// is listed.
TEST(TakeBackTest, ARefusedRequestGivesBackTheNoBroadcastMarksItCleared) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "no longer listed");
    TestState state;
    RHBackup store;
    store.setDirectory(state.windows);
    std::map<Address, MessageBox> boxes;
    const Address ann("ann", "pc");
    MessageBox& box = boxes.emplace(ann, MessageBox(&store, ann)).first->second;
    box.addNoBroadcast(960);
    store.setGroupCommit(true);
    TakeBack::Broadcasts broadcasts;
    broadcasts.listed = [listed](uint32_t id) {
      return listed ? std::optional<Message>(Message(id)) : std::nullopt;
    };
    TakeBack takeBack(boxes, store, broadcasts);
    StoreRequest request;
    request.id = 960;
    request.source = Address("carol", "pc");
    takeBack.begin(request);
    takeBack.unmarking(box, 960);
    box.removeNoBroadcast(960);
    takeBack.end();
    takeBack.settle(request, false);
    ASSERT_TRUE(store.sync());
    EXPECT_EQ(box.noBroadcast().count(960), listed ? 1u : 0u);
    EXPECT_EQ(state.read("msgboxes/ann__pc/msgbox.txt").find("960") != std::string::npos, listed);
    store.setGroupCommit(false);
  }
}

}  // namespace
