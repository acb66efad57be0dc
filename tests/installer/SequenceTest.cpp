// The install sequence end to end on simulated machines: every way a run ends, and what a whole
// run does on the way.
#include <gtest/gtest.h>

#include <regex>

#include "ExpectedTexts.h"
#include "Harness.h"

using installer_test::Outcome;
using installer_test::Scenario;

namespace {

// Texts 3 (the status line at the end and the box of a system that is not Windows Me) and 26 come
// from the resource library stand-in, or from the program's fallbacks, which read the same.
const char *const kComplete = expected::kEnded;
const char *const kRunning = expected::kAppRunning;
const char kAppFolder[] = "D:\\Program Files\\CV Pictora Pro";

// "flags=0x10 caption="..." text="..."" as the transcript writes a message box.
std::string Box(unsigned flags, const std::string &caption, const std::string &text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02x", flags);
  return std::string("flags=") + hex + " caption=\"" + caption + "\" text=\"" + text + "\"";
}

// Each message box of the run must contain the matching fragment, in order, and no box more.
void ExpectBoxes(const Outcome &run, const std::vector<std::string> &fragments) {
  std::vector<std::string> boxes = run.MessageBoxes();
  ASSERT_EQ(boxes.size(), fragments.size()) << ::testing::PrintToString(boxes);
  for (size_t i = 0; i < boxes.size(); ++i) EXPECT_NE(boxes[i].find(fragments[i]), std::string::npos) << boxes[i];
}

std::vector<int> Positions(const Outcome &run) {
  std::vector<int> r;
  for (const std::string &t : run.Texts("progress"))
    if (t.rfind("pos ", 0) == 0) r.push_back(std::stoi(t.substr(4)));
  return r;
}

}  // namespace

TEST(InstallRun, CompleteRunOnTheExampleMachine) {
  Scenario scenario(PW_SOURCE_DIR "/tests/wine-patch/scenarios/complete");
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);

  ExpectBoxes(run, {"owner=dialog " + Box(0x41, "Setup", expected::kWelcome) + " -> IDOK",
                    "owner=dialog " + Box(0x0, "Setup", expected::kNoSignature) + " -> IDOK",
                    "owner=dialog " + Box(0x44, "Setup", expected::kRestart) + " -> IDNO"});
  EXPECT_TRUE(run.Has("progress", "range 0..250"));
  EXPECT_EQ(Positions(run), (std::vector<int>{1, 20, 40, 60, 100, 160, 180, 190, 200, 210, 220, 250}));

  // The monitor: stopped with " -q", 2 s, two copies, restarted as read, 1 s.
  std::vector<std::string> trace = run.Trace({"exec", "sleep", "copy"});
  std::vector<std::string> expected = {
      "exec: \"C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q\" show=8",
      "sleep: 2000",
      std::string("copy: E:\\PATCH\\cvkwiamd.dll -> ") + kAppFolder + "\\cvkwiamd.dll ok",
      std::string("copy: E:\\PATCH\\cvkcollab.dll -> ") + kAppFolder + "\\cvkcollab.dll ok",
      "exec: \"C:\\WINDOWS\\SYSTEM\\STIMON.EXE\" show=1",
      "sleep: 1000",
      "copy: E:\\PATCH\\cv74sti.inf -> C:\\WINDOWS\\inf\\cv74sti.inf ok",
      "copy: E:\\PATCH\\cv7400cp.inf -> C:\\WINDOWS\\inf\\cv7400cp.inf ok",
      "copy: E:\\PATCH\\cv7400cp.vxd -> C:\\WINDOWS\\system\\cv7400cp.vxd ok",
  };
  ASSERT_GE(trace.size(), expected.size()) << ::testing::PrintToString(trace);
  trace.resize(expected.size());
  EXPECT_EQ(trace, expected);
  for (const char *file : {"cvkwiamd.dll", "cvkcollab.dll"})
    EXPECT_EQ(run.ReadFile(std::string(kAppFolder) + "\\" + file),
              std::string("SAMPLE patch payload for the simulated machine: ") + file + "\n");
  EXPECT_TRUE(run.Exists("C:\\WINDOWS\\SYSTEM\\cv7400cp.vxd"));

  // The application's window got WM_CLOSE and the sequence waited until it was gone.
  std::vector<std::string> closing;
  bool inWait = false;
  for (const std::string &line : run.Trace({"progress", "findwindow", "postmessage", "sleep", "window"})) {
    if (line == "progress: pos 220") inWait = true;
    if (inWait && line.find("CV Pictora Pro") == std::string::npos) closing.push_back(line);
  }
  EXPECT_EQ(closing, (std::vector<std::string>{
                         "progress: pos 220",
                         "findwindow: class=\"KestrelClass\" title=\"\" -> found",
                         "postmessage: class=\"KestrelClass\" title=\"\" WM_CLOSE wParam=0 lParam=0",
                         "findwindow: class=\"KestrelClass\" title=\"\" -> found",
                         "sleep: 100",
                         "findwindow: class=\"KestrelClass\" title=\"\" -> found",
                         "sleep: 100",
                         "window: closed class=\"KestrelClass\" title=\"\"",
                         "findwindow: class=\"KestrelClass\" title=\"\" -> none",
                         "progress: pos 250",
                     }));

  // The USB id works, so the second id is never tried; no restart on No.
  std::vector<std::string> drivers = run.Texts("driver");
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0], "hwid=\"USB\\VID_0C5E&PID_0917\" inf=\"E:\\PATCH\\cv74sti.inf\" flags=1 -> TRUE err=0");
  EXPECT_TRUE(run.Texts("restart").empty());

  // The resource library comes from the program's folder and is released once.
  EXPECT_TRUE(run.Has("loadlibrary", "\"E:\\PATCH\\resxlat.dll\" ->"));
  EXPECT_EQ(run.Texts("freelibrary").size(), 1u);
}

