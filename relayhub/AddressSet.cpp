#include "relayhub/AddressSet.h"

namespace Vemora {

AddressSet::const_iterator::const_iterator(const AddressSet* set, size_t at) : set_(set), at_(at) {
  fill();
}

AddressSet::const_iterator& AddressSet::const_iterator::operator++() {
  ++at_;
  fill();
  return *this;
}

void AddressSet::const_iterator::fill() {
  if (at_ >= set_->entries_.size()) return;
  const Entry& e = set_->entries_[at_];
  current_.name.assign(set_->nameOf(e));
  current_.host.assign(set_->hostOf(e));
}

bool AddressSet::before(const Entry& e, const Address& address) const {
  const int byName = nameOf(e).compare(address.name);
  if (byName != 0) return byName < 0;
  return hostOf(e).compare(address.host) < 0;
}

size_t AddressSet::lowerBound(const Address& address) const {
  size_t low = 0;
  size_t high = entries_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (before(entries_[mid], address)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

size_t AddressSet::count(const Address& address) const {
  const size_t at = lowerBound(address);
  if (at == entries_.size()) return 0;
  const Entry& e = entries_[at];
  return nameOf(e) == address.name && hostOf(e) == address.host ? 1 : 0;
}

bool AddressSet::insert(const Address& address) {
  if (count(address) != 0) return false;
  const Entry e{text_.size(), static_cast<uint32_t>(address.name.size()),
                static_cast<uint32_t>(address.host.size())};
  text_ += address.name;
  text_ += address.host;
  // Mostly in order (a broadcast's boxes come sorted): then an append.
  const size_t at =
      entries_.empty() || before(entries_.back(), address) ? entries_.size() : lowerBound(address);
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), e);
  return true;
}

void AddressSet::reserve(size_t addresses, size_t textBytes) {
  entries_.reserve(entries_.size() + addresses);
  text_.reserve(text_.size() + textBytes);
}

}  // namespace Vemora
