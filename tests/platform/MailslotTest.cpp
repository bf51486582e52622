#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/Env.h"
#include "platform/Mailslot.h"
#include "support/ScopeGuard.h"

using platform::Mailslot;

namespace {

// Writes as the log forwarding does: a full socket gives the receiver's
// reader time to make room. False when the receiver does not make room.
bool deliver(Mailslot& sender, const std::string& message) {
  while (!sender.write(message.data(), message.size())) {
    if (platform::lastError() != platform::kErrorNoSystemResources) return false;
    if (!sender.waitForRoom(5000)) return false;
  }
  return true;
}

// A lock folder of its own for one test, not made yet.
std::string freshLockFolder(const std::string& leaf) {
  return platform::getEnv("VEMORA_TEST_ROOT").value() + "/" + leaf;
}

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// True when a new sender of `name` reaches `receiver`.
bool reaches(const std::string& name, Mailslot& receiver, const std::string& message) {
  auto sender = Mailslot::open(name);
  if (!sender || !sender->write(message.data(), message.size())) return false;
  std::string got;
  return receiver.read(got) && got == message;
}

}  // namespace

TEST(MailslotTest, OneReceiverPerNameCaseInsensitive) {
  auto first = Mailslot::create("Test_Slot_A");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Mailslot::create("test_slot_a"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorAlreadyExists);
  first.reset();
  EXPECT_NE(Mailslot::create("TEST_SLOT_A"), nullptr);
}

