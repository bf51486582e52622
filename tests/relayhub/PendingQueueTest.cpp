// The queue of a box's waiting messages and its index by id: in step through
// every change, copies and moves, and lookups that walk nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "relayhub/PendingQueue.h"

using Vemora::Message;
using Vemora::PendingQueue;

namespace {

Message msg(uint32_t id, const std::string& data = "") {
  Message m(id);
  m.setData(data.empty() ? "data " + std::to_string(id) : data);
  return m;
}

std::vector<uint32_t> ids(const PendingQueue& queue) {
  std::vector<uint32_t> out;
  for (const Message& m : queue) out.push_back(m.getId());
  return out;
}

// What the index answers for ids 1 to 9 must be what the queue holds.
void expectInStep(const PendingQueue& queue) {
  const std::vector<uint32_t> held = ids(queue);
  for (uint32_t id = 1; id <= 9; ++id) {
    const bool queued = std::find(held.begin(), held.end(), id) != held.end();
    EXPECT_EQ(queue.contains(id), queued) << id;
    const Message* found = queue.find(id);
    ASSERT_EQ(found != nullptr, queued) << id;
    if (found != nullptr) {
      EXPECT_EQ(found->getId(), id);
    }
  }
}

TEST(PendingQueue, TheIndexFollowsEveryChange) {
  PendingQueue queue;
  for (uint32_t id : {1u, 2u, 3u, 4u, 5u}) EXPECT_TRUE(queue.pushBack(msg(id)));
  // An id already queued is refused: the caller replaces it by removing it.
  EXPECT_FALSE(queue.pushBack(msg(3, "second")));
  EXPECT_EQ(queue.find(3)->getData(), "data 3");
  EXPECT_EQ(ids(queue), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  expectInStep(queue);

  EXPECT_TRUE(queue.erase(3));
  EXPECT_FALSE(queue.erase(3));
  EXPECT_TRUE(queue.pushBack(msg(3, "again")));
  EXPECT_EQ(ids(queue), (std::vector<uint32_t>{1, 2, 4, 5, 3}));
  EXPECT_EQ(queue.back().getData(), "again");
  expectInStep(queue);

  std::list<Message> out{msg(9)};
  queue.moveFront(2, out);
  std::vector<uint32_t> moved;
  for (const Message& m : out) moved.push_back(m.getId());
  EXPECT_EQ(moved, (std::vector<uint32_t>{9, 1, 2}));
  EXPECT_EQ(ids(queue), (std::vector<uint32_t>{4, 5, 3}));
  expectInStep(queue);
  // More than it holds: all of it, and the ids can be queued anew.
  queue.moveFront(10, out);
  EXPECT_TRUE(queue.empty());
  expectInStep(queue);
  EXPECT_TRUE(queue.pushBack(msg(4)));
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  expectInStep(queue);
}

TEST(PendingQueue, CopiesAndMovesKeepTheirOwnIndex) {
  PendingQueue original;
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(original.pushBack(msg(id)));
  PendingQueue copy(original);
  PendingQueue assigned;
  ASSERT_TRUE(assigned.pushBack(msg(7)));
  assigned = original;
  for (PendingQueue* q : {&copy, &assigned}) {
    // Found in the copy itself, not in the queue it was made from.
    const Message* found = q->find(2);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, original.find(2));
    EXPECT_TRUE(q->erase(2));
    expectInStep(*q);
    EXPECT_FALSE(q->contains(7));
  }
  EXPECT_EQ(ids(original), (std::vector<uint32_t>{1, 2, 3}));
  expectInStep(original);

  PendingQueue moved(std::move(original));
  EXPECT_TRUE(moved.erase(2));
  EXPECT_EQ(ids(moved), (std::vector<uint32_t>{1, 3}));
  expectInStep(moved);
  PendingQueue target;
  target = std::move(moved);
  EXPECT_TRUE(target.erase(3));
  EXPECT_EQ(ids(target), (std::vector<uint32_t>{1}));
  expectInStep(target);
  // A plain list copy for callers that keep one.
  const std::list<Message> plain = target;
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain.front().getId(), 1u);
}

