#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "relayhub/RHBackup.h"
#include "relayhub/TestState.h"
#include "support/FaultFile.h"

using relayhub_test::TestState;
using Vemora::Address;
using Vemora::RHBackup;

namespace {

class RHBackupTest : public ::testing::Test {
 protected:
  RHBackupTest() { store.setDirectory(state.windows); }
  TestState state;
  RHBackup store;
};

TEST_F(RHBackupTest, FilesLandWhereTheLayoutSays) {
  const Address a("agent", "pc7");
  EXPECT_FALSE(store.isWritten());
  ASSERT_TRUE(store.writeBox(a, "box"));
  EXPECT_TRUE(store.isWritten());
  ASSERT_TRUE(store.writeUnsent(a, 42, "pending"));
  ASSERT_TRUE(store.writeUnconfirmed(a, 42, "held"));
  ASSERT_TRUE(store.writeBroadcast(7, "wide"));
  EXPECT_EQ(state.read("msgboxes/agent__pc7/msgbox.txt"), "box");
  EXPECT_EQ(state.read("msgboxes/agent__pc7/unsent/42.txt"), "pending");
  EXPECT_EQ(state.read("msgboxes/agent__pc7/unconfirmed/42.txt"), "held");
  EXPECT_EQ(state.read("broadcast/7.txt"), "wide");

  EXPECT_EQ(store.listBoxes(), std::set<std::string>{"agent__pc7"});
  EXPECT_EQ(store.listUnsent(a), std::set<std::string>{"42.txt"});
  EXPECT_EQ(store.listUnconfirmed(a), std::set<std::string>{"42.txt"});
  EXPECT_EQ(store.listBroadcasts(), std::set<std::string>{"7.txt"});
  std::string text;
  EXPECT_TRUE(store.readBox("agent__pc7", text));
  EXPECT_EQ(text, "box");
  EXPECT_TRUE(store.readUnsent(a, "42.txt", text));
  EXPECT_EQ(text, "pending");

  EXPECT_TRUE(store.removeMessage(a, 42));
  EXPECT_FALSE(state.exists("msgboxes/agent__pc7/unsent/42.txt"));
  EXPECT_FALSE(state.exists("msgboxes/agent__pc7/unconfirmed/42.txt"));
  // Removing what is not there counts as done.
  EXPECT_TRUE(store.removeMessage(a, 42));
  EXPECT_TRUE(store.removeBroadcast(7));
  EXPECT_FALSE(state.exists("broadcast/7.txt"));
  EXPECT_TRUE(store.removeBox(a));
  EXPECT_FALSE(state.exists("msgboxes/agent__pc7"));
  EXPECT_FALSE(store.readBox("agent__pc7", text));
}

TEST_F(RHBackupTest, RemoveMessageWithOnlyAnUnsentCopy) {
  const Address a("x", "y");
  ASSERT_TRUE(store.writeUnsent(a, 5, "m"));
  EXPECT_TRUE(store.removeMessage(a, 5));
  EXPECT_FALSE(state.exists("msgboxes/x__y/unsent/5.txt"));
}

// Refused at once, whether written on the spot or noted for the sync
// thread: a folder in the file's place, a read-only file, a file on the
// folder's way.
TEST_F(RHBackupTest, AWriteThatCannotLandIsRefusedAtOnce) {
  struct Case {
    const char* name;
    const char* blocker;  // written before the store
    bool readOnly;
  };
  const Case cases[] = {
      {"folder", "msgboxes/a__b/msgbox.txt/blocker", false},
      {"read-only file", "msgboxes/a__b/msgbox.txt", true},
      {"file on the way", "msgboxes/a__b", false},
  };
  for (const bool group : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (group ? " (group commit)" : ""));
      TestState fresh("state-refused");
      RHBackup box;
      box.setDirectory(fresh.windows);
      fresh.write(c.blocker, "x");
      if (c.readOnly) {
        std::filesystem::permissions(fresh.file(c.blocker), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
      }
      box.setGroupCommit(group);
      EXPECT_FALSE(box.writeBox(Address("a", "b"), "text"));
      EXPECT_FALSE(box.hasPending());
      EXPECT_TRUE(box.sync());
      EXPECT_FALSE(box.isWritten());
      box.setGroupCommit(false);
    }
  }
}

