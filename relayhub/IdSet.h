// A sorted set of message ids that keeps its first ids in place, inside
// the object: a box's no-broadcast marks are mostly none or one. A mark
// set long after its box was made (an agent's confirmation of a broadcast
// to thousands of boxes) then allocates nothing, so it pins none of the
// heap pages that the broadcast's passing notes freed around it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace Vemora {

class IdSet {
 public:
  using value_type = uint32_t;
  using const_iterator = const uint32_t*;
  using iterator = const_iterator;

  IdSet() = default;
  IdSet(std::initializer_list<uint32_t> ids);
  IdSet(const IdSet& other);
  IdSet& operator=(const IdSet& other);
  IdSet(IdSet&& other) noexcept;
  IdSet& operator=(IdSet&& other) noexcept;
  ~IdSet() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t count(uint32_t id) const;
  // True when the id was not in the set.
  bool insert(uint32_t id);
  // How many ids went (0 or 1).
  size_t erase(uint32_t id);
  // Removes every id for which `drop` is true; returns how many went.
  size_t eraseIf(const std::function<bool(uint32_t)>& drop);
  void clear();
  // Replaces the set with `ids` (any order, repeats allowed): one sort, so
  // a long list read from a file costs no more than its length.
  void assign(std::vector<uint32_t> ids);

  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }

  bool operator==(const IdSet& other) const;
  bool operator!=(const IdSet& other) const { return !(*this == other); }

 private:
  static constexpr size_t kInPlace = 2;
  const uint32_t* data() const { return size_ <= kInPlace ? inPlace_.data() : spilled_.data(); }
  void settle();

  std::array<uint32_t, kInPlace> inPlace_{};
  std::vector<uint32_t> spilled_;  // all the ids, once there are more than kInPlace
  size_t size_ = 0;
};

}  // namespace Vemora
