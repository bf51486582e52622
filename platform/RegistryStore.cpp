/*
 * Keeps a registry of keys and typed values in text files, one per root key, in the directory
 * named by VEMORA_REGISTRY_DIR or a default. Each read loads and parses the whole file into a Hive
 * of key entries and their values; a write goes through modifyHive, which takes a process mutex
 * and an flock, parses both the Hive and a Document of the file's lines, lets the change edit the
 * two in step, then renders the lines and atomically replaces the file. Lines a write does not
 * touch stay byte for byte, and when a value appears more than once the last line wins. The key
 * and value methods all return through done, so the code returned and the last error agree.
 */
#include "platform/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/Env.h"
#include "platform/LastError.h"

namespace platform {

namespace {

constexpr const char* kDefaultDir = "/var/lib/vemora/registry";

// An empty name is the key's default value, written '@' in the file; `bytes` is the data exactly
// as stored, so an sz value includes its terminating NUL.
struct Value {
  std::string name;
  uint32_t type = kRegNone;
  std::string bytes;
};

struct KeyEntry {
  std::string path;  // segments joined by '\', stored spelling; "" is the root
  std::vector<Value> values;
};

// One root key's file in memory: its keys in file order. A key exists when it
// has an entry or lies above one.
struct Hive {
  // Paths are unique here under case-insensitive comparison, because parseSection and ensureEntry
  // add an entry only when findEntry finds none.
  std::vector<KeyEntry> keys;
};

// Stores the code as the last error even when it is 0, so a success clears an earlier failure.
uint32_t done(uint32_t code) {
  setLastError(code);
  return code;
}

// ASCII only: names differing in the case of bytes above 0x7f stay distinct.
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// True when `path` is `prefix` or lies below it.
bool isAtOrBelow(const std::string& path, const std::string& prefix) {
  // The empty prefix is the root, which has every path below it. "Software\Foo" is below
  // "software", but "SoftwareX" is not, since the byte after the prefix must be a separator.
  if (prefix.empty()) return true;
  if (path.size() < prefix.size()) return false;
  if (!equalNoCase(path.substr(0, prefix.size()), prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '\\';
}

// Empty segments are dropped: "\A\\B\" gives {"A", "B"}, and "" gives no segments at all.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

// Leading, trailing and doubled separators go, case stays: "\Software\\Acme\" becomes
// "Software\Acme"; "" stays the root.
std::string canonical(const std::string& path) {
  return joinPath(splitPath(path));
}

// createKey refuses such paths; a line break inside one would split the section line the write
// adds.
bool hasControl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// ---- the text format ----

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A backslash goes before '\' and '"', control bytes become \xHH in lowercase, bytes above 0x7f
// pass unchanged: a"b plus a line feed becomes "a\"b\x0a". readQuoted reverses this exactly.
void appendQuoted(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Reads a quoted text at `pos` (which must hold '"'); moves past it.
bool readQuoted(const std::string& line, size_t& pos, std::string& out) {
  // Fails on a missing closing quote, a lone backslash at the end or any escape other than \\, \"
  // and \xHH. The \x test needs a byte after the two digits, which must be the closing quote
  // anyway.
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= line.size()) return false;
    const char e = line[pos];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x' && pos + 2 < line.size() && hexDigit(line[pos + 1]) >= 0 &&
               hexDigit(line[pos + 2]) >= 0) {
      out += static_cast<char>(hexDigit(line[pos + 1]) * 16 + hexDigit(line[pos + 2]));
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

void skipSpaces(const std::string& line, size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

// Only bare hex digits, no prefix or sign; the digit limit keeps the result within its width (8
// digits fit 32 bits). "ff" gives 255, "" fails.
bool readHexNumber(const std::string& text, size_t maxDigits, uint64_t& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  value = 0;
  for (char c : text) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

// Low byte first: littleEndian(0x1234, 4) gives 34 12 00 00.
std::string littleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// Parses the part after '=': "sz:...", "dword:...", "hex(N):..." and so on.
bool parseData(const std::string& text, Value& value) {
  // The form is the text before the first colon and is matched without case. Trailing blanks of
  // the rest are dropped but leading ones are not, so "sz: "x"" fails since the quote must come
  // first.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string form = text.substr(0, colon);
  for (auto& c : form) c = lowerAscii(c);
  std::string rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  if (form == "sz" || form == "expand_sz") {
    size_t pos = 0;
    std::string s;
    if (!readQuoted(rest, pos, s) || pos != rest.size()) return false;
    value.type = form == "sz" ? kRegSz : kRegExpandSz;
    // sz:"ab" is stored as 61 62 00.
    value.bytes = s + '\0';
    return true;
  }
  // Comma-separated quoted texts, each ending in NUL, then one more NUL: "a","b" gives a 00 b 00
  // 00, and an empty list a single 00. A trailing comma fails.
  if (form == "multi_sz") {
    value.type = kRegMultiSz;
    value.bytes.clear();
    size_t pos = 0;
    skipSpaces(rest, pos);
    while (pos < rest.size()) {
      std::string s;
      if (!readQuoted(rest, pos, s)) return false;
      value.bytes += s + '\0';
      skipSpaces(rest, pos);
      if (pos < rest.size()) {
        if (rest[pos] != ',') return false;
        ++pos;
        skipSpaces(rest, pos);
        if (pos >= rest.size()) return false;
      }
    }
    value.bytes += '\0';
    return true;
  }
  uint64_t number = 0;
  // dword:50 gives 50 00 00 00; more than 8 digits fails.
  if (form == "dword") {
    if (!readHexNumber(rest, 8, number)) return false;
    value.type = kRegDword;
    value.bytes = littleEndian(number, 4);
    return true;
  }
  if (form == "qword") {
    if (!readHexNumber(rest, 16, number)) return false;
    value.type = kRegQword;
    value.bytes = littleEndian(number, 8);
    return true;
  }
  // N is the type in hex (up to 8 digits) and each byte exactly two digits, separated by commas:
  // hex(3):de,ad gives type 3 with bytes de ad. An empty byte list is allowed.
  if (form.size() > 5 && form.compare(0, 4, "hex(") == 0 && form.back() == ')') {
    if (!readHexNumber(form.substr(4, form.size() - 5), 8, number)) return false;
    value.type = static_cast<uint32_t>(number);
    value.bytes.clear();
    size_t pos = 0;
    while (pos < rest.size()) {
      skipSpaces(rest, pos);
      if (pos + 2 > rest.size()) return false;
      const int hi = hexDigit(rest[pos]);
      const int lo = hexDigit(rest[pos + 1]);
      if (hi < 0 || lo < 0) return false;
      value.bytes += static_cast<char>(hi * 16 + lo);
      pos += 2;
      skipSpaces(rest, pos);
      if (pos < rest.size()) {
        if (rest[pos] != ',') return false;
        ++pos;
        skipSpaces(rest, pos);
        if (pos >= rest.size()) return false;
      }
    }
    return true;
  }
  return false;
}

// Expresses any type and any bytes, so renderValue falls back to it: type 3 with de ad gives
// "hex(3):de,ad", no bytes give "hex(3):".
std::string hexForm(const Value& value) {
  static const char kHex[] = "0123456789abcdef";
  char head[32];
  std::snprintf(head, sizeof head, "hex(%x):", value.type);
  std::string out = head;
  for (size_t i = 0; i < value.bytes.size(); ++i) {
    const auto u = static_cast<unsigned char>(value.bytes[i]);
    if (i > 0) out += ',';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

// Reverse of littleEndian: the last byte is the most significant.
uint64_t fromLittleEndian(const std::string& bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The friendly form of a value when it gives the bytes back exactly.
std::optional<std::string> friendlyForm(const Value& value) {
  // Builds the friendly text, then parses it back; any difference in type or bytes returns nullopt
  // so the value is written in hex form instead. An sz without its final NUL, or a dword not of
  // exactly 4 bytes, also goes to hex form.
  std::string out;
  const std::string& b = value.bytes;
  if ((value.type == kRegSz || value.type == kRegExpandSz) && !b.empty() && b.back() == '\0') {
    out = value.type == kRegSz ? "sz:" : "expand_sz:";
    appendQuoted(out, b.substr(0, b.size() - 1));
  } else if (value.type == kRegMultiSz && !b.empty() && b.back() == '\0') {
    out = "multi_sz:";
    const std::string body = b.substr(0, b.size() - 1);
    // After the final NUL is taken off, the body must still end in NUL: data a 00 with one
    // terminator only is written in hex form.
    if (!body.empty() && body.back() != '\0') return std::nullopt;
    size_t start = 0;
    bool first = true;
    while (start < body.size()) {
      const size_t end = body.find('\0', start);
      if (!first) out += ',';
      appendQuoted(out, body.substr(start, end - start));
      first = false;
      start = end + 1;
    }
  } else if (value.type == kRegDword && b.size() == 4) {
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08llx",
                  static_cast<unsigned long long>(fromLittleEndian(b)));
    out = text;
  } else if (value.type == kRegQword && b.size() == 8) {
    char text[32];
    std::snprintf(text, sizeof text, "qword:%016llx",
                  static_cast<unsigned long long>(fromLittleEndian(b)));
    out = text;
  } else {
    return std::nullopt;
  }
  Value check;
  if (!parseData(out, check) || check.type != value.type || check.bytes != value.bytes) {
    return std::nullopt;
  }
  return out;
}

// Linear and case-insensitive; `path` must already be canonical, as the stored paths are.
KeyEntry* findEntry(Hive& hive, const std::string& path) {
  for (auto& k : hive.keys) {
    if (equalNoCase(k.path, path)) return &k;
  }
  return nullptr;
}

// The file as its lines, so that a write changes only the lines of what it
// changes: the operator's comments, blank lines and order stay as they were.
// `text` is a line without its '\n' (a '\r' before it stays part of it).
struct FileLine {
  // kOther covers comments, blank lines and anything not parsed as a key or value; only the other
  // two kinds carry `key` (and `name`).
  enum Kind { kOther, kSection, kValue };
  std::string text;
  Kind kind = kOther;
  std::string key;   // section and value lines: the section's canonical path
  std::string name;  // value lines: the value's name
};

struct Document {
  // The pieces between '\n' bytes: joined with '\n' they give the file back
  // byte for byte (a file that ends with a line end has an empty last one).
  std::vector<FileLine> lines;
  // Taken from the first line alone, and added to every line a write creates or rewrites.
  std::string carriageReturn;  // "\r" when the file's lines end with CR LF
};

struct ParseError {
  size_t line = 0;
  std::string reason;
};

// Always returns false, so a parser step can return fail(...) directly; the detail is kept only
// when a ParseError is given.
bool fail(ParseError* error, size_t line, const char* reason) {
  if (error != nullptr) *error = ParseError{line, reason};
  return false;
}

// A line that opens a key.
bool parseSection(const std::string& line, size_t pos, size_t number, Hive& hive,
                  std::string& current, FileLine& out, ParseError* error) {
  // The last ']' closes the name, so "[A]B]" opens key "A]B"; only blanks may follow it. Repeated
  // sections of one key, in any case, share one entry that keeps the first spelling.
  const size_t close = line.rfind(']');
  if (close == std::string::npos || close < pos) return fail(error, number, "no closing ']'");
  size_t after = close + 1;
  skipSpaces(line, after);
  if (after != line.size()) return fail(error, number, "text after the key's ']'");
  current = canonical(line.substr(pos + 1, close - pos - 1));
  if (findEntry(hive, current) == nullptr) hive.keys.push_back(KeyEntry{current, {}});
  out.kind = FileLine::kSection;
  out.key = current;
  return true;
}

// A line that sets a value of the key `current`.
bool parseValue(const std::string& line, size_t pos, size_t number, Hive& hive,
                const std::string& current, FileLine& out, ParseError* error) {
  KeyEntry* entry = findEntry(hive, current);
  if (entry == nullptr) return fail(error, number, "a value before the first [key] line");
  Value value;
  // '@' and a quoted "" both name the default value, since each leaves the name empty.
  if (line[pos] == '@') {
    ++pos;
  } else if (!readQuoted(line, pos, value.name)) {
    return fail(error, number, "the value name is not a quoted text (or @)");
  }
  skipSpaces(line, pos);
  if (pos >= line.size() || line[pos] != '=') return fail(error, number, "no '=' after the name");
  ++pos;
  skipSpaces(line, pos);
  if (!parseData(line.substr(pos), value)) {
    return fail(error, number, "the data is not of a known form (sz, dword, hex(N), ...)");
  }
  out.kind = FileLine::kValue;
  out.key = entry->path;
  out.name = value.name;
  // A later line for the same name replaces the earlier type and bytes but keeps the earlier
  // spelling, so the last line wins; setValueLine relies on this by rewriting the last one.
  for (auto& v : entry->values) {
    if (equalNoCase(v.name, value.name)) {
      v.type = value.type;
      v.bytes = value.bytes;
      return true;
    }
  }
  entry->values.push_back(value);
  return true;
}

// Splits at '\n'; after leading blanks, ';' or '#' starts a comment, and blank lines are kept. Any
// malformed line fails the whole parse with its 1-based number. Readers pass no Document.
bool parseHive(const std::string& text, Hive& hive, Document* doc = nullptr,
               ParseError* error = nullptr) {
  hive.keys.clear();
  if (doc != nullptr) *doc = Document{};
  bool inKey = false;
  std::string current;
  size_t start = 0;
  for (size_t number = 1;; ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    FileLine entry;
    entry.text = text.substr(start, end - start);
    std::string line = entry.text;
    // The '\r' is dropped only for parsing; entry.text keeps it so rendering gives the file back.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (doc != nullptr && number == 1) doc->carriageReturn = "\r";
    }
    size_t pos = 0;
    skipSpaces(line, pos);
    if (pos < line.size() && line[pos] != ';' && line[pos] != '#') {
      if (line[pos] == '[') {
        if (!parseSection(line, pos, number, hive, current, entry, error)) return false;
        inKey = true;
      } else if (!inKey) {
        return fail(error, number, "a value before the first [key] line");
      } else if (!parseValue(line, pos, number, hive, current, entry, error)) {
        return false;
      }
    }
    if (doc != nullptr) doc->lines.push_back(std::move(entry));
    // "a\n" gives the pieces "a" and "": the loop stops only after the piece that follows the last
    // '\n'.
    if (end == text.size()) break;
    start = end + 1;
  }
  return true;
}

// Name "Port" with a dword of 80 gives "Port"=dword:00000050, with no spaces around '='.
std::string renderValue(const Value& v) {
  std::string out;
  if (v.name.empty()) {
    out += '@';
  } else {
    appendQuoted(out, v.name);
  }
  out += '=';
  const auto friendly = friendlyForm(v);
  out += friendly ? *friendly : hexForm(v);
  return out;
}

// Inverse of parseHive's split: the pieces joined with '\n'.
std::string renderDocument(const Document& doc) {
  std::string out;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += doc.lines[i].text;
  }
  return out;
}

bool isBlank(const FileLine& line) {
  return line.text.find_first_not_of(" \t\r") == std::string::npos;
}

// Adds the document's '\r' so a CR LF file keeps one line ending throughout.
FileLine makeLine(const Document& doc, const std::string& text, FileLine::Kind kind,
                  const std::string& key, const std::string& name = std::string()) {
  return FileLine{text + doc.carriageReturn, kind, key, name};
}

// A section for a key that has none, at the end of the file: after a blank
// line, and after the title line when the file is new. Gives the index of
// the section's line.
size_t addSection(Document& doc, const std::string& path, const std::string& rootName) {
  // Afterwards the last line is empty (the file ends with a line end) and additions go before it.
  // For "[A]" with no line end: ["[A]"], then ["[A]", ""], then "" and "[B]" go in to give ["[A]",
  // "", "[B]", ""], and 2 is returned.
  if (doc.lines.empty()) doc.lines.push_back(FileLine{});
  // A last line without a line end gets one.
  if (!doc.lines.back().text.empty()) doc.lines.push_back(FileLine{});
  // A new file, or one holding only line ends, gets the title line first.
  bool empty = true;
  for (const FileLine& line : doc.lines) empty = empty && line.text.empty();
  std::vector<FileLine> added;
  if (empty) added.push_back(makeLine(doc, "; Vemora registry: " + rootName, FileLine::kOther, ""));
  const bool blankBefore = doc.lines.size() >= 2 && isBlank(doc.lines[doc.lines.size() - 2]);
  if (empty || !blankBefore) added.push_back(makeLine(doc, "", FileLine::kOther, ""));
  // The section line keeps the given spelling; its key is canonical so later lookups match it.
  added.push_back(makeLine(doc, "[" + path + "]", FileLine::kSection, canonical(path)));
  doc.lines.insert(doc.lines.end() - 1, added.begin(), added.end());
  return doc.lines.size() - 2;
}

bool lineOfValue(const FileLine& line, const std::string& key, const std::string& name) {
  return line.kind == FileLine::kValue && equalNoCase(line.key, key) &&
         equalNoCase(line.name, name);
}

// Rewrites the line that sets the value (the last one, which the reader
// takes), or adds one under the key's last section, or a section for it.
void setValueLine(Document& doc, const std::string& path, const Value& value,
                  const std::string& rootName) {
  const std::string key = canonical(path);
  // Searched from the end so the line the reader takes is the one rewritten; earlier lines for the
  // same name stay and remain overridden. The line's indentation is kept.
  for (size_t i = doc.lines.size(); i-- > 0;) {
    FileLine& line = doc.lines[i];
    if (!lineOfValue(line, key, value.name)) continue;
    const size_t indent = line.text.find_first_not_of(" \t");
    line.text = line.text.substr(0, indent) + renderValue(value) + doc.carriageReturn;
    return;
  }
  // The last section or value line of the key, in whichever of its sections, so the new value goes
  // right after it and before any comments that follow.
  size_t after = doc.lines.size();
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const FileLine& line = doc.lines[i];
    if (line.kind != FileLine::kOther && equalNoCase(line.key, key)) after = i;
  }
  // addSection returns the index of the new section line, so the value goes directly under it.
  if (after == doc.lines.size()) after = addSection(doc, path, rootName);
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                   makeLine(doc, renderValue(value), FileLine::kValue, key, value.name));
}

// Removes the name's lines in every section of the key, so no earlier duplicate comes back at the
// next parse.
void removeValueLines(Document& doc, const std::string& path, const std::string& name) {
  const std::string key = canonical(path);
  std::vector<FileLine> kept;
  for (FileLine& line : doc.lines) {
    if (!lineOfValue(line, key, name)) kept.push_back(std::move(line));
  }
  doc.lines = std::move(kept);
}

// ---- files ----

const char* rootName(RegistryRoot root) {
  // These names form the file names and the title of a new file; a value outside the enum gives
  // the local machine's name.
  switch (root) {
    case RegistryRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegistryRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegistryRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::kUsers:
      return "HKEY_USERS";
    case RegistryRoot::kCurrentConfig:
      return "HKEY_CURRENT_CONFIG";
  }
  return "HKEY_LOCAL_MACHINE";
}

std::string storeDir() {
  auto dir = getEnv("VEMORA_REGISTRY_DIR");
  if (!dir || dir->empty()) return kDefaultDir;
  return *dir;
}

// Serialises the writers of this process; flock on the lock file serialises
// them against other processes.
std::mutex& writeMutex() {
  // Made once and never freed, so it stays usable by writers during static destruction.
  static std::mutex* m = new std::mutex;
  return *m;
}

enum class ReadResult { kOk, kMissing, kFailed };

// A missing file is told apart from other open failures, since loadHive takes it as an empty hive;
// reads interrupted by signals are retried.
ReadResult readWhole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  out.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::kOk;
}

// Loads a root key's file: 0, or 5 when it cannot be read or parsed (then
// `problem`, when given, tells why with the path and the line). A missing
// file is an empty hive.
uint32_t loadHive(RegistryRoot root, Hive& hive, Document* doc = nullptr,
                  std::string* problem = nullptr) {
  std::string text;
  const std::string path = RegistryStore::filePath(root);
  switch (readWhole(path, text)) {
    case ReadResult::kMissing:
      hive.keys.clear();
      if (doc != nullptr) *doc = Document{};
      return 0;
    case ReadResult::kFailed:
      if (problem != nullptr) *problem = path + ": " + std::strerror(errno);
      return kErrorAccessDenied;
    case ReadResult::kOk:
      break;
  }
  ParseError error;
  // A file that fails to parse stops both reads and writes of that root, since modifyHive loads
  // through here too; fileProblem tells the line and why.
  if (parseHive(text, hive, doc, &error)) return 0;
  if (problem != nullptr) {
    *problem = path + ", line " + std::to_string(error.line) + ": " + error.reason;
  }
  return kErrorAccessDenied;
}

// Short writes continue from where they stopped; a write of 0 bytes counts as failure, so the loop
// cannot spin.
bool writeAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Makes each prefix ending before a '/' and then the whole path: "/var/lib" makes "/var" and then
// "/var/lib". The empty prefix of a leading '/' is skipped and existing folders pass.
bool makeDirs(const std::string& dir) {
  std::string partial;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
      }
    }
    if (i < dir.size()) partial += dir[i];
  }
  return true;
}

// The file's own mode when it exists (an administrator's 600 stays 600).
std::optional<mode_t> modeToKeep(const std::string& path) {
  struct stat info {};
  // Only a regular file counts, and all 07777 bits are kept, including setuid, setgid and sticky.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 07777;
}

// Writes `text` to <path>.tmp and renames it over the file. The temporary
// is always a new file of ours: whatever had its name is removed first, and
// a link put there meanwhile makes the write fail instead of being followed.
// An existing file keeps its mode exactly; a new one gets `newMode` less the
// umask, as any file the user's programs make.
bool replaceFile(const std::string& path, const std::string& text, mode_t newMode) {
  const std::string temp = path + ".tmp";
  const std::optional<mode_t> kept = modeToKeep(path);
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kept ? *kept & 0777 : newMode);
  if (fd < 0) return false;
  bool ok = (!kept || ::fchmod(fd, *kept) == 0) && writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // fsync comes before rename, so a reader sees either the old file whole or the new one whole.
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncs the store folder so the rename itself lasts; by then the file is replaced, so a failure
  // here still reports success.
  const int dirFd = ::open(storeDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// Runs `change` on the current content of a root key's file (its values and
// its lines) under the writers' lock and writes the lines back atomically.
// `change` answers 0 to write, another code to stop without writing.
template <typename Change>
uint32_t modifyHive(RegistryRoot root, Change change) {
  std::lock_guard<std::mutex> guard(writeMutex());
  const std::string dir = storeDir();
  // The folder is made only on the first write; readers take a missing file as an empty hive.
  if (!makeDirs(dir)) return kErrorAccessDenied;
  const std::string path = RegistryStore::filePath(root);
  // A lock file beside the hive, never removed; holding it across load, change and write keeps
  // writers in other processes from losing each other's changes.
  const int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return kErrorAccessDenied;
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lockFd);
      return kErrorAccessDenied;
    }
  }
  Hive hive;
  Document doc;
  uint32_t rc = loadHive(root, hive, &doc);
  // The change runs only on a loaded file, and any non-zero answer leaves the file untouched.
  if (rc == 0) rc = change(hive, doc);
  if (rc == 0) {
    // New current-user files are private to their user; an existing file keeps its own mode in
    // replaceFile.
    const mode_t mode = root == RegistryRoot::kCurrentUser ? 0600 : 0644;
    if (!replaceFile(path, renderDocument(doc), mode)) rc = kErrorAccessDenied;
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return rc;
}

