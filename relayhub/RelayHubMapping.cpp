// Target-name mapping: the user mappings file turns agent names into
// standard names; a message for a name whose standard name has learned
// local names goes to each of those names instead.
#include "common/FileOps.h"
#include "common/FileUtils.h"
#include "common/MonopolyGuard.h"
#include "common/StringOps.h"
#include "relayhub/HubLog.h"
#include "relayhub/RelayHub.h"

namespace Vemora {

namespace {

constexpr const char* kUpdate = "RelayHub::updateTargetAddrNamesMapFile: ";

ParamStream text(const std::string& value) {
  return ParamStream().addString(value);
}

// Cuts a line at its first "=" into the pattern and the replacement.
void splitLine(std::string line, std::string& left, std::string& right) {
  // The caller's line is already trimmed at both ends, so only the sides next to the "=" need
  // trimming; "foo = bar" gives left "foo" and right "bar".
  left = StringOps::cutToken(line, '=');
  right = line;
  StringOps::trimRight(left);
  StringOps::trimLeft(right);
}

}  // namespace

bool RelayHub::updateTargetAddrNamesMapFile() {
  // A positive file time means a file was read before. If it is gone now, the mappings and the
  // learned name map are dropped, and true is returned because a missing file is not an error. The
  // time goes back to 0 so that a file that reappears is read again.
  if (mappingsFileTime_ > 0 && !FileOps::pathExists(mappingsFile_)) {
    // The count is taken before the guard below because copyMappings locks mappingLock_ itself.
    const size_t count = copyMappings().size();
    if (count > 0) {
      HubLog::debug(1,
                    std::string(kUpdate) +
                        "Found no map file but had %i mapping(s) from before (to be cleared out)",
                    ParamStream().addInt(static_cast<int32_t>(count)));
    }
    MonopolyGuard guard(mappingLock_);
    mappings_.clear();
    backup_.clearNameMap();
    mappingsFileTime_ = 0;
    return true;
  }
  // An unchanged modification time means nothing to reread.
  const int32_t t = FileUtils::modificationTime(mappingsFile_).seconds();
  if (t == mappingsFileTime_) return true;
  // The time is stored before reading, so a file that fails to open is not retried until its time
  // changes again.
  mappingsFileTime_ = t;
  HubLog::debug(2, std::string(kUpdate) + "Updating user mappings file \"%s\"",
                ParamStream().addPath(mappingsFile_));
  return readMapFile();
}

// Blank lines and lines starting with "#" are skipped, but every line read is counted, so warnings
// name the line's real place in the file. The loop ends only on a read error reported by the file.
bool RelayHub::readNextLine(BasicFile& file, std::string& line, int32_t& lineNumber) {
  while (true) {
    line = file.readLine();
    if (file.lastError() != 0) return false;
    ++lineNumber;
    StringOps::trim(line);
    if (!line.empty() && line[0] != '#') return true;
  }
}

bool RelayHub::readMapFile() {
  HubLog::debug(2, "RelayHub::readMapFile: Reading map file \"%s\"",
                ParamStream().addPath(mappingsFile_));
  BasicFile file;
  if (!file.open(mappingsFile_, 1)) {
    HubLog::error(kMsgMappingsUnreadable, ParamStream().addPath(mappingsFile_));
    return false;
  }
  // The new set is built in a local list and swapped in under the lock at the end. Readers
  // therefore see either the whole old set or the whole new one. A file with no valid lines leaves
  // the mappings empty.
  std::list<TargetMapping> list;
  std::string line, left, right;
  int32_t lineNumber = 0;
  while (readNextLine(file, line, lineNumber)) {
    splitLine(line, left, right);
    TargetMapping mapping;
    // A bad line is reported with its number and skipped; the other lines still load.
    if (left.empty() || right.empty() || !mapping.set(left, right)) {
      HubLog::warning(kMsgMappingLine, ParamStream().addInt(lineNumber).addString(mappingsFile_));
      continue;
    }
    list.push_back(mapping);
    HubLog::debug(3, "RelayHub::readMapFile: Registered general mapping from \"%s\" to \"%s\"",
                  ParamStream().addString(left).addString(right));
  }
  file.close();
  if (list.empty()) HubLog::warning(kMsgNoMappings, ParamStream().addPath(mappingsFile_));
  {
    MonopolyGuard guard(mappingLock_);
    mappings_.swap(list);
  }
  HubLog::debug(4, "RelayHub::readMapFile: Finished reading map file \"%s\"",
                ParamStream().addPath(mappingsFile_));
  return true;
}

// Callers get a copy, so they can loop over it without holding the lock.
std::list<TargetMapping> RelayHub::copyMappings() {
  MonopolyGuard guard(mappingLock_);
  return mappings_;
}

// The first mapping in file order that gives a non-empty result wins; an empty return means no
// mapping matched.
std::string RelayHub::mapName(const std::string& name) {
  for (const TargetMapping& mapping : copyMappings()) {
    std::string standard = mapping.apply(name);
    if (!standard.empty()) return standard;
  }
  return "";
}

std::string RelayHub::localToStandardName(const std::string& name) {
  HubLog::debug(4, "RelayHub::localToStandardName: Trying to map local name \"%s\"", text(name));
  const std::string standard = mapName(name);
  if (standard.empty()) {
    HubLog::debug(4, "RelayHub::localToStandardName: Found no mapping for local name \"%s\"",
                  text(name));
  } else {
    HubLog::debug(4, "RelayHub::localToStandardName: Mapped local \"%s\" to standard \"%s\"",
                  ParamStream().addString(name).addString(standard));
  }
  return standard;
}

std::set<std::string> RelayHub::getLocalNames(const std::string& standard) {
  // These local names come from backup_'s name map, which the update above clears when the file
  // disappears.
  std::set<std::string> names = backup_.getLocalNames(standard);
  if (names.empty()) HubLog::debug(4, "RelayHub::getLocalNames:    No local name found");
  return names;
}

// True means mapping took the message: its copies replace it, and stored tells whether all of them
// were stored. False leaves the message to the caller's normal placing.
bool RelayHub::runTargetMappings(const Message& msg, bool& stored) {
  HubLog::debug(4, "RelayHub::runTargetMappings: Checking \"%s\"", text(msg.getTarget().name));
  // Mapping patterns are lower case, as the agents' own names are.
  const std::string standard = localToStandardName(msg.getTarget().lowered().name);
  if (standard.empty()) return false;
  const std::set<std::string> locals = getLocalNames(standard);
  if (locals.empty()) return false;
  stored = sendToTargets(msg, locals, standard);
  HubLog::debug(5, "RelayHub::runTargetMappings:    End");
  return true;
}

bool RelayHub::sendToTargets(const Message& msg, const std::set<std::string>& locals,
                             const std::string& standard) {
  bool stored = true;
  for (const std::string& local : locals) {
    Message copy = msg;
    // Only the name changes; the original target's host is kept.
    copy.setTarget(Address(local, msg.getTarget().host));
    HubLog::debug(5, "RelayHub::sendToTargets: Mapped standard \"%s\" to local \"%s\"",
                  ParamStream().addString(standard).addString(local));
    // place comes first so every copy is placed even after an earlier failure. Passing false stops
    // the copies being mapped again.
    stored = place(copy, false) && stored;
  }
  return stored;
}

}  // namespace Vemora
