#include "relayhub/Connection.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "logger/ParamStream.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "platform/Numbers.h"
#include "platform/ReverseLookup.h"
#include "relayhub/HubLog.h"

namespace Vemora {

namespace {

// Catalogue errors of the "messaging" module.
constexpr int kErrAccept = 1;
constexpr int kErrBreakListen = 2;
constexpr int kErrSend = 3;
constexpr int kErrReceive = 5;
constexpr int kErrAcceptRepeated = 6;
constexpr int kErrSendRepeated = 7;
constexpr int kErrReceiveRepeated = 8;
constexpr int kErrConnect = 10;
// Of the daemon's own catalogue.
constexpr int kMsgReceiveBound = 27;  // RelayHub::kMsgReceiveBound
constexpr int kMsgItemTooLong = 32;
constexpr int kMsgItemTooSlow = 33;
constexpr int kMsgItemsRefused = 34;
constexpr int kMsgPeerNotTaking = 36;
constexpr int kMsgSendTooLong = 37;

constexpr int kBindAttempts = 5;
constexpr int kConnectAttempts = 3;
constexpr int kConnectRetries = 5;
// The listener accepts nobody while it waits for a peer's name: a name that
// is not known by then is left out of the peer text.
constexpr uint32_t kPeerNameWaitMs = 500;
// How long one connect attempt waits for the peer to accept.
constexpr int kConnectWaitMs = 3000;

std::atomic<int> g_references{0};
std::atomic<int> g_openSockets{0};
std::atomic<uint32_t> g_sendLimitMs{10000};
std::atomic<uint32_t> g_bindRetryMs{2500};

// A peer that connects and closes at once makes the greeting's send fail,
// one that resets makes a receive fail: failures of the peers' doing, as
// many as peers care to connect. Each kind is reported at its first
// failure, then at most every 10 seconds with the number since the last
// report (whatever the debug level), so no peer can flood the log. Shared
// by the listener (greetings) and the handler, under one lock.
constexpr uint64_t kPeerReportMs = 10000;
std::mutex g_peerReportLock;
RepeatReport g_sendFailures{kPeerReportMs};
RepeatReport g_receiveFailures{kPeerReportMs};
uint32_t g_lastSendError = 0;
uint32_t g_lastReceiveError = 0;
// Items refused for their length or the bound, or dropped for their pace:
// as many as peers care to announce, so counted the same way. The last
// one's size and connection go into the count's line.
RepeatReport g_itemRefusals{kPeerReportMs};
uint64_t g_lastRefusedBytes = 0;
std::string g_lastRefusedBy;

int32_t now() {
  return static_cast<int32_t>(platform::unixTime());
}

// A large item has left: what the heap freed with it (and the pieces the
// message was made of) goes back to the system, at most once a second.
constexpr size_t kTrimAfterBytes = 1024 * 1024;
std::atomic<uint64_t> g_lastTrimMs{0};

void trimAfterLargeItem(size_t bytes) {
  if (bytes < kTrimAfterBytes) return;
  const uint64_t t = platform::monotonicMs();
  uint64_t last = g_lastTrimMs.load();
  if (t - last < 1000 || !g_lastTrimMs.compare_exchange_strong(last, t)) return;
  platform::Memory::trimFreed();
}

LoggerShell& shell() {
  return HubLog::shell();
}

ParamStream params() {
  return LoggerShell::makeParams();
}

// Counts one failure of a kind: true when it is to be reported, `count`
// then holding the failures since the last report (1: this one alone).
bool peerFailure(RepeatReport& report, uint32_t& lastError, uint32_t error, uint32_t& count) {
  std::lock_guard<std::mutex> hold(g_peerReportLock);
  lastError = error;
  return report.failure(platform::monotonicMs(), count);
}

void reportPeerFailure(int single, int repeated, uint32_t count, uint32_t error) {
  if (count == 1) {
    HubLog::messagingError(single, params().addULong(error));
  } else {
    HubLog::messagingError(repeated, params().addUInt(count).addULong(error));
  }
}

// The failures of a burst that ended go unreported until the next failure
// of their kind; an accept, at least 10 seconds after the last report,
// tells their number.
void reportRefusalCount(uint32_t count, uint64_t bytes, const std::string& by) {
  HubLog::error(kMsgItemsRefused, params().addUInt(count).addULong(bytes).addString(by));
}

// One refused or dropped item (catalogue message `id` with `p`): told at
// the first of a run, then only counted.
void reportRefusal(int id, const ParamStream& p, uint64_t bytes, const std::string& by) {
  uint32_t count = 0;
  {
    std::lock_guard<std::mutex> hold(g_peerReportLock);
    g_lastRefusedBytes = bytes;
    g_lastRefusedBy = by;
    if (!g_itemRefusals.failure(platform::monotonicMs(), count)) return;
  }
  if (count == 1) {
    HubLog::error(id, p);
  } else {
    reportRefusalCount(count, bytes, by);
  }
}

void reportDuePeerFailures() {
  uint32_t sends = 0;
  uint32_t receives = 0;
  uint32_t refusals = 0;
  uint32_t sendError = 0;
  uint32_t receiveError = 0;
  uint64_t refusedBytes = 0;
  std::string refusedBy;
  {
    std::lock_guard<std::mutex> hold(g_peerReportLock);
    const uint64_t t = platform::monotonicMs();
    if (!g_sendFailures.due(t, sends)) sends = 0;
    if (!g_receiveFailures.due(t, receives)) receives = 0;
    if (!g_itemRefusals.due(t, refusals)) refusals = 0;
    sendError = g_lastSendError;
    receiveError = g_lastReceiveError;
    refusedBytes = g_lastRefusedBytes;
    refusedBy = g_lastRefusedBy;
  }
  if (refusals != 0) reportRefusalCount(refusals, refusedBytes, refusedBy);
  if (sends != 0) {
    HubLog::messagingError(kErrSendRepeated, params().addUInt(sends).addULong(sendError));
  }
  if (receives != 0) {
    HubLog::messagingError(kErrReceiveRepeated, params().addUInt(receives).addULong(receiveError));
  }
}

// Bytes 32 to 125 as themselves, every other byte as "#", its value and ";".
std::string render(const char* data, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 32 && c <= 125) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += std::to_string(c);
      out += ';';
    }
  }
  return out;
}