// Every temporary file below the state directory (prepared writes).
std::vector<std::string> temporaries(const TestState& state) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(state.native)) {
    if (e.path().filename().string().rfind("~", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

TEST_F(RHBackupTest, GroupCommitLandsEverythingAtTheSync) {
  const Address a("agent", "pc7");
  ASSERT_TRUE(store.writeUnsent(a, 1, "old"));
  ASSERT_TRUE(store.writeUnsent(a, 2, "going"));
  store.setGroupCommit(true);
  EXPECT_FALSE(store.hasPending());

  ASSERT_TRUE(store.writeUnsent(a, 1, "new"));
  ASSERT_TRUE(store.writeUnconfirmed(a, 3, "held"));
  ASSERT_TRUE(store.writeBroadcast(9, "wide"));
  EXPECT_TRUE(store.removeMessage(a, 2));
  EXPECT_TRUE(store.hasUnlanded());
  // Until the sync the disk holds the state of the last sync, whole.
  EXPECT_EQ(state.read("msgboxes/agent__pc7/unsent/1.txt"), "old");
  EXPECT_TRUE(state.exists("msgboxes/agent__pc7/unsent/2.txt"));
  EXPECT_FALSE(state.exists("msgboxes/agent__pc7/unconfirmed/3.txt"));
  EXPECT_FALSE(state.exists("broadcast/9.txt"));

  ASSERT_TRUE(store.sync());
  EXPECT_FALSE(store.hasPending());
  EXPECT_EQ(state.read("msgboxes/agent__pc7/unsent/1.txt"), "new");
  EXPECT_FALSE(state.exists("msgboxes/agent__pc7/unsent/2.txt"));
  EXPECT_EQ(state.read("msgboxes/agent__pc7/unconfirmed/3.txt"), "held");
  EXPECT_EQ(state.read("broadcast/9.txt"), "wide");
  EXPECT_TRUE(temporaries(state).empty());
}

TEST_F(RHBackupTest, GroupCommitKeepsTheLastOperationOnAPath) {
  const Address a("x", "y");
  store.setGroupCommit(true);
  // Removed, then written again (a message placed anew under its id).
  ASSERT_TRUE(store.writeUnsent(a, 5, "first"));
  EXPECT_TRUE(store.removeMessage(a, 5));
  ASSERT_TRUE(store.writeUnsent(a, 5, "second"));
  // Written, then removed before any sync: nothing is left of it.
  ASSERT_TRUE(store.writeUnconfirmed(a, 6, "brief"));
  EXPECT_TRUE(store.removeMessage(a, 6));
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/5.txt"), "second");
  EXPECT_FALSE(state.exists("msgboxes/x__y/unconfirmed/6.txt"));
  EXPECT_TRUE(temporaries(state).empty());

  // A box removed with prepared writes inside is gone with them.
  ASSERT_TRUE(store.writeUnsent(a, 7, "late"));
  EXPECT_TRUE(store.removeBox(a));
  ASSERT_TRUE(store.sync());
  EXPECT_FALSE(state.exists("msgboxes/x__y"));
}

TEST_F(RHBackupTest, AFailedRenameStaysPreparedUntilItLands) {
  const Address a("a", "b");
  store.setGroupCommit(true);
  ASSERT_TRUE(store.writeBox(a, "text"));
  EXPECT_FALSE(store.isWritten());
  // The file's place is taken by a folder before the sync: the rename fails.
  state.write("msgboxes/a__b/msgbox.txt/blocker", "x");
  EXPECT_FALSE(store.sync());
  EXPECT_FALSE(store.isWritten());
  EXPECT_TRUE(store.hasUnlanded());
  EXPECT_TRUE(temporaries(state).empty());
  // Once the way is free the next sync carries the write out.
  std::filesystem::remove_all(state.file("msgboxes/a__b/msgbox.txt"));
  ASSERT_TRUE(store.writeUnsent(a, 1, "m"));
  ASSERT_TRUE(store.sync());
  EXPECT_TRUE(store.isWritten());
  EXPECT_EQ(state.read("msgboxes/a__b/msgbox.txt"), "text");
  EXPECT_EQ(state.read("msgboxes/a__b/unsent/1.txt"), "m");
  EXPECT_FALSE(store.hasPending());
}

// One prepared batch: message 1 moves from unsent to unconfirmed, 2 is new,
// 3 goes, and broadcast 9 is stored. Whichever step of the sync fails, the
// disk keeps a state the batch allows (the moving message is never in
// neither folder), the whole batch stays prepared, and the next sync lands
// it as if nothing had failed.
TEST_F(RHBackupTest, AFailedSyncStepLeavesTheBatchForTheNext) {
  struct Case {
    const char* op;
    const char* path;
    bool unsentGone;  // the removal of 3 was done in the failing landing
  };
  // A failed write stops only itself: the removals go on (they free space
  // on a full disk).
  const Case cases[] = {
      {"sync", "unconfirmed/~1", true},        // a temporary's data
      {"sync", "broadcast/~9", true},          // another one's
      {"rename", "unsent/2.txt", true},        // a rename
      {"unlink", "unsent/3.txt", false},       // a removal
      {"sync", "msgboxes/x__y/unsent", true},  // a folder's entries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    TestState fresh("state-fault");
    RHBackup box;
    box.setDirectory(fresh.windows);
    const Address a("x", "y");
    ASSERT_TRUE(box.writeUnsent(a, 1, "one"));
    ASSERT_TRUE(box.writeUnsent(a, 3, "three"));
    box.setGroupCommit(true);
    ASSERT_TRUE(box.writeUnconfirmed(a, 1, "one held"));
    ASSERT_TRUE(box.writeUnsent(a, 2, "two"));
    ASSERT_TRUE(box.removeMessage(a, 3));
    ASSERT_TRUE(box.writeBroadcast(9, "wide"));
    const test_support::FaultFile faults(fresh.native + ".faults", true);
    faults.failNext(c.op, c.path);
    EXPECT_FALSE(box.sync());
    EXPECT_EQ(faults.left(), "");
    EXPECT_TRUE(fresh.exists("msgboxes/x__y/unsent/1.txt"));
    EXPECT_EQ(fresh.exists("msgboxes/x__y/unsent/3.txt"), !c.unsentGone);
    EXPECT_TRUE(box.hasPending());
    ASSERT_TRUE(box.sync());
    EXPECT_FALSE(box.hasPending());
    EXPECT_EQ(fresh.read("msgboxes/x__y/unconfirmed/1.txt"), "one held");
    EXPECT_EQ(fresh.read("msgboxes/x__y/unsent/2.txt"), "two");
    EXPECT_FALSE(fresh.exists("msgboxes/x__y/unsent/3.txt"));
    EXPECT_EQ(fresh.read("broadcast/9.txt"), "wide");
    EXPECT_TRUE(temporaries(fresh).empty());
    box.setGroupCommit(false);
  }
}

// A full disk refuses only the writes that do not fit: removals free
// space, and each request learns whether what it stands on landed.
TEST_F(RHBackupTest, AFullDiskStopsOnlyTheWritesThatDoNotFit) {
  const Address a("x", "y");
  const Address b("p", "q");
  ASSERT_TRUE(store.writeUnsent(a, 5, "five"));
  ASSERT_TRUE(store.writeUnconfirmed(a, 4, "four held"));
  store.setGroupCommit(true);
  const auto request = [this](const std::function<void()>& body) {
    store.beginRequest();
    body();
    return store.endRequest();
  };
  const auto refused = request([&] { ASSERT_TRUE(store.writeUnsent(a, 2, "two")); });
  const auto removal = request([&] { ASSERT_TRUE(store.removeMessage(a, 5)); });
  const auto fits = request([&] { ASSERT_TRUE(store.writeUnsent(a, 3, "three")); });
  // A message moving back to unsent: its held copy stays until it lands,
  // and so does the reply of the request that removed it.
  ASSERT_TRUE(store.writeUnsent(a, 4, "four"));
  const auto heldBehind = request([&] { ASSERT_TRUE(store.removeUnconfirmed(a, 4)); });
  // A message in a box whose file does not fit stands on that file.
  ASSERT_TRUE(store.writeBox(b, "box"));
  const auto newBox = request([&] { ASSERT_TRUE(store.writeUnsent(b, 7, "seven")); });
  const test_support::FaultFile faults(state.native + ".faults", true);
  for (const char* full : {"unsent/~2.", "unsent/~4.", "~msgbox"}) faults.fill(full);
  const uint64_t batch = store.openBatch();
  EXPECT_FALSE(store.sync());
  using State = RHBackup::BatchState;
  EXPECT_EQ(store.batchState(batch), State::kFailed);
  EXPECT_EQ(store.batchState(batch, refused), State::kFailed);
  EXPECT_EQ(store.batchState(batch, removal), State::kLanded);
  EXPECT_EQ(store.batchState(batch, fits), State::kLanded);
  EXPECT_EQ(store.batchState(batch, newBox), State::kFailed);
  EXPECT_EQ(store.batchState(batch, heldBehind), State::kFailed);
  EXPECT_FALSE(state.exists("msgboxes/x__y/unsent/5.txt"));
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/3.txt"), "three");
  EXPECT_EQ(state.read("msgboxes/p__q/unsent/7.txt"), "seven");
  EXPECT_EQ(state.read("msgboxes/x__y/unconfirmed/4.txt"), "four held");
  EXPECT_FALSE(state.exists("msgboxes/x__y/unsent/2.txt"));

  // The refused write is the request's own until another one writes it.
  EXPECT_TRUE(store.isUnsentOwn(a, 2, refused));
  EXPECT_FALSE(store.isUnsentOwn(a, 3, fits));
  ASSERT_TRUE(store.writeUnsent(a, 2, "two again"));
  EXPECT_FALSE(store.isUnsentOwn(a, 2, refused));
  // Watched, a write that landed stays the request's own until another
  // request writes or removes the file.
  store.watch(fits);
  EXPECT_TRUE(store.isUnsentOwn(a, 3, fits));
  ASSERT_TRUE(store.removeUnsent(a, 3));
  EXPECT_FALSE(store.isUnsentOwn(a, 3, fits));
  store.unwatch(fits);

  for (const char* full : {"unsent/~2.", "unsent/~4.", "~msgbox"}) faults.makeRoom(full);
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/2.txt"), "two again");
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/4.txt"), "four");
  EXPECT_FALSE(state.exists("msgboxes/x__y/unconfirmed/4.txt"));
  EXPECT_EQ(state.read("msgboxes/p__q/msgbox.txt"), "box");
  EXPECT_TRUE(temporaries(state).empty());
  store.setGroupCommit(false);
}

// A removal that a refused write of the same file supersedes in the batch
// has not landed (the old file is still there): the reply that stands on
// the removal waits, since a file counts as unlanded from its oldest
// serial noted and not landed. And a message's copies are untouched for a
// request only while nothing was noted on them after its own last change.
TEST_F(RHBackupTest, ARemovalSupersededByARefusedWriteHoldsBackItsReply) {
  const Address a("x", "y");
  ASSERT_TRUE(store.writeUnsent(a, 9, "old"));
  store.setGroupCommit(true);
  const auto request = [this](const std::function<void()>& body) {
    store.beginRequest();
    body();
    return store.endRequest();
  };
  const auto cleared = request([&] { ASSERT_TRUE(store.removeMessage(a, 9)); });
  EXPECT_TRUE(store.isMessageUntouched(a, 9, cleared));
  const auto refused = request([&] { ASSERT_TRUE(store.writeUnsent(a, 9, "new")); });
  EXPECT_FALSE(store.isMessageUntouched(a, 9, cleared));
  EXPECT_TRUE(store.isMessageUntouched(a, 9, refused));
  const test_support::FaultFile faults(state.native + ".faults", true);
  faults.fill("unsent/~9.");
  const uint64_t batch = store.openBatch();
  EXPECT_FALSE(store.sync());
  EXPECT_EQ(store.batchState(batch, refused), RHBackup::BatchState::kFailed);
  EXPECT_EQ(store.batchState(batch, cleared), RHBackup::BatchState::kFailed)
      << "answered while the cleared file is on disk";
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/9.txt"), "old");
  EXPECT_TRUE(store.isMessageUntouched(a, 9, refused));
  ASSERT_TRUE(store.removeUnsent(a, 9));
  EXPECT_FALSE(store.isMessageUntouched(a, 9, refused));
  ASSERT_TRUE(store.sync());
  EXPECT_FALSE(state.exists("msgboxes/x__y/unsent/9.txt"));
  EXPECT_TRUE(store.isMessageUntouched(a, 9, refused));
  faults.makeRoom("unsent/~9.");
  store.setGroupCommit(false);
}

// A held copy of the text of its message's unsent copy is a second name of
// that file: it lands on a full disk, and from the unsent copy's temporary
// when both land together. Given other contents since, or when no link can
// be made, it is written with its own text.
TEST_F(RHBackupTest, AHeldCopyOfTheUnsentTextTakesNoRoom) {
  struct Case {
    const char* name;
    bool unsentBefore;    // the unsent copy landed before the held copy was noted
    bool full;            // no new file fits in the box
    const char* fault;    // a link that fails once ("" for none)
    const char* rewrite;  // the unsent copy's new text, noted after the held copy
    bool needed;          // the request stands on the held copy
    bool firstSync;       // the first sync lands the held copy
    uintmax_t names;      // of the held copy's file once it landed
  };
  const std::vector<Case> cases = {
      {"unsent copy on disk, disk full", true, true, "", "", true, true, 2},
      {"unsent copy in the same batch", false, false, "", "", false, true, 2},
      {"unsent copy rewritten since", false, false, "", "other", false, true, 1},
      {"no link can be made", true, false, "unconfirmed/~5.", "", true, false, 1},
  };
  const Address a("x", "y");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestState fresh("state-held");
    RHBackup box;
    box.setDirectory(fresh.windows);
    ASSERT_TRUE(box.writeUnsent(a, 1, "made the folders"));
    ASSERT_TRUE(box.writeUnconfirmed(a, 1, "made the folders"));
    if (c.unsentBefore) {
      ASSERT_TRUE(box.writeUnsent(a, 5, "five"));
    }
    box.setGroupCommit(true);
    const test_support::FaultFile faults(fresh.native + ".faults", true);
    if (!c.unsentBefore) {
      ASSERT_TRUE(box.writeUnsent(a, 5, "five"));
    }
    box.beginRequest();
    ASSERT_TRUE(box.writeUnconfirmed(a, 5, "five", true));
    const auto needs = box.endRequest();
    EXPECT_EQ(needs.size(), c.needed ? 1u : 0u);
    if (*c.rewrite != '\0') {
      ASSERT_TRUE(box.writeUnsent(a, 5, c.rewrite));
    }
    if (c.full) faults.fill("msgboxes");
    if (*c.fault != '\0') faults.failNext("link", c.fault);
    EXPECT_EQ(box.sync(), c.firstSync);
    if (!c.firstSync) {
      EXPECT_TRUE(box.sync());
    }
    const std::string held = fresh.file("msgboxes/x__y/unconfirmed/5.txt");
    EXPECT_EQ(fresh.read("msgboxes/x__y/unconfirmed/5.txt"), "five");
    EXPECT_EQ(std::filesystem::hard_link_count(held), c.names);
    EXPECT_TRUE(temporaries(fresh).empty());
    if (c.full) faults.makeRoom("msgboxes");
    box.setGroupCommit(false);
  }
}

// A box's copy of a broadcast is a second name of the broadcast's file, made
// in the landing that writes that file or a later one, and so is a held
// copy made from it; one whose broadcast file changes or goes before it
// landed is written with its own text instead.
TEST_F(RHBackupTest, ABoxsBroadcastCopyIsASecondNameOfTheBroadcastsFile) {
  struct Case {
    const char* name;
    bool broadcastBefore;  // the broadcast file landed before the copy was noted
    bool full;             // no new file fits in the box
    bool held;             // the copy is handed out in the same batch
    const char* then;      // the broadcast file afterwards: "" kept, "rewrite", "remove"
    uintmax_t names;       // of the box's copy once it landed
  };
  const std::vector<Case> cases = {
      {"broadcast on disk, disk full", true, true, false, "", 2},
      {"broadcast in the same batch", false, false, false, "", 2},
      {"handed out in the same batch", false, false, true, "", 3},
      {"broadcast rewritten since", false, false, true, "rewrite", 2},
      {"broadcast removed since", true, false, false, "remove", 1},
  };
  const Address a("x", "y");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestState fresh("state-wide");
    RHBackup box;
    box.setDirectory(fresh.windows);
    ASSERT_TRUE(box.writeUnsent(a, 1, "made the folders"));
    ASSERT_TRUE(box.writeUnconfirmed(a, 1, "made the folders"));
    if (c.broadcastBefore) {
      ASSERT_TRUE(box.writeBroadcast(5, "wide"));
    }
    box.setGroupCommit(true);
    const test_support::FaultFile faults(fresh.native + ".faults", true);
    if (!c.broadcastBefore) {
      ASSERT_TRUE(box.writeBroadcast(5, "wide"));
    }
    ASSERT_TRUE(box.writeUnsentLinked(a, 5, "wide"));
    if (c.held) {
      ASSERT_TRUE(box.writeUnconfirmed(a, 5, "wide", true));
    }
    if (std::string(c.then) == "rewrite") {
      ASSERT_TRUE(box.writeBroadcast(5, "newer"));
    } else if (std::string(c.then) == "remove") {
      ASSERT_TRUE(box.removeBroadcast(5));
    }
    if (c.full) faults.fill("msgboxes");
    EXPECT_TRUE(box.sync());
    const std::string copy = fresh.file("msgboxes/x__y/unsent/5.txt");
    EXPECT_EQ(fresh.read("msgboxes/x__y/unsent/5.txt"), "wide");
    EXPECT_EQ(std::filesystem::hard_link_count(copy), c.names);
    if (c.held) {
      EXPECT_EQ(fresh.read("msgboxes/x__y/unconfirmed/5.txt"), "wide");
      EXPECT_TRUE(std::filesystem::equivalent(copy, fresh.file("msgboxes/x__y/unconfirmed/5.txt")));
    }
    if (std::string(c.then) == "rewrite") {
      EXPECT_EQ(fresh.read("broadcast/5.txt"), "newer");
    }
    EXPECT_TRUE(temporaries(fresh).empty());
    if (c.full) faults.makeRoom("msgboxes");
    box.setGroupCommit(false);
  }
}

// Notes broadcast 7 ("wide") and its copies for boxes b1001 to b1000 +
// `boxes` as one request; returns what its reply stands on.
std::map<std::string, uint64_t> noteBroadcast(RHBackup& store, int boxes) {
  store.beginRequest();
  EXPECT_TRUE(store.writeBroadcast(7, "wide"));
  for (int i = 1; i <= boxes; ++i) {
    EXPECT_TRUE(store.writeUnsentLinked(Address("b" + std::to_string(1000 + i), "y"), 7, "wide"));
  }
  return store.endRequest();
}

// Waits until `done` holds; false when 20 s ran out.
bool waitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A broadcast to many boxes holds up only its own reply: its copies land
// after its file, a part at a time beside whatever else is noted, and its
// reply waits until the last copy has landed. Both requests are noted
// while an earlier landing is held, so they share one batch; the last
// box's folder cannot be synced until the test lets it.
TEST_F(RHBackupTest, ABroadcastsCopiesHoldUpOnlyItsOwnReply) {
  const test_support::FaultFile faults(state.native + ".faults", true);
  store.setGroupCommit(true);
  const auto request = [this](const std::function<void()>& body) {
    store.beginRequest();
    body();
    return store.endRequest();
  };
  faults.hold("gate__y");
  request([&] { ASSERT_TRUE(store.writeUnsent(Address("gate", "y"), 1, "first")); });
  store.requestSync(store.openBatch());
  ASSERT_TRUE(faults.waitHeld());
  constexpr int kBoxes = 600;  // more than two landings' worth
  std::vector<Address> boxes;
  for (int i = 1; i < kBoxes; ++i) boxes.emplace_back("b" + std::to_string(1000 + i), "y");
  boxes.emplace_back("zz", "y");
  faults.hold("zz__y");
  const auto wide = request([&] {
    ASSERT_TRUE(store.writeBroadcast(7, "wide"));
    for (const Address& box : boxes) ASSERT_TRUE(store.writeUnsentLinked(box, 7, "wide"));
  });
  const auto other =
      request([&] { ASSERT_TRUE(store.writeUnsent(Address("other", "y"), 2, "plain")); });
  const uint64_t batch = store.openBatch();
  faults.release("gate__y");
  store.requestSync(batch);
  EXPECT_TRUE(store.waitLanded(batch, 20000)) << "the other reply waits for the copies";
  EXPECT_EQ(store.batchState(batch, other), RHBackup::BatchState::kLanded);
  EXPECT_EQ(state.read("msgboxes/other__y/unsent/2.txt"), "plain");
  EXPECT_EQ(store.batchState(batch, wide), RHBackup::BatchState::kWaiting);
  EXPECT_EQ(state.read("broadcast/7.txt"), "wide");
  EXPECT_FALSE(state.exists("msgboxes/zz__y/unsent/7.txt"));
  faults.release("zz__y");
  EXPECT_TRUE(
      waitUntil([&] { return store.batchState(batch, wide) != RHBackup::BatchState::kWaiting; }));
  EXPECT_EQ(store.batchState(batch, wide), RHBackup::BatchState::kLanded);
  EXPECT_EQ(std::filesystem::hard_link_count(state.file("broadcast/7.txt")), kBoxes + 1u);
  EXPECT_FALSE(store.hasUnlanded());
  EXPECT_TRUE(temporaries(state).empty());
  store.setGroupCommit(false);
}

// A reply that waits for a landing while a fan-out is under way lands
// without a part of it: the landing before it (a part, held here until the
// reply is noted) and its own are told apart by the landed call-back,
// which sees each landing's outcome before the next one starts.
TEST_F(RHBackupTest, AReplysLandingCarriesNoPartOfAFanOut) {
  const test_support::FaultFile faults(state.native + ".faults", true);
  const std::string other = "msgboxes/other__y/unsent/2.txt";
  struct Landed {
    bool other;
    uintmax_t names;  // of the broadcast's file
  };
  std::mutex lock;
  std::vector<Landed> landings;
  store.setLandedCallback([&] {
    const auto wide = state.file("broadcast/7.txt");
    std::lock_guard<std::mutex> hold(lock);
    landings.push_back({state.exists(other), std::filesystem::exists(wide)
                                                 ? std::filesystem::hard_link_count(wide)
                                                 : 0});
  });
  store.setGroupCommit(true);
  constexpr int kBoxes = 600;  // more than any part
  const auto wide = noteBroadcast(store, kBoxes);
  const uint64_t broadcast = store.openBatch();
  // The first part (the first box's copy among them) is held.
  faults.hold("b1001__y/unsent");
  store.requestSync(broadcast);
  ASSERT_TRUE(faults.waitHeld());
  store.beginRequest();
  ASSERT_TRUE(store.writeUnsent(Address("other", "y"), 2, "plain"));
  const auto reply = store.endRequest();
  const uint64_t batch = store.openBatch();
  store.requestSync(batch);
  faults.release("b1001__y/unsent");
  ASSERT_TRUE(store.waitLanded(batch, 20000));
  EXPECT_EQ(store.batchState(batch, reply), RHBackup::BatchState::kLanded);
  EXPECT_TRUE(waitUntil(
      [&] { return store.batchState(broadcast, wide) != RHBackup::BatchState::kWaiting; }));
  EXPECT_EQ(store.batchState(broadcast, wide), RHBackup::BatchState::kLanded);
  store.setGroupCommit(false);
  store.setLandedCallback(nullptr);
  EXPECT_EQ(std::filesystem::hard_link_count(state.file("broadcast/7.txt")), kBoxes + 1u);
  const auto first = std::find_if(landings.begin(), landings.end(),
                                  [](const Landed& landed) { return landed.other; });
  ASSERT_NE(first, landings.end());
  ASSERT_NE(first, landings.begin());
  EXPECT_GT(std::prev(first)->names, 1u) << "a part landed before the reply's landing";
  EXPECT_EQ(first->names, std::prev(first)->names) << "the reply's landing carried copies";
}

// A copy that fails to land refuses its broadcast's reply, also when the
// reply was asked about while its copies waited: the handler asks after
// each landing, as the landed call-back does here.
TEST_F(RHBackupTest, ACopyThatFailsMidFanOutRefusesTheBroadcastsReply) {
  const test_support::FaultFile faults(state.native + ".faults", true);
  constexpr int kBoxes = 600;  // more than any part
  store.setGroupCommit(true);
  const auto wide = noteBroadcast(store, kBoxes);
  const uint64_t broadcast = store.openBatch();
  std::mutex lock;
  std::vector<RHBackup::BatchState> asked;
  store.setLandedCallback([&] {
    const RHBackup::BatchState state = store.batchState(broadcast, wide);
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back(state);
  });
  faults.failNext("rename", "b1590__y/unsent/7.txt");
  store.requestSync(broadcast);
  // The failed copy lands with a later landing.
  EXPECT_TRUE(waitUntil(
      [&] { return store.batchState(broadcast, wide) == RHBackup::BatchState::kLanded; }));
  store.setGroupCommit(false);
  store.setLandedCallback(nullptr);
  const auto first = std::find(asked.begin(), asked.end(), RHBackup::BatchState::kFailed);
  ASSERT_NE(first, asked.end()) << "no ask saw the failed copy";
  EXPECT_NE(std::find(asked.begin(), first, RHBackup::BatchState::kWaiting), first)
      << "the reply was asked about while its copies waited";
  EXPECT_EQ(state.read("msgboxes/b1590__y/unsent/7.txt"), "wide");
  EXPECT_TRUE(temporaries(state).empty());
}

// A sync stands on every copy noted before it, whichever landing takes
// it: the sync thread lands the fan-out's parts on its own as well, and a
// last part that fails there (its copy's rename, or its folder's sync)
// makes the sync false, however the landings fell. Every try at the copy
// fails while the lines last, so the outcome is the fault's. Each case
// runs many times: which landing carries the last part is the thread's.
TEST_F(RHBackupTest, ASyncFailsWhenTheLastPartOfTheFanOutFails) {
  struct Case {
    const char* name;
    const char* op;
    const char* text;
    uintmax_t names;  // of the broadcast's file at last
  };
  // A copy whose rename failed is written with its own text at the next
  // try; one whose folder's sync failed is in place already.
  const std::vector<Case> cases = {
      {"its copy's rename", "rename", "b1033__y/unsent/7.txt", 33},
      {"its folder's sync", "sync", "b1033__y/unsent", 34},
  };
  constexpr int kBoxes = 33;  // the first part, and one copy more
  constexpr int kTries = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kTries; ++i) {
      TestState fresh("state-last");
      RHBackup box;
      box.setDirectory(fresh.windows);
      const test_support::FaultFile faults(fresh.native + ".faults", true);
      box.setGroupCommit(true);
      noteBroadcast(box, kBoxes);
      faults.failNext(c.op, c.text, 20);
      const bool landed = box.sync();
      faults.clear();
      ASSERT_FALSE(landed) << "try " << i << ": the last part failed";
      ASSERT_TRUE(box.sync());
      EXPECT_EQ(std::filesystem::hard_link_count(fresh.file("broadcast/7.txt")), c.names);
      EXPECT_EQ(fresh.read("msgboxes/b1033__y/unsent/7.txt"), "wide");
      EXPECT_FALSE(box.hasUnlanded());
      box.setGroupCommit(false);
    }
  }
}

