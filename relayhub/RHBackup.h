// The daemon's state store: the only component that touches the state
// directory. Boxes, their pending and unconfirmed messages, the pending
// broadcasts and the learned agent-name map live there as whole small files,
// each written atomically (a crash leaves the old or the new file).
//
// Thread-safety: three locks. A landing holds `landing_` and takes each of
// the other two briefly; `lock_` and `syncLock_` are never held together.
//   - `landing_`: one landing at a time (the sync thread's, or a caller's
//     while the thread does not run); held for the whole landing.
//   - `lock_` (the store's lock): the name maps, the open batch, what the
//     landing batch writes, the change count and the open batch's number.
//     Every operation of the store's callers takes it briefly; a landing
//     takes it only to take the open batch and to put back what failed,
//     never while it touches the disk.
//   - `syncLock_`: the sync thread's requests and the landed and failed
//     batch numbers; the waits for a landing wait on it.
// The listings and the start-up repairs are meant for start-up, before the
// worker threads run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/Monopoly.h"
#include "platform/LockFile.h"
#include "platform/Thread.h"
#include "relayhub/Address.h"
#include "relayhub/FanOutQueue.h"
#include "relayhub/RepeatReport.h"
#include "relayhub/StoreBatch.h"

namespace Vemora {

class RHBackup {
 public:
  RHBackup() = default;
  virtual ~RHBackup();
  RHBackup(const RHBackup&) = delete;
  RHBackup& operator=(const RHBackup&) = delete;

  void setDirectory(const std::string& directory) { directory_ = directory; }
  const std::string& directory() const { return directory_; }
  // True once a whole-file write of this run has succeeded.
  bool isWritten() const { return written_.load(); }
  // Start-up repairs (merging boxes) are no stores of this run's.
  void resetWritten() { written_.store(false); }

  // The directory name of an address's box below "msgboxes". Addresses that
  // the plain form (name "__" host, '/' -> '%', '|' -> '+') keeps apart get
  // that form; every other address (control bytes, '\', '%', '+', '~', a name
  // holding "__" or ending in '_') gets "~" + escaped name + "__" + escaped
  // host, where each unsafe byte is "~" and two hex digits. The two forms
  // never meet, so distinct addresses always get distinct directories.
  // A name longer than a folder name may be becomes "~_", a 64-bit hash of
  // the address in hex, "__" and the start of the escaped form (the full
  // address is in the box file).
  static std::string boxDirName(const Address& address);
  // The address a box directory name stands for; false when the name does
  // not give it (a shortened name, or one no address is stored under).
  static bool addressFromDirName(const std::string& boxDir, Address& out);
  // The id of a message file name: only "<id>.txt" as the store writes it.
  static bool messageFileId(const std::string& fileName, uint32_t& id);
  // Stored files larger than this are not read (damaged; left on disk).
  static constexpr int64_t kMaxStoredFileBytes = 96ll * 1024 * 1024;

  // Takes the lock file of the state directory (created when missing) for
  // the store's life, so that two daemons never share one directory. False
  // while another holder has it or it cannot be made.
  bool lockDirectory();
  std::string lockPath() const;

  // Boxes and messages. Each returns true when the file operation succeeded
  // (removing what is not there counts as success).
  bool writeBox(const Address& address, const std::string& text);
  bool readBox(const std::string& boxDir, std::string& out);
  bool removeBox(const Address& address);
  bool writeUnsent(const Address& address, uint32_t id, const std::string& text);
  // A box's copy of broadcast `id`: its unsent copy is made a second name
  // of the broadcast's file (`text` is that file's text), in the landing
  // that writes the broadcast or a later one, so it takes no room. Where it
  // cannot be linked (the broadcast file changed or went before it landed,
  // or no group commit runs) it is written with `text`.
  bool writeUnsentLinked(const Address& address, uint32_t id, const SharedText& text);
  // The reads of stored messages set `written` to ask for the file's last
  // write (unix milliseconds, 0 when unknown), which a text of an earlier
  // version counts its time-out from (Message::load); only such a text
  // needs it, so it is read only when asked for.
  using WrittenMs = std::function<int64_t()>;
  bool readUnsent(const Address& address, const std::string& fileName, std::string& out,
                  WrittenMs* written = nullptr);
  // The held copy of a message handed out. `sameAsUnsent`: the message's
  // unsent copy (noted or on disk) holds this very text; the held copy is
  // then made a second name of that file, which takes no room, so a full
  // disk still lets messages be handed out. A request's reply stands on
  // such a copy once its unsent copy has landed (a message with no copy on
  // disk cannot come back after a crash); on a held copy of its own text it
  // does not (it may not fit, and handing out comes first).
  bool writeUnconfirmed(const Address& address, uint32_t id, const std::string& text,
                        bool sameAsUnsent = false);
  bool readUnconfirmed(const Address& address, const std::string& fileName, std::string& out,
                       WrittenMs* written = nullptr);
  // Deletes the unsent and then the unconfirmed copy of the id.
  bool removeMessage(const Address& address, uint32_t id);
  // Deletes the unconfirmed copy only.
  bool removeUnconfirmed(const Address& address, uint32_t id);
  bool writeBroadcast(uint32_t id, const std::string& text);
  bool readBroadcast(const std::string& fileName, std::string& out, WrittenMs* written = nullptr);
  bool removeBroadcast(uint32_t id);

