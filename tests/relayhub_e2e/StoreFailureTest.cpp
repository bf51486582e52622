// End-to-end tests of the state store when the disk fails: a sync, rename
// or unlink of the state folder made to fail once (the daemon's fault file)
// in the middle of a request. The request that meets the failure gets no
// "ACK"; what is acknowledged afterwards is delivered after a restart, and
// nothing that was confirmed or cleared comes back. Also: a confirmation
// after a restart withdraws what it withdraws without one, and a sync that
// the disk holds up holds up nobody but the request that waits for it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "relayhub_e2e/FrameClient.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::FrameClient;
using e2e::WireMessage;

namespace {

constexpr int32_t kCentral = 1;
const std::string kLongName(230, 'n');

// One daemon on its own folder, restarted on the same state.
class Hub {
 public:
  Hub() { EXPECT_TRUE(start()); }
  bool start() {
    daemon.writeConfig();
    return daemon.start({"-c", "C:/relayhub.conf"}) && daemon.waitForPort();
  }
  bool restart() { return daemon.stop() == 10 && start(); }
  // Replaces the fault file whole through a temporary, as FaultFile does:
  // the daemon reads and rewrites it at any moment and must never find it
  // half written.
  void failNext(const std::string& op, const std::string& text) const {
    std::ifstream in(daemon.faultFile(), std::ios::binary);
    std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string temp = daemon.faultFile() + ".new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << lines << op << ' ' << text << '\n';
    std::filesystem::rename(temp, daemon.faultFile());
  }
  bool faultUsed() const {
    std::ifstream in(daemon.faultFile());
    return in.peek() == std::ifstream::traits_type::eof();
  }
  // PLAC of the messages as `name`: true when every one was acknowledged.
  bool place(const std::string& name, const std::vector<WireMessage>& messages) {
    AgentClient agent;
    return agent.open(daemon.port(), name) && agent.place(messages);
  }
  bool send(uint32_t id, const std::string& from, const std::string& to, const std::string& data) {
    return place(from, {AgentClient::make(id, from, to, data)});
  }
  bool command(uint32_t id, const std::string& from, const std::string& to,
               const std::string& data) {
    WireMessage m = AgentClient::make(id, from, to, data);
    m.type = kCentral;
    return place(from, {m});
  }
  bool broadcast(uint32_t id, const std::string& data) {
    WireMessage m = AgentClient::make(id, "alice", "*", data);
    m.targetHost = "*";
    return place("alice", {m});
  }
  // Everything waiting for `name`, fetched by the given instance.
  std::vector<WireMessage> fetch(const std::string& name, int32_t instance) {
    AgentClient agent;
    EXPECT_TRUE(agent.open(daemon.port(), name, instance));
    auto got = agent.extractAll();
    EXPECT_TRUE(got.has_value());
    agent.end();
    return got.value_or(std::vector<WireMessage>());
  }
  // Waits until the log holds `needle` `count` times.
  bool waitForLogCount(const std::string& needle, size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (logCount(needle) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // A request acknowledged after the ones before it: everything they
  // prepared is on disk.
  void settle() { EXPECT_TRUE(send(1, "alice", "zed", "settle")); }
  // Killed (SIGKILL) and started again: what the store landed is all there is.
  bool crash() { return daemon.signal(SIGKILL) && daemon.waitExit() == 128 + SIGKILL && start(); }
  // Hands one message over with PLAC and leaves its answer unread.
  std::shared_ptr<AgentClient> begin(const WireMessage& m) {
    auto agent = std::make_shared<AgentClient>();
    FrameClient& frame = agent->frame();
    const bool sent = agent->open(daemon.port(), m.sourceName) && frame.sendString("PLAC") &&
                      frame.readRaw() == std::optional<std::string>("ACK") && frame.sendU32(1) &&
                      frame.sendString(m.toText());
    EXPECT_TRUE(sent);
    return agent;
  }
  // The answer to a message handed over with begin(): "ACK", or the
  // connection dropped without one.
  static bool acked(const std::shared_ptr<AgentClient>& agent) {
    return agent->frame().readRaw(20000) == std::optional<std::string>("ACK");
  }
  size_t logCount(const std::string& needle) const {
    const std::string text = daemon.logText();
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++found;
    }
    return found;
  }

  DaemonFixture daemon;
};

bool holds(const std::vector<WireMessage>& got, uint32_t id, const std::string& data) {
  for (const WireMessage& m : got) {
    if (m.id == id && m.data == data) return true;
  }
  return false;
}

using Step = std::function<bool(Hub&)>;
using Item = std::pair<uint32_t, std::string>;

// Every `kept` item is among the fetched messages, no `gone` item is.
void expectFetched(const std::vector<WireMessage>& got, const std::vector<Item>& kept,
                   const std::vector<Item>& gone) {
  for (const Item& item : kept) {
    EXPECT_TRUE(holds(got, item.first, item.second)) << item.first << " " << item.second << " lost";
  }
  for (const Item& item : gone) {
    EXPECT_FALSE(holds(got, item.first, item.second))
        << item.first << " " << item.second << " kept";
  }
}

struct Case {
  const char* name;
  Step before;  // acknowledged traffic before the fault
  std::string op, path;
  Step request;  // the request that meets the fault
  Step after;    // acknowledged traffic after it
  std::string fetcher;
  std::vector<Item> delivered;
  std::vector<Item> never;
};

bool nothing(Hub&) {
  return true;
}

// carol's 600 handed out to bob's first instance and not confirmed.
bool handedOut600(Hub& hub) {
  if (!hub.send(600, "carol", "bob", "from carol")) return false;
  if (hub.fetch("bob", 1).size() != 1) return false;
  hub.settle();
  return true;
}

std::vector<Case> cases() {
  return {
      {"first PLAC to a new box",
       nothing,
       "sync",
       "newbox__localhost",
       [](Hub& h) { return h.send(70, "alice", "newbox", "seventy"); },
       [](Hub& h) { return h.send(71, "carol", "newbox", "seventy-one"); },
       "newbox",
       {{71, "seventy-one"}},
       {}},
      {"first PLAC to a new box with a long address",
       nothing,
       "sync",
       "msgboxes/~_",
       [](Hub& h) { return h.send(70, "alice", kLongName, "seventy"); },
       [](Hub& h) { return h.send(71, "carol", kLongName, "seventy-one"); },
       kLongName,
       {{71, "seventy-one"}},
       {}},
      {"first PLAC whose box file cannot be renamed",
       nothing,
       "rename",
       "newbox__localhost/msgbox",
       [](Hub& h) { return h.send(70, "alice", "newbox", "seventy"); },
       [](Hub& h) { return h.send(71, "carol", "newbox", "seventy-one"); },
       "newbox",
       {{71, "seventy-one"}},
       {}},
      {"HANDLED",
       handedOut600,
       "sync",
       "bob__localhost/unconfirmed",
       [](Hub& h) { return h.command(600, "alice", "relayhub", "HANDLED"); },
       [](Hub& h) {
         return h.command(600, "alice", "relayhub", "HANDLED") &&
                h.send(600, "dave", "bob", "from dave");
       },
       "bob",
       {{600, "from dave"}},
       {{600, "from carol"}}},
      {"HANDLED whose removal fails",
       handedOut600,
       "unlink",
       "bob__localhost/unconfirmed/600",
       [](Hub& h) { return h.command(600, "alice", "relayhub", "HANDLED"); },
       [](Hub& h) { return h.send(601, "dave", "bob", "from dave"); },
       "bob",
       {{601, "from dave"}},
       {{600, "from carol"}}},
      {"HANDLED_LOCAL",
       handedOut600,
       "sync",
       "bob__localhost",
       [](Hub& h) { return h.command(600, "bob", "relayhub", "HANDLED_LOCAL"); },
       [](Hub& h) { return h.send(601, "carol", "bob", "next"); },
       "bob",
       {{601, "next"}},
       {{600, "from carol"}}},
      // What survives a restart of a broadcast is its file: a box made
      // after the restart gets it.
      {"a broadcast store",
       nothing,
       "sync",
       "broadcast/",
       [](Hub& h) { return h.broadcast(800, "wide"); },
       [](Hub& h) { return h.broadcast(801, "wider"); },
       "erin",
       {{801, "wider"}},
       {}},
      {"CLEAR",
       [](Hub& h) {
         return h.send(900, "carol", "bob", "old") && h.send(901, "carol", "bob", "older");
       },
       "unlink",
       "bob__localhost/unsent/900",
       [](Hub& h) { return h.command(950, "alice", "bob", "CLEAR"); },
       [](Hub& h) { return h.send(902, "carol", "bob", "new"); },
       "bob",
       {{902, "new"}},
       {{900, "old"}, {901, "older"}}},
  };
}

}  // namespace

TEST(StoreFailureTest, AFailedStoreStepLosesNothingAcknowledgedAndBringsNothingBack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto hub = std::make_unique<Hub>();
    ASSERT_TRUE(c.before(*hub));
    hub->failNext(c.op, c.path);
    EXPECT_FALSE(c.request(*hub)) << "acknowledged although its store failed";
    EXPECT_TRUE(hub->faultUsed());
    const std::string verb = c.op == "unlink" ? "remove" : c.op;
    EXPECT_TRUE(hub->daemon.waitForLog("The state store could not " + verb));
    ASSERT_TRUE(c.after(*hub));
    ASSERT_TRUE(hub->restart());
    // The restore is over (and its reports written) when the second run's
    // workers have started.
    ASSERT_TRUE(hub->waitForLogCount("Worker threads started", 2));
    EXPECT_EQ(hub->daemon.logText().find("could not be read"), std::string::npos);
    expectFetched(hub->fetch(c.fetcher, 2), c.delivered, c.never);
  }
}

