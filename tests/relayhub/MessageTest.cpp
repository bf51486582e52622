#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <vector>

#include "common/ObjectFiler.h"
#include "common/StringStream.h"
#include "common/TickTimer.h"
#include "platform/Clock.h"
#include "platform/Env.h"
#include "relayhub/Message.h"
#include "support/ScopeGuard.h"
#include "support/TextFiles.h"

using Vemora::Address;
using Vemora::Message;
using Vemora::ObjectFiler;
using Vemora::StringStream;

namespace {

int64_t now() {
  return platform::unixTime();
}

// The item codes and value texts of a stream text, in order.
std::vector<std::pair<int, std::string>> items(const std::string& text) {
  std::vector<std::pair<int, std::string>> out;
  const size_t eol = text.find('\n');
  size_t start = eol + 1;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    out.emplace_back(text[start], text.substr(start + 1, i - start - 1));
    start = i + 1;
  }
  return out;
}

Message sample() {
  Message m(77);
  m.setSource("Sender", "HostA");
  m.setTarget(Address("Target", "HostB"));
  m.setType(Message::kData);
  m.setPriority(Message::kHigh);
  m.setHeader("hdr");
  m.setData("payload");
  return m;
}

TEST(MessageIds, NeverZeroAndSpacedBySeedEvenWithoutHostName) {
  // An empty host name hashes to 0; the seed must still give distinct ids.
  const auto hostName = testsupport::setEnvForScope("vemora_hostname", std::string());
  std::set<uint32_t> seen;
  uint32_t previous = Message::makeId();
  const uint32_t step = Message::makeId() - previous;
  previous += step;
  EXPECT_NE(step, 0u);
  for (int i = 0; i < 10000; ++i) {
    const uint32_t id = Message::makeId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id - previous, step);
    EXPECT_TRUE(seen.insert(id).second);
    previous = id;
  }
  EXPECT_NE(Message().getId(), Message().getId());
  EXPECT_EQ(Message(5).getId(), 5u);
  EXPECT_NE(Message(0).getId(), 0u);
}

TEST(MessageFields, DefaultsAndSetters) {
  Message m;
  EXPECT_EQ(m.getType(), 0);
  EXPECT_EQ(m.getPriority(), 0);
  EXPECT_EQ(m.getTimeoutTicks(), 3600000u);
  EXPECT_NEAR(m.getTimeout() - m.getCreationTime(), 3600, 1);
  EXPECT_NEAR(m.getCreationTime(), now(), 2);
  EXPECT_FALSE(m.hasTimedOut());
  m.setTarget(Address("UPPER", "Case.Host"));
  EXPECT_EQ(m.getTarget(), Address("upper", "case.host"));
  m.setSource("A", "B");
  EXPECT_EQ(m.getSource(), Address("a", "b"));
}

// A copy shares its data with the message instead of a string of its own
// (a broadcast's copy in every box), and setting either one's data leaves
// the other's as it was.
TEST(MessageFields, CopiesShareTheirDataUntilOneIsSet) {
  Message m;
  m.setData(std::string(4096, 'd'));
  Message copy(m);
  Message assigned;
  assigned = m;
  EXPECT_EQ(copy.getData().data(), m.getData().data());
  EXPECT_EQ(assigned.getData().data(), m.getData().data());
  EXPECT_TRUE(copy.sameAs(m));
  copy.setData("other");
  EXPECT_EQ(m.getData(), std::string(4096, 'd'));
  EXPECT_EQ(copy.getData(), "other");
  EXPECT_FALSE(copy.sameContent(m));
  assigned.releaseData();
  EXPECT_EQ(assigned.getData(), "");
  EXPECT_EQ(m.getData().size(), 4096u);
}

