/*
 * Picks the lock folder from VEMORA_LOCK_DIR or a per-user default and creates it along with any
 * missing parents. For a default folder, it also checks the type, owner and mode. Each refusal
 * goes through refuse, which sets the optional problem text and the last error together, so
 * callers can return its result directly. lockFileStem maps object names to file names inside that
 * folder.
 */
#include "platform/LockFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/Env.h"
#include "platform/LastError.h"

namespace platform {

namespace {

std::optional<std::string> givenFolder() {
  std::optional<std::string> given = getEnv("VEMORA_LOCK_DIR");
  // An empty value counts as unset, so the default folder and its checks apply.
  if (!given || given->empty()) return std::nullopt;
  return given;
}

std::string defaultFolder() {
  return defaultLockFolder(::geteuid(), getEnv("XDG_RUNTIME_DIR"));
}

bool refuse(std::string* problem, const std::string& text, uint32_t code) {
  if (problem != nullptr) *problem = text;
  setLastError(code);
  return false;
}

// Keeps only the permission, setuid, setgid and sticky bits, so a folder mode of 040722 prints as
// "0722"; four octal digits plus the terminator fit the buffer.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A default folder someone else could have made or could write would hand
// every lock of this user to that someone.
bool checkSafe(const std::string& folder, const struct stat& info, std::string* problem) {
  // This test can only see a link because prepareLockFolderAt reads a checked folder with lstat.
  if (S_ISLNK(info.st_mode)) {
    return refuse(problem, "the lock folder " + folder + " is a symbolic link", kErrorAccessDenied);
  }
  if (!S_ISDIR(info.st_mode)) {
    return refuse(problem, "the lock folder " + folder + " is not a folder", kErrorAccessDenied);
  }
  if (info.st_uid != ::geteuid()) {
    return refuse(problem,
                  "the lock folder " + folder + " belongs to user " + std::to_string(info.st_uid) +
                      ", not to user " + std::to_string(::geteuid()),
                  kErrorAccessDenied);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(problem,
                  "the lock folder " + folder + " is writable by other users (mode " +
                      octal(info.st_mode) + ")",
                  kErrorAccessDenied);
  }
  return true;
}

// mkdir of `folder` and of each missing folder above it, each with mode
// 0700 (less the umask). 0 when the folder exists now, else the errno.
int makeFolder(const std::string& folder) {
  // EEXIST counts as success even when the existing entry is not a folder; the stat in
  // prepareLockFolderAt catches that case.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ENOENT;
  // For example, for /tmp/a/b with /tmp/a missing, the first mkdir fails with ENOENT, the
  // recursion makes /tmp/a, and then b is made on the second try; a name with no parent to make,
  // such as "/x", stops with ENOENT.
  const int err = makeFolder(folder.substr(0, slash));
  if (err != 0) return err;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace

std::string lockFileStem(const std::string& name) {
  std::string stem;
  for (char c : name) {
    // Only ASCII A-Z is lowered, so the result does not depend on the locale. Because '%' is
    // itself escaped, "a b" gives "a%20b" and no escape can be mistaken for a literal name.
    const unsigned char b = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '.' || b == '_' || b == '-') {
      stem += static_cast<char>(b);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", b);
      stem += code;
    }
  }
  return stem;
}

std::string defaultLockFolder(unsigned user, const std::optional<std::string>& runtimeDir) {
  if (user == 0) return "/run/vemora";
  // A relative XDG_RUNTIME_DIR is ignored, so user 1000 without an absolute one gets
  // /tmp/vemora-1000.
  if (runtimeDir && !runtimeDir->empty() && (*runtimeDir)[0] == '/') return *runtimeDir + "/vemora";
  return "/tmp/vemora-" + std::to_string(user);
}

std::string lockFolder() {
  const std::optional<std::string> given = givenFolder();
  return given ? *given : defaultFolder();
}

bool prepareLockFolder(std::string* problem) {
  const std::optional<std::string> given = givenFolder();
  return prepareLockFolderAt(given ? *given : defaultFolder(), !given, problem);
}

bool prepareLockFolderAt(const std::string& folder, bool checked, std::string* problem) {
  if (const int err = makeFolder(folder); err != 0) {
    return refuse(problem,
                  "the lock folder " + folder + " cannot be created: " + std::strerror(err),
                  errorFromErrno(err));
  }
  // A given folder may be a link to a shared one; a default one may not.
  struct stat info {};
  // lstat leaves a default folder's link unfollowed so checkSafe can refuse it, while stat
  // resolves a given folder through its link.
  if ((checked ? ::lstat(folder.c_str(), &info) : ::stat(folder.c_str(), &info)) != 0) {
    const int err = errno;
    return refuse(problem, "the lock folder " + folder + " cannot be read: " + std::strerror(err),
                  errorFromErrno(err));
  }
  if (checked) {
    if (!checkSafe(folder, info, problem)) return false;
  } else if (!S_ISDIR(info.st_mode)) {
    return refuse(problem, "the lock folder " + folder + " is not a folder", kErrorPathNotFound);
  }
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
