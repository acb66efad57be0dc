// Button command lines from 8.3 names: BuildShortCommand in-process on the example machine, and a
// run whose application folder has a short form too long for its buffer.
#include <gtest/gtest.h>

#include <windows.h>
#include <hostwin/sim.h>

#include "ExpectedTexts.h"
#include "Harness.h"
#include "PatchDlg.h"

namespace {

const char kFolder[] = "D:\\Program Files\\CV Pictora Pro";
const char kUnchanged[] = "(unchanged)";

struct ShortCase {
  const char *name;
  std::string folder;
  const char *file;
  UINT outputSize;
  int result;
  std::string output;
};

void PrintTo(const ShortCase &c, std::ostream *os) {
  *os << c.name << ": folder " << installer_test::Quoted(c.folder) << " + " << c.file << " into " << c.outputSize
      << " bytes -> " << c.result << " " << installer_test::Quoted(c.output);
}

// "D:\Program Files\CV Pictora Pro\CVPICT~1.EXE": 31 + 1 + 12 bytes.
const std::string kScanCommand = std::string(kFolder) + "\\CVPICT~1.EXE";

const ShortCase kCases[] = {
    {"BackslashAdded", kFolder, "CV Pictora Pro.exe", 512, 1, kScanCommand},
    {"FolderEndingInABackslashKeepsOne", std::string(kFolder) + "\\", "CV Pictora Pro.exe", 512, 1, kScanCommand},
    {"RootOfADrive", "D:", "Program Files", 512, 1, "D:\\PROGRA~1"},
    {"ExactFitWithItsZero", kFolder, "CV Pictora Pro.exe", static_cast<UINT>(kScanCommand.size() + 1), 1, kScanCommand},
    {"OneByteShortLeavesTheOutput", kFolder, "CV Pictora Pro.exe", static_cast<UINT>(kScanCommand.size()), -1,
     kUnchanged},
    {"MissingFileLeavesTheOutput", kFolder, "absent.exe", 512, -1, kUnchanged},
};

class ShortCommand : public ::testing::TestWithParam<ShortCase> {
 protected:
  static void SetUpTestSuite() {
    s_scenario = new installer_test::Scenario();
    ASSERT_EQ(s_scenario->LoadForProgram("short-work"), "");
  }
  static void TearDownTestSuite() {
    delete s_scenario;
    s_scenario = nullptr;
  }
  static installer_test::Scenario *s_scenario;
};

installer_test::Scenario *ShortCommand::s_scenario = nullptr;

}  // namespace

TEST_P(ShortCommand, Builds) {
  const ShortCase &c = GetParam();
  CPatchDlg dlg;
  char output[600];
  std::strcpy(output, kUnchanged);
  EXPECT_EQ(dlg.BuildShortCommand(c.folder.c_str(), c.file, output, c.outputSize), c.result);
  EXPECT_EQ(std::string(output), c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortCommand, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShortCase> &info) { return std::string(info.param.name); });

// The application and its two companions moved from their usual folder to `folder`.
static void MoveApplicationTo(installer_test::Scenario &scenario, const std::string &folder) {
  for (const char *file : {"CV Pictora Pro.exe", "cvipcopy.exe", "cvbmset.exe"}) {
    scenario.RemoveFile(std::string(kFolder) + "\\" + file);
    scenario.WriteFile(folder + "\\" + file, "sample\n");
  }
}

// Folders "a b" (short form "AB~1", a byte longer) nested 52 deep: the long path fits a Windows
// path, its short form (263 bytes) does not fit the 256-byte short folder. That counts as no
// short form: the path message, and no button bound to a command line that was never built.
TEST(ShortFolder, TooLongForItsBufferCountsAsNone) {
  std::string folder = "D:";
  for (int i = 0; i < 52; ++i) folder += "\\a b";
  installer_test::Scenario scenario;
  MoveApplicationTo(scenario, folder);
  installer_test::Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Exists(folder + "\\cvkwiamd.dll"));
  std::vector<std::string> errors;
  for (const std::string &box : run.MessageBoxes())
    if (box.find(std::string("caption=\"") + expected::kCaptionSetupError + "\"") != std::string::npos) errors.push_back(box);
  ASSERT_EQ(errors.size(), 5u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find(expected::kErrorConvertingPath), std::string::npos) << errors[0];
  EXPECT_FALSE(installer_test::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons\\CV7400c_SCAN"));
}

// The longest short folder that fits its 256-byte buffer with its zero: 255 bytes (50 folders
// "a b", short "AB~1", and one "ab"). It counts as converted: no path message. (The file search
// of each button then fails, as no Windows path of 260 bytes or more can be searched.)
TEST(ShortFolder, LongestThatFitsIsConverted) {
  std::string folder = "D:", shortFolder = "D:";
  for (int i = 0; i < 50; ++i) {
    folder += "\\a b";
    shortFolder += "\\AB~1";
  }
  folder += "\\ab";
  shortFolder += "\\AB";
  ASSERT_EQ(shortFolder.size(), 255u);
  installer_test::Scenario scenario;
  MoveApplicationTo(scenario, folder);
  installer_test::Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> errors;
  for (const std::string &box : run.MessageBoxes())
    if (box.find(std::string("caption=\"") + expected::kCaptionSetupError + "\"") != std::string::npos) errors.push_back(box);
  ASSERT_EQ(errors.size(), 4u) << ::testing::PrintToString(errors);
  for (size_t i = 0; i < errors.size(); ++i)
    EXPECT_NE(errors[i].find(std::string("text=\"") + expected::kButtons[i].failure + "\""), std::string::npos) << errors[i];
}
