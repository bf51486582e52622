/*
 * Keeps one process-wide receive-memory count under a single mutex. take charges an item only when
 * it fits the limit, and a large item must also fit its three-quarter share. give returns a
 * charge, and the getters read the counters.
 */
#include "relayhub/RecvBudget.h"

#include <mutex>

namespace Vemora {

namespace {

std::mutex g_lock;
uint64_t g_used = 0;
uint64_t g_largeUsed = 0;
uint64_t g_largeRefusals = 0;
uint64_t g_limit = RecvBudget::kDefaultLimitBytes;

// Compares by subtraction so used + bytes cannot overflow; bytes <= limit is tested first so limit
// - bytes cannot wrap.
bool fits(uint64_t used, uint64_t bytes, uint64_t limit) {
  return bytes <= limit && used <= limit - bytes;
}

}  // namespace

bool RecvBudget::take(uint64_t bytes, bool large) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A large item must fit both the whole limit and the large share (64 MiB limit: 48 MiB share).
  // Only large refusals are counted.
  const bool room =
      fits(g_used, bytes, g_limit) && (!large || fits(g_largeUsed, bytes, g_limit - g_limit / 4));
  if (!room) {
    if (large) ++g_largeRefusals;
    return false;
  }
  g_used += bytes;
  if (large) g_largeUsed += bytes;
  return true;
}

void RecvBudget::give(uint64_t bytes, bool large) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Pass the bytes and flag that take accepted, or the counters drift.
  g_used -= bytes;
  if (large) g_largeUsed -= bytes;
}

uint64_t RecvBudget::largeRefusals() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_largeRefusals;
}

uint64_t RecvBudget::used() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_used;
}

uint64_t RecvBudget::largeUsed() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_largeUsed;
}

uint64_t RecvBudget::limit() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_limit;
}

uint64_t RecvBudget::largeLimit() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_limit - g_limit / 4;
}

void RecvBudget::setLimit(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_limit = bytes;
}

}  // namespace Vemora
