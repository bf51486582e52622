// The messages waiting in one box, in arrival order, one per id but for the
// replies queued behind one of their id (pushBehind), with an index by id
// kept in step with the queue: finding, replacing or
// removing a message costs a logarithm of the queue's length, so a box with
// tens of thousands of waiting messages does not slow down the sweeps and
// confirmations that ask about one id at a time.
//
// Every step of a walk over the queue (its iterators, a copy, a move to the
// front's receiver) is counted in visits(): tests tell by it that a lookup
// walked nothing.
//
// Thread-safety: none; owned by its box (one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <vector>

#include "relayhub/Message.h"

namespace Vemora {

class PendingQueue {
 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Message;
    using difference_type = std::ptrdiff_t;
    using pointer = const Message*;
    using reference = const Message&;

    const_iterator() = default;
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    const_iterator& operator++() {
      ++it_;
      ++*visits_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() {
      --it_;
      ++*visits_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return it_ == other.it_; }
    bool operator!=(const const_iterator& other) const { return it_ != other.it_; }

   private:
    friend class PendingQueue;
    const_iterator(std::list<Message>::const_iterator it, uint64_t* visits)
        : it_(it), visits_(visits) {}
    std::list<Message>::const_iterator it_;
    uint64_t* visits_ = nullptr;
  };

  PendingQueue() = default;
  // A copy gets its own index (the source's points into the source).
  PendingQueue(const PendingQueue& other);
  PendingQueue& operator=(const PendingQueue& other);
  // A moved list keeps its nodes, so the index stays valid.
  PendingQueue(PendingQueue&& other) noexcept = default;
  PendingQueue& operator=(PendingQueue&& other) noexcept = default;
  ~PendingQueue() = default;

  size_t size() const { return messages_.size(); }
  bool empty() const { return messages_.empty(); }
  const Message& front() const { return messages_.front(); }
  const Message& back() const { return messages_.back(); }
  const_iterator begin() const { return const_iterator(messages_.begin(), &visits_); }
  const_iterator end() const { return const_iterator(messages_.end(), &visits_); }
  // A plain copy of the queue, oldest first.
  operator std::list<Message>() const;

  bool contains(uint32_t id) const { return index_.count(id) != 0; }
  // The oldest queued message of that id, or null.
  const Message* find(uint32_t id) const;
  // Every queued message of that id, oldest first (the replies of one
  // request), found through the index.
  std::vector<Message> all(uint32_t id) const;
  // Appends the message; false (nothing changed) when its id is queued
  // already: the caller removes the older ones first. The refusal must be
  // heeded (a caller that took the message for queued would count and
  // store another).
  [[nodiscard]] bool pushBack(const Message& msg);
  // Appends the message even when its id is queued already: it waits
  // behind the older ones of its id.
  void pushBehind(const Message& msg);
  // Removes the oldest message of that id; false when none is queued.
  bool erase(uint32_t id);
  // Moves the oldest `count` messages (all when fewer) to the end of `out`.
  void moveFront(size_t count, std::list<Message>& out);
  void clear();
  // The ids of the messages that have timed out by tick `now`, oldest
  // first, each once. The queue is walked only once the earliest deadline
  // of what was queued has come (a removal may leave that deadline early,
  // which costs one walk more, never late), so a box of messages that
  // time out late or never costs a sweep nothing.
  std::vector<uint32_t> dueBy(uint64_t now);

  // Steps walked over the queue so far.
  uint64_t visits() const { return visits_; }

 private:
  void reindex();
  std::multimap<uint32_t, std::list<Message>::iterator>::const_iterator oldest(uint32_t id) const;

  std::list<Message> messages_;
  // No queued message times out before this tick (kNeverTicks: none can).
  uint64_t deadline_ = Message::kNeverTicks;
  // Messages of one id in queue order (a multimap keeps equal keys in the
  // order they were added).
  std::multimap<uint32_t, std::list<Message>::iterator> index_;
  mutable uint64_t visits_ = 0;
};

}  // namespace Vemora
