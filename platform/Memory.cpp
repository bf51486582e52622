#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

namespace {

constexpr int kMapOwnBytes = 128 * 1024;
constexpr int kTrimTopBytes = 1024 * 1024;

}  // namespace

bool Memory::returnFreedBlocks() {
  // Setting either limit explicitly also turns their automatic raising off.
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kMapOwnBytes) == 1;
  const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, kTrimTopBytes) == 1;
  return mapped && trimmed;
}

void Memory::trimFreed() {
  ::malloc_trim(0);
}

}  // namespace platform
