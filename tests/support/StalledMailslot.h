// A mailslot receiver that takes nothing more until someone reads, for
// tests of what writers do when the receiver does not keep up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/LastError.h"
#include "platform/Mailslot.h"

namespace testsupport {

// Fills the receiver's own queue to its bound and then the socket behind
// it, so that nothing more gets in until someone reads. False when that
// cannot be done.
inline bool stallReceiver(platform::Mailslot& core, const std::string& name) {
  auto filler = platform::Mailslot::open(name);
  if (!filler) return false;
  const std::string message = "filler";
  for (size_t i = 0; i < platform::kMailslotQueueMessages; ++i) {
    while (!filler->write(message.data(), message.size())) {
      if (platform::lastError() != platform::kErrorNoSystemResources) return false;
      if (!filler->waitForRoom(30000)) return false;
    }
  }
  uint32_t size = 0;
  if (!core.nextMessageSize(size) || size != message.size()) return false;
  // The queue is full now: the socket takes what it can and then refuses.
  for (size_t i = 0; i < 1000000; ++i) {
    if (!filler->write(message.data(), message.size())) {
      return platform::lastError() == platform::kErrorNoSystemResources;
    }
  }
  return false;
}

}  // namespace testsupport
