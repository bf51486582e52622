// The start-up restore of the state store: the learned names, every box
// with its pending and unconfirmed messages, and the pending broadcasts.
//
// Nothing that could not be read is renamed, rewritten or deleted: it is
// reported (catalogue error 14) and left on disk. Boxes stored under a name
// with capitals by earlier runs are merged into their lower-case box first.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "common/MonopolyGuard.h"
#include "common/ObjectFiler.h"
#include "platform/LastError.h"
#include "relayhub/HubLog.h"
#include "relayhub/RelayHub.h"

namespace Vemora {

namespace {

constexpr int kMsgUnreadableItem = 14;
constexpr int kMsgBoxFileMissing = 35;

void reportUnreadable(const std::string& item) {
  ParamStream p;
  p.addString(item);
  HubLog::error(kMsgUnreadableItem, p);
}

void reportAll(const std::vector<std::string>& items) {
  for (const std::string& item : items) reportUnreadable(item);
}

// A box file that parses whole and names its address.
bool parseBox(const std::string& text, MessageBox& box) {
  ObjectFiler filer;
  if (!filer.parseWhole(text) || !box.load(filer)) return false;
  ObjectFiler::ObjectNode* node = filer.getObject(nullptr, "MessageBox");
  return filer.getValue(node, "Name") != nullptr && filer.getValue(node, "Host") != nullptr;
}

}  // namespace

bool RelayHub::readStoredBox(const std::string& dir, MessageBox& box) {
  std::string text;
  return backup_.readBox(dir, text) && parseBox(text, box);
}

// Another daemon holds the folder (exit code 21), or its lock file cannot
// be made or opened (a disk without a free inode, a folder in its place, a
// folder it may not write): without the lock no daemon may serve the
// folder (exit code 2). The log names the lock file and the system's
// reason, not the folder, which may be fine.
void RelayHub::lockRefused(uint32_t error) {
  ParamStream p;
  p.addPath(backup_.lockPath());
  if (error == platform::kErrorAlreadyExists) {
    stateFolderBusy_ = true;
    HubLog::error(kMsgStateInUse, p);
    return;
  }
  p.addString(platform::errorText(error));
  HubLog::fatal(kMsgStateLockFailed, p);
}

bool RelayHub::restoreBackup() {
  if (!backup_.lockDirectory()) {
    lockRefused(platform::lastError());
    return false;
  }
  // What a crash left half written is no stored state.
  const int temporaries = backup_.removeTemporaries();
  if (temporaries > 0) {
    ParamStream p;
    p.addInt(temporaries).addPath(backup_.directory());
    HubLog::notice(kMsgTemporariesRemoved, p);
  }
  backup_.loadNameMap();
  mergeCapitalisedBoxes();
  const std::set<std::string> boxes = backup_.listBoxes();
  {
    ParamStream p;
    p.addInt(static_cast<int>(boxes.size()));
    HubLog::debug(1, "Loading %i message box(es)...", p);
  }
  {
    std::map<uint32_t, Message> broadcastCopies;
    for (const std::string& dir : boxes) restoreBox(dir, broadcastCopies);
  }
  restoreBroadcasts();
  // A mark whose clearing a full disk kept from its box file names a
  // broadcast no longer listed: it would bar the box from a later one.
  trimNoBroadcast(listedBroadcastIds());
  // What timed out while the daemon was down goes as the sweeps take it
  // live: the broadcasts leave the list now, and the handler's first pass
  // takes every timed-out message from the boxes and frees the marks.
  checkBroadcastTimeouts();
  // Each box holds what its folders hold; only a folder of the earlier
  // layout gets its broadcast copies made once, whole or not at all.
  if (!convertBroadcastCopies()) return false;
  rebuildSentMessages();
  // The repairs above (merged boxes, requeued messages) are no stores of
  // this run's: the handshake says "backup=no" until one.
  backup_.resetWritten();
  return true;
}

void RelayHub::mergeCapitalisedBoxes() {
  const std::set<std::string> dirs = backup_.listBoxes();
  for (const std::string& dir : dirs) {
    MessageBox box(&backup_);
    const bool readable = readStoredBox(dir, box);
    Address address = box.getAddress();
    if (!readable && !RHBackup::addressFromDirName(dir, address)) continue;
    const Address key = address.lowered();
    if (key == address) continue;
    const std::string to = RHBackup::boxDirName(key);
    if (readable && dirs.count(to) == 0) {
      // Nothing in the way: the whole folder takes the lower-case name and
      // its box file the lower-case address.
      if (!backup_.renameBoxDir(dir, to)) continue;
      box.setAddress(key);
      box.writeBoxFile();
      continue;
    }
    if (readable && !backup_.hasBoxFile(to)) {
      // The lower-case box takes this box's settings.
      box.setAddress(key);
      if (!box.writeBoxFile()) continue;
    }
    std::vector<std::string> kept;
    backup_.mergeBoxDir(dir, to, readable, &MessageBox::isStoredMessage, kept);
    reportAll(kept);
  }
}

void RelayHub::restoreBox(const std::string& dir, std::map<uint32_t, Message>& broadcastCopies) {
  MessageBox box(&backup_);
  const bool readable = readStoredBox(dir, box);
  if (!readable) {
    if (backup_.isEmptyBoxDir(dir)) {
      // Left by a store that failed before its first file: nothing to load.
      ParamStream p;
      p.addString(dir);
      HubLog::debug(3, "   Skipped empty box folder \"%s\"", p);
      return;
    }
    const bool missing = !backup_.hasBoxFile(dir);
    if (missing) {
      ParamStream p;
      p.addString("msgboxes/" + dir + "/msgbox.txt");
      HubLog::warning(kMsgBoxFileMissing, p);
    } else {
      reportUnreadable("msgboxes/" + dir + "/msgbox.txt");
    }
    // The folder's name still gives the address: its messages come back,
    // and a damaged box file stays as it is.
    Address address;
    if (!RHBackup::addressFromDirName(dir, address) || address.lowered() != address) {
      // No box of this run may write over what it could not read there.
      backup_.keepUnreadableDir(dir);
      return;
    }
    box = MessageBox(&backup_, address);
    if (!missing) box.keepDamagedFile();
  } else {
    backup_.adoptBoxDir(dir, box.getAddress());
    box.markFileWritten();
  }
  if (box.getAddress().lowered() != box.getAddress() || boxes_.count(box.getAddress()) != 0) {
    return;  // its messages were merged into the lower-case box, or could not be
  }
  // The file's LastActivity is only as recent as its last rewrite; the
  // box was in use until the stop, so its idle time starts no earlier
  // than now.
  box.touchNoEarlier();
  MessageBox& placed = boxes_.insert_or_assign(box.getAddress(), box).first->second;
  {
    ParamStream p;
    p.addString(dir);
    HubLog::debug(2, "   Successfully loaded \"%s\"", p);
  }
  backup_.makeMessageFolders(placed.getAddress());
  std::vector<std::string> damaged;
  placed.loadUnsent(&damaged, &broadcastCopies);
  placed.loadUnconfirmed(&damaged, &broadcastCopies);
  reportAll(damaged);
  placed.queueHeldWithoutPending();
}

// The record of sent messages lives in memory only: after a restart it is
// made again from the restored boxes (which boxes hold each id, its source,
// its time left), so that a confirmation or a reused id withdraws what it
// would have withdrawn without the restart. Which boxes an id went to and
// no longer hold it is known nowhere: for a listed broadcast, the boxes it
// could have reached stand for them (see clearRestoredMarks), and every
// listed broadcast gets a record, so that a box confirming it after the
// start is freed as well.
void RelayHub::rebuildSentMessages() {
  sentMessages_.clear();
  const auto note = [this](const Message& msg) -> SentRecord& {
    SentRecord& record = sentMessages_[msg.getId()];
    record.source = msg.getSource().lowered();
    record.expiry = std::max(record.expiry, msg.deadlineTicks());
    return record;
  };
  for (const auto& entry : boxes_) {
    for (const Message& msg : entry.second.pending()) note(msg).targets.insert(entry.first);
    for (const auto& held : entry.second.unconfirmed()) {
      note(held.second).targets.insert(entry.first);
    }
  }
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return;
  for (const Message& msg : broadcasts_) note(msg).restoredBroadcast = msg.getTarget();
}

void RelayHub::storeBoxFilesLeftBehind() {
  for (auto& entry : boxes_) {
    if (entry.second.isFileBehind()) entry.second.writeBoxFile();
  }
}

void RelayHub::restoreBroadcasts() {
  const std::set<std::string> files = backup_.listBroadcasts();
  {
    ParamStream p;
    p.addInt(static_cast<int>(files.size()));
    HubLog::debug(1, "Loading %i broadcast message(s)...", p);
  }
  for (const std::string& file : files) {
    std::string text;
    ObjectFiler filer;
    Message msg;
    uint32_t id = 0;
    RHBackup::WrittenMs written;
    const bool named = RHBackup::messageFileId(file, id);
    if (!named || !backup_.readBroadcast(file, text, &written) || !filer.parseWhole(text) ||
        !msg.load(filer, written) || msg.getId() != id) {
      if (named) unreadableBroadcasts_.insert(id);
      reportUnreadable("broadcast/" + file);
      continue;
    }
    {
      MonopolyGuard guard(broadcastLock_);
      if (guard.held()) broadcasts_.push_back(msg);
    }
    ParamStream p;
    p.addString(file);
    HubLog::debug(2, "   Successfully loaded \"%s\"", p);
  }
}

}  // namespace Vemora