TEST(PendingQueue, LookupsInALongQueueWalkNothing) {
  constexpr uint32_t kMessages = 100000;
  PendingQueue queue;
  for (uint32_t id = 1; id <= kMessages; ++id) ASSERT_TRUE(queue.pushBack(msg(id)));
  const uint64_t before = queue.visits();
  for (uint32_t id = 1; id <= kMessages; id += 97) {
    EXPECT_TRUE(queue.contains(id));
    EXPECT_EQ(queue.find(id)->getId(), id);
  }
  EXPECT_FALSE(queue.contains(kMessages + 1));
  EXPECT_TRUE(queue.erase(kMessages / 2));
  EXPECT_TRUE(queue.pushBack(msg(kMessages / 2)));
  EXPECT_EQ(queue.visits(), before);
  // Handing out walks only what it hands out; a full walk counts every step.
  std::list<Message> out;
  queue.moveFront(20, out);
  EXPECT_EQ(queue.visits(), before + 20);
  size_t walked = 0;
  for (auto it = queue.begin(); it != queue.end(); ++it) ++walked;
  EXPECT_EQ(queue.visits(), before + 20 + walked);
}

// Which messages have timed out by a tick: each id once, oldest first, and
// the queue walked only once the earliest deadline queued has come.
TEST(PendingQueue, TimedOutMessagesAreFoundOnceTheEarliestDeadlineHasCome) {
  const auto timed = [](uint32_t id, uint64_t created, uint64_t timeout) {
    Message m = msg(id);
    m.setCreationTicks(created);
    m.setTimeoutTicks(timeout);
    return m;
  };
  PendingQueue queue;
  ASSERT_TRUE(queue.pushBack(timed(1, 1000, 200)));
  ASSERT_TRUE(queue.pushBack(timed(2, 1000, Message::kNeverTicks)));
  ASSERT_TRUE(queue.pushBack(timed(3, 1000, 500)));
  uint64_t walked = queue.visits();
  EXPECT_TRUE(queue.dueBy(1199).empty());
  EXPECT_EQ(queue.visits(), walked) << "walked before any deadline";
  EXPECT_EQ(queue.dueBy(1200), std::vector<uint32_t>{1});
  EXPECT_GT(queue.visits(), walked);
  ASSERT_TRUE(queue.erase(1));
  // The next deadline is 3's: nothing is walked before it.
  walked = queue.visits();
  EXPECT_TRUE(queue.dueBy(1499).empty());
  EXPECT_EQ(queue.visits(), walked);
  // A message due sooner lowers the deadline; replies of one id count once.
  queue.pushBehind(timed(4, 1000, 100));
  queue.pushBehind(timed(4, 1000, 100));
  EXPECT_EQ(queue.dueBy(1100), std::vector<uint32_t>{4});
  EXPECT_EQ(queue.dueBy(1500), (std::vector<uint32_t>{3, 4}));
  queue.clear();
  walked = queue.visits();
  EXPECT_TRUE(queue.dueBy(UINT64_MAX - 1).empty());
  EXPECT_EQ(queue.visits(), walked);
}

}  // namespace

namespace {

// Messages queued behind one of their id: lookups, removals and moves take
// the oldest of the id first, and the copy keeps their order.
TEST(PendingQueueBehind, TheOldestOfAnIdGoesFirst) {
  PendingQueue queue;
  ASSERT_TRUE(queue.pushBack(msg(4, "first")));
  ASSERT_TRUE(queue.pushBack(msg(5)));
  queue.pushBehind(msg(4, "second"));
  queue.pushBehind(msg(4, "third"));
  EXPECT_FALSE(queue.pushBack(msg(4, "refused")));
  EXPECT_EQ(queue.find(4)->getData(), "first");
  const PendingQueue copy = queue;
  ASSERT_TRUE(queue.erase(4));
  EXPECT_EQ(queue.find(4)->getData(), "second");
  std::list<Message> out;
  queue.moveFront(1, out);  // 5
  queue.moveFront(1, out);  // the second 4
  EXPECT_EQ(queue.find(4)->getData(), "third");
  queue.moveFront(1, out);
  EXPECT_FALSE(queue.contains(4));
  EXPECT_TRUE(queue.empty());
  std::vector<std::string> order;
  for (const Message& m : copy) order.push_back(m.getData());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "data 5", "second", "third"}));
  EXPECT_EQ(copy.find(4)->getData(), "first");
}

}  // namespace
