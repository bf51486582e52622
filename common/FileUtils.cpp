/*
 * Provides path helpers and whole-file operations built on BasicFile, FileOps and the platform
 * layer. writeFile replaces a file in four steps: writeTemporary, syncFiles, commitTemporary, then
 * a sync of the parent folder. The text goes to a uniquely named "~name.pid-counter.tmp" file
 * beside the target, is flushed, and is renamed over the target in one move rather than rewritten
 * in place. isTemporaryName recognises names of that form. When a step fails after the temporary
 * exists, the temporary is deleted and the platform last error from the failure is kept.
 */
#include "common/FileUtils.h"

#include <atomic>
#include <memory>
#include <vector>

#include "common/BasicFile.h"
#include "common/FileInfo.h"
#include "common/FileOps.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Thread.h"

namespace Vemora {

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// fetch_add gives each call its own number, and together with the process id this keeps the names
// of concurrent writers apart.
std::atomic<uint32_t> tempCounter{0};

// A temporary name beside `path` that no listing of "*.txt" or similar
// patterns of the callers picks up.
std::string temporaryName(const std::string& path) {
  const std::string folder = FileUtils::dirName(path);
  std::string name = FileUtils::fileName(path);
  if (name.size() > 180) name = "wf";  // keep within the name length limit
  // For example, "C:\d\a.txt" in process 42 with counter 0 gives "C:\d\~a.txt.42-0.tmp". A name
  // cut to "wf" differs from others only by pid and counter.
  return folder + "~" + name + "." + std::to_string(platform::processId()) + "-" +
         std::to_string(tempCounter.fetch_add(1)) + ".tmp";
}

// Removes a temporary after a failure: the last error stays the failure's
// (a full disk must not read as success).
void deleteKeepingError(const std::string& temp) {
  const uint32_t code = platform::lastError();
  platform::deleteFile(temp);
  platform::setLastError(code);
}

// Creates a new temporary file beside `path`; its name goes to `temp`.
std::unique_ptr<platform::File> createTemporary(const std::string& path, std::string& temp) {
  using platform::File;
  // kExclusive makes an existing name fail with kErrorFileExists, which is the only error that
  // leads to another name. Any other failure returns null at once, and after 16 taken names the
  // result is also null.
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporaryName(path);
    std::unique_ptr<File> file = File::open(temp, File::kWrite | File::kCreate | File::kExclusive);
    if (file || platform::lastError() != platform::kErrorFileExists) return file;
  }
  return nullptr;
}

}  // namespace

std::list<DirectoryEntry> FileUtils::listDirectory(const std::string& directory,
                                                   const std::string& pattern) {
  std::string folder = directory;
  addTrailingSeparator(folder);
  std::list<DirectoryEntry> entries;
  std::vector<platform::FindData> found;
  // The pattern is joined to the folder with a backslash unless the folder is empty. A failed
  // search gives an empty list, the same as an empty folder.
  if (!platform::findFiles(folder + pattern, found)) return entries;
  for (const platform::FindData& data : found) {
    // Entries without the directory attribute are marked as files.
    entries.push_back({data.name, (data.attributes & platform::kFileAttributeDirectory) == 0});
  }
  return entries;
}

std::list<DirectoryEntry> FileUtils::listDirectoryWrapper(const std::string& directory,
                                                          const std::string& pattern) {
  return listDirectory(directory, pattern);
}

bool FileUtils::move(const std::string& from, const std::string& to, bool overwrite) {
  return FileOps::move(from, to, overwrite);
}

bool FileUtils::copy(const std::string& from, const std::string& to, bool overwrite) {
  return FileOps::copy(from, to, overwrite);
}

int64_t FileUtils::fileSize(const std::string& path) {
  FileInfo info;
  // A missing or unreadable file gives 0, the same as an empty one.
  return FileOps::stat(path, info) ? info.size : 0;
}

DateTime FileUtils::modificationTime(const std::string& path) {
  FileInfo info;
  return FileOps::stat(path, info) ? info.written : DateTime(0);
}

bool FileUtils::readFile(const std::string& path, std::string& out) {
  BasicFile file;
  if (!file.open(path, 1)) return false;
  // The count is the size measured at open. An empty file reads as "" with true, because a count
  // of 0 succeeds before the end check.
  const bool ok = file.read(out, static_cast<uint64_t>(file.size()));
  file.close();
  return ok;
}

