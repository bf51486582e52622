/*
 * Tests for StringStream, a list of typed items that turns into text and back. The text is a
 * header line such as "method=none", then one code byte per item, its text, and a zero byte.
 * Writing goes through toString or toStringWith, and reading goes through fromString and then get
 * calls that move a cursor. The tests check each method's header, checksum and header rejection,
 * the bounds of the cursor, and how reading keeps going or stops on bad bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/StringOps.h"
#include "common/StringStream.h"

namespace Vemora {
namespace {

// Returns the text rather than filling an out-parameter, so results can be compared inline.
std::string textOf(const StringStream& stream, int method) {
  std::string out;
  stream.toString(out, method);
  return out;
}

// Uses edge values: an unsigned value above the int32 range, the largest uint64, an empty string,
// and a string with a line end and braces.
void fillMessageLike(StringStream& s) {
  s.putUInt(4000000000u)
      .putString("agent")
      .putString("")
      .putInt(-7)
      .putLong(2147483647)
      .putBool(true)
      .putBool(false)
      .putUInt64(18446744073709551615ull)
      .putString("line1\nline2 {x}");
}

TEST(StringStreamTest, TextForms) {
  StringStream empty;
  // An empty stream gives only the line end, with no method text, even for kMethodNone.
  EXPECT_EQ(textOf(empty, StringStream::kMethodNone), "\n");

  StringStream one;
  one.putString("ab");
  // 16 bytes are the 12 of "method=none\n", then code 1, "ab", and the terminating zero.
  EXPECT_EQ(textOf(one, StringStream::kMethodNone), std::string("method=none\n\x01"
                                                                "ab\0",
                                                                16));
  const std::string body(
      "\x01"
      "ab\0",
      4);
  EXPECT_EQ(textOf(one, StringStream::kMethodChecksum),
            "method=checksum,data=" + StringOps::fromUInt64(StringOps::hash64(body)) + "\n" + body);
  EXPECT_EQ(textOf(one, StringStream::kMethodEncrypt), "method=encrypt\n" + body);
  // An unknown method number gives an empty header line, not a failure.
  EXPECT_EQ(textOf(one, 9), "\n" + body);

  StringStream numbers;
  numbers.putInt(-5).putUInt(5).putBool(false).putUInt64(12);
  // Shows the codes: int is 8, uint is 9, bool is 5 and is written as "0", uint64 is 13. 12 header
  // bytes plus 4+3+3+4 item bytes make 26.
  EXPECT_EQ(textOf(numbers, StringStream::kMethodNone), std::string("method=none\n\x08-5\0\x09"
                                                                    "5\0\x05"
                                                                    "0\0\x0d"
                                                                    "12\0",
                                                                    26));
}

// The items of fillMessageLike with a string item `value` before the item
// at `index` (after the last when `index` is 9).
void fillMessageLikeWith(StringStream& s, size_t index, const std::string& value) {
  const std::vector<std::function<void()>> puts = {
      [&] { s.putUInt(4000000000u); },
      [&] { s.putString("agent"); },
      [&] { s.putString(""); },
      [&] { s.putInt(-7); },
      [&] { s.putLong(2147483647); },
      [&] { s.putBool(true); },
      [&] { s.putBool(false); },
      [&] { s.putUInt64(18446744073709551615ull); },
      [&] { s.putString("line1\nline2 {x}"); },
  };
  // Runs one step past the last put, so an index equal to the item count appends the string at the
  // end.
  for (size_t i = 0; i <= puts.size(); ++i) {
    if (i == index) s.putString(value);
    if (i < puts.size()) puts[i]();
  }
}

// A text put in at any place, by any method, gives the text of a stream
// that holds it as a string item there.
TEST(StringStreamTest, TextWithAStringPutInIsTheTextOfTheStreamHoldingIt) {
  // The value holds zero bytes and a line end, so the comparison also covers bytes that end an
  // item when read back.
  const std::string value = std::string("da\0ta\nline", 11);
  for (const int method :
       {StringStream::kMethodNone, StringStream::kMethodChecksum, StringStream::kMethodEncrypt}) {
    for (const size_t index : {size_t{0}, size_t{3}, size_t{8}, size_t{9}}) {
      SCOPED_TRACE(std::to_string(method) + " at " + std::to_string(index));
      StringStream without;
      fillMessageLike(without);
      StringStream with;
      fillMessageLikeWith(with, index, value);
      std::string text;
      without.toStringWith(text, method, index, value);
      EXPECT_EQ(text, textOf(with, method));
    }
  }
  StringStream empty;
  std::string text;
  empty.toStringWith(text, StringStream::kMethodNone, 0, "x");
  // Unlike the empty case above, inserting into an empty stream gives the full header: 12 + 3 = 15
  // bytes.
  EXPECT_EQ(text, std::string("method=none\n\x01x\0", 15));
}

TEST(StringStreamTest, RoundTripEveryMethod) {
  // 1, 2 and 3 are the numbers parseMethod gives for none, checksum and encrypt.
  for (int method : {1, 2, 3}) {
    StringStream out;
    fillMessageLike(out);
    StringStream in;
    ASSERT_TRUE(in.fromString(textOf(out, method))) << method;
    uint32_t u = 0;
    // The outputs start with values other than the expected ones, so a get that did not write
    // would fail.
    std::string name, empty = "x", data;
    int32_t i = 0, l = 0;
    bool t = false, f = true;
    uint64_t big = 0;
    in.getUInt(u).getString(name).getString(empty).getInt(i).getLong(l).getBool(t).getBool(f);
    in.getUInt64(big).getString(data);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(name, "agent");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(i, -7);
    EXPECT_EQ(l, 2147483647);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(big, 18446744073709551615ull);
    EXPECT_EQ(data, "line1\nline2 {x}");
  }
}

TEST(StringStreamTest, ChecksumAcceptsOriginalAndRejectsAnyChangedByte) {
  StringStream out;
  fillMessageLike(out);
  const std::string text = textOf(out, StringStream::kMethodChecksum);
  StringStream good;
  EXPECT_TRUE(good.fromString(text));

  const size_t bodyStart = text.find('\n') + 1;
  // Only body bytes are flipped. After each rejection, the stream must also hold no readable item.
  for (size_t at = bodyStart; at < text.size(); ++at) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    StringStream bad;
    EXPECT_FALSE(bad.fromString(changed)) << "byte " << at;
    EXPECT_TRUE(bad.atEnd());
  }

  std::string upper = text;
  // The method name is matched without regard to case.
  upper.replace(upper.find("checksum"), 8, "CHECKSUM");
  StringStream caseless;
  EXPECT_TRUE(caseless.fromString(upper));

  std::string trailing = text;
  // Text after the checksum digits and before the line end is accepted, so only the leading digits
  // count.
  trailing.insert(text.find('\n'), "xyz");
  StringStream digitsThenOther;
  EXPECT_TRUE(digitsThenOther.fromString(trailing));

  std::string noData = "method=checksum\n" + text.substr(bodyStart);
  StringStream missing;
  EXPECT_FALSE(missing.fromString(noData));
}

TEST(StringStreamTest, RejectedHeaders) {
  // Also rejected: a key in a different case, an unknown method, an unknown key, and a bare line
  // end, which is what an empty stream writes.
  const std::vector<std::string> texts = {
      std::string("method=none\x01"
                  "ab",
                  14),  // no line end
      "\n",
      "Method=none\n\x01x",
      "method=bogus\n\x01x",
      "a=1\n\x01x",
  };
  for (const std::string& text : texts) {
    StringStream s;
    EXPECT_FALSE(s.fromString(text)) << text;
  }
  StringStream s;
  EXPECT_TRUE(s.fromString("method=NONE\n"));
  EXPECT_TRUE(s.atEnd());
}

TEST(StringStreamTest, UnknownCodeStopsButKeepsEarlierItems) {
  StringStream s;
  // Code 0x11 is unknown. Parsing stops there, so "a" is kept and "c" is never read.
  const std::string text(
      "method=none\n\x01"
      "a\0\x11"
      "b\0\x01"
      "c\0",
      21);
  EXPECT_FALSE(s.fromString(text));
  // The item before the bad piece stays; the cursor was not moved to it.
  EXPECT_TRUE(s.atEnd());
  // A put on an exhausted stream moves the cursor back to the first item, which is how "a" becomes
  // readable.
  s.putBool(true);
  std::string a;
  s.getString(a);
  EXPECT_EQ(a, "a");
}

TEST(StringStreamTest, CursorRules) {
  StringStream s;
  EXPECT_TRUE(s.atEnd());
  int32_t value = 42;
  s.getInt(value);
  EXPECT_EQ(value, 42);

  s.putUInt(9).putInt(8);
  EXPECT_FALSE(s.atEnd());
  // A get whose code does not match skips that item instead of stopping at it.
  s.getInt(value);  // a code 9 item: skipped, output unchanged
  EXPECT_EQ(value, 42);
  s.getInt(value);
  EXPECT_EQ(value, 8);
  EXPECT_TRUE(s.atEnd());

  // Extending an exhausted stream restarts at the first item.
  s.putInt(7);
  uint32_t first = 0;
  s.getUInt(first);
  EXPECT_EQ(first, 9u);
}

TEST(StringStreamTest, FromStringAppendsAndRestartsAtFirstOldItem) {
  StringStream s;
  s.putString("old");
  std::string got;
  s.getString(got);
  ASSERT_TRUE(s.atEnd());
  ASSERT_TRUE(
      s.fromString(std::string("method=none\n\x01"
                               "new\0",
                               17)));
  s.getString(got);
  EXPECT_EQ(got, "old");
  s.getString(got);
  EXPECT_EQ(got, "new");
  EXPECT_TRUE(s.atEnd());
}

TEST(StringStreamTest, BoolAndZeroByteEdgeCases) {
  StringStream s;
  // In 22 bytes, the bool texts are "0", empty, and "yes": "0" reads false, the other two read
  // true.
  ASSERT_TRUE(
      s.fromString(std::string("method=none\n\x05"
                               "0\0\x05\0\x05"
                               "yes\0",
                               22)));
  bool a = true, b = false, c = false;
  s.getBool(a).getBool(b).getBool(c);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);

  // A zero byte inside a string ends the item; the next byte is a code.
  StringStream out;
  // The writer does not escape the zero, so reading sees "x", then an int item 5 closed by the
  // writer's terminator.
  out.putString(
      std::string("x\0\x08"
                  "5",
                  4));
  StringStream in;
  ASSERT_TRUE(in.fromString(textOf(out, StringStream::kMethodNone)));
  std::string first;
  int32_t second = 0;
  in.getString(first).getInt(second);
  EXPECT_EQ(first, "x");
  EXPECT_EQ(second, 5);
}

TEST(StringStreamTest, ParseMethod) {
  EXPECT_EQ(StringStream::parseMethod("none"), 1);
  EXPECT_EQ(StringStream::parseMethod("ChEcKsUm"), 2);
  EXPECT_EQ(StringStream::parseMethod("encrypt"), 3);
  EXPECT_EQ(StringStream::parseMethod(""), 0);
  // A trailing space makes the name unknown, which gives 0, the same as an empty name.
  EXPECT_EQ(StringStream::parseMethod("none "), 0);
}

}  // namespace
}  // namespace Vemora
