// The text a broadcast's copies share in the store's open batch: copies
// hold one string, and changing one (an append) leaves the others as they
// were.
#include <gtest/gtest.h>

#include <string>

#include "relayhub/SharedText.h"

using Vemora::SharedText;

namespace {

// Copy construction and copy assignment both share the source's buffer, shown by equal data()
// pointers. The append on second gives it its own string, so text and first keep the original 4096
// characters.
TEST(SharedText, CopiesHoldOneStringAndAnAppendGetsItsOwn) {
  const SharedText text(std::string(4096, 'w'));
  SharedText first = text;
  SharedText second;
  second = first;
  EXPECT_TRUE(first.sharedWith(text));
  EXPECT_TRUE(second.sharedWith(text));
  EXPECT_EQ(first.str().data(), text.str().data());
  second += "more";
  EXPECT_FALSE(second.sharedWith(text));
  EXPECT_EQ(second.str(), std::string(4096, 'w') + "more");
  EXPECT_EQ(text.str(), std::string(4096, 'w'));
  EXPECT_EQ(first.str(), std::string(4096, 'w'));
}

// Equality looks at contents, not at the buffer: two separately built "same" values are equal. A
// default-constructed value equals one built from "", and each operator!= result is checked as the
// opposite of operator==.
TEST(SharedText, ComparesByContentsAndStandsForAString) {
  struct Case {
    SharedText a;
    SharedText b;
    bool equal;
  };
  const SharedText one("same");
  const Case cases[] = {
      {one, one, true},
      {SharedText("same"), SharedText(std::string("same")), true},
      {SharedText("same"), SharedText("other"), false},
      {SharedText(), SharedText(""), true},
      {SharedText(), SharedText("x"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.str() << " / " << c.b.str();
    EXPECT_EQ(c.a != c.b, !c.equal) << c.a.str() << " / " << c.b.str();
  }
  const SharedText held("text");
  // A SharedText binds directly to a const std::string&.
  const std::string& plain = held;
  EXPECT_EQ(plain, "text");
  EXPECT_TRUE(SharedText().empty());
  EXPECT_EQ(SharedText().str(), "");
}

}  // namespace
