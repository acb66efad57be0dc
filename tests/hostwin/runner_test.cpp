// The runner: the program in a child process, its report of the run and of what changed, and
// the exit status of every way the program can end.
#include "scenario.h"

#include <sys/wait.h>

#include <cstdio>

namespace {

struct RunResult {
  int status = -1;  // the runner's exit status
  std::string out, report;
};

RunResult run(Scenario &s, const std::string &script, const std::string &extra = "") {
  s.file("e/PATCH/SCRIPT.TXT", script);
  s.write_files();
  fs::path report = s.work_dir().parent_path() / "report.txt";
  std::string cmd = std::string(HOSTWIN_PROBE) + " --scenario '" + s.scenario_dir().string() + "' --work '" +
                    s.work_dir().string() + "' --report '" + report.string() + "' " + extra + " 2>&1";
  RunResult r;
  FILE *p = popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.report = read_host(report);
  return r;
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    s.file("e/PATCH/mepatch.exe").file("e/PATCH/cvkwiamd.dll", "new").file("d/Apps/CVPP/old.dll", "old");
    s.file("c/WINDOWS/SYSTEM/STIMON.EXE", "MZ").setting("program = E:\\PATCH\\mepatch.exe").stage("newdev.USB\\X", "fail 1004");
  }
  Scenario s;
};

TEST_F(Runner, ReportsWhatChangedAndTheProgramsMinusOneExit) {
  RunResult r = run(s,
              "record|progress|pos 20\n"
              "record|paint|text \"Updating...\"\n"
              "record|paint|text \"Updating...\"\n"
              "record|msgbox|owner=dialog flags=0x10 caption=\"Setup\" text=\"line1\\r\\nline2\" -> IDOK\n"
              "copy|E:\\PATCH\\cvkwiamd.dll|D:\\Apps\\CVPP\\cvkwiamd.dll\n"
              "copy|E:\\PATCH\\cvkwiamd.dll|D:\\Apps\\CVPP\\old.dll\n"
              "exec|C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q|8\n"
              "regset|Software\\Corvane|Scan|\"D:\\Apps\\CVPP\\CV Pictora Pro.exe\"\n"
              "driver|USB\\X|E:\\PATCH\\cvkwiamd.dll\n"
              "record|paint|icon 128 at 4,4\n"
              "record|window|closed class=\"KestrelClass\" title=\"\"\n"
              "regset|Software\\Patchwell\\Buttons\\CV7400c_COPY|LaunchName|Copy\n"
              "record|restart|flags=6\n"
              "exit|-1\n");
  EXPECT_EQ(r.status, 255) << r.out;
  const std::string expected =
      "program E:\\PATCH\\mepatch.exe\n"
      "run:\n"
      "  progress pos 20\n"
      "  status \"Updating...\"\n"
      "  msgbox owner=dialog flags=0x10 caption=\"Setup\" text=\"line1\\r\\nline2\" -> IDOK\n"
      "changes:\n"
      "  files:\n"
      "    created D:\\Apps\\CVPP\\cvkwiamd.dll\n"
      "    changed D:\\Apps\\CVPP\\old.dll\n"
      "  registry:\n"
      "    set HKEY_LOCAL_MACHINE\\Software\\Corvane \"Scan\" = REG_SZ \"\"D:\\Apps\\CVPP\\CV Pictora Pro.exe\"\" (34 bytes)\n"
      "    set HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons\\CV7400c_COPY \"LaunchName\" = REG_SZ \"Copy\" (5 bytes)\n"
      "  libraries loaded: none\n"
      "  programs started:\n"
      "    \"C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q\" show=8\n"
      "  windows closed:\n"
      "    class=\"KestrelClass\" title=\"\"\n"
      "  driver updates:\n"
      "    hwid=\"USB\\X\" inf=\"E:\\PATCH\\cvkwiamd.dll\" flags=1 -> FALSE err=1004\n"
      "  restart:\n"
      "    flags=6\n"
      "exit status: -1\n";
  EXPECT_EQ(r.report, expected);
  // The same text is printed as the run goes.
  EXPECT_EQ(r.out, expected);
  // The scenario itself is untouched.
  EXPECT_FALSE(fs::exists(s.scenario_dir() / "machine" / "d" / "Apps" / "CVPP" / "cvkwiamd.dll"));
}

// One way for the program to end, the runner's status and the report's last line.
struct Ending {
  const char *name;
  const char *script;
  int runner_status;
  const char *report_line;
};
void PrintTo(const Ending &c, std::ostream *os) {
  *os << c.name << ": " << ::testing::PrintToString(std::string(c.script)) << " -> " << c.runner_status;
}

class Endings : public Runner, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, GiveTheirStatus) {
  RunResult r = run(s, GetParam().script, "--quiet");
  EXPECT_EQ(r.status, GetParam().runner_status) << r.out;
  EXPECT_NE(r.report.find(GetParam().report_line), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Endings,
    ::testing::Values(Ending{"WinMainReturnsZero", "return|0\n", 0, "exit status: 0\n"},
                      Ending{"WinMainReturnsThree", "return|3\n", 3, "exit status: 3\n"},
                      Ending{"ExitProcessZero", "exitprocess|0\n", 0, "exit status: 0\n"},
                      Ending{"ExitProcessMinusOne", "exitprocess|-1\n", 255, "exit status: -1\n"},
                      Ending{"UnmodelledCallAborts", "unsupported\n", 128 + 6, "exit status: killed by signal 6"}),
    [](const ::testing::TestParamInfo<Ending> &i) { return std::string(i.param.name); });

TEST_F(Runner, AnUnmodelledCallIsReportedAndLeavesNoSavedRegistry) {
  RunResult r = run(s, "unsupported\n", "--quiet");
  EXPECT_NE(r.report.find("  unsupported FormatMessageA: "), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("(not saved: the program did not end through exit)"), std::string::npos) << r.report;
  EXPECT_NE(r.out.find("call not modelled by the simulation"), std::string::npos) << r.out;
}

TEST_F(Runner, QuietPrintsNothingAndBadInvocationsAreRunnerErrors) {
  RunResult r = run(s, "return|0\n", "--quiet");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  // A setting that only a later call would trip over is refused before the run, with its line.
  s.setting("window = KestrelClass||closes-after-polls \t2");
  r = run(s, "return|0\n", "--quiet");
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.out.find("settings.ini line 2: window:"), std::string::npos) << r.out;

  Scenario vista;
  vista.file("e/PATCH/mepatch.exe").setting("program = E:\\PATCH\\mepatch.exe").setting("version = winvista");
  r = run(vista, "return|0\n", "--quiet");
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.out.find("unknown version"), std::string::npos) << r.out;

  r = run(s, "", "--bogus");
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.out.find("usage:"), std::string::npos) << r.out;
}

}  // namespace