// The root always exists, and a key exists when any entry lies at or below it: a section "A\B"
// alone makes "A" exist.
bool keyExists(const Hive& hive, const std::string& path) {
  if (path.empty()) return true;
  for (const auto& k : hive.keys) {
    if (isAtOrBelow(k.path, path)) return true;
  }
  return false;
}

// The path with each existing segment in its stored spelling.
std::string storedSpelling(const Hive& hive, const std::string& path) {
  // For each prefix, the spelling of its last segment comes from the first entry at or below it;
  // segments that do not exist yet keep the caller's spelling. With "Software\Acme" stored,
  // "SOFTWARE\acme\New" gives "Software\Acme\New".
  const auto parts = splitPath(path);
  std::vector<std::string> out;
  for (const auto& part : parts) {
    out.push_back(part);
    const std::string candidate = joinPath(out);
    for (const auto& k : hive.keys) {
      if (isAtOrBelow(k.path, candidate)) {
        out.back() = splitPath(k.path)[out.size() - 1];
        break;
      }
    }
  }
  return joinPath(out);
}

// The key's entry, made (with a section line at the end of the file) when
// the key has none.
KeyEntry& ensureEntry(Hive& hive, Document& doc, const std::string& path, RegistryRoot root) {
  // A key that exists only above other entries gets an entry and a section of its own here.
  if (KeyEntry* e = findEntry(hive, path)) return *e;
  hive.keys.push_back(KeyEntry{storedSpelling(hive, path), {}});
  addSection(doc, hive.keys.back().path, rootName(root));
  return hive.keys.back();
}

}  // namespace

