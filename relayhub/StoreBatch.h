// One batch of the state store's changes, taken out of the store whole and
// landed on disk by one thread while the store goes on preparing the next
// batch: box folders to remove, files to write (their whole new contents)
// and files to remove, by full path, the last operation on a path only.
//
// Landing runs in steps, each file's step only after its step before has
// succeeded, so that a failure leaves the disk as the last good batch left
// it plus what a later step may safely find:
//   1. the box folders are removed (what is written into such a folder
//      below was prepared after its removal);
//   2. every file is written to a temporary beside it (missing folders are
//      made; a box file's with the box's message folders "unsent" and
//      "unconfirmed", so that a held copy never needs a new folder), the
//      appends are added to their files, and their data is synced, one
//      fdatasync each, issued together;
//   3. each temporary whose data is synced is renamed over its file, the
//      second names (below) first;
//   4. the removals are done, after the writes, so a message that moves
//      from one of its box's folders to the other is never on disk in
//      neither: a removal waits while a file it waits for did not land (its
//      twin in the box's other folder; for a removal a message request
//      noted, what that request's reply stands on, see `Hold`);
//   5. every folder whose entries changed is synced, one fsync each, issued
//      together.
// A write may be a second name of another file of the batch's folder (a
// held copy whose text is its message's unsent copy, `Op::linkFrom`): it
// takes no room, so a full disk does not stop it. It is made in step 2,
// from the other file's synced temporary when the batch writes that too,
// or from the other file's new name when the batch makes that a second
// name too (a held copy of a box's copy of a broadcast; made first), and
// renamed before it, so a crash never leaves the other file without it;
// it lands only with that file (what waits keeps it back too). Where the
// file can take no more names (EMLINK, or no such names there: EXDEV,
// EPERM, ENOTSUP, or its name gone), it is written with its own text in
// the same step instead, synced with the others so written, and later
// copies of the same file become names of that one, in that landing and
// in later ones while a name of it still holds their text (`spares`). One
// whose other file did not land, or whose link fails otherwise (told as a
// failure), becomes a plain write of its text for the next try. One that
// is that file's second name already needs nothing, and no temporary
// outlives a landing (a rename between two names of one file succeeds and
// does nothing).
// A write that fails (a full disk; its rename failing counts the same) stops
// only itself: it is left in `unwritten` and in the batch, and the other
// writes and the removals go on, so that removals free space while the disk
// is full. A removal that waits for a write that did not land stays with
// it (also in `unwritten`). Any other failure (a removal, a box folder's
// removal, a folder's sync) sets `blocked`: the store then fails every
// request of the landing. A folder whose
// removal fails does not stop the others; it is tried again by a later
// batch. When this batch has renamed a file into such a folder (the box was
// made again after its removal), the folder stays and every other file left
// in it becomes a removal of its own, done in step 4: nothing of the removed
// box comes back, only what was written after the removal stays. Whatever
// did not land stays in the batch (a write keeps its contents; its
// temporary is gone, the next try writes a fresh one, since after a
// write-back error the old pages may be lost).
//
// Thread-safety: none; the store hands a batch to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "relayhub/SharedText.h"

namespace Vemora {

class StoreBatch {
 public:
  struct Op {
    bool remove = false;
    SharedText text;         // a write's contents (copies of one broadcast share it)
    bool counts = true;      // a write that counts as one of the run's stores
    uint64_t serial = 0;     // which noting of the path this is (the store's count)
    std::string linkFrom{};  // a write made as a second name of this file
    uint64_t hold = 0;       // the hold of the request it waits for (see Hold)
  };
  // What a message request notes (its copies, the copies of its id it
  // withdraws, the message it replaces, the box files whose marks it
  // clears) waits for the request (relayhub/StoreRequest.h; such a write,
  // a second name too, is renamed after the others): while it is placed or
  // taken back (`open`)
  // none of it lands; while its
  // reply waits they land only in a landing where every file of `on` (what
  // the reply stands on) landed too. A hold the store no longer keeps holds
  // nothing.
  struct Hold {
    Hold() = default;
    Hold(bool isOpen, std::set<std::string> files)
        : open(isOpen), on(std::make_shared<const std::set<std::string>>(std::move(files))) {}
    bool open = true;
    // Shared, never changed once set: every landing takes the holds as they
    // are, and a broadcast's stands on a file per box (null: on nothing).
    std::shared_ptr<const std::set<std::string>> on;
  };
  // Notes one failure (what was tried, the path, the Windows error).
  using FailFn = std::function<void(const char*, const std::string&, uint32_t)>;

