// A run that fails at any one step, followed by a clean run on the machine it left, ends with the
// machine that one clean run gives: nothing the failed run did is left wrong or lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Harness.h"

using installer_test::Outcome;
using installer_test::Scenario;

namespace fs = std::filesystem;

namespace {

struct Machine {
  std::map<std::string, std::string> files;  // path under machine/ -> content
  std::string registry;                      // REGEDIT4 text, the stand-ins' counters left out
};

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Machine MachineAfter(const Outcome &run) {
  Machine m;
  fs::path root = run.work / "machine";
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) m.files[fs::relative(e.path(), root).string()] = Slurp(e.path());
  // Values by key; their order (creation order) means nothing to a reader.
  std::map<std::string, std::set<std::string>> keys;
  std::string key;
  std::istringstream in(Slurp(run.work / "registry-after.reg"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      key = line;
      keys[key];
    } else if (line.rfind("\"Refreshes\"=", 0) != 0) {
      keys[key].insert(line);
    }
  }
  for (const auto &[k, values] : keys) {
    m.registry += k + "\n";
    for (const std::string &v : values) m.registry += v + "\n";
  }
  return m;
}

// No scripted answers: every box takes its default button, whatever boxes a fault brings.
void Unscripted(Scenario &s) { s.Set("answer", {}).Set("strict", {"0"}); }

struct Fault {
  const char *name;
  void (*stage)(Scenario &);
};

void Fail(Scenario &s, const char *what) { s.Fault(what); }

const Fault kFaults[] = {
    {"CopyWiaDriver", [](Scenario &s) { Fail(s, "CopyFileA.cvkwiamd.dll"); }},
    {"CopyCollab", [](Scenario &s) { Fail(s, "CopyFileA.cvkcollab.dll"); }},
    {"CopyStiInf", [](Scenario &s) { Fail(s, "CopyFileA.cv74sti.inf"); }},
    {"CopyCopyInf", [](Scenario &s) { Fail(s, "CopyFileA.cv7400cp.inf"); }},
    {"CopyVxd", [](Scenario &s) { Fail(s, "CopyFileA.cv7400cp.vxd"); }},
    {"MonitorKeyOpen", [](Scenario &s) { Fail(s, "RegOpenKeyExA.Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"); }},
    {"MonitorValueRead", [](Scenario &s) { Fail(s, "RegQueryValueExA.StillImageMonitor"); }},
    {"ManagerKeyOpen", [](Scenario &s) { Fail(s, "RegOpenKeyExA.Software\\Corvane\\Button Manager\\Registered Applications"); }},
    {"ScanValueWrite", [](Scenario &s) { Fail(s, "RegSetValueExA.CV Pictora Pro"); }},
    {"CopyValueWrite", [](Scenario &s) { Fail(s, "RegSetValueExA.CV Copy"); }},
    {"RegisterCopy", [](Scenario &s) { s.Fault("btnreg.RegisterWIALaunchApp.CV7400c_COPY"); }},
    {"RegisterScan", [](Scenario &s) { s.Fault("btnreg.RegisterWIALaunchApp.CV7400c_SCAN"); }},
    {"RegisterMail", [](Scenario &s) { s.Fault("btnreg.RegisterWIALaunchApp.CV7400c_MAIL"); }},
    {"RegisterFax", [](Scenario &s) { s.Fault("btnreg.RegisterWIALaunchApp.CV7400c_FAX"); }},
    {"Refresh", [](Scenario &s) { s.Fault("btnreg.RefreshSTIMON"); }},
    {"DriverUpdate",
     [](Scenario &s) { s.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 5").Stage("newdev.SCANNER\\LS7400STI", "fail 5"); }},
    {"ShortPath", [](Scenario &s) { Fail(s, "GetShortPathNameA"); }},
    {"FileSearch", [](Scenario &s) { Fail(s, "FindFirstFileA"); }},
    {"DriveSearch", [](Scenario &s) { Fail(s, "SearchTreeForFile"); }},
    {"WindowsFolder", [](Scenario &s) { Fail(s, "GetWindowsDirectoryA"); }},
    {"TableOpen", [](Scenario &s) { Fail(s, "CreateFileA.Lexicon.dat"); }},
};

class FaultThenCleanRun : public ::testing::TestWithParam<Fault> {
 protected:
  static const Machine &CleanResult() {
    static const Machine m = [] {
      Scenario clean;
      Unscripted(clean);
      return MachineAfter(clean.Execute());
    }();
    return m;
  }
};

TEST_P(FaultThenCleanRun, EndsWithTheMachineOfOneCleanRun) {
  Scenario faulty;
  Unscripted(faulty);
  GetParam().stage(faulty);
  Outcome first = faulty.Execute();
  ASSERT_EQ(first.failure, "");

  Scenario again;
  Unscripted(again);
  again.TakeMachine(first);
  Outcome second = again.Execute();
  ASSERT_EQ(second.failure, "");
  EXPECT_EQ(second.status, 0);

  Machine got = MachineAfter(second);
  const Machine &want = CleanResult();
  EXPECT_EQ(got.registry, want.registry);
  for (const auto &[path, content] : want.files) {
    auto it = got.files.find(path);
    if (it == got.files.end())
      ADD_FAILURE() << "missing after the re-run: " << path;
    else
      EXPECT_EQ(it->second, content) << path;
  }
  for (const auto &kv : got.files)
    if (!want.files.count(kv.first)) ADD_FAILURE() << "left over after the re-run: " << kv.first;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultThenCleanRun, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

}  // namespace
