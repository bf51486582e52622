/*
 * Answers the inventory's Windows system queries from POSIX sources: the host name split at its
 * first dot, a hosts file for the domain, uname, the passwd and group databases, getsid, statvfs
 * and getifaddrs. Most calls set the last error to success or to the failure's code. The
 * hosts-file path is shared state under its own mutex. The group queries share a second mutex
 * because the getgrent and getpwent walks and getgrnam use process-wide state.
 */
#include "platform/SystemInfo.h"

#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/LastError.h"

namespace platform {

namespace {

std::optional<std::string> fullHostName() {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) {
    setLastErrorFromErrno(errno);
    return std::nullopt;
  }
  // gethostname may leave a truncated name unterminated, so the last byte is forced to zero; a
  // longer name is cut to 255 bytes.
  name[sizeof name - 1] = '\0';
  setLastError(kErrorSuccess);
  return std::string(name);
}

}  // namespace

std::optional<std::string> SystemInfo::computerName() {
  auto name = fullHostName();
  if (!name || name->empty()) return std::nullopt;
  // With no dot, find gives npos and substr keeps the whole name: "box.lan" gives "box", and "box"
  // stays "box".
  return name->substr(0, name->find('.'));
}

std::optional<std::string> SystemInfo::dnsDomain() {
  auto name = fullHostName();
  if (!name) return std::nullopt;
  const size_t dot = name->find('.');
  // A dotted host name carries its own domain, for example "lan" from "box.lan", and the hosts
  // file is not read.
  if (dot != std::string::npos) return name->substr(dot + 1);
  // No resolver here: a name server that drops one packet would hold the
  // caller (the first message id of the daemon) for the resolver's 5 s.
  std::ifstream in(hostsFile(), std::ios::binary);
  std::ostringstream text;
  // An unreadable hosts file yields empty text, so the result is an empty domain, not nullopt.
  text << in.rdbuf();
  setLastError(kErrorSuccess);
  return hostsFileDomain(*name, text.str());
}

std::string SystemInfo::hostsFileDomain(const std::string& hostName, const std::string& hosts) {
  std::istringstream lines(hosts);
  std::string line;
  while (std::getline(lines, line)) {
    // Everything from '#' on is a comment, and a line with fewer than two fields is skipped.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string address, canonical, alias;
    if (!(fields >> address >> canonical)) continue;
    bool names = ::strcasecmp(canonical.c_str(), hostName.c_str()) == 0;
    while (!names && fields >> alias) names = ::strcasecmp(alias.c_str(), hostName.c_str()) == 0;
    if (!names) continue;
    const size_t dot = canonical.find('.');
    return dot == std::string::npos ? std::string() : canonical.substr(dot + 1);
  }
  return std::string();
}

namespace {

std::mutex g_hostsFileLock;
std::string g_hostsFile = "/etc/hosts";

}  // namespace

std::string SystemInfo::hostsFile() {
  // Reading under the lock keeps a concurrent setHostsFile from tearing the string.
  std::lock_guard<std::mutex> hold(g_hostsFileLock);
  return g_hostsFile;
}

void SystemInfo::setHostsFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_hostsFileLock);
  g_hostsFile = path;
}

uint16_t SystemInfo::processorArchitecture() {
  utsname u{};
  // 0xFFFF is the unknown value, also returned when uname fails.
  if (::uname(&u) != 0) return 0xFFFF;
  const std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return 9;
  // Matches i386 to i686 by shape: 'i', any byte, then "86".
  if (m.size() == 4 && m[0] == 'i' && m[2] == '8' && m[3] == '6') return 0;
  if (m == "ia64") return 6;
  if (m == "aarch64" || m == "arm64") return 12;
  // This prefix test must come after the aarch64 and arm64 check, because "arm64" also starts with
  // "arm".
  if (m.compare(0, 3, "arm") == 0) return 5;
  if (m.compare(0, 4, "mips") == 0) return 1;
  if (m.compare(0, 3, "ppc") == 0 || m.compare(0, 7, "powerpc") == 0) return 3;
  if (m.compare(0, 5, "alpha") == 0) return 2;
  return 0xFFFF;
}

std::optional<SystemInfo::VersionRecord> SystemInfo::version() {
  VersionRecord record;
  record.platformId = 2;
  record.major = 10;
  record.minor = 0;
  record.productType = 1;
  setLastError(kErrorSuccess);
  return record;
}

std::optional<std::string> SystemInfo::userName() {
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, including a buffer too small for the entry, and a user with no entry both
  // report kErrorFileNotFound.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    setLastError(kErrorFileNotFound);
    return std::nullopt;
  }
  setLastError(kErrorSuccess);
  return std::string(found->pw_name);
}

std::optional<uint32_t> SystemInfo::sessionId() {
  const pid_t session = ::getsid(0);
  if (session < 0) {
    setLastErrorFromErrno(errno);
    return std::nullopt;
  }
  setLastError(kErrorSuccess);
  return static_cast<uint32_t>(session);
}

std::optional<uint32_t> SystemInfo::volumeSerial(const std::string& posixPath) {
  struct statvfs info {};
  // An empty path is refused as ENOENT without calling statvfs.
  if (posixPath.empty() || ::statvfs(posixPath.c_str(), &info) != 0) {
    setLastErrorFromErrno(posixPath.empty() ? ENOENT : errno);
    return std::nullopt;
  }
  setLastError(kErrorSuccess);
  return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

std::optional<std::vector<std::string>> SystemInfo::ipv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    setLastErrorFromErrno(errno);
    return std::nullopt;
  }
  std::vector<std::string> addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address or with a non-IPv4 family are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      addresses.push_back(text);
    }
  }
  ::freeifaddrs(list);
  setLastError(kErrorSuccess);
  return addresses;
}

namespace {

// The group database is walked with the non-reentrant getgrent family.
std::mutex& groupWalk() {
  static std::mutex walk;
  return walk;
}

}  // namespace

std::optional<std::set<std::string>> SystemInfo::localGroups() {
  std::lock_guard<std::mutex> guard(groupWalk());
  std::set<std::string> names;
  ::setgrent();
  while (const group* entry = ::getgrent()) names.insert(entry->gr_name);
  ::endgrent();
  setLastError(kErrorSuccess);
  return names;
}

std::optional<std::set<std::string>> SystemInfo::groupMembers(const std::string& name) {
  std::lock_guard<std::mutex> guard(groupWalk());
  const group* entry = ::getgrnam(name.c_str());
  if (entry == nullptr) {
    setLastError(1376);  // ERROR_NO_SUCH_ALIAS
    return std::nullopt;
  }
  const gid_t id = entry->gr_gid;
  std::set<std::string> members;
  // gr_mem gives the listed members; the passwd walk below adds users whose primary group id
  // matches, and the set merges anyone found both ways.
  for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
    members.insert(*member);
  }
  ::setpwent();
  while (const passwd* user = ::getpwent()) {
    if (user->pw_gid == id) members.insert(user->pw_name);
  }
  ::endpwent();
  setLastError(kErrorSuccess);
  return members;
}

}  // namespace platform
