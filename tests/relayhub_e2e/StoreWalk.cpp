#include "relayhub_e2e/StoreWalk.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "relayhub_e2e/AgentClient.h"
#include "relayhub_e2e/DaemonFixture.h"
#include "relayhub_e2e/WalkModel.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAgents = {"ann", "amy", "abe", "bob", "bea", "cat"};
const std::vector<std::string> kPatterns = {"a*", "b*", "*a*"};
constexpr uint32_t kIds = 6;
// Boxes of the walk's own: the probe's (never given a message) and the one
// that settling messages go to. No pattern matches either.
const std::string kProbe = "zprobe";
const std::string kSettle = "zed";
constexpr int32_t kCentral = 1;
// With room, an answer comes within this (a few seconds, and more under
// AddressSanitizer on a loaded machine); it decides nothing otherwise.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRoomMs = 30000;
#else
constexpr int kRoomMs = 10000;
#endif
// Every other wait for the daemon (a refusal drops the connection at once).
constexpr int kAnswerMs = 20000;
// An open fetch whose next answer comes this long after its item may have
// been dropped by the daemon's 3-s rule (a margin below it: the daemon
// counts whole seconds of its own clock).
constexpr std::chrono::milliseconds kOpenSilence{2500};
// The short time-outs of plain messages and of broadcasts. A stored end is
// kept in whole seconds, rounded up: one may end a second later.
constexpr int32_t kShortSeconds = 1;
constexpr int32_t kShortBroadcastSeconds = 3;
// The broadcast that shows a time-out sweep ran: listed for no box, it ends
// after every short-lived broadcast placed before it, so the sweep that
// takes it takes them.
constexpr int32_t kSweepMarkSeconds = kShortBroadcastSeconds + 2;
const std::string kNoBox = "y*";
// A wait moves the daemon's clock past the main loop's 60 s between two
// time-out sweeps, so past every short time-out; never, in all, near the
// hour the walk's other messages live.
constexpr int kPastTheSweep = 61;
constexpr int kMostMoved = 1800;

// A small generator of our own: the same steps from a seed on every
// platform and library.
class Random {
 public:
  // Mixed once, so that neighbouring seeds give unrelated walks.
  explicit Random(uint32_t seed) : state_(seed) { state_ = next(); }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(static_cast<uint32_t>(v.size()))];
  }

 private:
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

std::vector<std::string> faultMenu() {
  std::vector<std::string> menu = {
      "full /unsent/",           "full /unconfirmed/",      "fullwrite /unsent/",
      "fullwrite /unconfirmed/", "full RelayHub/broadcast", "fullwrite RelayHub/broadcast",
      "full msgbox.txt",         "fullwrite msgbox.txt",    "full RelayHub/msgboxes"};
  for (const std::string& agent : kAgents) {
    menu.push_back("full msgboxes/" + agent + "__localhost");
    menu.push_back("fullwrite " + agent + "__localhost/");
  }
  return menu;
}

// What the steps so far left for the next one to choose from.
struct Drawn {
  explicit Drawn(uint32_t seed) : lives(seed ^ 0x6c1f5e3du) {}
  // Which broadcasts are short-lived, drawn apart so that every seed keeps
  // the steps it had before broadcasts had short time-outs.
  Random lives;
  std::vector<std::string> faults;
  bool shortLived = false;  // a plain message with a short time-out since the last wait
  bool anyShort = false;    // one ever: a wait may follow each restart
  // The agent of the fetch kept open, as far as the steps tell: messages
  // go to it more often, to meet what it has on its way.
  std::string openAgent;
  bool roomCame = false;  // the last step gave the disk room
};

WalkStep::Msg randomMessage(Random& r, Drawn& d) {
  WalkStep::Msg m;
  m.id = 1 + r.below(kIds);
  m.target = r.chance(25) ? r.pick(kPatterns) : r.pick(kAgents);
  if (!d.openAgent.empty() && r.chance(40)) m.target = d.openAgent;
  m.high = r.chance(25);
  if (WalkStep::isBroadcast(m.target)) {
    m.shortLived = d.lives.chance(40);
    return m;
  }
  m.shortLived = r.chance(8);
  d.shortLived = d.shortLived || m.shortLived;
  d.anyShort = d.anyShort || m.shortLived;
  return m;
}

WalkStep::End randomEnd(Random& r, uint32_t acks) {
  const uint32_t end = r.below(10);
  return end < acks       ? WalkStep::End::kAckAll
         : end < acks + 2 ? WalkStep::End::kNacAt
         : end < 9        ? WalkStep::End::kHangUpAt
                          : WalkStep::End::kHangUpBeforeCount;
}

