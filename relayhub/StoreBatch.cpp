#include "relayhub/StoreBatch.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/FileOps.h"
#include "common/FileUtils.h"
#include "platform/CoreFiles.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Vemora {

namespace {

std::string folderOf(const std::string& path) {
  std::string dir = FileUtils::dirName(path);
  FileUtils::stripTrailingSeparators(dir);
  return dir;
}

}  // namespace

bool StoreBatch::below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == '/' || path[folder.size()] == '\\');
}

bool StoreBatch::land(const std::string& root, const FailFn& fail, bool& wrote) {
  unwritten.clear();
  blocked = !removeTrees(fail);
  std::map<std::string, std::string> temps;
  std::set<std::string> renamed;
  wrote = false;
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> sources;
  std::map<std::string, std::string> stands;
  std::map<std::string, std::string> unsynced;
  std::map<std::string, std::string> ownTextFor;
  std::map<std::string, std::string> shared;
  std::map<std::string, SharedText> checked;
  forgetChangedSpares();
  writeData(root, fail, temps);
  const Made made{temps, links, sources, stands, unsynced, ownTextFor, shared, checked};
  linkCopies(root, fail, made);
  syncOwnTexts(fail, made);
  const std::map<std::string, std::string> linked = links;
  // A request's second names wait for it like its other writes: a refused
  // broadcast's box copies must never land without it.
  std::map<std::string, std::string> heldLinks = takeHeld(links);
  holdWithSources(links, heldLinks, stands);
  rename(links, fail, renamed, wrote);
  std::map<std::string, std::string> held = takeHeld(temps);
  rename(temps, fail, renamed, wrote);
  // Decided together, so a link lands only with the files it stands on;
  // renamed before them, as every second name is.
  dropWaiting(heldLinks, sources);
  dropWaiting(held, sources);
  dropStranded(heldLinks, stands, sources);
  rename(heldLinks, fail, renamed, wrote);
  rename(held, fail, renamed, wrote);
  keepSpares(made, renamed);
  removeLeftLinks(linked);
  emptyTreesWrittenInto(renamed);
  blocked = !removeFiles(fail) || blocked;
  blocked = !syncFolders(fail) || blocked;
  return empty();
}

bool StoreBatch::removeTrees(const FailFn& fail) {
  bool ok = true;
  for (auto it = trees.begin(); it != trees.end();) {
    if (!FileOps::isDirectory(*it) || FileUtils::removeDirectory(*it, true, true)) {
      forgetFoldersIn(*it);
      folders.insert(folderOf(*it));
      it = trees.erase(it);
      continue;
    }
    fail("remove", *it, platform::lastError());
    ok = false;
    ++it;
  }
  return ok;
}

// A removed folder's own entries, and those of the folders in it, need no
// sync any more (and cannot have one): its parent's sync makes it go.
void StoreBatch::forgetFoldersIn(const std::string& tree) {
  for (auto it = folders.lower_bound(tree); it != folders.end();) {
    if (it->compare(0, tree.size(), tree) != 0) break;
    it = *it == tree || below(*it, tree) ? folders.erase(it) : std::next(it);
  }
}

// Creates the missing folders of `file`'s folder up to the root, the
// shallowest first; the parent of each new one has a new entry to sync. A
// folder that cannot be made is a failure of its own (its reason, not the
// file's missing folder). Each is looked up exactly, as it is written: a
// lookup that may differ in case reads the whole folder, and the boxes'
// folder holds one entry per box, so each new box would cost them all.
bool StoreBatch::makeFolders(const std::string& root, const std::string& file, const FailFn& fail) {
  std::string dir = folderOf(file);
  std::vector<std::string> missing;
  while (dir.size() >= root.size() && !isFolder(dir)) {
    missing.push_back(dir);
    const std::string parent = folderOf(dir);
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (!platform::createDirectory(*folder)) {
      const uint32_t code = platform::lastError();
      // Made meanwhile (by whoever): not a failure.
      if (!isFolder(*folder)) {
        fail("create", *folder, code);
        return false;
      }
    }
    folders.insert(folderOf(*folder));
  }
  return true;
}

