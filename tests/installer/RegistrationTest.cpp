// Button registration: the Button Manager's values and the four buttons as the button library
// recorded them.
#include <gtest/gtest.h>

#include <algorithm>

#include "ExpectedTexts.h"
#include "Harness.h"

using installer_test::RegKeyExists;
using installer_test::RegString;
using installer_test::RegValue;
using installer_test::Outcome;
using installer_test::Scenario;

namespace {

const char kManagerKey[] = "HKEY_LOCAL_MACHINE\\Software\\Corvane\\Button Manager\\Registered Applications";
const char kButtonsKey[] = "HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons";

struct Button {
  std::string registration;
  unsigned kind;
  std::string launchName;
  std::string command;
  std::string guid;
};

void ExpectButton(const Button &b) {
  std::string key = std::string(kButtonsKey) + "\\" + b.registration;
  ASSERT_TRUE(RegKeyExists(key)) << key;
  unsigned type = 0;
  std::vector<unsigned char> data;
  ASSERT_TRUE(RegValue(key, "LaunchKind", &type, &data));
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], b.kind) << b.registration;
  std::string s;
  EXPECT_TRUE(RegString(key, "LaunchName", &s));
  EXPECT_EQ(s, b.launchName) << b.registration;
  EXPECT_TRUE(RegString(key, "CommandLine", &s));
  EXPECT_EQ(s, b.command) << b.registration;
  EXPECT_TRUE(RegString(key, "EventGUID", &s));
  EXPECT_EQ(s, b.guid) << b.registration;
}

std::vector<std::string> SetupErrors(const Outcome &run) {
  std::vector<std::string> r;
  for (const std::string &box : run.MessageBoxes()) {
    size_t at = box.find("caption=\"Setup Error\" text=\"");
    if (at == std::string::npos) continue;
    size_t from = at + 28;
    r.push_back(box.substr(from, box.find('"', from) - from));
  }
  return r;
}

}  // namespace

TEST(Registration, ManagerValuesAndFourButtons) {
  Scenario scenario;
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(SetupErrors(run).empty()) << ::testing::PrintToString(SetupErrors(run));

  // Quoted full paths, the stored size counting the terminating zero.
  unsigned type = 0;
  std::vector<unsigned char> data;
  ASSERT_TRUE(RegValue(kManagerKey, "CV Pictora Pro", &type, &data));
  std::string scanPath = "\"D:\\Program Files\\CV Pictora Pro\\CV Pictora Pro.exe\"";
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(std::string(data.begin(), data.end()), scanPath + std::string(1, '\0'));
  ASSERT_TRUE(RegValue(kManagerKey, "CV Copy", &type, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()),
            std::string("\"D:\\Program Files\\CV Pictora Pro\\cvipcopy.exe\"") + std::string(1, '\0'));
  EXPECT_TRUE(run.Has("regset", "name=\"CV Pictora Pro\" type=REG_SZ size=" + std::to_string(scanPath.size() + 1)));

  // Command lines from 8.3 names, as the machine reports them.
  std::string shortFolder;
  for (const std::string &t : run.Texts("regset")) {
    size_t at = t.find("name=\"CommandLine\"");
    if (at == std::string::npos) continue;
    size_t from = t.find("data=\"") + 6;
    std::string cmd = t.substr(from, t.rfind('"') - from);
    shortFolder = cmd.substr(0, cmd.rfind('\\') + 1);
    break;
  }
  ASSERT_FALSE(shortFolder.empty());
  EXPECT_EQ(shortFolder.find(' '), std::string::npos) << shortFolder;
  std::string scanShort = shortFolder + "CVPICT~1.EXE";
  ExpectButton({"CV7400c_COPY", 2, "CV Copy", shortFolder + "cvipcopy.exe", "{0A05B9A1-A644-11d2-BAFF-00A02491DF4E}"});
  ExpectButton({"CV7400c_SCAN", 2, "CV Pictora Pro", scanShort, "{0A05B9A0-A644-11d2-BAFF-00A02491DF4E}"});
  ExpectButton({"CV7400c_MAIL", 1, "CV E-mail", shortFolder + "cvbmset.exe 7", "{0A05B9A3-A644-11d2-BAFF-00A02491DF4E}"});
  ExpectButton({"CV7400c_FAX", 1, "CV Fax", shortFolder + "cvbmset.exe 8", "{0A05B9A4-A644-11d2-BAFF-00A02491DF4E}"});

  ASSERT_TRUE(RegValue(kButtonsKey, "Refreshes", &type, &data));
  EXPECT_EQ(data[0], 1u);
}