// Current-user files are per user id, as in "HKEY_CURRENT_USER-1000.reg"; the other roots share
// one file each.
std::string RegistryStore::filePath(RegistryRoot root) {
  std::string name = rootName(root);
  if (root == RegistryRoot::kCurrentUser) name += "-" + std::to_string(::getuid());
  return storeDir() + "/" + name + ".reg";
}

// Empty when the file loads or is missing.
std::string RegistryStore::fileProblem(RegistryRoot root) {
  Hive hive;
  std::string problem;
  loadHive(root, hive, nullptr, &problem);
  return problem;
}

bool RegistryStore::rootFromName(const std::string& name, RegistryRoot* root) {
  static const RegistryRoot kAll[] = {RegistryRoot::kClassesRoot, RegistryRoot::kCurrentUser,
                                      RegistryRoot::kLocalMachine, RegistryRoot::kUsers,
                                      RegistryRoot::kCurrentConfig};
  for (RegistryRoot r : kAll) {
    // Exact, case-sensitive match with the full root names.
    if (name == rootName(r)) {
      if (root != nullptr) *root = r;
      return true;
    }
  }
  return false;
}

// Changes no file; the key returned carries the path in its stored spelling, and a missing key
// gives kErrorFileNotFound.
uint32_t RegistryStore::openKey(RegistryRoot root, const std::string& path, Key* key) {
  Hive hive;
  if (const uint32_t rc = loadHive(root, hive)) return done(rc);
  const std::string canon = canonical(path);
  if (!keyExists(hive, canon)) return done(kErrorFileNotFound);
  if (key != nullptr) *key = Key{root, storedSpelling(hive, canon)};
  return done(0);
}

