/*
 * Checks the platform layer that gives Windows-style file calls, paths, attributes and error codes
 * on a native file system. The fixture makes a fresh native folder per test under VEMORA_DRIVE_C;
 * win() names it in the form the layer takes, with drive C standing for that root, and nat() names
 * it natively, so each call goes through the layer and its effect is checked with std::filesystem.
 * Each failing call is followed at once by lastError(). The fault tests write a FaultFile beside
 * the test's folder whose lines make the layer fail chosen operations on matching paths.
 * LastErrorTest checks how errno values map to Windows codes and texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/LockFile.h"
#include "platform/Path.h"
#include "platform/StdioOpen.h"
#include "support/FaultFile.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A folder of its own on drive C for each test: Windows-form and native.
class FileSystemTest : public ::testing::Test {
 protected:
  // Removing any folder left by an earlier run makes each test start empty; the test's own name
  // keeps its folder apart from the others.
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    native_ = fs::path(std::getenv("VEMORA_DRIVE_C")) / "fs" / name_;
    fs::remove_all(native_);
    fs::create_directories(native_);
  }
  // Write permission is given back first, because a folder made read-only by a test could not have
  // its contents removed; the error_code overloads keep cleanup from throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(native_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(native_, ignored);
  }
  // The default empty rel leaves a trailing separator, which names the folder itself for
  // syncFolder but nothing for findFiles.
  std::string win(const std::string& rel = "") const { return "C:\\fs\\" + name_ + "\\" + rel; }
  fs::path nat(const std::string& rel) const { return native_ / rel; }
  void put(const std::string& rel, const std::string& text) const {
    std::ofstream(nat(rel), std::ios::binary) << text;
  }
  std::string get(const std::string& rel) const {
    std::ifstream in(nat(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void makeReadOnly(const std::string& rel) const {
    fs::permissions(nat(rel),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // Only the names are kept, in a set, so the order findFiles returns them in does not matter.
  std::set<std::string> names(const std::string& pattern) const {
    std::vector<FindData> found;
    findFiles(win(pattern), found);
    std::set<std::string> result;
    for (const FindData& data : found) result.insert(data.name);
    return result;
  }

  std::string name_;
  fs::path native_;
};

TEST_F(FileSystemTest, FindPatterns) {
  put("Alpha.TXT", "a");
  put("beta.txt", "bb");
  put("gamma.log", "");
  put("noext", "");
  fs::create_directory(nat("Sub"));
  using Names = std::set<std::string>;
  // Both "*" and "*.*" list "." and "..", and "*.*" also matches "noext", which has no dot.
  const Names all = {".", "..", "Alpha.TXT", "beta.txt", "gamma.log", "noext", "Sub"};
  // Matching ignores case: "?ETA.*" finds beta.txt and "sub" finds the folder Sub.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"*", all},
      {"*.*", all},
      {"*.txt", {"Alpha.TXT", "beta.txt"}},
      {"?ETA.*", {"beta.txt"}},
      {"*a*", {"Alpha.TXT", "beta.txt", "gamma.log"}},
      {"ALPHA.txt", {"Alpha.TXT"}},
      {"sub", {"Sub"}},
      {"no*t", {"noext"}},
      {"*.zip", {}},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(names(pattern), expected) << pattern;

  std::vector<FindData> found;
  // An empty match gives file-not-found, while a folder that does not exist gives path-not-found.
  EXPECT_FALSE(findFiles(win("*.zip"), found));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(findFiles(win("missing\\*"), found));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  EXPECT_FALSE(findFiles(win(""), found));  // a trailing separator names nothing
  ASSERT_TRUE(findFiles(win("beta.txt"), found));
  // size is the file's byte count: beta.txt holds "bb".
  EXPECT_EQ(found.at(0).size, 2u);
  EXPECT_EQ(found.at(0).attributes, kFileAttributeNormal);
  ASSERT_TRUE(findFiles(win("Sub"), found));
  EXPECT_EQ(found.at(0).attributes, kFileAttributeDirectory);
}

TEST_F(FileSystemTest, AttributesAndReadOnly) {
  put("f", "x");
  EXPECT_EQ(fileAttributes(win("f")), kFileAttributeNormal);
  // Only the read-only bit is kept; the hidden bit is dropped, as the read back shows.
  ASSERT_TRUE(setFileAttributes(win("f"), kFileAttributeReadonly | kFileAttributeHidden));
  EXPECT_EQ(fileAttributes(win("f")), kFileAttributeReadonly);
  EXPECT_FALSE(deleteFile(win("f")));  // as DeleteFileA: read-only files stay
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_TRUE(fs::exists(nat("f")));
  ASSERT_TRUE(setFileAttributes(win("f"), kFileAttributeNormal));
  EXPECT_EQ(fileAttributes(win("f")), kFileAttributeNormal);
  EXPECT_TRUE(deleteFile(win("f")));
  EXPECT_FALSE(fs::exists(nat("f")));
  // A deleted file has no attributes and reports file-not-found.
  EXPECT_EQ(fileAttributes(win("f")), kInvalidFileAttributes);
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  fs::create_directory(nat("d"));
  EXPECT_EQ(fileAttributes(win("d")), kFileAttributeDirectory);
  // deleteFile refuses a folder.
  EXPECT_FALSE(deleteFile(win("d")));
}

TEST_F(FileSystemTest, LinksAreNeverFollowedForChanges) {
  fs::create_directories(nat("outside/inner"));
  put("outside/keep.txt", "keep");
  fs::create_directory(nat("tree"));
  fs::create_directory_symlink(nat("outside"), nat("tree/link"));
  fs::create_symlink(nat("outside/keep.txt"), nat("tree/filelink"));

  // A link to a folder reads as folder and reparse point, a link to a file as reparse point only.
  EXPECT_EQ(fileAttributes(win("tree\\link")),
            kFileAttributeDirectory | kFileAttributeReparsePoint);
  EXPECT_EQ(fileAttributes(win("tree\\filelink")), kFileAttributeReparsePoint);
  // Read-only on a link changes nothing of its target.
  EXPECT_TRUE(setFileAttributes(win("tree\\filelink"), kFileAttributeReadonly));
  EXPECT_EQ(fileAttributes(win("outside\\keep.txt")), kFileAttributeNormal);

  // Removing the links removes only the links: the target file keeps its text and the target's
  // subfolder stays.
  EXPECT_TRUE(removeDirectory(win("tree\\link")));
  EXPECT_TRUE(deleteFile(win("tree\\filelink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(nat("tree/link"))));
  EXPECT_EQ(get("outside/keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(nat("outside/inner")));
}

TEST_F(FileSystemTest, DirectoriesCreateAndRemove) {
  EXPECT_TRUE(createDirectory(win("d")));
  EXPECT_FALSE(createDirectory(win("d")));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  // Missing parent folders are not made.
  EXPECT_FALSE(createDirectory(win("x\\y")));  // no parents
  put("d/f", "");
  EXPECT_FALSE(removeDirectory(win("d")));
  EXPECT_EQ(lastError(), kErrorDirNotEmpty);
  // Removing a file as a folder fails with the directory error.
  EXPECT_FALSE(removeDirectory(win("d\\f")));
  EXPECT_EQ(lastError(), kErrorDirectory);
  fs::remove(nat("d/f"));
  // A folder without write permission reads as read-only: removing it is refused with access
  // denied until its attributes are set back to normal, and a trailing separator is then accepted.
  makeReadOnly("d");
  EXPECT_FALSE(removeDirectory(win("d")));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  ASSERT_TRUE(setFileAttributes(win("d"), kFileAttributeNormal));
  EXPECT_TRUE(removeDirectory(win("d\\")));
  EXPECT_FALSE(fs::exists(nat("d")));
}

TEST_F(FileSystemTest, MoveNeverReplacesMoveExDoes) {
  put("a", "A");
  put("b", "B");
  // moveFile never replaces an existing file, and both files keep their text.
  EXPECT_FALSE(moveFile(win("a"), win("b")));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  EXPECT_EQ(get("a"), "A");
  EXPECT_EQ(get("b"), "B");

  // With the replace flag the source takes the target's name and its text replaces the old one.
  EXPECT_TRUE(moveFileEx(win("a"), win("b"), kMoveFileReplaceExisting | kMoveFileWriteThrough));
  EXPECT_FALSE(fs::exists(nat("a")));
  EXPECT_EQ(get("b"), "A");

  EXPECT_TRUE(moveFile(win("b"), win("c")));
  EXPECT_EQ(get("c"), "A");
  EXPECT_FALSE(moveFile(win("missing"), win("d")));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  fs::create_directory(nat("dir"));
  // A file cannot replace a folder even with the replace flag; renaming a folder works.
  EXPECT_FALSE(moveFileEx(win("c"), win("dir"), kMoveFileReplaceExisting));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_TRUE(moveFile(win("dir"), win("dir2")));
  EXPECT_TRUE(fs::is_directory(nat("dir2")));
}

TEST_F(FileSystemTest, MoveAcrossFileSystems) {
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  // Skipped when /dev/shm is missing or lies on the same device as the test folder, since then no
  // move would cross file systems.
  if (::stat(native_.c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system to move to";
  }
  // The process id and test name keep this folder apart from other runs.
  const fs::path other = shm / ("vemora-move-" + std::to_string(::getpid()) + name_);
  fs::create_directories(other);
  // The link inside the test folder lets a Windows-form path reach the other file system.
  fs::create_directory_symlink(other, nat("other"));
  put("src", "payload");
  put("other/existing", "old");
  // Without the copy-allowed flag a move across file systems fails with not-same-device; with it
  // the file is copied over the target and the source removed.
  EXPECT_FALSE(moveFileEx(win("src"), win("other\\existing"), kMoveFileReplaceExisting));
  EXPECT_EQ(lastError(), kErrorNotSameDevice);
  EXPECT_TRUE(moveFileEx(win("src"), win("other\\existing"),
                         kMoveFileReplaceExisting | kMoveFileCopyAllowed));
  EXPECT_EQ(get("other/existing"), "payload");
  EXPECT_FALSE(fs::exists(nat("src")));
  put("src2", "two");
  EXPECT_FALSE(moveFile(win("src2"), win("other\\existing")));  // never replaces
  EXPECT_TRUE(moveFile(win("src2"), win("other\\new")));
  EXPECT_EQ(get("other/new"), "two");
  // Exactly two entries must remain, the replaced file and the new one.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 2);
  fs::remove_all(other);
}

TEST_F(FileSystemTest, CopyCreatesExclusivelyUnlessOverwriting) {
  put("src", "new");
  put("dst", "old");
  // Owner-only permissions on the source let the copy be checked for carrying them, and its write
  // time, below.
  fs::permissions(nat("src"), fs::perms::owner_read | fs::perms::owner_write);
  // true means fail when the target exists: the target keeps its text and file-exists is reported.
  EXPECT_FALSE(copyFile(win("src"), win("dst"), true));
  EXPECT_EQ(lastError(), kErrorFileExists);
  EXPECT_EQ(get("dst"), "old");
  EXPECT_TRUE(copyFile(win("src"), win("dst"), false));
  EXPECT_EQ(get("dst"), "new");
  EXPECT_TRUE(copyFile(win("src"), win("fresh"), true));
  EXPECT_EQ(get("fresh"), "new");
  EXPECT_EQ(fs::status(nat("fresh")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::last_write_time(nat("fresh")), fs::last_write_time(nat("src")));
  // Onto itself: refused, and the file keeps its bytes.
  EXPECT_FALSE(copyFile(win("src"), win("src"), false));
  EXPECT_EQ(get("src"), "new");
  fs::create_directory(nat("dir"));
  // Copying a folder is refused.
  EXPECT_FALSE(copyFile(win("dir"), win("dircopy"), false));
}

TEST_F(FileSystemTest, FullPathNames) {
  // Dot parts are resolved, slashes become backslashes, a trailing separator is kept, a path from
  // the root gets drive C, ".." above a root stays at the root, a share path keeps its two leading
  // backslashes, and "native:" acts as its own drive with its case kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:/x/y/", "C:\\x\\y\\"},
      {"\\top\\f", "C:\\top\\f"},
      {"C:\\", "C:\\"},
      {"C:\\..\\..", "C:\\"},
      {"D:\\data\\f.txt", "D:\\data\\f.txt"},
      {"\\\\srv\\share/x", "\\\\srv\\share\\x"},
      {"native:\\tmp\\..\\x\\.\\y", "native:\\x\\y"},
      {"native:/a/b/", "native:\\a\\b\\"},
      {"native:", "native:\\"},
      {"NATIVE:\\..", "NATIVE:\\"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(fullPathName(path).value_or("?"), full) << path;
  // An empty path has no full name.
  EXPECT_FALSE(fullPathName("").has_value());
  // Relative paths and "C:name" start at the current folder, inside the drive
  // folder or not.
  const fs::path previous = fs::current_path();
  // Run once inside the drive folder and once outside it, so both kinds of current folder are
  // covered.
  for (const fs::path& folder : {native_, fs::path(std::getenv("VEMORA_TEST_ROOT"))}) {
    fs::current_path(folder);
    const std::string current = currentDirectory();
    EXPECT_EQ(fullPathName("rel\\f").value_or("?"), current + "\\rel\\f");
    EXPECT_EQ(fullPathName("C:rel\\..\\g").value_or("?"), current + "\\g");
    // ".." drops the last part of the current folder: if it were "C:\a\b", this gives "C:\a\h".
    EXPECT_EQ(fullPathName("..\\h").value_or("?"), current.substr(0, current.rfind('\\')) + "\\h");
  }
  // The current folder is put back so later tests resolve relative paths as before.
  fs::current_path(previous);
}

TEST_F(FileSystemTest, DriveTypes) {
  // Only drive roots have a type: C in any case with either separator is fixed, D is unknown, a
  // path below a root and an empty one give no-root-dir, and "native:" is fixed.
  EXPECT_EQ(driveType("C:"), kDriveFixed);
  EXPECT_EQ(driveType("c:\\"), kDriveFixed);
  EXPECT_EQ(driveType("C:/"), kDriveFixed);
  EXPECT_EQ(driveType("D:"), kDriveNoRootDir);
  EXPECT_EQ(driveType("C:\\x"), kDriveNoRootDir);
  EXPECT_EQ(driveType(""), kDriveNoRootDir);
  EXPECT_EQ(driveType("native:"), kDriveFixed);
  EXPECT_EQ(driveType("Native:\\"), kDriveFixed);
  EXPECT_EQ(driveType("native:\\x"), kDriveNoRootDir);
}

TEST_F(FileSystemTest, SyncFolder) {
  // The test folder, named with its trailing separator, syncs; a missing folder fails.
  EXPECT_TRUE(syncFolder(win("")));
  EXPECT_FALSE(syncFolder(win("missing")));
}

TEST_F(FileSystemTest, SyncManyFilesAndFolders) {
  // More paths than one batch of the system's asynchronous syncs takes.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // 300 files and the folders df0, df100 and df200.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i);
    put(name, "x");
    files.push_back(win(name));
    if (i % 100 == 0) {
      fs::create_directories(nat("d" + name));
      folders.push_back(win("d" + name));
    }
  }
  EXPECT_TRUE(syncFiles(files));
  EXPECT_TRUE(syncFolders(folders));
  // An empty list succeeds.
  EXPECT_TRUE(syncFiles({}));
  // A missing path fails the call; the others are still synced.
  files.push_back(win("missing"));
  EXPECT_FALSE(syncFiles(files));
  folders.push_back(win("missing"));
  EXPECT_FALSE(syncFolders(folders));
  // A file named as a folder fails.
  EXPECT_FALSE(syncFolders({win("f1")}));  // a file is no folder
}

TEST_F(FileSystemTest, SyncReportsEachPathsOwnResult) {
  put("a", "x");
  put("b", "y");
  std::vector<uint32_t> errors;
  // errors gets one entry per path in the order given, 0 for success, and lastError() holds the
  // failure's code.
  EXPECT_FALSE(syncFiles({win("a"), win("missing"), win("b")}, &errors));
  EXPECT_EQ(errors, (std::vector<uint32_t>{0, kErrorFileNotFound, 0}));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  // The errors vector is refilled for the new list, two entries here.
  EXPECT_TRUE(syncFiles({win("a"), win("b")}, &errors));
  EXPECT_EQ(errors, (std::vector<uint32_t>{0, 0}));
}

// Each line of the fault file fails one operation on a matching path with
// EIO and is used up; other paths and operations are not touched.
TEST_F(FileSystemTest, FaultPointsFailOneOperationEach) {
  // The fault file sits beside the test folder, named after the test; its paths are given relative
  // to the drive folder.
  const test_support::FaultFile faults(native_.parent_path() / (name_ + ".faults"), true);
  put("a", "x");
  put("b", "y");
  faults.failNext("sync", name_ + "/b");
  faults.failNext("rename", name_ + "/moved");
  faults.failNext("unlink", name_ + "/a");
  std::vector<uint32_t> errors;
  // The sync fault on b fails b alone: a still syncs, and b reports EIO in its Windows form.
  EXPECT_FALSE(syncFiles({win("a"), win("b")}, &errors));
  EXPECT_EQ(errors[0], 0u);
  EXPECT_EQ(errors[1], errorFromErrno(EIO));
  // Each fault line fails one operation and is used up, so the same call now succeeds.
  EXPECT_TRUE(syncFiles({win("a"), win("b")}));  // used up
  // The failed rename leaves b in place with its text, and the retry succeeds.
  EXPECT_FALSE(moveFileEx(win("b"), win("moved"), kMoveFileReplaceExisting));
  EXPECT_EQ(lastError(), errorFromErrno(EIO));
  EXPECT_EQ(get("b"), "y");
  EXPECT_TRUE(moveFileEx(win("b"), win("moved"), kMoveFileReplaceExisting));
  EXPECT_FALSE(deleteFile(win("a")));
  EXPECT_TRUE(fs::exists(nat("a")));
  EXPECT_TRUE(deleteFile(win("a")));
  // Every line has been used up, so none is left in the file.
  EXPECT_EQ(faults.left(), "");
  // A line naming the folder itself fails its next sync once.
  faults.failNext("sync", name_);
  EXPECT_FALSE(syncFolder(win("")));
  EXPECT_TRUE(syncFolder(win("")));
}

// A "fullwrite" or "eiowrite" line lets matching files open and fails each
// write to them part-way, as a disk that fills in the middle of a file does;
// the write's reason outlives the file's close. Other files are not touched.
TEST_F(FileSystemTest, FaultPointsFailWritesPartWay) {
  struct Row {
    const char* kind;
    uint32_t error;
  };
  // Each kind runs with its own error code and its own FaultFile.
  for (const Row& row : {Row{"fullwrite", kErrorDiskFull}, Row{"eiowrite", kErrorIoDevice}}) {
    SCOPED_TRACE(row.kind);
    const test_support::FaultFile faults(native_.parent_path() / (name_ + ".faults"), true);
    faults.failWritesPartWay(row.kind, name_ + "/part");
    const uint32_t flags = File::kWrite | File::kCreate | File::kTruncate;
    {
      const std::unique_ptr<File> file = File::open(win("part"), flags);
      ASSERT_NE(file, nullptr);
      // The 10-byte write fails with the kind's error and only "01234" reaches the file.
      EXPECT_FALSE(file->writeAt(0, "0123456789", 10));
      EXPECT_EQ(lastError(), row.error);
    }
    // The write's error is still the last error after the file is closed.
    EXPECT_EQ(lastError(), row.error);
    EXPECT_EQ(get("part"), "01234");
    // A file the line does not match writes all its bytes.
    const std::unique_ptr<File> other = File::open(win("other"), flags);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->writeAt(0, "0123456789", 10));
    // Once the line is ended, a new open with truncation writes all ten bytes.
    faults.endWritesPartWay(row.kind, name_ + "/part");
    const std::unique_ptr<File> again = File::open(win("part"), flags);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->writeAt(0, "0123456789", 10));
    EXPECT_EQ(get("part"), "0123456789");
  }
  EXPECT_EQ(errorText(kErrorIoDevice),
            "The request could not be performed because of an I/O device error.");
}

// A "readonly" line makes matching files refuse to open for writing and
// folders refuse to be made, with the reason a read-only file system
// gives; reading is not touched, and the line's removal ends it.
TEST_F(FileSystemTest, ReadOnlyFaultLineActsAsAReadOnlyFileSystem) {
  const test_support::FaultFile faults(native_.parent_path() / (name_ + ".faults"), true);
  put("ro", "kept");
  faults.makeReadOnly(name_ + "/ro");
  const uint32_t flags = File::kWrite | File::kCreate | File::kTruncate;
  // Opening for writing fails with write-protect, and so does making a folder; reading the file
  // and writing another file still work.
  EXPECT_EQ(File::open(win("ro"), flags), nullptr);
  EXPECT_EQ(lastError(), kErrorWriteProtect);
  EXPECT_FALSE(createDirectory(win("rofolder")));
  EXPECT_EQ(lastError(), kErrorWriteProtect);
  EXPECT_NE(File::open(win("ro"), File::kRead), nullptr);
  EXPECT_EQ(get("ro"), "kept");
  EXPECT_NE(File::open(win("other"), flags), nullptr);
  // Removing the line ends the refusals.
  faults.makeWritable(name_ + "/ro");
  EXPECT_NE(File::open(win("ro"), flags), nullptr);
  EXPECT_TRUE(createDirectory(win("rofolder")));
}

// A "linklimit" line makes every new name of a matching file, and every
// name made on a matching path, fail as a file with all the names its file
// system allows would, for as long as it stays; other links are made.
TEST_F(FileSystemTest, LinkLimitFaultLineRefusesNewNames) {
  const test_support::FaultFile faults(native_.parent_path() / (name_ + ".faults"), true);
  put("full", "many names");
  put("other", "few names");
  faults.limitLinks(name_ + "/full");
  // The limit applies whether the matching file gains a new name or a new name is made on a
  // matching path, as "full-too" shows with a source that is not limited.
  EXPECT_FALSE(linkFile(win("full"), win("second")));
  EXPECT_EQ(lastError(), kErrorTooManyLinks);
  EXPECT_FALSE(linkFile(win("other"), win("full-too")));
  EXPECT_EQ(lastError(), kErrorTooManyLinks);
  EXPECT_TRUE(linkFile(win("other"), win("third")));
  // A refused link leaves no name behind.
  EXPECT_FALSE(fs::exists(nat("second")));
  faults.liftLinkLimit(name_ + "/full");
  EXPECT_TRUE(linkFile(win("full"), win("second")));
  EXPECT_EQ(get("second"), "many names");
}

// A "noinode" line refuses, with a full disk, whatever needs a new inode on
// a matching path (a file created, a folder made, a copy to a new name, a
// lock file or stream created),
// while what exists there is opened, written, linked, renamed over and
// removed as usual; its removal ends it.
TEST_F(FileSystemTest, NoInodeFaultLineRefusesOnlyNewInodes) {
  const test_support::FaultFile faults(native_.parent_path() / (name_ + ".faults"), true);
  put("old", "kept");
  put("other", "other");
  // The line covers the whole test folder, so every new inode in it is refused.
  faults.useUpInodes(name_);
  const uint32_t create = File::kWrite | File::kCreate | File::kTruncate;
  struct Refused {
    const char* what;
    std::function<bool()> attempt;
    const char* left;  // nothing may be left here
  };
  // Each row tries one kind of creation that must fail with disk-full and leave no entry under the
  // given name.
  const Refused refused[] = {
      {"a new file", [&] { return File::open(win("new"), create) != nullptr; }, "new"},
      {"a new folder", [&] { return createDirectory(win("dir")); }, "dir"},
      {"a copy to a new name", [&] { return copyFile(win("old"), win("copy"), true); }, "copy"},
      {"a new lock file", [&] { return LockFile(win("lock")).tryLock(); }, "lock"},
      {"a new stream",
       [&] {
         // A stream that did open is closed so the row leaves no open handle.
         std::FILE* stream = openStdio(win("stream"), "w");
         if (stream != nullptr) std::fclose(stream);
         return stream != nullptr;
       },
       "stream"},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(row.attempt());
    EXPECT_EQ(lastError(), kErrorDiskFull);
    EXPECT_FALSE(fs::exists(nat(row.left)));
  }
  {
    // Opening an existing file with create and truncate needs no new inode, so it succeeds and can
    // be written.
    const std::unique_ptr<File> file = File::open(win("old"), create);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->writeAt(0, "rewritten", 9));
  }
  EXPECT_EQ(get("old"), "rewritten");
  // Linking, renaming over an existing file, removing and locking an existing file need no new
  // inode and work as usual.
  EXPECT_TRUE(linkFile(win("old"), win("second")));
  EXPECT_TRUE(moveFileEx(win("second"), win("other"), kMoveFileReplaceExisting));
  EXPECT_EQ(get("other"), "rewritten");
  EXPECT_TRUE(deleteFile(win("other")));
  EXPECT_TRUE(LockFile(win("old")).tryLock());
  // Once the line is removed, new files and folders can be made again.
  faults.freeInodes(name_);
  EXPECT_NE(File::open(win("new"), create), nullptr);
  EXPECT_TRUE(createDirectory(win("dir")));
}

// The reasons an operator reads for the system's errors: a read-only file
// system is a write-protected disk, not a denied access.
TEST(LastErrorTest, ErrnoValuesReadAsTheirWindowsErrors) {
  const struct {
    int err;
    uint32_t code;
    const char* text;
  } rows[] = {
      {EROFS, kErrorWriteProtect, "The media is write protected."},
      {EIO, kErrorIoDevice, "The request could not be performed because of an I/O device error."},
      {EACCES, kErrorAccessDenied, "Access is denied."},
      {EPERM, kErrorAccessDenied, "Access is denied."},
      {ENOSPC, kErrorDiskFull, "There is not enough space on the disk."},
      {EMLINK, kErrorTooManyLinks,
       "An attempt was made to create more links on a file than the file system supports."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    EXPECT_EQ(errorFromErrno(row.err), row.code);
    EXPECT_EQ(errorText(row.code), row.text);
  }
  // The write-protect code keeps its Windows number.
  EXPECT_EQ(kErrorWriteProtect, 19u);
}

}  // namespace
}  // namespace platform