TEST(Registration, MissingManagerKeyIsReportedTwiceAndNotCreated) {
  Scenario scenario;
  scenario.SetRegistry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices]\n"
                       "\"StillImageMonitor\"=\"C:\\\\WINDOWS\\\\SYSTEM\\\\STIMON.EXE\"\n");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(SetupErrors(run), (std::vector<std::string>{"Error adding registry.", "Error adding registry."}));
  EXPECT_FALSE(RegKeyExists(kManagerKey));
  for (const char *name : {"CV7400c_COPY", "CV7400c_SCAN", "CV7400c_MAIL", "CV7400c_FAX"})
    EXPECT_TRUE(RegKeyExists(std::string(kButtonsKey) + "\\" + name)) << name;
}

TEST(Registration, ApplicationInTheRootOfADrive) {
  Scenario scenario;
  for (const char *file : {"CV Pictora Pro.exe", "cvipcopy.exe", "cvbmset.exe"}) {
    std::string from = std::string("D:\\Program Files\\CV Pictora Pro\\") + file;
    scenario.RemoveFile(from).WriteFile(std::string("D:\\") + file, "sample\n");
  }
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has("copy", "E:\\PATCH\\cvkwiamd.dll -> D:\\cvkwiamd.dll ok"));
  std::string value;
  ASSERT_TRUE(RegString(kManagerKey, "CV Pictora Pro", &value));
  EXPECT_EQ(value, "\"D:\\CV Pictora Pro.exe\"");
  ASSERT_TRUE(RegString(kManagerKey, "CV Copy", &value));
  EXPECT_EQ(value, "\"D:\\cvipcopy.exe\"");
  ExpectButton({"CV7400c_COPY", 2, "CV Copy", "D:\\cvipcopy.exe", "{0A05B9A1-A644-11d2-BAFF-00A02491DF4E}"});
}

TEST(Registration, FirstHitOfTheDriveSearchWins) {
  Scenario scenario;
  scenario.WriteFile("E:\\Other\\CV Pictora Pro.exe", "sample\n");
  Outcome run = scenario.Execute();
  EXPECT_TRUE(run.Has("copy", "-> D:\\Program Files\\CV Pictora Pro\\cvkwiamd.dll ok"));
}

TEST(Registration, FailedCopyButtonDoesNotStopTheOthers) {
  Scenario scenario;
  scenario.Fault("btnreg.RegisterWIALaunchApp.CV7400c_COPY").Fault("btnreg.RefreshSTIMON");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(SetupErrors(run), (std::vector<std::string>{"Copy Button registration error.", "WIA refresh error."}));
  EXPECT_FALSE(RegKeyExists(std::string(kButtonsKey) + "\\CV7400c_COPY"));
  for (const char *name : {"CV7400c_SCAN", "CV7400c_MAIL", "CV7400c_FAX"})
    EXPECT_TRUE(RegKeyExists(std::string(kButtonsKey) + "\\" + name)) << name;
  EXPECT_EQ(run.Texts("driver").size(), 1u);
}

const std::vector<std::string> kAllButtonErrors = {"Copy Button registration error.", "Scan Button registration error.",
                                                   "Email Button registration error.", "Fax Button registration error."};

std::vector<std::string> Registered() {
  std::vector<std::string> r;
  for (const char *name : {"CV7400c_COPY", "CV7400c_SCAN", "CV7400c_MAIL", "CV7400c_FAX"})
    if (RegKeyExists(std::string(kButtonsKey) + "\\" + name)) r.push_back(name);
  return r;
}