TEST(InstallRun, StatusLineShowsUpdatingThenComplete) {
  Scenario scenario;
  Outcome run = scenario.Execute();
  std::vector<std::string> paints;
  for (const std::string &t : run.Texts("paint"))
    if (t.find("text \"") != std::string::npos) paints.push_back(t);
  ASSERT_FALSE(paints.empty());
  EXPECT_NE(paints.front().find("\"Updating...\""), std::string::npos) << paints.front();
  EXPECT_NE(paints.back().find(std::string("\"") + kComplete + "\""), std::string::npos) << paints.back();

  // The last status paint before the restart prompt already shows the completed text.
  std::string lastPaintBeforePrompt;
  for (const auto &e : run.events) {
    if (e.kind == "paint" && e.text.find("text \"") != std::string::npos) lastPaintBeforePrompt = e.text;
    if (e.kind == "msgbox" && e.text.find(expected::kRestart) != std::string::npos) break;
  }
  EXPECT_NE(lastPaintBeforePrompt.find(kComplete), std::string::npos);
}

// Every way the run stops early: the boxes shown, the status, and how far progress went.
struct StopCase {
  const char *name;
  void (*stage)(Scenario &);
  int status;
  std::vector<std::string> lastBoxes;  // fragments of the boxes after the welcome and the notice
  int lastPosition;                    // -1: no progress at all
};

void PrintTo(const StopCase &c, std::ostream *os) {
  *os << c.name << ": exit status " << c.status << " after progress " << c.lastPosition << ", last boxes "
      << ::testing::PrintToString(c.lastBoxes);
}

class InstallStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(InstallStop, EndsAsExpected) {
  const StopCase &c = GetParam();
  Scenario scenario;
  c.stage(scenario);
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, c.status);
  // Every stop comes after the two prompts; no other box may come before or between.
  std::vector<std::string> boxes = {Box(0x41, "Setup", expected::kWelcome) + " -> IDOK", Box(0x0, "Setup", expected::kNoSignature) + " -> IDOK"};
  boxes.insert(boxes.end(), c.lastBoxes.begin(), c.lastBoxes.end());
  ExpectBoxes(run, boxes);
  std::vector<int> positions = Positions(run);
  EXPECT_EQ(positions.empty() ? -1 : positions.back(), c.lastPosition);
  if (c.status == -1) {
    EXPECT_TRUE(run.Texts("restart").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, InstallStop,
    ::testing::Values(
        StopCase{"NotWindowsMe", [](Scenario &s) { s.Set("version", {"win98"}); }, -1,
                 {Box(0x10, "Setup OS Error", kComplete)}, 1},
        StopCase{"ApplicationNotFound",
                 [](Scenario &s) { s.RemoveFile("D:\\Program Files\\CV Pictora Pro\\CV Pictora Pro.exe"); }, -1,
                 {Box(0x10, "Invalid Path", expected::kFatalError)}, 20},
        StopCase{"ApplicationRunning", [](Scenario &s) { s.Add("window", "Pictora|CV Pictora Pro|never"); }, -1,
                 {Box(0x10, "Setup Error", kRunning)}, 40},
        StopCase{"SourceFolderUnavailable", [](Scenario &s) { s.Fault("patchkit.GetExecutionPath"); }, -1,
                 {Box(0x10, "Invalid Path", expected::kFatalError)}, 60},
        StopCase{"NoWindowsFolder", [](Scenario &s) { s.Fault("GetWindowsDirectoryA"); }, -1,
                 {Box(0x10, "Error WinDir", expected::kCopyError)}, 100},
        StopCase{"DriverFailsNoDevice",
                 [](Scenario &s) { s.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 0").Stage("newdev.SCANNER\\LS7400STI", "fail 0"); },
                 -1, {Box(0x10, "Adapter Error", expected::kFatalError), Box(0x10, "Setup Error", "Device not connected.")}, 220},
        StopCase{"DriverFailsFileNotFound",
                 [](Scenario &s) { s.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 2").Stage("newdev.SCANNER\\LS7400STI", "fail 2"); },
                 -1, {Box(0x10, "Adapter Error", expected::kFatalError), Box(0x10, "Setup Error", "File not found.")}, 220},
        StopCase{"DriverFailsInvalidFlag",
                 [](Scenario &s) {
                   s.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 1004").Stage("newdev.SCANNER\\LS7400STI", "fail 1004");
                 },
                 -1, {Box(0x10, "Adapter Error", expected::kFatalError), Box(0x10, "Setup Error", "Invalid flag.")}, 220},
        StopCase{"DriverFailsOtherCode",
                 [](Scenario &s) { s.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 5").Stage("newdev.SCANNER\\LS7400STI", "fail 5"); },
                 -1, {Box(0x10, "Adapter Error", expected::kFatalError)}, 220}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST(InstallRun, CancelAtWelcomeChangesNothing) {
  Scenario scenario(PW_SOURCE_DIR "/tests/wine-patch/scenarios/cancel");
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  ExpectBoxes(run, {Box(0x41, "Setup", expected::kWelcome) + " -> IDCANCEL"});
  for (const char *kind : {"copy", "exec", "regset", "driver", "progress", "restart"}) {
    for (const std::string &t : run.Texts(kind)) {
      // The progress range is set while the dialog opens, before the prompt.
      if (std::string(kind) == "progress" && t.rfind("range", 0) == 0) continue;
      ADD_FAILURE() << kind << ": " << t;
    }
  }
  EXPECT_FALSE(run.Exists(std::string(kAppFolder) + "\\cvkwiamd.dll"));
  EXPECT_FALSE(run.Exists("C:\\WINDOWS\\inf\\cv74sti.inf"));
}

TEST(InstallRun, OnlyTheFailedDriverIdIsRetried) {
  Scenario scenario;
  scenario.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 0xE000020B").Stage("newdev.SCANNER\\LS7400STI", "ok");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> drivers = run.Texts("driver");
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers[0].find("hwid=\"USB\\VID_0C5E&PID_0917\" inf=\"E:\\PATCH\\cv74sti.inf\" flags=1 -> FALSE"), 0u)
      << drivers[0];
  EXPECT_NE(drivers[1].find("hwid=\"SCANNER\\LS7400STI\" inf=\"E:\\PATCH\\cv74sti.inf\" flags=1 -> TRUE"),
            std::string::npos);
}

TEST(InstallRun, YesAtRestartPromptRestartsTheComputer) {
  Scenario scenario;
  scenario.Answer("restart prompt", "IDYES");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Texts("restart"), (std::vector<std::string>{"flags=6"}));
  // Released before the restart request, and only once.
  EXPECT_EQ(run.Texts("freelibrary").size(), 1u);
  std::vector<std::string> order = run.Trace({"freelibrary", "restart"});
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].rfind("freelibrary", 0), 0u);
}

// A copy that fails stops the run; whatever was done before stays done.
struct CopyCase {
  const char *file;
  int lastPosition;
  std::vector<std::string> alreadyThere;  // machine files copied before the failure
  bool monitorRestarted;
};

void PrintTo(const CopyCase &c, std::ostream *os) {
  *os << "copy of " << c.file << " fails after progress " << c.lastPosition << "; already there "
      << ::testing::PrintToString(c.alreadyThere) << "; monitor restarted: " << (c.monitorRestarted ? "yes" : "no");
}

class CopyFailure : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFailure, StopsWithWhatWasDoneStillDone) {
  const CopyCase &c = GetParam();
  Scenario scenario;
  scenario.RemoveFile(std::string("E:\\PATCH\\") + c.file);
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, -1);
  std::vector<std::string> boxes = run.MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().find(Box(0x10, std::string("Copy Error ") + c.file, expected::kCopyError)), std::string::npos)
      << boxes.back();
  EXPECT_EQ(Positions(run).back(), c.lastPosition);
  for (const std::string &path : c.alreadyThere) EXPECT_TRUE(run.Exists(path)) << path;
  EXPECT_EQ(run.Has("exec", "\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE\" show=1"), c.monitorRestarted);
  EXPECT_TRUE(run.Texts("driver").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopyFailure,
    ::testing::Values(
        CopyCase{"cvkwiamd.dll", 160, {}, false},
        CopyCase{"cvkcollab.dll", 180, {"D:\\Program Files\\CV Pictora Pro\\cvkwiamd.dll"}, false},
        CopyCase{"cv74sti.inf",
                 190,
                 {"D:\\Program Files\\CV Pictora Pro\\cvkwiamd.dll", "D:\\Program Files\\CV Pictora Pro\\cvkcollab.dll"},
                 true},
        CopyCase{"cv7400cp.inf", 200, {"C:\\WINDOWS\\inf\\cv74sti.inf"}, true},
        CopyCase{"cv7400cp.vxd", 210, {"C:\\WINDOWS\\inf\\cv74sti.inf", "C:\\WINDOWS\\inf\\cv7400cp.inf"}, true}),
    [](const ::testing::TestParamInfo<CopyCase> &info) {
      std::string n = info.param.file;
      for (char &ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

// A read-only file in the application's folder (an earlier version copied from a CD) makes that
// copy fail by the machine's own state: the run stops with the copy's box, the file unchanged.
TEST(CopyFailure, ReadOnlyDestinationStopsTheRun) {
  const std::string target = std::string(kAppFolder) + "\\cvkcollab.dll";
  Scenario scenario;
  scenario.WriteFile(target, "earlier version\n").Add("readonly", target);
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, -1);
  std::vector<std::string> boxes = run.MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().find(Box(0x10, "Copy Error cvkcollab.dll", expected::kCopyError)), std::string::npos) << boxes.back();
  EXPECT_TRUE(run.Has("copy", "E:\\PATCH\\cvkcollab.dll -> " + target + " failed"));
  EXPECT_EQ(run.ReadFile(target), "earlier version\n");
  EXPECT_TRUE(run.Exists(std::string(kAppFolder) + "\\cvkwiamd.dll"));
}

TEST(Monitor, AbsentValueRunsNothingButStillPauses) {
  Scenario scenario;
  scenario.SetRegistry(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Button Manager\\Registered Applications]\n");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Texts("exec").empty());
  std::vector<std::string> sleeps = run.Texts("sleep");
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], "2000");
  EXPECT_EQ(sleeps[1], "1000");
}