// What the receive side allows an item of `bytes` to take, in ms; kept
// below half the tick count's range, which its differences need.
uint64_t itemAllowanceMs(uint64_t bytes) {
  const uint32_t counted = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  const uint64_t ms = 1000u * static_cast<uint64_t>(Connection::itemLimitSeconds(counted));
  return std::min<uint64_t>(ms, INT32_MAX);
}

// A field of `width` bytes: the decimal text, then zero bytes.
std::string field(uint32_t value, size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.append(width - text.size(), '\0');
  return text;
}

// The decimal text of a received field, up to its first zero byte.
std::string fieldText(const std::string& bytes) {
  return std::string(bytes.c_str(), ::strnlen(bytes.data(), bytes.size()));
}

}  // namespace

Connection::Connection() : createTime_(now()) {}

Connection::~Connection() {
  close();
}

bool Connection::setPort(int port) {
  if (open_) return false;
  port_ = port;
  return true;
}

bool Connection::setHost(const std::string& host) {
  if (open_) return false;
  host_ = host;
  return true;
}

bool Connection::init() {
  if (g_references.load() == 0 && !platform::socketStartup()) return false;
  const int count = ++g_references;
  if (shell().hasDebug2()) shell().debug2("Connection::init: %i", params().addInt(count));
  return true;
}

void Connection::term() {
  int count = g_references.load();
  if (shell().hasDebug2()) shell().debug2("Connection::term: %i", params().addInt(count));
  while (count > 0 && !g_references.compare_exchange_weak(count, count - 1)) {
  }
  if (count == 1) {
    platform::socketCleanup();
    shell().debug2("Connection::term: TERMINATED!!!");
  }
}

int Connection::referenceCount() {
  return g_references.load();
}

int Connection::openSocketCount() {
  return g_openSockets.load();
}

void Connection::setSendTimeLimitMs(uint32_t ms) {
  g_sendLimitMs.store(ms);
}
uint32_t Connection::sendTimeLimitMs() {
  return g_sendLimitMs.load();
}
void Connection::setBindRetryMs(uint32_t ms) {
  g_bindRetryMs.store(ms);
}

std::string Connection::lengthField(uint32_t value) {
  return field(value, kLengthFieldBytes);
}
std::string Connection::numberField(uint32_t value) {
  return field(value, kNumberFieldBytes);
}