// A request's note that a landing took while the request was still being
// placed (its hold open) only waited: it lands with a later landing and
// the reply goes out, also when the request was done before that landing
// ended (the landing is held on another folder's sync meanwhile).
TEST_F(RHBackupTest, ANoteTakenWhileItsRequestIsPlacedIsNoRefusal) {
  const test_support::FaultFile faults(state.native + ".faults", true);
  store.setGroupCommit(true);
  ASSERT_TRUE(store.writeUnsent(Address("gate", "y"), 2, "gate"));
  faults.hold("gate__y");
  store.beginRequest();
  const uint64_t hold = store.beginHold();
  ASSERT_TRUE(store.writeUnsent(Address("a", "y"), 1, "first"));
  store.requestSync(store.openBatch());
  ASSERT_TRUE(faults.waitHeld());
  const auto needs = store.endRequest();
  store.endHold(hold, needs);
  const uint64_t batch = store.openBatch();
  store.requestSync(batch);
  faults.release("gate__y");
  EXPECT_TRUE(
      waitUntil([&] { return store.batchState(batch, needs) != RHBackup::BatchState::kWaiting; }));
  EXPECT_EQ(store.batchState(batch, needs), RHBackup::BatchState::kLanded);
  EXPECT_EQ(state.read("msgboxes/a__y/unsent/1.txt"), "first");
  store.releaseHold(hold);
  store.setGroupCommit(false);
}

