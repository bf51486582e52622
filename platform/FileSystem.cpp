/*
 * Gives Windows-style file-system calls (finding, attributes, full path names, moving, copying,
 * deleting, linking, making and removing folders, syncing) on top of POSIX calls. Each public
 * function turns its Windows-form path into a native one, asks the fault points whether to fail
 * before the real system call, and reports through the thread's last error: fail, failErrno and
 * succeed set it and return the result. A move tries a rename first and, across devices and when
 * allowed, falls back to copy, rename or link, then unlink. Batch syncs open paths kSyncBatch at a
 * time and hand their fsyncs to the kernel together through a per-thread asynchronous-I/O context.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FaultPoint.h"
#include "platform/LastError.h"
#include "platform/Path.h"

namespace platform {

namespace {

// Windows accepts either separator.
bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// ASCII only and independent of locale, so bytes outside A-Z compare exactly.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows pattern match of one name component, ASCII case-insensitive.
bool matchPattern(const std::string& pattern, const std::string& name) {
  // `starP` remembers the last '*' and `starN` how far into the name it reaches; on a mismatch the
  // star takes one more character and matching resumes after it. Example: "*.txt" against "a.txt":
  // the '.' fails on 'a', the star takes "a", then ".txt" matches. '?' takes any one character.
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string joinNative(const std::string& folder, const std::string& name) {
  // An empty folder stands for the current folder, so the name is used alone.
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int64_t seconds(const struct timespec& t) {
  // Whole seconds only; the nanoseconds are dropped.
  return static_cast<int64_t>(t.tv_sec);
}

// The attributes of an entry from its own lstat; a link adds what its target
// tells (directory or not), never its write bits.
bool describe(const std::string& nativePath, const std::string& name, FindData& out) {
  struct stat own {};
  // lstat, so a link is described as itself rather than as its target.
  if (::lstat(nativePath.c_str(), &own) != 0) return false;
  out.name = name;
  // st_ctim is the inode's last status change, the nearest the system keeps to a creation time.
  out.created = seconds(own.st_ctim);
  out.accessed = seconds(own.st_atim);
  out.written = seconds(own.st_mtim);
  // Size stays 0 for folders, links to folders and links whose target cannot be stat'ed.
  out.size = 0;
  if (S_ISLNK(own.st_mode)) {
    out.attributes = kFileAttributeReparsePoint;
    struct stat target {};
    // A link whose target is missing still returns true, with only the reparse-point attribute.
    if (::stat(nativePath.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode)) {
        out.attributes |= kFileAttributeDirectory;
      } else {
        out.size = static_cast<uint64_t>(target.st_size);
      }
    }
    return true;
  }
  uint32_t attributes = 0;
  if (S_ISDIR(own.st_mode)) {
    attributes |= kFileAttributeDirectory;
  } else {
    out.size = static_cast<uint64_t>(own.st_size);
  }
  // Only the owner's write bit decides read-only.
  if ((own.st_mode & S_IWUSR) == 0) attributes |= kFileAttributeReadonly;
  // Normal is reported only when no other attribute applies, as Windows does.
  out.attributes = attributes == 0 ? kFileAttributeNormal : attributes;
  return true;
}

bool fail(uint32_t code) {
  setLastError(code);
  return false;
}

bool failErrno() {
  setLastErrorFromErrno(errno);
  return false;
}

bool succeed() {
  setLastError(kErrorSuccess);
  return true;
}

// Finds a name in a folder regardless of ASCII case.
bool findExact(const std::string& folder, const std::string& name, FindData& out) {
  // The exact spelling is tried first; the folder is scanned only on a miss, and the first
  // case-insensitive match in readdir order wins.
  if (describe(joinNative(folder, name), name, out)) return true;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0 &&
        describe(joinNative(folder, entry->d_name), entry->d_name, out)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool folderExists(const std::string& folder) {
  struct stat info {};
  return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> native(const std::string& path) {
  if (path.empty()) {
    setLastError(kErrorPathNotFound);
    return std::nullopt;
  }
  return toNativePath(path);
}

// The folder part of a native path ("." when it has none).
std::string parentOf(const std::string& nativePath) {
  const size_t slash = nativePath.find_last_of('/');
  // Example: "a/b" gives "a", "/b" gives "/", "b" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : nativePath.substr(0, slash);
}

bool syncNativeFolder(const std::string& folder) {
  waitWhileHeld(folder);
  // A due fault reports EIO without opening the folder, after any hold has been waited out.
  if (faultDue(FaultOp::kSync, folder)) return fail(errorFromErrno(EIO));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno();
  // EINVAL and ENOTSUP count as success: the file system has nothing to sync for a folder. errno
  // is saved before close can change it.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  const int err = errno;
  ::close(fd);
  if (!ok) {
    setLastErrorFromErrno(err);
    return false;
  }
  return succeed();
}

// Copies a regular file's bytes, permission bits and times, then fsyncs the
// target. `flags` decides how the target is created.
bool copyNative(const std::string& from, const std::string& to, int createFlags) {
  // `createFlags` is O_EXCL (fail on an existing target) or O_TRUNC (overwrite).
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failErrno();
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return fail(kErrorAccessDenied);
  }
  struct stat existing {};
  // Same device and inode means the target is the source itself; this is caught before opening,
  // where O_TRUNC would empty the source.
  if (::stat(to.c_str(), &existing) == 0 && existing.st_dev == info.st_dev &&
      existing.st_ino == info.st_ino) {
    ::close(in);
    return fail(kErrorSharingViolation);  // copying a file onto itself
  }
  // Refused only when the target does not exist yet, since newInodeRefused checks that.
  if (newInodeRefused(to)) {
    ::close(in);
    return fail(kErrorDiskFull);
  }
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | createFlags, info.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(err == EEXIST ? kErrorFileExists : errorFromErrno(err));
  }
  char buffer[65536];
  bool ok = true;
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // n == 0 is the end of the source; a negative n is a read error that stops the copy.
      if (n < 0) ok = false, err = errno;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        // A write that takes no bytes is reported as ENOSPC.
        err = w == 0 ? ENOSPC : errno;
      } else {
        done += w;
      }
    }
    if (!ok) break;
  }
  if (ok) {
    ::fchmod(out, info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) ok = false, err = errno;
  }
  // A close error counts only when nothing failed before, so the first error is the one reported.
  if (::close(out) != 0 && ok) ok = false, err = errno;
  ::close(in);
  if (!ok) {
    setLastErrorFromErrno(err);
    return false;
  }
  return succeed();
}

// With the process id it makes each temporary name unique across threads and processes.
std::atomic<uint32_t> copyCounter{0};

// A move across file systems: copy beside the target, sync, rename over it
// (or, without replacing, link it in exclusively), then unlink the source.
bool moveAcross(const std::string& from, const std::string& to, bool replace) {
  // Example: "d/f" in process 1234 with counter 0 gives "d/f.~mv1234-0".
  const std::string temp =
      to + ".~mv" + std::to_string(::getpid()) + "-" + std::to_string(copyCounter.fetch_add(1));
  // A failed copy may leave a partial temporary; it is removed and the copy's own error is
  // reported.
  if (!copyNative(from, temp, O_EXCL)) {
    const uint32_t code = lastError();
    ::unlink(temp.c_str());
    return fail(code);
  }
  const bool placed =
      replace ? ::rename(temp.c_str(), to.c_str()) == 0 : ::link(temp.c_str(), to.c_str()) == 0;
  const int err = errno;
  // After a link the temporary name is dropped and the target keeps the data; after a successful
  // rename the temporary no longer exists.
  if (!placed || !replace) ::unlink(temp.c_str());
  if (!placed) return fail(err == EEXIST ? kErrorAlreadyExists : errorFromErrno(err));
  // The target's folder is synced so the new name is on disk before the source is removed; its
  // result is not checked.
  syncNativeFolder(parentOf(to));
  // When the source cannot be removed, false is returned and the copy at the target stays.
  if (::unlink(from.c_str()) != 0) return failErrno();
  return succeed();
}

// rename without replacing an existing target.
bool renameNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE fails with EEXIST instead of overwriting.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return succeed();
  }
  // Only the errors meaning the flag is unsupported lead to the check-then-rename path; any other
  // error is final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return fail(errno == EEXIST ? kErrorAlreadyExists : errorFromErrno(errno));
  }
  // The file system cannot rename exclusively: check, then rename.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return fail(kErrorAlreadyExists);
  if (::rename(from.c_str(), to.c_str()) != 0) return failErrno();
  return succeed();
}

bool isRegularFile(const std::string& nativePath) {
  struct stat info {};
  return ::lstat(nativePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool moveNative(const std::string& from, const std::string& to, uint32_t flags) {
  struct stat source {};
  // The source must exist (as itself, when it is a link) before anything else is tried.
  if (::lstat(from.c_str(), &source) != 0) return failErrno();
  const bool replace = (flags & kMoveFileReplaceExisting) != 0;
  bool moved;
  if (replace) {
    struct stat target {};
    // An existing folder is never replaced.
    if (::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      return fail(kErrorAccessDenied);  // a folder is never replaced
    }
    // The || stops at the first due fault, so at most one fault line is used up per move.
    const bool faulty = faultDue(FaultOp::kRename, to) || faultDue(FaultOp::kRename, from);
    moved = !faulty && ::rename(from.c_str(), to.c_str()) == 0;
    if (!moved) setLastError(errorFromErrno(faulty ? EIO : errno));
  } else {
    moved = renameNoReplace(from, to);
  }
  if (!moved) {
    // Only a move across devices falls back to copying, and only with kMoveFileCopyAllowed and a
    // regular source (not a link or a folder).
    if (lastError() != kErrorNotSameDevice) return false;
    if ((flags & kMoveFileCopyAllowed) == 0 || !isRegularFile(from)) return false;
    return moveAcross(from, to, replace);
  }
  // With write-through the target's folder is synced; its result does not change the outcome.
  if (flags & kMoveFileWriteThrough) syncNativeFolder(parentOf(to));
  return succeed();
}

}  // namespace

bool findFiles(const std::string& pattern, std::vector<FindData>& out) {
  // `out` is cleared first, so it is empty on every failure.
  out.clear();
  size_t cut = pattern.find_last_of("\\/");
  // The folder part keeps its trailing separator; example: "C:\d\*.txt" gives "C:\d\" and "*.txt".
  const std::string folderPart = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  // A pattern that ends in a separator names no file.
  if (last.empty()) return fail(kErrorFileNotFound);
  std::string folder;
  if (!folderPart.empty()) {
    const std::optional<std::string> translated = toNativePath(folderPart);
    if (!translated) return false;
    folder = *translated;
  }
  if (!folderExists(folder)) return fail(kErrorPathNotFound);
  // Without wildcards the name is looked up directly, regardless of ASCII case.
  if (last.find_first_of("*?") == std::string::npos) {
    FindData entry;
    if (!findExact(folder, last, entry)) return fail(kErrorFileNotFound);
    out.push_back(entry);
    return succeed();
  }
  // "*.*" becomes "*" so names without a dot match too, as on Windows.
  if (last == "*.*") last = "*";
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return failErrno();
  // readdir also yields "." and "..", which "*" matches and which are reported.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    FindData data;
    if (matchPattern(last, name) && describe(joinNative(folder, name), name, data)) {
      out.push_back(data);
    }
  }
  ::closedir(dir);
  // An existing folder with no matching entry still fails with file not found.
  if (out.empty()) return fail(kErrorFileNotFound);
  return succeed();
}

std::optional<int64_t> fileWrittenMs(const std::string& path) {
  const std::optional<std::string> nativePath = native(path);
  if (!nativePath) return std::nullopt;
  struct stat own {};
  if (::stat(nativePath->c_str(), &own) != 0) {
    setLastErrorFromErrno(errno);
    return std::nullopt;
  }
  succeed();
  // stat follows links here, unlike describe; example: 12 s and 345678901 ns give 12345 ms.
  return static_cast<int64_t>(own.st_mtim.tv_sec) * 1000 + own.st_mtim.tv_nsec / 1000000;
}

uint32_t fileAttributes(const std::string& path) {
  const std::optional<std::string> nativePath = native(path);
  if (!nativePath) return kInvalidFileAttributes;
  FindData data;
  // Only the attributes are used, so no name is given; errno still holds lstat's error on failure.
  if (!describe(*nativePath, "", data)) {
    setLastErrorFromErrno(errno);
    return kInvalidFileAttributes;
  }
  setLastError(kErrorSuccess);
  return data.attributes;
}

bool setFileAttributes(const std::string& path, uint32_t attributes) {
  const std::optional<std::string> nativePath = native(path);
  if (!nativePath) return false;
  struct stat info {};
  if (::lstat(nativePath->c_str(), &info) != 0) return failErrno();
  // Success without change: chmod would reach the link's target.
  if (S_ISLNK(info.st_mode)) return succeed();  // a link has no bits of its own
  mode_t mode = info.st_mode & 07777;
  if (attributes & kFileAttributeReadonly) {
    // Read-only clears all three write bits; clearing it restores only the owner's.
    mode &= static_cast<mode_t>(~0222);
  } else {
    mode |= S_IWUSR;
  }
  if (::chmod(nativePath->c_str(), mode) != 0) return failErrno();
  return succeed();
}

std::optional<std::string> fullPathName(const std::string& path) {
  if (path.empty()) {
    setLastError(kErrorInvalidName);
    return std::nullopt;
  }
  // A UNC path is returned with backslashes only, without resolving "." or "..".
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    std::string unc = path;
    for (char& c : unc) c = c == '/' ? '\\' : c;
    setLastError(kErrorSuccess);
    return unc;
  }
  const std::size_t rootLength = windowsRootLength(path);
  std::string prefix;  // "X:" or the native root
  std::string rest;
  // A root and its separator ("C:\x", "native:\x"), or the native root alone.
  const bool rooted =
      rootLength > 0 && (rootLength < path.size() ? isSeparator(path[rootLength]) : rootLength > 2);
  if (rooted) {
    prefix = path.substr(0, rootLength);
    rest = path.substr(rootLength);
  } else if (rootLength == 2 && lowerAscii(path[0]) != 'c') {
    prefix = path.substr(0, 2);  // another drive's current folder is its root
    rest = "\\" + path.substr(2);
  } else {
    // Relative, or "C:name" (relative to the current folder, as toNativePath
    // reads it), or a single leading separator (the root of C).
    const std::string relative = rootLength == 2 ? path.substr(2) : path;
    if (!relative.empty() && isSeparator(relative[0])) {
      prefix = "C:";
      rest = relative;
    } else {
      const std::string current = currentDirectory();
      const std::size_t currentRoot = windowsRootLength(current);
      prefix = current.substr(0, currentRoot);
      // Example: current folder "C:\w" and path "a\..\b" give the rest "\w\a\..\b".
      rest = current.substr(currentRoot) + "\\" + relative;
    }
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` lets the piece after the last separator be handled; ".." above the root is dropped. The
  // example above leaves the parts "w" and "b", giving "C:\w\b".
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result = prefix;
  for (const std::string& part : parts) result += "\\" + part;
  // A trailing separator is kept, and a path with no parts ends in one, so the root is "C:\".
  if (parts.empty() || isSeparator(path.back())) result += "\\";
  setLastError(kErrorSuccess);
  return result;
}

uint32_t driveType(const std::string& root) {
  setLastError(kErrorSuccess);
  const std::size_t rootLength = windowsRootLength(root);
  // The native root alone, or with one more character, is fixed; anything longer is no root.
  if (rootLength > 2) {
    return root.size() <= rootLength + 1 ? kDriveFixed : kDriveNoRootDir;  // the native root
  }
  if (root.size() < 2 || root[1] != ':') return kDriveNoRootDir;
  if (root.size() > 3 || (root.size() == 3 && !isSeparator(root[2]))) return kDriveNoRootDir;
  // Only drive C exists; "C:" and "C:\" are fixed, any other drive has no root folder.
  return lowerAscii(root[0]) == 'c' ? kDriveFixed : kDriveNoRootDir;
}

bool moveFile(const std::string& from, const std::string& to) {
  // MoveFile may copy across devices and never replaces the target.
  return moveFileEx(from, to, kMoveFileCopyAllowed);
}

bool moveFileEx(const std::string& from, const std::string& to, uint32_t flags) {
  const std::optional<std::string> source = native(from);
  if (!source) return false;
  const std::optional<std::string> target = native(to);
  if (!target) return false;
  return moveNative(*source, *target, flags);
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
  const std::optional<std::string> source = native(from);
  if (!source) return false;
  const std::optional<std::string> target = native(to);
  if (!target) return false;
  // failIfExists creates exclusively; otherwise an existing target is emptied and overwritten.
  return copyNative(*source, *target, failIfExists ? O_EXCL : O_TRUNC);
}

bool deleteFile(const std::string& path) {
  const std::optional<std::string> nativePath = native(path);
  if (!nativePath) return false;
  struct stat info {};
  if (::lstat(nativePath->c_str(), &info) != 0) return failErrno();
  // Folders and read-only files are refused as DeleteFile does; a link is removed whatever its
  // target's bits.
  if (S_ISDIR(info.st_mode)) return fail(kErrorAccessDenied);
  if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0) return fail(kErrorAccessDenied);
  // The fault is looked at only after the refusals above, so a refused delete uses up no line.
  if (faultDue(FaultOp::kUnlink, *nativePath)) return fail(errorFromErrno(EIO));
  if (::unlink(nativePath->c_str()) != 0) return failErrno();
  return succeed();
}

bool linkFile(const std::string& from, const std::string& to) {
  const std::optional<std::string> source = native(from);
  if (!source) return false;
  const std::optional<std::string> target = native(to);
  if (!target) return false;
  // The link fault is matched on the new name only; the link limit on either name.
  if (faultDue(FaultOp::kLink, *target)) return fail(errorFromErrno(EIO));
  if (linkLimitFault(*source) || linkLimitFault(*target)) return fail(errorFromErrno(EMLINK));
  if (::link(source->c_str(), target->c_str()) != 0) return failErrno();
  return succeed();
}

bool createDirectory(const std::string& path) {
  const std::optional<std::string> nativePath = native(path);
  if (!nativePath) return false;
  // When several lines match, the full-disk fault wins over read-only, and read-only over no
  // inode.
  if (diskFull(*nativePath)) return fail(kErrorDiskFull);
  if (readOnlyFault(*nativePath)) return fail(errorFromErrno(EROFS));
  if (newInodeRefused(*nativePath)) return fail(kErrorDiskFull);
  if (::mkdir(nativePath->c_str(), 0777) != 0) return failErrno();
  return succeed();
}

bool removeDirectory(const std::string& path) {
  const std::optional<std::string> nativePath = native(path);
  if (!nativePath) return false;
  std::string target = *nativePath;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return failErrno();
  if (S_ISLNK(info.st_mode)) {
    // A link to a folder is removed itself; its target is never touched.
    struct stat pointed {};
    // A link to something other than a folder, or to nothing, is not a folder.
    if (::stat(target.c_str(), &pointed) != 0 || !S_ISDIR(pointed.st_mode)) {
      return fail(kErrorDirectory);
    }
    if (::unlink(target.c_str()) != 0) return failErrno();
    return succeed();
  }
  if (!S_ISDIR(info.st_mode)) return fail(kErrorDirectory);
  // The folder's own owner write bit decides, as for files.
  if ((info.st_mode & S_IWUSR) == 0) return fail(kErrorAccessDenied);
  if (::rmdir(target.c_str()) != 0) {
    // POSIX allows either ENOTEMPTY or EEXIST for a folder that is not empty.
    return fail(errno == ENOTEMPTY || errno == EEXIST ? kErrorDirNotEmpty : errorFromErrno(errno));
  }
  return succeed();
}

bool copyPermissions(const std::string& from, const std::string& to) {
  const std::optional<std::string> source = native(from);
  if (!source) return false;
  const std::optional<std::string> target = native(to);
  if (!target) return false;
  struct stat info {};
  if (::stat(source->c_str(), &info) != 0) return failErrno();
  // stat follows links, so the bits copied are those of the source's target, setuid and sticky
  // bits included.
  if (::chmod(target->c_str(), info.st_mode & 07777) != 0) return failErrno();
  return succeed();
}

namespace {

// One size serves as the context's capacity and as the open batch, so no batch submits more than
// the context holds.
constexpr size_t kSyncBatch = 256;

// One asynchronous-I/O context per thread, made at its first batch and kept:
// destroying a context waits for the kernel (tens of milliseconds).
struct SyncContext {
  aio_context_t id = 0;
  bool made = false;
  ~SyncContext() {
    // Runs at thread exit for the thread's own context.
    if (made) ::syscall(SYS_io_destroy, id);
  }
  bool get(aio_context_t& out) {
    // io_setup needs `id` to be 0 on entry; a failed setup is tried again at the next batch.
    if (!made) made = ::syscall(SYS_io_setup, static_cast<long>(kSyncBatch), &id) == 0;
    out = id;
    return made;
  }
};
thread_local SyncContext tSyncContext;

// Waits for an fsync (data only, or with the metadata) of every descriptor.
// They are handed to the kernel together (asynchronous fsync requests), so
// their waits overlap and the disk sees a few cache flushes for the whole
// batch instead of one per descriptor; where the kernel cannot take them
// that way, one by one. errors[i] gets the errno of descriptor i (0: done).
void fsyncAll(const std::vector<int>& fds, bool dataOnly, std::vector<int>& errors) {
  // EINVAL and ENOTSUP: the file system keeps nothing to sync.
  const auto result = [](int err) { return err == EINVAL || err == ENOTSUP ? 0 : err; };
  const auto syncOne = [&](size_t i) {
    // dataOnly uses fdatasync, which skips metadata that reading the data back does not need.
    const int r = dataOnly ? ::fdatasync(fds[i]) : ::fsync(fds[i]);
    errors[i] = r == 0 ? 0 : result(errno);
  };
  errors.assign(fds.size(), 0);
  aio_context_t context = 0;
  long submitted = 0;
  // A single descriptor, or more than kSyncBatch, goes straight to the one-by-one loop below.
  if (fds.size() > 1 && fds.size() <= kSyncBatch && tSyncContext.get(context)) {
    std::vector<iocb> blocks(fds.size());
    std::vector<iocb*> pointers(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
      // Zeroed so the reserved fields and offsets are 0.
      std::memset(&blocks[i], 0, sizeof blocks[i]);
      blocks[i].aio_fildes = static_cast<uint32_t>(fds[i]);
      blocks[i].aio_lio_opcode = dataOnly ? IOCB_CMD_FDSYNC : IOCB_CMD_FSYNC;
      // aio_data carries the index, so each event is matched to its descriptor.
      blocks[i].aio_data = i;
      pointers[i] = &blocks[i];
    }
    // io_submit may take only the first few requests; the rest, or all when it fails, are synced
    // one by one below.
    submitted = ::syscall(SYS_io_submit, context, static_cast<long>(fds.size()), pointers.data());
    if (submitted < 0) submitted = 0;
    std::vector<io_event> events(fds.size());
    for (long done = 0; done < submitted;) {
      // Waits for at least one event, with no time limit.
      const long got = ::syscall(SYS_io_getevents, context, 1L, static_cast<long>(events.size()),
                                 events.data(), nullptr);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // The outcome of what is still out is unknown: each counts as failed.
        for (long i = 0; i < submitted; ++i) errors[static_cast<size_t>(i)] = errno;
        break;
      }
      for (long e = 0; e < got; ++e) {
        const io_event& event = events[static_cast<size_t>(e)];
        const long long res = static_cast<long long>(event.res);
        // res holds a negative errno on failure; 0 or more is success and leaves the preset 0.
        if (res < 0) errors[static_cast<size_t>(event.data)] = result(static_cast<int>(-res));
      }
      done += got;
    }
  }
  // What the kernel did not take is synced one by one.
  for (size_t i = static_cast<size_t>(submitted); i < fds.size(); ++i) syncOne(i);
}

// Opens every path (files or folders) in batches, so a large batch never
// runs out of descriptors, and syncs each batch at once. errors[i] gets the
// errno of path i (0: synced).
void syncPaths(const std::vector<std::string>& paths, bool folders, std::vector<int>& errors) {
  errors.assign(paths.size(), 0);
  for (size_t begin = 0; begin < paths.size(); begin += kSyncBatch) {
    std::vector<int> fds;
    std::vector<size_t> index;
    const size_t end = std::min(paths.size(), begin + kSyncBatch);
    for (size_t i = begin; i < end; ++i) {
      std::optional<std::string> native = toNativePath(paths[i]);
      // An empty native path stands for the current folder.
      if (native && native->empty()) native = ".";
      if (native) waitWhileHeld(*native);
      // A due fault reports EIO without opening the path.
      if (native && faultDue(FaultOp::kSync, *native)) {
        errors[i] = EIO;
        continue;
      }
      const int fd =
          native ? ::open(native->c_str(), O_RDONLY | O_CLOEXEC | (folders ? O_DIRECTORY : 0)) : -1;
      if (fd < 0) {
        errors[i] = native ? errno : ENOENT;
        continue;
      }
      // Starts the write-back of every file before the first wait.
      if (!folders) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      fds.push_back(fd);
      index.push_back(i);
    }
    std::vector<int> results;
    // Files get a data-only sync, folders a full fsync.
    fsyncAll(fds, !folders, results);
    for (size_t k = 0; k < fds.size(); ++k) {
      // `index` maps each batch position back to its path; descriptors are closed only after the
      // whole batch is synced.
      errors[index[k]] = results[k];
      ::close(fds[k]);
    }
  }
}

bool syncAll(const std::vector<std::string>& paths, bool folders, std::vector<uint32_t>* errors) {
  std::vector<int> codes;
  syncPaths(paths, folders, codes);
  // The first failing path in order sets the last error; per-path codes are filled only when asked
  // for.
  int first = 0;
  if (errors != nullptr) errors->assign(paths.size(), 0);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0) continue;
    if (first == 0) first = codes[i];
    if (errors != nullptr) (*errors)[i] = errorFromErrno(codes[i]);
  }
  if (first != 0) {
    setLastErrorFromErrno(first);
    return false;
  }
  return succeed();
}

}  // namespace

bool syncFiles(const std::vector<std::string>& paths, std::vector<uint32_t>* errors) {
  return syncAll(paths, false, errors);
}

bool syncFolders(const std::vector<std::string>& paths, std::vector<uint32_t>* errors) {
  return syncAll(paths, true, errors);
}

bool syncFolder(const std::string& path) {
  // An empty path syncs the current folder here, where native() would refuse it.
  if (path.empty()) return syncNativeFolder(".");
  const std::optional<std::string> nativePath = toNativePath(path);
  if (!nativePath) return false;
  return syncNativeFolder(nativePath->empty() ? "." : *nativePath);
}

}  // namespace platform
