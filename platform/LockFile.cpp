/*
 * Takes an exclusive, non-blocking flock on a file created on demand, and holds it through an open
 * descriptor until unlock or the destructor closes it.
 */
#include "platform/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/FaultPoint.h"
#include "platform/LastError.h"
#include "platform/Path.h"

namespace platform {

LockFile::~LockFile() {
  unlock();
}

bool LockFile::tryLock() {
  // A lock that is already held is reported as taken again, without a second open.
  if (fd_ >= 0) {
    setLastError(kErrorSuccess);
    return true;
  }
  const std::optional<std::string> native = toNativePath(path_);
  if (!native) return false;  // the last error says why
  if (newInodeRefused(*native)) {
    setLastErrorFromErrno(ENOSPC);
    return false;
  }
  const int fd = ::open(native->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  // EWOULDBLOCK means another descriptor holds the lock and is reported as kErrorAlreadyExists;
  // the descriptor is closed, so a failed attempt holds nothing.
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    setLastError(err == EWOULDBLOCK ? kErrorAlreadyExists : errorFromErrno(err));
    return false;
  }
  fd_ = fd;
  setLastError(kErrorSuccess);
  return true;
}

void LockFile::unlock() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing drops the flock
  fd_ = -1;
}

}  // namespace platform
