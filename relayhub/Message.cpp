#include "relayhub/Message.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "common/DateTime.h"
#include "common/InventoryOps.h"
#include "common/ObjectFiler.h"
#include "common/StringOps.h"
#include "common/StringStream.h"
#include "common/TickTimer.h"
#include "logger/LogText.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace Vemora {

namespace {

std::atomic<uint32_t> g_idSeed{0};
std::atomic<uint32_t> g_idCounter{0};

uint64_t nowTick() {
  return static_cast<uint64_t>(TickTimer().now());
}
int64_t nowSeconds() {
  return platform::unixTime();
}
int64_t nowWallMs() {
  return platform::wallClockMs();
}

// Whole seconds of `ms`, rounded up: an end kept in seconds never comes
// before the millisecond it stands for.
int64_t secondsUp(int64_t ms) {
  return ms / 1000 + (ms % 1000 > 0 ? 1 : 0);
}

std::string hostName() {
  std::string domain, host, architecture, os;
  InventoryOps::getSystemInfo(domain, host, architecture, os);
  return host;
}

// The wire fields before the data (putHead).
constexpr size_t kItemsBeforeData = 8;

// Held within the signed 32-bit range, below "never" unless it is never.
int32_t clampSeconds(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, Message::kNeverSeconds - 1));
}

}  // namespace

Message::Message() {
  setDefaults(0);
}

Message::Message(uint32_t id) {
  setDefaults(id);
}

void Message::setDefaults(uint32_t id) {
  id_ = id != 0 ? id : makeId();
  const int64_t now = nowSeconds();
  creationTime_ = clampSeconds(now);
  timeout_ = clampSeconds(now + 3600);
  creationTicks_ = nowTick();
  timeoutTicks_ = kDefaultTimeoutTicks;
}

uint32_t Message::makeId() {
  uint32_t seed = g_idSeed.load();
  if (seed == 0) {
    // An odd seed makes seed x counter run through every value before it
    // repeats, and can never be 0 (an empty host name hashes to 0).
    const uint32_t made = (StringOps::hash(hostName()) * platform::processId()) | 1u;
    g_idSeed.compare_exchange_strong(seed, made);
    seed = g_idSeed.load();
  }
  uint32_t id = 0;
  while (id == 0) id = seed * (g_idCounter.fetch_add(1) + 1u);
  return id;
}

void Message::setData(std::string data) {
  data_ = SharedText(std::move(data));
}

void Message::shareData(const Message& other) {
  if (!data_.sharedWith(other.data_) && data_ == other.data_) data_ = other.data_;
}

void Message::setSource(const std::string& name, const std::string& host) {
  source_ = Address(StringOps::lowerCopy(name), StringOps::lowerCopy(host));
}

void Message::setTarget(const Address& target) {
  target_ = Address(StringOps::lowerCopy(target.name), StringOps::lowerCopy(target.host));
}

void Message::setTimeout(uint32_t seconds) {
  if (seconds == 0) {
    timeout_ = kNeverSeconds;
    timeoutTicks_ = kNeverTicks;
    return;
  }
  timeout_ = clampSeconds(nowSeconds() + seconds);
  timeoutTicks_ = static_cast<uint64_t>(seconds) * 1000u;
  expiry_ = 0;
}

void Message::fixExpiry() {
  expiry_ = timeoutTicks_ == kNeverTicks ? 0 : endSecond();
}

int64_t Message::endSecond() const {
  // Counted in milliseconds of the wall clock and rounded up: a restart
  // never ends it before its ticks would.
  const uint64_t left = std::min<uint64_t>(remainingMs(nowTick()), uint64_t{INT32_MAX} * 1000u);
  return secondsUp(nowWallMs() + static_cast<int64_t>(left));
}

bool Message::hasTimedOut() const {
  if (timeoutTicks_ == kNeverTicks) return false;
  return nowTick() - creationTicks_ >= timeoutTicks_;
}

uint64_t Message::deadlineTicks() const {
  if (timeoutTicks_ == kNeverTicks) return kNeverTicks;
  if (timeoutTicks_ > kNeverTicks - 1 - creationTicks_) return kNeverTicks - 1;
  return creationTicks_ + timeoutTicks_;
}

