/*
 * Keeps an index of entries sorted by name then host, each pointing into one shared text where an
 * address's name and host sit back to back. Lookups binary-search the index. insert puts the new
 * entry at its sorted place while its bytes go at the end of the text, so existing offsets never
 * move.
 */
#include "relayhub/AddressSet.h"

#include <algorithm>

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
  // Mostly in order (a broadcast's boxes come sorted): then past the end.
  if (entries_.empty() || before(entries_.back(), address)) return entries_.size();
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), address,
                       [this](const Entry& e, const Address& a) { return before(e, a); });
  return static_cast<size_t>(at - entries_.begin());
}

bool AddressSet::holds(size_t at, const Address& address) const {
  // lowerBound may return size(), so the position is checked before the entry is read.
  return at < entries_.size() && nameOf(entries_[at]) == address.name &&
         hostOf(entries_[at]) == address.host;
}

size_t AddressSet::count(const Address& address) const {
  return holds(lowerBound(address), address) ? 1 : 0;
}

bool AddressSet::insert(const Address& address) {
  const size_t at = lowerBound(address);
  // A duplicate is refused before any bytes are appended, so the text holds each address once.
  if (holds(at, address)) return false;
  // Only the index shifts here; the text grows solely at its end, so every stored offset stays
  // valid.
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                  Entry{text_.size(), static_cast<uint32_t>(address.name.size()),
                        static_cast<uint32_t>(address.host.size())});
  text_ += address.name;
  text_ += address.host;
  return true;
}

void AddressSet::reserve(size_t addresses, size_t textBytes) {
  entries_.reserve(entries_.size() + addresses);
  text_.reserve(text_.size() + textBytes);
}

}  // namespace Vemora
