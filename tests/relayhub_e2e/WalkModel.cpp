#include "relayhub_e2e/WalkModel.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace e2e {

namespace {

bool wildcard(const char* p, const char* s) {
  if (*p == '\0') return *s == '\0';
  if (*p == '*') return wildcard(p + 1, s) || (*s != '\0' && wildcard(p, s + 1));
  return *s != '\0' && (*p == '?' || *p == *s) && wildcard(p + 1, s + 1);
}

bool has(const std::vector<WalkModel::Tok>& v, WalkModel::Tok t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

void eraseOne(std::vector<WalkModel::Tok>& v, WalkModel::Tok t) {
  auto it = std::find(v.begin(), v.end(), t);
  if (it != v.end()) v.erase(it);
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

}  // namespace

WalkModel::WalkModel(std::vector<std::string> boxes) : names_(std::move(boxes)) {
  for (const std::string& name : names_) world_.boxes[name];
}

void WalkModel::setStep(int step, const std::string& text) {
  step_ = step;
  stepText_ = text;
}

bool WalkModel::matches(const std::string& pattern, const std::string& name) {
  return wildcard(pattern.c_str(), name.c_str());
}

WalkModel::Tok WalkModel::plain(uint32_t id, const std::string& box, bool high) {
  tokens_.push_back(Token{Kind::kPlain, id, box, high, step_, {}});
  return static_cast<Tok>(tokens_.size() - 1);
}

WalkModel::Tok WalkModel::broadcast(uint32_t id, const std::string& pattern, bool high) {
  tokens_.push_back(Token{Kind::kBroadcast, id, pattern, high, step_, {}});
  return static_cast<Tok>(tokens_.size() - 1);
}

// ---- the sets of states

WalkModel::States& WalkModel::slot(Box& box, uint32_t id) {
  auto it = box.slots.find(id);
  if (it == box.slots.end()) it = box.slots.emplace(id, States{State{}}).first;
  return it->second;
}

std::set<WalkModel::Tok> WalkModel::listedOf(const World& w, uint32_t id) {
  auto it = w.listed.find(id);
  return it == w.listed.end() ? std::set<Tok>{0} : it->second;
}

void WalkModel::map(States& states, const Change& change) {
  States out;
  for (const State& s : states) {
    for (State n : change(s)) {
      std::sort(n.pending.begin(), n.pending.end());
      out.insert(n);
    }
  }
  states.swap(out);
}

WalkModel::State WalkModel::unheld(State s) {
  if (s.held != 0) {
    eraseOne(s.pending, s.held);
    s.held = 0;
    s.fragile = false;
    s.unmarked = false;
    s.unsure = false;
  }
  return s;
}

// The waiting messages of the id replaced: the stored files of the earlier
// one go with it (a held copy's file that stayed behind included), and so
// does a held copy a restart found on its way, which waits again too.
WalkModel::State WalkModel::replaced(State s, std::vector<Tok> pending) {
  if (!s.pending.empty()) {
    s.stale = 0;
    s.lapsing = 0;
  }
  if (s.unsure) s = unheld(s);
  s.pending = std::move(pending);
  return s;
}

std::vector<WalkModel::State> WalkModel::replacing(const State& s,
                                                   const std::vector<Tok>& pending) const {
  std::vector<State> v{replaced(s, pending)};
  if (tolerates("replies") && s.pending.size() >= 2) {
    // Tolerated: a box holding two replies of one id keeps the later and
    // loses the new message.
    State lost = s;
    lost.pending.erase(lost.pending.begin());
    v.push_back(lost);
    // ... or writes another message's text under the id (lost at a restart).
    lost.pending.clear();
    v.push_back(lost);
  }
  return v;
}

void WalkModel::apply(bool certain, const std::function<void(World&)>& change) {
  World after = world_;
  change(after);
  world_ = certain ? std::move(after) : merge(world_, after);
}

WalkModel::World WalkModel::merge(const World& a, const World& b) {
  World out = a;
  for (const auto& [name, bb] : b.boxes) {
    Box& o = out.boxes[name];
    if (o.memory != bb.memory) o.memory = kMaybe;
    if (o.disk != bb.disk) o.disk = kMaybe;
    o.ids.insert(bb.ids.begin(), bb.ids.end());
    o.diskIds.insert(bb.diskIds.begin(), bb.diskIds.end());
    std::set<Tok> both;
    for (Tok t : o.forbidden) {
      if (bb.forbidden.count(t) != 0) both.insert(t);
    }
    o.forbidden = both;
    for (const auto& [id, states] : bb.slots) slot(o, id).insert(states.begin(), states.end());
    for (auto& [id, states] : o.slots) {
      if (bb.slots.count(id) == 0) states.insert(State{});
    }
  }
  for (const auto& [id, toks] : b.listed) {
    auto it = out.listed.find(id);
    if (it == out.listed.end()) it = out.listed.emplace(id, std::set<Tok>{0}).first;
    it->second.insert(toks.begin(), toks.end());
  }
  for (auto& [id, toks] : out.listed) {
    if (b.listed.count(id) == 0) toks.insert(0);
  }
  return out;
}

// A request with this id withdraws every held copy of it, and may clear the
// no-broadcast marks of the boxes its record names.
void WalkModel::reuse(World& w, uint32_t id, bool confirm) const {
  for (auto& [name, box] : w.boxes) {
    auto it = box.slots.find(id);
    if (it == box.slots.end()) continue;
    map(it->second, [confirm](const State& s) {
      State n = s.unsure && !confirm ? s : unheld(s);
      if (!n.mark) return std::vector<State>{n};
      State cleared = n;
      cleared.mark = false;
      cleared.markUnsure = false;
      return std::vector<State>{n, cleared};
    });
  }
}

// Tolerated "source": a message registered again under an id whose record
// names another source withdraws every held copy of the id.
void WalkModel::maybeWithdraw(World& w, uint32_t id) const {
  if (!tolerates("source")) return;
  for (auto& [name, box] : w.boxes) {
    auto it = box.slots.find(id);
    if (it == box.slots.end()) continue;
    map(it->second, [](const State& s) { return std::vector<State>{s, unheld(s)}; });
  }
}

// The box is made when missing: it is offered the listed broadcasts.
void WalkModel::touch(World& w, const std::string& name) const {
  Box& box = w.boxes[name];
  if (box.memory == kYes) return;
  const bool maybeThere = box.memory == kMaybe;
  for (const auto& [id, toks] : w.listed) {
    States offered;
    for (Tok y : toks) {
      const bool offers = y != 0 && matches(tokens_[y].target, name) && !barred(box, y);
      State s;
      if (offers) s.pending = {y};
      offered.insert(s);
    }
    States& states = slot(box, id);
    if (maybeThere) {
      states.insert(offered.begin(), offered.end());
    } else {
      states = offered;
    }
  }
  box.memory = kYes;
  // Its file is noted: it lands unless a fault refuses it.
  if (box.disk == kNo) box.disk = kMaybe;
  for (const auto& [id, toks] : w.listed) {
    if (toks != std::set<Tok>{0}) maybeWithdraw(w, id);
  }
}

void WalkModel::requeue(World& w, const std::string& name, int32_t instance) const {
  Box& box = w.boxes[name];
  const bool certain = box.ids.count(instance) == 0;
  const bool never = box.ids == std::set<int32_t>{instance};
  if (!never) {
    for (auto& [id, states] : box.slots) {
      map(states, [certain](const State& s) {
        if (s.held == 0) return std::vector<State>{s};
        State n = s;
        // Queued again; a held copy not queued already keeps its file, and
        // the removal of one queued already lands with the fresh unsent
        // copy, which a full disk may refuse: a crash first finds it held.
        const bool queued = has(s.pending, s.held);
        n.stale = queued ? 0 : s.held;
        n.lapsing = queued ? s.held : 0;
        n.pending = {s.held};
        n.held = 0;
        n.fragile = false;
        n.unmarked = false;
        n.unsure = false;
        return certain ? std::vector<State>{n} : std::vector<State>{s, n};
      });
    }
  }
  box.ids = {instance};
  box.diskIds.insert(instance);
  if (!never) {
    std::vector<uint32_t> held;
    for (const auto& [id, states] : box.slots) held.push_back(id);
    for (uint32_t id : held) maybeWithdraw(w, id);
  }
}

// ---- requests

void WalkModel::place(Tok t, bool certain) {
  const Token token = tokens_[t];
  if (!certain && tolerates("refused")) {
    // Tolerated "refused": a request with no answer may have withdrawn the
    // held copies of its id, and a listed broadcast it would replace, and
    // placed nothing.
    World partial = world_;
    reuse(partial, token.id);
    if (token.kind == Kind::kBroadcast) {
      partial.listed[token.id].insert(0);
      // ... and the waiting copies of the broadcast it replaced.
      for (auto& [name, box] : partial.boxes) {
        auto it = box.slots.find(token.id);
        if (it == box.slots.end()) continue;
        map(it->second, [this](const State& s) {
          State n = s;
          std::erase_if(n.pending, [this](Tok p) { return tokens_[p].kind == Kind::kBroadcast; });
          return std::vector<State>{s, n};
        });
      }
    }
    world_ = merge(world_, partial);
  }
  if (!certain && tolerates("retry") && token.kind == Kind::kPlain) {
    // Tolerated "retry": a refused message's write lands later, and a
    // restart brings it back.
    world_.boxes[token.target].ghosts[token.id].insert(t);
  }
  apply(certain, [&](World& w) {
    reuse(w, token.id);
    if (token.kind == Kind::kPlain) {
      touch(w, token.target);
      Box& box = w.boxes[token.target];
      map(slot(box, token.id), [this, t](const State& s) { return replacing(s, {t}); });
      // Its "ACK" stands on the box's file.
      box.disk = kYes;
      return;
    }
    for (auto& [name, box] : w.boxes) {
      if (!matches(token.target, name) || box.memory == kNo) continue;
      const bool sure = box.memory == kYes;
      map(slot(box, token.id), [this, t, sure](const State& s) {
        std::vector<State> v = replacing(s, {t});
        if (!sure || s.mark) v.push_back(s);
        return v;
      });
    }
    w.listed[token.id] = {t};
  });
}

void WalkModel::handled(uint32_t id, bool certain) {
  if (certain) {
    for (auto& [name, box] : world_.boxes) {
      auto it = box.slots.find(id);
      if (it == box.slots.end()) continue;
      const Tok first = it->second.begin()->held;
      bool all = first != 0;
      for (const State& s : it->second) all = all && s.held == first;
      if (all) box.forbidden.insert(first);
    }
  }
  apply(certain, [&](World& w) {
    reuse(w, id, true);
    const std::set<Tok> listed = listedOf(w, id);
    const bool some = listed.size() > 1 || listed.count(0) == 0;
    const bool none = listed.count(0) != 0;
    if (some) {
      for (auto& [name, box] : w.boxes) {
        auto it = box.slots.find(id);
        if (it == box.slots.end()) continue;
        map(it->second, [none](const State& s) {
          State n = s;
          n.mark = false;
          n.markUnsure = false;
          return none ? std::vector<State>{s, n} : std::vector<State>{n};
        });
      }
    }
    w.listed[id] = {0};
  });
}

void WalkModel::handledLocal(uint32_t id, const std::string& from, bool certain) {
  Box& own = world_.boxes[from];
  if (certain && own.memory == kYes) {
    const States& states = slot(own, id);
    const Tok first = states.begin()->held;
    bool all = first != 0;
    for (const State& s : states) all = all && s.held == first;
    if (all) own.forbidden.insert(first);
  }
  apply(certain, [&](World& w) {
    reuse(w, id);
    Box& box = w.boxes[from];
    if (box.memory == kNo) return;
    // Its agent's confirmation takes its held copy, unsure or not.
    map(slot(box, id), [](const State& s) { return std::vector<State>{unheld(s)}; });
    const std::set<Tok> listed = listedOf(w, id);
    const bool some = listed.size() > 1 || listed.count(0) == 0;
    // Unanswered, its withdrawal may have landed without the mark (the box
    // file was refused).
    const bool sure = certain && box.memory == kYes && listed.count(0) == 0;
    if (!some) return;
    map(slot(box, id), [this, sure, certain](const State& s) {
      // A broadcast's copy still waiting unfetched leaves the box unmarked:
      // the copy is delivered, restart or not.
      for (Tok p : s.pending) {
        if (tokens_[p].kind == Kind::kBroadcast) return std::vector<State>{s};
      }
      State n = s;
      n.mark = true;
      // Unanswered, its box file may not have landed: a restart may find
      // the box unmarked.
      n.markUnsure = s.markUnsure || (!certain && !s.mark);
      return sure ? std::vector<State>{n} : std::vector<State>{s, n};
    });
  });
}

void WalkModel::clear(uint32_t id, const std::string& name, bool certain) {
  apply(certain, [&](World& w) {
    reuse(w, id);
    Box& box = w.boxes[name];
    if (box.memory == kNo) return;
    const bool sure = box.memory == kYes;
    for (auto& [slotId, states] : box.slots) {
      if (certain && sure) {
        // What every possible state waits for or holds is withdrawn for good.
        std::map<Tok, size_t> seen;
        for (const State& s : states) {
          std::set<Tok> here(s.pending.begin(), s.pending.end());
          if (s.held != 0) here.insert(s.held);
          for (Tok t : here) ++seen[t];
        }
        for (const auto& [t, n] : seen) {
          if (n == states.size()) box.forbidden.insert(t);
        }
      }
      map(states, [sure](const State& s) {
        State n;
        n.mark = s.mark;
        n.markUnsure = s.markUnsure;
        return sure ? std::vector<State>{n} : std::vector<State>{s, n};
      });
    }
  });
}

void WalkModel::status(uint32_t id, const std::string& from, bool help, bool certain) {
  apply(certain, [&](World& w) {
    reuse(w, id);
    Token reply{Kind::kStatus, id, from, false, step_, certainCounts(w)};
    tokens_.push_back(reply);
    std::vector<Tok> replies = {static_cast<Tok>(tokens_.size() - 1)};
    if (help) {
      tokens_.push_back(Token{Kind::kHelp, id, from, false, step_, {}});
      replies.push_back(static_cast<Tok>(tokens_.size() - 1));
    }
    touch(w, from);
    map(slot(w.boxes[from], id), [this, &replies](const State& s) {
      std::vector<State> v = replacing(s, replies);
      if (tolerates("replies") && !s.pending.empty() &&
          tokens_[s.pending[0]].kind != Kind::kPlain &&
          tokens_[s.pending[0]].kind != Kind::kBroadcast) {
        // Tolerated: replies of separate requests pile up.
        State piled = s;
        piled.pending.insert(piled.pending.end(), replies.begin(), replies.end());
        v.push_back(piled);
      }
      return v;
    });
  });
}

std::map<std::string, std::pair<int, int>> WalkModel::certainCounts(const World& w) const {
  std::map<std::string, std::pair<int, int>> out;
  for (const auto& [name, box] : w.boxes) {
    if (box.memory != kYes) continue;
    std::pair<int, int> total{0, 0};
    bool sure = true;
    for (const auto& [id, states] : box.slots) {
      std::set<std::pair<int, int>> counts;
      for (const State& s : states) {
        int high = 0;
        for (Tok t : s.pending) high += tokens_[t].high ? 1 : 0;
        counts.insert({static_cast<int>(s.pending.size()), high});
      }
      if (counts.size() != 1) {
        sure = false;
        break;
      }
      total.first += counts.begin()->first;
      total.second += counts.begin()->second;
    }
    if (sure) out[name] = total;
  }
  return out;
}

bool WalkModel::countsMatch(Tok reply, const std::string& data) const {
  const auto got = statusCounts(data);
  for (const auto& [name, counts] : tokens_[reply].counts) {
    auto it = got.find(name);
    if (it == got.end() || it->second != counts) return false;
  }
  return true;
}

// ---- fetches

void WalkModel::fetch(const std::string& name, int32_t instance, const Fetch& got) {
  apply(got.started, [&](World& w) {
    touch(w, name);
    requeue(w, name, instance);
  });
  const bool cut = !got.counted || got.items.size() < got.count ||
                   (!got.items.empty() && !got.items.back().acked);
  if (cut && got.started && tolerates("cut")) {
    // Tolerated "cut": what a cut fetch took out of the box is held as if
    // handed out (a later request with its id withdraws it).
    for (auto& [id, states] : world_.boxes[name].slots) {
      map(states, [](const State& s) {
        std::vector<State> v{s};
        for (Tok t : s.pending) {
          State n = s;
          n.held = t;
          v.push_back(n);
        }
        return v;
      });
    }
  }
  if (cut && got.started && tolerates("replies")) {
    // Tolerated: a fetch put back keeps one reply of an id, the latest.
    for (auto& [id, states] : world_.boxes[name].slots) {
      map(states, [this](const State& s) {
        std::vector<State> v{s};
        if (s.pending.size() >= 2 && tokens_[s.pending[0]].kind == Kind::kStatus) {
          State n = s;
          n.pending.erase(n.pending.begin());
          v.push_back(n);
        }
        return v;
      });
    }
  }
  if (!got.counted || failed()) {
    if (cut && got.started && !failed()) cutFetch(world_.boxes[name]);
    return;
  }
  Box& box = world_.boxes[name];
  std::set<uint32_t> ids;
  for (const auto& [id, states] : box.slots) ids.insert(id);
  for (const Item& item : got.items) {
    ids.insert(item.id);
    if (item.data.size() > 1 && item.data[0] == 't') {
      const Tok t = static_cast<Tok>(std::strtoul(item.data.c_str() + 1, nullptr, 10));
      if (barred(box, t)) {
        fail(name + " got " + tokenText(t) +
             " again, which an acknowledged confirmation or CLEAR withdrew");
        return;
      }
    }
  }
  const bool exact = got.all && got.items.size() == got.count;
  for (uint32_t id : ids) {
    std::vector<Item> items;
    for (const Item& item : got.items) {
      if (item.id == id) items.push_back(item);
    }
    if (!observe(box, name, id, items, exact)) return;
  }
  if (cut) cutFetch(box);
  for (const Item& item : got.items) {
    if (!item.acked) maybeWithdraw(world_, item.id);
  }
}

// What a cut fetch handed out beyond what the agent read went back to the
// box, not held; the removal of its held copy may not be on disk, so a
// restart may find it on its way.
void WalkModel::cutFetch(Box& box) const {
  for (auto& [id, states] : box.slots) {
    map(states, [this](const State& s) {
      std::vector<State> v{s};
      for (Tok p : s.pending) {
        const bool received = s.held == p && !s.unsure;
        if (tokens_[p].kind == Kind::kBroadcast || received || s.out == p) continue;
        State n = s;
        n.held = 0;
        n.unsure = false;
        n.fragile = false;
        n.unmarked = false;
        n.out = p;
        v.push_back(n);
      }
      return v;
    });
  }
}

// Keeps the states of the box's id that explain what the fetch handed out
// of it, and moves them on; false (a failure) when none does.
bool WalkModel::observe(Box& box, const std::string& name, uint32_t id,
                        const std::vector<Item>& items, bool exact) {
  States& states = slot(box, id);
  States out;
  bool countsWrong = false;
  for (const State& s : states) {
    std::vector<Tok> left = s.pending;
    std::vector<std::pair<Tok, bool>> handed;
    bool ok = true;
    for (const Item& item : items) {
      Tok found = 0;
      if (item.data.rfind("Relay hub on ", 0) == 0) {
        const Kind kind =
            item.data.find("Message boxes:") != std::string::npos ? Kind::kStatus : Kind::kHelp;
        for (Tok t : left) {
          if (tokens_[t].kind != kind) continue;
          if (kind == Kind::kStatus && !countsMatch(t, item.data)) {
            countsWrong = true;
            continue;
          }
          found = t;
          break;
        }
      } else if (item.data.size() > 1 && item.data[0] == 't') {
        const Tok t = static_cast<Tok>(std::strtoul(item.data.c_str() + 1, nullptr, 10));
        if (has(left, t)) found = t;
      }
      if (found == 0) {
        ok = false;
        break;
      }
      eraseOne(left, found);
      handed.push_back({found, item.acked});
    }
    if (!ok || (exact && !left.empty())) continue;
    std::vector<State> next{s};
    next[0].pending = left;
    for (const auto& [t, acked] : handed) {
      std::vector<State> more;
      for (State n : next) {
        const bool copy = tokens_[t].kind == Kind::kBroadcast;
        if (acked) {
          n.held = t;
          n.stale = 0;
          n.lapsing = 0;
          n.unsure = false;
          n.out = 0;
          // A held copy of its own text (a broadcast's), or one made while
          // fault lines fail the box's files, may be missing after a crash;
          // one of the unsent copy's text is received on disk once its
          // unsent name is gone.
          n.fragile = copy || faulty_;
          n.unmarked = !copy;
          more.push_back(n);
          continue;
        }
        // Not acknowledged: queued again; one received before stays held.
        n.pending.push_back(t);
        if (n.held != t || n.unsure) {
          n.held = 0;
          n.unsure = false;
          n.fragile = false;
          n.unmarked = false;
          n.out = copy ? 0 : t;
        }
        more.push_back(n);
      }
      next.swap(more);
    }
    for (State n : next) {
      std::sort(n.pending.begin(), n.pending.end());
      out.insert(n);
    }
  }
  if (!out.empty()) {
    states.swap(out);
    return true;
  }
  std::string got;
  for (const Item& item : items) {
    const std::string shown =
        item.data.rfind("Relay hub on ", 0) == 0
            ? (item.data.find("Message boxes:") != std::string::npos ? "a STATUS reply"
                                                                     : "a HELP reply")
            : item.data;
    got += (got.empty() ? "" : ", ") + shown + (item.acked ? "" : " (not acknowledged)");
  }
  std::string expected;
  for (const State& s : states) expected += "\n    " + stateText(s);
  std::string what = name + " id " + std::to_string(id) + ": the fetch";
  what += exact ? " (the whole box)" : "";
  what += " handed out [" + got + "]";
  if (countsWrong) {
    what += "; a STATUS reply's counts differ from the model's:";
    for (const State& s : states) {
      for (Tok t : s.pending) {
        if (tokens_[t].kind != Kind::kStatus) continue;
        for (const auto& [box, counts] : tokens_[t].counts) {
          what +=
              " " + box + " " + std::to_string(counts.first) + "/" + std::to_string(counts.second);
        }
      }
    }
  }
  fail(what + "; possible states:" + expected);
  if (countsWrong && !items.empty()) {
    for (const Item& item : items) {
      if (item.data.find("Message boxes:") != std::string::npos) {
        failure_ += "\n  STATUS reply:\n" + item.data;
        break;
      }
    }
  }
  return false;
}

// ---- restarts

void WalkModel::restart() {
  World& w = world_;
  for (auto& [name, box] : w.boxes) {
    if (box.memory == kNo) continue;
    if (box.disk == kNo) {
      Box fresh;
      fresh.forbidden = box.forbidden;
      box = fresh;
      continue;
    }
    std::set<uint32_t> ids;
    for (const auto& [id, states] : box.slots) ids.insert(id);
    for (const auto& [id, toks] : w.listed) ids.insert(id);
    for (uint32_t id : ids) {
      States out;
      for (const State& s : slot(box, id)) {
        for (State n : restored(w, name, id, s)) {
          std::sort(n.pending.begin(), n.pending.end());
          out.insert(n);
        }
        if (box.disk == kMaybe) out.insert(State{});
      }
      for (Tok g : box.ghosts[id]) {
        States more;
        for (const State& s : out) {
          State n = s;
          n.pending = {g};
          more.insert(n);
        }
        out.insert(more.begin(), more.end());
      }
      box.slots[id] = out;
    }
    box.memory = box.disk;
    box.ids = box.diskIds;
  }
}

// What one state of a box's id becomes at a restart: held copies come back
// held and queued again; a broadcast's waiting copy (it has no file) comes
// back when the broadcast is still listed; a box with no copy of a listed
// broadcast that it did not confirm may be offered it.
std::vector<WalkModel::State> WalkModel::restored(const World& w, const std::string& name,
                                                  uint32_t id, const State& s) const {
  const std::set<Tok> listed = listedOf(w, id);
  const Box& box = w.boxes.at(name);
  State base;
  base.mark = s.mark;
  std::vector<State> out{base};
  if (s.markUnsure) {
    State unmarked = base;
    unmarked.mark = false;
    out.push_back(unmarked);
  }
  auto branch = [&out](const std::function<std::vector<State>(const State&)>& f) {
    std::vector<State> next;
    for (const State& n : out) {
      for (const State& m : f(n)) next.push_back(m);
    }
    out.swap(next);
  };
  auto listedOther = [&listed](Tok t) {
    for (Tok y : listed) {
      if (y != t) return true;
    }
    return false;
  };
  if (s.held != 0) {
    const Tok h = s.held;
    branch([&](const State& n) {
      State again = n;
      again.pending.push_back(h);
      again.held = h;
      again.unsure = s.unsure;
      std::vector<State> v{again};
      if (s.unmarked && !s.unsure) {
        // Its unsent name was still there: on its way.
        State unsure = again;
        unsure.unsure = true;
        v.push_back(unsure);
      }
      if (!s.fragile) return v;
      if (tokens_[h].kind != Kind::kBroadcast) {
        // Its unsent copy brings it back, not held.
        State queued = n;
        queued.pending.push_back(h);
        v.push_back(queued);
        return v;
      }
      if (listed.count(h) != 0) {
        State offered = n;
        offered.pending.push_back(h);
        v.push_back(offered);
      }
      if (listedOther(h) || tolerates("restore")) v.push_back(n);
      return v;
    });
  }
  if (s.out != 0 && s.held == 0 && has(s.pending, s.out)) {
    const Tok o = s.out;
    branch([&](const State& n) {
      State found = n;
      found.held = o;
      found.unsure = true;
      return std::vector<State>{n, found};
    });
  }
  for (const Tok z : {s.stale, s.lapsing == s.stale ? Tok{0} : s.lapsing}) {
    if (z == 0 || z == s.held) continue;
    branch([&](const State& n) {
      State again = n;
      again.held = z;
      return std::vector<State>{n, again};
    });
  }
  std::vector<Tok> rest = s.pending;
  if (s.held != 0) eraseOne(rest, s.held);
  for (Tok t : rest) {
    // The replies of one request share one file: the latest reply's
    // (tolerated "replies": a box that held two replies of an id may keep
    // neither).
    if ((tokens_[t].kind == Kind::kStatus && has(rest, t + 1) &&
         tokens_[t + 1].kind == Kind::kHelp) ||
        (tolerates("replies") && tokens_[t].kind != Kind::kPlain &&
         tokens_[t].kind != Kind::kBroadcast)) {
      branch([&](const State& n) {
        State kept = n;
        kept.pending.push_back(t);
        return std::vector<State>{n, kept};
      });
      continue;
    }
    const bool copy = tokens_[t].kind == Kind::kBroadcast;
    branch([&](const State& n) {
      State kept = n;
      if (!has(kept.pending, t)) kept.pending.push_back(t);
      if (!copy) return std::vector<State>{kept};
      // A held copy's file left behind brings it back as well.
      std::vector<State> v;
      if (listed.count(t) != 0 || s.stale == t || s.lapsing == t) v.push_back(kept);
      if (listedOther(t) || tolerates("restore")) v.push_back(n);
      return v;
    });
  }
  branch([&](const State& n) {
    std::vector<State> v{n};
    if (!n.pending.empty() || n.held != 0 || n.mark) return v;
    for (Tok y : listed) {
      if (y == 0 || !matches(tokens_[y].target, name) || barred(box, y)) continue;
      State offered = n;
      offered.pending = {y};
      v.push_back(offered);
    }
    return v;
  });
  return out;
}

void WalkModel::landed() {
  for (auto& [name, box] : world_.boxes) {
    box.disk = box.memory;
    box.diskIds = box.ids;
    for (auto& [id, states] : box.slots) {
      map(states, [](const State& s) {
        State n = s;
        n.fragile = false;
        n.unmarked = false;
        n.out = 0;
        n.lapsing = 0;
        n.markUnsure = false;
        return std::vector<State>{n};
      });
    }
  }
}

// ---- texts

std::string WalkModel::tokenText(Tok t) const {
  const Token& token = tokens_[t];
  std::string text = "t" + std::to_string(t) + " (id " + std::to_string(token.id) + ", ";
  switch (token.kind) {
    case Kind::kPlain:
      text += "to " + token.target;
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

std::string WalkModel::stateText(const State& s) const {
  std::string text = "waiting [";
  for (size_t i = 0; i < s.pending.size(); ++i) {
    text += (i ? ", " : "") + tokenText(s.pending[i]);
  }
  text += "]";
  if (s.held != 0) {
    text += " held " + tokenText(s.held) + (s.fragile ? " (maybe not on disk)" : "") +
            (s.unsure ? " (unsure)" : "") + (s.unmarked ? " (received, maybe not on disk)" : "");
  }
  if (s.out != 0) text += " held file of t" + std::to_string(s.out) + " maybe on disk";
  if (s.stale != 0) text += " held file of t" + std::to_string(s.stale);
  if (s.lapsing != 0) text += " held file of t" + std::to_string(s.lapsing) + " maybe not removed";
  if (s.mark) text += s.markUnsure ? " marked (maybe not on disk)" : " marked";
  return text;
}

std::string WalkModel::describe() const {
  std::string text;
  for (const auto& [name, box] : world_.boxes) {
    text += name + (box.memory == kYes ? "" : box.memory == kMaybe ? " (maybe)" : " (none)") + "\n";
    for (const auto& [id, states] : box.slots) {
      if (states == States{State{}}) continue;
      text += "  id " + std::to_string(id) + ":";
      for (const State& s : states) text += "\n    " + stateText(s);
      text += "\n";
    }
  }
  return text;
}

void WalkModel::fail(const std::string& what) {
  if (!failure_.empty()) return;
  failure_ = "step " + std::to_string(step_) + " (" + stepText_ + "): " + what;
}

}  // namespace e2e