uint64_t Message::remainingMs(uint64_t nowTick) const {
  if (timeoutTicks_ == kNeverTicks) return kNeverTicks;
  const uint64_t elapsed = nowTick - creationTicks_;
  return elapsed >= timeoutTicks_ ? 0 : timeoutTicks_ - elapsed;
}

bool Message::isUncached() const {
  return header_ == "RAVEN" || header_.find("NOCACHE") != std::string::npos;
}

bool Message::sameAs(const Message& other) const {
  return sameContent(other) && creationTime_ == other.creationTime_ && timeout_ == other.timeout_ &&
         creationTicks_ == other.creationTicks_ && timeoutTicks_ == other.timeoutTicks_;
}

bool Message::sameContent(const Message& other) const {
  return id_ == other.id_ && source_ == other.source_ && target_ == other.target_ &&
         type_ == other.type_ && priority_ == other.priority_ && header_ == other.header_ &&
         data_ == other.data_ && broadcast_ == other.broadcast_ && notify_ == other.notify_;
}

std::string Message::typeName(int type) {
  switch (type) {
    case kCentral:
      return "CENTRAL";
    case kRequest:
      return "REQUEST";
    case kData:
      return "DATA";
    case kStatement:
      return "STATEMENT";
    case kDist:
      return "DIST";
    default:
      return "UNDEF";
  }
}

std::string Message::priorityName(int priority) {
  switch (priority) {
    case kNormal:
      return "NORMAL";
    case kHigh:
      return "HIGH";
    case kLow:
      return "LOW";
    default:
      return "UNDEF";
  }
}

std::string Message::idToText(uint32_t id) {
  return StringOps::fromUInt(id);
}

void Message::toStream(StringStream& stream) const {
  putHead(stream);
  stream.putString(getData());
  putTail(stream);
}

// Fields 1 to 8, before the data.
void Message::putHead(StringStream& stream) const {
  stream.putUInt(id_)
      .putString(source_.name)
      .putString(source_.host)
      .putString(target_.name)
      .putString(target_.host)
      .putInt(type_)
      .putInt(priority_)
      .putString(header_);
}

// Fields 10 to 14, after the data: the times relative to now.
void Message::putTail(StringStream& stream) const {
  const int64_t now = nowSeconds();
  const uint64_t tick = nowTick();
  const int32_t created =
      static_cast<int32_t>(std::clamp<int64_t>(int64_t{creationTime_} - now, INT32_MIN, INT32_MAX));
  const int32_t timeout = timeout_ == kNeverSeconds
                              ? kNeverSeconds
                              : static_cast<int32_t>(std::clamp<int64_t>(
                                    int64_t{timeout_} - now, INT32_MIN, kNeverSeconds - 1));
  stream.putLong(created)
      .putLong(timeout)
      .putBool(broadcast_)
      .putBool(notify_)
      .putUInt64(remainingMs(tick));
}

void Message::toText(std::string& out) const {
  // The stream's own text, the data put in as its item without a copy of
  // it in the stream: the data is copied once, into the text.
  StringStream stream;
  putHead(stream);
  putTail(stream);
  stream.toStringWith(out, StringStream::kMethodNone, kItemsBeforeData, getData());
}

int Message::fromStream(StringStream& stream) {
  const int64_t now = nowSeconds();
  int taken = 0;
  // Counts the items a get consumed; a get on an exhausted stream takes none.
  auto step = [&](auto&& get) {
    if (stream.atEnd()) return;
    get();
    ++taken;
  };
  step([&] { stream.getUInt(id_); });
  step([&] { stream.getString(source_.name); });
  step([&] { stream.getString(source_.host); });
  step([&] { stream.getString(target_.name); });
  step([&] { stream.getString(target_.host); });
  step([&] { stream.getInt(type_); });
  step([&] { stream.getInt(priority_); });
  step([&] { stream.getString(header_); });
  step([&] {
    std::string data;
    stream.moveString(data);
    setData(std::move(data));
  });
  // The wall-clock fields travel relative to the sender's clock; a missing
  // or mismatched item leaves the field (INT32_MIN marks "not read").
  int32_t created = INT32_MIN;
  step([&] { stream.getLong(created); });
  if (created != INT32_MIN) creationTime_ = clampSeconds(int64_t{created} + now);
  int32_t timeout = INT32_MIN;
  step([&] { stream.getLong(timeout); });
  if (timeout != INT32_MIN) {
    timeout_ = timeout == kNeverSeconds ? kNeverSeconds : clampSeconds(int64_t{timeout} + now);
  }
  step([&] { stream.getBool(broadcast_); });
  step([&] { stream.getBool(notify_); });
  // Its time-out is the stream's: no end kept from an earlier message.
  expiry_ = 0;
  creationTicks_ = nowTick();
  if (stream.atEnd()) {
    deriveTimeoutTicks(false, 0, now);
  } else {
    uint64_t remaining = timeoutTicks_;
    stream.getUInt64(remaining);
    ++taken;
    deriveTimeoutTicks(true, remaining, now);
  }
  return taken;
}

