#include "relayhub_e2e/WalkModel.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace e2e {

namespace {

// More worlds than this are merged where they differ in one slot only
// (see the header); more than the second bound stop the walk.
constexpr size_t kMergeWorlds = 32;
constexpr size_t kMaxWorlds = 4096;
// Well within a broadcast's life (20 minutes unless set; the walk's live an
// hour, but for its short-lived ones): its record surely lives this long.
constexpr std::chrono::seconds kSureRecordLife(1000);

bool wildcard(const char* p, const char* s) {
  if (*p == '\0') return *s == '\0';
  if (*p == '*') return wildcard(p + 1, s) || (*s != '\0' && wildcard(p, s + 1));
  return *s != '\0' && (*p == '?' || *p == *s) && wildcard(p + 1, s + 1);
}

bool isReply(const std::string& data) {
  return data.rfind("Relay hub on ", 0) == 0;
}

// The box lines of a STATUS reply: name -> (messages, high priority).
std::map<std::string, std::pair<int, int>> statusCounts(const std::string& data) {
  std::map<std::string, std::pair<int, int>> out;
  std::istringstream lines(data);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(" - ", 0) != 0) continue;
    const size_t at = line.find('@');
    const size_t open = line.find(" (");
    if (at == std::string::npos || open == std::string::npos) continue;
    const std::string name = line.substr(3, at - 3);
    const int messages = std::atoi(line.c_str() + open + 2);
    const size_t comma = line.find(", ", open);
    const int high = comma == std::string::npos ? -1 : std::atoi(line.c_str() + comma + 2);
    out[name] = {messages, high};
  }
  return out;
}

// Drops the slots that hold nothing, so equal worlds compare equal.
template <typename StoreT>
void tidy(StoreT& s) {
  for (auto box = s.boxes.begin(); box != s.boxes.end();) {
    std::erase_if(box->second, [](const auto& entry) {
      return entry.second.size() == 1 && entry.second.begin()->empty();
    });
    box = box->second.empty() ? s.boxes.erase(box) : std::next(box);
  }
}

}  // namespace

WalkModel::WalkModel(std::vector<std::string> boxes) : names_(std::move(boxes)) {
  worlds_.insert(World{});
  for (const std::string& name : names_) instances_[name] = 1;
}

void WalkModel::setStep(int step, const std::string& text) {
  step_ = step;
  stepText_ = text;
}

bool WalkModel::matches(const std::string& pattern, const std::string& name) {
  return wildcard(pattern.c_str(), name.c_str());
}

WalkModel::Tok WalkModel::plain(uint32_t id, const std::string& box, bool high, bool shortLived) {
  tokens_.push_back(Token{Kind::kPlain, id, box, high, shortLived, step_, {}});
  return static_cast<Tok>(tokens_.size() - 1);
}

WalkModel::Tok WalkModel::broadcast(uint32_t id, const std::string& pattern, bool high,
                                    bool shortLived) {
  tokens_.push_back(Token{Kind::kBroadcast, id, pattern, high, shortLived, step_, {}});
  return static_cast<Tok>(tokens_.size() - 1);
}

// ---- the worlds

WalkModel::Slot& WalkModel::slot(Store& s, const std::string& box, uint32_t id) {
  auto& slots = s.boxes[box];
  auto it = slots.find(id);
  if (it == slots.end()) it = slots.emplace(id, Slot{Alt{}}).first;
  return it->second;
}

void WalkModel::each(Slot& slot, const AltChange& change) {
  Slot out;
  for (Alt a : slot) {
    change(a);
    std::sort(a.begin(), a.end());
    out.insert(a);
  }
  slot.swap(out);
}

