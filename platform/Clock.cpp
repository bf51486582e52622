/*
 * Serves tick, monotonic, wall-clock and sleep calls from the system clocks, with two overlays:
 * test hooks kept in a never-destroyed Hooks record, and the seconds read from the file that
 * VEMORA_CLOCK names. Each hooked call first reads an atomic flag, so without tests no lock is
 * taken; only when the flag is set does it copy the shared_ptr under the mutex and call it outside
 * the lock. Setters store the function and then release the flag, so a reader that sees the flag
 * also sees the function.
 */
#include "platform/Clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ClockFile.h"
#include "platform/Env.h"
#include "platform/LastError.h"

namespace platform {

namespace {

using TickFn = std::function<uint32_t()>;
using SecondsFn = std::function<int64_t()>;
using SleepFn = std::function<void(uint32_t)>;

// Replaced only by tests; the atomic flags keep the real path free of locks.
struct Hooks {
  // Guards only the four shared_ptr fields; the flags mirror whether each is set.
  std::mutex mutex;
  std::shared_ptr<TickFn> tick;
  std::shared_ptr<SleepFn> sleep;
  std::shared_ptr<SecondsFn> seconds;
  std::shared_ptr<SecondsFn> wallMs;
  std::atomic<bool> hasTick{false};
  std::atomic<bool> hasSeconds{false};
  std::atomic<bool> hasWallMs{false};
  std::atomic<bool> hasSleep{false};
};

Hooks& hooks() {
  static Hooks* h = new Hooks;  // never destroyed: threads may tick during exit
  return *h;
}

uint64_t readClockMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  // Seconds and nanoseconds become whole milliseconds: 2 s and 999999999 ns give 2999.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The file that VEMORA_CLOCK names, for a daemon under an end-to-end test;
// never set outside tests. A text read is trusted for a second at most
// (see ClockFile.h).
constexpr uint64_t kClockFileTrustMs = 1000;

ClockFile& clockFile() {
  // Never destroyed: threads may tick during exit.
  static ClockFile* file = new ClockFile(getEnv(kClockVariable).value_or(""), kClockFileTrustMs);
  return *file;
}

int64_t secondsAhead(bool wallClock) {
  const ClockFile::Ahead ahead = clockFile().ahead();
  return wallClock ? ahead.wall : ahead.ticks;
}

}  // namespace

uint64_t monotonicMs() {
  // The boot-time clock counts suspended time too, as the tick count does.
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  }
  // Reached only when the boot-time clock cannot be read.
  return readClockMs(CLOCK_MONOTONIC);
}

uint32_t tickCount() {
  Hooks& h = hooks();
  if (h.hasTick.load(std::memory_order_acquire)) {
    std::shared_ptr<TickFn> fn;
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      fn = h.tick;
    }
    // A hook cleared between the flag check and the copy leaves fn empty, and the real clock is
    // used.
    if (fn) return (*fn)();
  }
  // The 64-bit sum is cut to 32 bits, so the count wraps about every 49.7 days as GetTickCount
  // does; with 120 seconds ahead, a clock at 1000 ms reads as 121000.
  return static_cast<uint32_t>(monotonicMs() + static_cast<uint64_t>(secondsAhead(false)) * 1000u);
}

void realSleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns; after an interruption, the time left is slept again.
  timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

void sleepMs(uint32_t ms) {
  Hooks& h = hooks();
  if (h.hasSleep.load(std::memory_order_acquire)) {
    std::shared_ptr<SleepFn> fn;
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      fn = h.sleep;
    }
    if (fn) {
      (*fn)(ms);
      return;
    }
  }
  realSleepMs(ms);
}

bool sleeperReplaced() {
  return hooks().hasSleep.load(std::memory_order_acquire);
}

// The test source `which` of the hooks, if one is set.
std::shared_ptr<SecondsFn> testSource(std::atomic<bool>& set, std::shared_ptr<SecondsFn>& which) {
  if (!set.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(hooks().mutex);
  return which;
}

int64_t unixTime() {
  Hooks& h = hooks();
  if (const auto ms = testSource(h.hasWallMs, h.wallMs)) {
    const int64_t now = (*ms)();
    // Floors toward minus infinity, so -1500 ms gives second -2, not -1.
    return now / 1000 - (now % 1000 < 0 ? 1 : 0);
  }
  // Reached only when no millisecond wall clock is set: that source takes precedence.
  if (const auto seconds = testSource(h.hasSeconds, h.seconds)) return (*seconds)();
  return static_cast<int64_t>(::time(nullptr)) + secondsAhead(true);
}

int64_t unixTimeMs() {
  // Neither hooked nor run ahead; wallClockMs adds both.
  return static_cast<int64_t>(readClockMs(CLOCK_REALTIME));
}

int64_t wallClockMs() {
  Hooks& h = hooks();
  if (const auto ms = testSource(h.hasWallMs, h.wallMs)) return (*ms)();
  if (const auto seconds = testSource(h.hasSeconds, h.seconds)) return (*seconds)() * 1000;
  return unixTimeMs() + secondsAhead(true) * 1000;
}

void setTickSource(std::function<uint32_t()> source) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  // An empty function stores null, which clears the flag and restores the real clock.
  h.tick = source ? std::make_shared<TickFn>(std::move(source)) : nullptr;
  h.hasTick.store(h.tick != nullptr, std::memory_order_release);
}

void setUnixTimeSource(std::function<int64_t()> source) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.seconds = source ? std::make_shared<SecondsFn>(std::move(source)) : nullptr;
  h.hasSeconds.store(h.seconds != nullptr, std::memory_order_release);
}

void setWallClockMsSource(std::function<int64_t()> source) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.wallMs = source ? std::make_shared<SecondsFn>(std::move(source)) : nullptr;
  h.hasWallMs.store(h.wallMs != nullptr, std::memory_order_release);
}

void setSleeper(std::function<void(uint32_t)> sleeper) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.sleep = sleeper ? std::make_shared<SleepFn>(std::move(sleeper)) : nullptr;
  h.hasSleep.store(h.sleep != nullptr, std::memory_order_release);
}

}  // namespace platform
