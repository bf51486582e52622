// The bound on the memory that partly received items of all connections
// hold together. An item is charged its whole announced length as soon as
// the length is known (before any of its bytes arrive) and gives it back
// when its staging is reset or goes away; a charge that would exceed the
// bound is refused.
//
// A quarter of the bound is kept for small items (up to 64 KiB, ordinary
// messages): large items together may hold at most three quarters (48 MiB
// of 64 MiB), so however many large items are under way, a small one is
// never refused for them. Small items may use the whole bound; each
// connection receives one item at a time, so below 256 connections they
// cannot fill the kept quarter either.
//
// Large items refused for want of room are counted: the pace rule
// (Connection) cuts a slow large item only while others want its room.
//
// Thread-safety: any thread may charge (one lock).
#pragma once

#include <cstdint>

namespace Vemora {

class RecvBudget {
 public:
  // 64 MiB: plenty for the messages the protocol carries (one item is at
  // most 16 MiB).
  static constexpr uint64_t kDefaultLimitBytes = 64ull * 1024 * 1024;
  // Items up to this size are small: an ordinary message.
  static constexpr uint64_t kSmallItemBytes = 64ull * 1024;

  static bool isLarge(uint64_t bytes) { return bytes > kSmallItemBytes; }
  // True (and counted) when `bytes` more fit: below the limit, and for a
  // large item below the large items' share as well.
  static bool take(uint64_t bytes, bool large);
  static void give(uint64_t bytes, bool large);
  // How many large items take() has refused since the start.
  static uint64_t largeRefusals();
  static uint64_t used();
  static uint64_t largeUsed();
  static uint64_t limit();
  // What large items may hold together: the limit less the kept quarter.
  static uint64_t largeLimit();
  // Tests lower the limit.
  static void setLimit(uint64_t bytes);

  RecvBudget() = delete;
};

}  // namespace Vemora
