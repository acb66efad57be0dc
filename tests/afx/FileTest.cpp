// The framework's file class over the simulated machine: reading, and the failures a program
// shows its user, with the platform's whole description of each.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "scenario.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.file("e/PATCH/Lexicon.dat", "ab\ncd").dir("c/WINDOWS/SYSTEM");
    s.setting("program = E:\\PATCH\\mepatch.exe");
    std::string error;
    ASSERT_TRUE(s.load(&error)) << error;
  }
  Scenario s;
};

TEST_F(FileTest, ReadsByteByByteAndSeeksBack) {
  CFile file;
  CFileException error;
  ASSERT_TRUE(file.Open("E:\\PATCH\\Lexicon.dat", CFile::modeRead, &error));
  EXPECT_EQ(file.GetLength(), 5u);
  char c = 0;
  EXPECT_EQ(file.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(file.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(file.GetPosition(), 2u);
  file.SeekToBegin();
  EXPECT_EQ(file.GetPosition(), 0u);
  char all[8] = {};
  EXPECT_EQ(file.Read(all, sizeof all), 5u);
  EXPECT_STREQ(all, "ab\ncd");
  EXPECT_EQ(file.Read(&c, 1), 0u);  // the end
  EXPECT_EQ(file.Read(&c, 0), 0u);
  file.Close();
  EXPECT_EQ(file.m_hFile, INVALID_HANDLE_VALUE);
  file.Close();  // twice is harmless
  EXPECT_EQ(file.GetLength(), 0u);  // a closed file has no length
}

TEST_F(FileTest, AFileLeftOpenIsClosedWithItsObject) {
  const size_t before = hostwin::sim::open_file_handle_count();
  {
    CFile file;
    ASSERT_TRUE(file.Open("E:\\PATCH\\Lexicon.dat", CFile::modeRead));
    EXPECT_EQ(hostwin::sim::open_file_handle_count(), before + 1);
  }
  EXPECT_EQ(hostwin::sim::open_file_handle_count(), before);
}

// The platform's descriptions are Windows' own texts (the simulation's), whole: no line break at
// the end, which a message box would show as an empty last line.
struct OpenFailure {
  const char *name;
  const char *path;
  UINT mode;
  LONG osError;
  int cause;
  const char *description;
};

void PrintTo(const OpenFailure &f, std::ostream *os) { *os << f.name << " (" << f.path << ")"; }

class OpenFailureTest : public FileTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, ReportsTheCauseAndThePlatformsWholeDescription) {
  const OpenFailure &f = GetParam();
  CFile file;
  CFileException error;
  EXPECT_FALSE(file.Open(f.path, f.mode, &error));
  EXPECT_EQ(file.m_hFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error.m_lOsError, f.osError);
  EXPECT_EQ(error.m_cause, f.cause);
  EXPECT_STREQ(error.m_strFileName, f.path);
  char text[1024];
  std::memset(text, 'x', sizeof text);
  UINT help = 7;
  EXPECT_TRUE(error.GetErrorMessage(text, sizeof text, &help));
  EXPECT_STREQ(text, f.description);
  EXPECT_EQ(help, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(OpenFailure{"MissingFile", "E:\\PATCH\\Missing.dat", CFile::modeRead, ERROR_FILE_NOT_FOUND,
                                  CFileException::fileNotFound, "The system cannot find the file specified."},
                      OpenFailure{"MissingFolder", "E:\\NOWHERE\\Lexicon.dat", CFile::modeRead, ERROR_PATH_NOT_FOUND,
                                  CFileException::badPath, "The system cannot find the path specified."},
                      OpenFailure{"BadName", "E:\\PATCH\\Lex|icon.dat", CFile::modeRead, ERROR_INVALID_NAME,
                                  CFileException::generic,
                                  "The filename, directory name, or volume label syntax is incorrect."},
                      // The subset reads files only: any other mode is refused, also on a file that exists.
                      OpenFailure{"WritingMode", "E:\\PATCH\\Lexicon.dat", 0x0001, ERROR_INVALID_PARAMETER,
                                  CFileException::generic, "The parameter is incorrect."},
                      OpenFailure{"SharingMode", "E:\\PATCH\\Lexicon.dat", 0x0040, ERROR_INVALID_PARAMETER,
                                  CFileException::generic, "The parameter is incorrect."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FileException, MapsTheErrorsItKnowsAndCallsTheRestGeneric) {
  EXPECT_EQ(CFileException::OsErrorToException(NO_ERROR), CFileException::none);
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_ACCESS_DENIED), CFileException::accessDenied);
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_SHARING_VIOLATION), CFileException::sharingViolation);
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_INVALID_HANDLE), CFileException::generic);
}

TEST(FileException, DescribesAnErrorThePlatformHasNoTextForByItsNumber) {
  CFileException error;
  error.m_lOsError = 0x20000001;  // an application's own code
  char text[64];
  EXPECT_TRUE(error.GetErrorMessage(text, sizeof text));
  EXPECT_STREQ(text, "Error 536870913");
  // No room for anything: nothing is written.
  text[0] = 'x';
  EXPECT_FALSE(error.GetErrorMessage(text, 0));
  EXPECT_EQ(text[0], 'x');
  EXPECT_FALSE(error.GetErrorMessage(nullptr, sizeof text));
}

}  // namespace
