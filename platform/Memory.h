// The C library heap's share of a program's memory: blocks that are gone
// go back to the system instead of staying with the process (relayhub
// and nodegraft make the same setting here at start).
#pragma once

namespace platform {

class Memory {
 public:
  // Every heap block of 128 KiB or more becomes a mapping of its own that
  // goes back to the system as soon as it is freed, and the free top of
  // the heap goes back once it exceeds 1 MiB. By default the C library
  // raises the first limit to the size of each large block freed (up to
  // 32 MiB), so that later large texts come from the heap and keep
  // occupying memory after they are gone. False when a setting is refused.
  static bool returnFreedBlocks();
  // Hands the free pages of every heap arena back to the system (after
  // large items were freed; takes some milliseconds on a large heap).
  static void trimFreed();

  Memory() = delete;
};

}  // namespace platform