int Connection::makeListener(const std::atomic<bool>* abandon) {
  if (open_) return kAlreadyOpen;
  if (!init()) return kStartupFailed;
  int protocol = 0;
  if (!platform::protocolByName("tcp", protocol)) {
    term();
    return kNoProtocol;
  }
  const platform::SocketHandle s = platform::socketCreate(protocol);
  if (s == platform::kInvalidSocket) {
    lastError_ = platform::lastError();
    term();
    return kSocketFailed;
  }
  shell().debug5("Connection::makeListener: Created socket %i", params().addUInt(s));
  if (!platform::socketSetReuseAddress(s, true) ||
      !platform::socketSetSendBuffer(s, kBufferBytes) ||
      !platform::socketSetReceiveBuffer(s, kBufferBytes)) {
    lastError_ = platform::lastError();
    platform::socketClose(s);
    term();
    return kOptionFailed;
  }
  const bool bound = bindListener(s, abandon);
  if (!bound || !platform::socketListen(s)) {
    if (bound) lastError_ = platform::lastError();
    platform::socketClose(s);
    shell().debug5("Connection::makeListener: Closed socket %i", params().addUInt(s));
    term();
    return bound ? kListenFailed : kBindFailed;
  }
  socket_ = s;
  listener_ = true;
  open_ = true;
  openTime_ = now();
  lastActivity_ = openTime_;
  return kOk;
}

// Only an address in use may free itself (a previous instance still
// ending): no permission or no such address stays so, and fails at once.
bool Connection::bindListener(platform::SocketHandle s, const std::atomic<bool>* abandon) {
  for (int attempt = 1;; ++attempt) {
    if (port_ >= 0 && port_ <= 65535 && platform::socketBindAny(s, static_cast<uint16_t>(port_))) {
      return true;
    }
    lastError_ = platform::lastError();
    if (lastError_ != platform::kWsaEaddrinuse || attempt >= kBindAttempts) break;
    if (attempt == 1 && HubLog::consoleEcho()) {
      const uint32_t seconds = (kBindAttempts - 1) * g_bindRetryMs.load() / 1000;
      HubLog::console("port " + std::to_string(port_) + " is in use; trying again for " +
                      std::to_string(seconds) + " seconds");
    }
    const uint64_t until = platform::monotonicMs() + g_bindRetryMs.load();
    while (platform::monotonicMs() < until) {
      if (abandon != nullptr && abandon->load()) return false;
      platform::sleepMs(std::min<uint64_t>(50, until - platform::monotonicMs()));
    }
  }
  return false;
}

bool Connection::listen(Connection& accepted) {
  if (!open_ || !listener_ || !init()) return false;
  shell().debug2("Connection::listen: Waiting for incoming connections...");
  platform::Ipv4Peer peer;
  const platform::SocketHandle s = platform::socketAccept(socket_, peer);
  lastError_ = platform::lastError();
  shell().debug4("Connection::listen: Accepted socket %i", params().addUInt(s));
  uint32_t count = 0;
  if (s == platform::kInvalidSocket) {
    lastAcceptError_ = lastError_;
    if (acceptReport_.failure(platform::monotonicMs(), count)) {
      if (count == 1) {
        HubLog::messagingError(kErrAccept, params().addULong(lastError_));
      } else {
        HubLog::messagingError(kErrAcceptRepeated, params().addUInt(count).addULong(lastError_));
      }
    }
    term();
    return false;
  }
  if (acceptReport_.success(count)) {
    HubLog::messagingError(kErrAcceptRepeated, params().addUInt(count).addULong(lastAcceptError_));
  }
  reportDuePeerFailures();
  accepted.close();
  accepted.openTime_ = now();
  ++g_openSockets;
  accepted.host_ = peerText(peer);
  if (shell().hasDebug2()) {
    shell().debug2("Connection::listen: Got connection from host \"%s\" on socket %i",
                   params().addString(accepted.host_).addUInt(s));
  }
  accepted.port_ = peer.port;
  accepted.socket_ = s;
  accepted.listener_ = false;
  accepted.open_ = true;
  accepted.lastActivity_ = accepted.openTime_;
  return true;
}

std::string Connection::peerText(const platform::Ipv4Peer& peer) const {
  const std::string dotted = platform::ipv4Text(peer.address);
  std::string name;
  std::string text = platform::ReverseLookup::name(peer.address, name, kPeerNameWaitMs)
                         ? name + " (" + dotted + ")"
                         : dotted;
  if (text.size() > 511) text.resize(511);
  // Peer texts appear inside quoted trace lines; blanks at either end go.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int Connection::connect() {
  if (open_) return kAlreadyOpen;
  if (listener_) return kIsListener;
  if (!init()) return kStartupFailed;
  uint32_t address = 0;
  if (!platform::resolveHostIpv4(host_, address)) {
    lastError_ = platform::lastError();
    shell().debug1("Connection::connect: Failed to get host \"%s\" by name (Error=%i)",
                   params().addString(host_).addULong(lastError_));
    term();
    return kHostNotFound;
  }
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const int r = tryConnect(address);
    if (r == kOk || r != -1) return r;
    platform::sleepMs(10);  // timed out: try again
  }
  HubLog::messagingError(kErrConnect,
                         params().addString(host_).addString("connect, too many failures"));
  term();
  return kConnectFailed;
}