uint32_t RegistryStore::createKey(RegistryRoot root, const std::string& path, Key* key) {
  const std::string canon = canonical(path);
  if (hasControl(canon)) return done(kErrorInvalidParameter);
  {
    Hive hive;
    // A first check without the writers' lock, so an existing key is answered without writing; a
    // load failure here falls through to modifyHive, which reports it.
    if (loadHive(root, hive) == 0 && keyExists(hive, canon)) {
      if (key != nullptr) *key = Key{root, storedSpelling(hive, canon)};
      return done(0);
    }
  }
  std::string stored;
  const uint32_t rc = modifyHive(root, [&](Hive& hive, Document& doc) -> uint32_t {
    stored = ensureEntry(hive, doc, canon, root).path;
    return 0;
  });
  if (rc == 0 && key != nullptr) *key = Key{root, stored};
  return done(rc);
}

// Only a key with its own entry has values, so a key that exists only above others gives
// kErrorFileNotFound. With `data`, a `size` too small gets the size needed and kErrorMoreData with
// nothing copied: a dword with *size 2 sets *size to 4. Without `size`, the room is 0.
uint32_t RegistryStore::queryValue(const Key& key, const std::string& name, uint32_t* type,
                                   uint8_t* data, uint32_t* size) {
  Hive hive;
  if (const uint32_t rc = loadHive(key.root, hive)) return done(rc);
  const KeyEntry* entry = findEntry(hive, canonical(key.path));
  if (entry == nullptr) return done(kErrorFileNotFound);
  for (const auto& v : entry->values) {
    if (!equalNoCase(v.name, name)) continue;
    if (type != nullptr) *type = v.type;
    const auto needed = static_cast<uint32_t>(v.bytes.size());
    if (data != nullptr) {
      const uint32_t room = size != nullptr ? *size : 0;
      if (size != nullptr) *size = needed;
      if (room < needed) return done(kErrorMoreData);
      if (needed > 0) std::memcpy(data, v.bytes.data(), needed);
    } else if (size != nullptr) {
      *size = needed;
    }
    return done(0);
  }
  return done(kErrorFileNotFound);
}