// What is noted for a box's copy while it waits to land after its
// broadcast's file wins over it, as the last operation on a path does, and
// the broadcast's reply still lands once the rest has.
TEST_F(RHBackupTest, WhatIsNotedForAWaitingCopyWinsOverIt) {
  struct Case {
    const char* name;
    std::function<void(RHBackup&, const Address&)> then;
    const char* unsent;   // the box's copy afterwards ("": none)
    uintmax_t wideNames;  // of the broadcast's file
    bool boxGone;
  };
  const std::vector<Case> cases = {
      {"cleared", [](RHBackup& s, const Address& a) { s.removeMessage(a, 7); }, "", 3, false},
      {"fetched", [](RHBackup& s, const Address& a) { s.writeUnconfirmed(a, 7, "wide", true); },
       "wide", 5, false},
      {"replaced", [](RHBackup& s, const Address& a) { s.writeUnsent(a, 7, "other"); }, "other", 3,
       false},
      {"box removed", [](RHBackup& s, const Address& a) { s.removeBox(a); }, "", 3, true},
      {"broadcast rewritten", [](RHBackup& s, const Address&) { s.writeBroadcast(7, "newer"); },
       "wide", 1, false},
  };
  const std::vector<Address> boxes = {Address("a", "y"), Address("b", "y"), Address("c", "y")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestState fresh("state-fan");
    RHBackup store;
    store.setDirectory(fresh.windows);
    const test_support::FaultFile faults(fresh.native + ".faults", true);
    store.setGroupCommit(true);
    store.beginRequest();
    ASSERT_TRUE(store.writeBroadcast(7, "wide"));
    for (const Address& box : boxes) ASSERT_TRUE(store.writeUnsentLinked(box, 7, "wide"));
    const auto wide = store.endRequest();
    // The copies wait while the broadcast's file lands.
    faults.hold("broadcast");
    const uint64_t batch = store.openBatch();
    store.requestSync(batch);
    ASSERT_TRUE(faults.waitHeld());
    c.then(store, boxes[1]);
    faults.release("broadcast");
    EXPECT_TRUE(store.sync());
    EXPECT_EQ(store.batchState(batch, wide), RHBackup::BatchState::kLanded);
    const std::string copy = "msgboxes/b__y/unsent/7.txt";
    EXPECT_EQ(fresh.exists(copy) ? fresh.read(copy) : "", c.unsent);
    if (c.boxGone) {
      EXPECT_FALSE(fresh.exists("msgboxes/b__y"));
    }
    EXPECT_EQ(std::filesystem::hard_link_count(fresh.file("broadcast/7.txt")), c.wideNames);
    for (const char* other : {"msgboxes/a__y/unsent/7.txt", "msgboxes/c__y/unsent/7.txt"}) {
      EXPECT_EQ(fresh.read(other), "wide") << other;
    }
    EXPECT_FALSE(store.hasUnlanded());
    EXPECT_TRUE(temporaries(fresh).empty());
    store.setGroupCommit(false);
  }
}