WalkStep randomStep(Random& r, Drawn& d) {
  static const std::vector<std::string> menu = faultMenu();
  WalkStep s;
  s.agent = r.pick(kAgents);
  s.id = 1 + r.below(kIds);
  // Agents send a refused confirmation again, mostly once there is room.
  if (std::exchange(d.roomCame, false) && r.chance(60)) {
    s.kind = WalkStep::Kind::kResend;
    s.killAfter = r.chance(50);
    return s;
  }
  const uint32_t roll = r.below(100);
  using K = WalkStep::Kind;
  if (roll < 24) {
    s.kind = K::kPlace;
    const uint32_t n = 1 + r.below(3);
    for (uint32_t i = 0; i < n; ++i) s.messages.push_back(randomMessage(r, d));
  } else if (roll < 43) {
    s.kind = K::kFetch;
    s.end = randomEnd(r, 6);
    s.at = r.below(3);
    s.killAfter = s.end == WalkStep::End::kAckAll && r.chance(8);
  } else if (roll < 46) {
    s.kind = K::kOpenFetch;
    if (d.openAgent.empty()) d.openAgent = s.agent;
  } else if (roll < 54) {
    s.kind = K::kOpenNext;
    s.end = randomEnd(r, 8);
    if (s.end == WalkStep::End::kHangUpBeforeCount) s.end = WalkStep::End::kHangUpAt;
    s.killAfter = s.end == WalkStep::End::kAckAll && r.chance(8);
    if (s.end != WalkStep::End::kAckAll || s.killAfter) d.openAgent.clear();
  } else if (roll < 59) {
    s.kind = K::kHandled;
    s.killAfter = r.chance(10);
  } else if (roll < 65) {
    s.kind = K::kHandledLocal;
    s.killAfter = r.chance(10);
  } else if (roll < 68) {
    s.kind = K::kClear;
    s.target = r.pick(kAgents);
    s.killAfter = r.chance(10);
  } else if (roll < 72) {
    // A STATUS reply is only as durable as the next landing: asked with
    // room, and settled at once.
    s.kind = d.faults.empty() ? K::kStatus : K::kHandledLocal;
    s.help = r.chance(30);
  } else if (roll < 75) {
    s.kind = K::kNewInstance;
  } else if (roll < 82) {
    if (d.faults.size() >= 3) return randomStep(r, d);
    s.kind = K::kFault;
    s.fault = r.pick(menu);
    if (std::find(d.faults.begin(), d.faults.end(), s.fault) == d.faults.end()) {
      d.faults.push_back(s.fault);
    }
  } else if (roll < 89) {
    if (d.faults.empty()) return randomStep(r, d);
    s.kind = K::kRoom;
    if (!r.chance(30)) s.fault = r.pick(d.faults);
    if (s.fault.empty()) {
      d.faults.clear();
    } else {
      d.faults.erase(std::find(d.faults.begin(), d.faults.end(), s.fault));
    }
    d.roomCame = d.faults.empty();
  } else if (roll < 93) {
    s.kind = K::kKill;
    d.shortLived = d.shortLived || d.anyShort;
    d.openAgent.clear();
  } else if (roll < 95) {
    s.kind = K::kStop;
    d.shortLived = d.shortLived || d.anyShort;
    d.openAgent.clear();
  } else if (roll < 97) {
    s.kind = K::kKillDuringPlace;
    s.messages.push_back(randomMessage(r, d));
  } else {
    // A wait costs seconds: only when something is to time out.
    if (!d.shortLived) return randomStep(r, d);
    s.kind = K::kWait;
    d.shortLived = false;
  }
  return s;
}

std::string messagesText(const std::vector<WalkStep::Msg>& messages) {
  std::string text;
  for (const WalkStep::Msg& m : messages) {
    text += (text.empty() ? "" : ", ") + std::to_string(m.id) + "->" + m.target +
            (m.high ? " HIGH" : "") + (m.shortLived ? " short-lived" : "");
  }
  return text;
}

// The landings' temporaries left in the state folder.
std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> found;
  const fs::path state = fs::path(root) / "state";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(state, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.ends_with(".tmp")) {
      found.push_back(fs::relative(it->path(), state).string());
    }
  }
  return found;
}

}  // namespace

