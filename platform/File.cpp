#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/FaultPoint.h"
#include "platform/LastError.h"
#include "platform/Path.h"

namespace platform {

namespace {

int openFlags(uint32_t flags) {
  int result = O_CLOEXEC;
  const bool reads = (flags & File::kRead) != 0;
  const bool writes = (flags & (File::kWrite | File::kAppend)) != 0;
  result |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (flags & File::kCreate) result |= O_CREAT;
  if (flags & File::kTruncate) result |= O_TRUNC;
  if (flags & File::kAppend) result |= O_APPEND;
  if ((flags & File::kExclusive) && (flags & File::kCreate)) result |= O_EXCL;
  return result;
}

}  // namespace

std::unique_ptr<File> File::open(const std::string& windowsPath, uint32_t flags) {
  const std::optional<std::string> native = toNativePath(windowsPath);
  if (!native) return nullptr;
  if (native->empty()) {
    setLastError(kErrorPathNotFound);
    return nullptr;
  }
  const int mode = openFlags(flags);
  if ((flags & (kWrite | kAppend)) != 0) {
    // As CreateFileA: a file without its owner's write bit is read-only,
    // also for a privileged process, and is neither written nor truncated.
    struct stat existing {};
    if (::stat(native->c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        (existing.st_mode & S_IWUSR) == 0) {
      setLastError(kErrorAccessDenied);
      return nullptr;
    }
  }
  if ((flags & (kWrite | kAppend)) != 0 && diskFull(*native)) {
    setLastError(kErrorDiskFull);
    return nullptr;
  }
  if ((flags & (kWrite | kAppend)) != 0 && readOnlyFault(*native)) {
    setLastErrorFromErrno(EROFS);
    return nullptr;
  }
  if ((flags & kCreate) != 0 && newInodeRefused(*native)) {
    setLastError(kErrorDiskFull);
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(native->c_str(), mode, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    setLastError(errno == EEXIST ? kErrorFileExists : errorFromErrno(errno));
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    setLastError(kErrorAccessDenied);
    return nullptr;
  }
  setLastError(kErrorSuccess);
  return std::unique_ptr<File>(new File(fd, *native));
}

File::~File() {
  const uint32_t code = lastError();
  close();
  setLastError(code);
}

int64_t File::size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    setLastError(fd_ < 0 ? kErrorInvalidHandle : errorFromErrno(errno));
    return -1;
  }
  setLastError(kErrorSuccess);
  return static_cast<int64_t>(info.st_size);
}

int64_t File::readAt(uint64_t offset, char* buffer, size_t length) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return -1;
  }
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    setLastErrorFromErrno(errno);
    return -1;
  }
  setLastError(kErrorSuccess);
  return n;
}

bool File::writeAt(uint64_t offset, const char* data, size_t length) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  const bool appends = (::fcntl(fd_, F_GETFL) & O_APPEND) != 0;
  // A test's fault: half of the bytes reach the disk, then it fails.
  const int fault = writeFault(nativePath_);
  const size_t allowed = fault != 0 ? length / 2 : length;
  size_t done = 0;
  while (done < allowed) {
    // With O_APPEND the system writes at the end whatever the offset.
    const ssize_t n =
        appends ? ::write(fd_, data + done, allowed - done)
                : ::pwrite(fd_, data + done, allowed - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress means the disk is full.
      return failWrite(appends, done, n == 0 ? kErrorDiskFull : errorFromErrno(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (done < length) return failWrite(appends, done, errorFromErrno(fault));
  setLastError(kErrorSuccess);
  return true;
}

bool File::failWrite(bool appends, size_t written, uint32_t error) {
  if (appends && written > 0) takeBackAppend(written);
  setLastError(error);
  return false;
}

// An append that stopped part-way is cut off again, so the file never keeps
// part of a write (a line without its end, with the next one run into it).
// Only the last `written` bytes are ours: the file has one writer.
void File::takeBackAppend(size_t written) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size < static_cast<off_t>(written)) return;
  while (::ftruncate(fd_, info.st_size - static_cast<off_t>(written)) != 0 && errno == EINTR) {
  }
}

bool File::sync() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (::fsync(fd_) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

bool File::truncate(uint64_t size) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

bool File::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close fails; never retry.
  if (::close(fd) != 0 && errno != EINTR) {
    setLastErrorFromErrno(errno);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