  // Listings (sorted names): box directories matching "*__*", and the "*.txt"
  // files of a box's "unsent" / "unconfirmed" folder and of "broadcast".
  std::set<std::string> listBoxes();
  std::set<std::string> listUnsent(const Address& address);
  std::set<std::string> listUnconfirmed(const Address& address);
  // Every plain file of the box's "unsent" / "unconfirmed" folder (stray
  // names included, so that the restore can report them).
  std::set<std::string> listUnsentFiles(const Address& address);
  std::set<std::string> listUnconfirmedFiles(const Address& address);
  // True when the box's held copy of `id` is a second name of its unsent
  // copy: the message was handed out and its agent was not known to have
  // it (its acknowledgement removes the unsent name). Start-up only.
  bool heldIsUnsent(const Address& address, uint32_t id);
  std::set<std::string> listBroadcasts();
  // The layout of the state directory: "stateformat.txt" holding "2" says
  // that every box's copy of a broadcast is a file of the box (the earlier
  // layout had none, and no such file). Start-up only.
  bool isCurrentLayout();
  bool markCurrentLayout();

  // Removes the temporaries that a crash left in the state directory (file
  // names of FileUtils::isTemporaryName, and the learned-name file's
  // compaction copy), never anything else; a box folder that held nothing
  // but temporaries goes too. Returns how many files were removed. Start-up
  // only, before the worker threads run.
  int removeTemporaries();
  // A box directory restored under another name than its address's own
  // (written by an older version) is moved to that name, so later writes
  // and the next restore find one directory. False when it cannot be moved
  // (the box then keeps loading from its old place).
  bool adoptBoxDir(const std::string& boxDir, const Address& address);
  // Start-up only: makes a restored box's message folders when an older
  // run left them missing (a new box's landing makes them with its file),
  // so that its first fetch needs no new folder on a full disk. False when
  // one could not be made (its first landing tries again).
  bool makeMessageFolders(const Address& address);
  // True when a box directory holds no file at all (left by a store that
  // failed before its first file).
  bool isEmptyBoxDir(const std::string& boxDir);
  bool hasBoxFile(const std::string& boxDir);
  // Moves the message files of one box directory into another (created
  // when missing). A file that `isMessage` (file name, text) refuses, or
  // whose name the target holds already, stays where it is and is added to
  // `kept` (as "msgboxes/" + dir + "/" + kind + "/" + name). Then the
  // source's box file goes when `dropBoxFile`, and the source directory
  // when nothing is left in it.
  using MessageCheck = std::function<bool(const std::string&, const std::string&)>;
  void mergeBoxDir(const std::string& fromDir, const std::string& toDir, bool dropBoxFile,
                   const MessageCheck& isMessage, std::vector<std::string>& kept);
  // Renames a box directory to a name that differs from it in letter case
  // only (through a temporary name: lookups ignore the case of a name's
  // last part). False when it could not be moved.
  bool renameBoxDir(const std::string& fromDir, const std::string& toDir);
  // A box directory whose box file could not be read and whose address is
  // unknown: no write of this run replaces a file that exists in it.
  void keepUnreadableDir(const std::string& boxDir);
  // Moves a message file that could not be read ("unsent" or "unconfirmed"
  // as `kind`) or a broadcast file out of the way of a new message of its
  // id: renamed beside itself to "<id>.txt" + kKeptSuffix (then "-2", ...,
  // never over another file), a name no restore reads; logged with both
  // names. False when it could not be moved (it stays as it is).
  bool keepAside(const Address& address, const std::string& kind, uint32_t id);
  bool keepBroadcastAside(uint32_t id);
  static constexpr const char* kKeptSuffix = ".unreadable";
  // True for the names keepAside gives.
  static bool isKeptAsideName(const std::string& fileName);

