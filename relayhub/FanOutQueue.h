// The boxes' copies of broadcasts that wait to land, taken out of the
// store's landings so that a broadcast to many boxes holds up no other
// reply: each landing takes only a part of them (see RHBackup). A copy is
// a second name of its broadcast's file, so all it needs until it lands is
// its path, its source and the text written where no name can be made;
// that text is the one the store noted, shared by the copies of one
// broadcast (never copied here).
//
// Thread-safety: none; the store keeps it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "relayhub/SharedText.h"
#include "relayhub/StoreBatch.h"

namespace Vemora {

class FanOutQueue {
 public:
  bool empty() const { return copies_.empty(); }
  size_t size() const { return copies_.size(); }
  bool contains(const std::string& path) const { return copies_.count(path) != 0; }
  // For many lookups in the order of their paths (a broadcast's reply
  // stands on all of its copies): each goes on from where the last ended.
  class Cursor;
  Cursor cursor() const;
  bool contains(Cursor& at, const std::string& path) const;
  // Counts every change but the parts taken by landings.
  uint64_t edits() const { return edits_; }
  // The serial of the write queued for `path` (0: none).
  uint64_t serialOf(const std::string& path) const;

  // Queues `op` (a box's copy noted as a second name of its source).
  void add(const std::string& path, const StoreBatch::Op& op);
  // Takes the copy of `path` back out as the write it was; false when
  // none is queued.
  bool extract(const std::string& path, StoreBatch::Op& op);
  bool erase(const std::string& path);
  // Drops every copy below `folder` (the folder goes).
  void eraseBelow(const std::string& folder);
  // The copies made from `source` are written with their own text instead
  // (the source changes or goes before they landed).
  void unlinkFrom(const std::string& source);
  // Moves up to `count` copies into `batch`, none whose source `batch`
  // writes or removes (a copy lands only after its source has); returns
  // how many it moved.
  size_t take(size_t count, StoreBatch& batch);

 private:
  struct Copy {
    SharedText text;
    std::shared_ptr<const std::string> source;  // null: written with its text
    uint64_t serial = 0;
    uint64_t hold = 0;
    bool counts = true;
  };
  std::shared_ptr<const std::string> shared(std::shared_ptr<const std::string>& last,
                                            const std::string& name);
  StoreBatch::Op opOf(const Copy& copy) const;
  void release();

  std::map<std::string, Copy> copies_;
  uint64_t edits_ = 0;

 public:
  class Cursor {
    friend class FanOutQueue;
    std::map<std::string, Copy>::const_iterator at_;
  };
  // The source of the copy queued last: the next copy of the same
  // broadcast shares it.
  std::shared_ptr<const std::string> lastSource_;
};

}  // namespace Vemora
