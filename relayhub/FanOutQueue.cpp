/*
 * Keeps pending store operations in a sorted map keyed by path, each with its text, serial, hold,
 * counts and an optional link source name. add records an operation, extract and the erase calls
 * remove operations, and take moves some of them into a StoreBatch. Consecutive copies linked from
 * the same source share one string, which release drops once the map is empty.
 */
#include "relayhub/FanOutQueue.h"

#include <utility>

#include "relayhub/SortedSeek.h"

namespace Vemora {

uint64_t FanOutQueue::serialOf(const std::string& path) const {
  // An unknown path answers serial 0.
  const auto it = copies_.find(path);
  return it == copies_.end() ? 0 : it->second.serial;
}

FanOutQueue::Cursor FanOutQueue::cursor() const {
  Cursor cursor;
  cursor.at_ = copies_.begin();
  return cursor;
}

bool FanOutQueue::contains(Cursor& at, const std::string& path) const {
  // Moves the cursor to where seekFrom lands from its current place, then checks for an exact key
  // match.
  at.at_ = seekFrom(copies_, at.at_, path);
  return at.at_ != copies_.end() && at.at_->first == path;
}

std::shared_ptr<const std::string> FanOutQueue::shared(std::shared_ptr<const std::string>& last,
                                                       const std::string& name) {
  // Copies with the same source name reuse one string while they come in a row, so a thousand
  // copies linked from one name hold a single allocation.
  if (last == nullptr || *last != name) last = std::make_shared<const std::string>(name);
  return last;
}

void FanOutQueue::add(const std::string& path, const StoreBatch::Op& op) {
  Copy copy;
  copy.text = op.text;
  if (!op.linkFrom.empty()) copy.source = shared(lastSource_, op.linkFrom);
  copy.serial = op.serial;
  copy.hold = op.hold;
  copy.counts = op.counts;
  copies_[path] = std::move(copy);
  ++edits_;
}

StoreBatch::Op FanOutQueue::opOf(const Copy& copy) const {
  StoreBatch::Op op;
  op.text = copy.text;
  op.counts = copy.counts;
  op.serial = copy.serial;
  op.linkFrom = copy.source == nullptr ? std::string() : *copy.source;
  op.hold = copy.hold;
  return op;
}

bool FanOutQueue::extract(const std::string& path, StoreBatch::Op& op) {
  const auto it = copies_.find(path);
  if (it == copies_.end()) return false;
  op = opOf(it->second);
  copies_.erase(it);
  ++edits_;
  // An empty map has no copy left that can refer to the remembered source string.
  if (copies_.empty()) release();
  return true;
}

bool FanOutQueue::erase(const std::string& path) {
  if (copies_.erase(path) == 0) return false;
  ++edits_;
  if (copies_.empty()) release();
  return true;
}

void FanOutQueue::eraseBelow(const std::string& folder) {
  // The slash keeps siblings out: for "box" the prefix "box/" matches "box/a" but not "box2/a",
  // and lower_bound starts at the first key that can match.
  const std::string prefix = folder + "/";
  for (auto it = copies_.lower_bound(prefix);
       it != copies_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = copies_.erase(it);
    ++edits_;
  }
  if (copies_.empty()) release();
}

void FanOutQueue::unlinkFrom(const std::string& source) {
  for (auto& entry : copies_) {
    if (entry.second.source != nullptr && *entry.second.source == source) {
      entry.second.source.reset();
      ++edits_;
    }
  }
}

size_t FanOutQueue::take(size_t count, StoreBatch& batch) {
  size_t moved = 0;
  for (auto it = copies_.begin(); it != copies_.end() && moved < count;) {
    // A copy whose source is already an operation of this batch is skipped and stays for a later
    // take.
    if (it->second.source != nullptr && batch.ops.count(*it->second.source) != 0) {
      ++it;
      continue;
    }
    batch.ops[it->first] = opOf(it->second);
    it = copies_.erase(it);
    ++moved;
  }
  if (copies_.empty()) release();
  return moved;
}

// The last broadcast's source name goes with its last copy.
void FanOutQueue::release() {
  lastSource_.reset();
}

}  // namespace Vemora