// What a failed landing leaves goes back behind what was noted while it
// landed: a newer removal of the file, or of its box, wins over it.
TEST_F(RHBackupTest, WhatAFailedLandingLeavesYieldsToNewerChanges) {
  const Address a("x", "y");
  const Address b("p", "q");
  store.setGroupCommit(true);
  ASSERT_TRUE(store.writeUnsent(a, 1, "one"));
  ASSERT_TRUE(store.writeUnsent(b, 2, "two"));
  ASSERT_TRUE(store.writeUnsent(a, 3, "three"));
  const test_support::FaultFile faults(state.native + ".faults", true);
  faults.hold("unsent/~");
  faults.failNext("rename", "unsent/1.txt");
  faults.failNext("rename", "unsent/2.txt");
  const uint64_t batch = store.openBatch();
  store.requestSync(batch);
  ASSERT_TRUE(faults.waitHeld());
  EXPECT_TRUE(store.removeMessage(a, 1));
  EXPECT_TRUE(store.removeBox(b));
  faults.release("unsent/~");
  ASSERT_TRUE(store.waitLanded(batch, 20000));
  EXPECT_EQ(store.batchState(batch), RHBackup::BatchState::kFailed);
  ASSERT_TRUE(store.sync());
  EXPECT_FALSE(store.hasPending());
  EXPECT_FALSE(state.exists("msgboxes/x__y/unsent/1.txt"));
  EXPECT_FALSE(state.exists("msgboxes/p__q"));
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/3.txt"), "three");
  EXPECT_TRUE(temporaries(state).empty());
  store.setGroupCommit(false);
}