std::string WalkStep::text() const {
  const std::string killed = killAfter ? ", kill -9 right after the reply" : "";
  switch (kind) {
    case Kind::kPlace:
      return "PLAC by " + agent + ": " + messagesText(messages);
    case Kind::kFetch: {
      std::string how;
      if (end == End::kNacAt) how = " (NAC at item " + std::to_string(at) + ")";
      if (end == End::kHangUpAt) how = " (hang up at item " + std::to_string(at) + ")";
      if (end == End::kHangUpBeforeCount) how = " (hang up before the count)";
      return "EXTR by " + agent + how + killed;
    }
    case Kind::kOpenFetch:
      return "EXTR by " + agent + ", kept open after its first item";
    case Kind::kOpenNext: {
      const std::string how = end == End::kNacAt      ? "NAC"
                              : end == End::kHangUpAt ? "hang up"
                                                      : "ACK";
      return "open fetch: " + how + " its item" + killed;
    }
    case Kind::kWait:
      return "the daemon's clock past the short time-outs and the time-out sweep";
    case Kind::kResend:
      return "the last refused confirmation or CLEAR sent again" + killed;
    case Kind::kHandled:
      return "HANDLED " + std::to_string(id) + " by " + agent + killed;
    case Kind::kHandledLocal:
      return "HANDLED_LOCAL " + std::to_string(id) + " by " + agent + killed;
    case Kind::kClear:
      return "CLEAR " + target + " (id " + std::to_string(id) + ") by " + agent + killed;
    case Kind::kStatus:
      return std::string(help ? "STATUS+HELP " : "STATUS ") + std::to_string(id) + " by " + agent;
    case Kind::kNewInstance:
      return "new instance of " + agent;
    case Kind::kFault:
      return "fault: " + fault;
    case Kind::kRoom:
      return "room: " + (fault.empty() ? std::string("every fault line goes") : fault);
    case Kind::kKill:
      return "kill -9, start";
    case Kind::kStop:
      return "SIGTERM, start";
    case Kind::kKillDuringPlace:
      return "PLAC by " + agent + ": " + messagesText(messages) + ", kill -9 before its answer";
  }
  return "?";
}

std::vector<WalkStep> StoreWalk::steps(uint32_t seed, int count) {
  Random r(seed);
  Drawn drawn(seed);
  std::vector<WalkStep> out;
  for (int i = 0; i < count; ++i) out.push_back(randomStep(r, drawn));
  return out;
}

StoreWalk::StoreWalk(uint32_t seed, int count) : seed_(seed), steps_(steps(seed, count)) {
  std::vector<std::string> boxes = kAgents;
  boxes.push_back(kProbe);
  boxes.push_back(kSettle);
  model_ = std::make_unique<WalkModel>(boxes);
  for (const std::string& agent : boxes) instances_.push_back({agent, 1});
}

StoreWalk::~StoreWalk() = default;

int32_t StoreWalk::instanceOf(const std::string& agent) const {
  for (const auto& [name, instance] : instances_) {
    if (name == agent) return instance;
  }
  return 1;
}

void StoreWalk::note(const std::string& line) {
  trace_ += line + "\n";
}

void StoreWalk::fail(const std::string& what) {
  if (failure_.empty()) failure_ = what;
}

bool StoreWalk::start() {
  const char* level = std::getenv("WALK_DEBUG_LEVEL");
  const DaemonFixture::Settings settings =
      daemon_->settingsAtDebugLevel(level != nullptr ? std::atoi(level) : 1);
  daemon_->writeConfig(settings);
  if (daemon_->start({"-c", "C:/relayhub.conf"}) && daemon_->waitForPort()) return true;
  fail("the daemon did not start: " + daemon_->stderrText());
  return false;
}

std::string StoreWalk::run() {
  daemon_ = std::make_unique<DaemonFixture>();
  writeFaults();
  // The daemon reads its clock file only when it exists at the start.
  daemon_->moveClockAhead(0);
  if (!start()) return failure_;
  // Every box is made first, with room, so that every broadcast finds them.
  model_->setStep(-1, "every box is made");
  probe();
  for (const std::string& agent : kAgents) fetch(agent, 1, WalkStep::End::kAckAll, 0);
  fetch(kSettle, 1, WalkStep::End::kAckAll, 0);
  settle(true);
  for (size_t i = 0; i < steps_.size() && failure_.empty() && !model_->failed(); ++i) {
    const std::string text = steps_[i].text();
    model_->setStep(static_cast<int>(i), text);
    note("#" + std::to_string(i) + " " + text);
    const auto began = std::chrono::steady_clock::now();
    step(i, steps_[i]);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began)
                        .count();
    if (ms >= 200) note("   (" + std::to_string(ms) + " ms)");
    if (std::getenv("WALK_VERBOSE") != nullptr) note(model_->describe());
  }
  if (failure_.empty() && !model_->failed()) {
    model_->setStep(static_cast<int>(steps_.size()), "end");
    finish();
  }
  if (failure_.empty() && model_->failed()) failure_ = model_->failure();
  note("model: at most " + std::to_string(model_->maxWorlds()) + " possible worlds at once, " +
       std::to_string(model_->barred()) + " broadcast copies barred by a mark, " +
       std::to_string(model_->freedByTimeOut()) + " freed by a time-out");
  if (!failure_.empty() && daemon_->running()) daemon_->signal(SIGKILL);
  return failure_;
}