TEST(StoreFailureTest, HandledAfterARestartWithdrawsTheMessage) {
  Hub hub;
  ASSERT_TRUE(hub.send(700, "carol", "bob", "seven hundred"));
  ASSERT_TRUE(hub.send(701, "carol", "bob", "unconfirmed"));
  ASSERT_EQ(hub.fetch("bob", 1).size(), 2u);
  hub.settle();
  ASSERT_TRUE(hub.restart());
  ASSERT_TRUE(hub.command(700, "alice", "relayhub", "HANDLED"));
  expectFetched(hub.fetch("bob", 2), {{701, "unconfirmed"}}, {{700, "seven hundred"}});
  // And the withdrawal reached the disk.
  ASSERT_TRUE(hub.restart());
  expectFetched(hub.fetch("bob", 3), {{701, "unconfirmed"}}, {{700, "seven hundred"}});
}

// late's fetch rewrites its box file (a new instance), which does not fit.
// Each of its messages is a box's copy of a listed broadcast, so its
// HANDLED_LOCAL marks late's box against the id: it stands on that file
// and gets no "ACK", but the removals it noted land as soon as there is
// room: the held and unsent files go, and a restart hands none of them out
// again.
TEST(StoreFailureTest, TheRemovalsOfARefusedConfirmationLandOnceThereIsRoom) {
  const std::vector<uint32_t> ids = {11, 12, 13, 14, 15};
  const std::string full = "late__localhost";
  Hub hub;
  for (uint32_t id : ids) ASSERT_TRUE(hub.broadcast(id, "for late"));
  ASSERT_EQ(hub.fetch("late", 1).size(), ids.size());
  hub.settle();
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.failWritesPartWay("fullwrite", full);
  ASSERT_EQ(hub.fetch("late", 2).size(), ids.size());
  for (uint32_t id : ids) {
    EXPECT_FALSE(hub.command(id, "late", "relayhub", "HANDLED_LOCAL"))
        << id << " acknowledged before the box file landed";
  }
  EXPECT_TRUE(hub.fetch("late", 2).empty());
  faults.endWritesPartWay("fullwrite", full);
  const std::string box = hub.daemon.root() + "/state/RelayHub/msgboxes/late__localhost/";
  for (uint32_t id : ids) {
    for (const char* folder : {"unsent/", "unconfirmed/"}) {
      const std::string path = box + folder + std::to_string(id) + ".txt";
      EXPECT_TRUE(hub.daemon.waitForPath(path, false)) << path << " kept with room";
    }
  }
  ASSERT_TRUE(hub.crash());
  EXPECT_TRUE(hub.fetch("late", 3).empty());
}

