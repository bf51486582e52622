/*
 * Keeps ids sorted and unique. They live in a two-slot array while there are at most kInPlace of
 * them, and in the vector once there are more. size_ alone decides which storage holds the valid
 * ids, so any change that crosses the limit moves them: insert copies the slots out, and settle
 * copies them back. Lookups binary-search whichever storage data() points at.
 */
#include "relayhub/IdSet.h"

#include <algorithm>
#include <utility>

namespace Vemora {

IdSet::IdSet(std::initializer_list<uint32_t> ids) {
  assign(std::vector<uint32_t>(ids));
}

IdSet::IdSet(const IdSet& other) {
  *this = other;
}

IdSet& IdSet::operator=(const IdSet& other) {
  // Rebuilt through assign, so the copy lands in place or spilled according to its own size.
  if (this != &other) assign(std::vector<uint32_t>(other.begin(), other.end()));
  return *this;
}

IdSet::IdSet(IdSet&& other) noexcept {
  *this = std::move(other);
}

IdSet& IdSet::operator=(IdSet&& other) noexcept {
  if (this == &other) return *this;
  inPlace_ = other.inPlace_;
  spilled_ = std::move(other.spilled_);
  size_ = other.size_;
  // Leaves the source empty and in place, so it can be used again.
  other.spilled_.clear();
  other.size_ = 0;
  return *this;
}

size_t IdSet::count(uint32_t id) const {
  return std::binary_search(begin(), end(), id) ? 1 : 0;
}

bool IdSet::insert(uint32_t id) {
  const size_t at = static_cast<size_t>(std::lower_bound(begin(), end(), id) - begin());
  if (at < size_ && data()[at] == id) return false;
  // Example: {3, 9} plus 5 gives at = 1. Both slots are full, so they spill to the vector as {3,
  // 9}, and 5 goes in at index 1, giving {3, 5, 9}.
  if (size_ < kInPlace) {
    std::copy_backward(inPlace_.begin() + static_cast<std::ptrdiff_t>(at),
                       inPlace_.begin() + static_cast<std::ptrdiff_t>(size_),
                       inPlace_.begin() + static_cast<std::ptrdiff_t>(size_ + 1));
    inPlace_[at] = id;
  } else {
    if (size_ == kInPlace) spilled_.assign(inPlace_.begin(), inPlace_.end());
    spilled_.insert(spilled_.begin() + static_cast<std::ptrdiff_t>(at), id);
  }
  ++size_;
  return true;
}

size_t IdSet::erase(uint32_t id) {
  return eraseIf([id](uint32_t each) { return each == id; });
}

size_t IdSet::eraseIf(const std::function<bool(uint32_t)>& drop) {
  const size_t before = size_;
  if (size_ <= kInPlace) {
    const auto last = std::remove_if(inPlace_.begin(),
                                     inPlace_.begin() + static_cast<std::ptrdiff_t>(size_), drop);
    size_ = static_cast<size_t>(last - inPlace_.begin());
  } else {
    std::erase_if(spilled_, drop);
    size_ = spilled_.size();
    // Dropping ids may bring the count back to kInPlace or fewer. settle then moves them into the
    // array and frees the vector.
    settle();
  }
  return before - size_;
}

void IdSet::clear() {
  spilled_.clear();
  spilled_.shrink_to_fit();
  size_ = 0;
}

void IdSet::assign(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  spilled_ = std::move(ids);
  size_ = spilled_.size();
  settle();
}

// Few enough ids move back in place, and the spilled storage goes.
void IdSet::settle() {
  if (size_ > kInPlace) return;
  std::copy(spilled_.begin(), spilled_.end(), inPlace_.begin());
  spilled_.clear();
  spilled_.shrink_to_fit();
}

bool IdSet::operator==(const IdSet& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace Vemora