TEST(MessageFields, Timeouts) {
  Message m;
  m.setTimeout(0);
  EXPECT_EQ(m.getTimeout(), Message::kNeverSeconds);
  EXPECT_EQ(m.getTimeoutTicks(), Message::kNeverTicks);
  EXPECT_FALSE(m.hasTimedOut());
  EXPECT_EQ(m.deadlineTicks(), Message::kNeverTicks);
  m.setTimeout(1200);
  EXPECT_NEAR(m.getTimeout(), now() + 1200, 2);
  EXPECT_EQ(m.getTimeoutTicks(), 1200000u);
  // Beyond 2,147,483 seconds the milliseconds no longer fit in 32 bits.
  m.setTimeout(3000000);
  EXPECT_EQ(m.getTimeoutTicks(), 3000000000ull);
  m.setTimeout(4000000000u);
  EXPECT_LT(m.getTimeout(), Message::kNeverSeconds);
  EXPECT_EQ(m.getTimeoutTicks(), 4000000000000ull);
  // A deadline saturates instead of wrapping.
  m.setCreationTicks(UINT64_MAX - 5);
  m.setTimeoutTicks(100);
  EXPECT_EQ(m.deadlineTicks(), UINT64_MAX - 1);
  m.setTimeoutTicks(0);
  m.setCreationTicks(0);
  EXPECT_TRUE(m.hasTimedOut());
}