// No short form of the folder: no command line can be built, so no button is registered.
TEST(Registration, NoShortPathRegistersNoButton) {
  Scenario scenario;
  scenario.Fault("GetShortPathNameA");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {"Error converting path."};
  expected.insert(expected.end(), kAllButtonErrors.begin(), kAllButtonErrors.end());
  EXPECT_EQ(SetupErrors(run), expected);
  EXPECT_TRUE(Registered().empty()) << ::testing::PrintToString(Registered());
  // The Button Manager's values need no short names.
  std::string value;
  EXPECT_TRUE(RegString(kManagerKey, "CV Pictora Pro", &value));
}

// The E-mail and Fax program is missing: those two buttons are not bound to another program.
TEST(Registration, MissingButtonProgramRegistersOnlyCopyAndScan) {
  Scenario scenario;
  scenario.RemoveFile("D:\\Program Files\\CV Pictora Pro\\cvbmset.exe");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(SetupErrors(run), (std::vector<std::string>{"Email Button registration error.", "Fax Button registration error."}));
  EXPECT_EQ(Registered(), (std::vector<std::string>{"CV7400c_COPY", "CV7400c_SCAN"}));
}

TEST(Registration, MissingTableWritesNoValueAndRegistersNoButton) {
  Scenario scenario;
  scenario.RemoveFile("E:\\PATCH\\Lexicon.dat");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> errors = SetupErrors(run);
  ASSERT_EQ(errors.size(), 11u) << ::testing::PrintToString(errors);
  // One box per lookup, in the lookup order SCAN, COPY, SCAN, MAIL, FAX, each followed by the
  // message of what needed that name.
  std::vector<std::string> after = {"Error adding registry.", "Error adding registry.", "Copy Button registration error.",
                                    "Scan Button registration error.", "Email Button registration error.",
                                    "Fax Button registration error."};
  std::vector<size_t> openBoxes = {0, 2, 5, 7, 9};
  for (size_t i : openBoxes) {
    EXPECT_EQ(errors[i], std::string(expected::kOpenFailedPrefix) + "The system cannot find the file specified.");
  }
  std::vector<std::string> others;
  for (size_t i = 0; i < errors.size(); ++i)
    if (std::find(openBoxes.begin(), openBoxes.end(), i) == openBoxes.end()) others.push_back(errors[i]);
  EXPECT_EQ(others, after);
  EXPECT_TRUE(Registered().empty());
  unsigned type = 0;
  std::vector<unsigned char> data;
  EXPECT_FALSE(RegValue(kManagerKey, "", &type, &data));
}

// Tables that give no launch name at all: nothing is written under an empty name, no button is
// registered, and every value and button says so.
struct BrokenTable {
  const char *name;
  std::string content;
};

void PrintTo(const BrokenTable &c, std::ostream *os) {
  *os << c.name << ": Lexicon.dat " << installer_test::Quoted(c.content);
}

class UnusableTable : public ::testing::TestWithParam<BrokenTable> {};

TEST_P(UnusableTable, NothingRegisteredAndEveryStepReported) {
  Scenario scenario;
  scenario.WriteFile("E:\\PATCH\\Lexicon.dat", GetParam().content);
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {"Error adding registry.", "Error adding registry."};
  expected.insert(expected.end(), kAllButtonErrors.begin(), kAllButtonErrors.end());
  EXPECT_EQ(SetupErrors(run), expected);
  EXPECT_TRUE(Registered().empty()) << ::testing::PrintToString(Registered());
  unsigned type = 0;
  std::vector<unsigned char> data;
  EXPECT_FALSE(RegValue(kManagerKey, "", &type, &data));
  EXPECT_EQ(run.Texts("driver").size(), 1u);  // the sequence went on
}

