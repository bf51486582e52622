/*
 * Reads a test-only fault file, named by an environment variable, and tells the file-system
 * wrappers whether an operation on a native path should fail, wait or behave as if a limit were
 * reached. Every query reads the whole file under one process-wide mutex. Only two queries write
 * the file back, both through writeAll: faultDue drops the one line it uses up, and waitWhileHeld
 * appends a "holding" line. A line matches when the text after its word occurs anywhere in the
 * native path. When the variable is unset or empty, each query returns at once without taking the
 * lock.
 */
#include "platform/FaultPoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/Env.h"

namespace platform {

namespace {

// Maps an operation to the word that starts its lines; the return after the switch covers a value
// outside the four enumerators.
const char* opName(FaultOp op) {
  switch (op) {
    case FaultOp::kSync:
      return "sync";
    case FaultOp::kRename:
      return "rename";
    case FaultOp::kUnlink:
      return "unlink";
    case FaultOp::kLink:
      return "link";
  }
  return "";
}

// A file that cannot be opened reads as no text, so a missing fault file means no faults; a read
// error ends the loop and keeps what was read so far.
std::string readAll(const std::string& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

// Rewritten in place (no rename of its own: that would itself be a fault
// candidate, and the file is only a test's).
// Replaced whole through a temporary: the test reads the file at any
// moment and must never find it emptied.
void writeAll(const std::string& file, const std::string& text) {
  // The temporary sits beside the file, so the rename below stays on one file system and replaces
  // the file in one step.
  const std::string temp = file + ".faults-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool whole = true;
  for (size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put <= 0) {
      whole = false;
      break;
    }
    done += static_cast<size_t>(put);
  }
  ::close(fd);
  // When a write came up short or the rename failed, only the temporary is removed and the
  // previous file stays as it was.
  if (!whole || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// A function-local static, made on first use and shared by every query, so the read-then-rewrite
// of faultDue and waitWhileHeld never interleaves between threads of this process.
std::mutex& fileLock() {
  static std::mutex lock;
  return lock;
}

// True when a line "<word> TEXT" of `text` names part of `nativePath`.
bool lineFor(const std::string& text, const std::string& word, const std::string& nativePath) {
  const std::string start = word + " ";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 is a prefix test; example: the line "full data/" matches "/tmp/data/x"
    // because "data/" occurs in it.
    if (line.rfind(start, 0) == 0 &&
        nativePath.find(line.substr(start.size())) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool holdFor(const std::string& text, const std::string& nativePath) {
  return lineFor(text, "hold", nativePath);
}

}  // namespace

// Only the first matching line is used up, because `!due` sends later matches to `kept`; with two
// "sync a" lines the first call drops one, the second drops the other, the third returns false.
// The file is rewritten only when something matched.
bool faultDue(FaultOp op, const std::string& nativePath) {
  const std::optional<std::string> file = getEnv(kFaultsVariable);
  if (!file || file->empty()) return false;
  std::lock_guard<std::mutex> guard(fileLock());
  std::istringstream lines(readAll(*file));
  std::string kept;
  bool due = false;
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first space only, so the text after it may itself contain spaces.
    const size_t space = line.find(' ');
    const bool match = !due && space != std::string::npos && line.substr(0, space) == opName(op) &&
                       nativePath.find(line.substr(space + 1)) != std::string::npos;
    if (match) {
      due = true;
    } else {
      kept += line + "\n";
    }
  }
  if (due) writeAll(*file, kept);
  return due;
}

// Announces the wait under the lock, then polls every 5 ms, taking the lock only for each look so
// other threads' queries go on meanwhile. The added "holding" line never counts as a hold, since
// it does not start with "hold ".
void waitWhileHeld(const std::string& nativePath) {
  const std::optional<std::string> file = getEnv(kFaultsVariable);
  if (!file || file->empty()) return;
  {
    std::lock_guard<std::mutex> guard(fileLock());
    const std::string text = readAll(*file);
    if (!holdFor(text, nativePath)) return;
    writeAll(*file, text + "holding " + nativePath + "\n");
  }
  // Only a test's file is watched: a short nap between looks is enough.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> guard(fileLock());
    if (!holdFor(readAll(*file), nativePath)) return;
  }
}

// Unlike faultDue, this and the queries below leave the line in place: they stay true for as long
// as it is there.
bool diskFull(const std::string& nativePath) {
  const std::optional<std::string> file = getEnv(kFaultsVariable);
  if (!file || file->empty()) return false;
  std::lock_guard<std::mutex> guard(fileLock());
  return lineFor(readAll(*file), "full", nativePath);
}

bool readOnlyFault(const std::string& nativePath) {
  const std::optional<std::string> file = getEnv(kFaultsVariable);
  if (!file || file->empty()) return false;
  std::lock_guard<std::mutex> guard(fileLock());
  return lineFor(readAll(*file), "readonly", nativePath);
}

bool linkLimitFault(const std::string& nativePath) {
  const std::optional<std::string> file = getEnv("VEMORA_FAULTS");
  if (!file || file->empty()) return false;
  std::lock_guard<std::mutex> guard(fileLock());
  return lineFor(readAll(*file), "linklimit", nativePath);
}

bool newInodeRefused(const std::string& nativePath) {
  const std::optional<std::string> file = getEnv(kFaultsVariable);
  if (!file || file->empty()) return false;
  {
    std::lock_guard<std::mutex> guard(fileLock());
    // The lock is let go before the lstat and stat below, which do not touch the fault file.
    if (!lineFor(readAll(*file), "noinode", nativePath)) return false;
  }
  // Where the folder is missing too, the system's own error stands.
  struct stat info {};
  // Refuses only when nothing is there (lstat fails with ENOENT); an existing entry or any other
  // error leaves the outcome to the real call.
  if (::lstat(nativePath.c_str(), &info) == 0 || errno != ENOENT) return false;
  std::string folder = nativePath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int writeFault(const std::string& nativePath) {
  const std::optional<std::string> file = getEnv(kFaultsVariable);
  if (!file || file->empty()) return 0;
  std::lock_guard<std::mutex> guard(fileLock());
  const std::string text = readAll(*file);
  // "fullwrite" is checked first, so when both lines match the write fails with ENOSPC.
  if (lineFor(text, "fullwrite", nativePath)) return ENOSPC;
  return lineFor(text, "eiowrite", nativePath) ? EIO : 0;
}

}  // namespace platform
