#include "relayhub/PendingQueue.h"

#include <algorithm>
#include <set>

namespace Vemora {

PendingQueue::PendingQueue(const PendingQueue& other)
    : messages_(other.messages_), deadline_(other.deadline_) {
  reindex();
}

PendingQueue& PendingQueue::operator=(const PendingQueue& other) {
  if (this == &other) return *this;
  messages_ = other.messages_;
  deadline_ = other.deadline_;
  reindex();
  return *this;
}

PendingQueue::operator std::list<Message>() const {
  return std::list<Message>(begin(), end());
}

void PendingQueue::reindex() {
  index_.clear();
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    index_.emplace(it->getId(), it);
    ++visits_;
  }
}

// The oldest message of an id: the first of its equal keys (multimap::find
// may give any of them).
std::multimap<uint32_t, std::list<Message>::iterator>::const_iterator PendingQueue::oldest(
    uint32_t id) const {
  auto it = index_.lower_bound(id);
  return it != index_.end() && it->first == id ? it : index_.end();
}

const Message* PendingQueue::find(uint32_t id) const {
  auto it = oldest(id);
  return it == index_.end() ? nullptr : &*it->second;
}

std::vector<Message> PendingQueue::all(uint32_t id) const {
  std::vector<Message> out;
  const auto [first, last] = index_.equal_range(id);
  for (auto it = first; it != last; ++it) out.push_back(*it->second);
  return out;
}

bool PendingQueue::pushBack(const Message& msg) {
  if (contains(msg.getId())) return false;
  messages_.push_back(msg);
  index_.emplace(msg.getId(), std::prev(messages_.end()));
  deadline_ = std::min(deadline_, msg.deadlineTicks());
  return true;
}

void PendingQueue::pushBehind(const Message& msg) {
  messages_.push_back(msg);
  index_.emplace(msg.getId(), std::prev(messages_.end()));
  deadline_ = std::min(deadline_, msg.deadlineTicks());
}

bool PendingQueue::erase(uint32_t id) {
  auto it = oldest(id);
  if (it == index_.end()) return false;
  messages_.erase(it->second);
  index_.erase(it);
  return true;
}

void PendingQueue::moveFront(size_t count, std::list<Message>& out) {
  for (size_t i = 0; i < count && !messages_.empty(); ++i) {
    // The front is the oldest of its id, so the first index entry.
    index_.erase(oldest(messages_.front().getId()));
    out.splice(out.end(), messages_, messages_.begin());
    ++visits_;
  }
}

void PendingQueue::clear() {
  messages_.clear();
  index_.clear();
  deadline_ = Message::kNeverTicks;
}

std::vector<uint32_t> PendingQueue::dueBy(uint64_t now) {
  std::vector<uint32_t> due;
  if (now < deadline_) return due;
  // The walk finds the earliest deadline anew among the messages that are
  // not due; the caller may leave a due one queued (a later walk, or the
  // fetch that reaches it, takes it then).
  deadline_ = Message::kNeverTicks;
  std::set<uint32_t> seen;
  for (const Message& msg : messages_) {
    ++visits_;
    if (msg.remainingMs(now) != 0) {
      deadline_ = std::min(deadline_, msg.deadlineTicks());
    } else if (seen.insert(msg.getId()).second) {
      due.push_back(msg.getId());
    }
  }
  return due;
}

}  // namespace Vemora