TEST(MessageWire, FieldsInTheirOrder) {
  Message m = sample();
  m.setCreationTime(static_cast<int32_t>(now() - 10));
  StringStream stream;
  m.toStream(stream);
  std::string text;
  stream.toString(text, 1);
  ASSERT_EQ(text.substr(0, 12), "method=none\n");
  const auto got = items(text);
  const std::vector<int> codes = {9, 1, 1, 1, 1, 8, 8, 1, 1, 10, 10, 5, 5, 13};
  ASSERT_EQ(got.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(got[i].first, codes[i]) << i;
  EXPECT_EQ(got[0].second, "77");
  EXPECT_EQ(got[1].second, "sender");
  EXPECT_EQ(got[2].second, "hosta");
  EXPECT_EQ(got[3].second, "target");
  EXPECT_EQ(got[4].second, "hostb");
  EXPECT_EQ(got[5].second, "3");
  EXPECT_EQ(got[6].second, "1");
  EXPECT_EQ(got[7].second, "hdr");
  EXPECT_EQ(got[8].second, "payload");
  EXPECT_NEAR(std::stoi(got[9].second), -10, 2);
  EXPECT_NEAR(std::stoi(got[10].second), 3600, 2);
  EXPECT_EQ(got[11].second, "0");
  EXPECT_EQ(got[12].second, "0");
  EXPECT_NEAR(std::stod(got[13].second), 3600000, 2000);
}

TEST(MessageWire, RoundTripKeepsFieldsAndRemainingTime) {
  Message m = sample();
  m.setBroadcast(true);
  m.setTimeoutTicks(5000);
  StringStream out;
  m.toStream(out);
  std::string text;
  out.toString(text, 1);
  StringStream in;
  ASSERT_TRUE(in.fromString(text));
  Message back(1);
  EXPECT_EQ(back.fromStream(in), 14);
  EXPECT_EQ(back.getId(), 77u);
  EXPECT_EQ(back.getSource(), m.getSource());
  EXPECT_EQ(back.getTarget(), m.getTarget());
  EXPECT_EQ(back.getType(), Message::kData);
  EXPECT_EQ(back.getPriority(), Message::kHigh);
  EXPECT_EQ(back.getHeader(), "hdr");
  EXPECT_EQ(back.getData(), "payload");
  EXPECT_TRUE(back.isBroadcast());
  EXPECT_LE(back.getTimeoutTicks(), 5000u);
  EXPECT_GT(back.getTimeoutTicks(), 3000u);
}

// The text handed out is built without a stream of the whole message; it
// must be the stream's text byte for byte, whatever the data holds.
TEST(MessageWire, TextIsTheStreamsText) {
  const testsupport::ScopeGuard frozenTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard frozenSeconds([] { platform::setUnixTimeSource(nullptr); });
  platform::setTickSource([] { return 123456u; });
  platform::setUnixTimeSource([] { return int64_t{1800000000}; });
  for (const std::string& data :
       {std::string(), std::string("payload"), std::string("a\0b", 3), std::string(1 << 20, 'L')}) {
    SCOPED_TRACE(data.size());
    Message m = sample();
    m.setData(data);
    m.setTimeoutTicks(5000);
    StringStream stream;
    m.toStream(stream);
    std::string expected;
    stream.toString(expected, StringStream::kMethodNone);
    std::string text;
    m.toText(text);
    EXPECT_TRUE(text == expected);
  }
}

// The stored text is built without the data in a tree; it must be the
// tree's text byte for byte, escapes included.
TEST(MessageStore, StoredTextIsTheTreesText) {
  // Both clocks stand still: the text keeps the time left and the second
  // it ends by, and the two texts are made apart.
  const testsupport::ScopeGuard frozenTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard frozenWall([] { platform::setWallClockMsSource(nullptr); });
  platform::setTickSource([] { return 123456u; });
  platform::setWallClockMsSource([] { return int64_t{1800000000} * 1000 + 999; });
  for (const std::string& data : {std::string(), std::string(" {a&b}\n\t "), std::string("a\0b", 3),
                                  std::string(1 << 20, 'L')}) {
    SCOPED_TRACE(data.size());
    Message m = sample();
    m.setData(data);
    m.setTimeoutTicks(5000);
    ObjectFiler filer;
    ASSERT_TRUE(m.save(filer));
    std::string expected;
    filer.toString(expected);
    std::string text;
    ASSERT_TRUE(m.storedText(text));
    EXPECT_TRUE(text == expected);
  }
}

// A stream built item by item, as a peer might send it.
struct Peer {
  StringStream s;
  Peer& head(uint32_t id) {
    s.putUInt(id).putString("src").putString("SrcHost").putString("Dst").putString("DstHost");
    s.putInt(2).putInt(0).putString("h").putString("d");
    return *this;
  }
};

TEST(MessageWire, TimeoutsFromAPeer) {
  struct Case {
    int32_t created, timeout;
    bool withRemaining;
    uint64_t remaining;
    uint64_t expectTicks;  // UINT64_MAX: never
    bool timedOut;
  };
  const Case cases[] = {
      {0, Message::kNeverSeconds, false, 0, Message::kNeverTicks, false},
      {0, 100, false, 0, 100000, false},
      {0, -100, false, 0, 0, true},
      {0, 100, true, Message::kNeverTicks, Message::kNeverTicks, false},
      {0, 100, true, 0, 0, true},
      {0, 100, true, 7000, 7000, false},
      // Values that would overflow 32-bit arithmetic on the clock.
      {INT32_MAX - 1, INT32_MAX - 1, false, 0, 0, false},
      {INT32_MIN + 1, INT32_MIN + 1, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    Peer p;
    p.head(9);
    p.s.putLong(c.created).putLong(c.timeout).putBool(false).putBool(false);
    if (c.withRemaining) p.s.putUInt64(c.remaining);
    Message m;
    m.fromStream(p.s);
    if (c.expectTicks == 0 && !c.timedOut) {
      EXPECT_GT(m.getTimeoutTicks(), 0u);  // far ahead, clamped
      EXPECT_LT(m.getTimeout(), Message::kNeverSeconds);
    } else {
      EXPECT_EQ(m.getTimeoutTicks(), c.expectTicks) << c.timeout;
    }
    EXPECT_EQ(m.hasTimedOut(), c.timedOut) << c.timeout;
    EXPECT_GE(m.getCreationTime(), 0);
    // Names from the wire keep their case.
    EXPECT_EQ(m.getSource(), Address("src", "SrcHost"));
    EXPECT_EQ(m.getTarget(), Address("Dst", "DstHost"));
  }
}

TEST(MessageWire, MissingItemsKeepTheFieldsAndAreCounted) {
  StringStream s;
  s.putUInt(5).putString("only").putString("two");
  Message m = sample();
  EXPECT_EQ(m.fromStream(s), 3);
  EXPECT_EQ(m.getId(), 5u);
  EXPECT_EQ(m.getSource(), Address("only", "two"));
  EXPECT_EQ(m.getData(), "payload");

  StringStream empty;
  Message none;
  EXPECT_EQ(none.fromStream(empty), 0);
}

TEST(MessageStore, SaveAndLoad) {
  Message m = sample();
  m.setTimeout(0);
  m.setNotify(true);
  m.setHeader(" leading blank");
  m.setData("line1\nline2 {x} & \t");
  ObjectFiler out;
  ASSERT_TRUE(m.save(out));
  std::string text;
  out.toString(text);
  EXPECT_NE(text.find("Message(object)"), std::string::npos);
  EXPECT_NE(text.find("TimeoutTicks(uint){18446744073709551615}"), std::string::npos);
  ObjectFiler in;
  ASSERT_TRUE(in.parse(text));
  Message back(1);
  ASSERT_TRUE(back.load(in));
  EXPECT_EQ(back.getId(), 77u);
  EXPECT_EQ(back.getSource(), m.getSource());
  EXPECT_EQ(back.getTarget(), m.getTarget());
  EXPECT_EQ(back.getHeader(), m.getHeader());
  EXPECT_EQ(back.getData(), m.getData());
  EXPECT_EQ(back.getTimeout(), Message::kNeverSeconds);
  EXPECT_EQ(back.getTimeoutTicks(), Message::kNeverTicks);
  EXPECT_TRUE(back.isNotify());
  EXPECT_FALSE(back.hasTimedOut());

  ObjectFiler other;
  ASSERT_TRUE(other.parse("Other(object){}\n"));
  EXPECT_FALSE(back.load(other));
}

TEST(MessageStore, PassedTimeoutIsStoredAsZero) {
  Message m = sample();
  m.setCreationTicks(0);
  m.setTimeoutTicks(10);
  ObjectFiler out;
  ASSERT_TRUE(m.save(out));
  EXPECT_NE(out.toString().find("TimeoutTicks(uint){0}"), std::string::npos);
  ObjectFiler in;
  ASSERT_TRUE(in.parse(out.toString()));
  Message back;
  ASSERT_TRUE(back.load(in));
  EXPECT_TRUE(back.hasTimedOut());
}

// The whole seconds of a fixed test clock: the second of the stored end.
constexpr int64_t kSecond = 1800000000;

// The milliseconds a message has left now.
uint64_t leftNow(const Message& m) {
  return m.remainingMs(static_cast<uint64_t>(Vemora::TickTimer().now()));
}

// Every stored text keeps the wall-clock second its message ends by, a
// plain message's too: read back 3 s later it has the 2 s left of its 5,
// and 6 s later nothing, however often it is read.
TEST(MessageStore, AStoredMessageKeepsTheSecondItEndsBy) {
  int64_t second = kSecond;
  const testsupport::ScopeGuard frozenTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard frozenSeconds([] { platform::setUnixTimeSource(nullptr); });
  platform::setTickSource([] { return 123456u; });
  platform::setUnixTimeSource([&second] { return second; });
  Message m = sample();
  m.setTimeoutTicks(5000);
  std::string text;
  ASSERT_TRUE(m.storedText(text));
  EXPECT_NE(text.find("Expiry(int){" + std::to_string(kSecond + 5) + "}"), std::string::npos);
  const struct {
    int64_t later;
    uint64_t left;
  } reads[] = {{3, 2000}, {3, 2000}, {6, 0}};
  for (const auto& read : reads) {
    SCOPED_TRACE(read.later);
    second = kSecond + read.later;
    ObjectFiler in;
    ASSERT_TRUE(in.parse(text));
    Message back;
    ASSERT_TRUE(back.load(in));
    EXPECT_EQ(leftNow(back), read.left);
  }
}

// The stored end is the second its ticks end it by, rounded up: a
// restart never ends it before its time.
TEST(MessageStore, TheStoredEndIsRoundedUpToTheSecond) {
  const testsupport::ScopeGuard frozenTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard frozenWall([] { platform::setWallClockMsSource(nullptr); });
  platform::setTickSource([] { return 123456u; });
  const struct {
    int64_t ms;  // of the wall clock after kSecond when stored
    int64_t end;
  } cases[] = {{0, kSecond + 3}, {1, kSecond + 4}, {840, kSecond + 4}, {999, kSecond + 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    platform::setWallClockMsSource([ms = c.ms] { return kSecond * 1000 + ms; });
    Message m = sample();
    m.setTimeoutTicks(3000);
    std::string text;
    ASSERT_TRUE(m.storedText(text));
    EXPECT_NE(text.find("Expiry(int){" + std::to_string(c.end) + "}"), std::string::npos);
  }
  Message never = sample();
  never.setTimeout(0);
  std::string text;
  ASSERT_TRUE(never.storedText(text));
  EXPECT_EQ(text.find("Expiry("), std::string::npos);
}

// A stored text read back at a start: the time it has left by its stored
// end ("Expiry"), or, written by an earlier version without one, by its
// file's last write plus the time it had left then ("TimeoutTicks"); never
// more than that time. All times in milliseconds after kSecond.
struct StoredEndCase {
  const char* name;
  bool keepsEnd;      // the text has its "Expiry"
  int64_t storedAt;   // the wall clock when the text was made (5000 ms left)
  int64_t writtenAt;  // the file's last write
  int64_t readAt;     // the wall clock when it is read back
  uint64_t left;      // milliseconds left after the read
};

void PrintTo(const StoredEndCase& c, std::ostream* os) {
  *os << c.name;
}

class MessageStoredEndTest : public ::testing::TestWithParam<StoredEndCase> {};

TEST_P(MessageStoredEndTest, AReadTextEndsByWhenItWasStored) {
  const StoredEndCase& c = GetParam();
  int64_t wall = kSecond * 1000 + c.storedAt;
  const testsupport::ScopeGuard frozenTicks([] { platform::setTickSource(nullptr); });
  const testsupport::ScopeGuard frozenWall([] { platform::setWallClockMsSource(nullptr); });
  platform::setTickSource([] { return 123456u; });
  platform::setWallClockMsSource([&wall] { return wall; });
  Message m = sample();
  m.setTimeoutTicks(5000);
  std::string stored;
  ASSERT_TRUE(m.storedText(stored));
  ASSERT_NE(stored.find("Expiry("), std::string::npos);
  const std::string text = c.keepsEnd ? stored : testsupport::linesWithout(stored, "Expiry(");
  wall = kSecond * 1000 + c.readAt;
  ObjectFiler in;
  ASSERT_TRUE(in.parseWhole(text));
  Message back;
  ASSERT_TRUE(back.load(in, [&c] { return kSecond * 1000 + c.writtenAt; }));
  EXPECT_EQ(leftNow(back), c.left);
  EXPECT_EQ(back.hasTimedOut(), c.left == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MessageStoredEndTest,
    ::testing::Values(
        // Its end, x+5.840 s, kept as x+6.
        StoredEndCase{"ByItsEndRoundedUp", true, 840, 840, 2500, 3500},
        StoredEndCase{"ByItsEndWhateverTheWriteTime", true, 840, -100000, 2500, 3500},
        StoredEndCase{"ByItsEndNeverLongerThanItsTicks", true, 0, 0, -10000, 5000},
        StoredEndCase{"PastItsEnd", true, 0, 0, 5000, 0},
        StoredEndCase{"WithoutAnEndByItsWriteTime", false, 0, 840, 2840, 3000},
        StoredEndCase{"WithoutAnEndPastItsWriteTimeAndTicks", false, 0, 0, 6000, 0},
        StoredEndCase{"WithoutAnEndNeverLongerThanItsTicks", false, 0, 10000, 0, 5000}),
    [](const ::testing::TestParamInfo<StoredEndCase>& info) { return info.param.name; });

TEST(MessageDump, LinesAndEscapes) {
  Message m = sample();
  m.setTimeout(0);
  m.setBroadcast(true);
  m.setData(std::string("a\rb\xE9\tz"));
  const std::string d = m.dump("   ");
  EXPECT_EQ(d.substr(0, d.find("   Created : ")),
            "   ID      : 77\n   Type    : DATA\n   Priority: HIGH\n"
            "   Source  : sender@hosta\n   Target  : target@hostb\n");
  EXPECT_NE(d.find("   Timeout : Never\n   Header  : hdr\n   (Broadcast message)\n   Data:\n"),
            std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 15), "a&#13;b&#-23;\tz");
  m.setTimeout(100);
  const std::string in = m.dump("");
  EXPECT_TRUE(in.find("Timeout : In 99 seconds\n") != std::string::npos ||
              in.find("Timeout : In 100 seconds\n") != std::string::npos)
      << in;
  m.setTimeoutTicks(0);
  EXPECT_NE(m.dump("").find("Timeout : TIMED OUT!\n"), std::string::npos);
  EXPECT_EQ(Message::typeName(9), "UNDEF");
  EXPECT_EQ(Message::priorityName(2), "LOW");
  EXPECT_EQ(Message::idToText(4294967295u), "4294967295");
}

// Every line of a dump begins with its prefix, each line of the data too:
// data that holds line ends cannot start a line of the log around it.
TEST(MessageDump, EveryDataLineBeginsWithThePrefix) {
  const struct {
    std::string data;
    std::string tail;  // the dump from its "Data:" line on
    std::string bare;  // the data as the dump without a prefix writes it
  } cases[] = {
      {"", "   Data:\n   ", ""},
      {"one", "   Data:\n   one", "one"},
      {"data\nERROR    2026-12-13T19:00:00 x",
       "   Data:\n   data\n   ERROR    2026-12-13T19:00:00 x",
       "data\nERROR    2026-12-13T19:00:00 x"},
      {"\n\nend\n", "   Data:\n   \n   \n   end\n   ", "\n\nend\n"},
      {"a\r\nb", "   Data:\n   a&#13;\n   b", "a&#13;\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Message m = sample();
    m.setData(c.data);
    const std::string d = m.dump("   ");
    ASSERT_NE(d.find("\n   Data:\n"), std::string::npos) << d;
    EXPECT_EQ(d.substr(d.find("   Data:\n")), c.tail);
    for (size_t at = d.find('\n'); at != std::string::npos; at = d.find('\n', at + 1)) {
      EXPECT_EQ(d.compare(at + 1, 3, "   "), 0) << d;
    }
    // Without a prefix (the connections log indents on its own) the data's
    // lines are as they came.
    const std::string bare = m.dump("");
    EXPECT_EQ(bare.substr(bare.find("Data:\n") + 6), c.bare);
  }
}

TEST(MessageHeaders, WhichAreNeverHeldUnconfirmed) {
  const std::pair<std::string, bool> cases[] = {
      {"RAVEN", true}, {"raven", false}, {"NOCACHE", true}, {"xNOCACHEy", true}, {"RAVEN2", false}};
  for (const auto& [header, uncached] : cases) {
    Message m;
    m.setHeader(header);
    EXPECT_EQ(m.isUncached(), uncached) << header;
  }
}

}  // namespace
