// Where each text of a run comes from: the program's own table until the install sequence makes
// the resource library the current text source, the library from then on, and for a text that
// the library lacks the program's table, or the built-in fallback where that lacks it too. The
// runs use a library whose texts are all marked, so that every text in the transcript names its
// source.
#include <gtest/gtest.h>

#include "ExpectedTexts.h"
#include "Harness.h"

using installer_test::Outcome;
using installer_test::Scenario;

namespace {

std::string Library(const std::string &text) { return "(library) " + text; }

// The texts a run showed, in order: message boxes as "box <caption>: <text>", status paints as
// "status: <text>" (a repeat of the same status is left out), and the library's load and release.
std::vector<std::string> TextTrace(const Outcome &run) {
  std::vector<std::string> r;
  for (const installer_test::Event &e : run.events) {
    std::string line;
    if (e.kind == "msgbox") {
      size_t c = e.text.find("caption=\"") + 9;
      size_t t = e.text.find("\" text=\"", c);
      size_t end = e.text.rfind("\" -> ");
      line = "box " + e.text.substr(c, t - c) + ": " + e.text.substr(t + 8, end - t - 8);
    } else if (e.kind == "paint" && e.text.find("text \"") != std::string::npos) {
      size_t t = e.text.find("text \"") + 6;
      line = "status: " + e.text.substr(t, e.text.rfind('"') - t);
      if (!r.empty() && r.back() == line) continue;
    } else if (e.kind == "loadlibrary" || e.kind == "freelibrary") {
      // One search for the library, however many folders it looked in.
      line = e.kind;
      if (!r.empty() && r.back() == line) continue;
    } else {
      continue;
    }
    r.push_back(line);
  }
  return r;
}

// The example machine with the marked library as its resxlat.dll.
void UseMarkedLibrary(Scenario &s) { s.WriteFile("E:\\PATCH\\resxlat.dll", "HOSTWIN-MODULE libmarkedtexts.so\n"); }
void NoLibrary(Scenario &s) { s.RemoveFile("E:\\PATCH\\resxlat.dll"); }

std::string Box(const std::string &caption, const std::string &text) { return "box " + caption + ": " + text; }
std::string Status(const std::string &text) { return "status: " + text; }

using namespace expected;

// Before the sequence starts: the first paint, from the program's own table.
const std::string kFirstPaint = Status(kUpdating);

struct SourceCase {
  const char *name;
  void (*stage)(Scenario &);
  int status;
  std::vector<std::string> trace;
};

void PrintTo(const SourceCase &c, std::ostream *os) {
  *os << c.name << ": exit status " << c.status << ", texts " << ::testing::PrintToString(c.trace);
}

// With the marked library, 114 comes from the program's table (the library lacks it) and 26 from
// the fallback (neither has it); every other text after the load is the library's.
const SourceCase kCases[] = {
    {"MarkedLibraryCompleteRun", UseMarkedLibrary, 0,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Status(Library(kUpdating)), Status(Library(kEnded)), Box(kCaptionSetup, Library(kRestart)), "freelibrary"}},
    {"MarkedLibraryCancelAtWelcome", [](Scenario &s) { UseMarkedLibrary(s); s.Answer("welcome", "IDCANCEL"); }, 0,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome))}},
    {"MarkedLibraryNotWindowsMe", [](Scenario &s) { UseMarkedLibrary(s); s.Set("version", {"win98"}); },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Box(kCaptionOsError, Library(kEnded))}},
    {"MarkedLibraryApplicationNotFound",
     [](Scenario &s) { UseMarkedLibrary(s); s.RemoveFile("D:\\Program Files\\CV Pictora Pro\\CV Pictora Pro.exe"); },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Status(Library(kUpdating)), Box(kCaptionInvalidPath, Library(kFatalError))}},
    {"MarkedLibraryApplicationRunning",
     [](Scenario &s) { UseMarkedLibrary(s); s.Add("window", "Pictora|CV Pictora Pro|never"); },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Status(Library(kUpdating)), Box(kCaptionSetupError, kAppRunning)}},
    {"MarkedLibraryNoWindowsFolder", [](Scenario &s) { UseMarkedLibrary(s); s.Fault("GetWindowsDirectoryA"); },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Status(Library(kUpdating)), Box(kCaptionWinDir, Library(kCopyError))}},
    {"MarkedLibraryCopyFails", [](Scenario &s) { UseMarkedLibrary(s); s.RemoveFile("E:\\PATCH\\cv74sti.inf"); },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Status(Library(kUpdating)), Box(std::string(kCaptionCopyError) + "cv74sti.inf", Library(kCopyError))}},
    {"MarkedLibraryDriverFails",
     [](Scenario &s) {
       UseMarkedLibrary(s);
       s.Stage("newdev.USB\\VID_0C5E&PID_0917", "fail 2").Stage("newdev.SCANNER\\LS7400STI", "fail 2");
     },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, Library(kWelcome)), Box(kCaptionSetup, kNoSignature),
      Status(Library(kUpdating)), Box(kCaptionAdapterError, Library(kFatalError)), Box(kCaptionSetupError, kFileNotFound)}},
    // Without a library the program's table serves what it holds and the fallbacks serve 3 and 26.
    {"NoLibraryCompleteRun", NoLibrary, 0,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, kWelcome), Box(kCaptionSetup, kNoSignature), Status(kUpdating),
      Status(kEnded), Box(kCaptionSetup, kRestart)}},
    {"NoLibraryNotWindowsMe", [](Scenario &s) { NoLibrary(s); s.Set("version", {"win98"}); }, -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, kWelcome), Box(kCaptionSetup, kNoSignature),
      Box(kCaptionOsError, kEnded)}},
    {"NoLibraryApplicationRunning", [](Scenario &s) { NoLibrary(s); s.Add("window", "Pictora|CV Pictora Pro|never"); },
     -1,
     {kFirstPaint, "loadlibrary", Box(kCaptionSetup, kWelcome), Box(kCaptionSetup, kNoSignature), Status(kUpdating),
      Box(kCaptionSetupError, kAppRunning)}},
};

class TextSource : public ::testing::TestWithParam<SourceCase> {};

}  // namespace

TEST_P(TextSource, EachTextFromItsSource) {
  const SourceCase &c = GetParam();
  Scenario scenario;
  c.stage(scenario);
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(TextTrace(run), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Runs, TextSource, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

