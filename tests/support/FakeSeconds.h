// The test's wall clock, in whole seconds, for as long as it lives.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"
#include "support/ScopeGuard.h"

namespace testsupport {

class FakeSeconds {
 public:
  static constexpr int64_t kStart = 1800000000;

  FakeSeconds() {
    platform::setUnixTimeSource([this] { return seconds_.load(); });
  }
  int64_t now() const { return seconds_.load(); }
  void advance(int seconds) { seconds_ += seconds; }

 private:
  std::atomic<int64_t> seconds_{kStart};
  ScopeGuard real_{[] { platform::setUnixTimeSource(nullptr); }};
};

}  // namespace testsupport
