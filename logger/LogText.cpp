/*
 * Turns any text into one-line log text by escaping control bytes in a single loop, escapeExcept,
 * whose Keep level decides whether tab and line feed pass through. The public forms differ only in
 * that level; path first converts the name to its native form and merges runs of slashes.
 */
#include "logger/LogText.h"

#include <cstdint>
#include <optional>

#include "platform/LastError.h"
#include "platform/Path.h"

namespace Vemora {

namespace {

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Only control bytes reach here, so the two hex digits always come from the high and low nibble:
// byte 7 gives kHex[0] and kHex[7], "\x07".
void appendEscaped(std::string& out, unsigned char c) {
  static const char* const kHex = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

// What a text may keep of the control characters.
enum class Keep { kNothing, kTabs, kTabsAndLines };

// A line feed is kept only at kTabsAndLines; carriage return and every other control byte are
// always escaped.
bool kept(unsigned char c, Keep keep) {
  if (c == '\t') return keep != Keep::kNothing;
  return c == '\n' && keep == Keep::kTabsAndLines;
}

std::string escapeExcept(const std::string& text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!isControl(c) || kept(c, keep)) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string LogText::escape(const std::string& text) {
  return escapeExcept(text, Keep::kNothing);
}

std::string LogText::parameter(const std::string& text) {
  return escapeExcept(text, Keep::kTabs);
}

std::string LogText::escapeKeepingLines(const std::string& text) {
  return escapeExcept(text, Keep::kTabsAndLines);
}

std::string LogText::path(const std::string& windowsPath) {
  // Logging must not change what the caller reports next.
  const uint32_t error = platform::lastError();
  const std::optional<std::string> native = platform::toNativePath(windowsPath);
  platform::setLastError(error);
  // A path with no native form is escaped as written.
  if (!native) return parameter(windowsPath);
  // A folder joined to a name that starts with a separator doubles it.
  std::string single;
  // Keeps the first slash of each run: "/a//b" becomes "/a/b".
  for (const char c : *native) {
    if (c != '/' || single.empty() || single.back() != '/') single += c;
  }
  return parameter(single);
}

}  // namespace Vemora