INSTANTIATE_TEST_SUITE_P(
    Tables, UnusableTable,
    ::testing::Values(BrokenTable{"Empty", ""}, BrokenTable{"Binary", std::string("\0\xff\x01[\0=\"\x80\n\xfe", 10)},
                      BrokenTable{"CarriageReturnsOnly",
                                  "[0409]\rLAUNCH_APPLICATION_SCAN=\"CV Pictora Pro\"\rLAUNCH_APPLICATION_COPY=\"CV Copy\"\r"},
                      BrokenTable{"NoSectionForTheLanguage", "[0407]\nLAUNCH_APPLICATION_SCAN=\"CV Pictora Pro\"\n"},
                      BrokenTable{"EntriesBeforeAnySection", "LAUNCH_APPLICATION_SCAN=\"CV Pictora Pro\"\n[0409]\n"},
                      BrokenTable{"KeysWithSpaces", "[0409]\nLAUNCH_APPLICATION_SCAN =\"CV Pictora Pro\"\n"
                                                    " LAUNCH_APPLICATION_COPY=\"CV Copy\"\n"}),
    [](const ::testing::TestParamInfo<BrokenTable> &info) { return std::string(info.param.name); });

// A key that only the selected section lacks: that button alone is not registered, and never
// under the name of the previous lookup.
TEST(Registration, KeyMissingFromTheSelectedSectionLeavesOnlyThatButton) {
  Scenario scenario;
  scenario.Set("langid", {"0x0411"});
  scenario.WriteFile("E:\\PATCH\\Lexicon.dat",
                     "[0411]\nLAUNCH_APPLICATION_SCAN=\"CV Pictora Pro\"\nLAUNCH_APPLICATION_COPY=\"CV Copy\"\n"
                     "LAUNCH_APPLICATION_MAIL=\"CV Mail\"\n");
  Outcome run = scenario.Execute();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(SetupErrors(run), (std::vector<std::string>{"Fax Button registration error."}));
  EXPECT_EQ(Registered(), (std::vector<std::string>{"CV7400c_COPY", "CV7400c_SCAN", "CV7400c_MAIL"}));
  std::string name;
  EXPECT_TRUE(RegString(std::string(kButtonsKey) + "\\CV7400c_MAIL", "LaunchName", &name));
  EXPECT_EQ(name, "CV Mail");
}

// The copy application's name alone is missing: its value and the Copy button (which uses the
// same lookup) are reported; Scan, E-mail and Fax are registered.
TEST(Registration, CopyButtonUsesTheCopyApplicationsLookup) {
  Scenario scenario;
  scenario.WriteFile("E:\\PATCH\\Lexicon.dat",
                     "[0]\nLAUNCH_APPLICATION_SCAN=\"CV Pictora Pro\"\nLAUNCH_APPLICATION_MAIL=\"CV Mail\"\n"
                     "LAUNCH_APPLICATION_FAX=\"CV Fax\"\n");
  Outcome run = scenario.Execute();
  EXPECT_EQ(SetupErrors(run), (std::vector<std::string>{"Error adding registry.", "Copy Button registration error."}));
  EXPECT_EQ(Registered(), (std::vector<std::string>{"CV7400c_SCAN", "CV7400c_MAIL", "CV7400c_FAX"}));
  std::string value;
  EXPECT_TRUE(RegString(kManagerKey, "CV Pictora Pro", &value));
}

TEST(Registration, GermanMachineWithTheApplicationInARootAndNoLibrary) {
  Scenario scenario(PW_SOURCE_DIR "/tests/installer/scenarios/german-root-no-library");
  Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  // The mask-0 section serves German; the program's own table serves every text.
  EXPECT_EQ(SetupErrors(run), (std::vector<std::string>{"Error adding registry.", "Error adding registry."}));
  EXPECT_TRUE(run.Has("loadlibrary", "\"E:\\PATCH\\resxlat.dll\" -> failed"));
  EXPECT_TRUE(run.Has("msgbox", std::string("text=\"") + expected::kWelcome + "\""));
  ExpectButton({"CV7400c_MAIL", 1, "CV Mail", "D:\\cvbmset.exe 7", "{0A05B9A3-A644-11d2-BAFF-00A02491DF4E}"});
  ExpectButton({"CV7400c_SCAN", 2, "CV Pictora Pro", "D:\\CVPICT~1.EXE", "{0A05B9A0-A644-11d2-BAFF-00A02491DF4E}"});
  EXPECT_EQ(run.Texts("driver").size(), 2u);
  EXPECT_TRUE(run.Texts("freelibrary").empty());
}