// One connect attempt: kOk, a failure code (the reference already
// released), or -1 when the attempt timed out.
int Connection::tryConnect(uint32_t address) {
  shell().debug5("Connection::connect: Creating socket");
  const platform::SocketHandle s = platform::socketCreate(6);
  if (s == platform::kInvalidSocket) {
    lastError_ = platform::lastError();
    shell().debug1("Connection::connect: Failed to create socket (Error=%i)",
                   params().addULong(lastError_));
    term();
    return kSocketFailed;
  }
  shell().debug5("Connection::connect: Created socket %i", params().addUInt(s));
  shell().debug5("Connection::connect: Setting send buffer size");
  const bool sendOk = platform::socketSetSendBuffer(s, kBufferBytes);
  shell().debug5("Connection::connect: Setting receive buffer size");
  if (!sendOk || !platform::socketSetReceiveBuffer(s, kBufferBytes)) {
    lastError_ = platform::lastError();
    shell().debug1(sendOk ? "Connection::connect: Failed to set socket receive buffer size "
                            "(Error=%i)"
                          : "Connection::connect: Failed to set socket send buffer size (Error=%i)",
                   params().addULong(lastError_));
    platform::socketClose(s);
    term();
    return kOptionFailed;
  }
  shell().debug5("Connection::connect: Making socket non-blocking");
  platform::socketSetNonBlocking(s, true);
  shell().debug4("Connection::connect: Connecting to %s", params().addString(host_));
  const auto fail = [&](const std::string& reason) {
    HubLog::messagingError(kErrConnect, params().addString(host_).addString(reason));
    platform::socketClose(s);
    term();
    return static_cast<int>(kConnectFailed);
  };
  bool connected = false;
  for (int call = 1; !connected; ++call) {
    const uint32_t err = platform::socketConnect(s, address, static_cast<uint16_t>(port_));
    lastError_ = err;
    if (err == 0) break;
    if (err == platform::kWsaEwouldblock) {
      const int w = platform::socketWaitWritable(s, kConnectWaitMs);
      if (w < 0) return fail("select, wsa error: " + std::to_string(platform::lastError()));
      if (w == 0) {
        shell().debug2("Failed to connect (timeout)");
        platform::socketClose(s);
        return -1;
      }
      // Writable: the socket's pending error decides, so a refused
      // connection fails at once instead of counting as connected.
      const uint32_t pending = platform::socketPendingError(s);
      lastError_ = pending;
      if (pending == 0) break;
      if (pending != platform::kWsaEconnrefused && pending != platform::kWsaEnetunreach &&
          pending != platform::kWsaEtimedout) {
        return fail("connect, wsa error: " + std::to_string(pending));
      }
      // A refused connect cannot be repeated on the same POSIX socket.
      shell().debug4("Connect failed, wsa error %s", params().addString(std::to_string(pending)));
      return fail("CONNECT");
    }
    if (err == platform::kWsaEnetunreach || err == platform::kWsaEtimedout ||
        err == platform::kWsaEconnrefused) {
      shell().debug4("Connect failed, wsa error %s", params().addString(std::to_string(err)));
      if (call >= kConnectRetries) return fail("CONNECT");
      continue;
    }
    return fail("connect, wsa error: " + std::to_string(err));
  }
  shell().debug4("Connection::connect: Successfully connected");
  platform::socketSetNonBlocking(s, false);
  openSocket(s);
  connectTime_ = openTime_;
  return kOk;
}

bool Connection::openSocket(platform::SocketHandle s) {
  socket_ = s;
  openTime_ = now();
  ++g_openSockets;
  open_ = true;
  listener_ = false;
  lastActivity_ = openTime_;
  return true;
}

bool Connection::breakListen() {
  shell().debug1("Connection::breakListen");
  if (!open_ || !listener_) {
    HubLog::messagingError(kErrBreakListen);
    shell().debug1("Connection::breakListen: Connection is not open or is not a listener");
    return false;
  }
  Connection wake;
  wake.setHost(host_);
  wake.setPort(port_);
  if (wake.connect() != kOk) {
    HubLog::messagingError(kErrBreakListen);
    shell().debug1("Connection::breakListen: Failed to connect");
    return false;
  }
  wake.close();
  shell().debug1("Connection::breakListen: Broken");
  return true;
}

void Connection::close() {
  if (!open_ || socket_ == platform::kInvalidSocket) return;
  platform::socketClose(socket_);
  const int count = --g_openSockets;
  if (shell().hasDebug5()) {
    shell().debug5(
        "Connection::close: Closed socket %i after being open for %i second(s) (There are now "
        "%i open socket(s))",
        params().addUInt(socket_).addInt(now() - openTime_).addInt(count));
  }
  shell().debug4("Connection::close");
  socket_ = platform::kInvalidSocket;
  open_ = false;
  listener_ = false;
  outbox_.clear();
  outOffset_ = 0;
  term();
}

