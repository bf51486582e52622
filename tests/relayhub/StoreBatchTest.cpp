#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "relayhub/StoreBatch.h"
#include "relayhub/TestState.h"
#include "support/FaultFile.h"

using relayhub_test::TestState;
using Vemora::StoreBatch;

namespace {

struct Failure {
  std::string what, path;
  uint32_t error;
};

std::vector<std::string> temporariesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '~') found.push_back(name);
  }
  return found;
}

// A write that fails part-way through its file, or at its sync, is told with
// its own reason (a full disk as a full disk, not the cleanup's success); it
// stays in the batch for the next landing and leaves nothing half-written,
// while the landing's other files land.
TEST(StoreBatchTest, AFailedWriteIsToldWithItsOwnReason) {
  struct Row {
    const char* line;
    const char* match;  // part of the failing path
    const char* what;
    const char* told;  // part of the path told
    uint32_t error;
  };
  const Row rows[] = {
      {"fullwrite", "box/~a.", "write", "/box/a.txt", platform::kErrorDiskFull},
      {"eiowrite", "box/~a.", "write", "/box/a.txt", platform::kErrorIoDevice},
      {"sync", "box/~a.", "sync", "/box/~a.txt.", platform::kErrorIoDevice},
      {"fullwrite", "names.txt", "write", "/names.txt", platform::kErrorDiskFull},
      {"sync", "names.txt", "sync", "/names.txt", platform::kErrorIoDevice},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line) + " " + row.match);
    const TestState state("storebatch");
    state.write("box/a.txt", "old a");
    state.write("names.txt", "old\n");
    const std::string root = state.windows;
    StoreBatch batch;
    batch.ops[root + "/box/a.txt"] = StoreBatch::Op{false, "the new contents of a"};
    batch.ops[root + "/box/b.txt"] = StoreBatch::Op{false, "b"};
    batch.appends[root + "/names.txt"] = "agent=standard\n";
    const test_support::FaultFile faults(state.native + ".faults", true);
    faults.failNext(row.line, row.match);
    std::vector<Failure> failures;
    bool wrote = false;
    EXPECT_FALSE(batch.land(
        root,
        [&](const char* what, const std::string& path, uint32_t error) {
          failures.push_back({what, path, error});
        },
        wrote));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].what, row.what);
    EXPECT_NE(failures[0].path.find(row.told), std::string::npos) << failures[0].path;
    EXPECT_EQ(failures[0].error, row.error) << platform::errorText(failures[0].error);
    EXPECT_FALSE(batch.blocked);
    EXPECT_EQ(batch.unwritten.size(), 1u);
    EXPECT_EQ(state.read("box/b.txt"), "b");
    const bool appendFailed = std::string(row.match) == "names.txt";
    EXPECT_EQ(state.read("box/a.txt"), appendFailed ? "the new contents of a" : "old a");
    EXPECT_EQ(state.read("names.txt"), appendFailed ? "old\n" : "old\nagent=standard\n");
    EXPECT_EQ(batch.ops.size() + batch.appends.size(), 1u);
    EXPECT_TRUE(temporariesIn(state.file("box")).empty());
  }
}

}  // namespace

namespace {

void land(StoreBatch& batch, const std::string& root) {
  bool wrote = false;
  EXPECT_TRUE(batch.land(
      root,
      [](const char* what, const std::string& path, uint32_t) { ADD_FAILURE() << what << path; },
      wrote));
}

// A held copy that is its unsent copy's second name already lands as it is:
// no temporary stays behind, and the two names stay one file.
TEST(StoreBatchLinks, AHeldCopyThatIsTheUnsentFileAlreadyLeavesNoTemporary) {
  const TestState state("storebatch-links");
  const std::string root = state.windows;
  const std::string unsent = root + "/box/unsent/7.txt", held = root + "/box/unconfirmed/7.txt";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    StoreBatch batch;
    if (round == 0) batch.ops[unsent] = StoreBatch::Op{false, "message 7"};
    StoreBatch::Op link{false, "message 7"};
    link.linkFrom = unsent;
    batch.ops[held] = link;
    land(batch, root);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(temporariesIn(state.native + "/box/unconfirmed"), std::vector<std::string>());
    EXPECT_TRUE(std::filesystem::equivalent(state.native + "/box/unsent/7.txt",
                                            state.native + "/box/unconfirmed/7.txt"));
  }
}

