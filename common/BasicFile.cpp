/*
 * Wraps a platform::File in a stream-like object that keeps its own position, size, end flag and
 * last direction instead of asking the system each time. open measures the size once and sets the
 * position to 0. read, readLine and write then use positioned calls (readAt, writeAt) at position_
 * and move it forward, and writes grow size_. seek and tell move and report that one position for
 * both directions. Every operation but the inline accessors first clears lastError_ and reports
 * failures through fail, so lastError() describes only the latest call.
 */
#include "common/BasicFile.h"

#include <algorithm>

#include "platform/File.h"

namespace Vemora {

namespace {

// read copies through a stack buffer of at most 1024 bytes per readAt call, and readLine through
// one of 256.
constexpr size_t kReadChunk = 1024;
constexpr size_t kLineChunk = 256;

// Only mode 1 is read-only, 2 and 5 truncate, and 3 and the default append; the default is reached
// only by 6, since open handles 0 and rejects other values first. Mode 4 has no kCreate, so
// opening a missing file in it fails.
uint32_t flagsOfMode(int mode) {
  using platform::File;
  switch (mode) {
    case 1:
      return File::kRead;
    case 2:
      return File::kWrite | File::kCreate | File::kTruncate;
    case 3:
      return File::kWrite | File::kCreate | File::kAppend;
    case 4:
      return File::kRead | File::kWrite;
    case 5:
      return File::kRead | File::kWrite | File::kCreate | File::kTruncate;
    default:
      return File::kRead | File::kWrite | File::kCreate | File::kAppend;
  }
}

}  // namespace

BasicFile::BasicFile() = default;

BasicFile::~BasicFile() {
  close();
}

// Returns false so callers can write return fail(n); callers that return other types use the comma
// operator to return their own value.
bool BasicFile::fail(int code) {
  lastError_ = code;
  return false;
}

bool BasicFile::open(const std::string& path, int mode) {
  lastError_ = 0;
  // An open file is kept, not replaced: every field stays as it was.
  if (mode_ != 0) return fail(2);
  if (mode == 0) return true;
  if (mode < 0 || mode > 6) return fail(3);
  std::unique_ptr<platform::File> file = platform::File::open(path, flagsOfMode(mode));
  if (!file) return fail(4);
  // The size is taken once here. Reads stop at this size plus what this object itself wrote.
  const int64_t size = file->size();
  if (size < 0) return fail(4);
  file_ = std::move(file);
  path_ = path;
  mode_ = mode;
  size_ = size;
  position_ = 0;
  // An empty file starts with the end flag set.
  atEnd_ = size_ == position_;
  // Every mode but 1 starts as write, including 4 and 5; seek with kLast uses this until a read,
  // write or seek changes it.
  direction_ = mode == 1 ? kRead : kWrite;
  return true;
}

void BasicFile::close() {
  lastError_ = 0;
  // When nothing is open only the fields are reset. path_ and size_ keep their last values, so
  // path() still reports the last path.
  if (file_) file_->close();
  file_.reset();
  mode_ = 0;
  direction_ = -1;
  atEnd_ = true;
  position_ = 0;
}

bool BasicFile::read(std::string& out, uint64_t count) {
  lastError_ = 0;
  if (mode_ == 0) return fail(1);
  if (!canRead()) return fail(6);
  // A count of 0 succeeds even at the end, because the end flag is checked only after it.
  if (count == 0) {
    out.clear();
    return true;
  }
  if (atEnd_) return fail(10);
  // This is the number of bytes between the position and the cached size, or 0 past the end. For
  // example, size 100, position 90 and count 50 give wanted 10 and one readAt of 10 bytes.
  const uint64_t left = size_ > position_ ? static_cast<uint64_t>(size_ - position_) : 0;
  const uint64_t wanted = std::min(count, left);
  std::string text;
  char chunk[kReadChunk];
  // readAt may return fewer bytes than asked, so each pass reads at position_ plus what is already
  // collected.
  while (text.size() < wanted) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kReadChunk, wanted - text.size()));
    const int64_t n = file_->readAt(static_cast<uint64_t>(position_) + text.size(), chunk, length);
    if (n < 0) return fail(7);  // the position stays where it was
    if (n == 0) {
      // The file is shorter than it was: the read position goes to its end.
      atEnd_ = true;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  // The position moves only after the loop, so a failed chunk (error 7) leaves both position_ and
  // out unchanged.
  position_ += static_cast<int64_t>(text.size());
  direction_ = kRead;
  if (position_ >= size_) atEnd_ = true;
  out.swap(text);
  return true;
}

