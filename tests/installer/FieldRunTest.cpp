// Runs as a field machine has them: started from another folder, the resource library where the
// platform keeps libraries, monitor command lines at the length the buffer holds.
#include <gtest/gtest.h>

#include "ExpectedTexts.h"
#include "Harness.h"

using installer_test::Outcome;
using installer_test::Scenario;

namespace {

const char kMonitorKey[] = "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices]\n";
const char kMonitor[] = "C:\\WINDOWS\\SYSTEM\\STIMON.EXE";
const char kMarkedLibrary[] = "HOSTWIN-MODULE libmarkedtexts.so\n";
const char kStandInLibrary[] = "HOSTWIN-MODULE libresxlat.so\n";

// Every event of a run but the unmodelled calls, as "kind: text".
std::vector<std::string> Events(const Outcome &run) {
  std::vector<std::string> r;
  for (const installer_test::Event &e : run.events) r.push_back(e.kind + ": " + e.text);
  return r;
}

}  // namespace

// ---- The current folder ---------------------------------------------------------------------

// Started from C:\ (a command prompt, a shortcut's "Start in"), the run is the run from the
// program's own folder, event for event: the launch-name table comes from the program's folder,
// and a table and a resource library planted in the current folder are never read.
TEST(CurrentFolder, RunFromAnotherFolderIsTheRunFromTheProgramsFolder) {
  Scenario plain;
  Outcome reference = plain.Execute();
  ASSERT_EQ(reference.failure, "");
  ASSERT_EQ(reference.status, 0);

  struct Case {
    const char *folder;
    bool decoys;
  };
  for (const Case &c : {Case{"C:\\", false}, Case{"C:\\", true}, Case{"D:\\Program Files", true}}) {
    SCOPED_TRACE(std::string(c.folder) + (c.decoys ? " with a table and a library of its own" : ""));
    Scenario scenario;
    scenario.Set("current-folder", {c.folder});
    if (c.decoys) {
      std::string folder = std::string(c.folder).back() == '\\' ? c.folder : std::string(c.folder) + "\\";
      scenario.WriteFile(folder + "Lexicon.dat", "[0]\nLAUNCH_APPLICATION_SCAN=\"Decoy\"\nLAUNCH_APPLICATION_COPY=\"Decoy\"\n")
          .WriteFile(folder + "resxlat.dll", kMarkedLibrary);
    }
    Outcome run = scenario.Execute();
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Events(run), Events(reference));
  }
}

TEST(CurrentFolder, ScenarioRefusesAFolderTheMachineLacks) {
  for (const char *folder : {"C:\\NOWHERE", "PATCH", "C:\\WINDOWS\\SYSTEM\\STIMON.EXE"}) {
    Scenario scenario;
    scenario.Set("current-folder", {folder});
    Outcome run = scenario.Execute();
    EXPECT_NE(run.failure.find("current-folder"), std::string::npos) << folder << ": " << run.failure;
  }
}

// ---- The resource library -------------------------------------------------------------------

struct LibraryCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> files;  // machine path, content
  std::string currentFolder;                               // "" = the program's folder
  std::vector<std::string> loads;                          // the loadlibrary events
  std::string welcome;                                     // the welcome box's text
};

void PrintTo(const LibraryCase &c, std::ostream *os) { *os << c.name; }

class ResourceLibraryFolders : public ::testing::TestWithParam<LibraryCase> {};

// The program's folder, the system folder, the Windows folder, in this order, each by its full
// path; the next only when the library is not in one. The current folder is never searched.
TEST_P(ResourceLibraryFolders, LoadsTheFirstLibraryInThePlatformsOrder) {
  const LibraryCase &c = GetParam();
  Scenario scenario;
  scenario.RemoveFile("E:\\PATCH\\resxlat.dll");
  for (const auto &file : c.files) scenario.WriteFile(file.first, file.second);
  if (!c.currentFolder.empty()) scenario.Set("current-folder", {c.currentFolder});
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  // Which code says "not there" is the platform's (126 on NT, 1157 on Windows 9x).
  std::vector<std::string> loads;
  for (std::string load : run.Texts("loadlibrary")) {
    size_t err = load.find(" -> failed err=");
    if (err != std::string::npos && load.compare(err, std::string::npos, " -> failed err=193") != 0)
      load = load.substr(0, err) + " -> not found";
    loads.push_back(load);
  }
  EXPECT_EQ(loads, c.loads);
  std::vector<std::string> boxes = run.MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes[0].find(std::string("text=\"") + c.welcome + "\""), std::string::npos) << boxes[0];
  // A library that was loaded is released once, by the path it was loaded from.
  bool loaded = !c.loads.empty() && c.loads.back().find("failed") == std::string::npos &&
                c.loads.back().find("not found") == std::string::npos;
  EXPECT_EQ(run.Texts("freelibrary").size(), loaded ? 1u : 0u);
}

const std::string kMarkedWelcome = std::string("(library) ") + expected::kWelcome;
const std::string kFromProgram = "\"E:\\PATCH\\resxlat.dll\" -> not found";
const std::string kFromSystem = "\"C:\\WINDOWS\\SYSTEM\\resxlat.dll\" -> not found";
const std::string kFromWindows = "\"C:\\WINDOWS\\resxlat.dll\" -> not found";