  // The learned map of agent names to standard names. Names holding a line
  // end, a zero byte or (agent names) "=" are refused: false.
  bool learnName(const std::string& agent, const std::string& standard);
  std::set<std::string> getLocalNames(const std::string& standard);
  bool loadNameMap();
  bool clearNameMap();

  // Group commit. Off (the default), every write is synced on its own before
  // it returns. On, the writes and removals of boxes, messages and
  // broadcasts, and the learned-name file's lines, are only noted in memory,
  // in the open batch (the last operation on a path wins; a box removed
  // takes what was noted inside it along), and the store's sync thread lands
  // the batches on disk one after
  // the other (see StoreBatch): a batch is taken whole when a sync is asked
  // for it, or a second after the last one while anything waits, and while
  // it lands the next one opens. No caller ever waits for the disk, and only
  // the store's own files and folders are synced. What failed to land is
  // put back into the open batch, unless a newer operation on its path (or
  // a removal of its box) came since, and is tried again with it; each
  // failure is logged with its path and reason (the first of a run at once,
  // then at most every 10 seconds). The boxes' copies of a broadcast land
  // after its file, a part at a time beside the other changes (`fanOut_`),
  // so that only the replies that stand on them wait for all of them.
  // Turning it off lands what is left on the caller's thread.
  void setGroupCommit(bool on);
  bool groupCommit() const { return groupCommit_; }
  // Runs on the sync thread after each batch has landed or failed (the
  // connection handler's wake-up).
  void setLandedCallback(std::function<void()> landed);
  // True when anything (a write, a removal, a box folder, a folder's
  // entries) is noted and not taken by a landing yet.
  bool hasPending();
  // True when anything is noted or landing: a reply that promises the
  // store's state waits for the open batch then, even when its own
  // request noted nothing (an earlier request may have made the change in
  // memory that has not reached the disk).
  bool hasUnlanded();
  // Counts the writes and removals prepared so far: a caller tells by it
  // whether its request changed anything that a sync must store.
  uint64_t changeCount();
  // The number of the open batch: what was prepared before the call lands
  // with this batch or an earlier one, and batches land in order.
  uint64_t openBatch();
  // Asks the sync thread to land every batch up to `batch` (at once when it
  // is idle, else right after the batch that is landing).
  void requestSync(uint64_t batch);
  enum class BatchState { kWaiting, kLanded, kFailed };
  // Whether batch `batch` has landed whole: when it has, so has everything
  // prepared before it.
  BatchState batchState(uint64_t batch);
  // The same for a request that stands only on `needs` (see beginRequest):
  // landed once the batch has landed with no failure but refused writes
  // (and the removals behind them), and each
  // needed file holds what the request left there or what was noted after
  // it. A write or removal of another file that failed does not count.
  BatchState batchState(uint64_t batch, const std::map<std::string, uint64_t>& needs);
  // What a request's reply stands on: between the two calls (one request
  // at a time), every write and removal it notes, each with its serial.
  void beginRequest();
  std::map<std::string, uint64_t> endRequest();
  // The request's reply stands only on what is noted from here on (nothing
  // happens outside a request).
  void restartRequest();
  // While paused, what is noted is not the request's (an administrative
  // request's reply messages).
  void pauseRequest(bool paused);
  // Adds to the request's needs what is noted and not landed yet, by
  // anyone: a box's file (its messages come back after a restart only
  // with it), the copies of message `id` in a box, or every message copy
  // of a box (what a confirmation or CLEAR promises is gone).
  void dependOnBox(const Address& address);
  void dependOnMessage(const Address& address, uint32_t id);
  void dependOnBoxMessages(const Address& address);
  // True when the unsent copy of `id` in the box is still the write that
  // the request in `needs` noted, landed or not, and not replaced since (no
  // later request wrote or removed it): the request may take it back. A
  // file the store does not watch (below) counts only until it has landed.
  bool isUnsentOwn(const Address& address, uint32_t id,
                   const std::map<std::string, uint64_t>& needs);
  // The same for the file of broadcast `id`.
  bool isBroadcastOwn(uint32_t id, const std::map<std::string, uint64_t>& needs);
  // The files of `needs` are watched (counted per file) until `unwatch`:
  // the store keeps the last write or removal noted for each, also after it
  // has landed, so that an undecided request knows whether a file still
  // holds its own write.
  void watch(const std::map<std::string, uint64_t>& needs);
  void unwatch(const std::map<std::string, uint64_t>& needs);
  // What waits for a message request (relayhub/StoreRequest.h): the
  // removals noted from `beginHold` to `endHold` are the request's, and
  // none of them lands while the hold is open; `endHold` lets them land
  // only with every file of `needs`, `releaseHold` without a condition.
  // `beginHold(hold)` opens a hold again (the request's take-back: what it
  // removes waits too until the take-back is done). 0 makes a new one.
  uint64_t beginHold(uint64_t hold = 0);
  void endHold(uint64_t hold, const std::map<std::string, uint64_t>& needs);
  void releaseHold(uint64_t hold);
  // Drops everything noted for the stored copies of `id` in the box by the
  // request in `needs` (noting from serial `first` on, under `hold`) and
  // its take-back, when none of it has landed or is landing and nothing
  // noted before it waits but a box's copy of a broadcast that the request
  // took out of the fan-out (that copy is queued again, as it was): the
  // files then hold the copy as they held it before the request, or will.
  // False, with nothing dropped, otherwise.
  bool dropUnlanded(const Address& address, uint32_t id,
                    const std::map<std::string, uint64_t>& needs, uint64_t first, uint64_t hold);
  // The same for the unsent copy alone (true when the request noted
  // nothing there: the file is as it was before the request).
  bool dropUnlandedUnsent(const Address& address, uint32_t id,
                          const std::map<std::string, uint64_t>& needs, uint64_t first,
                          uint64_t hold);
  // True when neither stored copy of `id` in the box has anything noted
  // and not landed but what the request in `needs` noted last: nobody
  // wrote or removed them since.
  bool isMessageUntouched(const Address& address, uint32_t id,
                          const std::map<std::string, uint64_t>& needs);
  // Notes the removal of the unsent copy of `id` only.
  bool removeUnsent(const Address& address, uint32_t id);
  // Waits up to `timeoutMs` until batch `batch` has landed or failed (the
  // sync must have been asked for); true when it is over.
  bool waitLanded(uint64_t batch, uint32_t timeoutMs);
  // Lands the open batch and waits for it, and for the boxes' copies of
  // broadcasts noted before it: everything noted before the call is what
  // it stands on, decided as a reply's needs are (batchState), so a part
  // of the fan-out that fails, whichever landing carried it, makes it
  // false (what failed stays prepared for the next sync).
  bool sync();
  // The path of the first file that failed in the last landing that failed,
  // relative to the state directory ("" when none failed in this run).
  std::string lastFailedPath();