void Message::deriveTimeoutTicks(bool haveRemaining, uint64_t remaining, int64_t nowSeconds) {
  // Remaining times beyond what a 64-bit tick count can hold are held there.
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(INT64_MAX) / 1000u;
  if (haveRemaining) {
    timeoutTicks_ = remaining == kNeverTicks ? kNeverTicks : std::min(remaining, kMaxMs);
    return;
  }
  if (timeout_ == kNeverSeconds) {
    timeoutTicks_ = kNeverTicks;
    return;
  }
  const int64_t left = std::max<int64_t>(0, int64_t{timeout_} - nowSeconds);
  timeoutTicks_ = static_cast<uint64_t>(left) * 1000u;
}

namespace {

bool putAddress(ObjectFiler& filer, ObjectFiler::ObjectNode* parent, const char* key,
                const Address& address) {
  ObjectFiler::ObjectNode* node = filer.addObject(parent, key);
  if (node == nullptr) return false;
  ObjectFiler::ValueNode* name = filer.addValue(node, "Name");
  if (name == nullptr) return false;
  name->setString(address.name);
  ObjectFiler::ValueNode* host = filer.addValue(node, "Host");
  if (host == nullptr) return false;
  host->setString(address.host);
  return true;
}

void getAddress(ObjectFiler& filer, ObjectFiler::ObjectNode* parent, const char* key,
                Address& address) {
  ObjectFiler::ObjectNode* node = filer.getObject(parent, key);
  if (node == nullptr) return;
  if (auto* v = filer.getValue(node, "Name")) address.name = v->value();
  if (auto* v = filer.getValue(node, "Host")) address.host = v->value();
}

}  // namespace

bool Message::save(ObjectFiler& filer) const {
  return saveWith(filer, false);
}

bool Message::storedText(std::string& out) const {
  // The tree writes the data from the message itself: no copy of it in
  // the tree, one in the text.
  ObjectFiler filer;
  if (!saveWith(filer, true)) return false;
  filer.toString(out);
  return true;
}

bool Message::saveWith(ObjectFiler& filer, bool borrowData) const {
  ObjectFiler::ObjectNode* node = filer.addObject(nullptr, "Message");
  if (node == nullptr) return false;
  auto value = [&](const char* key) { return filer.addValue(node, key); };
  ObjectFiler::ValueNode* v = value("ID");
  if (v == nullptr) return false;
  v->setUInt(id_);
  if (!putAddress(filer, node, "Source", source_)) return false;
  if (!putAddress(filer, node, "Target", target_)) return false;
  if ((v = value("Type")) == nullptr) return false;
  v->setInt(type_);
  if ((v = value("Priority")) == nullptr) return false;
  v->setInt(priority_);
  if ((v = value("Header")) == nullptr) return false;
  v->setString(header_);
  if ((v = value("Data")) == nullptr) return false;
  if (borrowData) {
    v->setStringBorrowed(getData());
  } else {
    v->setString(getData());
  }
  if ((v = value("CreationTime")) == nullptr) return false;
  v->setInt(creationTime_);
  if ((v = value("Timeout")) == nullptr) return false;
  v->setInt(timeout_);
  if ((v = value("Broadcast")) == nullptr) return false;
  v->setBool(broadcast_);
  if ((v = value("Notify")) == nullptr) return false;
  v->setBool(notify_);
  if ((v = value("TimeoutTicks")) == nullptr) return false;
  v->setUInt(remainingMs(nowTick()));
  if (timeoutTicks_ != kNeverTicks) {
    if ((v = value("Expiry")) == nullptr) return false;
    v->setInt(expiry_ != 0 ? expiry_ : endSecond());
  }
  return true;
}