// bob holds 500, which times out 3 s after alice placed it; the record of
// sent messages outlives that while bob holds the copy, so alice's HANDLED
// after the time-out withdraws it, and a restart does not hand it out again.
TEST(StoreFailureTest, HandledAfterATimeOutWithdrawsTheMessage) {
  const std::string sweep = "RelayHub::sweepSentMessages:";
  Hub hub;
  uint32_t id = 500;
  std::chrono::steady_clock::time_point placed;
  // A machine slow enough to let it time out before bob's fetch gets the
  // next id.
  for (;; ++id) {
    ASSERT_LT(id, 505u) << "timed out before every fetch";
    WireMessage m = AgentClient::make(id, "alice", "bob", "short-lived");
    m.timeout = 3;
    m.remainingMs = 3000;
    ASSERT_TRUE(hub.place("alice", {m}));
    placed = std::chrono::steady_clock::now();
    if (holds(hub.fetch("bob", 1), id, "short-lived")) break;
  }
  // Timed out in the daemon, which took it before `placed`.
  while (std::chrono::steady_clock::now() < placed + std::chrono::seconds(4)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A sweep of the record runs after the time-out (only while the daemon
  // has connections).
  const size_t sweeps = hub.logCount(sweep);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hub.logCount(sweep) == sweeps && std::chrono::steady_clock::now() < end) {
    hub.fetch("dave", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(hub.logCount(sweep), sweeps) << "no sweep";
  EXPECT_TRUE(hub.command(id, "alice", "relayhub", "HANDLED"));
  ASSERT_TRUE(hub.crash());
  EXPECT_FALSE(holds(hub.fetch("bob", 2), id, "short-lived")) << "confirmed and handed out again";
}

// The disk holds up the sync of alice's message: while it waits, a newcomer
// is greeted and answered and dave's fetch of an empty box is answered;
// alice's "ACK" comes once the sync is done, and the message is there. (A
// fetch that hands messages out waits for the landing too: their held
// copies must be on disk before they go.)
TEST(StoreFailureTest, AHeldSyncHoldsUpOnlyTheRequestThatWaitsForIt) {
  Hub hub;
  ASSERT_TRUE(hub.send(1, "carol", "bob", "for bob"));
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.hold("newbox__localhost");
  AgentClient alice;
  ASSERT_TRUE(alice.open(hub.daemon.port(), "alice"));
  FrameClient& held = alice.frame();
  ASSERT_TRUE(held.sendString("PLAC"));
  ASSERT_EQ(held.readRaw(), std::optional<std::string>("ACK"));
  ASSERT_TRUE(held.sendU32(1));
  ASSERT_TRUE(held.sendString(AgentClient::make(70, "alice", "newbox", "held up").toText()));
  ASSERT_TRUE(faults.waitHeld());

  FrameClient newcomer;
  ASSERT_TRUE(newcomer.connect(hub.daemon.port()));
  ASSERT_EQ(newcomer.readRaw(), std::optional<std::string>("ACK"));
  ASSERT_TRUE(newcomer.readU32().has_value());
  ASSERT_TRUE(newcomer.sendU32(3));
  EXPECT_EQ(newcomer.readRaw(), std::optional<std::string>("NAC"));
  EXPECT_TRUE(newcomer.waitClosed());
  EXPECT_TRUE(hub.fetch("dave", 1).empty());
  // Still held: nothing may acknowledge the message yet.
  EXPECT_FALSE(held.readRaw(0).has_value()) << "acknowledged before it was synced";

  faults.release("newbox__localhost");
  EXPECT_EQ(held.readRaw(), std::optional<std::string>("ACK"));
  EXPECT_TRUE(holds(hub.fetch("newbox", 1), 70, "held up"));
  EXPECT_TRUE(holds(hub.fetch("bob", 1), 1, "for bob"));
}

// A full state disk (every write below "msgboxes" and "broadcast" refused):
// messages and broadcasts get no "ACK", while confirmations free their files and a STATUS is
// answered, also while a new box's file keeps failing in every landing; what was refused is not
// kept, and once there is room the next message is taken at once.
TEST(StoreFailureTest, AFullDiskRefusesOnlyWhatDoesNotFitAndRecoversAtOnce) {
  Hub hub;
  for (uint32_t id = 1; id <= 10; ++id) ASSERT_TRUE(hub.send(id, "carol", "bob", "delivered"));
  ASSERT_EQ(hub.fetch("bob", 1).size(), 10u);
  hub.settle();
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.fill("msgboxes");
  faults.fill("RelayHub/broadcast");
  EXPECT_FALSE(hub.broadcast(150, "refused broadcast")) << "acknowledged on a full disk";
  for (uint32_t id = 100; id < 120; ++id) {
    EXPECT_FALSE(hub.send(id, "alice", id < 110 ? "bob" : "dave", "refused"))
        << "acknowledged on a full disk";
  }
  for (uint32_t id = 1; id <= 10; ++id) {
    EXPECT_TRUE(hub.command(id, "bob", "relayhub", "HANDLED")) << "confirmation " << id;
    const std::string box = hub.daemon.root() + "/state/RelayHub/msgboxes/bob__localhost/";
    for (const char* folder : {"unsent/", "unconfirmed/"}) {
      const std::string path = box + folder + std::to_string(id) + ".txt";
      EXPECT_FALSE(std::filesystem::exists(path)) << path << " kept on a full disk";
    }
  }
  EXPECT_TRUE(hub.command(500, "alice", "relayhub", "STATUS"));
  EXPECT_TRUE(hub.waitForLogCount("There is not enough space on the disk", 1));

  faults.makeRoom("msgboxes");
  faults.makeRoom("RelayHub/broadcast");
  EXPECT_TRUE(hub.send(200, "alice", "bob", "after"));
  const std::vector<WireMessage> got = hub.fetch("bob", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(holds(got, 200, "after"));
  ASSERT_TRUE(hub.restart());
  const std::vector<WireMessage> again = hub.fetch("bob", 2);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(holds(again, 200, "after"));
  EXPECT_TRUE(hub.fetch("dave", 1).empty());
}

namespace {

WireMessage wide(uint32_t id, const std::string& data, const std::string& names = "*") {
  WireMessage m = AgentClient::make(id, "alice", names, data);
  m.targetHost = "*";
  return m;
}

struct Refusal {
  const char* name;
  std::string full;  // the fault file's "full" line
  // Acknowledged traffic before the disk fills.
  Step before;
  // The requests on the full disk: true when the refused one got no "ACK"
  // and every other one got its "ACK".
  Step refused;
  std::vector<Item> kept;
  std::vector<Item> gone;
  // Who fetches live and after the restart (each must show `kept` and not
  // `gone`), the first fetching instance (the next one after the restart),
  // and whether the restart is a kill once the disk has room again.
  std::vector<std::string> live = {"bob"};
  std::vector<std::string> restarted = {"bob"};
  int32_t instance = 1;
  bool killed = false;
};

// Holds the store's landings: a CLEAR of erin's box (erin has a message
// waiting) is held at its folder's sync until release(), so what arrives
// meanwhile lands together in the next landing.
class HeldLanding {
 public:
  HeldLanding(Hub& hub, const test_support::FaultFile& faults) : hub_(hub), faults_(faults) {
    faults_.hold(kErinFolder);
    clear_ = hub_.begin(AgentClient::make(9500, "alice", "erin", "CLEAR"));
    EXPECT_TRUE(faults_.waitHeld());
    received_ = hub_.logCount("Received message:");
  }
  // Waits until `count` more messages are in the daemon.
  bool waitReceived(size_t count) const {
    return hub_.waitForLogCount("Received message:", received_ + count);
  }
  void release() const { faults_.release(kErinFolder); }

 private:
  static constexpr const char* kErinFolder = "erin__localhost/unsent";
  Hub& hub_;
  const test_support::FaultFile& faults_;
  std::shared_ptr<AgentClient> clear_;
  size_t received_ = 0;
};

// A broadcast 80 and carol's plain 80 for bob land together.
bool broadcastBesidePlain(Hub& hub) {
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.fill("RelayHub/broadcast");
  const HeldLanding held(hub, faults);
  const auto broadcast = hub.begin(wide(80, "wide"));
  const auto plain = hub.begin(AgentClient::make(80, "carol", "bob", "from carol"));
  EXPECT_TRUE(held.waitReceived(2));
  held.release();
  const bool refused = !Hub::acked(broadcast) && Hub::acked(plain);
  faults.makeRoom("RelayHub/broadcast");
  return refused;
}

// bob's pending 900 is cleared, and dave's new 900 for bob, refused by
// bob's full unsent folder, lands beside the CLEAR: the old file stays on
// disk, so the CLEAR gets no "ACK" either (its removal is superseded by the
// refused write; only the oldest unlanded serial of the file tells).
bool clearBesideRefused(Hub& hub) {
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.fill("bob__localhost/unsent");
  const HeldLanding held(hub, faults);
  WireMessage clearing = AgentClient::make(950, "alice", "bob", "CLEAR");
  clearing.type = kCentral;
  const auto clear = hub.begin(clearing);
  const auto newer = hub.begin(AgentClient::make(900, "dave", "bob", "new"));
  EXPECT_TRUE(held.waitReceived(2));
  held.release();
  const bool newerRefused = !Hub::acked(newer);
  const bool clearRefused = !Hub::acked(clear);
  EXPECT_TRUE(newerRefused) << "acknowledged on a full disk";
  EXPECT_TRUE(clearRefused) << "acknowledged while the cleared file is on disk";
  faults.makeRoom("bob__localhost/unsent");
  return newerRefused && clearRefused;
}

std::vector<Refusal> refusals() {
  return {
      {"a replacement of an acknowledged message",
       "bob__localhost",
       [](Hub& h) { return h.send(80, "carol", "bob", "from carol"); },
       [](Hub& h) { return !h.send(80, "dave", "bob", "from dave"); },
       {{80, "from carol"}},
       {{80, "from dave"}}},
      {"a broadcast after a plain message with the same id",
       "RelayHub/broadcast",
       [](Hub& h) { return h.send(80, "carol", "bob", "from carol"); },
       [](Hub& h) { return !h.broadcast(80, "wide"); },
       {{80, "from carol"}},
       {{80, "wide"}}},
      {"a broadcast beside a plain message with the same id",
       "",
       [](Hub& h) {
         return h.send(1, "carol", "bob", "first") && h.send(500, "dave", "erin", "for erin");
       },
       broadcastBesidePlain,
       {{1, "first"}, {80, "from carol"}},
       {{80, "wide"}}},
      // The resend withdraws the copy bob holds (its id is reused) before
      // its own write is known to land: refused, it gives the copy back.
      {"a resend of a message its agent holds",
       "bob__localhost/unsent",
       [](Hub& h) { return h.send(800, "alice", "bob", "first") && h.fetch("bob", 1).size() == 1; },
       [](Hub& h) { return !h.send(800, "alice", "bob", "first"); },
       {{800, "first"}},
       {},
       {"bob"},
       {"bob"},
       2,
       true},
      {"another sender's message with the id of one its agent holds",
       "cat__localhost",
       [](Hub& h) {
         return h.send(801, "alice", "bob", "for bob") && h.fetch("bob", 1).size() == 1;
       },
       [](Hub& h) { return !h.send(801, "carol", "cat", "for cat"); },
       {{801, "for bob"}},
       {{801, "for cat"}},
       {"bob"},
       {"bob"},
       2,
       true},
      // The resend would have replaced the listed broadcast: refused, the
      // broadcast stays listed, with its file, for boxes made later.
      {"a broadcast sent again",
       "RelayHub/broadcast",
       [](Hub& h) { return h.send(1, "carol", "ann", "hello") && h.broadcast(960, "wide"); },
       [](Hub& h) { return !h.broadcast(960, "wide"); },
       {{960, "wide"}},
       {},
       {"ann", "art"},
       {"amos"},
       1,
       true},
      // A broadcast's copy has no file of its own: the refused write of the
      // message that replaced it must not land later, once there is room.
      {"a message replacing a broadcast's waiting copy",
       "bob__localhost",
       [](Hub& h) { return h.send(1, "carol", "bob", "first") && h.broadcast(80, "wide"); },
       [](Hub& h) { return !h.send(80, "dave", "bob", "from dave"); },
       {{1, "first"}, {80, "wide"}},
       {{80, "from dave"}},
       {"bob"},
       {"bob"},
       1,
       true},
      // ann confirmed the broadcast and then got a plain message of its id:
      // the refused resend clears her mark and gives it back although a
      // message of the id waits in her box, so once that message is
      // withdrawn (fetched, and the id reused) a restart does not give her
      // the broadcast again.
      {"a broadcast sent again while a box that confirmed it holds a message of its id",
       "RelayHub/broadcast",
       [](Hub& h) {
         return h.send(1, "carol", "ann", "hello") && h.broadcast(960, "wide") &&
                h.fetch("ann", 1).size() == 2 &&
                h.command(960, "ann", "relayhub", "HANDLED_LOCAL") &&
                h.send(960, "carol", "ann", "plain");
       },
       [](Hub& h) {
         return !h.broadcast(960, "again") && holds(h.fetch("ann", 1), 960, "plain") &&
                h.send(960, "dave", "erin", "for erin");
       },
       {},
       {{960, "wide"}, {960, "plain"}, {960, "again"}},
       {},
       {"ann"}},
      // alice's broadcast to the b* boxes waits in bob's box; her refused
      // broadcast of its id to the a* boxes takes back only its own copies.
      {"a broadcast to other boxes with the id of one from the same source",
       "RelayHub/broadcast",
       [](Hub& h) {
         return h.send(1, "carol", "ann", "hello") && h.send(2, "carol", "bob", "first") &&
                h.place("alice", {wide(80, "to b", "b*")});
       },
       [](Hub& h) { return !h.place("alice", {wide(80, "to a", "a*")}); },
       {{80, "to b"}},
       {{80, "to a"}},
       {"bob"},
       {"bob"},
       1,
       true},
      // ann confirmed the broadcast: the resend clears her mark, and her box
      // file does not fit, while the resend's own broadcast file lands.
      // Refused, it leaves the list and its file goes: the broadcast it
      // replaced is listed again, with its file, for boxes made later.
      {"a broadcast sent again whose own file landed",
       "ann__localhost",
       [](Hub& h) {
         return h.send(1, "carol", "ann", "hello") && h.broadcast(960, "wide") &&
                h.fetch("ann", 1).size() == 2 && h.command(960, "ann", "relayhub", "HANDLED_LOCAL");
       },
       [](Hub& h) { return !h.broadcast(960, "again"); },
       {{960, "wide"}},
       {{960, "again"}},
       {"art"},
       {"amos"},
       1,
       true},
      {"a CLEAR beside a refused message with an id it cleared",
       "",
       [](Hub& h) {
         return h.send(900, "carol", "bob", "old") && h.send(500, "dave", "erin", "for erin");
       },
       clearBesideRefused,
       {},
       {{900, "old"}, {900, "new"}}},
  };
}

}  // namespace

// A refused message takes back what its own request added and nothing
// else: the message it would have replaced, or a plain message with its
// id, stays, in memory and after a restart.
TEST(StoreFailureTest, ARefusedMessageTakesBackOnlyItsOwnCopies) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    Hub hub;
    ASSERT_TRUE(c.before(hub));
    {
      const test_support::FaultFile faults(hub.daemon.faultFile(), false);
      if (!c.full.empty()) faults.fill(c.full);
      EXPECT_TRUE(c.refused(hub));
    }
    hub.settle();
    for (const std::string& name : c.live) {
      SCOPED_TRACE("live, " + name);
      expectFetched(hub.fetch(name, c.instance), c.kept, c.gone);
    }
    ASSERT_TRUE(c.killed ? hub.crash() : hub.restart());
    for (const std::string& name : c.restarted) {
      SCOPED_TRACE("after a restart, " + name);
      expectFetched(hub.fetch(name, c.instance + 1), c.kept, c.gone);
    }
  }
}

namespace {

// bob holds a message he received (fetched and acknowledged, not confirmed)
// when a request reusing its id meets a full disk.
struct HeldReuse {
  const char* name;
  Step before;   // bob's first instance holds the message
  Step refused;  // true when the request got no "ACK"
  Item held;
};

std::vector<HeldReuse> heldReuses() {
  return {
      {"another sender's message with the id",
       [](Hub& h) {
         return h.send(801, "alice", "bob", "for bob") && h.fetch("bob", 1).size() == 1;
       },
       [](Hub& h) { return !h.send(801, "carol", "cat", "for cat"); },
       {801, "for bob"}},
      {"a resend of the message to another agent",
       [](Hub& h) { return h.send(800, "alice", "bob", "first") && h.fetch("bob", 1).size() == 1; },
       [](Hub& h) { return !h.send(800, "alice", "cat", "first"); },
       {800, "first"}},
      {"a broadcast with the id",
       [](Hub& h) {
         return h.send(802, "alice", "bob", "for bob") && h.fetch("bob", 1).size() == 1;
       },
       [](Hub& h) { return !h.broadcast(802, "wide"); },
       {802, "for bob"}},
  };
}

}  // namespace

// The request withdraws bob's held copy (its id is reused) before its own
// writes are known to land. On a full disk the withdrawal must not reach
// the disk while the request's own writes are refused: a kill -9 before
// there is room, and a restart with room, leave bob's copy deliverable.
TEST(StoreFailureTest, ARefusedReuseOfAnIdOnAFullDiskKeepsTheHeldCopyAcrossACrash) {
  for (const HeldReuse& c : heldReuses()) {
    SCOPED_TRACE(c.name);
    Hub hub;
    ASSERT_TRUE(c.before(hub));
    hub.settle();
    {
      const test_support::FaultFile faults(hub.daemon.faultFile(), false);
      faults.fill("RelayHub/msgboxes");
      faults.fill("RelayHub/broadcast");
      EXPECT_TRUE(c.refused(hub)) << "acknowledged on a full disk";
      ASSERT_TRUE(hub.daemon.signal(SIGKILL));
      ASSERT_EQ(hub.daemon.waitExit(), 128 + SIGKILL);
    }
    ASSERT_TRUE(hub.start());
    expectFetched(hub.fetch("bob", 2), {c.held}, {});
  }
}

// Alice's 7 makes zoe's box, whose file a full disk refuses: the message is
// refused whole. Its copy's write may fit, but it never reaches the disk
// (the take-back's removal of it, which fails here, is not what keeps it
// off): after a kill -9 and a restart with room, zoe gets nothing.
TEST(StoreFailureTest, ARefusedMessageLeavesNoneOfItsWritesOnDisk) {
  Hub hub;
  {
    const test_support::FaultFile faults(hub.daemon.faultFile(), false);
    faults.fill("msgbox.txt");
    for (int i = 0; i < 100; ++i) faults.failNext("unlink", "zoe__localhost/");
    EXPECT_FALSE(hub.send(7, "alice", "zoe", "refused")) << "acknowledged on a full disk";
    ASSERT_TRUE(hub.daemon.signal(SIGKILL));
    ASSERT_EQ(hub.daemon.waitExit(), 128 + SIGKILL);
  }
  ASSERT_TRUE(hub.start());
  expectFetched(hub.fetch("zoe", 1), {}, {{7, "refused"}});
}

// Alice's 70 and dave's 71 for bob meet bob's full unsent folder, and both
// agents hang up while their replies wait for the store. Neither message is
// kept: once there is room bob gets neither; alice sends 70 again and gets
// her "ACK", and bob gets it once; dave's 71, never sent again, never
// reaches bob, live or after a restart.
TEST(StoreFailureTest, AHangUpTakesBackWhatTheStoreRefused) {
  const std::string full = "bob__localhost/unsent";
  Hub hub;
  ASSERT_TRUE(hub.send(1, "carol", "bob", "first"));
  ASSERT_TRUE(hub.send(500, "dave", "erin", "for erin"));
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.fill(full);
  {
    const HeldLanding held(hub, faults);
    const auto resent = hub.begin(AgentClient::make(70, "alice", "bob", "resent"));
    const auto abandoned = hub.begin(AgentClient::make(71, "dave", "bob", "abandoned"));
    ASSERT_TRUE(held.waitReceived(2));
    resent->frame().close();
    abandoned->frame().close();
    ASSERT_TRUE(hub.waitForLogCount("Agent hung up while its reply waited for the state store", 2));
    held.release();
  }
  ASSERT_TRUE(hub.waitForLogCount("There is not enough space on the disk", 1));
  // Acknowledged after the refused landing: the store has decided it.
  hub.settle();
  faults.makeRoom(full);
  std::vector<WireMessage> got = hub.fetch("bob", 1);
  EXPECT_FALSE(holds(got, 70, "resent")) << "refused, and delivered after its agent hung up";
  EXPECT_TRUE(hub.send(70, "alice", "bob", "resent"));
  const std::vector<WireMessage> later = hub.fetch("bob", 1);
  got.insert(got.end(), later.begin(), later.end());
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const WireMessage& m) { return m.id == 70 && m.data == "resent"; }),
            1);
  expectFetched(got, {{1, "first"}}, {{71, "abandoned"}});
  ASSERT_TRUE(hub.restart());
  expectFetched(hub.fetch("bob", 2), {{70, "resent"}}, {{71, "abandoned"}});
}