void StoreWalk::step(size_t, const WalkStep& s) {
  using K = WalkStep::Kind;
  switch (s.kind) {
    case K::kPlace:
      place(s);
      break;
    case K::kFetch:
      // The open fetch's agent answers its item instead.
      if (open_ && open_->agent == s.agent) {
        note("   (the agent's fetch is open: it acknowledges its item)");
        WalkStep next = s;
        next.kind = K::kOpenNext;
        next.end = WalkStep::End::kAckAll;
        openNext(next);
        break;
      }
      fetch(s.agent, instanceOf(s.agent), s.end, s.at, s.killAfter);
      break;
    case K::kOpenFetch:
      openFetch(s);
      break;
    case K::kOpenNext:
      openNext(s);
      break;
    case K::kWait:
      waitForTimeOuts();
      break;
    case K::kResend:
      if (!refused_) {
        note("   (nothing was refused)");
        break;
      }
      {
        WalkStep again = *refused_;
        again.killAfter = s.killAfter;
        note("   " + again.text());
        refused_.reset();
        command(again);
      }
      break;
    case K::kHandled:
    case K::kHandledLocal:
    case K::kClear:
    case K::kStatus:
      command(s);
      break;
    case K::kNewInstance:
      for (auto& [name, instance] : instances_) {
        if (name == s.agent) ++instance;
      }
      break;
    case K::kFault:
      if (std::find(faults_.begin(), faults_.end(), s.fault) == faults_.end()) {
        faults_.push_back(s.fault);
      }
      writeFaults();
      break;
    case K::kRoom:
      if (s.fault.empty()) {
        faults_.clear();
      } else {
        std::erase(faults_, s.fault);
      }
      writeFaults();
      // A landing under way may still meet the old lines: the next request
      // is the first to be sure of room.
      if (!faulty()) settle(false);
      break;
    case K::kKill:
    case K::kStop:
      restart(s.kind == K::kKill);
      break;
    case K::kKillDuringPlace:
      killDuringPlace(s);
      break;
  }
}

std::unique_ptr<AgentClient> StoreWalk::connect(const std::string& name, int32_t instance) {
  auto agent = std::make_unique<AgentClient>();
  if (agent->connect(daemon_->port()) && agent->handshake(name, "localhost", 0, instance)) {
    model_->connected(name, instance);
    return agent;
  }
  fail("step's handshake as " + name + " failed");
  return nullptr;
}

bool StoreWalk::acked(AgentClient& agent, const std::string& what) {
  const bool room = !faulty();
  const auto answer = agent.frame().readRaw(room ? kRoomMs : kAnswerMs);
  if (answer == std::optional<std::string>("ACK")) return true;
  if (room) {
    fail(what + " was not acknowledged although the disk had room (" +
         (answer ? "answered \"" + *answer + "\"" : "no answer") + ")");
  }
  return false;
}

void StoreWalk::place(const WalkStep& s) {
  auto agent = connect(s.agent, instanceOf(s.agent));
  if (agent == nullptr) return;
  FrameClient& frame = agent->frame();
  if (!frame.sendString("PLAC") || frame.readRaw(kAnswerMs) != std::optional<std::string>("ACK") ||
      !frame.sendU32(static_cast<uint32_t>(s.messages.size()))) {
    fail("PLAC was not taken up");
    return;
  }
  std::string outcome;
  bool refused = false;
  for (const WalkStep::Msg& m : s.messages) {
    WalkModel::Tok t = 0;
    const WireMessage w = placed(s.agent, m, t);
    const bool certain =
        frame.sendString(w.toText()) && acked(*agent, "t" + std::to_string(t) + " of the PLAC");
    model_->place(t, certain);
    outcome += " t" + std::to_string(t) + (certain ? " ACK" : " no answer");
    if (!certain) {
      refused = true;
      break;
    }
    if (!faulty()) model_->landed();
  }
  note("   " + outcome);
  if (refused) {
    agent.reset();
    probe();
  } else {
    agent->end();
    frame.waitClosed(kAnswerMs);
  }
}

