// End-to-end tests of a box's no-broadcast mark on a full disk: a mark
// cleared in memory whose box file could not be rewritten is still on
// disk, and after a restart it would keep the box from a later broadcast of
// the id. An acknowledged broadcast reaches every matching box after a
// crash, whatever its box file could not store before.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/StoreDaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::WireMessage;

namespace {

constexpr uint32_t kId = 7;
const std::string kAnnFolder = "msgboxes/ann__localhost";

class Hub : public e2e::StoreDaemonFixture {
 public:
  Hub() : faults(daemon.faultFile(), false) {
    // The daemon reads its clock file only when it exists at the start.
    daemon.moveClockAhead(0);
    EXPECT_TRUE(start());
  }
  bool stopAndStart() { return halt(Stop::kClean) && start(); }
  // Killed; the fault lines go before the start, so only what had landed
  // before the kill counts.
  bool crashToRoom() { return restartWithoutFaults(Stop::kKill, faults); }
  bool command(const std::string& from, const std::string& data) {
    return place(from, central(kId, from, "relayhub", data));
  }
  // Lives an hour, or `seconds`.
  bool broadcast(const std::string& data, int seconds = 3600) {
    WireMessage m = AgentClient::make(kId, "alice", "a*", data);
    m.timeout = seconds;
    m.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
    return place("alice", m);
  }
  // ann received broadcast 7 and confirmed it for her box (her mark); then
  // the broadcast leaves the list while ann's box file cannot be written:
  // bob's HANDLED withdraws it, or (`timeOut`) its 3 s pass and the main
  // loop's sweep drops it. Her mark is gone in memory and stays on disk.
  void markAnnThenUnlistOnAFullDisk(bool timeOut) {
    ASSERT_TRUE(fetch("ann").empty());
    ASSERT_TRUE(broadcast("first", timeOut ? 3 : 3600));
    const std::vector<WireMessage> got = fetch("ann");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data, "first");
    ASSERT_TRUE(command("ann", "HANDLED_LOCAL"));
    faults.fill(kAnnFolder);
    if (!timeOut) {
      command("bob", "HANDLED");  // its answer depends on the full disk
      return;
    }
    daemon.moveClockAhead(61);  // past the main loop's sweep
    const std::string file = statePath("broadcast/" + std::to_string(kId) + ".txt");
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(file); }))
        << "no sweep dropped the timed-out broadcast";
  }
  void expectAnnGets(const std::string& data) {
    const std::vector<WireMessage> got = fetch("ann");
    ASSERT_EQ(got.size(), 1u) << "ann's box lost broadcast " << kId;
    EXPECT_EQ(got[0].id, kId);
    EXPECT_EQ(got[0].data, data);
  }

  test_support::FaultFile faults;
};

}  // namespace

// A broadcast acknowledged while a matching box's cleared mark is not on
// disk yet would be barred from that box by a crash: it waits for the box
// file (refused while it cannot be stored; its agent sends it again).
TEST(BroadcastMarkDaemonTest, ABroadcastStandsOnTheBoxFilesWhoseMarkItsCopyNeedsGone) {
  for (const bool timeOut : {false, true}) {
    SCOPED_TRACE(timeOut ? "the first timed out" : "the first was withdrawn");
    Hub hub;
    ASSERT_NO_FATAL_FAILURE(hub.markAnnThenUnlistOnAFullDisk(timeOut));
    const bool acked = hub.broadcast("second");
    ASSERT_TRUE(hub.crashToRoom());
    if (!acked) {
      ASSERT_TRUE(hub.broadcast("second"));
    }
    ASSERT_TRUE(hub.crashToRoom());
    hub.expectAnnGets("second");
  }
}