 private:
  bool landOpenBatch();
  bool landAll();
  bool landUntilDecided(uint64_t batch, const std::map<std::string, uint64_t>& needs);
  bool isThreaded();
  size_t splitFanOutLocked(StoreBatch& batch, bool takePart, size_t& copies);
  bool replyWaitsOnOpenBatch();
  void adaptFanOutPart(size_t copies, uint64_t elapsedUs, bool replyWaited);
  bool isFanOutCopy(const std::string& full, const StoreBatch::Op& op) const;
  void deferLocked(const std::string& full, const StoreBatch::Op& op);
  BatchState needsStateLocked(uint64_t batch, const std::map<std::string, uint64_t>& needs);
  BatchState walkNeedsLocked(uint64_t batch, const std::map<std::string, uint64_t>& needs,
                             std::string& firstUnmet) const;
  bool resumeNeedsLocked(uint64_t batch, const std::map<std::string, uint64_t>& needs,
                         BatchState& state);
  void noteFailedLocked(const StoreBatch& batch, uint64_t number);
  void reportFailure(const char* what, const std::string& full, uint32_t code);
  void noteLandingOutcome(uint32_t failed, const std::string& what, const std::string& full,
                          uint32_t code);
  void reportUnreported(uint32_t count);
  void tellDueFailures();
  void trimFreedHeap(bool idle);
  void putBackLocked(StoreBatch& batch);
  bool dropUnlandedIn(std::initializer_list<const char*> kinds, const Address& address, uint32_t id,
                      const std::map<std::string, uint64_t>& needs, uint64_t first, uint64_t hold);
  void settleUnlandedLocked(const StoreBatch& batch, const std::map<std::string, uint64_t>& taken,
                            const std::set<std::string>& trees, uint64_t number);
  bool keepUnsyncedRenameLocked(const std::string& full, uint64_t serial, uint64_t number);
  void settleUnsyncedRenamesLocked();
  void noteRefusedHoldsLocked(const StoreBatch& batch);
  void parkRefusedLocked(StoreBatch& batch);
  void displaceLocked(const std::string& full);
  void restoreDisplacedLocked(const std::string& full);
  bool waitsForDisplacedLocked(const std::string& full, uint64_t serial) const;
  void noteBatchOutcomeLocked(uint64_t number, bool ok, const StoreBatch& batch);
  BatchState batchState(uint64_t batch, const std::map<std::string, uint64_t>* needs);
  void noteOpLocked(const std::string& full, bool remove, const SharedText& text,
                    bool needed = true);
  void dependOnLocked(const std::string& full);
  bool isOwnLocked(const std::string& relative, const std::map<std::string, uint64_t>& needs) const;
  void noteWatchedLocked(const std::string& full, bool remove);
  void dropPendingUnderLocked(const std::string& full);
  void stopSyncThread();
  uint32_t syncLoop();

