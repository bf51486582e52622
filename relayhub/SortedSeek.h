// Walking a sorted map along a sorted list of keys: each lookup goes on from
// the last one found, so near keys cost a few steps and far ones no more
// than a search.
#pragma once

#include <string>

namespace Vemora {

// The first entry of `map` from `from` on whose key is not below `key`
// (`from` is not past it).
template <typename Map>
typename Map::const_iterator seekFrom(const Map& map, typename Map::const_iterator from,
                                      const std::string& key) {
  for (int step = 0; step < 8 && from != map.end() && from->first < key; ++step) ++from;
  return from != map.end() && from->first < key ? map.lower_bound(key) : from;
}

}  // namespace Vemora