// The temporary is synced before the rename and the folder after it. The renamed file thus already
// holds the flushed text, and the new folder entry is synced before true is returned. A failed
// commit has already deleted the temporary.
bool FileUtils::writeFile(const std::string& path, const std::string& text) {
  std::string temp;
  if (!writeTemporary(path, text, temp)) return false;
  if (!syncFiles({temp})) {
    deleteKeepingError(temp);
    return false;
  }
  if (!commitTemporary(temp, path)) return false;
  return platform::syncFolder(dirName(path));
}

bool FileUtils::writeTemporary(const std::string& path, const std::string& text,
                               std::string& temp) {
  // A path ending in a separator names no file.
  if (path.empty() || isSeparator(path.back())) return false;
  const uint32_t attributes = platform::fileAttributes(path);
  // A truncating open would refuse these; the rename must not replace them.
  if (attributes != platform::kInvalidFileAttributes &&
      (attributes & (platform::kFileAttributeDirectory | platform::kFileAttributeReadonly))) {
    return false;
  }
  std::unique_ptr<platform::File> file = createTemporary(path, temp);
  if (!file) return false;
  // The first failure's reason is the one told (a write that fails part-way
  // on a full disk, not the close after it).
  if (file->writeAt(0, text.data(), text.size()) && file->close()) return true;
  // The handle is released before the delete so the temporary is no longer open when it is
  // removed.
  file.reset();
  deleteKeepingError(temp);
  return false;
}

// Uses the same naming and retry as createTemporary, but the temporary is made by
// platform::linkFile from source instead of being written. Only kErrorAlreadyExists leads to
// another name.
bool FileUtils::linkTemporary(const std::string& source, const std::string& path,
                              std::string& temp) {
  if (path.empty() || isSeparator(path.back())) return false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporaryName(path);
    if (platform::linkFile(source, temp)) return true;
    if (platform::lastError() != platform::kErrorAlreadyExists) return false;
  }
  return false;
}

bool FileUtils::isTemporaryName(const std::string& fileName) {
  const std::string suffix = ".tmp";
  if (fileName.size() < 8 || fileName[0] != '~' ||
      fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // Back from ".tmp": digits, '-', digits, '.', then the name.
  size_t at = fileName.size() - suffix.size();
  const auto digitsBefore = [&fileName, &at]() {
    const size_t end = at;
    while (at > 1 && fileName[at - 1] >= '0' && fileName[at - 1] <= '9') --at;
    return at < end;
  };
  if (!digitsBefore() || fileName[--at] != '-' || !digitsBefore()) return false;
  return fileName[--at] == '.' && at > 1;
}

bool FileUtils::commitTemporary(const std::string& temp, const std::string& path) {
  // Permissions are copied only when the target exists. The copy's result is not checked, so the
  // rename goes ahead either way.
  if (platform::fileAttributes(path) != platform::kInvalidFileAttributes) {
    platform::copyPermissions(path, temp);
  }
  if (platform::moveFileEx(temp, path, platform::kMoveFileReplaceExisting)) return true;
  deleteKeepingError(temp);
  return false;
}

bool FileUtils::syncFiles(const std::vector<std::string>& paths, std::vector<uint32_t>* errors) {
  // An empty list succeeds without calling the platform and leaves errors empty.
  if (paths.empty() && errors != nullptr) errors->clear();
  return paths.empty() || platform::syncFiles(paths, errors);
}

bool FileUtils::syncFolders(const std::vector<std::string>& folders,
                            std::vector<uint32_t>* errors) {
  if (folders.empty() && errors != nullptr) errors->clear();
  return folders.empty() || platform::syncFolders(folders, errors);
}

bool FileUtils::appendFile(const std::string& path, const std::string& text) {
  // A missing file goes through the temporary-and-rename path. An existing one is written in place
  // by one append in mode 3, with no temporary and no sync.
  if (!FileOps::pathExists(path)) return writeFile(path, text);
  BasicFile file;
  if (!file.open(path, 3)) return false;
  const bool ok = file.write(text);
  file.close();
  return ok;
}

// A missing file is false either way. Without force, a read-only file is refused before any
// delete. With force, the delete is tried first, and attributes are reset to normal and the delete
// retried once only when access was denied.
bool FileUtils::deleteFile(const std::string& path, bool force) {
  FileInfo info;
  if (!FileOps::stat(path, info)) return false;
  if (!force) {
    if (info.attributes & FileInfo::kReadOnly) return false;
    return FileOps::deleteFile(path);
  }
  if (FileOps::deleteFile(path)) return true;
  // Only a read-only file is worth a second try.
  if (platform::lastError() != platform::kErrorAccessDenied) return false;
  if (!FileOps::setAttributes(path, FileInfo::kNormal)) return false;
  return FileOps::deleteFile(path);
}

// Creates the folder part of path, not path itself: for "a\b\c.txt" it makes "a", then "a\b".
// Parent results are ignored; the result and failedDirectory come from creating the innermost
// folder.
bool FileUtils::createPath(const std::string& path, std::string& failedDirectory) {
  if (path.empty()) return true;
  std::string directory = dirName(path);
  stripTrailingSeparators(directory);
  if (FileOps::pathExists(directory)) return true;
  // The parents first; whether they were made is decided by the creation of
  // this directory. A directory part that is the path itself (a root) has no
  // parents to make.
  if (directory != path) {
    std::string ignored;
    createPath(directory, ignored);
  }
  if (FileOps::createDirectory(directory)) return true;
  failedDirectory = directory;
  return false;
}

// Because only the folder part is made, "a\b\" creates "a\b" while "a\b" creates only "a".
bool FileUtils::createDirectory(const std::string& path) {
  std::string ignored;
  return createPath(path, ignored);
}

bool FileUtils::removeDirectory(const std::string& path, bool force, bool recursive) {
  std::string folder = path;
  stripTrailingSeparators(folder);
  if (!FileOps::isDirectory(folder)) return false;
  const uint32_t attributes = platform::fileAttributes(folder);
  // A reparse point is not listed, so recursion does not descend into it; only the point itself is
  // removed.
  const bool link = attributes != platform::kInvalidFileAttributes &&
                    (attributes & platform::kFileAttributeReparsePoint) != 0;
  if (recursive && !link) {
    // Results of child deletions are not checked; only the removal of this folder decides the
    // result.
    for (const DirectoryEntry& entry : listDirectory(folder + "\\", "*")) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string child = folder + "/" + entry.name;
      if (entry.isFile) {
        deleteFile(child, force);
      } else {
        removeDirectory(child, force, recursive);
      }
    }
  }
  FileInfo info;
  if (!FileOps::stat(folder, info)) return false;
  // force resets attributes such as read-only before removing, while without force a read-only
  // folder is refused.
  if (force) {
    if (!FileOps::setAttributes(folder, FileInfo::kNormal)) return false;
  } else if (info.attributes & FileInfo::kReadOnly) {
    return false;
  }
  return FileOps::removeDirectory(folder);
}

