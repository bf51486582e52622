// A state directory for one test: "C:\state-N" of the test process's drive
// C, and the native path of the same folder for looking at the files. And the
// folder of the start-up log for the hubs a test configures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/SystemInfo.h"
#include "platform/RegistryStore.h"

namespace relayhub_test {

inline std::string driveC() {
  const char* drive = std::getenv("VEMORA_DRIVE_C");
  return drive != nullptr ? drive : "/";
}

struct TestState {
  explicit TestState(const std::string& name = "state")
      : windows("C:/" + name), native(driveC() + "/" + name) {
    std::filesystem::remove_all(native);
  }
  // The native path of a file below the state directory.
  std::string file(const std::string& relative) const { return native + "/" + relative; }
  bool exists(const std::string& relative) const { return std::filesystem::exists(file(relative)); }
  std::string read(const std::string& relative) const {
    std::ifstream in(file(relative), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(file(relative)).parent_path());
    std::ofstream(file(relative), std::ios::binary) << text;
  }

  std::string windows;
  std::string native;
};

// A hub writes its log to the folder of the resource StartupLogDir until
// its configuration names the log folder, else to the current folder (the
// build's, under ctest). While this lives, that folder is `name` below drive
// C (created here); afterwards the resource is as it was.
class StartupLogFolder {
 public:
  explicit StartupLogFolder(const std::string& name) {
    std::filesystem::create_directories(driveC() + "/" + name);
    had_ = Vemora::SystemInfo::getResource(kValue, before_) == 0;
    EXPECT_EQ(Vemora::SystemInfo::setResource(kValue, "C:/" + name), 0);
  }
  ~StartupLogFolder() {
    if (had_) {
      Vemora::SystemInfo::setResource(kValue, before_);
      return;
    }
    platform::RegistryRoot root;
    platform::RegistryStore::Key key;
    if (platform::RegistryStore::rootFromName(Vemora::SystemInfo::currentHive(), &root) &&
        platform::RegistryStore::openKey(root, Vemora::SystemInfo::resourceKey(), &key) == 0) {
      platform::RegistryStore::deleteValue(key, kValue);
    }
  }
  StartupLogFolder(const StartupLogFolder&) = delete;
  StartupLogFolder& operator=(const StartupLogFolder&) = delete;

 private:
  static constexpr const char* kValue = "StartupLogDir";
  bool had_ = false;
  std::string before_;
};

}  // namespace relayhub_test
