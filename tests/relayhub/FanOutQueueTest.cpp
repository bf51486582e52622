// The copies of a broadcast that wait to land hold the text the store noted
// for them, one string for all, both while queued and once taken out.
#include <gtest/gtest.h>

#include <string>

#include "relayhub/FanOutQueue.h"

using Vemora::FanOutQueue;
using Vemora::SharedText;
using Vemora::StoreBatch;

namespace {

TEST(FanOutQueue, QueuedCopiesKeepTheNotedTextSharedWhenTheyLand) {
  const SharedText text(std::string(64 * 1024, 'b'));
  FanOutQueue queue;
  for (int box = 0; box < 3; ++box) {
    StoreBatch::Op op;
    op.text = text;
    op.linkFrom = "/s/broadcast/7.txt";
    op.serial = static_cast<uint64_t>(box) + 1;
    queue.add("/s/msgboxes/b" + std::to_string(box) + "__h/unsent/7.txt", op);
  }
  StoreBatch::Op extracted;
  ASSERT_TRUE(queue.extract("/s/msgboxes/b0__h/unsent/7.txt", extracted));
  EXPECT_TRUE(extracted.text.sharedWith(text));
  EXPECT_EQ(extracted.linkFrom, "/s/broadcast/7.txt");

  StoreBatch batch;
  EXPECT_EQ(queue.take(10, batch), 2u);
  ASSERT_EQ(batch.ops.size(), 2u);
  for (const auto& [path, op] : batch.ops) {
    EXPECT_TRUE(op.text.sharedWith(text)) << path;
    EXPECT_EQ(op.linkFrom, "/s/broadcast/7.txt") << path;
  }
  EXPECT_TRUE(queue.empty());
}

}  // namespace