TEST_F(RHBackupTest, ABoxTreeThatCannotBeRemovedGoesAtALaterSync) {
  const Address a("x", "y");
  ASSERT_TRUE(store.writeUnsent(a, 1, "one"));
  store.setGroupCommit(true);
  ASSERT_TRUE(store.writeUnsent(a, 2, "prepared"));
  const test_support::FaultFile faults(state.native + ".faults", true);
  faults.failNext("unlink", "unsent/1.txt");
  EXPECT_TRUE(store.removeBox(a));
  EXPECT_FALSE(store.sync());
  EXPECT_TRUE(store.hasPending());
  ASSERT_TRUE(store.sync());
  EXPECT_FALSE(state.exists("msgboxes/x__y"));
  EXPECT_TRUE(temporaries(state).empty());
}

// The box is made again while its old folder cannot be removed: what the
// old box held goes file by file, what was written after the removal stays,
// whatever the later landings meet.
TEST_F(RHBackupTest, ARemovedBoxStaysRemovedWhenItsFolderCannotGo) {
  const Address a("x", "y");
  ASSERT_TRUE(store.writeBox(a, "old box"));
  ASSERT_TRUE(store.writeUnsent(a, 800, "swept"));
  ASSERT_TRUE(store.writeUnconfirmed(a, 799, "held"));
  store.setGroupCommit(true);
  struct Case {
    const char* name;
    int unlinkFailures;  // of unsent/800.txt: the folder's removal, then its own
  };
  for (const Case& c : {Case{"the file goes in the same landing", 1},
                        Case{"the file goes at a later landing", 3}}) {
    SCOPED_TRACE(c.name);
    const test_support::FaultFile faults(state.native + ".faults", true);
    for (int i = 0; i < c.unlinkFailures; ++i) faults.failNext("unlink", "unsent/800.txt");
    EXPECT_TRUE(store.removeBox(a));
    ASSERT_TRUE(store.writeBox(a, "new box"));
    ASSERT_TRUE(store.writeUnsent(a, 801, "after"));
    // Each failed landing keeps the rest noted for the next.
    bool landed = store.sync();
    for (int tries = 1; !landed && tries <= c.unlinkFailures; ++tries) {
      EXPECT_TRUE(store.hasUnlanded());
      landed = store.sync();
    }
    ASSERT_TRUE(landed);
    EXPECT_FALSE(store.hasUnlanded());
    EXPECT_FALSE(state.exists("msgboxes/x__y/unsent/800.txt"));
    EXPECT_FALSE(state.exists("msgboxes/x__y/unconfirmed/799.txt"));
    EXPECT_EQ(state.read("msgboxes/x__y/unsent/801.txt"), "after");
    EXPECT_EQ(state.read("msgboxes/x__y/msgbox.txt"), "new box");
    EXPECT_TRUE(temporaries(state).empty());
    // The next case starts from the old box again.
    ASSERT_TRUE(store.removeMessage(a, 801));
    ASSERT_TRUE(store.writeBox(a, "old box"));
    ASSERT_TRUE(store.writeUnsent(a, 800, "swept"));
    ASSERT_TRUE(store.writeUnconfirmed(a, 799, "held"));
    ASSERT_TRUE(store.sync());
  }
  store.setGroupCommit(false);
}