// A new agent whose box file cannot be written asks for HANDLED of bob's
// handed-out 600 and a STATUS in one request: the "ACK" comes once bob's
// held copy is gone from disk, since it stands on the request's own changes
// and not on its reply or the reply's box. Once there is room the agent
// fetches the reply.
TEST(StoreFailureTest, AnAdminRequestStandsOnItsChangesNotOnItsReplyBox) {
  const std::string full = "newcomer__localhost";
  Hub hub;
  ASSERT_TRUE(hub.send(600, "carol", "bob", "from carol"));
  ASSERT_EQ(hub.fetch("bob", 1).size(), 1u);
  hub.settle();
  const std::string heldCopy =
      hub.daemon.root() + "/state/RelayHub/msgboxes/bob__localhost/unconfirmed/600.txt";
  ASSERT_TRUE(std::filesystem::exists(heldCopy));
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.fill(full);
  EXPECT_TRUE(hub.command(600, "newcomer", "relayhub", "HANDLED\nSTATUS"))
      << "refused for its reply's box";
  EXPECT_FALSE(std::filesystem::exists(heldCopy)) << "acknowledged before its removal landed";
  EXPECT_TRUE(hub.waitForLogCount("There is not enough space on the disk", 1));

  faults.makeRoom(full);
  const std::vector<WireMessage> replies = hub.fetch("newcomer", 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].id, 600u);
  EXPECT_NE(replies[0].data.find("Message boxes:\n"), std::string::npos) << replies[0].data;
  ASSERT_TRUE(hub.restart());
  EXPECT_FALSE(holds(hub.fetch("bob", 2), 600, "from carol"));
}