uint32_t RegistryStore::setValue(const Key& key, const std::string& name, uint32_t type,
                                 const uint8_t* data, uint32_t size) {
  // Null data with size 0 stores an empty value; the key is made when it does not exist.
  if (data == nullptr && size > 0) return done(kErrorInvalidParameter);
  const std::string bytes = size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : "";
  const uint32_t rc = modifyHive(key.root, [&](Hive& hive, Document& doc) -> uint32_t {
    KeyEntry& entry = ensureEntry(hive, doc, canonical(key.path), key.root);
    Value value{name, type, bytes};
    for (const auto& v : entry.values) {
      // The stored spelling is kept, so the rendered line keeps the name as the file has it.
      if (equalNoCase(v.name, name)) value.name = v.name;  // keeps its spelling
    }
    setValueLine(doc, entry.path, value, rootName(key.root));
    return 0;
  });
  return done(rc);
}

uint32_t RegistryStore::deleteValue(const Key& key, const std::string& name) {
  // An unknown key or value answers kErrorFileNotFound and leaves the file unwritten.
  const uint32_t rc = modifyHive(key.root, [&](Hive& hive, Document& doc) -> uint32_t {
    KeyEntry* entry = findEntry(hive, canonical(key.path));
    if (entry == nullptr) return kErrorFileNotFound;
    for (const auto& v : entry->values) {
      if (!equalNoCase(v.name, name)) continue;
      removeValueLines(doc, entry->path, name);
      return 0;
    }
    return kErrorFileNotFound;
  });
  return done(rc);
}