// A removal noted earlier and not landed yet is unlanded state: a request
// that finds its work done already must still wait for it.
TEST_F(RHBackupTest, NotedRemovalsAndLandingsAreUnlanded) {
  const Address a("x", "y");
  ASSERT_TRUE(store.writeUnsent(a, 1, "one"));
  store.setGroupCommit(true);
  EXPECT_FALSE(store.hasUnlanded());
  EXPECT_TRUE(store.removeMessage(a, 1));
  EXPECT_TRUE(store.hasUnlanded());
  ASSERT_TRUE(store.sync());
  EXPECT_FALSE(store.hasUnlanded());

  // While a landing is held nothing is noted, yet it has not landed.
  ASSERT_TRUE(store.writeUnsent(a, 2, "two"));
  const test_support::FaultFile faults(state.native + ".faults", true);
  faults.hold("unsent/~");
  const uint64_t batch = store.openBatch();
  store.requestSync(batch);
  ASSERT_TRUE(faults.waitHeld());
  EXPECT_FALSE(store.hasPending());
  EXPECT_TRUE(store.hasUnlanded());
  faults.release("unsent/~");
  ASSERT_TRUE(store.waitLanded(batch, 20000));
  EXPECT_FALSE(store.hasUnlanded());
  store.setGroupCommit(false);
}

TEST_F(RHBackupTest, StartRemovesTheTemporariesACrashLeft) {
  const Address a("x", "y");
  ASSERT_TRUE(store.writeBox(a, "box"));
  ASSERT_TRUE(store.writeUnsent(a, 5, "kept"));
  const std::vector<std::string> leftovers = {
      "msgboxes/x__y/~msgbox.txt.77-0.tmp", "msgboxes/x__y/unsent/~6.txt.77-1.tmp",
      "msgboxes/x__y/unconfirmed/~5.txt.77-2.tmp", "broadcast/~9.txt.77-3.tmp",
      "~actual_to_standard_name.txt.77-4.tmp", "actual_to_standard_name.txt.tmp",
      // A box whose first landing was cut short: nothing but temporaries.
      "msgboxes/new__box/~msgbox.txt.78-0.tmp", "msgboxes/new__box/unsent/~1.txt.78-1.tmp"};
  for (const std::string& file : leftovers) state.write(file, "partial");
  // Names that only look alike are somebody's files, never removed.
  const std::vector<std::string> others = {"msgboxes/x__y/unsent/7.txt", "broadcast/~9.txt.tmp",
                                           "~notes.txt", "msgboxes/x__y/~a.1-2.txt",
                                           "msgboxes/x__y/unsent/~.1-2.tmp"};
  for (const std::string& file : others) state.write(file, "other");

  EXPECT_EQ(store.removeTemporaries(), static_cast<int>(leftovers.size()));
  for (const std::string& file : leftovers) EXPECT_FALSE(state.exists(file)) << file;
  for (const std::string& file : others) EXPECT_TRUE(state.exists(file)) << file;
  EXPECT_FALSE(state.exists("msgboxes/new__box"));
  EXPECT_EQ(state.read("msgboxes/x__y/unsent/5.txt"), "kept");
  EXPECT_EQ(store.removeTemporaries(), 0);
}

TEST(RHBackupNames, PlainNamesWhereTheyAreUnique) {
  EXPECT_EQ(RHBackup::boxDirName(Address("a/b", "h|1")), "a%b__h+1");
  EXPECT_EQ(RHBackup::boxDirName(Address("agent", "pc7.example.com")), "agent__pc7.example.com");
  EXPECT_EQ(RHBackup::boxDirName(Address("Mixed", "Case")), "Mixed__Case");
  EXPECT_EQ(RHBackup::boxDirName(Address("", "")), "__");
  // A host may hold "__": the name's end is still the first "__".
  EXPECT_EQ(RHBackup::boxDirName(Address("a", "b__c")), "a__b__c");
}

TEST(RHBackupNames, DistinctAddressesGetDistinctSafeDirectories) {
  const std::vector<Address> tricky = {
      {"a__b", "c"},  {"a", "b__c"},  {"a/b", "h"},
      {"a\\b", "h"},  {"a%b", "h"},   {"a|b", "h"},
      {"a+b", "h"},   {"a_", "_b"},   {"a", "__b"},
      {"a_", "b"},    {"a", "_b"},    {"a~5Cb", "h"},
      {"~a", "h"},    {"..", ""},     {"", ".."},
      {"a\nb", "h"},  {"a\x01", "h"}, {std::string("a\0b", 3), "h"},
      {"a", "h\x7f"}, {"a", "h\r"},   {"~a~5Cb", "h"},
      {"a", "b"},     {"A", "b"}};
  std::set<std::string> names;
  for (const Address& a : tricky) {
    const std::string dir = RHBackup::boxDirName(a);
    EXPECT_TRUE(names.insert(dir).second) << "collision for " << a.toText() << ": " << dir;
    for (unsigned char c : dir) {
      EXPECT_FALSE(c < 32 || c == 127 || c == '/' || c == '\\') << dir;
    }
    EXPECT_NE(dir.find("__"), std::string::npos) << dir;
    EXPECT_NE(dir, ".");
    EXPECT_NE(dir, "..");
  }
}

TEST_F(RHBackupTest, OldDirectoryIsAdoptedUnderTheNewName) {
  // "a\b" shared the directory "a%b__h" with "a/b" in older versions.
  const Address a("a\\b", "h");
  state.write("msgboxes/a%b__h/msgbox.txt", "old");
  state.write("msgboxes/a%b__h/unsent/3.txt", "m");
  ASSERT_TRUE(store.adoptBoxDir("a%b__h", a));
  const std::string dir = RHBackup::boxDirName(a);
  EXPECT_EQ(state.read("msgboxes/" + dir + "/msgbox.txt"), "old");
  EXPECT_EQ(store.listUnsent(a), std::set<std::string>{"3.txt"});
  EXPECT_FALSE(state.exists("msgboxes/a%b__h"));
  // A name that is already right stays.
  EXPECT_TRUE(store.adoptBoxDir(dir, a));
}

