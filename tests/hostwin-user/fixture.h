// A fresh simulated machine for each test: a scenario folder with the given settings, loaded, and
// the window manager started over.
#pragma once
#include <windows.h>
#include <hostwin/user_inspect.h>
#include <hostwin/sim.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    load({});
  }
  void TearDown() override {
    hostwin::user::reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // Loads a machine whose settings.ini holds these lines (after the program's own).
  void load(const std::vector<std::string> &settings) {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    std::string tmpl = (fs::temp_directory_path() / "hostwin-user-XXXXXX").string();
    root_ = mkdtemp(&tmpl[0]);
    fs::create_directories(root_ / "scenario" / "machine" / "c" / "WINDOWS" / "SYSTEM");
    fs::create_directories(root_ / "scenario" / "machine" / "c" / "TINY");
    std::ofstream ini(root_ / "scenario" / "settings.ini");
    ini << "program = C:\\TINY\\tiny.exe\nwindows = C:\\WINDOWS\nversion = winme\nlangid = 0x0409\n";
    for (const std::string &s : settings) ini << s << "\n";
    ini.close();
    std::string error;
    ASSERT_TRUE(hostwin::sim::load_scenario((root_ / "scenario").string(), (root_ / "work").string(), &error))
        << error;
    hostwin::user::reset();
    hostwin::sim::clear_transcript();
  }

  static HINSTANCE self() { return GetModuleHandleA(nullptr); }

  // "kind: text" of every event of the given kinds, in order.
  static std::vector<std::string> events(std::initializer_list<const char *> kinds) {
    std::vector<std::string> out;
    for (const auto &e : hostwin::sim::transcript())
      for (const char *k : kinds)
        if (e.kind == k) out.push_back(e.kind + ": " + e.text);
    return out;
  }

 private:
  fs::path root_;
};