std::string BasicFile::readLine() {
  lastError_ = 0;
  if (mode_ == 0) return fail(1), std::string();
  if (!canRead()) return fail(6), std::string();
  if (atEnd_) return fail(10), std::string();
  std::string line;
  int64_t position = position_;
  int64_t taken = 0;  // characters read, at most the size
  char chunk[kLineChunk];
  bool done = false;
  // taken caps the scan at size_ bytes, and readAt returning 0 stops it at the real end of the
  // file.
  while (!done && taken < size_) {
    const size_t length = static_cast<size_t>(std::min<int64_t>(kLineChunk, size_ - taken));
    const int64_t n = file_->readAt(static_cast<uint64_t>(position), chunk, length);
    if (n < 0) return fail(7), std::string();
    if (n == 0) {
      atEnd_ = true;
      break;
    }
    // Bytes after the '\n' in a chunk are not consumed. For "ab\r\ncd" the line is "ab" and
    // position moves by 4, so the next call rereads "cd".
    for (int64_t i = 0; i < n; ++i) {
      ++position;
      ++taken;
      const char c = chunk[i];
      if (c == '\n') {
        done = true;
        break;
      }
      if (c != '\r') line.push_back(c);
    }
  }
  // As in read, position_ changes only once the whole line is read, so a read failure keeps it.
  position_ = position;
  direction_ = kRead;
  if (position_ >= size_) atEnd_ = true;
  return line;
}

bool BasicFile::write(const std::string& text) {
  lastError_ = 0;
  if (mode_ == 0) return fail(1);
  if (!canWrite()) return fail(8);
  if (!file_->writeAt(static_cast<uint64_t>(position_), text.data(), text.size())) return fail(9);
  const int64_t length = static_cast<int64_t>(text.size());
  // For example, size 10, position 3 and a 4-byte write give position 7 with size 10 when not
  // appending, and size 14 with position 14 when appending.
  if (appends()) {
    // Appends land at the end, whatever the position was.
    size_ += length;
    position_ = size_;
  } else {
    position_ += length;
    size_ = std::max(size_, position_);
  }
  direction_ = kWrite;
  return true;
}

bool BasicFile::writeLine(const std::string& text) {
  // One write: a line is in the file whole or not at all.
  return write(text + "\n");
}

bool BasicFile::flush() {
  lastError_ = 0;
  if (mode_ == 0) return fail(1);
  if (!canWrite()) return fail(8);
  return true;
}

bool BasicFile::seek(int64_t offset, int origin, int direction) {
  lastError_ = 0;
  if (mode_ == 0) return fail(1);
  if (origin < kFromBegin || origin > kFromCurrent) return fail(5);
  // kLast takes the direction recorded by open or by the latest read, write or seek.
  if (direction == kLast) {
    if (direction_ < 0) return fail(11);
    direction = direction_;
  }
  const bool readSeek = direction == kRead || direction == kBoth;
  const bool writeSeek = direction == kWrite || direction == kBoth;
  // Any other direction value returns false without setting an error code.
  if (!readSeek && !writeSeek) return false;
  if (readSeek && !canRead()) return false;
  if (writeSeek && (mode_ < 2 || mode_ > 5)) return false;
  // For example, with size 100 and position 40, offset -10 gives 90 from kFromEnd and 30 from
  // kFromCurrent.
  const int64_t base = origin == kFromBegin ? 0 : origin == kFromEnd ? size_ : position_;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return fail(12);
  position_ = target;
  // A kBoth seek is recorded as kRead.
  direction_ = writeSeek && !readSeek ? kWrite : kRead;
  // Seeking past the size is allowed. A read there is error 10, and a write there raises size_ to
  // the new end.
  atEnd_ = position_ >= size_;
  return true;
}

int64_t BasicFile::tell(int /*direction*/) {
  lastError_ = 0;
  if (mode_ == 0) return fail(1), -1;
  // Reads and writes share one position, as in a file stream.
  return position_;
}

bool BasicFile::atEnd(int direction) {
  lastError_ = 0;
  if (mode_ != 0) {
    // Mode 6 counts as readable here, so kRead compares position and size in every mode but 2 and
    // 3. Closed files and other directions return the cached flag, which close sets to true.
    const bool reads = mode_ == 1 || mode_ == 4 || mode_ == 5 || mode_ == 6;
    if ((direction == kRead && reads) || (direction == kWrite && canWrite())) {
      return position_ == size_;
    }
  }
  return atEnd_;
}

int64_t BasicFile::size() {
  lastError_ = 0;
  if (mode_ == 0) return fail(1), -1;
  return size_;
}

}  // namespace Vemora