bool Connection::sendRaw(const char* data, unsigned int length) {
  if (shell().hasDebug4()) {
    shell().debug4("Connection::sendRaw: Sending %i bytes = \"%s\"",
                   params().addUInt(length).addString(render(data, length)));
  }
  if (!open_) {
    shell().debug1("Connection::sendRaw: Failed to send because connection is not open");
    return false;
  }
  if (length == 0) return true;
  if (!queue(data, length)) return false;
  // A staged send leaves what the socket did not take to flush(); any
  // other waits for it here.
  return staged_ || !hasUnsent() || sendBlocking();
}

bool Connection::queue(const char* data, unsigned int length) {
  size_t taken = 0;
  if (!hasUnsent()) {
    const int64_t n = sendSome(data, length, 1);
    if (n < 0) return false;
    taken = static_cast<size_t>(n);
    if (taken == length) {
      shell().debug5("Connection::sendRaw: Sent %i bytes", params().addUInt(length));
      markActive();
      return true;
    }
    outbox_.clear();
    outOffset_ = 0;
    unsentSinceMs_ = platform::tickCount();
    lastTakenMs_ = unsentSinceMs_;
    unsentItemBytes_ = 0;
  }
  try {
    outbox_.append(data + taken, length - taken);
  } catch (const std::bad_alloc&) {
    shell().debug1("Connection::sendRaw: OUT OF MEMORY");
    return false;
  }
  unsentItemBytes_ += length;
  return true;
}

void Connection::setStagedSends(bool on) {
  staged_ = on;
  if (open_) platform::socketSetNoDelay(socket_, on);
}

int64_t Connection::sendSome(const char* data, size_t length, int attempt) {
  size_t sent = 0;
  while (sent < length) {
    const int64_t n =
        platform::socketSend(socket_, data + sent, static_cast<uint32_t>(length - sent));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && platform::lastError() != platform::kWsaEwouldblock) {
      lastError_ = platform::lastError();
      const platform::SocketHandle s = socket_;
      close();
      uint32_t count = 0;
      if (peerFailure(g_sendFailures, g_lastSendError, lastError_, count)) {
        reportPeerFailure(kErrSend, kErrSendRepeated, count, lastError_);
        shell().debug1("Failed to send through socket %i - attempt no %i",
                       params().addUInt(s).addInt(attempt));
      }
      return -1;
    }
    break;  // the socket is full for now
  }
  return static_cast<int64_t>(sent);
}

int Connection::flush() {
  return flushAttempt(1);
}

int Connection::flushAttempt(int attempt) {
  if (!hasUnsent()) return 2;
  if (!open_) return 0;
  const int64_t n = sendSome(outbox_.data() + outOffset_, unsentBytes(), attempt);
  if (n < 0) return 0;
  const uint32_t now = platform::tickCount();
  if (n > 0) lastTakenMs_ = now;
  outOffset_ += static_cast<size_t>(n);
  if (!hasUnsent()) {
    const size_t sent = outbox_.size();
    shell().debug5("Connection::sendRaw: Sent %i bytes",
                   params().addUInt(static_cast<unsigned int>(sent)));
    std::string().swap(outbox_);
    outOffset_ = 0;
    trimAfterLargeItem(sent);
    // The peer's answer is due only once it has the whole item.
    markActive();
    return 2;
  }
  if (sendMsLeft(now) == 0) {
    reportSendCut(now);
    return 0;
  }
  return 1;
}

// The operator learns which agent was cut and why: it took no byte for the
// limit, or the whole send outlasted what its size allows.
void Connection::reportSendCut(uint32_t now) const {
  const uint32_t silentMs = now - lastTakenMs_;
  const uint64_t left = unsentBytes();
  if (silentMs >= g_sendLimitMs.load()) {
    HubLog::error(kMsgPeerNotTaking, params()
                                         .addString(agentText())
                                         .addUInt(g_sendLimitMs.load() / 1000)
                                         .addULong(left)
                                         .addULong(unsentItemBytes_));
    return;
  }
  HubLog::error(kMsgSendTooLong, params()
                                     .addString(agentText())
                                     .addULong(unsentItemBytes_)
                                     .addULong(itemAllowanceMs(unsentItemBytes_) / 1000)
                                     .addULong(left));
}

