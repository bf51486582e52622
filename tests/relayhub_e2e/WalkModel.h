// The client-side model of a random walk against the relay daemon: what
// each box may hold, per message id, given what the agents were told.
//
// A request that got its answer took effect; one that got none (refused,
// cut off, killed) may or may not have: the model keeps, per box and id,
// every state that some such choice leads to (a set of possible states,
// each box and id on its own, so the sets only ever over-approximate).
// What a fetch hands out is an observation: states that cannot explain it
// are dropped, and when none is left the daemon broke a promise (or the
// model is wrong; the failure text says which states it expected).
//
// The rules are the daemon's documented ones: a message waits until
// fetched; a fetched and acknowledged message is held until a confirmation
// (HANDLED, HANDLED_LOCAL, or any request that reuses its id) withdraws it;
// what a fetch never handed out stays waiting; a restart queues every held
// message again, and offers the listed broadcasts to every box that holds
// no copy of them and has not confirmed them; a new instance id queues the
// held messages again. What an acknowledged confirmation or CLEAR
// withdrew is never delivered again.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

class WalkModel {
 public:
  using Tok = uint32_t;  // one placed message (a broadcast's copies share it); 0: none
  enum class Kind { kPlain, kBroadcast, kStatus, kHelp };
  struct Token {
    Kind kind = Kind::kPlain;
    uint32_t id = 0;
    std::string target;  // the box, or the broadcast's name pattern
    bool high = false;
    int step = 0;
    // A STATUS reply: the pending and HIGH counts of the boxes the model
    // was sure of when the request ran.
    std::map<std::string, std::pair<int, int>> counts;
  };
  // One message a fetch handed out and the agent read.
  struct Item {
    uint32_t id = 0;
    std::string data;
    bool acked = false;
  };
  struct Fetch {
    bool started = false;  // the EXTR got its "ACK"
    bool counted = false;  // the count came
    uint32_t count = 0;
    bool all = false;
    std::vector<Item> items;
  };

  explicit WalkModel(std::vector<std::string> boxes);

  // The step that the next events belong to (for the failure text).
  void setStep(int step, const std::string& text);
  Tok plain(uint32_t id, const std::string& box, bool high);
  Tok broadcast(uint32_t id, const std::string& pattern, bool high);
  static std::string dataOf(Tok t) { return "t" + std::to_string(t); }
  static bool matches(const std::string& pattern, const std::string& name);

  // `certain`: the request was acknowledged; otherwise it may or may not
  // have taken effect.
  void place(Tok t, bool certain);
  void handled(uint32_t id, bool certain);
  void handledLocal(uint32_t id, const std::string& from, bool certain);
  void clear(uint32_t id, const std::string& box, bool certain);
  void status(uint32_t id, const std::string& from, bool help, bool certain);
  void fetch(const std::string& box, int32_t instance, const Fetch& got);
  // The daemon was stopped or killed and started again.
  void restart();
  // An acknowledgement came while the disk had room: everything noted
  // before it is on disk.
  void landed();
  // Whether fault lines are active (held copies of their own text may
  // then be missing on disk).
  void setFaulty(bool faulty) { faulty_ = faulty; }
  // Known faults the model accepts, to find the others behind them (see
  // StoreWalkTest.cpp): "restore" (a restart loses a broadcast's waiting
  // copy), ...
  void tolerate(const std::string& fault) { tolerated_.insert(fault); }

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // The possible states of every box and id, for a trace.
  std::string describe() const;

 private:
  struct State {
    std::vector<Tok> pending;  // sorted
    Tok held = 0;
    Tok stale = 0;  // its held copy's file stays on disk, not held in memory
    // Queued again for a new instance while queued already: its held
    // copy's removal (behind the fresh unsent copy) may not be on disk yet.
    Tok lapsing = 0;
    bool fragile = false;  // a held copy of its own text, maybe not on disk
    // The held copy's "received" change may not be on disk: a restart may
    // find it on its way (unsure).
    bool unmarked = false;
    // A held copy a restart found on its way: a reuse of the id leaves it,
    // a confirmation (HANDLED, its agent's HANDLED_LOCAL) takes it, and a
    // later message of the id in its box replaces it.
    bool unsure = false;
    // Handed out and not acknowledged: the removal of its held copy may not
    // be on disk, so a restart may find it on its way.
    Tok out = 0;
    bool mark = false;  // the box's no-broadcast mark for the id
    // Set by a request that got no answer: the box file may not bear it.
    bool markUnsure = false;
    auto operator<=>(const State&) const = default;
  };
  using States = std::set<State>;
  enum Presence { kNo, kMaybe, kYes };
  struct Box {
    Presence memory = kNo;
    Presence disk = kNo;
    std::set<int32_t> ids{0};
    std::set<int32_t> diskIds{0};
    std::map<uint32_t, States> slots;
    std::set<Tok> forbidden;                   // withdrawn by an acknowledged confirmation or CLEAR
    std::map<uint32_t, std::set<Tok>> ghosts;  // tolerated "retry"
  };
  struct World {
    std::map<std::string, Box> boxes;
    std::map<uint32_t, std::set<Tok>> listed;  // per id: the listed broadcast, 0 none
  };
  using Change = std::function<std::vector<State>(const State&)>;

  void apply(bool certain, const std::function<void(World&)>& change);
  static World merge(const World& a, const World& b);
  static States& slot(Box& box, uint32_t id);
  static std::set<Tok> listedOf(const World& w, uint32_t id);
  static void map(States& states, const Change& change);
  static State unheld(State s);
  static State replaced(State s, std::vector<Tok> pending);
  std::vector<State> replacing(const State& s, const std::vector<Tok>& pending) const;
  // `confirm`: a confirmation, which also takes unsure held copies.
  void reuse(World& w, uint32_t id, bool confirm = false) const;
  void cutFetch(Box& box) const;
  void maybeWithdraw(World& w, uint32_t id) const;
  void touch(World& w, const std::string& name) const;
  void requeue(World& w, const std::string& name, int32_t instance) const;
  std::vector<State> restored(const World& w, const std::string& name, uint32_t id,
                              const State& s) const;
  std::map<std::string, std::pair<int, int>> certainCounts(const World& w) const;
  bool countsMatch(Tok reply, const std::string& data) const;
  bool observe(Box& box, const std::string& name, uint32_t id, const std::vector<Item>& items,
               bool exact);
  std::string stateText(const State& s) const;
  std::string tokenText(Tok t) const;
  void fail(const std::string& what);

  bool tolerates(const std::string& fault) const { return tolerated_.count(fault) != 0; }
  // Withdrawn from the box for good (tolerated "clear": but for a listed
  // broadcast offered to the box again).
  bool barred(const Box& box, Tok t) const {
    return box.forbidden.count(t) != 0 &&
           !(tolerates("clear") && tokens_[t].kind == Kind::kBroadcast);
  }

  std::set<std::string> tolerated_;
  std::vector<std::string> names_;
  std::vector<Token> tokens_{Token{}};
  World world_;
  bool faulty_ = false;
  int step_ = 0;
  std::string stepText_;
  std::string failure_;
};

}  // namespace e2e
