#include "relayhub_e2e/StoreWalk.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  std::vector<std::string> menu = {"full /unsent/",           "full /unconfirmed/",
                                   "full RelayHub/broadcast", "fullwrite RelayHub/broadcast",
                                   "full msgbox.txt",         "fullwrite msgbox.txt",
                                   "full RelayHub/msgboxes"};
  for (const std::string& agent : kAgents) {
    menu.push_back("full msgboxes/" + agent + "__localhost");
    menu.push_back("fullwrite " + agent + "__localhost/");
  }
  return menu;
}

WalkStep::Msg randomMessage(Random& r) {
  WalkStep::Msg m;
  m.id = 1 + r.below(kIds);
  m.target = r.chance(25) ? r.pick(kPatterns) : r.pick(kAgents);
  m.high = r.chance(25);
  return m;
}

WalkStep randomStep(Random& r, std::vector<std::string>& faults) {
  static const std::vector<std::string> menu = faultMenu();
  WalkStep s;
  s.agent = r.pick(kAgents);
  s.id = 1 + r.below(kIds);
  const uint32_t roll = r.below(100);
  using K = WalkStep::Kind;
  if (roll < 28) {
    s.kind = K::kPlace;
    const uint32_t n = 1 + r.below(3);
    for (uint32_t i = 0; i < n; ++i) s.messages.push_back(randomMessage(r));
  } else if (roll < 54) {
    s.kind = K::kFetch;
    const uint32_t end = r.below(10);
    s.end = end < 6   ? WalkStep::End::kAckAll
            : end < 8 ? WalkStep::End::kNacAt
            : end < 9 ? WalkStep::End::kHangUpAt
                      : WalkStep::End::kHangUpBeforeCount;
    s.at = r.below(3);
  } else if (roll < 59) {
    s.kind = K::kHandled;
  } else if (roll < 65) {
    s.kind = K::kHandledLocal;
  } else if (roll < 68) {
    s.kind = K::kClear;
    s.target = r.pick(kAgents);
  } else if (roll < 73) {
    // A STATUS reply is only as durable as the next landing: asked with
    // room, and settled at once.
    s.kind = faults.empty() ? K::kStatus : K::kHandledLocal;
    s.help = r.chance(30);
  } else if (roll < 77) {
    s.kind = K::kNewInstance;
  } else if (roll < 84) {
    if (faults.size() >= 3) return randomStep(r, faults);
    s.kind = K::kFault;
    s.fault = r.pick(menu);
    if (std::find(faults.begin(), faults.end(), s.fault) == faults.end()) {
      faults.push_back(s.fault);
    }
  } else if (roll < 91) {
    if (faults.empty()) return randomStep(r, faults);
    s.kind = K::kRoom;
    if (!r.chance(30)) s.fault = r.pick(faults);
    if (s.fault.empty()) {
      faults.clear();
    } else {
      faults.erase(std::find(faults.begin(), faults.end(), s.fault));
    }
  } else if (roll < 95) {
    s.kind = K::kKill;
  } else if (roll < 98) {
    s.kind = K::kStop;
  } else {
    s.kind = K::kKillDuringPlace;
    s.messages.push_back(randomMessage(r));
  }
  return s;
}