  std::string path(const std::string& relative) const;
  std::string boxPath(const Address& address) const;
  bool readFileLocked(const std::string& relative, std::string& out, WrittenMs* written = nullptr);
  bool writeFileLocked(const std::string& relative, const SharedText& text);
  bool appendFileLocked(const std::string& relative, const std::string& text);
  bool deleteFileLocked(const std::string& relative);
  bool removeDirectoryLocked(const std::string& relative);
  bool keepAsideLocked(const std::string& relative);
  std::set<std::string> listFiles(const std::string& relative, bool directories,
                                  const std::string& pattern);
  bool loadNameMapLocked();
  bool noteNameFileLocked(const std::string& text, bool replace);
  std::string compactNameText() const;
  int removeTemporariesIn(const std::string& relative, int depth);
  void insertLocal(const std::string& agent, const std::string& standard);

  bool writeFileLocked(const std::string& relative, const SharedText& text, bool counts,
                       bool needed = true);
  void keepHeldTextLocked(const std::string& full);
  bool overwritesKept(const std::string& relative, const std::string& full) const;
  bool canWriteLocked(const std::string& full, std::string& reason) const;

  std::string directory_;
  std::atomic<bool> written_{false};
  std::unique_ptr<platform::LockFile> dirLock_;
  std::set<std::string> keptDirs_;
  Monopoly lock_;
  std::map<std::string, std::string> learned_;
  std::map<std::string, std::set<std::string>> local_;
  int32_t changed_ = 0;
  // Group commit: the open batch (under the lock), the files the landing
  // batch writes, whether a batch is landing, the count of operations
  // prepared so far, and the open batch's number.
  bool groupCommit_ = false;
  StoreBatch open_;
  std::map<std::string, uint64_t> landingWrites_;  // path -> serial
  std::set<std::string> landingPaths_;             // every file of the landing
  bool landingNow_ = false;
  uint64_t changes_ = 0;
  // Every file with a write or removal noted and not landed yet: the
  // serial of the oldest such (a superseded one included) and of the
  // latest. A need (path, serial) is met while `since` is past it.
  // `fanOut`: a box's copy of a broadcast that waited in the fan-out;
  // `failedIn`: the last landing that tried it and could not land it.
  // `unsyncedRename`: the serial of a box's copy of a broadcast renamed
  // into place by a landing that failed otherwise (a folder's sync): on
  // disk, not known to stay there, so it counts as failed in that landing
  // (`failedIn`) until a later landing syncs every folder
  // (settleUnsyncedRenamesLocked).
  struct Unlanded {
    uint64_t since = 0;
    uint64_t latest = 0;
    bool fanOut = false;
    uint64_t failedIn = 0;
    uint64_t unsyncedRename = 0;
  };
  std::map<std::string, Unlanded> unlanded_;
  std::set<std::string> unsyncedRenames_;
  // A box's copy of a broadcast taken out of the fan-out by a message
  // request that noted its file (a message of the id to that box), kept
  // under the request's hold until it is decided: refused, its take-back
  // queues the copy again (dropUnlanded); until then a reply that stands
  // on the copy waits. By path, and the paths of each hold.
  struct Displaced {
    uint64_t hold = 0;
    StoreBatch::Op copy;
  };
  std::map<std::string, Displaced> displaced_;
  std::map<uint64_t, std::vector<std::string>> displacedBy_;
  // A reply that waits for many files (a broadcast's for its copies) is
  // asked after every landing. While no landing failed and nothing but the
  // landings changed the fan-out or dropped unlanded files, its needs can
  // only become met, never failed: the next ask goes on from the first need
  // that was not met. Keyed by the needs' address, checked by their batch,
  // number and first and last entries; `epoch` is needsEpoch_ plus the
  // fan-out's edits when it was made.
  struct NeedsMemo {
    uint64_t batch = 0;
    size_t size = 0;
    std::pair<const std::string, uint64_t> first, last;
    uint64_t epoch = 0;
    std::string resume;
  };
  std::map<const void*, NeedsMemo> needsMemos_;
  uint64_t needsEpoch_ = 0;
  static constexpr size_t kMemoNeeds = 64;
  static constexpr size_t kMemos = 16;
  // A broadcast's box copies land after its file, a part at a time, each
  // part sized so that it lands in about kFanOutPartUs: a reply that does
  // not stand on them waits for about one small part. A landing that
  // carries a waiting reply takes no part, unless the landing before took
  // none either (so replies in a row cannot stall the fan-out).
  // `fanOutReady_`: copies wait and the last landing moved some or skipped
  // its part, so the sync thread lands the next part at once.
  FanOutQueue fanOut_;
  std::atomic<bool> fanOutReady_{false};
  static constexpr size_t kFanOutFirstPart = 32;
  static constexpr size_t kFanOutMinPart = 4;
  static constexpr size_t kFanOutMaxPart = 256;
  static constexpr uint64_t kFanOutPartUs = 1000;
  // The aim while replies come in: one that asked during a part waited
  // for the rest of it.
  static constexpr uint64_t kFanOutYieldUs = 250;
  size_t fanOutPart_ = kFanOutFirstPart;  // by the landing thread
  bool partSkipped_ = false;              // by the landing thread
  // The files that copies of a file at its limit of names share, handed
  // from one landing to the next (StoreBatch::spares); under `landing_`.
  std::map<std::string, std::string> spares_;
  // Something landed since the freed heap last went back (trimFreedHeap).
  std::atomic<bool> trimDue_{false};
  uint64_t lastTrimMs_ = 0;  // by the sync thread
  // Broadcast files (full paths) that open writes were noted to be made
  // second names of (writeUnsentLinked).
  std::set<std::string> linkedBroadcasts_;
  // The watched files (see watch): how many watch each, and the last write
  // or removal noted for it.
  struct Watched {
    uint32_t watchers = 0;
    uint64_t serial = 0;
    bool remove = false;
  };
  std::map<std::string, Watched> watched_;
  // The message requests' holds (see beginHold), and the one whose
  // removals are being noted (0: none).
  std::map<uint64_t, StoreBatch::Hold> holds_;
  // Holds of requests with a write or removal that did not land: their
  // notes stay out of the landings until the request is settled.
  std::set<uint64_t> refusedHolds_;
  uint64_t noting_ = 0;
  uint64_t lastHold_ = 0;
  // The request being handled: what its reply stands on.
  bool capturing_ = false;
  bool paused_ = false;
  std::map<std::string, uint64_t> captured_;
  std::atomic<uint64_t> openNumber_{1};  // changed under the lock
  std::atomic<uint64_t> lastSyncMs_{0};
  // One batch lands at a time (the sync thread, or a caller while the
  // thread does not run).
  std::mutex landing_;
  // The sync thread: the latest batch asked for, the last one landed, the
  // recent ones that did not land whole (true: a failure other than a
  // refused write, which fails every request of the batch), all under
  // syncLock_.
  std::mutex syncLock_;
  std::condition_variable syncChanged_;
  uint64_t wanted_ = 0;
  uint64_t landed_ = 0;
  std::map<uint64_t, bool> failed_;
  std::string lastFailed_;  // see lastFailedPath
  bool stopping_ = false;
  std::function<void()> landedCallback_;
  std::shared_ptr<platform::ThreadHandle> syncThread_;
  // A failing disk is reported at its first failure (with its reason),
  // then at most this often by how many failed since.
  static constexpr uint64_t kReportIntervalMs = 10000;
  // Batches whose outcome is still known (older ones count as failed).
  static constexpr uint64_t kKnownBatches = 65536;
  RepeatReport failures_{kReportIntervalMs};  // failed operations, by the landing thread
};

}  // namespace Vemora
