// Texts that others chose (an agent's name and host, a peer's name, a
// message's fields) made safe for a log line: no such text can end a line,
// start a record of its own, or send a terminal that shows the log a
// command. A control character (0x00 to 0x1F and DEL) is written as a
// backslash escape: "\n", "\r", "\t", else "\x" and two lower-case hex
// digits ("\x1b" for ESC). Other bytes, '\' among them, stay as they are.
// A log parameter keeps its tabs: a tab can neither end a line nor a
// record.
//
// Free of state; safe from any thread.
#pragma once

#include <string>

namespace Vemora {

class LogText {
 public:
  // The text with every control character escaped.
  static std::string escape(const std::string& text);
  // A log parameter: as escape(), but tabs stay.
  static std::string parameter(const std::string& text);
  // As escape(), but line ends and tabs stay: for the program's own
  // multi-line dumps, whose parts from the wire are escaped already.
  static std::string escapeKeepingLines(const std::string& text);
  // A file or folder named as the system names it (one kind of separator),
  // escaped as a parameter; a path that names nothing here stays as
  // written.
  static std::string path(const std::string& windowsPath);

  LogText() = delete;
};

}  // namespace Vemora
