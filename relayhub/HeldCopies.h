// The held copies of one box, read as a map from message id to the held
// message. A view over the box's copy states (CopyState), which alone say
// what the box holds: nothing here is kept in step by hand.
//
// Thread-safety: none; read on its box's thread, while the box lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "relayhub/CopyState.h"
#include "relayhub/Message.h"

namespace Vemora {

class HeldCopies {
 public:
  using States = std::map<uint32_t, CopyState>;
  // An entry: the id and its held message.
  using Entry = std::pair<uint32_t, const Message&>;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    // What `->` gives: the entry, kept alive for the expression.
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };

    Iterator(States::const_iterator at, States::const_iterator end);
    Entry operator*() const { return Entry(at_->first, *at_->second.heldCopy()); }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void skipUnheld();
    States::const_iterator at_;
    States::const_iterator end_;
  };

  explicit HeldCopies(const States& states) : states_(&states) {}

  Iterator begin() const { return Iterator(states_->begin(), states_->end()); }
  Iterator end() const { return Iterator(states_->end(), states_->end()); }
  Iterator find(uint32_t id) const;
  size_t count(uint32_t id) const { return find(id) == end() ? 0 : 1; }
  // Throws std::out_of_range when the id is not held, as a map does.
  const Message& at(uint32_t id) const;
  size_t size() const;
  bool empty() const { return begin() == end(); }
  // A copy of the held messages by id.
  operator std::map<uint32_t, Message>() const;

 private:
  const States* states_;
};

}  // namespace Vemora
