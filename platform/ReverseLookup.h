// The host name of a peer's address for the listener's log lines, with a
// bound on the wait. The resolver cannot be interrupted: a name server that
// drops a packet, or a peer's reverse zone served slowly, holds a lookup
// for seconds, and the listener would accept nobody meanwhile. So each
// lookup runs on a thread of its own; the caller waits at most `waitMs` and
// otherwise goes on without a name (the late answer is dropped). At most
// kMaxUnderWay lookups are under way at once; beyond that the caller gets no
// name at once, so a flood of connections cannot make threads without end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class ReverseLookup {
 public:
  static constexpr int kMaxUnderWay = 4;

  // The name of `address` (IPv4, host byte order); false when the resolver
  // knows none or did not answer within `waitMs`.
  static bool name(uint32_t address, std::string& hostName, uint32_t waitMs);

  // Lookups under way (their threads have not ended yet).
  static int underWay();

  // Test hook: the resolver call (default reverseLookupIpv4); an empty
  // function restores it.
  using Resolver = std::function<bool(uint32_t address, std::string& hostName)>;
  static void setResolver(Resolver resolver);
  static Resolver resolver();
};

}  // namespace platform
