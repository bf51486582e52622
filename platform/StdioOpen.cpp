/*
 * Opens a stdio stream for a Windows-style path once it is converted to a native path. Directories
 * are refused as access denied, and a writing or appending mode fails with ENOSPC when
 * newInodeRefused declines. The last error is set on each failure after conversion and on success.
 */
#include "platform/StdioOpen.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/FaultPoint.h"
#include "platform/LastError.h"
#include "platform/Path.h"

namespace platform {

std::FILE* openStdio(const std::string& windowsPath, const char* mode) {
  const std::optional<std::string> native = toNativePath(windowsPath);
  if (!native) return nullptr;
  struct stat info {};
  if (::stat(native->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    setLastError(kErrorAccessDenied);
    return nullptr;
  }
  const std::string how = mode;
  // Only modes containing 'w' or 'a' can create a file, so only those consult newInodeRefused.
  if (how.find_first_of("wa") != std::string::npos && newInodeRefused(*native)) {
    setLastErrorFromErrno(ENOSPC);
    return nullptr;
  }
  std::FILE* file = std::fopen(native->c_str(), mode);
  if (file == nullptr) {
    setLastErrorFromErrno(errno);
    return nullptr;
  }
  setLastError(kErrorSuccess);
  return file;
}

}  // namespace platform
