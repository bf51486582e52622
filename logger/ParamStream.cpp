/*
 * Builds the encoded parameter text by appending, for each call, a kind letter, the value and the
 * separator to one string; text items pass through LogText escaping first, numbers through
 * std::to_string.
 */
#include "logger/ParamStream.h"

#include "logger/LogText.h"

namespace Vemora {

namespace {

// The text without the separator it may end with already.
std::string body(const std::string& value) {
  // Strips just one trailing separator, so "ab\x1A" and "ab" encode the same; left in place, the
  // separator is a control byte that the escaper would write out as an escape.
  if (value.empty() || value.back() != ParamStream::kSeparator) return value;
  return value.substr(0, value.size() - 1);
}

}  // namespace

ParamStream& ParamStream::addText(const std::string& escaped) {
  text_ += 's';
  text_ += escaped;
  text_ += kSeparator;
  return *this;
}

ParamStream& ParamStream::addString(const std::string& value) {
  return addText(LogText::parameter(body(value)));
}

ParamStream& ParamStream::addLines(const std::string& value) {
  return addText(LogText::escapeKeepingLines(body(value)));
}

// No trailing separator is stripped here: the path goes to LogText::path as given.
ParamStream& ParamStream::addPath(const std::string& windowsPath) {
  return addText(LogText::path(windowsPath));
}

ParamStream& ParamStream::addCString(const char* value) {
  return addString(value == nullptr ? std::string() : std::string(value));
}

ParamStream& ParamStream::addInt(int value) {
  // 'n' + std::string yields a std::string, so -5 appends "n-5" and the separator.
  text_ += 'n' + std::to_string(value) + kSeparator;
  return *this;
}

ParamStream& ParamStream::addUInt(unsigned int value) {
  text_ += 'n' + std::to_string(value) + kSeparator;
  return *this;
}

ParamStream& ParamStream::addLong(long value) {
  text_ += 'n' + std::to_string(value) + kSeparator;
  return *this;
}

ParamStream& ParamStream::addULong(unsigned long value) {
  text_ += 'n' + std::to_string(value) + kSeparator;
  return *this;
}

}  // namespace Vemora