std::string messagesText(const std::vector<WalkStep::Msg>& messages) {
  std::string text;
  for (const WalkStep::Msg& m : messages) {
    text += (text.empty() ? "" : ", ") + std::to_string(m.id) + "->" + m.target +
            (m.high ? " HIGH" : "");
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
  switch (kind) {
    case Kind::kPlace:
      return "PLAC by " + agent + ": " + messagesText(messages);
    case Kind::kFetch: {
      std::string how;
      if (end == End::kNacAt) how = " (NAC at item " + std::to_string(at) + ")";
      if (end == End::kHangUpAt) how = " (hang up at item " + std::to_string(at) + ")";
      if (end == End::kHangUpBeforeCount) how = " (hang up before the count)";
      return "EXTR by " + agent + how;
    }
    case Kind::kHandled:
      return "HANDLED " + std::to_string(id) + " by " + agent;
    case Kind::kHandledLocal:
      return "HANDLED_LOCAL " + std::to_string(id) + " by " + agent;
    case Kind::kClear:
      return "CLEAR " + target + " (id " + std::to_string(id) + ") by " + agent;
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
  std::vector<std::string> faults;
  std::vector<WalkStep> out;
  for (int i = 0; i < count; ++i) out.push_back(randomStep(r, faults));
  return out;
}

StoreWalk::StoreWalk(uint32_t seed, int count) : seed_(seed), steps_(steps(seed, count)) {
  std::vector<std::string> boxes = kAgents;
  boxes.push_back(kProbe);
  boxes.push_back(kSettle);
  model_ = std::make_unique<WalkModel>(boxes);
  for (const std::string& agent : boxes) instances_.push_back({agent, 1});
  // WALK_TOLERATE: known faults (comma-separated) the walk accepts.
  if (const char* known = std::getenv("WALK_TOLERATE")) {
    std::string list = known;
    for (size_t start = 0; start <= list.size();) {
      const size_t comma = std::min(list.find(',', start), list.size());
      if (comma > start) {
        tolerated_.push_back(list.substr(start, comma - start));
        model_->tolerate(tolerated_.back());
      }
      start = comma + 1;
    }
  }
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
  if (!start()) return failure_;
  model_->setStep(-1, "the probe's box");
  probe();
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
    model_->setStep(static_cast<int>(steps_.size()), "end: room, SIGTERM, start, drain every box");
    note("end: room, SIGTERM, start, drain every box");
    finish();
  }
  if (failure_.empty() && model_->failed()) failure_ = model_->failure();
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
      fetch(s.agent, instanceOf(s.agent), s.end, s.at);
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
    const bool wide = WalkStep::isBroadcast(m.target);
    const WalkModel::Tok t =
        wide ? model_->broadcast(m.id, m.target, m.high) : model_->plain(m.id, m.target, m.high);
    WireMessage w = AgentClient::make(m.id, s.agent, m.target, WalkModel::dataOf(t));
    w.priority = m.high ? 1 : 0;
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
  if (!hangUp(agent, certain)) return;
  if (s.kind == K::kStatus) {
    settle(true);
  } else if (!faulty()) {
    model_->landed();
  }
}

void StoreWalk::fetch(const std::string& name, int32_t instance, const WalkStep::End& end,
                      uint32_t at) {
  using End = WalkStep::End;
  WalkModel::Fetch got;
  auto agent = connect(name, instance);
  if (agent == nullptr) return;
  FrameClient& frame = agent->frame();
  const bool room = !faulty();
  got.started =
      frame.sendString("EXTR") && frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK");
  std::optional<uint32_t> count;
  if (got.started && end != End::kHangUpBeforeCount) {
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
        cut = true;
        break;
      }
      WalkModel::Item item{m->id, m->data, false};
      if ((end == End::kNacAt || end == End::kHangUpAt) && i == at) {
        if (end == End::kNacAt) {
          frame.sendNac();
          frame.drainUntilClosed(kAnswerMs);
        }
        got.items.push_back(item);
        cut = true;
        break;
      }
      item.acked = frame.sendAck();
      got.items.push_back(item);
    }
  }
  // (Tolerated "replies": a box whose two replies of one id met a new
  // message of that id refuses every fetch.)
  if (!got.counted && got.started && end != End::kHangUpBeforeCount && room &&
      !tolerated("replies")) {
    fail("the fetch of " + name + " got no count although the disk had room");
  }
  std::string outcome = got.counted ? std::to_string(got.count) + (got.all ? " all:" : " more:")
                                    : std::string("no count");
  for (const WalkModel::Item& item : got.items) {
    outcome += " " + std::to_string(item.id) + "=" +
               (item.data.rfind("Relay hub on ", 0) == 0 ? "reply" : item.data) +
               (item.acked ? "" : "(not acked)");
  }
  note("   " + outcome);
  if (cut) {
    agent.reset();
  } else {
    agent->end();
    // Closed: every acknowledgement before the END! has been read.
    frame.waitClosed(kAnswerMs);
  }
  model_->fetch(name, instance, got);
  if (cut && name != kProbe) probe();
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
  model_->setFaulty(faulty());
}

void StoreWalk::restart(bool kill) {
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
    if (!left.empty() && !tolerated("tmp")) {
      std::string names;
      for (const std::string& name : left) names += " " + name;
      fail("temporaries left after a clean stop:" + names);
      return;
    }
  }
  model_->restart();
  start();
}

void StoreWalk::killDuringPlace(const WalkStep& s) {
  auto agent = connect(s.agent, instanceOf(s.agent));
  if (agent == nullptr) return;
  const WalkStep::Msg& m = s.messages.front();
  const bool wide = WalkStep::isBroadcast(m.target);
  const WalkModel::Tok t =
      wide ? model_->broadcast(m.id, m.target, m.high) : model_->plain(m.id, m.target, m.high);
  WireMessage w = AgentClient::make(m.id, s.agent, m.target, WalkModel::dataOf(t));
  w.priority = m.high ? 1 : 0;
  FrameClient& frame = agent->frame();
  const bool sent = frame.sendString("PLAC") &&
                    frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK") &&
                    frame.sendU32(1) && frame.sendString(w.toText());
  if (!daemon_->signal(SIGKILL) || daemon_->waitExit() != 128 + SIGKILL) {
    fail("the daemon did not end at kill -9");
    return;
  }
  // An "ACK" sent before the kill is still there to read.
  const bool certain = sent && frame.readRaw(kAnswerMs) == std::optional<std::string>("ACK");
  note(std::string("   t") + std::to_string(t) + (certain ? " ACK" : " no answer"));
  model_->place(t, certain);
  model_->restart();
  start();
}

void StoreWalk::finish() {
  faults_.clear();
  writeFaults();
  settle(false);
  restart(false);
  if (!failure_.empty()) return;
  std::vector<std::string> boxes = kAgents;
  boxes.push_back(kSettle);
  for (auto& [name, instance] : instances_) {
    if (name == kProbe) continue;
    ++instance;
    // Everything waits for a new instance: the box is drained whole.
    for (int round = 0; round < 10 && failure_.empty() && !model_->failed(); ++round) {
      const size_t before = trace_.size();
      fetch(name, instance, WalkStep::End::kAckAll, 0);
      if (trace_.find(" all:", before) != std::string::npos) break;
    }
  }
}

}  // namespace e2e