// A copy that a request takes: gone, or (`soft`) maybe gone.
void WalkModel::drop(Alt& alt, size_t i, bool soft) {
  if (soft) {
    alt[i].optional = true;
  } else {
    alt.erase(alt.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool WalkModel::required(const Copy& c) const {
  return c.waiting && !c.optional && !tokens_[c.tok].shortLived;
}

void WalkModel::apply(bool certain, bool confirms, const Op& op) {
  std::set<World> out;
  for (const World& w : worlds_) {
    // No answer: maybe nothing happened.
    if (!certain) out.insert(w);
    World n = w;
    op(n.now, false);
    // "A confirmation whose removal waits behind a refused message gets no
    // ACK ...; what it removed is gone all the same, in memory at once and
    // on disk as soon as there is room": a crash before that may bring it
    // back. An "ACK" stands on disk: "What is acknowledged stays true after
    // a crash (kill -9 included)".
    op(n.crash, !certain && confirms);
    tidy(n.now);
    tidy(n.crash);
    out.insert(n);
  }
  worlds_.swap(out);
  mergeIfMany();
}

// Worlds alike but for one slot (one view of one box's id) become one
// world whose slot holds both alternatives: what it allows is what the two
// allowed, since every request and fetch acts on each alternative alone
// (only a landing, which copies the slot to the other view, may then pair
// one world's alternative now with the other's after a crash: both of that
// box's id).
void WalkModel::mergeExact() {
  for (bool merged = true; merged && worlds_.size() > 1;) {
    merged = false;
    std::set<std::tuple<bool, std::string, uint32_t>> places;
    for (const World& w : worlds_) {
      for (bool crash : {false, true}) {
        for (const auto& [box, slots] : (crash ? w.crash : w.now).boxes) {
          for (const auto& [id, alts] : slots) places.insert({crash, box, id});
        }
      }
    }
    for (const auto& [crash, box, id] : places) {
      std::map<World, Slot> alike;
      for (World w : worlds_) {
        Store& s = crash ? w.crash : w.now;
        const Slot one = slot(s, box, id);
        s.boxes[box].erase(id);
        tidy(s);
        alike[w].insert(one.begin(), one.end());
      }
      if (alike.size() == worlds_.size()) continue;
      std::set<World> out;
      for (const auto& [key, alts] : alike) {
        World w = key;
        slot(crash ? w.crash : w.now, box, id) = alts;
        tidy(w.now);
        tidy(w.crash);
        out.insert(w);
      }
      worlds_.swap(out);
      merged = true;
    }
  }
}

// Worlds are never merged where that would lose what one box's
// observation rules out for another: past kMaxWorlds the walk stops, as
// its model can no longer judge in time.
void WalkModel::mergeIfMany() {
  if (worlds_.size() > kMergeWorlds) mergeExact();
  maxWorlds_ = std::max(maxWorlds_, worlds_.size());
  if (worlds_.size() > kMaxWorlds) {
    fail("the model holds " + std::to_string(worlds_.size()) +
         " possible worlds, too many to follow (not a broken promise)");
  }
}

// "Message ids are shared by all agents: a message handed in with the id of
// a message that an agent received and has not confirmed (any message, a
// confirmation from another agent included) withdraws that held copy ...
// It touches only what the agent received". And "what a fetch handed out
// and whose ACK was not yet on disk is kept by a reused id" across a
// crash: a copy whose "ACK" may not have landed, or that the agent maybe
// received (killed right after its "ACK"), may be gone or come back.
void WalkModel::reuse(Store& s, uint32_t id, bool soft) const {
  for (const std::string& box : names_) {
    each(slot(s, box, id), [soft](Alt& a) {
      for (size_t i = a.size(); i-- > 0;) {
        const Copy& c = a[i];
        if (c.received == Ack::kNo) continue;
        drop(a, i, soft || c.unlanded || c.received == Ack::kMaybe);
      }
    });
  }
}

// ---- requests

void WalkModel::connected(const std::string& box, int32_t instance) {
  connected_.insert(box);
  auto it = instances_.find(box);
  if (it == instances_.end() || it->second == instance) return;
  it->second = instance;
  // "A fetched message that was not confirmed comes again: ... when its
  // agent connects with another instance id".
  std::set<World> out;
  for (World w : worlds_) {
    for (auto& [id, s] : w.now.boxes[box]) {
      each(s, [this](Alt& a) {
        for (Copy& c : a) {
          if (c.received == Ack::kNo) continue;
          c.waiting = true;
          // "A box holds one message per id ... the box's held copy of that
          // id is the latest reply": the earlier reply comes again only
          // while it waits unreceived.
          if (a.size() > 1 && tokens_[c.tok].kind == Kind::kStatus) c.optional = true;
        }
      });
    }
    tidy(w.now);
    out.insert(w);
  }
  worlds_.swap(out);
}

void WalkModel::place(Tok t, bool certain, bool killed) {
  const Token token = tokens_[t];
  // "A refused message is not kept ... and it takes nothing else with it:
  // a message it would have replaced stays, so do the copies of its id
  // that agents hold fetched and not confirmed".
  if (!certain && !killed) {
    for (const std::string& box : names_) {
      gone_[{box, t}] = "refused at step " + std::to_string(step_) + ", never kept";
    }
    forgetSure(token.id);
    return;
  }
  if (certain) {
    noteReused(token.id);
    for (const std::string& box : names_) {
      const bool reaches =
          token.kind == Kind::kBroadcast ? matches(token.target, box) : box == token.target;
      if (reaches) noteGone(box, token.id, "replaced by " + tokenText(t), false);
    }
  }
  // "A broadcast reaches every box that matches it while it is listed"
  // but one marked against its id: a box whose agent's HANDLED_LOCAL of
  // the id came while a broadcast of it was listed, unless the message
  // frees the box (the record of sent messages names it).
  const bool broadcast = token.kind == Kind::kBroadcast;
  std::vector<std::string> reached;
  std::map<std::string, bool> optional;
  for (const std::string& box : names_) {
    if (broadcast ? !matches(token.target, box) : box != token.target) continue;
    auto mark = marks_.find({box, token.id});
    const Known marked = mark == marks_.end() ? Known::kNo : mark->second;
    if (broadcast && marked == Known::kYes && had_.count({box, token.id}) == 0) {
      ++barred_;
      gone_[{box, t}] = "not for this box: its agent's HANDLED_LOCAL of id " +
                        std::to_string(token.id) + " marked it while a broadcast of it was listed";
      continue;
    }
    reached.push_back(box);
    optional[box] = broadcast && marked != Known::kNo && !(certain && surelyFreed(box, token.id));
    if (broadcast && !optional[box] && !token.shortLived &&
        freedMarks_.count({box, token.id}) != 0 && had_.count({box, token.id}) == 0) {
      ++freedByTimeOut_;
    }
  }
  if (broadcast) std::erase_if(freedMarks_, [&](const auto& m) { return m.second == token.id; });
  noteSent(token.id, t, reached, broadcast, certain);
  if (broadcast && certain && !token.shortLived) {
    // Its copies register it: the record's end is this broadcast's now.
    if (!reached.empty()) listedAt_[token.id] = std::chrono::steady_clock::now();
    for (const std::string& box : reached) {
      if (optional[box]) continue;
      sureHad_.insert({box, token.id});
      marks_.erase({box, token.id});
    }
  } else if (broadcast) {
    // A short-lived one's record ends with it.
    forgetSure(token.id);
    for (const std::string& box : reached) {
      if (certain && !optional[box]) marks_.erase({box, token.id});
    }
  }
  if (broadcast && token.shortLived) {
    // Once it has timed out, the sweep "frees the boxes marked against it,
    // as a withdrawal does": any sweep after its end may.
    for (auto& [mark, known] : marks_) {
      if (mark.second == token.id) known = std::min(known, Known::kMaybe);
    }
  }
  // A message with no answer because the daemon was killed may have landed.
  apply(certain, false, [&](Store& s, bool) {
    reuse(s, token.id, false);
    // "A box holds one message per id": the later message replaces what the
    // box held of the id.
    for (const std::string& box : reached) {
      Copy copy{t};
      copy.optional = optional[box];
      slot(s, box, token.id) = Slot{Alt{copy}};
    }
  });
}

void WalkModel::noteSent(uint32_t id, Tok t, const std::vector<std::string>& boxes, bool broadcast,
                         bool certain) {
  // "Every message with the id (not a confirmation, which only names it)
  // frees the boxes that confirmed an earlier broadcast of it ..., and only
  // those: a box marked where the id never went stays marked": those its
  // record may name (a broadcast's: before it names the boxes it reaches).
  if (broadcast) mayFreeWhereItWent(id);
  for (const std::string& box : boxes) had_.insert({box, id});
  if (!broadcast) {
    unsettle(id);
    return;
  }
  Known& listed = listed_[id];
  listed = certain ? Known::kYes : std::max(listed, Known::kMaybe);
  // It replaces the one listed, or (killed before its answer) maybe not.
  if (certain) listedToks_[id].clear();
  listedToks_[id].insert(t);
}

bool WalkModel::surelyFreed(const std::string& box, uint32_t id) const {
  const auto listed = listed_.find(id);
  const auto at = listedAt_.find(id);
  return sureHad_.count({box, id}) != 0 && listed != listed_.end() &&
         listed->second == Known::kYes && at != listedAt_.end() &&
         std::chrono::steady_clock::now() - at->second < kSureRecordLife;
}

void WalkModel::forgetSure(uint32_t id) {
  std::erase_if(sureHad_, [id](const auto& had) { return had.second == id; });
}

void WalkModel::unsettle(uint32_t id) {
  forgetSure(id);
  // The listing stays: only HANDLED and a broadcast of the id end it (or
  // its time-out).
  mayFreeWhereItWent(id);
}

void WalkModel::mayFreeWhereItWent(uint32_t id) {
  // Only where the record may name the box: a box the id never went to
  // stays marked.
  for (auto& [mark, known] : marks_) {
    if (mark.second == id && had_.count(mark) != 0) known = std::min(known, Known::kMaybe);
  }
}

void WalkModel::mayWithdraw(uint32_t id) {
  forgetSure(id);
  Known& listed = listed_[id];
  listed = std::min(listed, Known::kMaybe);
  for (auto& [mark, known] : marks_) {
    if (mark.second == id) known = std::min(known, Known::kMaybe);
  }
}

void WalkModel::unlist(uint32_t id, bool timedOut) {
  forgetSure(id);
  listed_[id] = Known::kNo;
  listedToks_.erase(id);
  for (auto mark = marks_.begin(); mark != marks_.end();) {
    if (mark->first.second != id) {
      ++mark;
      continue;
    }
    if (timedOut) freedMarks_.insert(mark->first);
    mark = marks_.erase(mark);
  }
}

bool WalkModel::listingTimedOut(uint32_t id) const {
  const auto toks = listedToks_.find(id);
  if (toks == listedToks_.end() || toks->second.empty()) return false;
  return std::all_of(toks->second.begin(), toks->second.end(),
                     [this](Tok t) { return timedOut_.count(t) != 0; });
}

bool WalkModel::mayTimeOut(uint32_t id) const {
  const auto toks = listedToks_.find(id);
  if (toks == listedToks_.end()) return false;
  return std::any_of(toks->second.begin(), toks->second.end(),
                     [this](Tok t) { return tokens_[t].shortLived; });
}

bool WalkModel::mayConfirmUnreceived(const std::string& box, const Copy& c) const {
  return c.handed || c.inFetch ||
         (tokens_[c.tok].kind == Kind::kBroadcast && made_.count(box) == 0);
}

void WalkModel::handled(uint32_t id, bool certain) {
  // It withdraws the broadcast: the record may go at the next sweep.
  forgetSure(id);
  if (certain) {
    for (const std::string& box : names_) {
      noteGone(box, id, "confirmed by HANDLED at step " + std::to_string(step_), true);
    }
  }
  // "The held copy is removed when the message is confirmed": a copy the
  // agent received is confirmed (see confirm()); one never handed out
  // stays owed ("A message stays deliverable to its agent until the agent
  // confirms it"); one handed out may have a held copy the confirmation
  // takes. HANDLED "also withdraws a broadcast": a box made later may not
  // get it, and the id's marks go with the listing (the time-out sweep
  // "frees the boxes marked against it, as a withdrawal does").
  if (certain) {
    unlist(id, false);
  } else {
    mayWithdraw(id);
  }
  apply(certain, true, [&](Store& s, bool soft) {
    for (const std::string& box : names_) {
      each(slot(s, box, id), [this, &box, soft](Alt& a) {
        for (size_t i = a.size(); i-- > 0;) {
          if (a[i].received != Ack::kNo) {
            confirm(a, i, soft);
          } else if (mayConfirmUnreceived(box, a[i])) {
            a[i].optional = true;
          }
        }
      });
    }
  });
}

void WalkModel::handledLocal(uint32_t id, const std::string& from, bool certain) {
  if (certain) {
    noteReused(id);
    noteGone(from, id, "confirmed by HANDLED_LOCAL at step " + std::to_string(step_), true);
  }
  // It marks the agent's box against the id while a broadcast of it is
  // listed, whether or not the id went to the box; a short-lived one's
  // sweep may free it.
  const Known listed = listed_[id];
  if (listed != Known::kNo) {
    Known& marked = marks_[{from, id}];
    marked = certain && listed == Known::kYes && !mayTimeOut(id) ? Known::kYes
                                                                 : std::max(marked, Known::kMaybe);
    freshMarks_.insert({from, id});
  }
  apply(certain, true, [&](Store& s, bool soft) {
    reuse(s, id, soft);
    // HANDLED_LOCAL confirms "from the receiving agent, for its own box"
    // what it received; "An agent's HANDLED_LOCAL of the id while its copy
    // still waits unfetched leaves that copy to be delivered"; the messages
    // of a cut fetch wait "unless ... the agent's own HANDLED_LOCAL
    // withdrew them". A copy an open fetch may hold is fetched, whether or
    // not its item has gone out yet: the agent cannot tell which of the
    // fetch's count it is.
    each(slot(s, from, id), [soft](Alt& a) {
      for (size_t i = a.size(); i-- > 0;) {
        const Copy& c = a[i];
        if (c.received != Ack::kNo) {
          confirm(a, i, soft);
        } else if (c.handed || c.inFetch) {
          a[i].optional = true;
        }
      }
    });
  });
}

void WalkModel::clear(uint32_t id, const std::string& box, bool certain) {
  if (certain) {
    noteReused(id);
    std::set<uint32_t> ids;
    for (const World& w : worlds_) {
      auto b = w.now.boxes.find(box);
      if (b == w.now.boxes.end()) continue;
      for (const auto& [id, alts] : b->second) ids.insert(id);
    }
    for (uint32_t id : ids) noteGone(box, id, "cleared at step " + std::to_string(step_), false);
  }
  // A request with the id, not a confirmation: it may free the id's boxes;
  // and it empties the box, which may take its marks.
  unsettle(id);
  for (auto& [mark, known] : marks_) {
    if (mark.first == box) known = std::min(known, Known::kMaybe);
  }
  // "when CLEAR empties the box": what it waits for and what it holds.
  apply(certain, true, [&](Store& s, bool soft) {
    reuse(s, id, soft);
    for (auto& [slotId, alts] : s.boxes[box]) {
      each(alts, [soft](Alt& a) {
        for (size_t i = a.size(); i-- > 0;) drop(a, i, soft);
      });
    }
  });
}

void WalkModel::status(uint32_t id, const std::string& from, bool help, bool certain) {
  tokens_.push_back(Token{Kind::kStatus, id, from, false, false, step_, {}});
  const Tok reply = static_cast<Tok>(tokens_.size() - 1);
  tokens_[reply].counts = sureCounts();
  // A box whose received copy of the id the request withdraws may count it
  // or not.
  for (const std::string& box : names_) {
    for (const World& w : worlds_) {
      auto b = w.now.boxes.find(box);
      if (b == w.now.boxes.end() || b->second.count(id) == 0) continue;
      for (const Alt& a : b->second.at(id)) {
        for (const Copy& c : a) {
          if (c.received != Ack::kNo) tokens_[reply].counts.erase(box);
        }
      }
    }
  }
  if (certain) {
    noteReused(id);
    noteGone(from, id, "replaced by " + tokenText(reply), false);
  }
  noteSent(id, 0, {from}, false, certain);
  Alt replies{Copy{reply}};
  if (help) {
    tokens_.push_back(Token{Kind::kHelp, id, from, false, false, step_, {}});
    // "a later reply of the same request waits behind the earlier one ...
    // (the box's stored copy of that id is the latest reply)": a restart
    // keeps the HELP reply only (and the model does not tell when one
    // happens), so the STATUS reply may be gone.
    replies.push_back(Copy{static_cast<Tok>(tokens_.size() - 1)});
  }
  apply(certain, false, [&](Store& s, bool) {
    reuse(s, id, false);
    Alt copies = replies;
    if (help) copies.front().optional = true;
    slot(s, from, id) = Slot{copies};
  });
}

// The message and HIGH counts of each box that every world agrees on: the
// copies that wait, none of which may be gone.
std::map<std::string, std::pair<int, int>> WalkModel::sureCounts() const {
  std::map<std::string, std::pair<int, int>> out;
  for (const std::string& box : names_) {
    if (box == openBox_) continue;
    std::set<std::pair<int, int>> seen;
    bool sure = true;
    for (const World& w : worlds_) {
      std::pair<int, int> total{0, 0};
      auto b = w.now.boxes.find(box);
      if (b != w.now.boxes.end()) {
        for (const auto& [id, alts] : b->second) {
          if (alts.size() != 1) sure = false;
          for (const Copy& c : *alts.begin()) {
            // The counts are of what waits: a held copy is not counted, one
            // waiting again or handed out before may be.
            if (c.optional || tokens_[c.tok].shortLived || c.handed || c.waiting == false) {
              sure = sure && c.received != Ack::kNo && !c.waiting && !c.optional;
              continue;
            }
            ++total.first;
            total.second += tokens_[c.tok].high ? 1 : 0;
          }
        }
      }
      seen.insert(total);
    }
    if (sure && seen.size() == 1) out[box] = *seen.begin();
  }
  return out;
}

// ---- fetches

// The agent acknowledged the copy (or maybe did, killed right after).
void WalkModel::received(Copy& c, Ack acked) const {
  c.handed = true;
  if (acked == Ack::kNo) return;
  c.received = std::max(c.received, acked);
  if (acked == Ack::kYes) c.unlanded = false;
}

// A confirmation takes a received copy: "A fetch hands messages out only
// once their held copies are on disk, so a confirmation after a restart
// withdraws them" (only a message for the host "nowhere", which the walk
// never sends, may escape one after a crash). A copy the agent maybe
// received (killed right after its "ACK") and that a later fetch handed
// out and got back may be an ordinary waiting one.
void WalkModel::confirm(Alt& alt, size_t i, bool soft) {
  drop(alt, i, soft || alt[i].received == Ack::kMaybe);
}

WalkModel::Tok WalkModel::tokOf(const std::string& data) const {
  if (data.size() < 2 || data[0] != 't') return 0;
  const unsigned long t = std::strtoul(data.c_str() + 1, nullptr, 10);
  return t < tokens_.size() ? static_cast<Tok>(t) : 0;
}

bool WalkModel::itemIs(const Item& item, Tok t, bool& countsWrong) const {
  const Token& token = tokens_[t];
  if (token.id != item.id) return false;
  if (!isReply(item.data)) return tokOf(item.data) == t;
  const Kind kind =
      item.data.find("Message boxes:") != std::string::npos ? Kind::kStatus : Kind::kHelp;
  if (token.kind != kind) return false;
  if (kind == Kind::kHelp) return true;
  const auto got = statusCounts(item.data);
  for (const auto& [box, counts] : token.counts) {
    auto it = got.find(box);
    if (it == got.end() || it->second != counts) {
      countsWrong = true;
      return false;
    }
  }
  return true;
}

// Whether what the box holds of one id (`alt`) explains the items a fetch
// handed out of it; `out` is what it holds afterwards. `exact`: the fetch
// handed out the whole box.
bool WalkModel::explain(const Alt& alt, const std::vector<Item>& items, bool exact, Alt& out,
                        bool& countsWrong) const {
  out = alt;
  std::vector<bool> handed(out.size(), false);
  for (const Item& item : items) {
    size_t i = 0;
    // "They also go when the message times out (dropped at the next EXTR)".
    while (i < out.size() &&
           (handed[i] || out[i].expired || !itemIs(item, out[i].tok, countsWrong))) {
      ++i;
    }
    if (i == out.size()) return false;
    handed[i] = true;
    Copy& c = out[i];
    c.optional = false;
    received(c, item.acked);
    if (item.acked != Ack::kNo) c.waiting = false;
    // Not acknowledged: "the messages of a fetch that were not acknowledged
    // ... wait in the box as they were".
  }
  if (!exact) return true;
  for (size_t i = out.size(); i-- > 0;) {
    if (handed[i] || !out[i].waiting) continue;
    // "A message stays deliverable to its agent until the agent confirms
    // it ... never lost": what waits for the agent is in a whole box.
    if (required(out[i])) return false;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));  // it was gone
  }
  return true;
}

// What a crash leaves of a copy that a fetch handed out: its held copy is
// on disk (see confirm()).
void WalkModel::receipt(Store& s, const std::string& box, uint32_t id, Tok t, Ack acked) const {
  each(slot(s, box, id), [&](Alt& a) {
    for (Copy& c : a) {
      if (c.tok != t) continue;
      received(c, acked);
      c.unlanded = c.unlanded || acked != Ack::kNo;
    }
  });
}

// A fetch the agent did not acknowledge whole (cut before or after its
// count, or kept open): "A fetch hands messages out only once their held
// copies are on disk", and the agent cannot tell which of them went out.
// Until the next landing a crash leaves them handed out, and "what a fetch
// handed out and whose "ACK" was not yet on disk ... a confirmation (HANDLED,
// the agent's HANDLED_LOCAL) still withdraws"; without a crash they "wait
// in the box as they were" (the landing of an "ACK" stands on that).
void WalkModel::mayBeHandedOut(const std::string& box) {
  std::set<World> out;
  for (World w : worlds_) {
    for (auto& [id, s] : w.crash.boxes[box]) {
      each(s, [](Alt& a) {
        for (Copy& c : a) {
          if (c.waiting && c.received == Ack::kNo) c.handed = true;
        }
      });
    }
    out.insert(w);
  }
  worlds_.swap(out);
}

void WalkModel::fetch(const std::string& box, const Fetch& got) {
  if (failed()) return;
  const bool whole = got.counted && got.items.size() == got.count &&
                     std::all_of(got.items.begin(), got.items.end(),
                                 [](const Item& item) { return item.acked != Ack::kNo; });
  if (!whole) mayBeHandedOut(box);
  if (!got.counted) return;
  const bool exact = got.all && got.items.size() == got.count;
  std::set<World> out;
  bool countsWrong = false;
  for (const World& w : worlds_) {
    World n = w;
    std::set<uint32_t> ids;
    for (const auto& [id, s] : n.now.boxes[box]) ids.insert(id);
    for (const Item& item : got.items) ids.insert(item.id);
    bool ok = true;
    for (uint32_t id : ids) {
      std::vector<Item> items;
      for (const Item& item : got.items) {
        if (item.id == id) items.push_back(item);
      }
      Slot next;
      for (const Alt& a : slot(n.now, box, id)) {
        Alt after;
        if (explain(a, items, exact, after, countsWrong)) {
          std::sort(after.begin(), after.end());
          next.insert(after);
        }
      }
      if (next.empty()) {
        ok = false;
        break;
      }
      slot(n.now, box, id) = next;
      // The crash view: the copy the agent got, by its token.
      for (const Item& item : items) {
        for (const Alt& a : next) {
          for (const Copy& c : a) {
            bool ignored = false;
            if (itemIs(item, c.tok, ignored)) receipt(n.crash, box, id, c.tok, item.acked);
          }
        }
      }
    }
    if (!ok) continue;
    dropTimedOut(n.now, box, exact);
    tidy(n.now);
    tidy(n.crash);
    out.insert(n);
  }
  if (!out.empty()) {
    worlds_.swap(out);
    mergeIfMany();
    return;
  }
  std::string handed;
  for (const Item& item : got.items) {
    const std::string shown =
        isReply(item.data)
            ? (item.data.find("Message boxes:") != std::string::npos ? "a STATUS reply"
                                                                     : "a HELP reply")
        : tokOf(item.data) != 0 ? tokenText(tokOf(item.data))
                                : "\"" + item.data + "\"";
    handed += (handed.empty() ? "" : ", ") + std::to_string(item.id) + "=" + shown +
              (item.acked == Ack::kNo ? " (not acknowledged)" : "");
  }
  std::string what = box + ": the fetch" + std::string(exact ? " (the whole box)" : "") +
                     " handed out [" + handed + "]";
  // Which item no world allows, and why; or what every world required.
  std::set<Tok> handedToks;
  for (const Item& item : got.items) {
    const Tok t = tokOf(item.data);
    if (t == 0) continue;
    handedToks.insert(t);
    if (tokensIn(box, item.id).count(t) != 0) continue;
    auto why = gone_.find({box, t});
    what += "; t" + std::to_string(t) + " came back: " +
            (why == gone_.end() ? std::string("never placed in this box") : why->second);
  }
  if (exact) {
    openFetch(box);
    for (Tok t : openRequired_) {
      const bool reply = tokens_[t].kind == Kind::kStatus || tokens_[t].kind == Kind::kHelp;
      if (handedToks.count(t) == 0 && !reply) what += "; missing " + tokenText(t);
    }
    closeFetch(false);
  }
  if (countsWrong) {
    what += "; a STATUS reply's counts differ from every world's (expected";
    for (World w : worlds_) {
      for (const auto& [id, alts] : w.now.boxes[box]) {
        for (const Alt& a : alts) {
          for (const Copy& c : a) {
            if (tokens_[c.tok].kind != Kind::kStatus) continue;
            for (const auto& [name, n] : tokens_[c.tok].counts) {
              what += " " + name + " " + std::to_string(n.first) + "/" + std::to_string(n.second);
            }
          }
        }
      }
      break;
    }
    for (const Item& item : got.items) {
      if (item.data.find("Message boxes:") != std::string::npos) what += "; got:\n" + item.data;
    }
  }
  what += "; what the box may hold (per world):";
  int shown = 0;
  for (const World& w : worlds_) {
    if (++shown > 4) {
      what += "\n  ... " + std::to_string(worlds_.size() - 4) + " more worlds";
      break;
    }
    what += "\n  world " + std::to_string(shown) + ":" + boxText(w.now, box);
  }
  fail(what);
}

// "Copies also go when the message times out: a waiting one when a fetch
// reaches it, a held one at its box's next "EXTR"": gone from the disk at
// the next landing. One on its way in the open fetch is left to it.
void WalkModel::dropTimedOut(Store& s, const std::string& box, bool whole) {
  for (auto& [id, alts] : s.boxes[box]) {
    each(alts, [whole](Alt& a) {
      std::erase_if(a, [whole](const Copy& c) {
        return c.expired && !c.inFetch && (whole || c.received != Ack::kNo);
      });
    });
  }
}

void WalkModel::markInFetch(const std::string& box, bool on) {
  std::set<World> out;
  for (World w : worlds_) {
    for (Store* s : {&w.now, &w.crash}) {
      for (auto& [id, alts] : s->boxes[box]) {
        each(alts, [on](Alt& a) {
          for (Copy& c : a) c.inFetch = on && c.waiting && c.received == Ack::kNo;
        });
      }
      tidy(*s);
    }
    out.insert(w);
  }
  worlds_.swap(out);
}

void WalkModel::openFetch(const std::string& box) {
  mayBeHandedOut(box);
  markInFetch(box, true);
  openBox_ = box;
  openAllowed_.clear();
  openRequired_.clear();
  openHanded_.clear();
  bool first = true;
  for (const World& w : worlds_) {
    std::set<Tok> must;
    auto b = w.now.boxes.find(box);
    if (b != w.now.boxes.end()) {
      for (const auto& [id, alts] : b->second) {
        std::map<Tok, size_t> inAlts;
        for (const Alt& a : alts) {
          for (const Copy& c : a) {
            openAllowed_[id].insert(c.tok);
            if (required(c)) ++inAlts[c.tok];
          }
        }
        for (const auto& [t, n] : inAlts) {
          if (n == alts.size()) must.insert(t);
        }
      }
    }
    if (first) {
      openRequired_ = must;
    } else {
      std::erase_if(openRequired_, [&must](Tok t) { return must.count(t) == 0; });
    }
    first = false;
  }
}

void WalkModel::openItem(const Item& item) {
  if (failed()) return;
  Tok t = 0;
  bool countsWrong = false;
  for (Tok candidate : openAllowed_[item.id]) {
    if (itemIs(item, candidate, countsWrong)) {
      t = candidate;
      break;
    }
  }
  if (t == 0) {
    std::string why;
    auto gone = gone_.find({openBox_, tokOf(item.data)});
    if (gone != gone_.end())
      why = "; t" + std::to_string(gone->first.second) + " came back: " + gone->second;
    fail(openBox_ + ": the open fetch handed out " + std::to_string(item.id) + "=" +
         (isReply(item.data) ? std::string("a reply") : item.data) +
         ", which the box did not hold when the fetch began" + why);
    return;
  }
  openHanded_.insert(t);
  // What the agent acknowledges later is received only if the box still
  // holds it: a copy replaced, confirmed or cleared meanwhile stays gone.
  std::set<World> out;
  for (World w : worlds_) {
    each(slot(w.now, openBox_, item.id), [&](Alt& a) {
      for (Copy& c : a) {
        if (c.tok != t) continue;
        received(c, item.acked);
        if (item.acked != Ack::kNo) c.waiting = false;
      }
    });
    receipt(w.crash, openBox_, item.id, t, item.acked);
    tidy(w.now);
    tidy(w.crash);
    out.insert(w);
  }
  worlds_.swap(out);
}

void WalkModel::closeFetch(bool whole) {
  if (whole && !failed()) {
    for (Tok t : openRequired_) {
      if (openHanded_.count(t) != 0) continue;
      fail(openBox_ + ": the open fetch gave the whole box without " + tokenText(t) +
           ", which waited for the agent when it began");
      break;
    }
  }
  // Put back, what the fetch did not hand out waits "as they were".
  if (!openBox_.empty()) markInFetch(openBox_, false);
  openBox_.clear();
  openAllowed_.clear();
  openRequired_.clear();
  openHanded_.clear();
}

// ---- restarts, landings, time-outs

void WalkModel::restart() {
  // A mark that may not have landed may be gone.
  for (const auto& mark : freshMarks_) {
    auto it = marks_.find(mark);
    if (it != marks_.end()) it->second = std::min(it->second, Known::kMaybe);
  }
  freshMarks_.clear();
  // A start that finds a broadcast ended frees its marks as the sweep does.
  swept();
  // What an agent may see after a restart is what a crash leaves; "A
  // fetched message that was not confirmed comes again, until it times
  // out: after a restart of relayhub".
  std::set<World> out;
  for (const World& w : worlds_) {
    World n;
    n.crash = w.crash;
    for (auto& [box, slots] : n.crash.boxes) {
      for (auto& [id, alts] : slots) {
        each(alts, [this](Alt& a) {
          for (Copy& c : a) {
            // "the box's stored copy of that id is the latest reply".
            if (a.size() > 1 && tokens_[c.tok].kind == Kind::kStatus) c.optional = true;
            c.waiting = true;
            // A fetched message "comes again, until it times out: after a
            // restart": one timed out never does, since "No restart gives
            // a stored message a new time-out: a message waiting, held or
            // broadcast keeps the end counted when it was stored".
            c.inFetch = false;
          }
        });
      }
    }
    n.now = n.crash;
    out.insert(n);
  }
  worlds_.swap(out);
  restartRecords();
}

// After a restart, "for a broadcast listed at the start a message of its id
// frees every marked box that broadcast's target matches (besides those
// holding a copy then)", and no other box.
void WalkModel::restartRecords() {
  std::set<std::pair<std::string, uint32_t>> had;
  for (const World& w : worlds_) {
    for (const auto& [box, slots] : w.now.boxes) {
      for (const auto& [id, alts] : slots) {
        for (const Alt& a : alts) {
          if (!a.empty()) had.insert({box, id});
        }
      }
    }
  }
  for (const auto& [id, toks] : listedToks_) {
    if (listed_[id] == Known::kNo) continue;
    for (Tok t : toks) {
      for (const std::string& box : names_) {
        if (matches(tokens_[t].target, box)) had.insert({box, id});
      }
    }
  }
  had_.swap(had);
}

void WalkModel::landed() {
  made_.insert(connected_.begin(), connected_.end());
  freshMarks_.clear();
  std::set<World> out;
  for (World w : worlds_) {
    w.crash = w.now;
    out.insert(w);
  }
  worlds_.swap(out);
  // An open fetch's copies stay handed out on disk until it ends.
  if (!openBox_.empty()) mayBeHandedOut(openBox_);
}

void WalkModel::expire(Tok t) {
  timedOut_.insert(t);
  for (const std::string& box : names_) {
    if (gone_.count({box, t}) == 0) gone_[{box, t}] = "timed out at step " + std::to_string(step_);
  }
  // A listed broadcast that timed out leaves the list at the next sweep,
  // which frees its marks; its record may end.
  const uint32_t id = tokens_[t].id;
  const auto toks = listedToks_.find(id);
  if (tokens_[t].kind == Kind::kBroadcast && toks != listedToks_.end() &&
      toks->second.count(t) != 0) {
    mayWithdraw(id);
  }
  // "Copies also go when the message times out": never handed out again,
  // whatever restarts follow; it is never required (shortLived), so it may
  // be gone.
  std::set<World> out;
  for (World w : worlds_) {
    for (Store* s : {&w.now, &w.crash}) {
      for (auto& [box, slots] : s->boxes) {
        for (auto& [id, alts] : slots) {
          each(alts, [t](Alt& a) {
            for (Copy& c : a) {
              if (c.tok == t) c.expired = true;
            }
          });
        }
      }
    }
    out.insert(w);
  }
  worlds_.swap(out);
}

void WalkModel::swept() {
  for (auto& [id, listed] : listed_) {
    if (listed != Known::kNo && listingTimedOut(id)) unlist(id, true);
  }
}

void WalkModel::clockMoved(std::chrono::seconds by) {
  // The records' ends come that much sooner.
  for (auto& [id, at] : listedAt_) at -= by;
}

// ---- texts

void WalkModel::noteReused(uint32_t id) {
  for (const std::string& box : names_) {
    noteGone(box, id, "withdrawn by its id's reuse at step " + std::to_string(step_), true);
  }
}

void WalkModel::noteGone(const std::string& box, uint32_t id, const std::string& why,
                         bool receivedOnly) {
  for (const World& w : worlds_) {
    auto b = w.now.boxes.find(box);
    if (b == w.now.boxes.end() || b->second.count(id) == 0) continue;
    for (const Alt& a : b->second.at(id)) {
      for (const Copy& c : a) {
        if (receivedOnly && c.received == Ack::kNo) continue;
        gone_[{box, c.tok}] = why;
      }
    }
  }
}

std::set<WalkModel::Tok> WalkModel::tokensIn(const std::string& box, uint32_t id) const {
  std::set<Tok> out;
  for (const World& w : worlds_) {
    auto b = w.now.boxes.find(box);
    if (b == w.now.boxes.end() || b->second.count(id) == 0) continue;
    for (const Alt& a : b->second.at(id)) {
      for (const Copy& c : a) out.insert(c.tok);
    }
  }
  return out;
}

std::string WalkModel::tokenText(Tok t) const {
  const Token& token = tokens_[t];
  std::string text = "t" + std::to_string(t) + " (id " + std::to_string(token.id) + ", ";
  switch (token.kind) {
    case Kind::kPlain:
      text += "to " + token.target + (token.shortLived ? ", short time-out" : "");
      break;
    case Kind::kBroadcast:
      text += "broadcast " + token.target;
      break;
    case Kind::kStatus:
      text += "STATUS reply";
      break;
    case Kind::kHelp:
      text += "HELP reply";
      break;
  }
  return text + ", step " + std::to_string(token.step) + ")";
}

std::string WalkModel::copyText(const Copy& c) const {
  std::string text = tokenText(c.tok);
  if (c.received == Ack::kYes) text += " received";
  if (c.received == Ack::kMaybe) text += " maybe received";
  if (c.handed && c.received == Ack::kNo) text += " handed out";
  if (!c.waiting) text += " (not again for this instance)";
  if (c.optional) text += " (may be gone)";
  if (c.unlanded) text += " (its ACK maybe not on disk)";
  if (c.expired) text += " (timed out)";
  if (c.inFetch) text += " (maybe on its way in the open fetch)";
  return text;
}

std::string WalkModel::boxText(const Store& s, const std::string& box) const {
  auto b = s.boxes.find(box);
  if (b == s.boxes.end()) return " nothing";
  std::string text;
  for (const auto& [id, alts] : b->second) {
    text += "\n    id " + std::to_string(id) + ":";
    for (const Alt& a : alts) {
      std::string one;
      for (const Copy& c : a) one += (one.empty() ? "" : " + ") + copyText(c);
      text += (alts.size() > 1 ? "\n      either " : " ") + (one.empty() ? "nothing" : one);
    }
  }
  return text;
}

std::string WalkModel::describe() const {
  std::string text = std::to_string(worlds_.size()) + " world(s)\n";
  int shown = 0;
  for (const World& w : worlds_) {
    if (++shown > 3) break;
    text += "world " + std::to_string(shown) + ":\n";
    for (const std::string& box : names_) {
      if (w.now.boxes.count(box) != 0) text += "  " + box + ":" + boxText(w.now, box) + "\n";
    }
  }
  return text;
}

void WalkModel::fail(const std::string& what) {
  if (!failure_.empty()) return;
  failure_ = "step " + std::to_string(step_) + " (" + stepText_ + "): " + what;
}

}  // namespace e2e
