#include "relayhub/PendingQueue.h"

namespace Vemora {

PendingQueue::PendingQueue(const PendingQueue& other) : messages_(other.messages_) {
  reindex();
}

PendingQueue& PendingQueue::operator=(const PendingQueue& other) {
  if (this == &other) return *this;
  messages_ = other.messages_;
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
  return true;
}

void PendingQueue::pushBehind(const Message& msg) {
  messages_.push_back(msg);
  index_.emplace(msg.getId(), std::prev(messages_.end()));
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
}

}  // namespace Vemora