bool StoreBatch::isFolder(const std::string& path) {
  const uint32_t attributes = platform::fileAttributes(path);
  return attributes != platform::kInvalidFileAttributes &&
         (attributes & platform::kFileAttributeDirectory) != 0;
}

// A box's message folders are made with its file, so that its first fetch
// on a full disk needs no new folder for the held copies (they take no
// room otherwise). Only a box file is a file "msgbox.txt" there.
bool StoreBatch::makeBoxFolders(const std::string& root, const std::string& file,
                                const FailFn& fail) {
  static const std::string kBoxFile = "/msgbox.txt";
  if (file.size() <= kBoxFile.size() ||
      file.compare(file.size() - kBoxFile.size(), kBoxFile.size(), kBoxFile) != 0) {
    return true;
  }
  const std::string box = file.substr(0, file.size() - kBoxFile.size());
  return makeFolders(root, box + "/unsent/" + kBoxFile.substr(1), fail) &&
         makeFolders(root, box + "/unconfirmed/" + kBoxFile.substr(1), fail);
}

// Writes and syncs each temporary and append; one that fails is left for
// the next try (`unwritten`) and keeps nothing on disk, the others go on.
void StoreBatch::writeData(const std::string& root, const FailFn& fail,
                           std::map<std::string, std::string>& temps) {
  for (const auto& entry : ops) {
    if (entry.second.remove || !entry.second.linkFrom.empty()) continue;
    if (!makeFolders(root, entry.first, fail) || !makeBoxFolders(root, entry.first, fail)) {
      unwritten.insert(entry.first);
      continue;
    }
    std::string temp;
    if (!FileUtils::writeTemporary(entry.first, entry.second.text, temp)) {
      fail("write", entry.first, platform::lastError());
      unwritten.insert(entry.first);
      continue;
    }
    temps[entry.first] = temp;
  }
  std::map<std::string, int64_t> sizes;
  appendTexts(root, fail, sizes);
  std::vector<std::string> paths, files;
  for (const auto& entry : temps) {
    paths.push_back(entry.second);
    files.push_back(entry.first);
  }
  for (const auto& entry : sizes) {
    paths.push_back(entry.first);
    files.push_back(entry.first);
  }
  std::vector<uint32_t> errors;
  if (!FileUtils::syncFiles(paths, &errors)) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (errors[i] == 0) continue;
      fail("sync", paths[i], errors[i]);
      unwritten.insert(files[i]);
      // No rename of a temporary whose data is not known to be on disk.
      const auto temp = temps.find(files[i]);
      if (temp != temps.end()) {
        FileUtils::deleteFile(temp->second, true);
        temps.erase(temp);
      }
      const auto size = sizes.find(files[i]);
      if (size != sizes.end()) {
        cutBack({*size});
        sizes.erase(size);
      }
    }
  }
  // On disk: never added twice.
  for (const auto& entry : sizes) appends.erase(entry.first);
}

// Adds each append to its file; `sizes` gets each file's size before it.
// A torn last line (a crash in the middle of an earlier append) is ended
// first, so that it never swallows the next.
void StoreBatch::appendTexts(const std::string& root, const FailFn& fail,
                             std::map<std::string, int64_t>& sizes) {
  using platform::File;
  for (const auto& [path, text] : appends) {
    if (!makeFolders(root, path, fail)) {
      unwritten.insert(path);
      continue;
    }
    const bool existed = platform::fileAttributes(path) != platform::kInvalidFileAttributes;
    std::unique_ptr<File> file = File::open(path, File::kRead | File::kWrite | File::kCreate);
    const int64_t size = file ? file->size() : -1;
    char last = '\n';
    if (size > 0 && file->readAt(static_cast<uint64_t>(size) - 1, &last, 1) != 1) last = '\n';
    const std::string data = last == '\n' ? text : "\n" + text;
    if (size < 0 || !file->writeAt(static_cast<uint64_t>(size), data.data(), data.size()) ||
        !file->close()) {
      fail("write", path, platform::lastError());
      file.reset();
      if (size >= 0) cutBack({{path, size}});
      unwritten.insert(path);
      continue;
    }
    sizes[path] = size;
    if (!existed) folders.insert(folderOf(path));
  }
}

