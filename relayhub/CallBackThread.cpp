/*
 * Runs call-backs on one worker thread that the first call starts. call queues requests, and run
 * takes them one at a time and invokes the current caller with the lock released. Each finished
 * call-back leaves an outcome that takeOutcomes hands over. One mutex and one condition variable
 * guard the queue, outcomes and flags. stop sets stopping_, clears the queue, then waits for the
 * thread to end.
 */
#include "relayhub/CallBackThread.h"

#include <chrono>

#include "relayhub/Connection.h"

namespace Vemora {

void CallBackThread::setCaller(Caller caller) {
  std::lock_guard<std::mutex> hold(lock_);
  caller_ = std::move(caller);
}

bool CallBackThread::call(const Address& address, int port, int32_t attemptTime) {
  std::unique_lock<std::mutex> hold(lock_);
  if (stopping_) return false;
  if (thread_ == nullptr) {
    thread_ = platform::startThread([this]() { return run(); });
    // A failed start leaves thread_ null, so a later call tries again.
    if (thread_ == nullptr) return false;
  }
  requests_.push_back(Request{address, port, attemptTime});
  changed_.notify_all();
  return true;
}

std::list<CallBackThread::Outcome> CallBackThread::takeOutcomes() {
  std::list<Outcome> taken;
  std::lock_guard<std::mutex> hold(lock_);
  taken.swap(outcomes_);
  return taken;
}

bool CallBackThread::waitIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [this]() { return requests_.empty() && !calling_; });
}

void CallBackThread::requestStop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  requests_.clear();
  changed_.notify_all();
}

bool CallBackThread::running() {
  std::lock_guard<std::mutex> hold(lock_);
  return thread_ != nullptr && thread_->running();
}

void CallBackThread::stop() {
  requestStop();
  std::shared_ptr<platform::ThreadHandle> thread;
  {
    std::lock_guard<std::mutex> hold(lock_);
    thread = thread_;
  }
  // At most one call-back is under way: its connect attempts are bounded.
  while (thread != nullptr && !thread->waitFor(1000)) {
  }
}

uint32_t CallBackThread::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this]() { return stopping_ || !requests_.empty(); });
    if (stopping_) return 0;
    const Request request = requests_.front();
    requests_.pop_front();
    calling_ = true;
    // The caller is copied under the lock, so a setCaller during a call-back cannot change the one
    // running.
    const Caller caller = caller_;
    hold.unlock();
    const bool notified = caller(request.address, request.port);
    hold.lock();
    outcomes_.push_back(Outcome{request.address, notified, request.attemptTime});
    calling_ = false;
    changed_.notify_all();
    if (done_) {
      // done_ runs without the lock, so it may call back into this object, for instance
      // takeOutcomes.
      hold.unlock();
      done_();
      hold.lock();
    }
  }
}

bool CallBackThread::callBack(const Address& address, int port) {
  Connection callBack;
  callBack.setHost(address.host);
  callBack.setPort(port);
  // "UPDATE" is sent only when connect returned kOk, and the connection is closed either way.
  const bool notified = callBack.connect() == Connection::kOk && callBack.csend("UPDATE");
  callBack.close();
  return notified;
}

}  // namespace Vemora