std::string FileUtils::dirName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  // Keeps the trailing separator: "a\b.txt" gives "a\", and a bare name gives "".
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FileUtils::fileName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FileUtils::extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  // Takes only the text after the last dot: "b.tar.gz" gives "gz", and a path with no dot gives
  // "".
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string FileUtils::cutExtension(std::string& path) {
  const std::string ext = extension(path);
  // Removes the extension together with its dot, so "b.tar.gz" becomes "b.tar". A trailing dot
  // stays, since its extension is empty.
  if (!ext.empty()) path.erase(path.size() - ext.size() - 1);
  return ext;
}

void FileUtils::addTrailingSeparator(std::string& path) {
  // Appends a backslash unless the path is empty or already ends in either separator.
  if (!path.empty() && !isSeparator(path.back())) path.push_back('\\');
}

// Stops at one character, so a lone "\" or "/" is kept.
void FileUtils::stripTrailingSeparators(std::string& path) {
  while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
}

// The first character is copied as is, and each later run of separators becomes one backslash. So
// "\\srv//x" gives "\\srv\x" and "a//b" gives "a\b".
void FileUtils::collapseSeparators(std::string& path) {
  if (path.size() < 2) return;
  std::string out(1, path[0]);
  bool previous = false;
  for (size_t i = 1; i < path.size(); ++i) {
    if (isSeparator(path[i])) {
      if (!previous) out.push_back('\\');
      previous = true;
    } else {
      out.push_back(path[i]);
      previous = false;
    }
  }
  path.swap(out);
}

// An empty name is valid. Only '?', '*' and a trailing separator are rejected, so separators
// inside a name pass.
bool FileUtils::isValidFileName(const std::string& name) {
  if (name.empty()) return true;
  if (name.find_first_of("?*") != std::string::npos) return false;
  return !isSeparator(name.back());
}

bool FileUtils::onlyAllowedControls(const std::string& text, const std::string& allowed) {
  for (const char c : text) {
    // Bytes 0 to 31 must appear in allowed. Bytes from 32 up, including those of multi-byte
    // characters, pass because the check is on unsigned char.
    if (static_cast<unsigned char>(c) < 32 && allowed.find(c) == std::string::npos) return false;
  }
  return true;
}

}  // namespace Vemora
