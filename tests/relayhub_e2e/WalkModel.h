// The client-side model of a random walk against the relay daemon: after
// any history, which messages each box MAY hand out and which it MUST still
// hand out, derived only from what relayhub promises its agents (README:
// "What relayhub promises its agents" and "Messages on disk"). Nothing of
// how the daemon keeps its state appears here.
//
// The model keeps a set of possible worlds. A world holds every box at once
// (so one request's effect on other boxes shows), twice: as the agents see
// it now, and as a crash would leave it. A request that got its "ACK" took
// effect in every world; one that got none (refused, cut off, killed) may or
// may not have, so each world splits; a message refused while the daemon
// ran took no effect. A fetch is an observation: worlds that cannot explain
// it are dropped, and when none is left the daemon broke a promise (the
// failure text shows what the worlds expected). A copy marked optional may
// be gone (a promise that allows either). Worlds that differ in what one
// box holds of one id are merged into one whose slot holds both, which
// keeps what every box's observation rules out for the others.
// Beside the worlds, what they all agree on: whether a broadcast of an id
// is listed and whether a box is marked against an id (a later broadcast
// of it does not reach the box). Time is the walk's to tell: a message has
// timed out only when the walk says its whole time-out has surely passed by
// the daemon's clock, and the time-out sweep has run only when the walk
// saw it; until then a copy near its end may be either.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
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
    bool shortLived = false;  // placed with a time-out of a few seconds
    int step = 0;
    // A STATUS reply: the message and HIGH counts of the boxes every world
    // agreed on when the request ran.
    std::map<std::string, std::pair<int, int>> counts;
  };
  // Whether the agent acknowledged an item: kMaybe when the daemon was
  // killed right after the "ACK" was sent.
  enum class Ack { kNo, kMaybe, kYes };
  // One message a fetch handed out and the agent read.
  struct Item {
    uint32_t id = 0;
    std::string data;
    Ack acked = Ack::kNo;
  };
  struct Fetch {
    bool counted = false;  // the count came
    uint32_t count = 0;
    bool all = false;
    std::vector<Item> items;
  };

  explicit WalkModel(std::vector<std::string> boxes);

  // The step that the next events belong to (for the failure text).
  void setStep(int step, const std::string& text);
  Tok plain(uint32_t id, const std::string& box, bool high, bool shortLived = false);
  Tok broadcast(uint32_t id, const std::string& pattern, bool high, bool shortLived = false);
  static std::string dataOf(Tok t) { return "t" + std::to_string(t); }
  static bool matches(const std::string& pattern, const std::string& name);
  // A handshake of `box`'s agent with `instance`.
  void connected(const std::string& box, int32_t instance);
  // `certain`: the request was acknowledged; otherwise it may or may not
  // have taken effect (a confirmation or CLEAR whose "ACK" a full disk held
  // back, a request the daemon was killed during).
  // `killed`: a message with no answer because the daemon was killed
  // before it; without it, a message with no answer was refused and took
  // no effect.
  void place(Tok t, bool certain, bool killed = false);
  void handled(uint32_t id, bool certain);
  void handledLocal(uint32_t id, const std::string& from, bool certain);
  void clear(uint32_t id, const std::string& box, bool certain);
  void status(uint32_t id, const std::string& from, bool help, bool certain);
  // A whole fetch of `box`, read at once.
  void fetch(const std::string& box, const Fetch& got);
  // A fetch kept open across other steps: its items are checked against
  // the box as it was when the fetch began, and acknowledged one by one.
  void openFetch(const std::string& box);
  void openItem(const Item& item);
  // The open fetch ended; `whole`: every item of a count given with "all"
  // was read.
  void closeFetch(bool whole);
  // The daemon was stopped or killed and started again.
  void restart();
  // An acknowledgement came while the disk had room: everything noted
  // before it is on disk.
  void landed();
  // The message's time-out has passed for sure by the daemon's clock.
  void expire(Tok t);
  // The main loop's time-out sweep surely ran after every expire() so far.
  void swept();
  // The daemon's clock was moved ahead by `by`.
  void clockMoved(std::chrono::seconds by);
  const Token& token(Tok t) const { return tokens_[t]; }

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // The possible worlds, for a trace.
  std::string describe() const;
  size_t worldCount() const { return worlds_.size(); }
  // The most worlds held at once.
  size_t maxWorlds() const { return maxWorlds_; }
  // How many boxes a broadcast surely did not reach for their mark.
  int barred() const { return barred_; }
  // How many boxes a broadcast surely reached only because a time-out
  // freed them: their agent had confirmed a timed-out broadcast of its id,
  // and no message of the id freed them.
  int freedByTimeOut() const { return freedByTimeOut_; }

 private:
  struct Copy {
    Tok tok = 0;
    Ack received = Ack::kNo;  // the agent acknowledged it
    bool handed = false;      // handed out, acknowledged or not
    bool waiting = true;      // a fetch of the whole box must hand it out
    bool optional = false;    // may be gone
    bool unlanded = false;    // (crash view) received, its "ACK" maybe not on disk
    bool expired = false;     // its time-out passed: never handed out again
    bool inFetch = false;     // waited when the open fetch began: may be on its way in it
    auto operator<=>(const Copy&) const = default;
  };
  using Alt = std::vector<Copy>;  // what a box holds of one id
  using Slot = std::set<Alt>;     // one Alt, or several after a merge
  struct Store {
    std::map<std::string, std::map<uint32_t, Slot>> boxes;
    auto operator<=>(const Store&) const = default;
  };
  struct World {
    Store now;    // as the agents see it
    Store crash;  // as a crash would leave it
    auto operator<=>(const World&) const = default;
  };
  using AltChange = std::function<void(Alt&)>;
  using Op = std::function<void(Store&, bool soft)>;

  // `confirms`: unanswered, its removals may be noted and not on disk.
  void apply(bool certain, bool confirms, const Op& op);
  void mergeIfMany();
  // Merges the worlds that differ in one slot only (losing nothing).
  void mergeExact();
  static Slot& slot(Store& s, const std::string& box, uint32_t id);
  static void each(Slot& slot, const AltChange& change);
  static void drop(Alt& alt, size_t i, bool soft);
  void reuse(Store& s, uint32_t id, bool soft) const;
  bool explain(const Alt& alt, const std::vector<Item>& items, bool exact, Alt& out,
               bool& countsWrong) const;
  bool itemIs(const Item& item, Tok t, bool& countsWrong) const;
  void receipt(Store& s, const std::string& box, uint32_t id, Tok t, Ack acked) const;
  // A message of `id` went to `boxes` (`broadcast`: listed, `certain`: for
  // sure), which the marks and the listing follow.
  void noteSent(uint32_t id, Tok t, const std::vector<std::string>& boxes, bool broadcast,
                bool certain);
  // A message of `id` that is no broadcast: it may free the marks of the
  // boxes the id may have gone to, and the record may end.
  void unsettle(uint32_t id);
  // A message of `id` may free the marks of the boxes its record may name.
  void mayFreeWhereItWent(uint32_t id);
  // A request that may have withdrawn the broadcast of `id`, which frees
  // every box marked against it.
  void mayWithdraw(uint32_t id);
  // The listing of `id` surely ended (`timedOut`: by its time-out): its
  // marks go.
  void unlist(uint32_t id, bool timedOut);
  // Whether every broadcast of `id` that may be listed has surely timed out.
  bool listingTimedOut(uint32_t id) const;
  // Whether a broadcast of `id` that may be listed is short-lived: a sweep
  // may end its listing at any time.
  bool mayTimeOut(uint32_t id) const;
  // Whether a broadcast of `id` placed now surely frees `box` of its mark:
  // the record of sent messages surely names the box and surely lives.
  bool surelyFreed(const std::string& box, uint32_t id) const;
  // The boxes the records made at a start may name.
  void restartRecords();
  // Nothing more is sure of the boxes a message of `id` went to.
  void forgetSure(uint32_t id);
  // Whether a confirmation may have found a copy never received: handed out
  // (its held copy on disk), on its way, or a broadcast's copy for a box
  // that may not exist yet (a withdrawn broadcast reaches no later box).
  bool mayConfirmUnreceived(const std::string& box, const Copy& c) const;
  void mayBeHandedOut(const std::string& box);
  // Marks (or, `on` false, unmarks) the copies of `box` that wait for the
  // agent as maybe in the open fetch's hand-out.
  void markInFetch(const std::string& box, bool on);
  // A fetch of `box` (`whole`: of every message that waited) dropped the
  // copies that had timed out.
  static void dropTimedOut(Store& s, const std::string& box, bool whole);
  void received(Copy& c, Ack acked) const;
  static void confirm(Alt& alt, size_t i, bool soft);
  std::map<std::string, std::pair<int, int>> sureCounts() const;
  bool required(const Copy& c) const;
  Tok tokOf(const std::string& data) const;
  std::string copyText(const Copy& c) const;
  std::string tokenText(Tok t) const;
  std::string boxText(const Store& s, const std::string& box) const;
  void fail(const std::string& what);
  // For the failure text: why a copy left a box for good.
  void noteGone(const std::string& box, uint32_t id, const std::string& why, bool receivedOnly);
  // ... the received copies of `id` that a message reusing it withdrew.
  void noteReused(uint32_t id);
  std::set<Tok> tokensIn(const std::string& box, uint32_t id) const;

  std::vector<std::string> names_;
  std::vector<Token> tokens_{Token{}};
  std::set<World> worlds_;
  std::map<std::string, int32_t> instances_;
  // Boxes whose agent connected and whose box file landed since.
  std::set<std::string> connected_;
  std::set<std::string> made_;
  // What every world agrees on: whether a broadcast of an id is listed
  // (offered to boxes made later), and whether a box is marked against an
  // id (its agent's HANDLED_LOCAL while a broadcast of it was listed: a
  // later broadcast of the id does not reach the box).
  enum class Known { kNo, kMaybe, kYes };
  std::map<uint32_t, Known> listed_;
  // The broadcasts of an id that may be listed.
  std::map<uint32_t, std::set<Tok>> listedToks_;
  // The messages whose time-out has surely passed.
  std::set<Tok> timedOut_;
  // Marks that a time-out sweep or a start surely freed, since the id's
  // next broadcast.
  std::set<std::pair<std::string, uint32_t>> freedMarks_;
  std::map<std::pair<std::string, uint32_t>, Known> marks_;
  // Marks set since the last landing (a crash may lose them).
  std::set<std::pair<std::string, uint32_t>> freshMarks_;
  // The boxes the record of sent messages may name for an id: those a
  // message of it may have gone to since the last start, and those the
  // record made at that start may name (see restartRecords()). A message
  // reusing the id may free them, and no other box.
  std::set<std::pair<std::string, uint32_t>> had_;
  // The boxes that a broadcast of an id surely reached while the id stayed
  // listed for sure, with no other message of the id since: "The record of
  // sent messages keeps an id ... until its message expires or, sooner,
  // until it can no longer withdraw or clear anything (no box holds a
  // no-broadcast mark of it and no broadcast of it is listed)", so it
  // names them, after any restart too, and "a broadcast sent again with
  // its id still reaches the boxes that confirmed it".
  std::set<std::pair<std::string, uint32_t>> sureHad_;
  // When the last broadcast of an id that was listed for sure was placed.
  std::map<uint32_t, std::chrono::steady_clock::time_point> listedAt_;
  // The open fetch: its box, what the box held when it began (per id,
  // every token any world held), and what every world required.
  std::string openBox_;
  std::map<uint32_t, std::set<Tok>> openAllowed_;
  std::set<Tok> openRequired_;
  std::set<Tok> openHanded_;
  std::map<std::pair<std::string, Tok>, std::string> gone_;
  int step_ = 0;
  std::string stepText_;
  std::string failure_;
  size_t maxWorlds_ = 1;
  int barred_ = 0;
  int freedByTimeOut_ = 0;
};

}  // namespace e2e
