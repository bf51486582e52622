/*
 * Runs each reverse lookup on a detached thread of its own and waits for it on a condition
 * variable, with a time limit. The caller and the thread share an Answer held by shared_ptr, so
 * whichever ends last frees it, and a caller that gives up leaves the thread writing into memory
 * that is still alive. g_underWay counts threads that have not yet finished and caps them at
 * kMaxUnderWay.
 */
#include "platform/ReverseLookup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Socket.h"

namespace platform {

namespace {

std::atomic<int> g_underWay{0};
std::mutex g_resolverLock;
ReverseLookup::Resolver g_resolver;

// Shared by the caller and the lookup's thread: whichever leaves last
// frees it.
struct Answer {
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  bool found = false;
  std::string name;
};

}  // namespace

int ReverseLookup::underWay() {
  return g_underWay.load();
}

void ReverseLookup::setResolver(Resolver resolver) {
  std::lock_guard<std::mutex> hold(g_resolverLock);
  g_resolver = std::move(resolver);
}

ReverseLookup::Resolver ReverseLookup::resolver() {
  std::lock_guard<std::mutex> hold(g_resolverLock);
  return g_resolver ? g_resolver : Resolver(&reverseLookupIpv4);
}

bool ReverseLookup::name(uint32_t address, std::string& hostName, uint32_t waitMs) {
  // fetch_add returns the count before this call, so with kMaxUnderWay 4 a fifth concurrent caller
  // sees 4, takes its increment back and gets no name.
  if (g_underWay.fetch_add(1) >= kMaxUnderWay) {
    g_underWay.fetch_sub(1);
    return false;
  }
  auto answer = std::make_shared<Answer>();
  try {
    // The resolver is copied into the thread when the thread starts, so a later setResolver does
    // not change a lookup already running.
    std::thread([answer, address, resolve = resolver()]() {
      std::string found;
      const bool ok = resolve(address, found);
      std::lock_guard<std::mutex> hold(answer->lock);
      answer->done = true;
      answer->found = ok;
      answer->name = std::move(found);
      // The count drops while the answer lock is held, just before the notify, so a caller woken
      // by this thread already sees this lookup as ended.
      g_underWay.fetch_sub(1);
      answer->ready.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    g_underWay.fetch_sub(1);  // no thread to spare: no name
    return false;
  }
  std::unique_lock<std::mutex> hold(answer->lock);
  if (!answer->ready.wait_for(hold, std::chrono::milliseconds(waitMs),
                              [&answer]() { return answer->done; })) {
    // On timeout hostName is left as it was; the thread's late answer goes into an Answer that
    // nobody reads any more.
    return false;
  }
  if (answer->found) hostName = answer->name;
  return answer->found;
}

}  // namespace platform
