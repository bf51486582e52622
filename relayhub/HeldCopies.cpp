/*
 * Reads a box's copy states as a map of held messages. The iterator skips every state whose held()
 * is false, so begin, find, at, size and the map conversion all see only held ids, in ascending id
 * order.
 */
#include "relayhub/HeldCopies.h"

#include <stdexcept>

namespace Vemora {

HeldCopies::Iterator::Iterator(States::const_iterator at, States::const_iterator end)
    : at_(at), end_(end) {
  skipUnheld();
}

HeldCopies::Iterator& HeldCopies::Iterator::operator++() {
  ++at_;
  skipUnheld();
  return *this;
}

void HeldCopies::Iterator::skipUnheld() {
  while (at_ != end_ && !at_->second.held()) ++at_;
}

HeldCopies::Iterator HeldCopies::find(uint32_t id) const {
  const auto it = states_->find(id);
  if (it == states_->end() || !it->second.held()) return end();
  return Iterator(it, states_->end());
}

const Message& HeldCopies::at(uint32_t id) const {
  const auto it = states_->find(id);
  if (it == states_->end() || !it->second.held()) throw std::out_of_range("HeldCopies::at");
  return *it->second.heldCopy();
}

size_t HeldCopies::size() const {
  size_t n = 0;
  // Counted by walking: each call visits every state, held or not.
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

HeldCopies::operator std::map<uint32_t, Message>() const {
  std::map<uint32_t, Message> out;
  for (const auto& [id, held] : *this) out.emplace(id, held);
  return out;
}

}  // namespace Vemora