void StoreBatch::cutBack(const std::map<std::string, int64_t>& sizes) {
  for (const auto& [path, size] : sizes) {
    std::unique_ptr<platform::File> file = platform::File::open(path, platform::File::kWrite);
    if (file) file->truncate(static_cast<uint64_t>(size));
  }
}

// Makes each write that is a second name of another file (see the header)
// a temporary beside its file, from the other file's synced temporary when
// this batch writes it, or from its temporary when this batch makes that
// file a second name too (a held copy of a broadcast's copy made in the
// same landing). `stands` gets each one whose other file is this batch's.
void StoreBatch::linkCopies(const std::string& root, const FailFn& fail, const Made& made) {
  std::vector<std::string> paths;
  for (const auto& [path, op] : ops) {
    if (!op.remove && !op.linkFrom.empty()) paths.push_back(path);
  }
  for (const std::string& path : paths) linkCopy(root, path, fail, made);
}

// One second name, its other file's first when that is one of this batch.
// Whatever happens, a later try writes its own text.
void StoreBatch::linkCopy(const std::string& root, const std::string& path, const FailFn& fail,
                          const Made& made) {
  const auto it = ops.find(path);
  if (it == ops.end() || it->second.remove || it->second.linkFrom.empty()) return;  // made
  // Taken before its other file is made: a loop of names ends here.
  const std::string from = std::exchange(it->second.linkFrom, std::string());
  linkCopy(root, from, fail, made);
  const auto temp = made.temps.find(from);
  const auto link = made.links.find(from);
  const bool ours = temp != made.temps.end() || link != made.links.end();
  // Its other file did not land: neither does it.
  if (!ours && unwritten.count(from) != 0) {
    unwritten.insert(path);
    return;
  }
  // Already that file's second name (held before, a fetch put back or a
  // restart): a new name would change nothing, and renaming it over the
  // old would leave it behind.
  if (!ours && platform::sameFile(from, path)) {
    ops.erase(it);
    return;
  }
  if (!makeFolders(root, path, fail)) {
    unwritten.insert(path);
    return;
  }
  const std::string source = temp != made.temps.end()   ? temp->second
                             : link != made.links.end() ? link->second
                                                        : from;
  std::string name;
  std::string standsOn = ours ? from : std::string();
  if (!FileUtils::linkTemporary(source, path, name)) {
    const uint32_t code = platform::lastError();
    if (!nameCannotBeMade(code)) {
      fail("link", path, code);
      unwritten.insert(path);
      return;
    }
    if (!linkSpare(path, from, made, name, standsOn) &&
        !writeOwnText(path, from, fail, made, name)) {
      unwritten.insert(path);
      return;
    }
  }
  made.links[path] = name;
  made.sources[path] = from;
  if (!standsOn.empty()) made.stands[path] = standsOn;
}

// The file cannot have one more name (as many as its file system allows,
// a file system without such names, or its other name gone meanwhile),
// though a file of its own may still be written there. Any other failure
// of a link is a failing disk's.
bool StoreBatch::nameCannotBeMade(uint32_t code) {
  return code == platform::kErrorTooManyLinks || code == platform::kErrorNotSameDevice ||
         code == platform::kErrorNotSupported || code == platform::kErrorAccessDenied ||
         code == platform::kErrorFileNotFound;
}

// A copy whose name cannot be made is written with its own text at once
// (synced with the others by syncOwnTexts): the request that needs it is
// answered, and no box waits for a name that can never be made. Its file
// takes the names the other copies of the same file cannot (linkSpare),
// in this landing and the next ones.
bool StoreBatch::writeOwnText(const std::string& path, const std::string& from, const FailFn& fail,
                              const Made& made, std::string& temp) {
  if (!FileUtils::writeTemporary(path, ops.at(path).text, temp)) {
    fail("write", path, platform::lastError());
    return false;
  }
  made.unsynced[path] = temp;
  made.ownTextFor[from] = path;
  made.shared[path] = path;
  return true;
}

