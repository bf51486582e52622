#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "relayhub/AddressSet.h"

using Vemora::Address;
using Vemora::AddressSet;

namespace {

std::vector<Address> walk(const AddressSet& set) {
  std::vector<Address> out;
  for (const Address& a : set) out.push_back(a);
  return out;
}

void expectSameAs(const AddressSet& set, const std::set<Address>& model) {
  EXPECT_EQ(walk(set), std::vector<Address>(model.begin(), model.end()));
  EXPECT_EQ(set.size(), model.size());
  EXPECT_EQ(set.empty(), model.empty());
}

// Names and hosts share one text: a name that is a prefix of another, the
// same bytes split differently between name and host, bytes above 0x7f
// (ordered as unsigned, as std::string orders them), an embedded NUL and
// empty parts must each stay a distinct address in Address's order.
TEST(AddressSet, KeepsAddressOrderWhereNamesAndHostsShareBytes) {
  const std::vector<Address> inserts = {
      {"ab", "c"}, {"a", "bc"}, {"abc", ""},   {"", "abc"},    {"a", "bc"},
      {"b", "h"},  {"a", "b"},  {"\xff", "h"}, {"a\xe9", "h"}, {std::string("a\0b", 3), "h"},
      {"a", "bc"}, {"ab", "c"}, {"", ""},      {"zz", "h"},    {"ab", "cd"}};
  AddressSet set;
  std::set<Address> model;
  for (const Address& a : inserts) {
    SCOPED_TRACE(a.toText());
    EXPECT_EQ(set.insert(a), model.insert(a).second);
    expectSameAs(set, model);
    for (const Address& probe : inserts) EXPECT_EQ(set.count(probe), model.count(probe));
  }
  EXPECT_EQ(set.count(Address("abc", "d")), 0u);
  EXPECT_EQ(set.count(Address("a", "bcd")), 0u);
}

// A broadcast's record is filled in order after one reserve; a message's
// in any order. Both against a std::set, with repeats, across growth.
TEST(AddressSet, MatchesASetForSortedAndScatteredInserts) {
  const struct {
    const char* name;
    bool reserved;
    unsigned step;  // walk the names with this stride (1: in order)
  } cases[] = {{"sorted, reserved", true, 1}, {"sorted", false, 1}, {"scattered", false, 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned n = 1000;
    std::vector<Address> all;
    for (unsigned i = 0; i < n; ++i) all.emplace_back("agent-" + std::to_string(10000 + i), "host");
    AddressSet set;
    if (c.reserved) set.reserve(n, n * 14);
    std::set<Address> model;
    for (unsigned k = 0; k < 2 * n; ++k) {
      const Address& a = all[(k * c.step) % n];
      ASSERT_EQ(set.insert(a), model.insert(a).second) << k;
    }
    expectSameAs(set, model);
    EXPECT_EQ(set.count(all[0]), 1u);
    EXPECT_EQ(set.count(Address("agent-9999", "host")), 0u);
  }
}

TEST(AddressSet, CopiesAreIndependent) {
  AddressSet set;
  set.insert(Address("bob", "h"));
  AddressSet copy = set;
  copy.insert(Address("amy", "h"));
  EXPECT_EQ(walk(set), std::vector<Address>{Address("bob", "h")});
  EXPECT_EQ(walk(copy), (std::vector<Address>{Address("amy", "h"), Address("bob", "h")}));
  const AddressSet empty;
  EXPECT_TRUE(walk(empty).empty());
  EXPECT_EQ(empty.count(Address("bob", "h")), 0u);
}

}  // namespace
