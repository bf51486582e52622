// Broadcast: messages with a wildcard target, offered to every matching box
// now and to every box created later, until they time out or are withdrawn.
//
// The main list is shared with the main loop (time-out sweep) and touched
// only under broadcastLock_; boxes are never changed while it is held.
#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/MonopolyGuard.h"
#include "common/ObjectFiler.h"
#include "common/StringOps.h"
#include "relayhub/HubLog.h"
#include "relayhub/RelayHub.h"

namespace Vemora {

namespace {

// The file that marks a state folder of the current layout.
const char* const kLayoutFileName = "stateformat.txt";

// Lifetime of a broadcast that arrives without a time-out of its own.
constexpr uint32_t kDefaultBroadcastSeconds = 1200;

bool tracing(int level) {
  return HubLog::debugLevel() >= level;
}

ParamStream idParams(uint32_t id) {
  ParamStream p;
  p.addUInt(id);
  return p;
}

ParamStream idTargetParams(const Message& msg) {
  ParamStream p;
  p.addUInt(msg.getId()).addString(msg.getTarget().toText());
  return p;
}

// Patterns and addresses compare without regard to case, as box keys do.
bool matchesHost(const Address& pattern, const Address& address) {
  return StringOps::wildcardMatch(pattern.lowered().host, address.lowered().host);
}
bool matchesHost(const Message& msg, const Address& address) {
  return matchesHost(msg.getTarget(), address);
}

bool matchesName(const Address& pattern, const Address& address) {
  return StringOps::wildcardMatch(pattern.lowered().name, address.lowered().name);
}
bool matchesName(const Message& msg, const Address& address) {
  return matchesName(msg.getTarget(), address);
}

// The copy a box (or a requester) is given: its own address as target.
Message copyFor(const Message& msg, const Address& target) {
  Message copy(msg);
  copy.setTarget(target);
  copy.setBroadcast(true);
  return copy;
}

// The stored form of a broadcast: the text of its Message tree.
bool messageText(const Message& msg, std::string& text) {
  ObjectFiler filer;
  if (!msg.save(filer)) return false;
  filer.toString(text);
  return true;
}

std::string replyText(size_t count, const std::string& address) {
  if (count == 0) return "There are no broadcast messages for " + address;
  if (count == 1) return "There is one broadcast message for " + address;
  return "There are " + StringOps::fromUInt(static_cast<uint32_t>(count)) +
         " broadcast messages for " + address;
}

}  // namespace

bool RelayHub::broadcast(const Message& msg) {
  if (tracing(5))
    HubLog::debug(5, "RelayHub::broadcast: Broadcasting message %i for %s", idTargetParams(msg));
  Message wide(msg);
  if (wide.getTimeoutTicks() == 0) wide.setTimeout(kDefaultBroadcastSeconds);
  wide.setBroadcast(true);
  // Its copies keep the second it ends by, so a restart never lengthens
  // their life (nor the list's entry's).
  wide.fixExpiry();
  // Stored first: a broadcast is acknowledged only once its file is on
  // disk, and one that is not is offered to nobody.
  if (!updateBroadcast(wide)) return false;
  // A broadcast of its id that the time-out sweep dropped before this one
  // was listed (the handler has not seen to it yet, and now never will)
  // frees its marks, or they would bar boxes from this one.
  if (isSwept(wide.getId())) freeBroadcastMarks(wide.getId());
  placeBroadcast(wide);
  if (tracing(5)) {
    HubLog::debug(5, "RelayHub::broadcast: Added message %i for target %s to broadcast cache",
                  idTargetParams(wide));
  }
  return true;
}

void RelayHub::placeBroadcast(const Message& msg) {
  if (tracing(3)) {
    ParamStream p;
    p.addUInt(msg.getId()).addString(msg.getTarget().name).addString(msg.getTarget().host);
    HubLog::debug(3, "RelayHub::placeBroadcast: Broadcasting message %i for %s@%s", p);
  }
  // Each box's copy is a second name of the broadcast's file, made in the
  // landing that writes it: it takes no room, and a restart finds it.
  // Every box's copy notes the one text (never a string a box).
  std::string stored;
  if (!msg.storedText(stored)) return;
  const SharedText text(std::move(stored));
  reserveSentTargets(msg);
  for (auto& entry : boxes_) {
    MessageBox& box = entry.second;
    if (box.noBroadcast().count(msg.getId()) != 0) {
      HubLog::debug(5, "RelayHub::placeBroadcast:       No-broadcast to this box");
    } else if (matchesName(msg, box.getAddress()) && matchesHost(msg, box.getAddress())) {
      HubLog::debug(5, "RelayHub::placeBroadcast:       Broadcast to this box");
      addMessage(box, copyFor(msg, box.getAddress()), false, &text);
    } else {
      HubLog::debug(5, "RelayHub::placeBroadcast:       Not matched, no broadcast to this box");
    }
  }
}

// The record of sent messages names every box a new broadcast reaches, for
// as long as it is listed. Its entries are made together before the copies
// (the record each copy registers then makes none), in blocks sized once,
// so that they do not lie one between each box's passing notes, which
// would keep the pages those notes take once they are freed. Only where no
// other source's message holds the id: registering the first copy then
// withdraws that message's copies, as it did.
void RelayHub::reserveSentTargets(const Message& msg) {
  const uint32_t id = msg.getId();
  const auto it = sentMessages_.find(id);
  if (it != sentMessages_.end() && !it->second.source.name.empty() &&
      it->second.source != msg.getSource().lowered()) {
    return;
  }
  std::vector<const Address*> reached;
  size_t textBytes = 0;
  for (auto& [address, box] : boxes_) {
    if (box.noBroadcast().count(id) == 0 && matchesName(msg, box.getAddress()) &&
        matchesHost(msg, box.getAddress())) {
      reached.push_back(&box.getAddress());
      textBytes += box.getAddress().name.size() + box.getAddress().host.size();
    }
  }
  SentRecord& record = it != sentMessages_.end() ? it->second : sentMessages_[id];
  record.targets.reserve(reached.size(), textBytes);
  for (const Address* address : reached) record.targets.insert(*address);
}

bool RelayHub::updateBroadcast(Message msg) {
  if (tracing(5)) {
    HubLog::debug(5,
                  "RelayHub::updateBroadcast: Updating main broadcast list with message %i for %s",
                  idTargetParams(msg));
  }
  {
    MonopolyGuard guard(broadcastLock_);
    if (!guard.held()) return false;  // the hub is going away
    // The new file replaces an older broadcast's of the same id in one
    // step (same name), so a failed write leaves the old one in force. A
    // file of the id that could not be read is kept aside first.
    if (unreadableBroadcasts_.count(msg.getId()) != 0) {
      if (!backup_.keepBroadcastAside(msg.getId())) return false;
      unreadableBroadcasts_.erase(msg.getId());
    }
    std::string text;
    if (!messageText(msg, text) || !backup_.writeBroadcast(msg.getId(), text)) return false;
    for (auto it = broadcasts_.begin(); it != broadcasts_.end(); ++it) {
      if (it->getId() != msg.getId()) continue;
      if (tracing(3)) {
        HubLog::debug(3, "RelayHub::updateBroadcast: Erased old broadcast message %i for %s",
                      idTargetParams(*it));
      }
      broadcasts_.erase(it);
      break;
    }
    broadcasts_.push_back(msg);
  }
  if (tracing(3)) {
    HubLog::debug(3, "RelayHub::updateBroadcast: Added message %i for %s to main broadcast list",
                  idTargetParams(msg));
  }
  return true;
}

void RelayHub::placeBroadcast(MessageBox& box) {
  if (tracing(4)) {
    ParamStream p;
    p.addString(box.getAddress().toText());
    HubLog::debug(4, "RelayHub::placeBroadcast: Placing broadcast messages for %s", p);
  }
  std::list<Message> list;
  {
    MonopolyGuard guard(broadcastLock_);
    if (guard.held()) list = broadcasts_;
  }
  if (list.empty()) {
    HubLog::debug(4, "RelayHub::placeBroadcast:    No messages");
    return;
  }
  placeBroadcastMessages(box, list);
}

void RelayHub::placeBroadcastMessages(MessageBox& box, const std::list<Message>& list) {
  const Address& address = box.getAddress();
  if (tracing(4)) {
    ParamStream p;
    p.addInt(static_cast<int>(list.size())).addString(address.toText());
    HubLog::debug(4, "RelayHub::placeBroadcastMessages: Placing up to %i broadcast messages for %s",
                  p);
  }
  std::set<uint32_t> given;
  for (const Message& msg : list) {
    std::string stored;
    // One that timed out waits only for the sweep: no box gets it.
    if (msg.hasTimedOut() || !offerToBox(box, msg, given) || !msg.storedText(stored)) continue;
    const Message copy = copyFor(msg, address);
    const SharedText text(std::move(stored));
    addMessage(box, copy, true, &text);
    given.insert(msg.getId());
    connectionsLogMessage(address, "BROADCAST", copy, true);
  }
  if (tracing(4)) {
    ParamStream p;
    p.addInt(static_cast<int>(given.size())).addString(address.toText());
    HubLog::debug(4, "RelayHub::placeBroadcastMessages: Placed %i broadcast messages for %s", p);
  }
}

// The earlier layout kept no file for a box's copy: a start offered the
// listed broadcasts again to every restored box that was neither marked
// against one nor held a message of its id. Those copies are made files
// once, so the folder keeps every message it held; nothing is logged, as
// the copies were given before. The conversion is one step: every copy
// and then the layout file land before any agent is served, or what it
// wrote is removed again and the start fails (a box served after a half
// conversion would get a cleared copy back at the next start).
bool RelayHub::convertBroadcastCopies() {
  if (backup_.isCurrentLayout()) return true;
  std::list<Message> list;
  {
    MonopolyGuard guard(broadcastLock_);
    if (guard.held()) list = broadcasts_;
  }
  std::vector<std::pair<MessageBox*, const Message*>> copies;
  for (auto& [address, box] : boxes_) {
    std::set<uint32_t> given;
    for (const Message& msg : list) {
      const uint32_t id = msg.getId();
      if (msg.hasTimedOut() || box.hasPending(id) || box.unconfirmed().count(id) != 0 ||
          !offerToBox(box, msg, given)) {
        continue;
      }
      copies.emplace_back(&box, &msg);
      given.insert(id);
    }
  }
  std::vector<std::pair<MessageBox*, uint32_t>> written;
  std::string failed;
  if (!copies.empty() && !landConvertedCopies(copies, written, failed)) {
    return undoConversion({}, failed);
  }
  if (backup_.markCurrentLayout()) return true;
  // A layout file that is in place (only its folder's sync failed) marks
  // copies that are all on disk: they stay, or the boxes would lose them.
  if (backup_.isCurrentLayout()) written.clear();
  return undoConversion(written, kLayoutFileName);
}

bool RelayHub::landConvertedCopies(
    const std::vector<std::pair<MessageBox*, const Message*>>& copies,
    std::vector<std::pair<MessageBox*, uint32_t>>& written, std::string& failed) {
  // Through the store's batches, each copy is a second name of its
  // broadcast's file, as the handler makes them: no room is needed, so a
  // full disk does not stop the conversion. One landing takes them all.
  backup_.setGroupCommit(true);
  // One text a broadcast, which all its copies note (never a string a box).
  std::map<const Message*, SharedText> texts;
  for (const auto& [box, msg] : copies) {
    const uint32_t id = msg->getId();
    written.emplace_back(box, id);
    auto text = texts.find(msg);
    if (text == texts.end()) {
      std::string stored;
      if (msg->storedText(stored)) text = texts.emplace(msg, SharedText(std::move(stored))).first;
    }
    if (text == texts.end() ||
        !box->addMessage(copyFor(*msg, box->getAddress()), 0, &text->second)) {
      failed = "msgboxes/" + RHBackup::boxDirName(box->getAddress()) + "/unsent/" +
               StringOps::fromUInt(id) + ".txt";
      break;
    }
  }
  const bool landed = failed.empty() && backup_.sync();
  if (!landed) {
    // The store has logged what failed and why; what did land goes again.
    if (failed.empty()) failed = backup_.lastFailedPath();
    if (failed.empty()) failed = "msgboxes";
    for (const auto& [box, id] : written) box->removeMessage(id);
    backup_.sync();
  }
  // Back to writes on the spot until the handler runs.
  backup_.setGroupCommit(false);
  return landed;
}

bool RelayHub::undoConversion(const std::vector<std::pair<MessageBox*, uint32_t>>& written,
                              const std::string& failed) {
  // The store has logged the file and the reason already.
  for (const auto& [box, id] : written) box->removeMessage(id);
  ParamStream p;
  p.addPath(backup_.directory()).addPath(backup_.directory() + "/" + failed);
  HubLog::fatal(kMsgConversionFailed, p);
  return false;
}

bool RelayHub::offerToBox(const MessageBox& box, const Message& msg,
                          const std::set<uint32_t>& given) {
  if (box.noBroadcast().count(msg.getId()) != 0) {
    HubLog::debug(5, "RelayHub::placeBroadcastMessages:       Is in the no-broadcast list, so no");
    return false;
  }
  if (!matchesHost(msg, box.getAddress())) {
    ParamStream p;
    p.addString(msg.getTarget().host);
    HubLog::debug(
        5, "RelayHub::placeBroadcastMessages:       Doesn't match target host pattern \"%s\"", p);
    return false;
  }
  if (!placeBroadcastTargetMapping(box, msg.getTarget()) && !matchesName(msg, box.getAddress())) {
    ParamStream p;
    p.addString(msg.getTarget().name).addString(msg.getTarget().host);
    HubLog::debug(5, "RelayHub::placeBroadcastMessages:       Doesn't match target \"%s@%s\"", p);
    return false;
  }
  if (given.count(msg.getId()) != 0) {
    HubLog::debug(5, "RelayHub::placeBroadcastMessages:       Already sent, so not sending again");
    return false;
  }
  return true;
}

bool RelayHub::placeBroadcastTargetMapping(const MessageBox& box, const Address& pattern) {
  const std::string local = box.getAddress().name;
  const std::string standard = localToStandardName(local);
  if (standard.empty()) return false;
  ParamStream p;
  p.addString(local).addString(standard);
  HubLog::debug(
      4, "RelayHub::placeBroadcastTargetMapping: Mapped local recipient \"%s\" to standard \"%s\"",
      p);
  const std::string target = localToStandardName(pattern.lowered().name);
  if (target.empty() || target != standard) return false;
  ParamStream q;
  q.addString(pattern.name).addString(target);
  HubLog::debug(4,
                "RelayHub::placeBroadcastTargetMapping: Mapped broadcast local target \"%s\" to "
                "standard \"%s\"",
                q);
  return true;
}

bool RelayHub::canReach(const Address& pattern, const MessageBox& box) {
  return matchesHost(pattern, box.getAddress()) &&
         (matchesName(pattern, box.getAddress()) || placeBroadcastTargetMapping(box, pattern));
}

void RelayHub::reBroadcast(const Address& address) {
  if (tracing(3)) {
    ParamStream p;
    p.addString(address.name).addString(address.host);
    HubLog::debug(3, "RelayHub::reBroadcast: Re-broadcasting messages to %s@%s", p);
  }
  auto it = boxes_.find(address.lowered());
  if (it == boxes_.end()) {
    HubLog::debug(4, "   Found no message box - so no re-broadcast");
    return;
  }
  it->second.clearNoBroadcast();
  placeBroadcast(it->second);
}

bool RelayHub::isBroadcastListed(uint32_t id) {
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return false;
  for (const Message& msg : broadcasts_) {
    if (msg.getId() == id) return true;
  }
  return false;
}

std::set<uint32_t> RelayHub::listedBroadcastIds() {
  std::set<uint32_t> listed;
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return listed;
  for (const Message& msg : broadcasts_) listed.insert(msg.getId());
  return listed;
}

void RelayHub::trimNoBroadcast(const std::set<uint32_t>& listed) {
  for (auto& entry : boxes_) {
    if (!entry.second.noBroadcast().empty()) entry.second.keepNoBroadcast(listed);
  }
}

void RelayHub::checkBroadcastTimeouts() {
  MonopolyGuard guard(broadcastLock_);
  if (!guard.held()) return;
  const size_t before = sweptBroadcasts_.size();
  for (auto it = broadcasts_.begin(); it != broadcasts_.end();) {
    if (!it->hasTimedOut()) {
      ++it;
      continue;
    }
    if (tracing(3)) {
      HubLog::debug(3, "RelayHub::checkBroadcastTimeouts: Timeout on broadcast message %i",
                    idParams(it->getId()));
    }
    backup_.removeBroadcast(it->getId());
    sweptBroadcasts_.push_back(it->getId());
    it = broadcasts_.erase(it);
  }
  // The boxes are the handler's: it takes the waiting copies.
  if (sweptBroadcasts_.size() != before) {
    broadcastsSwept_.store(true);
    handlerWake_.set();
  }
}

void RelayHub::dropSweptBroadcastCopies() {
  // Their copies have timed out with them: they go as every timed-out
  // message does.
  if (freeSweptBroadcastMarks()) dropTimedOutEverywhere();
}

bool RelayHub::freeSweptBroadcastMarks() {
  // Looked at in every pass of the handler: no lock until there is work.
  if (!broadcastsSwept_.exchange(false)) return false;
  std::vector<uint32_t> swept;
  {
    MonopolyGuard guard(broadcastLock_);
    if (!guard.held() || sweptBroadcasts_.empty()) return false;
    swept.swap(sweptBroadcasts_);
  }
  // Timed out, it leaves the list as a withdrawn one does: no box can be
  // offered it any more, so a later broadcast of its id reaches the boxes
  // that confirmed this one. (Listed again meanwhile, by a refused
  // request's take-back, it keeps its marks.)
  const std::set<uint32_t> listed = listedBroadcastIds();
  for (uint32_t id : swept) {
    if (listed.count(id) == 0) freeBroadcastMarks(id);
  }
  return true;
}

bool RelayHub::isSwept(uint32_t id) {
  if (!broadcastsSwept_.load()) return false;
  MonopolyGuard guard(broadcastLock_);
  return guard.held() &&
         std::find(sweptBroadcasts_.begin(), sweptBroadcasts_.end(), id) != sweptBroadcasts_.end();
}

void RelayHub::freeBroadcastMarks(uint32_t id) {
  for (auto& box : boxes_) box.second.removeNoBroadcast(id);
}

void RelayHub::getBroadcast(const Address& requester, uint32_t id,
                            const std::vector<std::string>& lines, size_t& next) {
  std::list<Message> matches;
  std::string text = "Invalid/missing target specified!";
  if (next < lines.size()) {
    std::string host = lines[next++];
    const std::string name = StringOps::cutToken(host, '@');
    const Address wanted(name, host);
    {
      MonopolyGuard guard(broadcastLock_);
      if (guard.held()) {
        for (const Message& msg : broadcasts_) {
          if (matchesName(msg, wanted) && matchesHost(msg, wanted)) matches.push_back(msg);
        }
      }
    }
    text = replyText(matches.size(), wanted.toText());
  }
  // To the requester's own box, spelt as its agent spells it.
  Message reply = adminReply(requester, id);
  reply.setData(text);
  place(reply, true);
  for (const Message& msg : matches) {
    Message copy(msg);
    copy.setTargetExact(requester);
    copy.setType(Message::kStatement);
    copy.setBroadcast(true);
    place(copy, true);
  }
}

}  // namespace Vemora
