// A scenario written into a temporary folder, loaded as the machine.
#pragma once
#include <windows.h>
#include <hostwin/sim.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

class Scenario {
 public:
  Scenario() {
    std::string tmpl = (fs::temp_directory_path() / "hostwin-test-XXXXXX").string();
    root_ = mkdtemp(&tmpl[0]);
    fs::create_directories(root_ / "scenario" / "machine");
  }
  ~Scenario() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Scenario &file(const std::string &rel, const std::string &content = "x") {
    fs::path p = root_ / "scenario" / "machine" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return *this;
  }
  Scenario &dir(const std::string &rel) {
    fs::create_directories(root_ / "scenario" / "machine" / rel);
    return *this;
  }
  Scenario &setting(const std::string &line) {
    settings_ += line + "\n";
    return *this;
  }
  Scenario &registry(const std::string &text) {
    registry_ = text;
    return *this;
  }
  // Staged behaviour: one value of the machine's staging key (hostwin::sim::kStagingKey).
  Scenario &stage(const std::string &name, const std::string &value = "fail") {
    auto quoted = [](const std::string &t) {
      std::string r = "\"";
      for (char c : t) r += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
      return r + "\"";
    };
    staged_ += quoted(name) + "=" + quoted(value) + "\n";
    return *this;
  }
  fs::path scenario_dir() const { return root_ / "scenario"; }
  fs::path work_dir() const { return root_ / "work"; }
  fs::path machine() const { return work_dir() / "machine"; }
  // Writes settings.ini and registry.reg and loads the machine; false with the message on error.
  bool load(std::string *error = nullptr) {
    write_files();
    std::string e;
    bool ok = hostwin::sim::load_scenario(scenario_dir().string(), work_dir().string(), &e);
    if (error) *error = e;
    return ok;
  }
  void write_files() {
    std::ofstream(root_ / "scenario" / "settings.ini") << settings_;
    std::string reg = registry_;
    if (!staged_.empty())
      reg = (reg.empty() ? std::string("REGEDIT4\n") : reg) + "\n[" + hostwin::sim::kStagingKey + "]\n" + staged_;
    if (!reg.empty()) std::ofstream(root_ / "scenario" / "registry.reg") << reg;
  }

 private:
  fs::path root_;
  std::string settings_;
  std::string registry_;
  std::string staged_;
};

inline std::string read_host(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts of the transcript's events of one kind.
inline std::vector<std::string> events(const std::string &kind) {
  std::vector<std::string> r;
  for (const auto &e : hostwin::sim::transcript())
    if (e.kind == kind) r.push_back(e.text);
  return r;
}