  // Files to write or remove, by full path.
  std::map<std::string, Op> ops;
  // Text to add at the end of a file (made when missing), by full path;
  // never a path that `ops` holds too. Appended and synced with the
  // temporaries in step 2; a failed step cuts the file back to its size.
  std::map<std::string, std::string> appends;
  // Box folders to remove with everything in them.
  std::set<std::string> trees;
  // The store's holds when the batch was taken (by number).
  std::map<uint64_t, Hold> holds;
  // Folders whose entries changed and still wait for their sync.
  std::set<std::string> folders;
  // Where a file could take no more names, the copies of it share a file
  // of their own (see linkSpare): by that file (full paths), one landed
  // name of the one they share now. The store hands it from one landing to
  // the next, so that a broadcast's later parts share it too; a landing
  // looks first that the name still holds their text (its box's copy may
  // have been removed or rewritten since) and keeps a name it made itself.
  std::map<std::string, std::string> spares;
  // After a landing: the files whose write or append did not land (and the
  // removals waiting behind them), and whether anything else failed.
  std::set<std::string> unwritten;
  bool blocked = false;

  // True when `path` lies inside `folder` ('/' or '\\' after it).
  static bool below(const std::string& path, const std::string& folder);
  // The same message's file in its box's other message folder ("unsent"
  // and "unconfirmed"); empty for any other file.
  static std::string twinOf(const std::string& path);

  bool empty() const { return ops.empty() && appends.empty() && trees.empty() && folders.empty(); }

  // Lands the batch below the store's folder `root` (no folder above it is
  // made or synced). True when all of it landed; what did not stays, every
  // failure noted through `fail`. `wrote` becomes true when a file that
  // counts was renamed into place.
  bool land(const std::string& root, const FailFn& fail, bool& wrote);

 private:
  // How many files `spares` keeps beyond those a landing used (one per
  // broadcast whose copies meet the limit while they land).
  static constexpr size_t kKeptSpares = 64;
  bool removeTrees(const FailFn& fail);
  void writeData(const std::string& root, const FailFn& fail,
                 std::map<std::string, std::string>& temps);
  void appendTexts(const std::string& root, const FailFn& fail,
                   std::map<std::string, int64_t>& sizes);
  static void cutBack(const std::map<std::string, int64_t>& sizes);
  // What a landing's second names are made from and into (see linkCopies).
  struct Made {
    const std::map<std::string, std::string>& temps;
    std::map<std::string, std::string>& links;
    std::map<std::string, std::string>& sources;
    std::map<std::string, std::string>& stands;
    std::map<std::string, std::string>& unsynced;    // copies written with their own text
    std::map<std::string, std::string>& ownTextFor;  // this landing's such copy, by its source
    std::map<std::string, std::string>& shared;      // each name of such a copy: its file
    std::map<std::string, SharedText>& checked;      // kept spares found to hold this text
  };
  void linkCopies(const std::string& root, const FailFn& fail, const Made& made);
  void linkCopy(const std::string& root, const std::string& path, const FailFn& fail,
                const Made& made);
  static bool nameCannotBeMade(uint32_t code);
  bool writeOwnText(const std::string& path, const std::string& from, const FailFn& fail,
                    const Made& made, std::string& temp);
  bool linkSpare(const std::string& path, const std::string& from, const Made& made,
                 std::string& name, std::string& standsOn);
  bool linkKeptSpare(const std::string& path, const std::string& from, const Made& made,
                     std::string& name);
  static bool holdsText(const std::string& file, const std::string& text);
  void forgetChangedSpares();
  void keepSpares(const Made& made, const std::set<std::string>& renamed);
  void syncOwnTexts(const FailFn& fail, const Made& made);
  void holdWithSources(std::map<std::string, std::string>& links,
                       std::map<std::string, std::string>& heldLinks,
                       const std::map<std::string, std::string>& stands) const;
  void dropStranded(std::map<std::string, std::string>& heldLinks,
                    const std::map<std::string, std::string>& stands,
                    const std::map<std::string, std::string>& sources);
  void rename(std::map<std::string, std::string>& temps, const FailFn& fail,
              std::set<std::string>& renamed, bool& counted);
  bool removeFiles(const FailFn& fail);
  bool waits(const std::string& path, const Op& op) const;
  std::map<std::string, std::string> takeHeld(std::map<std::string, std::string>& temps);
  void dropWaiting(std::map<std::string, std::string>& temps,
                   const std::map<std::string, std::string>& sources);
  bool syncFolders(const FailFn& fail);
  void forgetFoldersIn(const std::string& tree);
  void emptyTreesWrittenInto(const std::set<std::string>& renamed);
  void removeFilesBelow(const std::string& folder, const std::set<std::string>& renamed);
  bool makeFolders(const std::string& root, const std::string& file, const FailFn& fail);
  static bool isFolder(const std::string& path);
  bool makeBoxFolders(const std::string& root, const std::string& file, const FailFn& fail);
  void removeLeftLinks(const std::map<std::string, std::string>& made);
};

}  // namespace Vemora