TEST_F(RHBackupTest, LearnedNamesAppendCompactAndRefuseLineBreakers) {
  EXPECT_TRUE(store.learnName("host1_agent", "agent"));
  EXPECT_TRUE(store.learnName("host1_agent", "agent"));
  EXPECT_EQ(state.read("actual_to_standard_name.txt"), "host1_agent=agent\n");
  EXPECT_TRUE(store.learnName("host2_agent", "agent"));
  EXPECT_TRUE(store.learnName("host1_agent", "other"));
  EXPECT_EQ(state.read("actual_to_standard_name.txt"),
            "host1_agent=agent\nhost2_agent=agent\nhost1_agent=other\n");
  EXPECT_EQ(store.getLocalNames("agent"), std::set<std::string>{"host2_agent"});
  EXPECT_EQ(store.getLocalNames("*"), (std::set<std::string>{"host1_agent", "host2_agent"}));
  EXPECT_TRUE(store.getLocalNames("nothing").empty());

  EXPECT_FALSE(store.learnName("evil\nx", "agent"));
  EXPECT_FALSE(store.learnName("x=y", "agent"));
  EXPECT_FALSE(store.learnName("x", "agent\r"));

  RHBackup restarted;
  restarted.setDirectory(state.windows);
  EXPECT_TRUE(restarted.loadNameMap());
  EXPECT_EQ(state.read("actual_to_standard_name.txt"), "host1_agent=other\nhost2_agent=agent\n");
  EXPECT_EQ(restarted.getLocalNames("other"), std::set<std::string>{"host1_agent"});
  // The compaction is no store of this run's: the handshake still says "no".
  EXPECT_FALSE(restarted.isWritten());

  EXPECT_TRUE(restarted.clearNameMap());
  EXPECT_FALSE(state.exists("actual_to_standard_name.txt"));
  EXPECT_TRUE(restarted.getLocalNames("*").empty());
}

TEST(RHBackupNames, FolderNamesGiveTheirAddressBack) {
  const std::vector<Address> addresses = {
      {"agent", "pc7"}, {"a/b", "h|1"}, {"a\\b", "h"}, {"a__b", "c"},
      {"~a", "h"},      {"", ""},       {"a", "b__c"}, {std::string("a\0b", 3), "h"}};
  for (const Address& a : addresses) {
    Address back;
    ASSERT_TRUE(RHBackup::addressFromDirName(RHBackup::boxDirName(a), back)) << a.toText();
    EXPECT_EQ(back, a);
  }
  Address ignored;
  // Names no address is stored under give nothing.
  for (const char* dir : {"nothing", "~a~ZZ__h", "~a__b_c", "~_0123456789abcdef__x"}) {
    EXPECT_FALSE(RHBackup::addressFromDirName(dir, ignored)) << dir;
  }
}

TEST(RHBackupNames, LongAddressesGetShortUniqueFolderNames) {
  const std::string longName(300, 'n');
  const std::vector<Address> addresses = {
      {longName, "h"}, {longName + "x", "h"}, {longName, "h2"}, {"n", longName}};
  std::set<std::string> names;
  for (const Address& a : addresses) {
    const std::string dir = RHBackup::boxDirName(a);
    EXPECT_LE(dir.size(), 255u);
    EXPECT_NE(dir.find("__"), std::string::npos);
    EXPECT_TRUE(names.insert(dir).second) << dir;
    Address back;
    EXPECT_FALSE(RHBackup::addressFromDirName(dir, back));  // the box file names it
  }
}

TEST(RHBackupNames, OnlyIdNamesAreMessageFiles) {
  const struct {
    const char* name;
    bool message;
    uint32_t id;
  } cases[] = {
      {"42.txt", true, 42},         {"0.txt", true, 0},       {"4294967295.txt", true, 4294967295u},
      {"4294967296.txt", false, 0}, {"042.txt", false, 0},    {"notes.txt", false, 0},
      {".txt", false, 0},           {"42.txt.tmp", false, 0}, {"-1.txt", false, 0}};
  for (const auto& c : cases) {
    uint32_t id = 7;
    EXPECT_EQ(RHBackup::messageFileId(c.name, id), c.message) << c.name;
    if (c.message) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

// Under group commit a learned name is only noted (the handshake never
// waits for the disk) and lands in order with the file's removal; a failed
// append is cut back and tried again once, and a torn last line is ended.
TEST_F(RHBackupTest, LearnedNamesLandWithTheBatches) {
  const std::string file = "actual_to_standard_name.txt";
  store.setGroupCommit(true);
  const test_support::FaultFile faults(state.native + ".faults", true);
  // Every sync is held: a learned name still returns at once.
  faults.hold(state.native);
  ASSERT_TRUE(store.writeBroadcast(1, "wide"));
  const uint64_t held = store.openBatch();
  store.requestSync(held);
  ASSERT_TRUE(faults.waitHeld());
  auto learning = std::async(std::launch::async, [this]() { return store.learnName("a1", "a"); });
  const bool prompt = learning.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool landedEarly = state.exists(file);
  faults.release(state.native);
  ASSERT_TRUE(prompt) << "a learned name waited for the disk";
  EXPECT_TRUE(learning.get());
  EXPECT_FALSE(landedEarly);
  ASSERT_TRUE(store.waitLanded(held, 20000));
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(state.read(file), "a1=a\n");

  // A failed sync of the appended line: cut back, and added once at the next.
  faults.failNext("sync", file);
  EXPECT_TRUE(store.learnName("b1", "b"));
  EXPECT_FALSE(store.sync());
  EXPECT_EQ(state.read(file), "a1=a\n");
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(state.read(file), "a1=a\nb1=b\n");

  // The removal takes what was learned before it along, not what came after.
  EXPECT_TRUE(store.learnName("c1", "c"));
  EXPECT_TRUE(store.clearNameMap());
  EXPECT_TRUE(store.learnName("d1", "d"));
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(state.read(file), "d1=d\n");

  // A line torn by a crash never swallows the next one.
  state.write(file, "d1=d\ne1");
  EXPECT_TRUE(store.learnName("f1", "f"));
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(state.read(file), "d1=d\ne1\nf1=f\n");
  EXPECT_TRUE(temporaries(state).empty());
  store.setGroupCommit(false);
}

TEST_F(RHBackupTest, LongAddressIsStored) {
  const Address a(std::string(300, 'n'), "h");
  ASSERT_TRUE(store.writeBox(a, "box"));
  ASSERT_TRUE(store.writeUnsent(a, 1, "m"));
  EXPECT_EQ(store.listUnsent(a), std::set<std::string>{"1.txt"});
}

TEST_F(RHBackupTest, OneStateDirectoryHasOneHolder) {
  ASSERT_TRUE(store.lockDirectory());
  EXPECT_TRUE(store.lockDirectory());  // taken already by this store
  RHBackup second;
  second.setDirectory(state.windows);
  EXPECT_FALSE(second.lockDirectory());
  {
    RHBackup gone;
    gone.setDirectory(state.windows + "/other");
    EXPECT_TRUE(gone.lockDirectory());
  }
  RHBackup after;
  after.setDirectory(state.windows + "/other");
  EXPECT_TRUE(after.lockDirectory());  // freed with its holder
}

}  // namespace