// A start drops the marks of broadcasts no longer listed; a box file that
// cannot be rewritten then is written once there is room, so the stale
// mark never bars the box from a later broadcast of the id.
TEST(BroadcastMarkDaemonTest, AMarkTheStartDroppedOnAFullDiskIsStoredOnceThereIsRoom) {
  for (const bool timeOut : {false, true}) {
    SCOPED_TRACE(timeOut ? "the first timed out" : "the first was withdrawn");
    Hub hub;
    ASSERT_NO_FATAL_FAILURE(hub.markAnnThenUnlistOnAFullDisk(timeOut));
    ASSERT_TRUE(hub.stopAndStart());
    hub.faults.clear();
    ASSERT_TRUE(hub.broadcast("second"));
    ASSERT_TRUE(hub.crashToRoom());
    hub.expectAnnGets("second");
  }
}

// ann confirmed broadcast 7 (her mark); alice's broadcast 7 sent again,
// which clears the marks of its id, is refused on a full disk: the take-back
// gives ann her mark back. A crash before that lands (the landing of ann's
// box file held up) leaves the mark on disk as it was, so the restart does
// not give ann the broadcast she confirmed.
TEST(BroadcastMarkDaemonTest, ARefusedBroadcastLeavesTheMarksItWouldClearOnDisk) {
  Hub hub;
  ASSERT_TRUE(hub.fetch("ann").empty());
  ASSERT_TRUE(hub.broadcast("first"));
  ASSERT_EQ(hub.fetch("ann").size(), 1u);
  ASSERT_TRUE(hub.command("ann", "HANDLED_LOCAL"));
  hub.faults.fill("RelayHub/broadcast");
  EXPECT_FALSE(hub.broadcast("second")) << "acknowledged on a full disk";
  hub.faults.hold(kAnnFolder);
  ASSERT_TRUE(hub.faults.waitHeld()) << "ann's mark was not given back";
  ASSERT_TRUE(hub.crashToRoom());
  EXPECT_TRUE(hub.fetch("ann").empty()) << "ann got the broadcast she confirmed";
}

namespace {

// amy and ann fetched broadcast 6; ann's HANDLED_LOCAL confirmed it for her
// box (and, as a message of the id, withdrew amy's received copy) before a
// restart, amy's after it. The broadcast sent again reaches both, as it
// would without the restart: the id went to each box and each confirmed it.
struct RestartCase {
  const char* name;
  e2e::StoreDaemonFixture::Stop stop;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.name;
}

class BroadcastMarkRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(BroadcastMarkRestartTest, ABroadcastSentAgainFreesTheBoxesThatConfirmedItBeforeAndAfter) {
  constexpr uint32_t kSix = 6;
  e2e::StoreDaemonFixture hub;
  ASSERT_TRUE(hub.start());
  const auto confirm = [&hub](const std::string& who) {
    return hub.place(who, e2e::StoreDaemonFixture::central(kSix, who, "relayhub", "HANDLED_LOCAL"));
  };
  const auto wide = [&hub](const std::string& data) {
    return hub.place("alice", AgentClient::make(kSix, "alice", "a*", data));
  };
  ASSERT_TRUE(hub.fetch("amy").empty());
  ASSERT_TRUE(hub.fetch("ann").empty());
  ASSERT_TRUE(wide("first"));
  for (const char* who : {"amy", "ann"}) {
    const std::vector<WireMessage> got = hub.fetch(who);
    ASSERT_EQ(got.size(), 1u) << who;
    ASSERT_EQ(got[0].data, "first") << who;
  }
  ASSERT_TRUE(confirm("ann"));
  ASSERT_NO_FATAL_FAILURE(hub.restart(GetParam().stop));
  ASSERT_TRUE(confirm("amy"));
  ASSERT_TRUE(wide("again"));
  for (const char* who : {"amy", "ann"}) {
    const std::vector<WireMessage> got = hub.fetch(who);
    ASSERT_EQ(got.size(), 1u) << who << " did not get the broadcast sent again";
    EXPECT_EQ(got[0].id, kSix) << who;
    EXPECT_EQ(got[0].data, "again") << who;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, BroadcastMarkRestartTest,
    ::testing::Values(RestartCase{"Kill", e2e::StoreDaemonFixture::Stop::kKill},
                      RestartCase{"Stop", e2e::StoreDaemonFixture::Stop::kClean}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