// Only a non-empty text is a command line: a REG_SZ as it stands, a REG_EXPAND_SZ expanded.
// Any other value is unreadable: nothing is started and both pauses still happen.
struct MonitorValue {
  const char *name;
  std::string regData;               // the value's data in REGEDIT4 form
  std::vector<std::string> started;  // exec events, in order
};

void PrintTo(const MonitorValue &c, std::ostream *os) {
  *os << c.name << ": StillImageMonitor=" << installer_test::Quoted(c.regData, 60) << " starts "
      << ::testing::PrintToString(c.started);
}

class MonitorValueType : public ::testing::TestWithParam<MonitorValue> {};

// "%windir%\SYSTEM\STIMON.EXE" as REGEDIT4 hex(2) bytes.
std::string ExpandSzHex(const std::string &text) {
  std::string r = "hex(2):";
  char byte[8];
  for (size_t i = 0; i <= text.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%s%02x", i ? "," : "", static_cast<unsigned char>(i < text.size() ? text[i] : 0));
    r += byte;
  }
  return r;
}

TEST_P(MonitorValueType, StartsOnlyACommandLine) {
  Scenario scenario;
  scenario.AddRegistry("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices]\n"
                       "\"StillImageMonitor\"=" + GetParam().regData + "\n");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Texts("exec"), GetParam().started);
  std::vector<std::string> sleeps = run.Texts("sleep");
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], "2000");
  EXPECT_EQ(sleeps[1], "1000");
}