bool Message::load(ObjectFiler& filer, const std::function<int64_t()>& writtenMs) {
  ObjectFiler::ObjectNode* node = filer.getObject(nullptr, "Message");
  if (node == nullptr) return false;
  auto value = [&](const char* key) { return filer.getValue(node, key); };
  if (auto* v = value("ID")) id_ = static_cast<uint32_t>(v->getUInt());
  getAddress(filer, node, "Source", source_);
  getAddress(filer, node, "Target", target_);
  auto int32Of = [](int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  };
  if (auto* v = value("Type")) type_ = int32Of(v->getInt());
  if (auto* v = value("Priority")) priority_ = int32Of(v->getInt());
  if (auto* v = value("Header")) header_ = v->value();
  if (auto* v = value("Data")) setData(v->value());
  if (auto* v = value("CreationTime")) creationTime_ = int32Of(v->getInt());
  if (auto* v = value("Timeout")) timeout_ = int32Of(v->getInt());
  if (auto* v = value("Broadcast")) broadcast_ = v->getBool();
  if (auto* v = value("Notify")) notify_ = v->getBool();
  creationTicks_ = nowTick();
  ObjectFiler::ValueNode* ticks = value("TimeoutTicks");
  deriveTimeoutTicks(ticks != nullptr, ticks != nullptr ? ticks->getUInt() : 0, nowSeconds());
  // "TimeoutTicks" is the time it had left when the text was written: alone
  // it would start anew at every start. The end kept beside it, or the
  // file's write time, bounds it, so no restart lengthens its life.
  expiry_ = 0;
  if (auto* v = value("Expiry")) {
    keepExpiry(v->getInt());
  } else if (ticks != nullptr && timeoutTicks_ != kNeverTicks && writtenMs) {
    const int64_t written = writtenMs();
    if (written <= 0) return true;
    const uint64_t left = std::min<uint64_t>(timeoutTicks_, uint64_t{INT32_MAX} * 1000u);
    const int64_t endMs = written + static_cast<int64_t>(left);
    endBy(endMs);
    expiry_ = secondsUp(endMs);
  }
  return true;
}

void Message::keepExpiry(int64_t seconds) {
  expiry_ = seconds;
  if (seconds != 0) endBy(std::clamp<int64_t>(seconds, -INT32_MAX, INT32_MAX) * 1000);
}

void Message::endBy(int64_t endMs) {
  if (timeoutTicks_ == kNeverTicks) return;
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(0, endMs - nowWallMs()));
  const uint64_t tick = nowTick();
  if (left < remainingMs(tick)) timeoutTicks_ = (tick - creationTicks_) + left;
}

std::string Message::dump(const std::string& prefix) const {
  std::string out;
  out += prefix + "ID      : " + idToText(id_) + "\n";
  out += prefix + "Type    : " + typeName(type_) + "\n";
  out += prefix + "Priority: " + priorityName(priority_) + "\n";
  out += prefix + "Source  : " + LogText::escape(source_.toText()) + "\n";
  out += prefix + "Target  : " + LogText::escape(target_.toText()) + "\n";
  out += prefix + "Created : " + DateTime(creationTime_).toString(false, false) + "\n";
  out += prefix + "Timeout : ";
  if (timeoutTicks_ == kNeverTicks) {
    out += "Never";
  } else {
    const uint64_t left = remainingMs(nowTick());
    out += left == 0 ? std::string("TIMED OUT!") : "In " + std::to_string(left / 1000) + " seconds";
  }
  out += "\n";
  out += prefix + "Header  : " + LogText::escape(header_) + "\n";
  if (broadcast_) out += prefix + "(Broadcast message)\n";
  // Every line of the dump begins with the prefix, the data's too, so
  // that no line of the data reads as a line of the log around it.
  out += prefix + "Data:\n" + prefix;
  for (char c : getData()) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == 10) {
      out += c;
      out += prefix;
    } else if (b == 9 || (b >= 32 && b <= 126)) {
      out += c;
    } else {
      out += "&#" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + ";";
    }
  }
  return out;
}

}  // namespace Vemora