uint32_t RegistryStore::subKeyNames(const Key& key, std::vector<std::string>* names) {
  Hive hive;
  if (const uint32_t rc = loadHive(key.root, hive)) return done(rc);
  const std::string canon = canonical(key.path);
  if (!keyExists(hive, canon)) return done(kErrorFileNotFound);
  // The number of segments of the key's path, 0 for the root, which is the index of the child
  // segment in a deeper path.
  const size_t depth = splitPath(canon).size();
  std::vector<std::string> out;
  for (const auto& k : hive.keys) {
    if (!isAtOrBelow(k.path, canon)) continue;
    const auto parts = splitPath(k.path);
    if (parts.size() <= depth) continue;
    bool seen = false;
    // Each child appears once, spelled as in the first entry of the file that has it: entries
    // "A\B\C" and "a\b\D" under "A" give ["B"].
    for (const auto& n : out) seen = seen || equalNoCase(n, parts[depth]);
    if (!seen) out.push_back(parts[depth]);
  }
  if (names != nullptr) *names = out;
  return done(0);
}

uint32_t RegistryStore::valueNames(const Key& key, std::vector<std::string>* names) {
  Hive hive;
  if (const uint32_t rc = loadHive(key.root, hive)) return done(rc);
  const std::string canon = canonical(key.path);
  if (!keyExists(hive, canon)) return done(kErrorFileNotFound);
  std::vector<std::string> out;
  // Names in the order of their first lines in the file; a key that exists only above others gives
  // an empty list with success.
  if (const KeyEntry* entry = findEntry(hive, canon)) {
    for (const auto& v : entry->values) out.push_back(v.name);
  }
  if (names != nullptr) *names = out;
  return done(0);
}

}  // namespace platform