// A slow peer is no fault as long as it takes bytes: a large item to an
// agent whose acknowledgements are delayed may take many times the limit.
uint32_t Connection::sendMsLeft(uint32_t now) const {
  const uint64_t silent = static_cast<uint32_t>(now - lastTakenMs_);
  const uint64_t elapsed = static_cast<uint32_t>(now - unsentSinceMs_);
  const uint64_t limit = g_sendLimitMs.load();
  const uint64_t allowance = itemAllowanceMs(unsentItemBytes_);
  if (silent >= limit || elapsed >= allowance) return 0;
  return static_cast<uint32_t>(std::min(limit - silent, allowance - elapsed));
}

bool Connection::sendBlocking() {
  for (int attempt = 2;; ++attempt) {
    const uint32_t left = sendMsLeft(platform::tickCount());
    platform::socketWaitWritable(socket_, static_cast<int>(std::min<uint32_t>(left, 1000)));
    const int r = flushAttempt(attempt);
    if (r == 2) return true;
    if (r == 0) {
      // The rest of an item cut short is of no use to the peer.
      outbox_.clear();
      outOffset_ = 0;
      return false;
    }
  }
}

bool Connection::sendAck() {
  return sendRaw("ACK", 3);
}

bool Connection::sendNac() {
  return sendRaw("NAC", 3);
}

bool Connection::csend(const std::string& value) {
  if (value.size() > 0xFFFFFFFFull - 13) return false;
  std::string item = "STR" + lengthField(static_cast<uint32_t>(value.size()));
  item += value;
  return sendRaw(item.data(), static_cast<unsigned int>(item.size()));
}

bool Connection::csend(std::string&& value) {
  // Small items, and items behind others still waiting, go the usual way.
  if (value.size() < kReadChunkBytes || hasUnsent() || !open_) {
    return csend(static_cast<const std::string&>(value));
  }
  if (value.size() > 0xFFFFFFFFull - 13) return false;
  const std::string head = "STR" + lengthField(static_cast<uint32_t>(value.size()));
  if (shell().hasDebug4()) {
    shell().debug4(
        "Connection::sendRaw: Sending %i bytes = \"%s\"",
        params()
            .addUInt(static_cast<unsigned int>(head.size() + value.size()))
            .addString(render(head.data(), head.size()) + render(value.data(), value.size())));
  }
  if (!queue(head.data(), static_cast<unsigned int>(head.size()))) return false;
  if (hasUnsent()) {
    if (!queue(value.data(), static_cast<unsigned int>(value.size()))) return false;
  } else {
    const int64_t n = sendSome(value.data(), value.size(), 1);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == value.size()) {
      markActive();
      return true;
    }
    // The rest waits in the value's own memory.
    outbox_ = std::move(value);
    outOffset_ = static_cast<size_t>(n);
    unsentSinceMs_ = platform::tickCount();
    lastTakenMs_ = unsentSinceMs_;
    unsentItemBytes_ = head.size() + outbox_.size();
  }
  return staged_ || !hasUnsent() || sendBlocking();
}

bool Connection::csend(unsigned int value) {
  const std::string item = "U32" + numberField(value);
  return sendRaw(item.data(), static_cast<unsigned int>(item.size()));
}

void Connection::markActive() {
  lastActivity_ = now();
}

bool Connection::haveData(int milliseconds) {
  shell().debug5(
      "Connection::haveData: Checking for data, allowing for up to %i millisecond(s) "
      "timeout",
      params().addInt(milliseconds));
  if (!open_) {
    shell().debug5("Connection::haveData:    Connection is not open");
    return false;
  }
  const int r = platform::socketWaitReadable(socket_, milliseconds);
  if (r > 0) {
    shell().debug5("Connection::haveData:    OK, have data");
    return true;
  }
  shell().debug5(r == 0 ? "Connection::haveData:    Timeout, no data"
                        : "Connection::haveData:    Error, no data");
  return false;
}

