// The launch-name table, as one table of cases run through the program's lookup on a simulated
// machine: the file is Lexicon.dat in the program's folder, the language the machine's.
#include <gtest/gtest.h>

#include <windows.h>
#include <hostwin/sim.h>

#include <filesystem>
#include <fstream>

#include "ExpectedTexts.h"
#include "Harness.h"
#include "LaunchTable.h"
#include "PatchDlg.h"

namespace {

const char kKey[] = "LAUNCH_APPLICATION_SCAN";
const char kUnchanged[] = "(unchanged)";
// The platform's text for ERROR_FILE_NOT_FOUND.
const char kFileNotFoundDescription[] = "The system cannot find the file specified.";

struct TableCase {
  const char *name;
  const char *file;  // nullptr: no file at all
  size_t fileSize;   // bytes of file (embedded zeros allowed); 0: strlen
  unsigned langid;
  const char *key;
  int result;
  std::string value;
  size_t boxes;
};

void PrintTo(const TableCase &c, std::ostream *os) {
  *os << c.name << ": ";
  if (c.file == nullptr)
    *os << "no Lexicon.dat";
  else
    *os << "Lexicon.dat " << installer_test::Quoted(std::string(c.file, c.fileSize ? c.fileSize : std::strlen(c.file)));
  char lang[16];
  std::snprintf(lang, sizeof lang, "0x%04X", c.langid);
  *os << ", language " << lang << ", key " << c.key << " -> " << c.result << " " << installer_test::Quoted(c.value)
      << ", " << c.boxes << " box(es)";
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// A 600-byte physical line: 510 bytes stored, byte 511 lost, the rest the next line.
const std::string kLongLine = "[0]\n" + Repeat('a', 510) + "X" + "LAUNCH_APPLICATION_SCAN=\"split\"" + Repeat('b', 600 - 511 - 31) + "\n";
const std::string kLongValue = "[0]\nLAUNCH_APPLICATION_SCAN=\"" + Repeat('v', 200) + "\"\n";

std::vector<TableCase> Cases() {
  return {
      {"LineFeeds", "[0409]\nLAUNCH_APPLICATION_SCAN=\"Scan\"\n", 0, 0x0409, kKey, 1, "Scan", 0},
      {"CarriageReturnsStayOutOfTheValue", "[0409]\r\nLAUNCH_APPLICATION_SCAN=\"Scan\"\r\n", 0, 0x0409, kKey, 1, "Scan", 0},
      {"LastLineWithoutLineEnd", "[0409]\nLAUNCH_APPLICATION_SCAN=\"Scan\"", 0, 0x0409, kKey, 1, "Scan", 0},
      {"UnclosedValueRunsToTheEndWithItsCarriageReturn", "[0]\r\nLAUNCH_APPLICATION_SCAN=\"Scan\r\n", 0, 0x0409, kKey, 1,
       "Scan\r", 0},
      {"LongLineSplitsAfter510Bytes", kLongLine.c_str(), 0, 0x0409, kKey, 1, "split", 0},
      {"MaskNeedsAllItsBits", "[0409]\nLAUNCH_APPLICATION_SCAN=\"English\"\n[0007]\nLAUNCH_APPLICATION_SCAN=\"German\"\n", 0,
       0x0407, kKey, 1, "German", 0},
      {"Mask0009Selects0419", "[0009]\nLAUNCH_APPLICATION_SCAN=\"Nine\"\n", 0, 0x0419, kKey, 1, "Nine", 0},
      {"Mask0009Rejects0407", "[0009]\nLAUNCH_APPLICATION_SCAN=\"Nine\"\n", 0, 0x0407, kKey, -1, kUnchanged, 0},
      {"EmptyNameSelectsAll", "[]\nLAUNCH_APPLICATION_SCAN=\"Any\"\n", 0, 0x0407, kKey, 1, "Any", 0},
      {"x0409SkipsTwo", "[x0409]\nLAUNCH_APPLICATION_SCAN=\"x0409\"\n", 0, 0x0409, kKey, 1, "x0409", 0},
      {"x409SkipsTheFour", "[x409]\nLAUNCH_APPLICATION_SCAN=\"x409\"\n", 0, 0x0009, kKey, 1, "x409", 0},
      {"x409IsNot0409", "[x409]\nLAUNCH_APPLICATION_SCAN=\"x409\"\n[0]\nLAUNCH_APPLICATION_SCAN=\"later\"\n", 0, 0x0400,
       kKey, 1, "later", 0},
      {"XAloneIsMaskZero", "[x]\nLAUNCH_APPLICATION_SCAN=\"x\"\n", 0, 0x0407, kKey, 1, "x", 0},
      {"OnlyTheLastEightDigitsCount", "[1000000409]\nLAUNCH_APPLICATION_SCAN=\"wrapped\"\n", 0, 0x0409, kKey, 1, "wrapped", 0},
      {"MaskAbove16BitsNeverSelects", "[10409]\nLAUNCH_APPLICATION_SCAN=\"wide\"\n", 0, 0xFFFF, kKey, -1, kUnchanged, 0},
      {"TextAfterTheBracketIgnored", "[0409] English\nLAUNCH_APPLICATION_SCAN=\"Scan\"\n", 0, 0x0409, kKey, 1, "Scan", 0},
      {"CommentedEntryBeforeTheEntry",
       "[0]\n;LAUNCH_APPLICATION_SCAN=\"commented\"\n; note\nLAUNCH_APPLICATION_SCAN=\"real\"\n", 0, 0x0409, kKey, 1, "real", 0},
      // Only the skip keeps this line from being the entry: its key, ';' included, is the one asked for.
      {"CommentIsNoEntryEvenForAKeyThatMatchesIt", "[0]\n;LAUNCH_APPLICATION_SCAN=\"commented\"\n", 0, 0x0409,
       ";LAUNCH_APPLICATION_SCAN", -1, kUnchanged, 0},
      {"LinesBeforeTheSectionAreNotEntries", "LAUNCH_APPLICATION_SCAN=\"early\"\n[0]\nLAUNCH_APPLICATION_SCAN=\"Scan\"\n", 0,
       0x0409, kKey, 1, "Scan", 0},
      {"SpaceBeforeEqualsIsAnotherKey", "[0]\nLAUNCH_APPLICATION_SCAN =\"spaced\"\n", 0, 0x0409, kKey, -1, kUnchanged, 0},
      {"KeysAreCaseSensitive", "[0]\nlaunch_application_scan=\"lower\"\n", 0, 0x0409, kKey, -1, kUnchanged, 0},
      {"ValueCutTo127Bytes", kLongValue.c_str(), 0, 0x0409, kKey, 1, Repeat('v', 127), 0},
      {"KeyFoundInALaterSection",
       "[0409]\nLAUNCH_APPLICATION_COPY=\"Copy\"\n[0007]\nLAUNCH_APPLICATION_SCAN=\"from German\"\n", 0, 0x0409, kKey, 1,
       "from German", 0},
      {"FirstSelectedSectionWins", "[0]\nLAUNCH_APPLICATION_SCAN=\"default\"\n[0409]\nLAUNCH_APPLICATION_SCAN=\"English\"\n", 0,
       0x0409, kKey, 1, "default", 0},
      {"NoSelectedSection", "[0407]\nLAUNCH_APPLICATION_SCAN=\"German\"\n", 0, 0x0409, kKey, -1, kUnchanged, 0},
      {"EmptyFile", "", 0, 0x0409, kKey, -1, kUnchanged, 0},
      {"EmbeddedZeroEndsTheLineText", "[0]\nLAUNCH_APPLICATION_SCAN=\"a\0b\"\n", 34, 0x0409, kKey, 1, "a", 0},
      {"MissingFile", nullptr, 0, 0x0409, kKey, -1, kUnchanged, 1},
      {"LowerCaseHexDigits", "[0a0b]\nLAUNCH_APPLICATION_SCAN=\"lower\"\n", 0, 0x0a0b, kKey, 1, "lower", 0},
      {"NameEndsAtTheFirstBracket", "[0409]]\nLAUNCH_APPLICATION_SCAN=\"first\"\n", 0, 0x0409, kKey, 1, "first", 0},
      // Read as a header, the first line would name mask 0 and select every language.
      {"BracketInsideALineIsNoHeader",
       "X=\"[0]\"\n[0407]\nLAUNCH_APPLICATION_SCAN=\"German\"\n", 0, 0x0409, kKey, -1, kUnchanged, 0},
      {"ValueEndsAtTheNextQuote", "[0]\nLAUNCH_APPLICATION_SCAN=\"Scan\" ; \"note\"\n", 0, 0x0409, kKey, 1, "Scan", 0},
      {"ValueStartsAtTheLinesFirstQuote", "[0]\nK\"1=\"v\"\n", 0, 0x0409, "K\"1", 1, "1=", 0},
  };
}

}  // namespace

class LaunchTable : public ::testing::TestWithParam<TableCase> {
 protected:
  static void SetUpTestSuite() {
    s_scenario = new installer_test::Scenario();
    s_work = s_scenario->Dir().parent_path() / "table-work";
    ASSERT_EQ(s_scenario->LoadForProgram("table-work"), "");
  }
  static void TearDownTestSuite() {
    delete s_scenario;
    s_scenario = nullptr;
  }
  static installer_test::Scenario *s_scenario;
  static std::filesystem::path s_work;
};

installer_test::Scenario *LaunchTable::s_scenario = nullptr;
std::filesystem::path LaunchTable::s_work;

TEST_P(LaunchTable, Lookup) {
  const TableCase &c = GetParam();
  std::string path = hostwin::sim::host_path("E:\\PATCH\\Lexicon.dat");
  std::filesystem::remove(path);
  if (c.file != nullptr) {
    std::ofstream out(path, std::ios::binary);
    out.write(c.file, static_cast<std::streamsize>(c.fileSize ? c.fileSize : std::strlen(c.file)));
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", c.langid);
  hostwin::sim::set_setting("langid", hex);
  hostwin::sim::clear_transcript();

  CPatchDlg dlg;
  char output[128];
  std::strcpy(output, kUnchanged);
  EXPECT_EQ(dlg.LookupLaunchName(c.key, output, sizeof output), c.result);
  EXPECT_EQ(std::string(output), c.value);

  size_t boxes = 0;
  for (const auto &e : hostwin::sim::transcript()) {
    if (e.kind != "msgbox") continue;
    ++boxes;
    // The platform's description of the failure ends the text; its line break does not. (The
    // dialog is not open here, so the box has no owner.)
    EXPECT_EQ(e.text.substr(e.text.find("flags=")), std::string("flags=0x10 caption=\"Setup Error\" text=\"") + expected::kOpenFailedPrefix +
                          kFileNotFoundDescription + "\" -> IDOK");
  }
  EXPECT_EQ(boxes, c.boxes);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

// A file type whose length says more than it holds (a file cut short while it is read): the scan
// stops at the first read that brings nothing, instead of waiting for bytes that never come.
struct ShortFile {
  std::string bytes;
  DWORD length;
  DWORD pos = 0;
  DWORD GetLength() const { return length; }
  DWORD GetPosition() const { return pos; }
  void SeekToBegin() { pos = 0; }
  UINT Read(void *p, UINT n) {
    UINT got = 0;
    for (; got < n && pos < bytes.size(); ++got) static_cast<char *>(p)[got] = bytes[pos++];
    return got;
  }
};

TEST(LaunchTableScan, FileShorterThanItsLengthEndsTheScan) {
  char output[128] = "(unchanged)";
  ShortFile before{"[0]\nOTHER=\"x\"\n", 4096};
  EXPECT_EQ(ScanLaunchTable(before, 0x0409, kKey, output, sizeof output), -1);
  ShortFile section{"[0409]\n", 4096};
  EXPECT_EQ(ScanLaunchTable(section, 0x0409, kKey, output, sizeof output), -1);
  ShortFile none{"", 4096};
  EXPECT_EQ(ScanLaunchTable(none, 0x0409, kKey, output, sizeof output), -1);
  EXPECT_STREQ(output, "(unchanged)");
}

TEST(LanguageMask, Names) {
  struct {
    const char *name;
    DWORD mask;
  } cases[] = {{"0409", 0x0409}, {"0x0409", 0x0409}, {"x0409", 0x0409}, {"x409", 0x0009}, {"x", 0},
               {"", 0},          {"zz09", 0x0009},   {"ABCDEF", 0xABCDEF}, {"abcdef", 0xABCDEF}, {"123456789", 0x23456789}, {"xx", 0}};
  for (const auto &c : cases) EXPECT_EQ(ParseLanguageMask(c.name), c.mask) << c.name;
}

TEST(LanguageMask, Selection) {
  EXPECT_TRUE(LanguageMaskSelects(0, 0x0407));
  EXPECT_TRUE(LanguageMaskSelects(0x0009, 0x0809));
  EXPECT_FALSE(LanguageMaskSelects(0x0409, 0x0407));
  EXPECT_FALSE(LanguageMaskSelects(0x10000, 0xFFFF));
}

TEST(ExampleMachine, ShipsTheInstallersTable) {
  auto read = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string shipped = read(PW_SOURCE_DIR "/installer/Lexicon.dat");
  EXPECT_FALSE(shipped.empty());
  for (const char *machine : {PW_EXAMPLE_MACHINE, PW_SOURCE_DIR "/tests/installer/scenarios/german-root-no-library"})
    EXPECT_EQ(read(std::string(machine) + "/machine/e/PATCH/Lexicon.dat"), shipped) << machine;
}

// A patch run from a CD: the table is read-only, and is read all the same.
TEST(LaunchTableFile, ReadOnlyTableIsRead) {
  installer_test::Scenario scenario;
  scenario.Add("readonly", "E:\\PATCH\\Lexicon.dat");
  installer_test::Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  for (const std::string &box : run.MessageBoxes())
    EXPECT_EQ(box.find(expected::kCaptionSetupError), std::string::npos) << box;
  std::string name;
  EXPECT_TRUE(installer_test::RegString("HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons\\CV7400c_SCAN", "LaunchName",
                                        &name));
  EXPECT_EQ(name, "CV Pictora Pro");
}