// A box's file lands with the box's two message folders.
TEST(StoreBatchLinks, ABoxFileLandsWithItsMessageFolders) {
  const TestState state("storebatch-folders");
  StoreBatch batch;
  batch.ops[state.windows + "/msgboxes/bob__h/msgbox.txt"] = StoreBatch::Op{false, "box"};
  land(batch, state.windows);
  for (const char* folder : {"unsent", "unconfirmed"}) {
    EXPECT_TRUE(std::filesystem::is_directory(state.native + "/msgboxes/bob__h/" + folder))
        << folder;
  }
}

// A message request's removal waits for the request: never while its hold
// is open, and while the hold waits only in a landing where every file the
// request stands on lands too; a hold the store released holds nothing.
TEST(StoreBatchHolds, ARemovalWaitsForTheRequestThatNotedIt) {
  struct Row {
    const char* name;
    bool known;    // the store keeps the hold
    bool open;     // the request is placed or taken back
    bool refused;  // the request's own write does not fit
    bool removed;
  };
  const Row rows[] = {
      {"placed, its write lands", true, false, false, true},
      {"placed, its write refused", true, false, true, false},
      {"being placed", true, true, false, false},
      {"released, its write refused", false, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TestState state("storebatch-holds");
    state.write("bob/unconfirmed/5.txt", "held by bob");
    const std::string root = state.windows;
    const std::string held = root + "/bob/unconfirmed/5.txt", own = root + "/cat/unsent/5.txt";
    StoreBatch batch;
    batch.ops[held] = StoreBatch::Op{true, ""};
    batch.ops[held].hold = 7;
    batch.ops[own] = StoreBatch::Op{false, "for cat"};
    if (row.known) batch.holds[7] = StoreBatch::Hold{row.open, {held, own}};
    const test_support::FaultFile faults(state.native + ".faults", true);
    if (row.refused) faults.fill("cat/unsent");
    bool wrote = false;
    EXPECT_EQ(batch.land(
                  root, [](const char*, const std::string&, uint32_t) {}, wrote),
              !row.refused && row.removed);
    EXPECT_EQ(state.exists("bob/unconfirmed/5.txt"), !row.removed);
    EXPECT_EQ(batch.ops.count(held), row.removed ? 0u : 1u);
    EXPECT_FALSE(batch.blocked);
  }
}

// A request's copy made as a second name of another file (a box's copy of
// a broadcast) waits for the request like its other writes: a refused
// request's copy never lands in one box without it; once there is room it
// lands as the same second name.
TEST(StoreBatchHolds, ACopyMadeAsASecondNameWaitsForTheRequestThatNotedIt) {
  struct Row {
    const char* name;
    bool known;    // the store keeps the hold
    bool open;     // the request is placed or taken back
    bool refused;  // the request's write in another box does not fit
    bool linked;
  };
  const Row rows[] = {
      {"placed, its writes land", true, false, false, true},
      {"placed, a write refused", true, false, true, false},
      {"being placed", true, true, false, false},
      {"released, a write refused", false, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TestState state("storebatch-heldlinks");
    state.write("amy/unsent/5.txt", "the earlier broadcast");
    const std::string root = state.windows;
    const std::string source = root + "/broadcast/5.txt", copy = root + "/amy/unsent/5.txt",
                      other = root + "/cat/unsent/5.txt";
    StoreBatch batch;
    batch.ops[source] = StoreBatch::Op{false, "the broadcast"};
    batch.ops[copy] = StoreBatch::Op{false, "the broadcast"};
    batch.ops[copy].linkFrom = source;
    batch.ops[other] = StoreBatch::Op{false, "for cat"};
    for (const std::string& path : {source, copy, other}) batch.ops[path].hold = 7;
    if (row.known) batch.holds[7] = StoreBatch::Hold{row.open, {source, copy, other}};
    {
      const test_support::FaultFile faults(state.native + ".faults", true);
      if (row.refused) faults.fill("cat/unsent");
      bool wrote = false;
      batch.land(
          root, [](const char*, const std::string&, uint32_t) {}, wrote);
    }
    EXPECT_EQ(state.read("amy/unsent/5.txt"),
              row.linked ? "the broadcast" : "the earlier broadcast");
    EXPECT_TRUE(temporariesIn(state.native + "/amy/unsent").empty());
    if (row.linked) continue;
    batch.holds[7].open = false;
    land(batch, root);
    EXPECT_TRUE(std::filesystem::equivalent(state.native + "/broadcast/5.txt",
                                            state.native + "/amy/unsent/5.txt"));
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A broadcast's file, a box's copy of it and that copy's held copy, each a
// second name of the one before, below one state folder.
struct CopyChain {
  explicit CopyChain(const TestState& state)
      : root(state.windows),
        broadcast(root + "/broadcast/5.txt"),
        copy(root + "/box/unsent/5.txt"),
        held(root + "/box/unconfirmed/5.txt") {
    state.write("box/unsent/1.txt", "makes the folders");
    state.write("box/unconfirmed/1.txt", "makes the folders");
  }
  // The copy (noted under `copyHold`) and the held copy, in one batch; the
  // broadcast's file too unless it is on disk already.
  void note(StoreBatch& batch, bool broadcastOnDisk, uint64_t copyHold) const {
    if (!broadcastOnDisk) batch.ops[broadcast] = StoreBatch::Op{false, "the broadcast"};
    batch.ops[copy] = StoreBatch::Op{false, "the broadcast"};
    batch.ops[copy].linkFrom = broadcast;
    batch.ops[copy].hold = copyHold;
    batch.ops[held] = StoreBatch::Op{false, "the broadcast"};
    batch.ops[held].linkFrom = copy;
  }
  std::vector<std::string> land(StoreBatch& batch) const {
    std::vector<std::string> failures;
    bool wrote = false;
    batch.land(
        root,
        [&](const char* what, const std::string& path, uint32_t error) {
          failures.push_back(std::string(what) + " " + path + ": " + platform::errorText(error));
        },
        wrote);
    return failures;
  }

  std::string root, broadcast, copy, held;
};

uintmax_t namesOf(const TestState& state, const std::string& relative) {
  return fs::hard_link_count(state.file(relative));
}

// A fetch hands out a box's copy of a broadcast that is still to be made a
// second name of the broadcast's file, and both wait for the same landing:
// the held copy is made from the copy's new name, so both land as names of
// the broadcast's file and no failure is noted. A copy that waits for its
// request keeps its held copy back with it (a held copy alone would read as
// received), and both land once the request is decided.
TEST(StoreBatchLinks, AHeldCopyOfACopyMadeInTheSameLandingFindsIt) {
  struct Row {
    const char* name;
    bool broadcastOnDisk;
    bool copyWaits;  // the broadcast's request is still being placed
  };
  const Row rows[] = {
      {"broadcast in the same landing", false, false},
      {"broadcast on disk", true, false},
      {"copy waits for its request", false, true},
      {"copy on disk waits for its request", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TestState state("storebatch-chain");
    const CopyChain chain(state);
    if (row.broadcastOnDisk) state.write("broadcast/5.txt", "the broadcast");
    StoreBatch batch;
    chain.note(batch, row.broadcastOnDisk, 7);
    batch.holds[7] = StoreBatch::Hold{row.copyWaits, {chain.copy}};
    EXPECT_EQ(chain.land(batch), std::vector<std::string>());
    EXPECT_FALSE(batch.blocked);
    EXPECT_EQ(state.exists("box/unsent/5.txt"), !row.copyWaits);
    EXPECT_EQ(state.exists("box/unconfirmed/5.txt"), !row.copyWaits);
    if (row.copyWaits) {
      EXPECT_EQ(batch.ops.size(), 2u);
      batch.holds[7].open = false;
      EXPECT_EQ(chain.land(batch), std::vector<std::string>());
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(state.read("box/unconfirmed/5.txt"), "the broadcast");
    EXPECT_EQ(namesOf(state, "broadcast/5.txt"), 3u);
    EXPECT_TRUE(temporariesIn(state.file("box/unsent")).empty());
    EXPECT_TRUE(temporariesIn(state.file("box/unconfirmed")).empty());
  }
}

// Where a file may have no more names (EMLINK), the copy or held copy that
// would be one is written with its own text in the same landing: no
// failure is noted and nothing waits for a later landing. A held copy made
// from a copy written so is that copy's second name.
TEST(StoreBatchLinks, ACopyWhoseNameCannotBeMadeIsWrittenWithItsOwnText) {
  struct Row {
    const char* name;
    bool broadcastOnDisk;
    const char* limited;  // the paths whose files take no more names
    uintmax_t broadcastNames, copyNames, heldNames;
  };
  const Row rows[] = {
      {"the broadcast's file", false, "/broadcast/", 1, 2, 2},
      {"every name of the broadcast's file on disk", true, "/5.txt", 2, 2, 1},
      {"every file", false, "storebatch-limit", 1, 1, 1},
      {"the held copy only", false, "/unconfirmed/", 2, 2, 1},
      {"the held copy of a copy on disk", true, "/unconfirmed/", 2, 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TestState state("storebatch-limit");
    const CopyChain chain(state);
    StoreBatch batch;
    if (row.broadcastOnDisk) {
      state.write("broadcast/5.txt", "the broadcast");
      fs::create_hard_link(state.file("broadcast/5.txt"), state.file("box/unsent/5.txt"));
      batch.ops[chain.held] = StoreBatch::Op{false, "the broadcast"};
      batch.ops[chain.held].linkFrom = chain.copy;
    } else {
      chain.note(batch, false, 0);
    }
    const test_support::FaultFile faults(state.native + ".faults", true);
    faults.limitLinks(row.limited);
    EXPECT_EQ(chain.land(batch), std::vector<std::string>());
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.unwritten.empty());
    for (const char* file : {"broadcast/5.txt", "box/unsent/5.txt", "box/unconfirmed/5.txt"}) {
      EXPECT_EQ(state.read(file), "the broadcast") << file;
    }
    EXPECT_EQ(namesOf(state, "broadcast/5.txt"), row.broadcastNames);
    EXPECT_EQ(namesOf(state, "box/unsent/5.txt"), row.copyNames);
    EXPECT_EQ(namesOf(state, "box/unconfirmed/5.txt"), row.heldNames);
    EXPECT_TRUE(temporariesIn(state.file("box/unsent")).empty());
    EXPECT_TRUE(temporariesIn(state.file("box/unconfirmed")).empty());
  }
}

// A broadcast whose file takes no more names reaches more boxes than that:
// the first box's copy is written with its own text and the others become
// its names, one file for all of them, in the same landing.
TEST(StoreBatchLinks, CopiesOfAFileAtItsLimitShareOneFileOfTheirOwn) {
  const TestState state("storebatch-spare");
  const std::string root = state.windows, broadcast = root + "/broadcast/5.txt";
  state.write("broadcast/5.txt", "the broadcast");
  StoreBatch batch;
  const std::vector<std::string> boxes = {"amy", "ann", "abe"};
  for (const std::string& box : boxes) {
    state.write(box + "/unsent/1.txt", "makes the folder");
    StoreBatch::Op copy{false, "the broadcast"};
    copy.linkFrom = broadcast;
    batch.ops[root + "/" + box + "/unsent/5.txt"] = copy;
  }
  const test_support::FaultFile faults(state.native + ".faults", true);
  faults.limitLinks("/broadcast/");
  land(batch, root);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(namesOf(state, "broadcast/5.txt"), 1u);
  for (const std::string& box : boxes) {
    SCOPED_TRACE(box);
    EXPECT_EQ(state.read(box + "/unsent/5.txt"), "the broadcast");
    EXPECT_EQ(namesOf(state, box + "/unsent/5.txt"), boxes.size());
    EXPECT_TRUE(temporariesIn(state.file(box + "/unsent")).empty());
  }
}

}  // namespace

namespace {

// A broadcast's fan-out lands its copies a part at a time: where its file
// takes no more names, each landing's copies become names of the file an
// earlier landing wrote with its own text, by a name of it that still
// holds their text. Where no such name is left (removed, rewritten, its
// box removed before the links) or the file takes no more names itself,
// the next copy is written with its own text and the others share that
// one. Names removed in the landing that links to them leave the file to
// the names made there, which the landing after shares.
TEST(StoreBatchLinks, CopiesOfAFileAtItsLimitShareOneFileAcrossLandings) {
  enum class Then { kNothing, kRemoved, kRewritten, kRemovedAlongside, kBoxesGoneAlongside, kFull };
  struct Row {
    const char* name;
    Then then;
    uintmax_t secondNames, thirdNames;  // of the second landing's copies, the third's
  };
  const Row rows[] = {
      {"the first landing's names stay", Then::kNothing, 4, 5},
      {"its names removed by a landing before", Then::kRemoved, 2, 3},
      {"its names rewritten by a landing before", Then::kRewritten, 2, 3},
      {"its names removed by the landing that links", Then::kRemovedAlongside, 2, 3},
      {"its boxes removed by the landing that links", Then::kBoxesGoneAlongside, 2, 3},
      {"the shared file takes no more names", Then::kFull, 2, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TestState state("storebatch-kept");
    const std::string root = state.windows;
    state.write("broadcast/5.txt", "the broadcast");
    for (const std::string box : {"amy", "ann", "bob", "cat", "dan"}) {
      state.write(box + "/unsent/1.txt", "makes the folder");
    }
    const test_support::FaultFile faults(state.native + ".faults", true);
    faults.limitLinks("/broadcast/");
    const auto path = [&](const std::string& box) { return root + "/" + box + "/unsent/5.txt"; };
    const auto noteCopies = [&](StoreBatch& batch, const std::vector<std::string>& boxes) {
      for (const std::string& box : boxes) {
        StoreBatch::Op copy{false, "the broadcast"};
        copy.linkFrom = root + "/broadcast/5.txt";
        batch.ops[path(box)] = copy;
      }
    };
    // As the store does, each landing takes what the one before kept.
    StoreBatch first, second, third;
    noteCopies(first, {"amy", "ann"});
    land(first, root);
    ASSERT_EQ(namesOf(state, "amy/unsent/5.txt"), 2u);
    second.spares = first.spares;
    if (row.then == Then::kRemoved || row.then == Then::kRewritten) {
      StoreBatch between;
      between.spares = first.spares;
      for (const char* box : {"amy", "ann"}) {
        between.ops[path(box)] = StoreBatch::Op{row.then == Then::kRemoved, "another message"};
      }
      land(between, root);
      second.spares = between.spares;
    }
    if (row.then == Then::kRemovedAlongside) {
      for (const char* box : {"amy", "ann"}) second.ops[path(box)] = StoreBatch::Op{true, ""};
    }
    if (row.then == Then::kBoxesGoneAlongside) second.trees = {root + "/amy", root + "/ann"};
    if (row.then == Then::kFull) {
      faults.limitLinks("/amy/");
      faults.limitLinks("/ann/");
    }
    noteCopies(second, {"bob", "cat"});
    land(second, root);
    EXPECT_EQ(namesOf(state, "bob/unsent/5.txt"), row.secondNames);
    third.spares = second.spares;
    noteCopies(third, {"dan"});
    land(third, root);
    EXPECT_TRUE(third.empty());
    EXPECT_EQ(namesOf(state, "dan/unsent/5.txt"), row.thirdNames);
    EXPECT_TRUE(fs::equivalent(state.file("bob/unsent/5.txt"), state.file("dan/unsent/5.txt")));
    for (const std::string box : {"bob", "cat", "dan"}) {
      EXPECT_EQ(state.read(box + "/unsent/5.txt"), "the broadcast") << box;
      EXPECT_TRUE(temporariesIn(state.file(box + "/unsent")).empty()) << box;
    }
    if (row.then == Then::kRewritten) {
      EXPECT_EQ(state.read("ann/unsent/5.txt"), "another message");
    }
    EXPECT_EQ(namesOf(state, "broadcast/5.txt"), 1u);
  }
}

}  // namespace
