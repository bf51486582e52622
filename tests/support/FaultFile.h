// The fault file of platform/FaultPoint.h: created empty, one line per
// fault. "sync", "rename", "unlink" and "link" lines fail the next such
// operation on a matching path once; "hold" holds its syncs, "full" makes
// it a full disk, "fullwrite" and "eiowrite" fail its writes part-way and
// "readonly" makes it a read-only file system, "linklimit" refuses new
// names of its files and "noinode" refuses whatever needs a new inode
// there, each while the line stays.
// Every change replaces the file whole through a temporary, so the process
// under test never reads it half written.
// `inProcess` also points VEMORA_FAULTS of this process at it for the
// object's life; a daemon under test gets it through its environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/Env.h"

namespace test_support {

class FaultFile {
 public:
  FaultFile(const std::filesystem::path& file, bool inProcess)
      : file_(file), inProcess_(inProcess) {
    std::ofstream(file_).flush();
    if (inProcess_) platform::setEnv("VEMORA_FAULTS", file_.string());
  }
  ~FaultFile() {
    if (inProcess_) platform::setEnv("VEMORA_FAULTS", std::nullopt);
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  FaultFile(const FaultFile&) = delete;
  FaultFile& operator=(const FaultFile&) = delete;

  // The next `op` ("sync", "rename", "unlink", "link") on a path holding
  // `text` fails.
  void failNext(const std::string& op, const std::string& text) const {
    replace(left() + op + ' ' + text + '\n');
  }
  // The next `times` such operations fail (one line each, written at once).
  void failNext(const std::string& op, const std::string& text, int times) const {
    std::string lines = left();
    for (int i = 0; i < times; ++i) lines += op + ' ' + text + '\n';
    replace(lines);
  }
  // Drops every line.
  void clear() const { replace(""); }
  // Every sync of a path holding `text` waits until release(text).
  void hold(const std::string& text) const { failNext("hold", text); }
  void release(const std::string& text) const { dropLine("hold " + text); }
  // Every file opened for writing, and every folder made, on a path holding
  // `text` fails with a full disk until makeRoom(text).
  void fill(const std::string& text) const { failNext("full", text); }
  void makeRoom(const std::string& text) const { dropLine("full " + text); }
  // Every write to a file on a path holding `text` puts half of its bytes on
  // disk and then fails, until endWritesPartWay(kind, text): `kind`
  // "fullwrite" with a full disk (ENOSPC), "eiowrite" with EIO.
  void failWritesPartWay(const std::string& kind, const std::string& text) const {
    failNext(kind, text);
  }
  void endWritesPartWay(const std::string& kind, const std::string& text) const {
    dropLine(kind + " " + text);
  }
  // Every file opened for writing, and every folder made, on a path holding
  // `text` fails as on a read-only file system (EROFS) until
  // makeWritable(text).
  void makeReadOnly(const std::string& text) const { failNext("readonly", text); }
  void makeWritable(const std::string& text) const { dropLine("readonly " + text); }
  // Every link whose file or new name is on a path holding `text` fails as
  // at the file system's limit of names per file (EMLINK) until
  // liftLinkLimit(text).
  void limitLinks(const std::string& text) const { failNext("linklimit", text); }
  void liftLinkLimit(const std::string& text) const { dropLine("linklimit " + text); }
  // Every new file, folder or copy on a path holding `text` fails with a
  // full disk (no free inode) until freeInodes(text); files that exist are
  // written, linked, renamed and removed as usual.
  void useUpInodes(const std::string& text) const { failNext("noinode", text); }
  void freeInodes(const std::string& text) const { dropLine("noinode " + text); }
  // Waits until a sync is held (the process adds "holding <path>").
  bool waitHeld(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (left().find("\nholding ") == std::string::npos && left().rfind("holding ", 0) != 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The lines not used up yet.
  std::string left() const {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void dropLine(const std::string& gone) const {
    std::ifstream in(file_);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line != gone) kept += line + "\n";
    }
    in.close();
    replace(kept);
  }
  // The process under test reads the file at any moment: it must see the
  // old lines or the new ones, never an emptied file (a "full" line missing
  // for a moment lets a write through).
  void replace(const std::string& text) const {
    std::filesystem::path temp = file_;
    temp += ".new";
    std::ofstream(temp, std::ios::trunc) << text;
    std::filesystem::rename(temp, file_);
  }

  std::filesystem::path file_;
  bool inProcess_;
};

}  // namespace test_support