int Connection::crecvRaw(char* buffer, unsigned int& count) {
  shell().debug5("Connection::crecvRaw: Receiving up to %i bytes...", params().addUInt(count));
  if (!open_) {
    shell().debug5("Connection::crecvRaw: Connection not open");
    return 0;
  }
  if (count == 0) {
    shell().debug5("Connection::crecvRaw: Specified nothing (zero bytes) to receive");
    return 1;
  }
  const unsigned int asked = count;
  if (!haveData(0)) {
    count = 0;
    shell().debug5("Connection::crecvRaw: Found no data to receive");
    return 1;
  }
  const int64_t n = platform::socketRecv(socket_, buffer, asked);
  if (n < 0) {
    count = 0;
    if (platform::lastError() == platform::kWsaEwouldblock) {
      shell().debug5("Connection::crecvRaw: Non-fatal blocking error");
      return 1;
    }
    lastError_ = platform::lastError();
    uint32_t reports = 0;
    if (peerFailure(g_receiveFailures, g_lastReceiveError, lastError_, reports)) {
      reportPeerFailure(kErrReceive, kErrReceiveRepeated, reports, lastError_);
      shell().debug1("Connection::crecvRaw: Failed to receive through socket %i",
                     params().addUInt(socket_));
    }
    close();
    return 0;
  }
  if (n == 0) {
    count = 0;
    shell().debug5("Connection::crecvRaw: Received zero bytes");
    return 0;
  }
  lastActivity_ = now();
  count = static_cast<unsigned int>(n);
  if (shell().hasDebug4()) {
    if (count == asked) {
      shell().debug4("Connection::crecvRaw: Received complete %i bytes = \"%s\"",
                     params().addUInt(count).addString(render(buffer, count)));
    } else {
      shell().debug4("Connection::crecvRaw: Received partial %i of %i bytes = \"%s\"",
                     params().addUInt(count).addUInt(asked).addString(render(buffer, count)));
    }
  }
  return count == asked ? 2 : 1;
}

int Connection::crecvRaw(std::string& partial, unsigned int total) {
  if (total < partial.size()) {
    shell().debug1("Connection::crecvRaw: INTERNAL ERROR - trying to receive negative remainder");
    return 0;
  }
  const unsigned int missing = total - static_cast<unsigned int>(partial.size());
  shell().debug5("Connection::crecvRaw: Receving %i (remaining) bytes", params().addUInt(missing));
  if (missing == 0) {
    shell().debug5("Connection::crecvRaw:    No remaining bytes to receive");
    return 2;
  }
  // One bounded chunk a call, read straight into the text: a large item
  // arrives over several calls and is written once, into the room its
  // staging reserved.
  unsigned int count = std::min(missing, kReadChunkBytes);
  const size_t have = partial.size();
  try {
    partial.resize(have + count);
  } catch (const std::bad_alloc&) {
    shell().debug1("Connection::crecvRaw: OUT OF MEMORY");
    return 0;
  }
  const int r = crecvRaw(partial.data() + have, count);
  partial.resize(have + (r == 0 ? 0 : count));
  if (r == 0) return 0;
  return partial.size() == total ? 2 : 1;
}

int Connection::crecvType(std::string& partial) {
  shell().debug5("Connection::crecvType: Receiving");
  return crecvRaw(partial, 3);
}

int Connection::crecvLength(unsigned int& value, std::string& partial) {
  const int r = crecvRaw(partial, kLengthFieldBytes);
  if (r != 2) return r;
  value = platform::strtoul32(fieldText(partial).c_str(), nullptr, 10);
  return 2;
}

int Connection::crecv(std::string& value, RecvStaging& staging) {
  shell().debug5("Connection::crecv: Receiving string at stage %i", params().addInt(staging.stage));
  const char* failure = nullptr;
  int r = 1;
  switch (staging.stage) {
    case RecvStaging::kTag:
      r = crecvType(staging.partial);
      if (r == 2) {
        if (staging.partial != "STR") {
          shell().debug2("Connection::crecv: Stage 0 failure (expected \"STR\", got \"%s\")",
                         params().addString(render(staging.partial.data(), 3)));
          return 0;
        }
        staging.partial.clear();
        staging.stage = RecvStaging::kField;
        shell().debug5("Connection::crecv:    Received in full, incremented to next stage");
        return 1;
      }
      failure = "Connection::crecv: Stage 0 failure";
      break;
    case RecvStaging::kField: {
      unsigned int length = 0;
      r = crecvLength(length, staging.partial);
      if (r == 2) {
        staging.partial.clear();
        if (!admitString(length, staging)) return 0;
        staging.length = length;
        staging.stage = RecvStaging::kStringBytes;
        shell().debug5("Connection::crecv:    Received in full, incremented to next stage");
        return 1;
      }
      failure = "Connection::crecv: Stage 1 failure";
      break;
    }
    case RecvStaging::kStringBytes:
      r = crecvRaw(staging.partial, staging.length);
      if (r == 1 && !keepsPace(staging)) return 0;
      if (r == 2) {
        // The bytes move on; the charge stays until the caller's reset.
        value = std::move(staging.partial);
        staging.partial.clear();
        staging.stage = RecvStaging::kStringDone;
        shell().debug5("Connection::crecv:    Received in full, last stage completed");
        return 2;
      }
      if (r == 0) {
        shell().debug2("Connection::crecv: Stage 2 failure");
        return 0;
      }
      return 1;
    default:
      return 1;
  }
  if (r == 0) {
    shell().debug2(failure);
    return 0;
  }
  shell().debug5("Connection::crecv:    Received partial, have to repeate stage to get the rest");
  return 1;
}

