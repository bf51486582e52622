#include "relayhub/RHBackup.h"

#include <cstdio>
#include <vector>

#include "common/BasicFile.h"
#include "common/FileOps.h"
#include "common/FileUtils.h"
#include "common/MonopolyGuard.h"
#include "common/StringOps.h"
#include "platform/Clock.h"
#include "platform/CoreFiles.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "relayhub/HubLog.h"

namespace Vemora {

namespace {

const char* const kMapFile = "actual_to_standard_name.txt";
const char* const kLockFile = "relayhub.lock";
const char kEscape = '~';
// Longest box directory name kept as it is; longer ones are shortened
// (folder names end at 255 bytes).
constexpr size_t kMaxDirName = 200;
constexpr size_t kShortPrefix = 100;
constexpr int kMsgStoreFailed = 24;  // RelayHub::kMsgStoreFailed
constexpr int kMsgKeptAside = 31;    // RelayHub::kMsgKeptAside
// Names tried for a file kept aside: the suffix, then "-2" up to this.
constexpr int kKeptNames = 100;

// FNV-1a, 64 bits: the shortened name of one address must stay unique.
uint64_t hash64(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escaped part back; false for a '~' not followed by two hex digits.
bool unescapePart(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kEscape) {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The plain form's parts back: '%' was '/' and '+' was '|'.
std::string unplain(std::string text) {
  for (char& c : text) {
    if (c == '%') c = '/';
    if (c == '+') c = '|';
  }
  return text;
}

// Bytes that never reach a directory name as they are.
bool unsafeByte(unsigned char c) {
  return c < 32 || c == 127 || c == '\\' || c == '%' || c == '+' || c == kEscape;
}

// The plain form keeps distinct addresses apart when neither part holds an
// unsafe byte ('/' and '|' map one to one onto '%' and '+', which are
// themselves unsafe) and the name can be told from the host: the first "__"
// of the directory name is the separator when the name holds no "__" and
// does not end in '_'.
bool plainFormIsUnique(const Address& a) {
  for (unsigned char c : a.name + a.host) {
    if (unsafeByte(c)) return false;
  }
  if (a.name.find("__") != std::string::npos) return false;
  return a.name.empty() || a.name.back() != '_';
}

std::string plainForm(const Address& a) {
  std::string dir = a.name + "__" + a.host;
  for (char& c : dir) {
    if (c == '/' || c == '\\') c = '%';
    if (c == '|') c = '+';
  }
  return dir;
}

// Escapes every byte that is unsafe, a separator, '|' or '_', so the escaped
// part holds no '_' at all and the "__" between name and host is unambiguous.
std::string escapePart(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unsafeByte(c) || c == '/' || c == '|' || c == '_') {
      out += kEscape;
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool hasLineEndOrZero(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void reportStoreFailed(const std::string& full, const std::string& reason) {
  ParamStream p;
  p.addPath(full).addString(reason);
  HubLog::error(kMsgStoreFailed, p);
}

std::string idFile(uint32_t id) {
  return StringOps::fromUInt(id) + ".txt";
}

}  // namespace

std::string RHBackup::boxDirName(const Address& address) {
  std::string dir =
      plainFormIsUnique(address)
          ? plainForm(address)
          : std::string(1, kEscape) + escapePart(address.name) + "__" + escapePart(address.host);
  if (dir.size() <= kMaxDirName) return dir;
  // Neither form ever starts with "~_" and a hex digit.
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(hash64(address.name + '\0' + address.host)));
  std::string start = escapePart(address.name + "@" + address.host).substr(0, kShortPrefix);
  return std::string(1, kEscape) + "_" + hash + "__" + start;
}

bool RHBackup::addressFromDirName(const std::string& boxDir, Address& out) {
  Address found;
  if (boxDir.rfind("~_", 0) == 0) return false;
  if (!boxDir.empty() && boxDir[0] == kEscape) {
    const size_t sep = boxDir.find("__", 1);
    if (sep == std::string::npos) return false;
    if (!unescapePart(boxDir.substr(1, sep - 1), found.name) ||
        !unescapePart(boxDir.substr(sep + 2), found.host)) {
      return false;
    }
  } else {
    const size_t sep = boxDir.find("__");
    if (sep == std::string::npos) return false;
    found.name = unplain(boxDir.substr(0, sep));
    found.host = unplain(boxDir.substr(sep + 2));
  }
  // Only a name that this address is stored under gives the address.
  if (boxDirName(found) != boxDir) return false;
  out = found;
  return true;
}

bool RHBackup::messageFileId(const std::string& fileName, uint32_t& id) {
  const size_t dot = fileName.size() >= 4 ? fileName.size() - 4 : std::string::npos;
  if (dot == std::string::npos || dot == 0 || fileName.compare(dot, 4, ".txt") != 0) return false;
  const std::string digits = fileName.substr(0, dot);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const uint32_t value = StringOps::toUInt(digits);
  if (StringOps::fromUInt(value) != digits) return false;  // "007", overflow
  id = value;
  return true;
}

std::string RHBackup::lockPath() const {
  return path(kLockFile);
}

bool RHBackup::lockDirectory() {
  MonopolyGuard lock(lock_);
  FileUtils::createDirectory(path(kLockFile));
  if (!dirLock_) dirLock_ = std::make_unique<platform::LockFile>(lockPath());
  return dirLock_->tryLock();
}

std::string RHBackup::path(const std::string& relative) const {
  return directory_ + "/" + relative;
}

std::string RHBackup::boxPath(const Address& address) const {
  return "msgboxes/" + boxDirName(address);
}

bool RHBackup::readFileLocked(const std::string& relative, std::string& out, WrittenMs* written) {
  const std::string full = path(relative);
  if (!FileOps::pathExists(full)) return false;
  BasicFile file;
  if (!file.open(full, 1)) return false;
  const int64_t size = file.size();
  // A file no store of ours writes this large is damaged: never read whole.
  const bool ok =
      size >= 0 && size <= kMaxStoredFileBytes && file.read(out, static_cast<uint64_t>(size));
  file.close();
  if (ok && written != nullptr) {
    *written = [full] { return platform::fileWrittenMs(full).value_or(0); };
  }
  return ok;
}

bool RHBackup::writeFileLocked(const std::string& relative, const SharedText& text) {
  return writeFileLocked(relative, text, true);
}

// `counts`: whether a success is one of this run's stores that the
// handshake reports ("backup=yes"); a compaction of the map is not.
// `needed`: whether the request being handled stands on it.
bool RHBackup::writeFileLocked(const std::string& relative, const SharedText& text, bool counts,
                               bool needed) {
  const std::string full = path(relative);
  if (overwritesKept(relative, full)) {
    reportStoreFailed(full, "it exists and could not be read; it is kept");
    return false;
  }
  // What no store of the run waits for (the map's compaction) is written
  // and synced at once, as is everything while group commit is off.
  if (!groupCommit_ || !counts) {
    FileUtils::createDirectory(full);
    if (!FileUtils::writeFile(full, text)) {
      reportStoreFailed(full, platform::errorText(platform::lastError()));
      return false;
    }
    if (counts) written_.store(true);
    return true;
  }
  // A file that can never be written here is refused now, as a write on
  // the spot would be; what fails later is tried again until it lands.
  std::string reason;
  if (!canWriteLocked(full, reason)) {
    reportStoreFailed(full, reason);
    return false;
  }
  // Only noted: the sync thread writes it (its contents stay in memory
  // until they have landed).
  noteOpLocked(full, false, text, needed);
  return true;
}

// Each write or removal gets the next serial; the file stays unlanded from
// its oldest serial not on disk until a landing puts it there.
void RHBackup::noteOpLocked(const std::string& full, bool remove, const SharedText& text,
                            bool needed) {
  ++changes_;
  keepHeldTextLocked(full);
  // The last operation on a path wins over a copy still in the fan-out
  // (kept while the message request that noted it is undecided).
  displaceLocked(full);
  // While a message request is placed or taken back, what it notes waits
  // for it (StoreBatch::Hold).
  open_.ops[full] = StoreBatch::Op{remove, text, true, changes_, {}, noting_};
  Unlanded& unlanded = unlanded_.try_emplace(full, Unlanded{changes_, changes_}).first->second;
  unlanded.latest = changes_;
  noteWatchedLocked(full, remove);
  if (capturing_ && !paused_ && needed) captured_[full] = changes_;
}

void RHBackup::noteWatchedLocked(const std::string& full, bool remove) {
  if (watched_.empty()) return;
  const auto watched = watched_.find(full);
  if (watched == watched_.end()) return;
  watched->second.serial = changes_;
  watched->second.remove = remove;
}

// A held copy noted as a second name of `full` would get the new contents
// of `full`: it is written with its own text instead. So are the boxes'
// copies noted as second names of a broadcast file that changes or goes.
void RHBackup::keepHeldTextLocked(const std::string& full) {
  const auto held = open_.ops.find(StoreBatch::twinOf(full));
  if (held != open_.ops.end() && held->second.linkFrom == full) held->second.linkFrom.clear();
  if (linkedBroadcasts_.erase(full) == 0) return;
  fanOut_.unlinkFrom(full);
  // Nor does a copy that a refused request would queue again come back as
  // a name of it.
  for (auto& entry : displaced_) {
    if (entry.second.copy.linkFrom == full) entry.second.copy.linkFrom.clear();
  }
  std::set<std::string> linked;
  for (const auto& entry : open_.ops) {
    if (entry.second.linkFrom == full) linked.insert(entry.first);
  }
  // A held copy made from its box's copy stays that copy's second name.
  for (const std::string& path : linked) {
    const std::string twin = StoreBatch::twinOf(path);
    const bool held = path.find("/unconfirmed/") != std::string::npos;
    open_.ops[path].linkFrom = held && linked.count(twin) != 0 ? twin : std::string();
  }
}

// Looks only (the handler never waits for the disk): the file is no folder
// and not read-only, and the nearest existing folder on its way is one. The
// names are looked up as the batch writes them, exactly: a lookup that may
// differ in case would read the whole folder for each new file.
bool RHBackup::canWriteLocked(const std::string& full, std::string& reason) const {
  const uint32_t attributes = platform::fileAttributes(full);
  if (attributes != platform::kInvalidFileAttributes) {
    if (attributes & platform::kFileAttributeDirectory) {
      reason = "a folder is in its place";
      return false;
    }
    if (attributes & platform::kFileAttributeReadonly) {
      reason = "it is read-only";
      return false;
    }
    return true;
  }
  std::string dir = FileUtils::dirName(full);
  FileUtils::stripTrailingSeparators(dir);
  uint32_t found = platform::fileAttributes(dir);
  while (found == platform::kInvalidFileAttributes && dir.size() > directory_.size()) {
    std::string parent = FileUtils::dirName(dir);
    FileUtils::stripTrailingSeparators(parent);
    if (parent.empty() || parent == dir) break;
    dir = parent;
    found = platform::fileAttributes(dir);
  }
  if (found == platform::kInvalidFileAttributes || (found & platform::kFileAttributeDirectory)) {
    return true;
  }
  reason = "\"" + dir + "\" is not a folder";
  return false;
}

bool RHBackup::appendFileLocked(const std::string& relative, const std::string& text) {
  const std::string full = path(relative);
  FileUtils::createDirectory(full);
  return FileUtils::appendFile(full, text);
}

bool RHBackup::deleteFileLocked(const std::string& relative) {
  const std::string full = path(relative);
  if (groupCommit_) {
    // A file that is not there needs no removal, unless a write of it is
    // noted or landing.
    if (open_.ops.count(full) == 0 && landingWrites_.count(full) == 0 && !fanOut_.contains(full) &&
        platform::fileAttributes(full) == platform::kInvalidFileAttributes) {
      return true;
    }
    noteOpLocked(full, true, std::string());
    return true;
  }
  if (!FileOps::pathExists(full) || FileUtils::deleteFile(full, true)) return true;
  reportFailure("remove", full, platform::lastError());
  return false;
}

bool RHBackup::removeDirectoryLocked(const std::string& relative) {
  const std::string full = path(relative);
  if (groupCommit_) {
    // What was noted inside goes with it; what is noted inside later lands
    // after it.
    dropPendingUnderLocked(full);
    open_.trees.insert(full);
    ++changes_;
    const std::string prefix = full + "/";
    for (auto it = watched_.lower_bound(prefix);
         it != watched_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      it->second = Watched{it->second.watchers, changes_, true};
    }
    return true;
  }
  if (!FileOps::isDirectory(full) || FileUtils::removeDirectory(full, true, true)) return true;
  reportFailure("remove", full, platform::lastError());
  return false;
}

bool RHBackup::writeBox(const Address& address, const std::string& text) {
  MonopolyGuard lock(lock_);
  return writeFileLocked(boxPath(address) + "/msgbox.txt", text);
}

bool RHBackup::readBox(const std::string& boxDir, std::string& out) {
  MonopolyGuard lock(lock_);
  return readFileLocked("msgboxes/" + boxDir + "/msgbox.txt", out);
}

bool RHBackup::removeBox(const Address& address) {
  MonopolyGuard lock(lock_);
  return removeDirectoryLocked(boxPath(address));
}

bool RHBackup::writeUnsent(const Address& address, uint32_t id, const std::string& text) {
  MonopolyGuard lock(lock_);
  dependOnLocked(path(boxPath(address) + "/msgbox.txt"));
  return writeFileLocked(boxPath(address) + "/unsent/" + idFile(id), text);
}

bool RHBackup::writeUnsentLinked(const Address& address, uint32_t id, const SharedText& text) {
  MonopolyGuard lock(lock_);
  dependOnLocked(path(boxPath(address) + "/msgbox.txt"));
  const std::string relative = boxPath(address) + "/unsent/" + idFile(id);
  if (!writeFileLocked(relative, text)) return false;
  const auto op = open_.ops.find(path(relative));
  if (!groupCommit_ || op == open_.ops.end()) return true;
  const std::string from = path("broadcast/" + idFile(id));
  op->second.linkFrom = from;
  linkedBroadcasts_.insert(from);
  return true;
}

bool RHBackup::isUnsentOwn(const Address& address, uint32_t id,
                           const std::map<std::string, uint64_t>& needs) {
  MonopolyGuard lock(lock_);
  return isOwnLocked(boxPath(address) + "/unsent/" + idFile(id), needs);
}

bool RHBackup::isBroadcastOwn(uint32_t id, const std::map<std::string, uint64_t>& needs) {
  MonopolyGuard lock(lock_);
  return isOwnLocked("broadcast/" + idFile(id), needs);
}

bool RHBackup::isMessageUntouched(const Address& address, uint32_t id,
                                  const std::map<std::string, uint64_t>& needs) {
  MonopolyGuard lock(lock_);
  for (const char* kind : {"/unsent/", "/unconfirmed/"}) {
    const std::string full = path(boxPath(address) + kind + idFile(id));
    const auto unlanded = unlanded_.find(full);
    if (unlanded == unlanded_.end()) continue;
    const auto need = needs.find(full);
    if (need == needs.end() || need->second != unlanded->second.latest) return false;
  }
  return true;
}

bool RHBackup::isOwnLocked(const std::string& relative,
                           const std::map<std::string, uint64_t>& needs) const {
  const std::string full = path(relative);
  const auto need = needs.find(full);
  if (need == needs.end() || need->second == 0) return false;
  const auto watched = watched_.find(full);
  if (watched != watched_.end()) {
    return watched->second.serial == need->second && !watched->second.remove;
  }
  const auto op = open_.ops.find(full);
  if (op != open_.ops.end()) return !op->second.remove && op->second.serial == need->second;
  if (fanOut_.contains(full)) return fanOut_.serialOf(full) == need->second;
  const auto landing = landingWrites_.find(full);
  return landing != landingWrites_.end() && landing->second == need->second;
}

bool RHBackup::readUnsent(const Address& address, const std::string& fileName, std::string& out,
                          WrittenMs* written) {
  MonopolyGuard lock(lock_);
  return readFileLocked(boxPath(address) + "/unsent/" + fileName, out, written);
}

bool RHBackup::writeUnconfirmed(const Address& address, uint32_t id, const std::string& text,
                                bool sameAsUnsent) {
  MonopolyGuard lock(lock_);
  const std::string unsent = path(boxPath(address) + "/unsent/" + idFile(id));
  // A held copy made from a box's copy still in the fan-out lands with it.
  StoreBatch::Op queued;
  if (sameAsUnsent && fanOut_.extract(unsent, queued)) open_.ops.emplace(unsent, std::move(queued));
  // A message with no copy on disk yet cannot come back after a crash: its
  // fetch does not wait for the held copy.
  const bool unsentLanded = unlanded_.count(unsent) == 0;
  const std::string relative = boxPath(address) + "/unconfirmed/" + idFile(id);
  if (!writeFileLocked(relative, text, true, sameAsUnsent && unsentLanded)) return false;
  const auto op = open_.ops.find(path(relative));
  if (!sameAsUnsent || !groupCommit_ || op == open_.ops.end()) return true;
  // An unsent copy that is itself still to be made a second name of a
  // broadcast's file: the held copy is one more name of that file.
  const auto source = open_.ops.find(unsent);
  const bool chained =
      source != open_.ops.end() && !source->second.remove && !source->second.linkFrom.empty();
  op->second.linkFrom = chained ? source->second.linkFrom : unsent;
  return true;
}

bool RHBackup::readUnconfirmed(const Address& address, const std::string& fileName,
                               std::string& out, WrittenMs* written) {
  MonopolyGuard lock(lock_);
  return readFileLocked(boxPath(address) + "/unconfirmed/" + fileName, out, written);
}

bool RHBackup::removeMessage(const Address& address, uint32_t id) {
  MonopolyGuard lock(lock_);
  const bool unsent = deleteFileLocked(boxPath(address) + "/unsent/" + idFile(id));
  const bool unconfirmed = deleteFileLocked(boxPath(address) + "/unconfirmed/" + idFile(id));
  return unsent && unconfirmed;
}

bool RHBackup::removeUnsent(const Address& address, uint32_t id) {
  MonopolyGuard lock(lock_);
  return deleteFileLocked(boxPath(address) + "/unsent/" + idFile(id));
}

bool RHBackup::removeUnconfirmed(const Address& address, uint32_t id) {
  MonopolyGuard lock(lock_);
  return deleteFileLocked(boxPath(address) + "/unconfirmed/" + idFile(id));
}

bool RHBackup::writeBroadcast(uint32_t id, const std::string& text) {
  MonopolyGuard lock(lock_);
  return writeFileLocked("broadcast/" + idFile(id), text);
}

bool RHBackup::readBroadcast(const std::string& fileName, std::string& out, WrittenMs* written) {
  MonopolyGuard lock(lock_);
  return readFileLocked("broadcast/" + fileName, out, written);
}

bool RHBackup::removeBroadcast(uint32_t id) {
  MonopolyGuard lock(lock_);
  return deleteFileLocked("broadcast/" + idFile(id));
}

std::set<std::string> RHBackup::listFiles(const std::string& relative, bool directories,
                                          const std::string& pattern) {
  std::set<std::string> names;
  const std::string full = path(relative);
  if (!FileOps::isDirectory(full)) return names;
  for (const DirectoryEntry& entry : FileUtils::listDirectory(full, pattern)) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.isFile != directories) names.insert(entry.name);
  }
  return names;
}

std::set<std::string> RHBackup::listBoxes() {
  return listFiles("msgboxes", true, "*__*");
}

std::set<std::string> RHBackup::listUnsent(const Address& address) {
  return listFiles(boxPath(address) + "/unsent", false, "*.txt");
}

std::set<std::string> RHBackup::listUnconfirmed(const Address& address) {
  return listFiles(boxPath(address) + "/unconfirmed", false, "*.txt");
}

std::set<std::string> RHBackup::listUnsentFiles(const Address& address) {
  return listFiles(boxPath(address) + "/unsent", false, "*");
}

std::set<std::string> RHBackup::listUnconfirmedFiles(const Address& address) {
  return listFiles(boxPath(address) + "/unconfirmed", false, "*");
}

bool RHBackup::heldIsUnsent(const Address& address, uint32_t id) {
  const std::string box = boxPath(address);
  return platform::sameFile(path(box + "/unsent/" + idFile(id)),
                            path(box + "/unconfirmed/" + idFile(id)));
}

namespace {
constexpr const char* kLayoutFile = "stateformat.txt";
constexpr const char* kCurrentLayout = "2\n";
}  // namespace

bool RHBackup::isCurrentLayout() {
  MonopolyGuard lock(lock_);
  std::string text;
  return readFileLocked(kLayoutFile, text) && text == kCurrentLayout;
}

bool RHBackup::markCurrentLayout() {
  MonopolyGuard lock(lock_);
  return writeFileLocked(kLayoutFile, kCurrentLayout);
}

std::set<std::string> RHBackup::listBroadcasts() {
  return listFiles("broadcast", false, "*.txt");
}

int RHBackup::removeTemporaries() {
  MonopolyGuard lock(lock_);
  int removed = 0;
  const std::string compaction = path(std::string(kMapFile) + ".tmp");
  if (FileOps::pathExists(compaction) && FileUtils::deleteFile(compaction, true)) ++removed;
  removed += removeTemporariesIn("", 0);
  removed += removeTemporariesIn("broadcast", 0);
  for (const std::string& box : listFiles("msgboxes", true, "*")) {
    const std::string dir = "msgboxes/" + box;
    const int inBox = removeTemporariesIn(dir, 1);
    removed += inBox;
    if (inBox == 0 || !isEmptyBoxDir(box)) continue;
    // Left by a crash during the box's first landing: nothing of it is
    // stored (only empty folders go).
    for (const std::string& sub : listFiles(dir, true, "*")) {
      FileUtils::removeDirectory(path(dir + "/" + sub), false, false);
    }
    FileUtils::removeDirectory(path(dir), false, false);
  }
  return removed;
}

// The temporaries in `relative` and, `depth` levels down, in its folders.
int RHBackup::removeTemporariesIn(const std::string& relative, int depth) {
  const std::string folder = relative.empty() ? std::string() : relative + "/";
  int removed = 0;
  for (const std::string& name : listFiles(relative, false, "*")) {
    if (FileUtils::isTemporaryName(name) && FileUtils::deleteFile(path(folder + name), true)) {
      ++removed;
    }
  }
  if (depth == 0) return removed;
  for (const std::string& sub : listFiles(relative, true, "*")) {
    removed += removeTemporariesIn(folder + sub, depth - 1);
  }
  return removed;
}

bool RHBackup::adoptBoxDir(const std::string& boxDir, const Address& address) {
  const std::string wanted = boxDirName(address);
  if (wanted == boxDir) return true;
  MonopolyGuard lock(lock_);
  const std::string to = path("msgboxes/" + wanted);
  if (FileOps::pathExists(to)) return false;
  return FileUtils::move(path("msgboxes/" + boxDir), to, false);
}

bool RHBackup::makeMessageFolders(const Address& address) {
  MonopolyGuard lock(lock_);
  const std::string box = path(boxPath(address));
  bool made = false;
  for (const char* kind : {"/unsent", "/unconfirmed"}) {
    if (FileOps::isDirectory(box + kind)) continue;
    if (!FileOps::createDirectory(box + kind)) return false;
    made = true;
  }
  return !made || FileUtils::syncFolders({box});
}

bool RHBackup::hasBoxFile(const std::string& boxDir) {
  MonopolyGuard lock(lock_);
  return FileOps::pathExists(path("msgboxes/" + boxDir + "/msgbox.txt"));
}

bool RHBackup::isEmptyBoxDir(const std::string& boxDir) {
  const std::string relative = "msgboxes/" + boxDir;
  if (!listFiles(relative, false, "*").empty()) return false;
  for (const std::string& sub : listFiles(relative, true, "*")) {
    if (!listFiles(relative + "/" + sub, false, "*").empty() ||
        !listFiles(relative + "/" + sub, true, "*").empty()) {
      return false;
    }
  }
  return true;
}

void RHBackup::mergeBoxDir(const std::string& fromDir, const std::string& toDir, bool dropBoxFile,
                           const MessageCheck& isMessage, std::vector<std::string>& kept) {
  const std::string from = "msgboxes/" + fromDir;
  const std::string to = "msgboxes/" + toDir;
  bool left = false;
  {
    // Made by its exact name: a lookup would take the source folder, whose
    // name differs in letter case only, for it.
    MonopolyGuard lock(lock_);
    FileOps::createDirectory(path(to));
  }
  for (const char* kind : {"unsent", "unconfirmed"}) {
    const std::string sub = std::string("/") + kind;
    for (const std::string& name : listFiles(from + sub, false, "*")) {
      MonopolyGuard lock(lock_);
      const std::string target = path(to + sub + "/" + name);
      FileUtils::createDirectory(target);
      // What could not be read is never moved, and a file of the target
      // is never replaced: the same id there stays.
      std::string text;
      if (!readFileLocked(from + sub + "/" + name, text) || !isMessage(name, text) ||
          FileOps::pathExists(target) ||
          !FileUtils::move(path(from + sub + "/" + name), target, false)) {
        kept.push_back(from + sub + "/" + name);
        left = true;
      }
    }
  }
  if (left) return;
  MonopolyGuard lock(lock_);
  if (dropBoxFile) deleteFileLocked(from + "/msgbox.txt");
  // Only empty folders go (rmdir refuses any other).
  for (const char* kind : {"unsent", "unconfirmed"}) {
    FileUtils::removeDirectory(path(from + "/" + kind), false, false);
  }
  FileUtils::removeDirectory(path(from), false, false);
}

void RHBackup::keepUnreadableDir(const std::string& boxDir) {
  MonopolyGuard lock(lock_);
  keptDirs_.insert(boxDir);
}

bool RHBackup::keepAside(const Address& address, const std::string& kind, uint32_t id) {
  MonopolyGuard lock(lock_);
  return keepAsideLocked(boxPath(address) + "/" + kind + "/" + idFile(id));
}

bool RHBackup::keepBroadcastAside(uint32_t id) {
  MonopolyGuard lock(lock_);
  return keepAsideLocked("broadcast/" + idFile(id));
}

// A rename within the folder, at once: the new message's file is written
// only after it, and the landing that renames that file into the folder
// syncs the folder, and this move with it. Nothing is ever written over
// the file or its new name.
bool RHBackup::keepAsideLocked(const std::string& relative) {
  const std::string from = path(relative);
  if (!FileOps::pathExists(from)) return true;
  for (int n = 1; n <= kKeptNames; ++n) {
    const std::string to =
        from + kKeptSuffix + (n == 1 ? std::string() : "-" + StringOps::fromInt(n));
    if (FileOps::pathExists(to) || !FileUtils::move(from, to, false)) continue;
    ParamStream p;
    p.addString(from).addString(to);
    HubLog::warning(kMsgKeptAside, p);
    return true;
  }
  reportStoreFailed(from, "it could not be read and could not be moved out of the way");
  return false;
}

bool RHBackup::isKeptAsideName(const std::string& fileName) {
  const size_t at = fileName.rfind(kKeptSuffix);
  if (at == std::string::npos) return false;
  const std::string rest = fileName.substr(at + std::string(kKeptSuffix).size());
  return rest.empty() || (rest.size() > 1 && rest[0] == '-' &&
                          rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

bool RHBackup::overwritesKept(const std::string& relative, const std::string& full) const {
  if (keptDirs_.empty() || relative.rfind("msgboxes/", 0) != 0) return false;
  const size_t end = relative.find('/', 9);
  if (end == std::string::npos || keptDirs_.count(relative.substr(9, end - 9)) == 0) return false;
  return FileOps::pathExists(full);
}

bool RHBackup::renameBoxDir(const std::string& fromDir, const std::string& toDir) {
  MonopolyGuard lock(lock_);
  const std::string step = path("msgboxes/" + fromDir + ".~case");
  if (!FileUtils::move(path("msgboxes/" + fromDir), step, false)) return false;
  if (FileUtils::move(step, path("msgboxes/" + toDir), false)) return true;
  FileUtils::move(step, path("msgboxes/" + fromDir), false);
  return false;
}

void RHBackup::insertLocal(const std::string& agent, const std::string& standard) {
  local_[standard].insert(agent);
}

bool RHBackup::learnName(const std::string& agent, const std::string& standard) {
  // A line end or "=" in the agent name would split or shift the line and
  // teach the next start a different name.
  if (hasLineEndOrZero(agent) || hasLineEndOrZero(standard) ||
      agent.find('=') != std::string::npos) {
    return false;
  }
  MonopolyGuard lock(lock_);
  auto it = learned_.find(agent);
  if (it != learned_.end() && it->second == standard) return true;
  if (it != learned_.end()) {
    local_[it->second].erase(agent);
    ++changed_;
  }
  learned_[agent] = standard;
  insertLocal(agent, standard);
  const std::string line = agent + "=" + standard + "\n";
  // Under group commit the handshake only notes the line; the sync thread
  // appends it.
  const bool appended =
      groupCommit_ ? noteNameFileLocked(line, false) : appendFileLocked(kMapFile, line);
  if (changed_ <= 10000) return appended;
  // More than 10000 changed names: the file is compacted (the lock is
  // re-entrant for its owner). Memory holds every line the file holds, and
  // some that may not have landed yet.
  changed_ = 0;
  if (groupCommit_) return noteNameFileLocked(compactNameText(), true);
  return loadNameMapLocked();
}

// Notes `text` for the learned-name file: appended, or (`replace`) as the
// file's whole new contents (none: the file goes), which later lines then
// extend.
bool RHBackup::noteNameFileLocked(const std::string& text, bool replace) {
  const std::string full = path(kMapFile);
  const auto op = open_.ops.find(full);
  if (replace) {
    // A file with no line is no file (the map was cleared).
    open_.appends.erase(full);
    open_.ops[full] = StoreBatch::Op{text.empty(), text, false};
  } else if (op != open_.ops.end()) {
    op->second.remove = false;
    op->second.text += text;
  } else {
    open_.appends[full] += text;
  }
  ++changes_;
  return true;
}

std::string RHBackup::compactNameText() const {
  std::string compact;
  for (const auto& entry : learned_) compact += entry.first + "=" + entry.second + "\n";
  return compact;
}

std::set<std::string> RHBackup::getLocalNames(const std::string& standard) {
  lock_.enforce();
  std::set<std::string> names;
  if (standard.find('*') != std::string::npos) {
    for (const auto& entry : learned_) names.insert(entry.first);
  } else {
    auto it = local_.find(standard);
    if (it != local_.end()) names = it->second;
  }
  lock_.relax();
  return names;
}

bool RHBackup::loadNameMap() {
  MonopolyGuard lock(lock_);
  return loadNameMapLocked();
}

bool RHBackup::loadNameMapLocked() {
  learned_.clear();
  local_.clear();
  std::string text;
  if (!readFileLocked(kMapFile, text)) return true;
  bool duplicates = false;
  std::vector<std::string> lines;
  StringOps::split(text, '\n', lines, 2147483647, false);
  for (std::string line : lines) {
    std::string cleaned;
    for (char c : line) {
      if (c != '\r') cleaned += c;
    }
    if (cleaned.empty()) continue;
    const size_t eq = cleaned.find('=');
    const std::string agent = cleaned.substr(0, eq);
    const std::string standard = eq == std::string::npos ? "" : cleaned.substr(eq + 1);
    if (learned_.count(agent) != 0) duplicates = true;
    learned_[agent] = standard;
  }
  for (const auto& entry : learned_) insertLocal(entry.first, entry.second);
  if (duplicates) {
    const std::string tmp = std::string(kMapFile) + ".tmp";
    if (writeFileLocked(tmp, compactNameText(), false)) {
      FileUtils::move(path(tmp), path(kMapFile), true);
    }
  }
  return true;
}

bool RHBackup::clearNameMap() {
  MonopolyGuard lock(lock_);
  learned_.clear();
  local_.clear();
  changed_ = 0;
  // Under group commit the removal lands in order with the lines: those
  // noted before it go with it, those learned after it stay.
  const std::string full = path(kMapFile);
  if (groupCommit_) return noteNameFileLocked(std::string(), true);
  if (!FileOps::pathExists(full) || FileUtils::deleteFile(full, true)) return true;
  reportFailure("remove", full, platform::lastError());
  return false;
}

}  // namespace Vemora
