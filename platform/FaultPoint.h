// A test hook at the edge of the file system: makes one chosen sync, rename
// or unlink fail with EIO, as a disk going bad would, or holds a sync, as a
// slow disk would, so that the callers' failure and waiting paths can be
// tried on a real process.
//
// Off unless the environment variable VEMORA_FAULTS names a file. Each line
// of that file is "<operation> <text>", operation one of "sync", "rename",
// "unlink" and "link": the next such operation on a native path that contains the
// text fails, and the line is taken out of the file (each line fails one
// operation). A line "hold <text>" holds every sync of a native path that
// contains the text for as long as the line stays in the file; a sync that
// starts to wait adds the line "holding <native path>" (which holds
// nothing). A line "full <text>" makes every file opened for writing and
// every folder made on such a path fail with ENOSPC, as a full disk would,
// for as long as the line stays. A line "fullwrite <text>" lets such files
// open but makes each write to them put half of its bytes on disk and then
// fail with ENOSPC, as a disk that fills in the middle of a file does; a
// line "eiowrite <text>" does the same with EIO. A line "readonly <text>"
// makes every file opened for writing and every folder made on such a path
// fail with EROFS for as long as it stays, as a file system mounted
// read-only would. A line "linklimit <text>" makes every link whose
// source or new name is such a path fail with EMLINK for as long as it
// stays, as a file that has all the names its file system allows would. A
// line "noinode <text>" makes everything on such a path that needs a new
// inode fail with ENOSPC for as long as it stays (a file created where none
// is, a folder made, a copy to a new name), while writes into files that
// exist, links, renames and removals go on, as a file system without a free
// inode does. Lines may be added and taken out while the process runs.
//
// Thread-safety: the file is read and rewritten under one lock.
#pragma once

#include <string>

namespace platform {

// The environment variable that names the fault file; an operator never
// sets it.
constexpr const char* kFaultsVariable = "VEMORA_FAULTS";

enum class FaultOp { kSync, kRename, kUnlink, kLink };

// True when a line of the fault file asks `op` on `nativePath` to fail now;
// that line is used up. False at once when VEMORA_FAULTS is not set.
bool faultDue(FaultOp op, const std::string& nativePath);

// Returns once no "hold" line of the fault file matches `nativePath` (at
// once when VEMORA_FAULTS is not set); called before each sync.
void waitWhileHeld(const std::string& nativePath);

// True while a "full" line of the fault file matches `nativePath`.
bool diskFull(const std::string& nativePath);

// True while a "readonly" line of the fault file matches `nativePath`.
bool readOnlyFault(const std::string& nativePath);

// True while a "linklimit" line of the fault file matches `nativePath`.
bool linkLimitFault(const std::string& nativePath);

// True while a "noinode" line of the fault file matches `nativePath` and
// nothing is there yet: making it would take a new inode.
bool newInodeRefused(const std::string& nativePath);

// The errno with which a write to `nativePath` is to fail part-way: ENOSPC
// while a "fullwrite" line matches it, EIO while an "eiowrite" line does,
// else 0.
int writeFault(const std::string& nativePath);

}  // namespace platform