namespace {

// Resident memory of a process in kB (0 when unreadable).
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// One EXTR by bob that is answered with a count or dropped; bob hangs up
// either way without taking anything.
bool fetchAttempt(Hub& hub) {
  AgentClient bob;
  if (!bob.open(hub.daemon.port(), "bob")) return false;
  FrameClient& frame = bob.frame();
  if (!frame.sendString("EXTR") || frame.readRaw() != std::optional<std::string>("ACK")) {
    return false;
  }
  frame.readU32(20000);
  return true;
}

}  // namespace

// 2,000 messages wait for bob while the disk is full and bob keeps trying
// to fetch them: the daemon's memory grows by far less than the messages
// themselves take, since nothing already on disk is noted again and the
// store keeps no copy of what failed per landing.
TEST(StoreFailureTest, MemoryOnAFullDiskStaysBoundedByWhatWaits) {
  constexpr uint32_t kWaiting = 2000;
  constexpr int kAttempts = 300;
  const std::string data(1000, 'm');  // 2 MB wait in all
  // An ASan build keeps freed memory in quarantine (256 MB by default) and
  // its RSS counts it: the daemon runs with a small one, so that what grows
  // is its own state, not the trace of the work it did (no other build
  // reads the setting).
  const std::optional<std::string> asan = platform::getEnv("ASAN_OPTIONS");
  platform::setEnv("ASAN_OPTIONS",
                   (asan && !asan->empty() ? *asan + ":" : "") + "quarantine_size_mb=1");
  Hub hub;
  platform::setEnv("ASAN_OPTIONS", asan);
  std::vector<WireMessage> batch;
  // Ids from 2 on: settle() places a message 1 of its own.
  for (uint32_t id = 2; id < kWaiting + 2; ++id) {
    batch.push_back(AgentClient::make(id, "carol", "bob", data));
    if (batch.size() == 100) {
      ASSERT_TRUE(hub.place("carol", batch));
      batch.clear();
    }
  }
  hub.settle();
  const long before = residentKb(hub.daemon.pid());
  const test_support::FaultFile faults(hub.daemon.faultFile(), false);
  faults.fill("msgboxes");
  for (int i = 0; i < kAttempts; ++i) ASSERT_TRUE(fetchAttempt(hub)) << "attempt " << i;
  const long full = residentKb(hub.daemon.pid());
  ASSERT_GT(before, 0);
  // The messages themselves are 2 MB; growth of a few times that is kept
  // state, not a bound.
  EXPECT_LT(full - before, 16 * 1024) << "RSS " << before << " kB -> " << full << " kB";
  RecordProperty("rss_kb", std::to_string(before) + " -> " + std::to_string(full));
  faults.makeRoom("msgboxes");
  hub.settle();
  EXPECT_EQ(hub.fetch("bob", 2).size(), kWaiting);
}