// A copy of a file with all the names it may have becomes a name of the
// copy written with its own text in its place: a broadcast to more boxes
// than a file may have names writes one file per so many boxes, not one
// per box, nor one per part of its fan-out. The file this landing wrote
// comes first, else the one an earlier landing left (linkKeptSpare).
bool StoreBatch::linkSpare(const std::string& path, const std::string& from, const Made& made,
                           std::string& name, std::string& standsOn) {
  const auto own = made.ownTextFor.find(from);
  if (own == made.ownTextFor.end()) {
    if (!linkKeptSpare(path, from, made, name)) return false;
    standsOn.clear();  // a file on disk already
    return true;
  }
  const auto owner = ops.find(own->second);
  const auto temp = made.links.find(own->second);
  if (owner == ops.end() || temp == made.links.end() || owner->second.text != ops.at(path).text ||
      !FileUtils::linkTemporary(temp->second, path, name)) {
    return false;
  }
  standsOn = own->second;
  made.shared[path] = own->second;
  return true;
}

// The file an earlier landing's copies of `from` share, by a name of it
// that landed: used only while that name holds this copy's text (looked
// at once a landing, before anything is renamed or removed), since a box's
// copy may have been removed, fetched or rewritten since; a file renamed
// over it is another file. One that does not, or that takes no more names
// itself, is forgotten: this copy is written with its own text instead.
bool StoreBatch::linkKeptSpare(const std::string& path, const std::string& from, const Made& made,
                               std::string& name) {
  const auto kept = spares.find(from);
  if (kept == spares.end()) return false;
  const SharedText& text = ops.at(path).text;
  const auto checked = made.checked.find(from);
  const bool holds = (checked != made.checked.end() && checked->second == text) ||
                     holdsText(kept->second, text);
  if (!holds || !FileUtils::linkTemporary(kept->second, path, name)) {
    spares.erase(kept);
    return false;
  }
  made.checked[from] = text;
  made.shared[path] = kept->second;
  return true;
}

bool StoreBatch::holdsText(const std::string& file, const std::string& text) {
  if (FileUtils::fileSize(file) != static_cast<int64_t>(text.size())) return false;
  std::string held;
  return FileUtils::readFile(file, held) && held == text;
}

// A file this landing writes or removes gives its later copies another
// text, or none: the file they shared is not theirs.
void StoreBatch::forgetChangedSpares() {
  for (auto it = spares.begin(); it != spares.end();) {
    it = ops.count(it->first) != 0 ? spares.erase(it) : std::next(it);
  }
}

// What the next landing's copies share: the file this landing wrote with
// its own text, else the one they shared before, each by a name of it this
// landing made when one landed (the likeliest to be there still). Beyond
// kKeptSpares files, only those of this landing are kept.
void StoreBatch::keepSpares(const Made& made, const std::set<std::string>& renamed) {
  std::map<std::string, std::string> landed;  // a landed name of each shared file
  for (const auto& [name, file] : made.shared) {
    if (renamed.count(name) != 0) landed[file] = name;
  }
  for (auto& [from, file] : spares) {
    const auto name = landed.find(file);
    if (name != landed.end()) file = name->second;
  }
  for (const auto& [from, own] : made.ownTextFor) {
    const auto name = landed.find(own);
    if (name != landed.end()) {
      spares[from] = name->second;
    } else {
      spares.erase(from);
    }
  }
  if (spares.size() <= kKeptSpares) return;
  for (auto it = spares.begin(); it != spares.end();) {
    const bool used = made.ownTextFor.count(it->first) != 0 || made.checked.count(it->first) != 0;
    it = used ? std::next(it) : spares.erase(it);
  }
}

// The copies written with their own text are synced together, as every
// temporary is; one that fails is told and tried again later, and so is
// every name made of it.
void StoreBatch::syncOwnTexts(const FailFn& fail, const Made& made) {
  if (made.unsynced.empty()) return;
  std::vector<std::string> paths, files;
  for (const auto& [file, temp] : made.unsynced) {
    files.push_back(file);
    paths.push_back(temp);
  }
  std::vector<uint32_t> errors;
  if (FileUtils::syncFiles(paths, &errors)) return;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (errors[i] == 0) continue;
    fail("sync", paths[i], errors[i]);
    FileUtils::deleteFile(paths[i], true);
    made.links.erase(files[i]);
    unwritten.insert(files[i]);
  }
  dropStranded(made.links, made.stands, made.sources);
}