INSTANTIATE_TEST_SUITE_P(
    Types, MonitorValueType,
    ::testing::Values(
        MonitorValue{"Dword", "dword:00000001", {}},
        MonitorValue{"Binary", "hex:43,3a,5c,53,54,49,4d,4f,4e,2e,45,58,45,00", {}},
        MonitorValue{"EmptyString", "\"\"", {}},
        MonitorValue{"MultiString", "hex(7):43,3a,5c,53,2e,45,58,45,00,00", {}},
        MonitorValue{"ExpandString",
                     ExpandSzHex("%windir%\\SYSTEM\\STIMON.EXE"),
                     {"\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q\" show=8", "\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE\" show=1"}},
        MonitorValue{"PlainString",
                     "\"C:\\\\WINDOWS\\\\SYSTEM\\\\STIMON.EXE /s\"",
                     {"\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE /s -q\" show=8", "\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE /s\" show=1"}}),
    [](const ::testing::TestParamInfo<MonitorValue> &info) { return std::string(info.param.name); });

// The command line's length at the buffer's end: FieldRunTest.cpp.

TEST(ApplicationWindow, WaitIsBoundedWhenTheWindowNeverCloses) {
  Scenario scenario;
  scenario.Set("window", {"KestrelClass||never"});
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  int polls = 0;
  for (const std::string &s : run.Texts("sleep")) polls += s == "100";
  EXPECT_EQ(polls, 100);
  EXPECT_EQ(run.Texts("driver").size(), 1u);  // the sequence went on
}

TEST(ApplicationWindow, OnlyAWindowWithAnEmptyTitleIsClosed) {
  Scenario scenario;
  scenario.Set("window", {"KestrelClass|Untitled - CV Pictora|closes-after-polls 1"});
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.Has("postmessage", "WM_CLOSE"));
}

// Without the resource library, texts 3 and 26 (which only the library holds) still reach their
// boxes and the status line, and text 3 claims no success on a system the patch refuses.
TEST(ResourceLibrary, AbsentLibraryLeavesNoBoxEmpty) {
  Scenario scenario;
  scenario.RemoveFile("E:\\PATCH\\resxlat.dll").Set("version", {"win98"});
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, -1);
  ExpectBoxes(run, {Box(0x41, "Setup", expected::kWelcome), Box(0x0, "Setup", expected::kNoSignature), Box(0x10, "Setup OS Error", kComplete)});

  Scenario running;
  running.RemoveFile("E:\\PATCH\\resxlat.dll").Add("window", "Pictora|CV Pictora Pro|never");
  run = running.Execute();
  EXPECT_EQ(run.status, -1);
  ExpectBoxes(run, {Box(0x41, "Setup", expected::kWelcome), Box(0x0, "Setup", expected::kNoSignature), Box(0x10, "Setup Error", kRunning)});

  Scenario complete;
  complete.RemoveFile("E:\\PATCH\\resxlat.dll");
  run = complete.Execute();
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> paints = run.Texts("paint");
  ASSERT_FALSE(paints.empty());
  EXPECT_TRUE(run.Has("paint", std::string("\"") + kComplete + "\"")) << ::testing::PrintToString(paints);
}

// Where the resource library is looked for: FieldRunTest.cpp.
