/*
 * Keeps typed items in a list that puts append to and gets consume through one cursor, and
 * converts the list to and from its text form. writeText picks a header by method, then writes
 * each item as code byte, value text and zero byte, optionally slipping in an extra string item;
 * for a checksum the body's hash goes into the header. fromString parses the header, checks the
 * hash when asked, splits the body at zero bytes and has readItem rebuild each item.
 */
#include "common/StringStream.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "common/StringOps.h"
#include "platform/Numbers.h"

namespace Vemora {

// items_ is declared before cursor_, so it is already built when its end() is taken here.
StringStream::StringStream() : cursor_(items_.end()) {}

StringStream::~StringStream() = default;

StringStream& StringStream::put(Item item) {
  items_.push_back(std::move(item));
  // List iterators survive push_back, so a cursor at end would stay there; moving it to begin
  // makes it readable again, but on a stream already read through it makes every earlier item
  // readable too: after reading two items and putting a third, the next get sees the first.
  if (cursor_ == items_.end()) cursor_ = items_.begin();
  return *this;
}

StringStream& StringStream::putString(const std::string& value) {
  Item item;
  item.type = kString;
  item.bytes = value;
  return put(std::move(item));
}

StringStream& StringStream::putBool(bool value) {
  Item item;
  item.type = kBool;
  item.value.b = value;
  return put(std::move(item));
}

StringStream& StringStream::putInt(int32_t value) {
  Item item;
  item.type = kInt;
  item.value.i = value;
  return put(std::move(item));
}

StringStream& StringStream::putUInt(uint32_t value) {
  Item item;
  item.type = kUInt;
  item.value.u = value;
  return put(std::move(item));
}

StringStream& StringStream::putLong(int32_t value) {
  Item item;
  item.type = kLong;
  item.value.i = value;
  return put(std::move(item));
}

StringStream& StringStream::putUInt64(uint64_t value) {
  Item item;
  item.type = kUInt64;
  item.value.u64 = value;
  return put(std::move(item));
}

const StringStream::Item* StringStream::take(int32_t type) {
  if (cursor_ == items_.end()) return nullptr;
  const Item& item = *cursor_;
  ++cursor_;  // an item of another type is skipped
  return item.type == type ? &item : nullptr;
}

StringStream& StringStream::getString(std::string& value) {
  if (const Item* item = take(kString)) value = item->bytes;
  return *this;
}

StringStream& StringStream::moveString(std::string& value) {
  // Same steps as take, but on a mutable item so its bytes can be moved out; the item stays in the
  // list, and a later toString writes whatever bytes it still holds.
  if (cursor_ == items_.end()) return *this;
  Item& item = *cursor_;
  ++cursor_;
  if (item.type == kString) value = std::move(item.bytes);
  return *this;
}

StringStream& StringStream::getBool(bool& value) {
  if (const Item* item = take(kBool)) value = item->value.b;
  return *this;
}

StringStream& StringStream::getInt(int32_t& value) {
  if (const Item* item = take(kInt)) value = item->value.i;
  return *this;
}

StringStream& StringStream::getUInt(uint32_t& value) {
  if (const Item* item = take(kUInt)) value = item->value.u;
  return *this;
}

StringStream& StringStream::getLong(int32_t& value) {
  if (const Item* item = take(kLong)) value = item->value.i;
  return *this;
}

StringStream& StringStream::getUInt64(uint64_t& value) {
  if (const Item* item = take(kUInt64)) value = item->value.u64;
  return *this;
}

bool StringStream::atEnd() const {
  return cursor_ == items_.end();
}

// Codes without a case add no value text here, yet writeText still writes their code byte and zero
// byte.
void StringStream::appendValue(const Item& item, std::string& out) {
  switch (item.type) {
    case kString:
    case kWideString:
    case kCharArray:
      out += item.bytes;
      break;
    case kChar:
      out += item.value.c;
      break;
    case kBool:
      // readItem reads any text other than "0" back as true.
      out += item.value.b ? '1' : '0';
      break;
    case kShort:
      out += StringOps::fromInt(item.value.s);
      break;
    case kInt:
    case kLong:
    case kInt2:
      out += StringOps::fromInt(item.value.i);
      break;
    case kUShort:
      out += StringOps::fromUInt(item.value.us);
      break;
    case kUInt:
    case kULong:
      out += StringOps::fromUInt(item.value.u);
      break;
    case kInt64:
      out += StringOps::fromInt64(item.value.i64);
      break;
    case kUInt64:
      out += StringOps::fromUInt64(item.value.u64);
      break;
    case kFloat:
      // Widened to double for writing; readItem narrows it back to float.
      out += StringOps::fromDouble(static_cast<double>(item.value.f));
      break;
    case kDouble:
      out += StringOps::fromDouble(item.value.d);
      break;
    default:
      break;
  }
}

void StringStream::toString(std::string& out, int method) const {
  writeText(out, method, 0, nullptr);
}

void StringStream::toStringWith(std::string& out, int method, size_t index,
                                const std::string& value) const {
  writeText(out, method, index, &value);
}

void StringStream::appendString(const std::string& value, std::string& out) {
  // Same layout as a string item in writeText, so readItem reads the inserted value back as an
  // ordinary kString item.
  out += static_cast<char>(kString);
  out += value;
  out += '\0';
}

void StringStream::writeText(std::string& out, int method, size_t index,
                             const std::string* value) const {
  if (items_.empty() && value == nullptr) {
    out = "\n";
    return;
  }
  // The body is written once, behind its header: only a checksum needs
  // the whole body before the header.
  std::string header;
  // Checksum and unknown methods leave the header empty here; checksum's header is built at the
  // end from the finished body.
  switch (method) {
    case kMethodNone:
      header = "method=none";
      break;
    case kMethodEncrypt:
      header = "method=encrypt";
      break;
    default:
      break;
  }
  std::string text;
  // Only a reservation: header and newline, the inserted value with its two extra bytes, and per
  // item its bytes plus 24 for code, zero and number text; a low guess only makes the string grow.
  size_t size = header.size() + 1 + (value != nullptr ? value->size() + 2 : 0);
  for (const Item& item : items_) size += item.bytes.size() + 24;
  text.reserve(size);
  text = header;
  text += '\n';
  // Taken after the newline so the checksum covers the items only.
  const size_t bodyStart = text.size();
  size_t at = 0;
  for (const Item& item : items_) {
    // at counts only when a value is given; index 0 puts the value before the first item.
    if (value != nullptr && at++ == index) appendString(*value, text);
    text += static_cast<char>(item.type & 0xFF);
    appendValue(item, text);
    text += '\0';
  }
  // An index at or past the item count appends the value after the last item: with 2 items, index
  // 2 or 5 both do.
  if (value != nullptr && index >= items_.size()) appendString(*value, text);
  if (method == kMethodChecksum) {
    const std::string body = text.substr(bodyStart);
    // fromString hashes every byte after the first newline, so this header must stay a single line
    // for the check to match.
    text = "method=checksum,data=" + StringOps::fromUInt64(StringOps::hash64(body)) + "\n" + body;
  }
  out = std::move(text);
}

bool StringStream::readItem(const char* piece, size_t size, Item& item) {
  // Read signed, so a code byte above 127 becomes negative, matches no case and fails the piece.
  item.type = static_cast<signed char>(piece[0]);
  const bool bytes = item.type == kString || item.type == kWideString || item.type == kCharArray;
  // Values other than bytes are short texts; bytes are copied once.
  const std::string text = bytes ? std::string() : std::string(piece + 1, size - 1);
  switch (item.type) {
    case kString:
    case kWideString:  // 16-bit characters, low byte first, as written
    case kCharArray:
      item.bytes.assign(piece + 1, size - 1);
      break;
    case kChar:
      item.value.c = text.empty() ? '\0' : text[0];
      break;
    case kBool:
      // An empty value text also reads as true.
      item.value.b = text != "0";
      break;
    case kShort:
      // Short types are parsed as 32 bits and then cast to 16.
      item.value.s = static_cast<int16_t>(platform::atol32(text.c_str()));
      break;
    case kInt:
    case kLong:
    case kInt2:
      item.value.i = platform::atol32(text.c_str());
      break;
    case kUShort:
      item.value.us = static_cast<uint16_t>(StringOps::toUInt(text));
      break;
    case kUInt:
    case kULong:
      item.value.u = StringOps::toUInt(text);
      break;
    case kInt64:
      item.value.i64 = StringOps::toInt64(text);
      break;
    case kUInt64:
      item.value.u64 = StringOps::toUInt64(text);
      break;
    case kFloat:
      item.value.f = static_cast<float>(std::strtod(text.c_str(), nullptr));
      break;
    case kDouble:
      item.value.d = std::strtod(text.c_str(), nullptr);
      break;
    default:
      return false;
  }
  return true;
}

bool StringStream::fromString(const std::string& text) {
  const size_t lineEnd = text.find('\n');
  if (lineEnd == std::string::npos) return false;
  std::map<std::string, std::string> header;
  StringOps::parseKeyValues(text.substr(0, lineEnd), ',', '=', header);
  const size_t bodyStart = lineEnd + 1;
  const auto method = header.find("method");
  if (method == header.end()) return false;
  const int code = parseMethod(method->second);
  // parseMethod gives 0 for an unknown word; "encrypt" bodies are read as they stand, like "none".
  if (code == 0) return false;
  if (code == kMethodChecksum) {
    const auto data = header.find("data");
    if (data == header.end()) return false;
    // Any change in the body fails the whole text before a single item is read.
    if (StringOps::toUInt64(data->second) != StringOps::hash64(text.substr(bodyStart))) {
      return false;
    }
  }
  // Items are read where they lie, each piece up to its zero byte.
  for (size_t at = bodyStart; at < text.size();) {
    // A last piece without a zero byte runs to the end of the text; empty pieces, as from two zero
    // bytes in a row, are skipped.
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) {
      Item item;
      // Items read before the failing piece stay in the list, and the cursor is left where it was.
      if (!readItem(text.data() + at, end - at, item)) return false;
      items_.push_back(std::move(item));
    }
    at = end + 1;
  }
  // The cursor goes to the first item of the whole list, so items present before this call are
  // read again as well.
  cursor_ = items_.begin();
  return true;
}

// Taken by value so lowering its case leaves the caller's string unchanged.
int StringStream::parseMethod(std::string word) {
  StringOps::toLower(word);
  if (word == "none") return kMethodNone;
  if (word == "checksum") return kMethodChecksum;
  if (word == "encrypt") return kMethodEncrypt;
  return 0;
}

}  // namespace Vemora