// A second name made from another that waits for a request is decided with
// it, so it never lands while that one waits.
void StoreBatch::holdWithSources(std::map<std::string, std::string>& links,
                                 std::map<std::string, std::string>& heldLinks,
                                 const std::map<std::string, std::string>& stands) const {
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = links.begin(); it != links.end();) {
      const auto from = stands.find(it->first);
      const auto source = from == stands.end() ? ops.end() : ops.find(from->second);
      const bool waitsToo =
          from != stands.end() &&
          (heldLinks.count(from->second) != 0 || (source != ops.end() && source->second.hold != 0));
      if (!waitsToo) {
        ++it;
        continue;
      }
      heldLinks.insert(*it);
      it = links.erase(it);
      moved = true;
    }
  }
}

// A second name whose other file of this batch waits waits with it (a held
// copy alone would read as received).
void StoreBatch::dropStranded(std::map<std::string, std::string>& heldLinks,
                              const std::map<std::string, std::string>& stands,
                              const std::map<std::string, std::string>& sources) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto it = heldLinks.begin(); it != heldLinks.end();) {
      const auto from = stands.find(it->first);
      if (from == stands.end() || unwritten.count(from->second) == 0) {
        ++it;
        continue;
      }
      FileUtils::deleteFile(it->second, true);
      unwritten.insert(it->first);
      const auto op = ops.find(it->first);
      const auto source = sources.find(it->first);
      if (op != ops.end() && source != sources.end()) op->second.linkFrom = source->second;
      it = heldLinks.erase(it);
      dropped = true;
    }
  }
}

// A rename between two names of one file succeeds and does nothing: such a
// temporary would outlive its landing.
void StoreBatch::removeLeftLinks(const std::map<std::string, std::string>& made) {
  for (const auto& entry : made) {
    if (platform::fileAttributes(entry.second) != platform::kInvalidFileAttributes) {
      FileUtils::deleteFile(entry.second, true);
    }
  }
}

void StoreBatch::rename(std::map<std::string, std::string>& temps, const FailFn& fail,
                        std::set<std::string>& renamed, bool& counted) {
  for (const auto& entry : temps) {
    // A failed commit removes its temporary.
    if (!FileUtils::commitTemporary(entry.second, entry.first)) {
      fail("rename", entry.first, platform::lastError());
      unwritten.insert(entry.first);
      continue;
    }
    folders.insert(folderOf(entry.first));
    renamed.insert(entry.first);
    const auto op = ops.find(entry.first);
    if (op == ops.end()) continue;
    counted = counted || op->second.counts;
    ops.erase(op);
  }
  temps.clear();
}

// A message moves between its box's two folders: the copy that goes stays
// while the copy that replaces it did not land.
std::string StoreBatch::twinOf(const std::string& path) {
  static const std::string kUnsent = "/unsent/", kUnconfirmed = "/unconfirmed/";
  std::string twin = path;
  size_t at = twin.rfind(kUnsent);
  if (at != std::string::npos) return twin.replace(at, kUnsent.size(), kUnconfirmed);
  at = twin.rfind(kUnconfirmed);
  if (at != std::string::npos) return twin.replace(at, kUnconfirmed.size(), kUnsent);
  return std::string();
}

bool StoreBatch::removeFiles(const FailFn& fail) {
  bool ok = true;
  for (auto it = ops.begin(); it != ops.end();) {
    if (!it->second.remove) {
      ++it;
      continue;
    }
    if (waits(it->first, it->second)) {
      // Waits with the write it stands behind.
      unwritten.insert(it->first);
      ++it;
      continue;
    }
    // Looked up exactly, as it was written (see RHBackup::canWriteLocked).
    if (platform::fileAttributes(it->first) == platform::kInvalidFileAttributes) {
      it = ops.erase(it);
      continue;
    }
    if (FileUtils::deleteFile(it->first, true)) {
      folders.insert(folderOf(it->first));
      it = ops.erase(it);
      continue;
    }
    fail("remove", it->first, platform::lastError());
    ok = false;
    ++it;
  }
  return ok;
}