// The whole announced length is charged at once, before any byte of the
// item: an item either fits or is refused before the peer has sent it.
bool Connection::admitString(uint32_t length, RecvStaging& staging) {
  if (length > kMaxItemBytes) {
    shell().debug2("Connection::crecv: Refused string of %i bytes (the limit is %i)",
                   params().addUInt(length).addUInt(kMaxItemBytes));
    reportRefusal(kMsgItemTooLong,
                  params().addString(agentText()).addUInt(length).addUInt(kMaxItemBytes), length,
                  agentText());
    return false;
  }
  staging.paceSinceMs = platform::tickCount();
  staging.paceSinceBytes = 0;
  staging.paceGrace = true;
  staging.paceRefusalsBefore = RecvBudget::largeRefusals();
  staging.paceRefusalsSince = staging.paceRefusalsBefore;
  if (length == 0 || staging.reserve(length)) return true;
  const bool large = RecvBudget::isLarge(length);
  const uint64_t held = large ? RecvBudget::largeUsed() : RecvBudget::used();
  const uint64_t bound = large ? RecvBudget::largeLimit() : RecvBudget::limit();
  shell().debug2("Connection::crecv: Refused to hold %i more partly received bytes (%i in use)",
                 params().addUInt(length).addULong(RecvBudget::used()));
  reportRefusal(kMsgReceiveBound,
                params().addString(agentText()).addUInt(length).addULong(held).addULong(bound),
                length, agentText());
  return false;
}

// Judged once per window, on the bytes that came in it, and only while its
// room is wanted: another large item was refused for want of room in this
// window or the one before (the first window judged counts from the
// item's start). An item that keeps nobody out, and any small item, is
// bounded by the protocol's item time limit alone.
bool Connection::keepsPace(RecvStaging& staging) {
  if (!RecvBudget::isLarge(staging.length)) return true;
  const uint32_t now = platform::tickCount();
  const uint32_t elapsed = now - staging.paceSinceMs;
  if (elapsed < (staging.paceGrace ? kPaceGraceMs : kPaceWindowMs)) return true;
  const uint64_t have = staging.partial.size();
  const bool judged = !staging.paceGrace;
  staging.paceSinceMs = now;
  staging.paceGrace = false;
  const uint64_t came = have - std::exchange(staging.paceSinceBytes, have);
  const uint64_t refusals = RecvBudget::largeRefusals();
  const bool wanted = refusals != staging.paceRefusalsBefore;
  staging.paceRefusalsBefore = std::exchange(staging.paceRefusalsSince, refusals);
  if (!judged || !wanted || came * 1000 >= kPaceMinBytesPerSecond * elapsed) return true;
  shell().debug2("Connection::crecv: Item of %i bytes too slow (%i bytes in %i ms)",
                 params().addUInt(staging.length).addULong(came).addUInt(elapsed));
  reportRefusal(
      kMsgItemTooSlow,
      params().addString(agentText()).addUInt(staging.length).addULong(kPaceMinBytesPerSecond),
      staging.length, agentText());
  return false;
}

// The staged tag and fixed-width field of a number; 2 leaves the field's
// text in `staging.partial`.
int Connection::crecvNumber(const char* tag, RecvStaging& staging) {
  if (staging.stage == RecvStaging::kTag) {
    const int r = crecvType(staging.partial);
    if (r != 2) return r;
    if (staging.partial != tag) return 0;
    staging.partial.clear();
    staging.stage = RecvStaging::kField;
    return 1;
  }
  if (staging.stage != RecvStaging::kField) return 1;
  const int r = crecvRaw(staging.partial, kNumberFieldBytes);
  if (r != 2) return r;
  staging.stage = RecvStaging::kStringBytes;
  return 2;
}

int Connection::crecv(int& value, RecvStaging& staging) {
  shell().debug5("Connection::crecv: Receiving int_32");
  const int r = crecvNumber("I32", staging);
  if (r == 2) value = platform::atoi32(fieldText(staging.partial).c_str());
  return r;
}

int Connection::crecv(unsigned int& value, RecvStaging& staging) {
  shell().debug5("Connection::crecv: Receiving unsigned int_32");
  const int r = crecvNumber("U32", staging);
  if (r == 2) value = platform::strtoul32(fieldText(staging.partial).c_str(), nullptr, 10);
  return r;
}

int Connection::crecvAck(RecvStaging& staging) {
  const int r = crecvRaw(staging.partial, 3);
  if (r != 2) return r;
  return staging.partial == "ACK" ? 2 : 0;
}

}  // namespace Vemora