void StoreWalk::command(const WalkStep& s) {
  using K = WalkStep::Kind;
  const std::string target = s.kind == K::kClear ? s.target : "relayhub";
  const std::string data = s.kind == K::kHandled        ? "HANDLED"
                           : s.kind == K::kHandledLocal ? "HANDLED_LOCAL"
                           : s.kind == K::kClear        ? "CLEAR"
                           : s.help                     ? "STATUS\nHELP"
                                                        : "STATUS";
  WireMessage w = AgentClient::make(s.id, s.agent, target, data);
  w.type = kCentral;
  auto agent = connect(s.agent, instanceOf(s.agent));
  if (agent == nullptr) return;
  FrameClient& frame = agent->frame();
  const bool certain = frame.sendString("PLAC") &&
                       frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK") &&
                       frame.sendU32(1) && frame.sendString(w.toText()) && acked(*agent, s.text());
  note(std::string("   ") + (certain ? "ACK" : "no answer"));
  if (!certain && s.kind != K::kStatus) refused_ = s;
  switch (s.kind) {
    case K::kHandled:
      model_->handled(s.id, certain);
      break;
    case K::kHandledLocal:
      model_->handledLocal(s.id, s.agent, certain);
      break;
    case K::kClear:
      model_->clear(s.id, s.target, certain);
      break;
    default:
      model_->status(s.id, s.agent, s.help, certain);
      break;
  }
  // Its "ACK" stands on disk, and so does what was noted before it.
  if (certain && !faulty()) model_->landed();
  if (s.killAfter) {
    restart(true);
    return;
  }
  if (!hangUp(agent, certain)) return;
  if (s.kind == K::kStatus) settle(true);
}

std::vector<uint32_t> StoreWalk::fetch(const std::string& name, int32_t instance,
                                       const WalkStep::End& end, uint32_t at, bool killAfter) {
  using End = WalkStep::End;
  using Ack = WalkModel::Ack;
  WalkModel::Fetch got;
  std::vector<uint32_t> ids;
  auto agent = connect(name, instance);
  if (agent == nullptr) return ids;
  FrameClient& frame = agent->frame();
  const bool room = !faulty();
  const bool started =
      frame.sendString("EXTR") && frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK");
  std::optional<uint32_t> count;
  if (started && end != End::kHangUpBeforeCount) {
    count = frame.readU32(room ? kRoomMs : kAnswerMs);
  }
  bool cut = !count.has_value();
  if (count) {
    got.counted = true;
    got.count = *count;
    got.all = *count == 0;
    if (*count > 0) {
      const auto indicator = frame.readString(kAnswerMs);
      got.all = indicator == std::optional<std::string>("all");
    }
    for (uint32_t i = 0; i < *count; ++i) {
      const auto text = frame.readString(kAnswerMs);
      const auto m = text ? WireMessage::parse(*text) : std::nullopt;
      if (!m) {
        if (room) fail("the fetch of " + name + " broke off at item " + std::to_string(i));
        // The "ACK" before it may not have been read.
        if (!got.items.empty()) got.items.back().acked = Ack::kMaybe;
        cut = true;
        break;
      }
      WalkModel::Item item{m->id, m->data, Ack::kNo};
      if ((end == End::kNacAt || end == End::kHangUpAt) && i == at) {
        if (end == End::kNacAt) {
          frame.sendNac();
          frame.drainUntilClosed(kAnswerMs);
        }
        got.items.push_back(item);
        cut = true;
        break;
      }
      item.acked = frame.sendAck() ? Ack::kYes : Ack::kNo;
      got.items.push_back(item);
    }
  }
  if (!got.counted && started && end != End::kHangUpBeforeCount && room) {
    fail("the fetch of " + name + " got no count although the disk had room");
  }
  // Killed right after the last "ACK": it may not have been read.
  if (killAfter && !cut && !got.items.empty()) got.items.back().acked = Ack::kMaybe;
  std::string outcome = got.counted ? std::to_string(got.count) + (got.all ? " all:" : " more:")
                                    : std::string("no count");
  for (const WalkModel::Item& item : got.items) {
    outcome += " " + std::to_string(item.id) + "=" +
               (item.data.rfind("Relay hub on ", 0) == 0 ? "reply" : item.data) +
               (item.acked == Ack::kYes     ? ""
                : item.acked == Ack::kMaybe ? "(acked, killed)"
                                            : "(not acked)");
    if (item.acked != Ack::kNo) ids.push_back(item.id);
  }
  note("   " + outcome);
  if (killAfter) {
    model_->fetch(name, got);
    restart(true);
    return ids;
  }
  if (cut) {
    agent.reset();
  } else {
    agent->end();
    // Closed: every acknowledgement before the END! has been read.
    frame.waitClosed(kAnswerMs);
  }
  model_->fetch(name, got);
  if (cut && name != kProbe) probe();
  return ids;
}

