/*
 * Caches the seconds-ahead values of one file, rereading it only when a stat shows another
 * identity or the cached text is older than trustMs. All state sits behind one mutex, taken by
 * ahead and reads; readFile runs only under it.
 */
#include "platform/ClockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/Clock.h"

namespace platform {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ClockFile::Identity ClockFile::identityOf(const struct stat& st) {
  Identity id;
  id.present = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

bool ClockFile::Identity::operator==(const Identity& other) const {
  if (present != other.present) return false;
  // Two absent identities are equal whatever their other fields.
  if (!present) return true;
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

ClockFile::ClockFile(std::string path, uint64_t trustMs)
    : path_(std::move(path)), trustMs_(trustMs) {}

ClockFile::Ahead ClockFile::parse(const char* text, ssize_t length) {
  Ahead ahead;
  ssize_t i = 0;
  // Only leading decimal digits count: "120 0" gives 120 ticks and 0 wall.
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    ahead.ticks = ahead.ticks * 10 + (text[i] - '0');
  }
  // Without a blank after the first number, as in "120" or "120\n", the wall clock runs ahead by
  // the same seconds; a failed read (length -1) gives zero for both.
  if (i >= length || text[i] != ' ') {
    ahead.wall = ahead.ticks;
    return ahead;
  }
  for (++i; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    ahead.wall = ahead.wall * 10 + (text[i] - '0');
  }
  return ahead;
}

ClockFile::Ahead ClockFile::ahead() {
  if (path_.empty()) return Ahead{};
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st {};
  // A failed stat counts as a missing file.
  const Identity now = ::stat(path_.c_str(), &st) == 0 ? identityOf(st) : Identity{};
  // A missing file is not opened, and it clears what was cached, so removing it returns the clock
  // to normal at the next look.
  if (!now.present) {
    known_ = true;
    seen_ = now;
    ahead_ = Ahead{};
    return ahead_;
  }
  const bool stale = monotonicMs() - readAtMs_ >= trustMs_;
  if (!known_ || !(now == seen_) || stale) readFile();
  return ahead_;
}

// Reads the text and takes the identity of the file that was read, so a
// file replaced between the look and the read is read again next time.
void ClockFile::readFile() {
  known_ = true;
  // Cleared first, so a failed open leaves an absent seen_ that differs from the next present stat
  // and forces another read.
  seen_ = Identity{};
  ahead_ = Ahead{};
  readAtMs_ = monotonicMs();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ++reads_;
  struct stat st {};
  if (::fstat(fd, &st) == 0) seen_ = identityOf(st);
  // At most 63 bytes are read, leaving a zero byte after them.
  char text[64] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  ahead_ = parse(text, got);
}

uint64_t ClockFile::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace platform