INSTANTIATE_TEST_SUITE_P(
    Machines, ResourceLibraryFolders,
    ::testing::Values(
        LibraryCase{"OnlyInTheProgramsFolder",
                    {{"E:\\PATCH\\resxlat.dll", kMarkedLibrary}},
                    "",
                    {"\"E:\\PATCH\\resxlat.dll\" -> E:\\PATCH\\resxlat.dll"},
                    kMarkedWelcome},
        LibraryCase{"OnlyInTheSystemFolder",
                    {{"C:\\WINDOWS\\SYSTEM\\resxlat.dll", kMarkedLibrary}},
                    "",
                    {kFromProgram, "\"C:\\WINDOWS\\SYSTEM\\resxlat.dll\" -> C:\\WINDOWS\\SYSTEM\\resxlat.dll"},
                    kMarkedWelcome},
        LibraryCase{"OnlyInTheWindowsFolder",
                    {{"C:\\WINDOWS\\resxlat.dll", kMarkedLibrary}},
                    "",
                    {kFromProgram, kFromSystem, "\"C:\\WINDOWS\\resxlat.dll\" -> C:\\WINDOWS\\resxlat.dll"},
                    kMarkedWelcome},
        LibraryCase{"ProgramsFolderBeforeTheSystemFolder",
                    {{"E:\\PATCH\\resxlat.dll", kStandInLibrary}, {"C:\\WINDOWS\\SYSTEM\\resxlat.dll", kMarkedLibrary}},
                    "",
                    {"\"E:\\PATCH\\resxlat.dll\" -> E:\\PATCH\\resxlat.dll"},
                    expected::kWelcome},
        LibraryCase{"SystemFolderBeforeTheWindowsFolder",
                    {{"C:\\WINDOWS\\SYSTEM\\resxlat.dll", kStandInLibrary}, {"C:\\WINDOWS\\resxlat.dll", kMarkedLibrary}},
                    "",
                    {kFromProgram, "\"C:\\WINDOWS\\SYSTEM\\resxlat.dll\" -> C:\\WINDOWS\\SYSTEM\\resxlat.dll"},
                    expected::kWelcome},
        // Windows would take a library of the current folder before the system folder's.
        LibraryCase{"NeverFromTheCurrentFolder",
                    {{"D:\\resxlat.dll", kMarkedLibrary}},
                    "D:\\",
                    {kFromProgram, kFromSystem, kFromWindows},
                    expected::kWelcome},
        LibraryCase{"InNoFolderTheProgramsTextsServe", {}, "", {kFromProgram, kFromSystem, kFromWindows}, expected::kWelcome},
        // A file that is there but no library ends the search, as the platform's own does.
        LibraryCase{"NotAnImageInTheProgramsFolder",
                    {{"E:\\PATCH\\resxlat.dll", "not an image"}, {"C:\\WINDOWS\\SYSTEM\\resxlat.dll", kMarkedLibrary}},
                    "",
                    {"\"E:\\PATCH\\resxlat.dll\" -> failed err=193"},
                    expected::kWelcome}),
    [](const ::testing::TestParamInfo<LibraryCase> &info) { return std::string(info.param.name); });

// ---- The monitor's command line at the buffer's length ---------------------------------------

struct MonitorLength {
  size_t length;  // of the REG_SZ's text
  bool started;
};

void PrintTo(const MonitorLength &c, std::ostream *os) {
  *os << c.length << " characters: " << (c.started ? "started" : "not started");
}

class MonitorCommandLength : public ::testing::TestWithParam<MonitorLength> {};

// The 512-byte buffer holds the command line, " -q" and the zero: 508 characters at most.
TEST_P(MonitorCommandLength, StartedWhenItFitsWithTheSwitch) {
  const MonitorLength &c = GetParam();
  std::string line = std::string(kMonitor) + " " + std::string(c.length - sizeof kMonitor, 'a');
  ASSERT_EQ(line.size(), c.length);
  std::string escaped = "C:\\\\WINDOWS\\\\SYSTEM\\\\STIMON.EXE" + line.substr(sizeof kMonitor - 1);
  Scenario scenario;
  scenario.AddRegistry(std::string(kMonitorKey) + "\"StillImageMonitor\"=\"" + escaped + "\"\n");
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected;
  if (c.started) expected = {"\"" + line + " -q\" show=8", "\"" + line + "\" show=1"};
  EXPECT_EQ(run.Texts("exec"), expected);
  // Both pauses happen whether or not the monitor was started.
  std::vector<std::string> sleeps = run.Texts("sleep");
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], "2000");
  EXPECT_EQ(sleeps[1], "1000");
}

INSTANTIATE_TEST_SUITE_P(AtTheBuffersEnd, MonitorCommandLength,
                         ::testing::Values(MonitorLength{507, true}, MonitorLength{508, true},
                                           MonitorLength{509, false}, MonitorLength{511, false}),
                         [](const ::testing::TestParamInfo<MonitorLength> &info) {
                           return std::to_string(info.param.length) + (info.param.started ? "Started" : "NotStarted");
                         });

// A value stored without its terminating zero that fills the room for the command line: its last
// byte would land where the zero must go, so it does not fit either.
TEST(MonitorValue, WithoutItsZeroThatFillsTheRoomIsNotStarted) {
  std::string hex;
  std::string line = std::string(kMonitor) + " " + std::string(509 - sizeof kMonitor, 'a');
  for (unsigned char ch : line) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x,", ch);
    hex += byte;
  }
  hex.pop_back();
  Scenario scenario;
  scenario.AddRegistry(std::string(kMonitorKey) + "\"StillImageMonitor\"=hex(1):" + hex + "\n");
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Texts("exec").empty()) << ::testing::PrintToString(run.Texts("exec"));
}
