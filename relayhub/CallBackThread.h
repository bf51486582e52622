// Calls agents back ("UPDATE" on their own port) on a thread of its own.
// A call-back looks the agent's host up and connects, which can take
// seconds for a host that is down or a name server that drops a packet; on
// the connection handler that would hold every agent it serves, and every
// new connection, for as long.
//
// Thread-safety: every member may be called from any thread; the outcomes
// are taken by the handler, which alone touches the boxes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "relayhub/Address.h"

namespace Vemora {

class CallBackThread {
 public:
  struct Outcome {
    Address address;
    bool notified = false;    // connected and "UPDATE" went out
    int32_t attemptTime = 0;  // when the call-back was asked for
  };

  // `done` runs on the call-back thread after every call-back (the handler's
  // wake-up).
  explicit CallBackThread(std::function<void()> done) : done_(std::move(done)) {}
  ~CallBackThread() { stop(); }
  CallBackThread(const CallBackThread&) = delete;
  CallBackThread& operator=(const CallBackThread&) = delete;

  // What makes one call-back: true when the agent was told. The default
  // connects and sends "UPDATE"; tests put a stand-in here before the
  // first call.
  using Caller = std::function<bool(const Address& address, int port)>;
  void setCaller(Caller caller);

  // Queues a call-back to `port` on the address's host; starts the thread
  // at the first call. False when the thread cannot be started.
  bool call(const Address& address, int port, int32_t attemptTime);
  // The outcomes of the call-backs finished since the last take.
  std::list<Outcome> takeOutcomes();
  // Waits up to `timeoutMs` until no call-back is queued or running.
  bool waitIdle(uint32_t timeoutMs);
  // Drops the queued call-backs and asks the thread to end once the running
  // one has; no call-back starts after it.
  void requestStop();
  // True while the thread runs.
  bool running();
  // requestStop, then waits for the thread to end.
  void stop();

 private:
  struct Request {
    Address address;
    int port = 0;
    int32_t attemptTime = 0;
  };
  uint32_t run();
  static bool callBack(const Address& address, int port);

  std::function<void()> done_;
  Caller caller_ = &CallBackThread::callBack;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Request> requests_;
  std::list<Outcome> outcomes_;
  bool calling_ = false;
  bool stopping_ = false;
  std::shared_ptr<platform::ThreadHandle> thread_;
};

}  // namespace Vemora
