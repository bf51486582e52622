// A sorted set of addresses kept in two blocks however many it holds: the
// names and hosts back to back in one text, and a sorted index into it.
// The record of a broadcast names every box it reached; as a tree of
// nodes, each with its own strings, those thousands of small blocks were
// spread through the heap among the fan-out's passing notes and kept
// those pages after the notes were gone. Two growing blocks lie together
// (and, once large, are mappings of their own that go back whole).
// Only grows: a record is dropped as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relayhub/Address.h"

namespace Vemora {

class AddressSet {
  struct Entry {
    size_t offset;  // of the name in text_; the host follows it
    uint32_t nameSize;
    uint32_t hostSize;
  };

 public:
  // Walks the set in order. What it yields is a copy it keeps (refilled at
  // each step, so a walk allocates only for its longest address): valid
  // until the iterator moves.
  class const_iterator {
   public:
    const Address& operator*() const { return current_; }
    const Address* operator->() const { return &current_; }
    const_iterator& operator++();
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    friend class AddressSet;
    const_iterator(const AddressSet* set, size_t at);
    void fill();

    const AddressSet* set_;
    size_t at_;
    Address current_;
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  size_t count(const Address& address) const;
  // True when the address was not in the set.
  bool insert(const Address& address);
  // Room for `addresses` more entries holding `textBytes` more bytes of
  // names and hosts, so that a set filled at once takes no more than it
  // needs.
  void reserve(size_t addresses, size_t textBytes);

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size()); }

 private:
  std::string_view nameOf(const Entry& e) const { return {text_.data() + e.offset, e.nameSize}; }
  std::string_view hostOf(const Entry& e) const {
    return {text_.data() + e.offset + e.nameSize, e.hostSize};
  }
  // Address's order: by name, then host, each compared byte-wise.
  bool before(const Entry& e, const Address& address) const;
  // Where the address is or would go.
  size_t lowerBound(const Address& address) const;
  bool holds(size_t at, const Address& address) const;

  std::vector<Entry> entries_;  // sorted
  std::string text_;
};

}  // namespace Vemora
