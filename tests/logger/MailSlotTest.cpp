/*
 * Sends records from an IPCClient to a MailSlot receiver by name and checks what receive hands
 * back. The client formats a record with recordText and sends it, or sends raw text with sendRaw,
 * which reports failure by its result where a MailSlot sender throws an IPCException carrying a
 * code, a text and a system message. Names match whatever their case. A receiver's end lives as a
 * socket file under the lock folder. A client that lost its receiver fails one send and then
 * reaches the next receiver of that name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <list>
#include <string>

#include "logger/IPCClient.h"
#include "logger/IPCException.h"
#include "logger/MailSlot.h"
#include "platform/LockFolder.h"
#include "platform/Mailslot.h"

using Vemora::IPC;
using Vemora::IPCClient;
using Vemora::IPCException;
using Vemora::MailSlot;

namespace {

// receive appends every record waiting for the receiver, in the order sent; an empty list means
// nothing was waiting.
std::list<std::string> drain(MailSlot& receiver) {
  std::list<std::string> messages;
  receiver.receive(messages);
  return messages;
}

}  // namespace

TEST(MailSlotTest, RecordText) {
  // Each field is followed by the escape byte, so an empty middle field still holds its place
  // while an empty last field adds nothing: "Vemora" is 6 bytes, its separator 7, "LOGMSG" 13,
  // separator 14, empty field's separator 15, "x" 16, separator 17, which makes 18 with the zero
  // byte.
  const std::string record = IPCClient::recordText("LOGMSG", "", "x", "");
  EXPECT_EQ(record, "Vemora\x1BLOGMSG\x1B\x1Bx\x1B");
  EXPECT_EQ(record.size() + 1, 18u);  // with the closing zero byte
  EXPECT_EQ(IPCClient::recordText("LOGMSG", "", "x", "y"), "Vemora\x1BLOGMSG\x1B\x1Bx\x1By\x1B");
}

TEST(MailSlotTest, ClientRecordsArriveInOrder) {
  // The client below names it in lower case and still reaches it, so names match regardless of
  // case.
  MailSlot receiver(IPC::kReceiver, "Test_Ipc_A");
  EXPECT_TRUE(drain(receiver).empty());
  IPCClient client("test_ipc_a");
  for (const char* body : {"1", "2", "3"}) EXPECT_TRUE(client.send("LOGMSG", "", body, ""));
  // The literals are split after each separator because a hex escape takes every hex digit that
  // follows it, so the digit written straight after it would become part of the escape.
  EXPECT_EQ(drain(receiver), (std::list<std::string>{"Vemora\x1BLOGMSG\x1B\x1B"
                                                     "1\x1B",
                                                     "Vemora\x1BLOGMSG\x1B\x1B"
                                                     "2\x1B",
                                                     "Vemora\x1BLOGMSG\x1B\x1B"
                                                     "3\x1B"}));
  EXPECT_TRUE(drain(receiver).empty());
}

TEST(MailSlotTest, WrongDirectionAndDuplicateReceiver) {
  MailSlot receiver(IPC::kReceiver, "Test_Ipc_B");
  try {
    // A receiver may only receive: sending throws code 3, and a sender that tries to receive
    // throws code 4.
    receiver.send("x");
    FAIL() << "a receiver sent";
  } catch (const IPCException& e) {
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.text(), "IPC: Receiver cannot send. (Code: 4.3)");
  }
  MailSlot sender(IPC::kLocalSender, "Test_Ipc_B");
  std::list<std::string> out;
  try {
    sender.receive(out);
    FAIL() << "a sender received";
  } catch (const IPCException& e) {
    EXPECT_EQ(e.code(), 4);
  }
  try {
    // The same name in other case counts as taken; the exception's message holds the system's
    // error number as text.
    MailSlot second(IPC::kReceiver, "TEST_IPC_B");
    FAIL() << "two receivers of one name";
  } catch (const IPCException& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(e.message(), "183");
  }
}

TEST(MailSlotTest, SenderRecoversWhenTheReceiverAppearsOrRestarts) {
  IPCClient client("Test_Ipc_C");
  // With no receiver yet, sendRaw only returns false, while a MailSlot sender throws code 5 with a
  // non-empty system message.
  EXPECT_FALSE(client.sendRaw("lost"));
  MailSlot sender(IPC::kLocalSender, "Test_Ipc_C");
  try {
    sender.send("lost");
    FAIL() << "sent without receiver";
  } catch (const IPCException& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.text(), "IPC: Unable to send message. (Code: 4.5)");
    EXPECT_FALSE(e.message().empty());
  }
  {
    // The end of this scope destroys the receiver, so the client's next send finds none.
    MailSlot receiver(IPC::kReceiver, "Test_Ipc_C");
    EXPECT_TRUE(client.sendRaw("first"));
    EXPECT_EQ(drain(receiver), std::list<std::string>{"first"});
  }
  // The receiver went away: the kept handle fails once and is dropped.
  EXPECT_FALSE(client.sendRaw("lost"));
  // A new receiver of the same name gets the client's next record without any new client.
  MailSlot restarted(IPC::kReceiver, "Test_Ipc_C");
  EXPECT_TRUE(client.sendRaw("again"));
  EXPECT_EQ(drain(restarted), std::list<std::string>{"again"});
}

// A receiver killed outright leaves its socket file; the client finds no
// receiver there, and a receiver started afterwards takes the name and
// gets the client's next record.
TEST(MailSlotTest, ReceiverStartedAfterOneWasKilledGetsTheRecords) {
  IPCClient client("Test_Ipc_Killed");
  // The threadsafe style runs the death statement in a fresh run of the test binary, so the killed
  // receiver lives in another process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MailSlot core(IPC::kReceiver, "Test_Ipc_Killed");
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  struct stat info {};
  // The killed receiver's socket file stays behind, under the name in lower case.
  const std::string leftover = platform::lockFolder() + "/slot-test_ipc_killed";
  ASSERT_EQ(::lstat(leftover.c_str(), &info), 0);
  ASSERT_TRUE(S_ISSOCK(info.st_mode));
  // The leftover socket has nobody reading it, so this send fails before the new receiver takes
  // the name.
  EXPECT_FALSE(client.sendRaw("lost"));
  MailSlot restarted(IPC::kReceiver, "Test_Ipc_Killed");
  EXPECT_TRUE(client.sendRaw("again"));
  EXPECT_EQ(drain(restarted), std::list<std::string>{"again"});
}

// A receiver that does not read: a send that finds it full is refused at
// once (never waited for) and says so; every send either arrives or is
// refused, and sending works again as soon as the receiver has read.
TEST(MailSlotTest, FullReceiverRefusesSends) {
  MailSlot receiver(IPC::kReceiver, "Test_Ipc_Full");
  IPCClient client("Test_Ipc_Full");
  const std::string body(1000, 'x');
  size_t sent = 0;
  size_t refused = 0;
  // sent counts every attempt, refused ones included, because the loop's increment runs after both
  // branches; that is why received records plus refusals must equal sent.
  for (; sent < 100000 && refused < 10; ++sent) {
    if (client.sendRaw(body)) continue;
    ++refused;
    // A refusal reports no system resources at once rather than waiting for room.
    EXPECT_EQ(client.lastError(), platform::kErrorNoSystemResources);
  }
  ASSERT_EQ(refused, 10u);
  EXPECT_EQ(drain(receiver).size() + refused, sent);
  EXPECT_TRUE(client.sendRaw("again"));
  EXPECT_EQ(drain(receiver), std::list<std::string>{"again"});
}
