#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/SystemInfo.h"
#include "support/ScopeGuard.h"

using platform::SystemInfo;

TEST(PlatformSystemInfoTest, DescribesThisMachine) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string full = name;
  const auto computer = SystemInfo::computerName();
  ASSERT_TRUE(computer.has_value());
  EXPECT_EQ(*computer, full.substr(0, full.find('.')));
  const auto domain = SystemInfo::dnsDomain();
  ASSERT_TRUE(domain.has_value());
  if (full.find('.') != std::string::npos) {
    EXPECT_EQ(*domain, full.substr(full.find('.') + 1));
  }
#if defined(__x86_64__)
  EXPECT_EQ(SystemInfo::processorArchitecture(), 9);
#endif
  const auto version = SystemInfo::version();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->platformId, 2u);
  EXPECT_EQ(version->productType, 1);
  EXPECT_FALSE(SystemInfo::workgroup().has_value());
  EXPECT_FALSE(SystemInfo::isWow64());
}

TEST(PlatformSystemInfoTest, UserSessionVolumeAndAddresses) {
  EXPECT_TRUE(SystemInfo::userName().has_value());
  EXPECT_TRUE(SystemInfo::sessionId().has_value());
  EXPECT_TRUE(SystemInfo::volumeSerial("/").has_value());
  EXPECT_FALSE(SystemInfo::volumeSerial("/no/such/folder").has_value());
  EXPECT_FALSE(SystemInfo::volumeSerial("").has_value());
  const auto addresses = SystemInfo::ipv4Addresses();
  ASSERT_TRUE(addresses.has_value());
  bool loopback = false;
  for (const std::string& address : *addresses) loopback = loopback || address == "127.0.0.1";
  EXPECT_TRUE(loopback);  // the table lists it; the core library leaves it out
}

TEST(PlatformSystemInfoTest, LocalGroupsAndMembers) {
  const auto groups = SystemInfo::localGroups();
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(groups->count("root"), 1u);
  const auto members = SystemInfo::groupMembers("root");
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->count("root"), 1u);
  EXPECT_FALSE(SystemInfo::groupMembers("no-such-group-here").has_value());
}

TEST(PlatformSystemInfoTest, HostsFileGivesTheDomainOfTheLineThatNamesTheHost) {
  const std::string hosts =
      "127.0.0.1\tlocalhost\n"
      "# 10.0.0.9 relay1.commented.example relay1\n"
      "10.0.0.7 other.corp.example other\n"
      "127.0.1.1   Relay1.Corp.Example   relay1 # the machine itself\n"
      "10.0.0.8 relay1.later.example relay1\n"
      "10.0.0.5 plainbox\n"
      "10.0.0.6\n";
  struct Case {
    std::string host;
    std::string domain;
  };
  const Case cases[] = {
      {"relay1", "Corp.Example"},               // by alias, case apart; first line wins
      {"RELAY1.CORP.EXAMPLE", "Corp.Example"},  // by canonical name
      {"other", "corp.example"},
      {"plainbox", ""},  // named, but without a domain
      {"missing", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemInfo::hostsFileDomain(c.host, hosts), c.domain) << c.host;
  }
}

TEST(PlatformSystemInfoTest, DomainComesFromTheHostsFileNotANameServer) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string host = name;
  if (host.find('.') != std::string::npos) GTEST_SKIP() << "the host name carries its domain";
  const std::string folder = std::getenv("VEMORA_TEST_ROOT");
  const std::string file = folder + "/hosts";
  std::ofstream(file) << "127.0.1.1 " << host << ".fixture.invalid " << host << "\n";
  auto restore = testsupport::setForScope(&SystemInfo::hostsFile, &SystemInfo::setHostsFile, file);
  EXPECT_EQ(SystemInfo::dnsDomain(), std::optional<std::string>("fixture.invalid"));
  std::ofstream(file, std::ios::trunc) << "127.0.0.1 localhost\n";
  EXPECT_EQ(SystemInfo::dnsDomain(), std::optional<std::string>(""));
  SystemInfo::setHostsFile(folder + "/no-such-hosts");
  EXPECT_EQ(SystemInfo::dnsDomain(), std::optional<std::string>(""));
}