// The writes that wait for a request go once what it stands on has landed;
// otherwise their temporaries go and they wait with it (dropWaiting).
std::map<std::string, std::string> StoreBatch::takeHeld(std::map<std::string, std::string>& temps) {
  std::map<std::string, std::string> held;
  for (auto it = temps.begin(); it != temps.end();) {
    const auto op = ops.find(it->first);
    if (op == ops.end() || op->second.hold == 0) {
      ++it;
      continue;
    }
    held.insert(*it);
    it = temps.erase(it);
  }
  return held;
}

// What waits is not renamed: its temporary goes and it stays in the batch,
// a second name still made from its file at the next try.
void StoreBatch::dropWaiting(std::map<std::string, std::string>& temps,
                             const std::map<std::string, std::string>& sources) {
  for (auto it = temps.begin(); it != temps.end();) {
    const auto op = ops.find(it->first);
    if (op == ops.end() || !waits(it->first, op->second)) {
      ++it;
      continue;
    }
    FileUtils::deleteFile(it->second, true);
    unwritten.insert(it->first);
    const auto from = sources.find(it->first);
    if (from != sources.end()) op->second.linkFrom = from->second;
    it = temps.erase(it);
  }
}

bool StoreBatch::waits(const std::string& path, const Op& op) const {
  if (op.remove && unwritten.count(twinOf(path)) != 0) return true;
  const auto hold = holds.find(op.hold);
  if (op.hold == 0 || hold == holds.end()) return false;
  if (hold->second.open) return true;
  // The smaller set is walked: a broadcast's hold stands on a file per box,
  // and each of its copies asks.
  if (hold->second.on == nullptr) return false;
  const std::set<std::string>& on = *hold->second.on;
  const bool fewer = unwritten.size() < on.size();
  for (const std::string& file : fewer ? unwritten : on) {
    if ((fewer ? on : unwritten).count(file) != 0) return true;
  }
  return false;
}

bool StoreBatch::syncFolders(const FailFn& fail) {
  const std::vector<std::string> list(folders.begin(), folders.end());
  std::vector<uint32_t> errors;
  if (FileUtils::syncFolders(list, &errors)) {
    folders.clear();
    return true;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // A folder that is gone has no entries left to sync (whoever removed it
    // synced its parent); trying it again would fail every later batch.
    const bool gone =
        errors[i] == platform::kErrorFileNotFound || errors[i] == platform::kErrorPathNotFound;
    if (errors[i] == 0 || gone) {
      folders.erase(list[i]);
    } else {
      fail("sync", list[i], errors[i]);
    }
  }
  return folders.empty();
}

// A folder whose removal failed is not removed later over a file written
// into it since; what the removed box held is removed file by file instead.
void StoreBatch::emptyTreesWrittenInto(const std::set<std::string>& renamed) {
  for (auto it = trees.begin(); it != trees.end();) {
    bool written = false;
    for (auto file = renamed.lower_bound(*it); file != renamed.end() && !written; ++file) {
      if (file->compare(0, it->size(), *it) != 0) break;
      written = below(*file, *it);
    }
    if (!written) {
      ++it;
      continue;
    }
    removeFilesBelow(*it, renamed);
    it = trees.erase(it);
  }
}

// Every file below `folder` that this batch did not write becomes a removal,
// unless an operation on its path is noted already (a write that has not
// landed replaces the old file anyway).
void StoreBatch::removeFilesBelow(const std::string& folder, const std::set<std::string>& renamed) {
  for (const DirectoryEntry& entry : FileUtils::listDirectory(folder, "*")) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + "/" + entry.name;
    if (!entry.isFile) {
      removeFilesBelow(path, renamed);
    } else if (renamed.count(path) == 0) {
      ops.try_emplace(path, Op{true, std::string()});
    }
  }
}

}  // namespace Vemora