TEST(MailslotTest, OpenWithoutReceiverFails) {
  EXPECT_EQ(Mailslot::open("Test_No_Receiver"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
}

TEST(MailslotTest, MessagesArriveWholeAndInOrder) {
  auto receiver = Mailslot::create("Test_Slot_B");
  ASSERT_NE(receiver, nullptr);
  uint32_t size = 0;
  ASSERT_TRUE(receiver->nextMessageSize(size));
  EXPECT_EQ(size, platform::kMailslotNoMessage);
  auto sender = Mailslot::open("test_slot_b");
  ASSERT_NE(sender, nullptr);
  const std::string messages[] = {"one", std::string("two\0x", 5), ""};
  for (const std::string& m : messages) ASSERT_TRUE(sender->write(m.data(), m.size()));
  for (const std::string& m : messages) {
    ASSERT_TRUE(receiver->nextMessageSize(size));
    EXPECT_EQ(size, m.size());
    std::string got;
    ASSERT_TRUE(receiver->read(got));
    EXPECT_EQ(got, m);
  }
  ASSERT_TRUE(receiver->nextMessageSize(size));
  EXPECT_EQ(size, platform::kMailslotNoMessage);
  EXPECT_FALSE(receiver->write("x", 1));
  std::string ignored;
  EXPECT_FALSE(sender->read(ignored));
}

// The kernel keeps only a few datagrams per socket; the receiver keeps
// 1000 messages or 1 MiB, whichever comes first, while it does not read.
TEST(MailslotTest, ReceiverHoldsABurstLargerThanTheSocketQueue) {
  const struct {
    int threads, perThread;
    size_t size;
  } rows[] = {{4, 250, 100}, {2, 5, 100 * 1024}};
  for (const auto& row : rows) {
    auto receiver = Mailslot::create("Test_Slot_Burst");
    ASSERT_NE(receiver, nullptr);
    std::vector<std::thread> writers;
    std::vector<int> refused(row.threads, 0);
    for (int t = 0; t < row.threads; ++t) {
      writers.emplace_back([&, t]() {
        auto sender = Mailslot::open("Test_Slot_Burst");
        if (!sender) {
          refused[t] = row.perThread;
          return;
        }
        for (int i = 0; i < row.perThread; ++i) {
          std::string m = std::to_string(t) + " " + std::to_string(i) + " ";
          m.resize(row.size, 'x');
          if (!deliver(*sender, m)) ++refused[t];
        }
      });
    }
    for (auto& w : writers) w.join();
    for (int t = 0; t < row.threads; ++t) EXPECT_EQ(refused[t], 0) << row.size;
    // Every message arrives whole, each sender's in its order.
    std::vector<int> next(row.threads, 0);
    int total = 0;
    uint32_t size = 0;
    while (receiver->nextMessageSize(size) && size != platform::kMailslotNoMessage) {
      std::string got;
      ASSERT_TRUE(receiver->read(got));
      ASSERT_EQ(got.size(), row.size);
      const int t = std::stoi(got);
      ASSERT_GE(t, 0);
      ASSERT_LT(t, row.threads);
      EXPECT_EQ(std::stoi(got.substr(got.find(' ') + 1)), next[t]++) << row.size;
      ++total;
    }
    EXPECT_EQ(total, row.threads * row.perThread) << row.size;
  }
}

TEST(MailslotTest, WritesNeverBlockOnAReceiverThatDoesNotRead) {
  auto receiver = Mailslot::create("Test_Slot_C");
  ASSERT_NE(receiver, nullptr);
  auto sender = Mailslot::open("Test_Slot_C");
  ASSERT_NE(sender, nullptr);
  const std::string message(1000, 'x');
  size_t accepted = 0;
  while (accepted < 100000 && deliver(*sender, message)) ++accepted;
  EXPECT_GE(accepted, platform::kMailslotQueueMessages);
  EXPECT_LT(accepted, 100000u);
  // Full for good: a write is refused at once, and waiting does not help.
  EXPECT_FALSE(sender->write(message.data(), message.size()));
  EXPECT_EQ(platform::lastError(), platform::kErrorNoSystemResources);
  EXPECT_FALSE(sender->waitForRoom(0));
  // Reading makes room again for the same handle.
  std::string got;
  ASSERT_TRUE(receiver->read(got));
  uint32_t size = 0;
  ASSERT_TRUE(receiver->nextMessageSize(size));  // tops the queue up from the socket
  EXPECT_TRUE(sender->write("y", 1));
  size_t read = 1;
  while (receiver->nextMessageSize(size) && size != platform::kMailslotNoMessage) {
    ASSERT_TRUE(receiver->read(got));
    ++read;
  }
  EXPECT_EQ(read, accepted + 1);
  EXPECT_EQ(got, "y");
}

TEST(MailslotTest, WritesFailOnceTheReceiverIsGone) {
  auto receiver = Mailslot::create("Test_Slot_D");
  ASSERT_NE(receiver, nullptr);
  auto sender = Mailslot::open("Test_Slot_D");
  ASSERT_NE(sender, nullptr);
  receiver.reset();
  EXPECT_FALSE(sender->write("x", 1));
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
  receiver = Mailslot::create("Test_Slot_D");
  ASSERT_NE(receiver, nullptr);
  EXPECT_FALSE(sender->write("x", 1));  // the old handle stays dead
  EXPECT_TRUE(Mailslot::open("Test_Slot_D")->write("y", 1));
}

// The receiver's socket file sits in the lock folder, which only this user
// can use, and the file itself gives others no access.
TEST(MailslotTest, ReceiverSocketFileIsPrivateToTheUser) {
  const std::string folder = freshLockFolder("slot-private");
  const auto locks = testsupport::setEnvForScope("VEMORA_LOCK_DIR", folder);
  const std::string file = folder + "/slot-test_private%20slot";
  {
    auto receiver = Mailslot::create("Test_Private Slot");
    ASSERT_NE(receiver, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(reaches("TEST_PRIVATE SLOT", *receiver, "hello"));
  }
  EXPECT_FALSE(isSocket(file));  // a receiver that goes takes its file along
}

// A default folder that others can write is not this user's: no receiver
// is bound there and no sender sends there.
TEST(MailslotTest, DefaultFolderOthersCanWriteIsRefused) {
  const std::string runtime = freshLockFolder("slot-runtime");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string folder = runtime + "/vemora";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const auto given = testsupport::setEnvForScope("VEMORA_LOCK_DIR", std::nullopt);
  const auto xdg = testsupport::setEnvForScope("XDG_RUNTIME_DIR", runtime);
  if (::geteuid() == 0) GTEST_SKIP() << "root's default folder is /run/vemora";
  EXPECT_EQ(Mailslot::create("Test_Unsafe_Slot"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
  EXPECT_EQ(Mailslot::open("Test_Unsafe_Slot"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
}

// A receiver that died leaves its socket file behind; nothing answers on
// it, so senders find no receiver and a new receiver takes the name.
TEST(MailslotTest, SocketFileOfADeadReceiverDoesNotBlockANewOne) {
  const std::string folder = freshLockFolder("slot-stale");
  const auto locks = testsupport::setEnvForScope("VEMORA_LOCK_DIR", folder);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends without any clean-up, as a killed receiver does.
  EXPECT_EXIT(std::_Exit(Mailslot::create("Test_Stale_Slot") ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(isSocket(folder + "/slot-test_stale_slot"));
  EXPECT_EQ(Mailslot::open("Test_Stale_Slot"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
  auto receiver = Mailslot::create("test_stale_slot");
  ASSERT_NE(receiver, nullptr);
  EXPECT_TRUE(reaches("Test_Stale_Slot", *receiver, "after"));
}

// What holds the name keeps it: a live receiver, and a file that is no
// socket.
TEST(MailslotTest, NameHeldByALiveReceiverOrAnotherFileIsRefused) {
  const std::string folder = freshLockFolder("slot-taken");
  const auto locks = testsupport::setEnvForScope("VEMORA_LOCK_DIR", folder);
  auto receiver = Mailslot::create("Test_Taken_Slot");
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(Mailslot::create("test_taken_slot"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorAlreadyExists);
  EXPECT_TRUE(reaches("Test_Taken_Slot", *receiver, "still mine"));

  const std::string other = folder + "/slot-test_other_file";
  std::ofstream(other) << "not a socket";
  EXPECT_EQ(Mailslot::create("Test_Other_File"), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorAlreadyExists);
  std::ostringstream kept;
  kept << std::ifstream(other).rdbuf();
  EXPECT_EQ(kept.str(), "not a socket");
}
