// What the forwarder counts and tells when the receiver is missing: a
// receiver that was never there is ignored (counted, never told, whatever
// fills the queue meanwhile); one that took records and went is told.
#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "logger/IPC.h"
#include "logger/LogForwarder.h"
#include "logger/MailSlot.h"
#include "platform/Mailslot.h"

using Vemora::IPC;
using Vemora::LogForwarder;
using Vemora::MailSlot;

namespace {

// The notes a forwarder gave its sink, from whichever thread.
class Notes {
 public:
  LogForwarder::Sink sink() {
    return [this](const std::string& note) {
      std::lock_guard<std::mutex> guard(lock_);
      notes_.push_back(note);
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> notes_;
};

}  // namespace

// No receiver ever: every record is dropped as "no receiver", also those
// the queue had no room for while the thread found none, and no note
// tells of them, neither while they go on nor at the stop.
TEST(LogForwarderTest, AReceiverThatWasNeverThereIsCountedNotTold) {
  const std::string name = "Test_Fwd_Never";
  ASSERT_EQ(platform::Mailslot::open(name), nullptr);
  Notes notes;
  LogForwarder forwarder(name, "LOGMSG", notes.sink());
  ASSERT_TRUE(forwarder.post("first"));
  ASSERT_TRUE(
      logtest::waitFor([&]() { return forwarder.dropped(LogForwarder::kNoReceiver) == 1; }));
  // Far more than the queue holds, back to back.
  const uint64_t burst = LogForwarder::kQueueRecords * 3;
  for (uint64_t i = 0; i < burst; ++i) forwarder.post("record " + std::to_string(i));
  forwarder.stop();
  EXPECT_EQ(forwarder.dropped(LogForwarder::kNoReceiver), burst + 1);
  EXPECT_EQ(forwarder.droppedTotal(), burst + 1);
  EXPECT_EQ(forwarder.forwarded(), 0u);
  EXPECT_TRUE(notes.all().empty()) << notes.all().front();
}

// A receiver that took a record and went away: the records that find
// none are told, as "no receiver".
TEST(LogForwarderTest, AReceiverThatWentIsTold) {
  const std::string name = "Test_Fwd_Went";
  Notes notes;
  LogForwarder forwarder(name, "LOGMSG", notes.sink());
  {
    MailSlot receiver(IPC::kReceiver, name);
    ASSERT_TRUE(forwarder.post("taken"));
    ASSERT_TRUE(logtest::waitFor([&]() { return forwarder.forwarded() == 1; }));
  }
  ASSERT_TRUE(forwarder.post("lost"));
  ASSERT_TRUE(logtest::waitFor([&]() { return !notes.all().empty(); }));
  forwarder.stop();
  EXPECT_EQ(forwarder.dropped(LogForwarder::kNoReceiver), 1u);
  EXPECT_EQ(forwarder.droppedTotal(), 1u);
  const std::vector<std::string> told = notes.all();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "1 log record(s) were not forwarded to the mailslot \"" + name +
                         "\": 1 because no receiver had the mailslot open.");
}