void StoreWalk::openFetch(const WalkStep& s) {
  if (open_) {
    note("   (a fetch is open already)");
    return;
  }
  Open o;
  o.agent = s.agent;
  o.client = connect(s.agent, instanceOf(s.agent));
  if (o.client == nullptr) return;
  FrameClient& frame = o.client->frame();
  const bool room = !faulty();
  std::optional<uint32_t> count;
  o.sentAt = std::chrono::steady_clock::now();
  if (frame.sendString("EXTR") && frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK")) {
    count = frame.readU32(room ? kRoomMs : kAnswerMs);
  }
  if (!count) {
    if (room) fail("the open fetch of " + s.agent + " got no count although the disk had room");
    note("   no count");
    o.client.reset();
    probe();
    return;
  }
  if (*count == 0) {
    note("   0 all:");
    o.client->end();
    frame.waitClosed(kAnswerMs);
    model_->fetch(s.agent, WalkModel::Fetch{true, 0, true, {}});
    return;
  }
  o.count = *count;
  o.all = frame.readString(kAnswerMs) == std::optional<std::string>("all");
  note("   " + std::to_string(o.count) + (o.all ? " all" : " more"));
  model_->openFetch(s.agent);
  open_ = std::move(o);
  if (!readOpenItem()) {
    closeOpen(false);
    probe();
  }
}

// Reads the open fetch's next item; false when it does not come.
bool StoreWalk::readOpenItem() {
  const auto text = open_->client->frame().readString(kAnswerMs);
  const auto m = text ? WireMessage::parse(*text) : std::nullopt;
  if (!m) {
    // The agent's answer came too late for the daemon's 3-s rule: it may
    // drop the agent, as it would any silent one.
    const bool late = std::chrono::steady_clock::now() - open_->itemAt >= kOpenSilence;
    if (!faulty() && !late) fail("the open fetch of " + open_->agent + " broke off");
    note(late ? "   the open fetch broke off (its answer came late)"
              : "   the open fetch broke off");
    return false;
  }
  open_->itemAt = std::chrono::steady_clock::now();
  ++open_->read;
  open_->id = m->id;
  open_->data = m->data;
  note("   open fetch item " + std::to_string(open_->read) + ": " + std::to_string(m->id) + "=" +
       (m->data.rfind("Relay hub on ", 0) == 0 ? "reply" : m->data));
  model_->openItem(WalkModel::Item{m->id, m->data, WalkModel::Ack::kNo});
  return true;
}

void StoreWalk::closeOpen(bool whole) {
  model_->closeFetch(whole);
  open_.reset();
}

void StoreWalk::openNext(const WalkStep& s) {
  using End = WalkStep::End;
  using Ack = WalkModel::Ack;
  if (!open_) {
    note("   (no fetch is open)");
    return;
  }
  FrameClient& frame = open_->client->frame();
  const WalkModel::Item item{open_->id, open_->data, Ack::kNo};
  if (s.end != End::kAckAll) {
    if (s.end == End::kNacAt) {
      frame.sendNac();
      frame.drainUntilClosed(kAnswerMs);
    }
    closeOpen(false);
    probe();
    return;
  }
  // An "ACK" this late may find the agent dropped by the daemon's 3-s
  // rule already, its fetch put back: the item may or may not count.
  const auto now = std::chrono::steady_clock::now();
  const bool late = now - open_->sentAt >= kOpenSilence;
  open_->sentAt = now;
  frame.sendAck();
  if (s.killAfter) {
    // The "ACK" may not have been read when the daemon died.
    model_->openItem(WalkModel::Item{item.id, item.data, Ack::kMaybe});
    restart(true);
    return;
  }
  if (open_->read < open_->count) {
    // The next item comes only once the "ACK" was read.
    if (readOpenItem()) {
      model_->openItem(WalkModel::Item{item.id, item.data, Ack::kYes});
      return;
    }
    model_->openItem(WalkModel::Item{item.id, item.data, Ack::kMaybe});
    closeOpen(false);
    probe();
    return;
  }
  open_->client->end();
  const bool closed = frame.waitClosed(kAnswerMs);
  model_->openItem(WalkModel::Item{item.id, item.data, closed && !late ? Ack::kYes : Ack::kMaybe});
  note(late ? "   open fetch done (its ACK came late)" : "   open fetch done");
  closeOpen(open_->all);
}

// A fetch of a box that never gets a message is answered without the
// store: once it is, the daemon has handled what the connections before it
// sent (an answer, a NAC, a hang-up).
void StoreWalk::probe() {
  fetch(kProbe, 1, WalkStep::End::kAckAll, 0);
}

// A message acknowledged after the requests before it: what they noted has
// landed, unless a fault refused it.
void StoreWalk::settle(bool strict) {
  auto agent = connect("walker", 1);
  if (agent == nullptr) return;
  const uint32_t id = settleId_++;
  const WalkModel::Tok t = model_->plain(id, kSettle, false);
  WireMessage w = AgentClient::make(id, "walker", kSettle, WalkModel::dataOf(t));
  FrameClient& frame = agent->frame();
  bool certain = frame.sendString("PLAC") &&
                 frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK") &&
                 frame.sendU32(1) && frame.sendString(w.toText());
  if (certain && strict) {
    certain = acked(*agent, "the settling message");
  } else if (certain) {
    certain = frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK");
  }
  model_->place(t, certain);
  if (certain && !faulty()) model_->landed();
  hangUp(agent, certain);
}

