// End-to-end crash tests of the state store: a request meets a disk that
// holds up or fails the store's landing, the daemon is killed (SIGKILL),
// and the next start must keep every promise the agent actually received.
// What counts as promised is what reached the agent: after the kill the
// daemon's sockets close, so an agent that had read nothing yet still reads
// an "ACK" (or a fetched message) sent before the kill, or the end of the
// stream. After the restart nothing promised is lost, nothing confirmed or
// cleared comes back, no temporary file of a landing is left in the state
// folder and no box is reported as damaged.
//
// Each case runs twice: killed while the disk still holds or fails (the
// answer may be missing, but must not be a lie), and killed right after the
// disk works again and the answer came (the promise is kept).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "support/FaultFile.h"

using e2e::AgentClient;
using e2e::DaemonFixture;
using e2e::WireMessage;

namespace {

namespace fs = std::filesystem;

// Every wait for the daemon is bounded by this; none decides by it.
constexpr int kAnswerMs = 20000;
// Lines of a failure that lasts until the fault file is removed (each
// failed try uses one up; the store tries about once a second).
constexpr int kLastingFailures = 500;

using Agent = std::shared_ptr<AgentClient>;
// Whether the agent received what its request promises; read once.
using Outcome = std::function<bool()>;
// One per request under test; empty when they could not be made.
using Outcomes = std::vector<Outcome>;

// One daemon on its own folder and fault file; the connections in `open`
// stay open until the kill.
struct Run {
  DaemonFixture daemon;
  test_support::FaultFile faults{daemon.faultFile(), false};
  std::vector<Agent> open;
};

// `sweeping`: every box whose agent was silent for a second is removed by
// the idle sweep.
bool start(Run& run, bool sweeping) {
  DaemonFixture::Settings settings = run.daemon.defaultSettings();
  if (sweeping) {
    settings["relayhub.notify-agents"] = "(Bool)=true";
    settings["relayhub.agents-timeout"] = "(TimeSpan)=\"PT0S\"";
  }
  run.daemon.writeConfig(settings);
  return run.daemon.start({"-c", "C:/relayhub.conf"}) && run.daemon.waitForPort();
}

bool kill(Run& run) {
  return run.daemon.signal(SIGKILL) && run.daemon.waitExit() == 128 + SIGKILL;
}

// The disk works again: the fault file goes whole. A daemon that is using
// up a line meanwhile cannot write the rest back (it never creates the
// file), as it could after a truncation.
void removeFaults(const Run& run) {
  std::error_code ignored;
  fs::remove(run.daemon.faultFile(), ignored);
}

void failLasting(const Run& run, const std::string& op, const std::string& text) {
  std::string lines;
  for (int i = 0; i < kLastingFailures; ++i) lines += op + ' ' + text + '\n';
  std::ofstream(run.daemon.faultFile(), std::ios::app) << lines;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

// Waits until the store has tried (and failed) one of the lasting failures.
bool waitFailed(const Run& run, const std::string& line) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (count(run.faults.left(), line + '\n') >= static_cast<size_t>(kLastingFailures)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The landings' temporaries ("~<name>.<pid>-<n>.tmp") below the state folder.
std::vector<std::string> temporaries(const Run& run) {
  std::vector<std::string> found;
  const fs::path state = fs::path(run.daemon.root()) / "state";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(state, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.front() == '~' && name.ends_with(".tmp")) {
      found.push_back(fs::relative(it->path(), state).string());
    }
  }
  return found;
}

Agent connect(const Run& run, const std::string& name, int32_t instance = 1) {
  auto agent = std::make_shared<AgentClient>();
  return agent->open(run.daemon.port(), name, instance) ? agent : nullptr;
}

WireMessage command(uint32_t id, const std::string& from, const std::string& to,
                    const std::string& data) {
  WireMessage m = AgentClient::make(id, from, to, data);
  m.type = WireMessage::kCentral;
  return m;
}

// Hands the message over with PLAC; its answer is left unread.
Agent begin(const Run& run, const WireMessage& m) {
  Agent agent = connect(run, m.sourceName);
  if (agent == nullptr) return nullptr;
  e2e::FrameClient& frame = agent->frame();
  const bool sent = frame.sendString("PLAC") &&
                    frame.readRaw() == std::optional<std::string>("ACK") && frame.sendU32(1) &&
                    frame.sendString(m.toText());
  return sent ? agent : nullptr;
}

Outcome acked(const Agent& agent) {
  auto seen = std::make_shared<std::optional<bool>>();
  return [agent, seen]() {
    if (!seen->has_value()) {
      *seen = agent != nullptr &&
              agent->frame().readRaw(kAnswerMs) == std::optional<std::string>("ACK");
    }
    return **seen;
  };
}

// Hands each message over and waits for each answer.
Outcomes answered(const Run& run, const std::vector<WireMessage>& messages) {
  Outcomes outcomes;
  for (const WireMessage& m : messages) outcomes.push_back(acked(begin(run, m)));
  for (const Outcome& outcome : outcomes) outcome();
  return outcomes;
}

// PLAC of one message: true when it was acknowledged.
bool send(const Run& run, const WireMessage& m) {
  return acked(begin(run, m))();
}

bool send(const Run& run, uint32_t id, const std::string& from, const std::string& to,
          const std::string& data) {
  return send(run, AgentClient::make(id, from, to, data));
}

// Whether the fetch under way handed out message `id`.
Outcome handedOut(const Agent& agent, uint32_t id) {
  auto seen = std::make_shared<std::optional<bool>>();
  return [agent, id, seen]() {
    if (seen->has_value()) return **seen;
    *seen = false;
    e2e::FrameClient& frame = agent->frame();
    const auto number = frame.readU32(kAnswerMs);
    if (!number || *number == 0 || !frame.readString(kAnswerMs)) return false;
    for (uint32_t i = 0; i < *number; ++i) {
      const auto text = frame.readString(kAnswerMs);
      const auto m = text ? WireMessage::parse(*text) : std::nullopt;
      if (m && m->id == id) *seen = true;
    }
    return **seen;
  };
}

std::vector<WireMessage> fetch(const Run& run, const std::string& name, int32_t instance) {
  Agent agent = connect(run, name, instance);
  EXPECT_NE(agent, nullptr);
  if (agent == nullptr) return {};
  auto got = agent->extractAll();
  EXPECT_TRUE(got.has_value());
  agent->end();
  return got.value_or(std::vector<WireMessage>());
}

bool holds(const std::vector<WireMessage>& got, uint32_t id, const std::string& data) {
  for (const WireMessage& m : got) {
    if (m.id == id && m.data == data) return true;
  }
  return false;
}

// What the fetch after the restart must show of a message.
enum class When {
  kAlways,          // acknowledged before the fault: delivered
  kIfPromised,      // acknowledged by the request: delivered
  kGoneIfPromised,  // confirmed or cleared by the request: never again
  kUnlessPromised,  // not handed out: still delivered
};

struct Expect {
  uint32_t id;
  std::string data;
  When when;
};

struct Case {
  const char* name;
  bool sweeping;  // the first run's idle sweep removes silent boxes
  // Acknowledged traffic, then the disk that holds or fails.
  std::function<bool(Run&)> before;
  // The requests under test; returns once the daemon has handled them.
  std::function<Outcomes(Run&)> request;
  // The held sync (the disk works again once it is released); empty when
  // the disk fails instead: the request is then dropped, and sent again
  // once the fault file is gone.
  std::string hold;
  // Killed while held, the landing leaves temporaries.
  bool leavesTemporaries;
  // The requests are answered while the disk still fails (their own
  // files fit): each answer is required before the kill.
  bool answeredWhileFailing;
  // After the restart, when promised: the agent's confirmation.
  std::function<bool(Run&)> confirm;
  std::string fetcher;
  std::vector<Expect> expects;
};

// Waits until the log shows that the daemon has taken up message `id`.
bool handled(const Run& run, uint32_t id) {
  return run.daemon.waitForLog("ID      : " + std::to_string(id) + "\n", kAnswerMs);
}

size_t received(const Run& run) {
  return count(run.daemon.logText(), "Received message:");
}

// Waits until the daemon has received `more` messages since `before`.
bool receivedMore(const Run& run, size_t before, size_t more) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (received(run) < before + more) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fetch of an empty box is answered without the store: once it is, the
// handler has finished the steps of the requests it read before, so any
// answer they got has been sent.
bool stepsDone(const Run& run) {
  Agent probe = connect(run, "probe");
  if (probe == nullptr) return false;
  const auto got = probe->extract();
  return got.has_value() && got->messages.empty();
}

bool handedOutTwoThenSettled(Run& run) {
  return send(run, 600, "carol", "bob", "from carol") && send(run, 601, "carol", "bob", "kept") &&
         fetch(run, "bob", 1).size() == 2 && send(run, 1, "alice", "zed", "settle");
}

// alice's HANDLED of 600 (handed out to bob, who acknowledged it: its held
// copy is its only file) fails at the removal of that copy, as does every
// later try until the fault file goes; she sends it again, and 600 is
// already gone from memory.
Case handledAgain() {
  return {"a HANDLED sent again after its removal failed",
          false,
          [](Run& run) {
            if (!handedOutTwoThenSettled(run)) return false;
            failLasting(run, "unlink", "bob__localhost/unconfirmed/600");
            EXPECT_FALSE(send(run, command(600, "alice", "relayhub", "HANDLED")))
                << "acknowledged although its removal failed";
            return true;
          },
          [](Run& run) { return answered(run, {command(600, "alice", "relayhub", "HANDLED")}); },
          "",
          false,
          false,
          nullptr,
          "bob",
          {{600, "from carol", When::kGoneIfPromised}, {601, "kept", When::kAlways}}};
}

// The landing before the CLEARs (a removal in erin's box) is held at its
// folder sync. Of two CLEARs of bob, the one handled first clears the box
// and waits behind that landing; the other finds the box empty.
Case clearAgain() {
  return {"a CLEAR repeated while a landing is held",
          false,
          [](Run& run) {
            if (!send(run, 700, "carol", "bob", "old") ||
                !send(run, 701, "carol", "bob", "older") ||
                !send(run, 500, "dave", "erin", "for erin")) {
              return false;
            }
            run.faults.hold("erin__localhost/unsent");
            run.open.push_back(begin(run, command(9500, "alice", "erin", "CLEAR")));
            return run.faults.waitHeld();
          },
          [](Run& run) {
            const Agent first = begin(run, command(9501, "alice", "bob", "CLEAR"));
            const Agent second = begin(run, command(9502, "alice", "bob", "CLEAR"));
            if (!handled(run, 9501) || !handled(run, 9502) || !stepsDone(run)) return Outcomes();
            return Outcomes{acked(first), acked(second)};
          },
          "erin__localhost/unsent",
          false,
          false,
          nullptr,
          "bob",
          {{700, "old", When::kGoneIfPromised}, {701, "older", When::kGoneIfPromised}}};
}

// bob fetches 900 while the landing of its held copy waits.
Case fetchThen(const char* name, const char* confirmation) {
  return {
      name,
      false,
      [](Run& run) {
        run.faults.hold("bob__localhost/unconfirmed");
        return send(run, 900, "carol", "bob", "nine hundred");
      },
      [](Run& run) {
        Agent bob = connect(run, "bob");
        if (bob == nullptr || !bob->frame().sendString("EXTR") ||
            bob->frame().readRaw() != std::optional<std::string>("ACK") || !run.faults.waitHeld() ||
            !run.daemon.waitForLog("Extracted 1 message(s) for bob@localhost", kAnswerMs) ||
            !stepsDone(run)) {
          return Outcomes();
        }
        return Outcomes{handedOut(bob, 900)};
      },
      "bob__localhost/unconfirmed",
      // The held copy is a second name of the unsent copy: no temporary
      // waits for a data sync, only the folder's sync is held.
      false,
      false,
      [confirmation](Run& run) { return send(run, command(900, "bob", "relayhub", confirmation)); },
      "bob",
      {{900, "nine hundred", When::kGoneIfPromised}, {900, "nine hundred", When::kUnlessPromised}}};
}

// The idle sweep removes bob's box while removing its message fails; a new
// message for bob lands in the folder. `alice` stays connected: the sweep
// runs only while nobody is, so it cannot remove the new box before the kill.
Case sweptThenNew() {
  return {"an idle box whose folder removal fails, and a new message for it",
          true,
          [](Run& run) {
            failLasting(run, "unlink", "bob__localhost/unsent/800");
            if (!send(run, 800, "carol", "bob", "swept") ||
                !waitFailed(run, "unlink bob__localhost/unsent/800")) {
              return false;
            }
            run.open.push_back(connect(run, "alice"));
            EXPECT_FALSE(send(run, 801, "carol", "bob", "new"))
                << "acknowledged although the removal before it failed";
            return run.open.back() != nullptr;
          },
          [](Run& run) { return answered(run, {AgentClient::make(801, "carol", "bob", "new")}); },
          "",
          false,
          false,
          nullptr,
          "bob",
          {{801, "new", When::kIfPromised}, {800, "swept", When::kGoneIfPromised}}};
}

// Killed while held, a new box's first landing leaves a box folder that
// holds nothing but temporaries.
Case newBox() {
  return {"a new box's first landing",
          false,
          [](Run& run) {
            run.faults.hold("newbox__localhost");
            return true;
          },
          [](Run& run) {
            Agent agent = begin(run, AgentClient::make(70, "alice", "newbox", "seventy"));
            return run.faults.waitHeld() ? Outcomes{acked(agent)} : Outcomes();
          },
          "newbox__localhost",
          true,
          false,
          nullptr,
          "newbox",
          {{70, "seventy", When::kIfPromised}}};
}

// The disk is full for dave's new box: a message for it is refused, and
// its box file fails in every landing after. Meanwhile alice's HANDLED of
// 600 and a message for bob are acknowledged in those landings.
Case fullForAnother() {
  return {"a confirmation and a message acknowledged while another box's writes do not fit",
          false,
          [](Run& run) {
            if (!handedOutTwoThenSettled(run)) return false;
            run.faults.fill("msgboxes/dave__");
            EXPECT_FALSE(send(run, 650, "carol", "dave", "refused"))
                << "acknowledged although it did not fit";
            return true;
          },
          [](Run& run) {
            return answered(run, {command(600, "alice", "relayhub", "HANDLED"),
                                  AgentClient::make(602, "carol", "bob", "fits")});
          },
          "",
          false,
          true,
          nullptr,
          "bob",
          {{600, "from carol", When::kGoneIfPromised},
           {601, "kept", When::kAlways},
           {602, "fits", When::kIfPromised}}};
}

// bob holds 600 (handed out, not confirmed). A confirmation of it and a new
// 600 for bob whose file does not fit land together (the landing before
// them is held until both are in): the removal of the held copy waits
// behind that refused write, and so does the confirmation's answer.
Case besideRefusedTwin(const char* name, const WireMessage& confirmation, When kept) {
  return {name,
          false,
          [](Run& run) {
            if (!handedOutTwoThenSettled(run)) return false;
            run.faults.fill("bob__localhost/unsent/");
            return true;
          },
          [confirmation](Run& run) {
            if (!send(run, 500, "dave", "erin", "for erin")) return Outcomes();
            run.faults.hold("erin__localhost/unsent");
            run.open.push_back(begin(run, command(9500, "alice", "erin", "CLEAR")));
            if (!run.faults.waitHeld()) return Outcomes();
            const size_t before = received(run);
            const Agent confirm = begin(run, confirmation);
            run.open.push_back(begin(run, AgentClient::make(600, "dave", "bob", "from dave")));
            if (!receivedMore(run, before, 2)) return Outcomes();
            run.faults.release("erin__localhost/unsent");
            const Outcome outcome = acked(confirm);
            outcome();  // the answer, or the drop, has come
            return Outcomes{outcome};
          },
          "",
          false,
          false,
          nullptr,
          "bob",
          {{600, "from carol", When::kGoneIfPromised}, {601, "kept", kept}}};
}

std::vector<Case> cases() {
  return {besideRefusedTwin("HANDLED beside a refused twin",
                            command(600, "alice", "relayhub", "HANDLED"), When::kAlways),
          besideRefusedTwin("HANDLED_LOCAL beside a refused twin",
                            command(600, "bob", "relayhub", "HANDLED_LOCAL"), When::kAlways),
          besideRefusedTwin("CLEAR beside a refused twin", command(9600, "alice", "bob", "CLEAR"),
                            When::kGoneIfPromised),
          handledAgain(),
          clearAgain(),
          fetchThen("a fetch, then HANDLED after the restart", "HANDLED"),
          fetchThen("a fetch, then HANDLED_LOCAL after the restart", "HANDLED_LOCAL"),
          sweptThenNew(),
          newBox(),
          fullForAnother()};
}

void check(const std::vector<Expect>& expects, const std::vector<WireMessage>& got, bool promised) {
  for (const Expect& e : expects) {
    const bool there = holds(got, e.id, e.data);
    switch (e.when) {
      case When::kAlways:
        EXPECT_TRUE(there) << e.id << " was acknowledged before and is lost";
        break;
      case When::kIfPromised:
        EXPECT_TRUE(there || !promised) << e.id << " was acknowledged and is lost";
        break;
      case When::kGoneIfPromised:
        EXPECT_FALSE(there && promised) << e.id << " came back after the agent got the answer";
        break;
      case When::kUnlessPromised:
        EXPECT_TRUE(there || promised) << e.id << " was never handed out and is lost";
        break;
    }
  }
}

// `healed`: the disk works again and the answer has come before the kill.
void crash(const Case& c, bool healed) {
  Run run;
  ASSERT_TRUE(start(run, c.sweeping));
  ASSERT_TRUE(c.before(run));
  Outcomes outcomes = c.request(run);
  ASSERT_FALSE(outcomes.empty());
  if (!healed && c.answeredWhileFailing) {
    for (const Outcome& outcome : outcomes) EXPECT_TRUE(outcome()) << "refused although it fit";
  }
  if (healed) {
    if (c.hold.empty()) {
      removeFaults(run);
      outcomes = c.request(run);
      ASSERT_FALSE(outcomes.empty());
    } else {
      run.faults.release(c.hold);
    }
    for (const Outcome& outcome : outcomes) {
      EXPECT_TRUE(outcome()) << "no answer although the disk works again";
    }
  }
  ASSERT_TRUE(kill(run));
  // Each answer is read, whatever the others were.
  bool promised = false;
  for (const Outcome& outcome : outcomes) promised = outcome() || promised;
  const std::vector<std::string> left = temporaries(run);
  if (!healed && c.leavesTemporaries) {
    EXPECT_FALSE(left.empty()) << "killed before the landing";
  }
  removeFaults(run);
  ASSERT_TRUE(start(run, false));
  EXPECT_EQ(temporaries(run), std::vector<std::string>()) << "left by the killed run";
  if (promised && c.confirm) {
    EXPECT_TRUE(c.confirm(run)) << "confirmation not acknowledged";
  }
  check(c.expects, fetch(run, c.fetcher, 2), promised);
  ASSERT_EQ(run.daemon.stop(), 10);
  const std::string log = run.daemon.logText();
  EXPECT_EQ(log.find("could not be read"), std::string::npos) << "reported as damaged";
  if (!left.empty()) {
    EXPECT_NE(log.find("temporary file(s)"), std::string::npos) << "temporaries not reported";
  }
}

}  // namespace

TEST(StoreCrashTest, AKillKeepsEveryPromiseTheAgentReceived) {
  for (const Case& c : cases()) {
    for (const bool healed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (healed ? ", killed after the disk worked again"
                                                 : ", killed while the disk holds or fails"));
      crash(c, healed);
    }
  }
}
