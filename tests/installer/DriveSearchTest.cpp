// The drive search of the opening dialog: drives C: to Z: in order, the first hit wins, and the
// folder kept is the one that holds the scanning application.
#include <gtest/gtest.h>

#include "ExpectedTexts.h"
#include "Harness.h"

using installer_test::Outcome;
using installer_test::RegString;
using installer_test::Scenario;

namespace {

const char kExampleFolder[] = "D:\\Program Files\\CV Pictora Pro";
const char *const kPrograms[] = {"CV Pictora Pro.exe", "cvipcopy.exe", "cvbmset.exe"};

struct DriveCase {
  const char *name;
  std::vector<std::string> folders;  // folders that hold the application, instead of the example's
  std::string found;                 // the folder the run must use
};

void PrintTo(const DriveCase &c, std::ostream *os) {
  *os << c.name << ": application in " << ::testing::PrintToString(c.folders) << ", used from \"" << c.found << "\"";
}

class DriveSearch : public ::testing::TestWithParam<DriveCase> {};

}  // namespace

TEST_P(DriveSearch, FindsTheFirstDriveInOrder) {
  const DriveCase &c = GetParam();
  Scenario scenario;
  for (const char *file : kPrograms) scenario.RemoveFile(std::string(kExampleFolder) + "\\" + file);
  for (const std::string &folder : c.folders)
    for (const char *file : kPrograms) scenario.WriteFile(folder + "\\" + file, "sample\n");
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has("copy", "E:\\PATCH\\cvkwiamd.dll -> " + c.found + "\\cvkwiamd.dll ok"))
      << ::testing::PrintToString(run.Texts("copy"));
  EXPECT_TRUE(run.Exists(c.found + "\\cvkcollab.dll"));
  std::string value;
  ASSERT_TRUE(RegString("HKEY_LOCAL_MACHINE\\Software\\Corvane\\Button Manager\\Registered Applications",
                        "CV Pictora Pro", &value));
  EXPECT_EQ(value, "\"" + c.found + "\\CV Pictora Pro.exe\"");
  for (const std::string &box : run.MessageBoxes())
    EXPECT_EQ(box.find(expected::kCaptionInvalidPath), std::string::npos) << box;
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveSearch,
    ::testing::Values(DriveCase{"FirstDriveC", {"C:\\CV"}, "C:\\CV"},
                      DriveCase{"LastDriveZ", {"Z:\\Apps"}, "Z:\\Apps"},
                      DriveCase{"EarlierOfTwoDrivesWins", {"F:\\Later", "E:\\Earlier"}, "E:\\Earlier"},
                      DriveCase{"DeepFolder", {"Y:\\One\\Two\\Three"}, "Y:\\One\\Two\\Three"}),
    [](const ::testing::TestParamInfo<DriveCase> &info) { return std::string(info.param.name); });