// Ends a request's connection: with its answer, the agent says goodbye;
// without one, it hangs up and a probe makes sure the daemon is done with
// the request. False when there was no answer.
bool StoreWalk::hangUp(std::unique_ptr<AgentClient>& agent, bool certain) {
  if (!certain) {
    agent.reset();
    probe();
    return false;
  }
  FrameClient& frame = agent->frame();
  agent->end();
  frame.waitClosed(kAnswerMs);
  return true;
}

void StoreWalk::writeFaults() {
  std::string text;
  for (const std::string& line : faults_) text += line + "\n";
  const std::string file = daemon_->faultFile();
  {
    std::ofstream out(file + ".new", std::ios::trunc);
    out << text;
  }
  fs::rename(file + ".new", file);
}

void StoreWalk::restart(bool kill) {
  // The open fetch's connection goes with the daemon.
  if (open_) {
    note("   (the open fetch ends with the daemon)");
    open_->client.reset();
  }
  if (kill) {
    if (!daemon_->signal(SIGKILL) || daemon_->waitExit() != 128 + SIGKILL) {
      fail("the daemon did not end at kill -9");
      return;
    }
  } else {
    const int code = daemon_->stop();
    if (code != 10) {
      fail("SIGTERM ended the daemon with exit code " + std::to_string(code));
      return;
    }
    const std::vector<std::string> left = temporaries(daemon_->root());
    if (!left.empty()) {
      std::string names;
      for (const std::string& name : left) names += " " + name;
      fail("temporaries left after a clean stop:" + names);
      return;
    }
  }
  if (open_) closeOpen(false);
  model_->restart();
  // The state folder is read back before the daemon listens.
  start();
}

WireMessage StoreWalk::placed(const std::string& agent, const WalkStep::Msg& m, WalkModel::Tok& t) {
  const bool broadcast = WalkStep::isBroadcast(m.target);
  t = broadcast ? model_->broadcast(m.id, m.target, m.high, m.shortLived)
                : model_->plain(m.id, m.target, m.high, m.shortLived);
  WireMessage w = AgentClient::make(m.id, agent, m.target, WalkModel::dataOf(t));
  w.priority = m.high ? 1 : 0;
  if (m.shortLived) {
    const int32_t seconds = broadcast ? kShortBroadcastSeconds : kShortSeconds;
    w.timeout = seconds;
    w.remainingMs = static_cast<uint64_t>(seconds) * 1000u;
    shortLived_.push_back(t);
    allShort_.push_back(t);
  }
  return w;
}

void StoreWalk::killDuringPlace(const WalkStep& s) {
  auto agent = connect(s.agent, instanceOf(s.agent));
  if (agent == nullptr) return;
  const WalkStep::Msg& m = s.messages.front();
  WalkModel::Tok t = 0;
  const WireMessage w = placed(s.agent, m, t);
  FrameClient& frame = agent->frame();
  const bool sent = frame.sendString("PLAC") &&
                    frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK") &&
                    frame.sendU32(1) && frame.sendString(w.toText());
  if (open_) open_->client.reset();
  if (!daemon_->signal(SIGKILL) || daemon_->waitExit() != 128 + SIGKILL) {
    fail("the daemon did not end at kill -9");
    return;
  }
  // An "ACK" sent before the kill is still there to read.
  const bool certain = sent && frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK");
  note(std::string("   t") + std::to_string(t) + (certain ? " ACK" : " no answer"));
  model_->place(t, certain, true);
  if (open_) closeOpen(false);
  model_->restart();
  // The state folder is read back before the daemon listens.
  start();
}

