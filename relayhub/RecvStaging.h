// The partial protocol item of a staged receive: what has arrived of the
// field being read, the length a string item announced, and how far the item
// got. Owned by the caller of Connection's staged receives, which resets it
// after every complete item.
//
// A string item is charged its announced length to the bound of all
// connections together (RecvBudget) before its bytes arrive, and gives the
// charge back on reset and destruction; a staging is moved, never copied.
// It also keeps how fast a large item arrives (Connection's pace rule).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "relayhub/RecvBudget.h"

namespace Vemora {

class RecvStaging {
 public:
  // Stages: 0 tag, 1 length or number field, 2 string bytes. After a
  // complete string the stage is 3, after a complete number 2.
  enum Stage : int32_t { kTag = 0, kField = 1, kStringBytes = 2, kStringDone = 3 };

  RecvStaging() = default;
  virtual ~RecvStaging() { release(); }
  RecvStaging(const RecvStaging&) = delete;
  RecvStaging& operator=(const RecvStaging&) = delete;
  RecvStaging(RecvStaging&& other) noexcept { take(other); }
  RecvStaging& operator=(RecvStaging&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  // Back to a fresh item: empty partial text, length 0, stage 0. A large
  // text's memory goes back too.
  void reset() {
    if (charged_ != 0) std::string().swap(partial);
    partial.clear();
    length = 0;
    stage = kTag;
    release();
  }

  // Charges `bytes` to the bound (as a large or small item by that size)
  // and makes room for them in the partial text; false (nothing charged or
  // reserved) when the bound of all connections would be exceeded. The
  // room is one block of the item's size: its bytes are written once, and
  // pages not yet written take no memory.
  bool reserve(uint64_t bytes) {
    if (bytes <= charged_) return true;
    release();
    const bool large = RecvBudget::isLarge(bytes);
    if (!RecvBudget::take(bytes, large)) return false;
    charged_ = bytes;
    large_ = large;
    partial.reserve(static_cast<size_t>(bytes));
    return true;
  }
  uint64_t charged() const { return charged_; }

  // The pace of the item (Connection): since when, at how many bytes, and
  // whether that mark still lies in the item's first (grace) period; and
  // the count of large items refused for want of room (RecvBudget) when
  // the window before the current one began and when the current one did.
  uint32_t paceSinceMs = 0;
  uint64_t paceSinceBytes = 0;
  bool paceGrace = true;
  uint64_t paceRefusalsBefore = 0;
  uint64_t paceRefusalsSince = 0;

  std::string partial;  // bytes of the current field received so far
  uint32_t length = 0;  // byte count announced by a string item
  int32_t stage = kTag;

 private:
  void release() {
    if (charged_ != 0) RecvBudget::give(charged_, large_);
    charged_ = 0;
    large_ = false;
  }
  void take(RecvStaging& other) {
    partial = std::move(other.partial);
    length = other.length;
    stage = other.stage;
    paceSinceMs = other.paceSinceMs;
    paceSinceBytes = other.paceSinceBytes;
    paceGrace = other.paceGrace;
    paceRefusalsBefore = other.paceRefusalsBefore;
    paceRefusalsSince = other.paceRefusalsSince;
    charged_ = std::exchange(other.charged_, 0);
    large_ = std::exchange(other.large_, false);
  }

  uint64_t charged_ = 0;
  bool large_ = false;
};

}  // namespace Vemora
