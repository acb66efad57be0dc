// A run that fails at any one step, followed by a clean run on the machine it left, ends with the
// machine that one clean run gives: nothing the failed run did is left wrong or lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "Harness.h"

using installer_test::Outcome;
using installer_test::Scenario;

namespace fs = std::filesystem;

namespace {

struct Machine {
  std::map<std::string, std::string> files;  // path under machine/ -> content
  std::string registry;  // REGEDIT4 text; the staged behaviour and the stand-ins' counters left out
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
  keys.erase("[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]");
  for (const auto &[k, values] : keys) {
    m.registry += k + "\n";
    for (const std::string &v : values) m.registry += v + "\n";
  }
  return m;
}

// One step's fault: the staged values (peers/README.md) that make that step fail.
struct Fault {
  const char *name;
  std::vector<std::pair<std::string, std::string>> staged;
};

void PrintTo(const Fault &f, std::ostream *os) {
  *os << f.name << ": staged";
  for (const auto &[what, value] : f.staged) *os << " " << what << "=" << value;
}

Fault Fail(const char *name, const char *what) { return {name, {{what, "fail"}}}; }

const Fault kFaults[] = {
    Fail("CopyWiaDriver", "CopyFileA.cvkwiamd.dll"),
    Fail("CopyCollab", "CopyFileA.cvkcollab.dll"),
    Fail("CopyStiInf", "CopyFileA.cv74sti.inf"),
    Fail("CopyCopyInf", "CopyFileA.cv7400cp.inf"),
    Fail("CopyVxd", "CopyFileA.cv7400cp.vxd"),
    Fail("MonitorKeyOpen", "RegOpenKeyExA.Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"),
    Fail("MonitorValueRead", "RegQueryValueExA.StillImageMonitor"),
    Fail("ManagerKeyOpen", "RegOpenKeyExA.Software\\Corvane\\Button Manager\\Registered Applications"),
    Fail("ScanValueWrite", "RegSetValueExA.CV Pictora Pro"),
    Fail("CopyValueWrite", "RegSetValueExA.CV Copy"),
    Fail("RegisterCopy", "btnreg.RegisterWIALaunchApp.CV7400c_COPY"),
    Fail("RegisterScan", "btnreg.RegisterWIALaunchApp.CV7400c_SCAN"),
    Fail("RegisterMail", "btnreg.RegisterWIALaunchApp.CV7400c_MAIL"),
    Fail("RegisterFax", "btnreg.RegisterWIALaunchApp.CV7400c_FAX"),
    Fail("Refresh", "btnreg.RefreshSTIMON"),
    {"DriverUpdate", {{"newdev.USB\\VID_0C5E&PID_0917", "fail 5"}, {"newdev.SCANNER\\LS7400STI", "fail 5"}}},
    Fail("ShortPath", "GetShortPathNameA"),
    Fail("FileSearch", "FindFirstFileA"),
    Fail("DriveSearch", "SearchTreeForFile"),
    Fail("WindowsFolder", "GetWindowsDirectoryA"),
    Fail("TableOpen", "CreateFileA.E:\\PATCH\\Lexicon.dat"),
};

// What a run leaves and what a user sees of it: the machine, the boxes, the programs started.
struct Result {
  Machine machine;
  std::vector<std::string> acts;
};

Result ResultOf(const Outcome &run) { return {MachineAfter(run), run.Trace({"msgbox", "exec"})}; }

class FaultThenCleanRun : public ::testing::TestWithParam<Fault> {
 protected:
  static const Result &CleanResult() {
    static const Result r = [] {
      Scenario clean;
      return ResultOf(clean.Execute());
    }();
    return r;
  }
};

TEST_P(FaultThenCleanRun, EndsWithTheMachineOfOneCleanRun) {
  Scenario faulty;
  for (const auto &[name, value] : GetParam().staged) faulty.Stage(name, value);
  Outcome first = faulty.Execute();
  ASSERT_EQ(first.failure, "");
  // A fault that never fired (a misspelled name, a call that moved) would make the pair pass
  // on two clean runs.
  for (const auto &staged : GetParam().staged)
    EXPECT_GT(first.StagedHits(staged.first), 0u) << staged.first << " never took effect";
  const Result &clean = CleanResult();
  Result firstResult = ResultOf(first);
  EXPECT_FALSE(firstResult.machine.registry == clean.machine.registry &&
               firstResult.machine.files == clean.machine.files && firstResult.acts == clean.acts)
      << "the faulty run did what a clean run does";

  Scenario again;
  again.TakeMachine(first);
  Outcome second = again.Execute();
  ASSERT_EQ(second.failure, "");
  EXPECT_EQ(second.status, 0);

  Machine got = MachineAfter(second);
  const Machine &want = clean.machine;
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