// Moves the daemon's clock past every short time-out and past the main
// loop's time-out sweep: the daemon took each of those messages before the
// move, so its whole time-out has passed by the daemon's clock, restarts
// or not. With room, a broadcast listed for no box shows when the sweep
// has run.
void StoreWalk::waitForTimeOuts() {
  if (shortLived_.empty()) {
    note("   (nothing to time out)");
    return;
  }
  if (moved_ + kPastTheSweep > kMostMoved) {
    note("   (the clock has moved far enough)");
    return;
  }
  // Its agent would be silent for a minute: the daemon drops it.
  if (open_) {
    note("   (the open fetch's agent hangs up first)");
    open_->client.reset();
    closeOpen(false);
    probe();
  }
  std::optional<std::pair<uint32_t, WalkModel::Tok>> mark;
  if (!faulty()) mark = listSweepMark();
  daemon_->moveClockAhead(kPastTheSweep);
  moved_ += kPastTheSweep;
  model_->clockMoved(std::chrono::seconds(kPastTheSweep));
  note("   the clock moved " + std::to_string(kPastTheSweep) + " s ahead");
  for (WalkModel::Tok t : shortLived_) model_->expire(t);
  shortLived_.clear();
  if (!mark) return;
  model_->expire(mark->second);
  const std::string file =
      daemon_->root() + "/state/RelayHub/broadcast/" + std::to_string(mark->first) + ".txt";
  if (!daemon_->waitForPath(file, false, kAnswerMs)) {
    fail("the time-out sweep left broadcast " + std::to_string(mark->first) +
         " listed a minute after its end");
    return;
  }
  note("   the time-out sweep ran");
  model_->swept();
}

// Places the broadcast that shows a sweep ran: its id and token, or none
// when it was not acknowledged.
std::optional<std::pair<uint32_t, WalkModel::Tok>> StoreWalk::listSweepMark() {
  auto agent = connect("walker", 1);
  if (agent == nullptr) return std::nullopt;
  const uint32_t id = sweepMarkId_++;
  const WalkModel::Tok t = model_->broadcast(id, kNoBox, false, true);
  WireMessage w = AgentClient::make(id, "walker", kNoBox, WalkModel::dataOf(t));
  w.timeout = kSweepMarkSeconds;
  w.remainingMs = static_cast<uint64_t>(kSweepMarkSeconds) * 1000u;
  FrameClient& frame = agent->frame();
  const bool certain = frame.sendString("PLAC") &&
                       frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK") &&
                       frame.sendU32(1) && frame.sendString(w.toText()) &&
                       acked(*agent, "the broadcast that shows the sweep");
  model_->place(t, certain);
  if (certain && !faulty()) model_->landed();
  hangUp(agent, certain);
  if (!certain) return std::nullopt;
  return std::make_pair(id, t);
}

// Every agent confirms (HANDLED_LOCAL) each id it got; the daemon is killed
// right after the last confirmation's "ACK".
void StoreWalk::confirmEverything(const std::map<std::string, std::vector<uint32_t>>& got) {
  for (const auto& [name, ids] : got) {
    for (uint32_t id : std::set<uint32_t>(ids.begin(), ids.end())) {
      if (!failure_.empty() || model_->failed()) return;
      WalkStep s;
      s.kind = WalkStep::Kind::kHandledLocal;
      s.agent = name;
      s.id = id;
      note("end: " + s.text());
      command(s);
    }
  }
  note("end: kill -9 right after the last confirmation, start");
  restart(true);
}

// Fetches every box whole (up to ten fetches each), each agent with a new
// instance when `fresh`; the ids each agent acknowledged join `got`.
void StoreWalk::drain(bool fresh, std::map<std::string, std::vector<uint32_t>>& got) {
  for (auto& [name, instance] : instances_) {
    if (name == kProbe) continue;
    if (fresh) ++instance;
    for (int round = 0; round < 10 && failure_.empty() && !model_->failed(); ++round) {
      const size_t before = trace_.size();
      const std::vector<uint32_t> ids = fetch(name, instance, WalkStep::End::kAckAll, 0);
      got[name].insert(got[name].end(), ids.begin(), ids.end());
      if (trace_.find(" all:", before) != std::string::npos) break;
    }
  }
}

bool StoreWalk::going() const {
  return failure_.empty() && !model_->failed();
}

void StoreWalk::finish() {
  if (open_) {
    open_->client.reset();
    closeOpen(false);
    probe();
  }
  faults_.clear();
  writeFaults();
  std::map<std::string, std::vector<uint32_t>> got;
  note("end: room, SIGTERM, start");
  settle(false);
  restart(false);
  if (!allShort_.empty() && going()) {
    // Each agent receives what it can of the messages with a short
    // time-out, they time out held, the next "EXTR" drops them, and no
    // start may bring them back.
    note("end: drain every box, wait for the short time-outs, drain again, SIGTERM, start");
    drain(false, got);
    if (going()) waitForTimeOuts();
    if (going()) drain(false, got);
    if (going()) settle(true);
    if (going()) restart(false);
  }
  note("end: drain every box by a new instance, twice");
  // The second drain: what each agent received waits again for a new
  // instance, without a restart.
  for (int pass = 0; pass < 2 && going(); ++pass) drain(true, got);
  if (going()) confirmEverything(got);
  if (going()) {
    note("end: drain every box again");
    drain(true, got);
  }
}

}  // namespace e2e
