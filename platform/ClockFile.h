// The file through which end-to-end tests move a whole process's clock (see
// Clock.h): the seconds by which the tick count runs ahead, and after a
// blank those of the wall clock when they differ ("120 0": the ticks
// alone). A missing file holds none.
//
// The clock is looked at many times a second, so the file is opened only
// when it looks changed: another file in its place, another size, or
// another modification or change time (nanoseconds). A test replaces it
// whole and then waits for a condition, and the next look sees the new
// text. Timestamps only advance once per kernel tick and a freed inode
// number can come back, so two rewrites of one size in one tick could look
// the same: a text is therefore trusted for `trustMs` at most, and read
// again after that even when the file looks unchanged.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {

class ClockFile {
 public:
  struct Ahead {
    int64_t ticks = 0;
    int64_t wall = 0;
  };

  // An empty `path` names no file: nothing is ever ahead.
  ClockFile(std::string path, uint64_t trustMs);
  ClockFile(const ClockFile&) = delete;
  ClockFile& operator=(const ClockFile&) = delete;

  // The seconds ahead that the file holds now.
  Ahead ahead();
  // How many times the file was opened and read so far.
  uint64_t reads() const;

 private:
  // What tells one state of the file from another without reading it.
  struct Identity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };

  static Identity identityOf(const struct stat& st);
  static Ahead parse(const char* text, ssize_t length);
  void readFile();

  const std::string path_;
  const uint64_t trustMs_;
  mutable std::mutex mutex_;
  bool known_ = false;  // false until the first look
  Identity seen_;
  Ahead ahead_;
  uint64_t readAtMs_ = 0;
  uint64_t reads_ = 0;
};

}  // namespace platform
