// Files over the machine folder: path mapping, 8.3 names, directory and tree searches, copies.
#include "scenario.h"

namespace {

// Loads the same scenario afresh before each test, so a test may create, overwrite or delete files
// on the machine without the next one noticing. The staged folders c, d and e are what make drives
// C:, D: and E: exist; a letter without a folder is no drive.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file staged without content holds a single "x", which the read-only test reads back to
    // show that refused writes changed nothing. Lexicon.dat has exactly five bytes with a line
    // feed in the middle, and the byte-by-byte reading test depends on both.
    s.file("e/PATCH/mepatch.exe").file("e/PATCH/cvkwiamd.dll", "wia").file("e/PATCH/Lexicon.dat", "ab\ncd");
    s.file("d/Apps/CVPP/CV Pictora Pro.exe").file("d/Apps/CVPP/cvipcopy.exe").file("d/Apps/CVPP/cvbmset.exe");
    s.dir("c/WINDOWS/INF").dir("c/WINDOWS/SYSTEM");
    // The program's folder becomes the current folder, so relative names in these tests resolve in
    // E:\PATCH.
    s.setting("program = E:\\PATCH\\mepatch.exe");
    std::string error;
    ASSERT_TRUE(s.load(&error)) << error;
  }
  Scenario s;
};

TEST_F(Files, WindowsPathsMapCaseInsensitivelyAndStayInsideTheMachine) {
  // Names that exist come back in the spelling they have on the host, not the caller's, because a
  // case-sensitive host would not find "APPS".
  EXPECT_EQ(hostwin::sim::host_path("d:\\APPS\\cvpp\\cvipcopy.EXE"),
            (s.machine() / "d" / "Apps" / "CVPP" / "cvipcopy.exe").string());
  // x.dll does not exist, yet the path maps: a missing last name is kept as typed, so that a new
  // file can be given a host path before it is created.
  EXPECT_EQ(hostwin::sim::host_path("D:/Apps/./CVPP/../CVPP/x.dll"), (s.machine() / "d" / "Apps" / "CVPP" / "x.dll").string());
  EXPECT_EQ(hostwin::sim::host_path("cvkwiamd.dll"), (s.machine() / "e" / "PATCH" / "cvkwiamd.dll").string());
  EXPECT_EQ(hostwin::sim::windows_path((s.machine() / "d" / "Apps").string()), "D:\\Apps");
  EXPECT_EQ(hostwin::sim::drive_root('z'), "");
  // A trailing backslash is accepted after a folder, as the next check shows, while the BadPaths
  // table expects ERROR_INVALID_NAME for one after a file.
  EXPECT_EQ(GetFileAttributesA("D:\\APPS"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("D:\\APPS\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("d:\\apps\\cvpp\\CVIPCOPY.EXE"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

// A path that names nothing on the machine, or nothing a path may name, and its error.
struct BadPath {
  // Becomes the last part of the generated test's name, so it must be unique among the rows and
  // hold only characters GoogleTest allows there, such as letters and digits.
  const char *name;
  const char *path;
  DWORD error;
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// BadPath; without it a failing row would be shown as raw bytes.
void PrintTo(const BadPath &c, std::ostream *os) { *os << c.name << ": \"" << c.path << "\" -> " << c.error; }

// WithParamInterface adds just the parameter. Deriving from TestWithParam instead would bring in a
// second ::testing::Test base beside the one Files already has.
class BadPaths : public Files, public ::testing::WithParamInterface<BadPath> {};

TEST_P(BadPaths, FailWithTheirError) {
  // Clears whatever the loading left behind, so a stale code cannot pass for the expected one.
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(GetParam().path), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadPaths,
    ::testing::Values(BadPath{"DotDotStaysInsideTheDrive", "D:\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND},
                      BadPath{"DotDotStaysAtTheRoot", "..\\..\\..\\x", ERROR_FILE_NOT_FOUND},
                      BadPath{"DriveWithoutFolder", "Q:\\x", ERROR_PATH_NOT_FOUND},
                      BadPath{"UncPath", "\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
                      BadPath{"MissingFolder", "D:\\Apps\\Missing\\x.dll", ERROR_PATH_NOT_FOUND},
                      BadPath{"MissingFile", "D:\\Apps\\CVPP\\missing.dll", ERROR_FILE_NOT_FOUND},
                      BadPath{"InvalidCharacter", "D:\\Apps\\bad|name", ERROR_INVALID_NAME},
                      BadPath{"FileNamedAsFolder", "D:\\Apps\\CVPP\\cvipcopy.exe\\", ERROR_INVALID_NAME}),
    [](const ::testing::TestParamInfo<BadPath> &i) { return std::string(i.param.name); });

TEST_F(Files, ShortNamesFollowTheClassicRuleAndStayStable) {
  // Program Files is created before Program Data but sorts after it and is asked for after it. Its
  // number 1 below can therefore come only from the order of creation, not from sorting or from
  // the order of the queries.
  ASSERT_TRUE(CreateDirectoryA("D:\\Program Files", nullptr));
  ASSERT_TRUE(CreateDirectoryA("D:\\Program Data", nullptr));
  // This long name is itself a valid 8.3 name. Its extension makes it differ from a plain
  // PROGRA~1, so it does not use up that number.
  ASSERT_TRUE(CreateDirectoryA("D:\\PROGRA~1.OLD", nullptr));
  char buf[MAX_PATH];
  // Numbers go to names as the folder first sees them and never change afterwards.
  ASSERT_GT(GetShortPathNameA("D:\\Program Data", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "D:\\PROGRA~2");
  ASSERT_GT(GetShortPathNameA("d:\\program files", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "d:\\PROGRA~1");
  // A later folder that sorts first does not take the numbers of the earlier ones.
  ASSERT_TRUE(CreateDirectoryA("D:\\Program Arts", nullptr));
  ASSERT_GT(GetShortPathNameA("D:\\Program Arts", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "D:\\PROGRA~3");
  ASSERT_GT(GetShortPathNameA("D:\\Program Files", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "D:\\PROGRA~1");

  struct Case {
    const char *long_path, *short_path;
  } cases[] = {
      {"D:\\Apps\\CVPP\\CV Pictora Pro.exe", "D:\\Apps\\CVPP\\CVPICT~1.EXE"},
      {"D:\\Apps\\CVPP\\cvipcopy.exe", "D:\\Apps\\CVPP\\cvipcopy.exe"},  // already 8.3
      {"D:\\APPS\\CVPP", "D:\\APPS\\CVPP"},
      {"D:", "D:"},
      {"E:\\PATCH\\Lexicon.dat", "E:\\PATCH\\Lexicon.dat"},
  };
  // The generated name drops the blanks, cuts the base to six characters, adds the number and
  // turns to upper case: "CV Pictora Pro.exe" gives CVPICT, then ~1, then .EXE. Parts that already
  // fit 8.3 are returned as the caller typed them, which is why "APPS" stays in capitals although
  // the folder is named "Apps".
  for (const Case &c : cases) {
    ASSERT_GT(GetShortPathNameA(c.long_path, buf, sizeof buf), 0u) << c.long_path;
    EXPECT_STREQ(buf, c.short_path);
  }
  // Short names work as paths too.
  EXPECT_NE(GetFileAttributesA("D:\\Apps\\CVPP\\CVPICT~1.EXE"), INVALID_FILE_ATTRIBUTES);
  // Without its blanks this name would fit 8.3 as ABCDEF.TXT, but dropping characters alone
  // already calls for a number. The query below goes through the short name of the parent folder,
  // so both directions of the mapping work together.
  ASSERT_TRUE(CreateDirectoryA("D:\\Program Files\\a b c d e f.txt", nullptr));
  ASSERT_GT(GetShortPathNameA("D:\\PROGRA~1\\a b c d e f.txt", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "D:\\PROGRA~1\\ABCDEF~1.TXT");

  SetLastError(0);
  EXPECT_EQ(GetShortPathNameA("D:\\Apps\\CVPP\\none.exe", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Too small: the size needed, with the terminator.
  char small[8] = "keep";
  // The count is for the short path, not the long one: "D:\Apps\CVPP\" has 13 characters and
  // "CVPICT~1.EXE" has 12, which with the terminator makes 26.
  EXPECT_EQ(GetShortPathNameA("D:\\Apps\\CVPP\\CV Pictora Pro.exe", small, sizeof small), 26u);
  EXPECT_STREQ(small, "keep");
}

TEST_F(Files, FindFirstFileReportsTheAlternateNameOnlyWhenTheNameIsNot83) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("D:\\APPS\\CVPP\\cv pictora pro.exe", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cFileName, "CV Pictora Pro.exe");
  EXPECT_STREQ(fd.cAlternateFileName, "CVPICT~1.EXE");
  EXPECT_FALSE(FindNextFileA(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  // The first close ended the handle's life, so a second one must fail instead of touching another
  // search.
  EXPECT_FALSE(FindClose(h));

  h = FindFirstFileA("D:\\Apps\\CVPP\\cvipcopy.exe", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cAlternateFileName, "");
  FindClose(h);

  std::vector<std::string> names;
  h = FindFirstFileA("D:\\Apps\\CVPP\\*.exe", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FindFirstFileA has already put the first match into fd, so the body has to run before
  // FindNextFileA overwrites it; a plain while loop would lose that entry.
  do names.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  // Results come sorted by name: cvbmset.exe precedes cvipcopy.exe although it was staged after
  // it.
  EXPECT_EQ(names, (std::vector<std::string>{"CV Pictora Pro.exe", "cvbmset.exe", "cvipcopy.exe"}));

  names.clear();
  h = FindFirstFileA("D:\\Apps\\*.*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do names.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  // "*.*" also matches names without a dot, such as CVPP, and a folder below the root lists "."
  // and ".." first.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "CVPP"}));

  EXPECT_EQ(FindFirstFileA("D:\\Apps\\CVPP\\nothing.exe", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("D:\\Nowhere\\x.exe", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, SearchTreeForFileWalksDepthFirstInDirectoryOrder) {
  // A copy deeper in an earlier folder is found before one in a later folder's top.
  ASSERT_TRUE(CreateDirectoryA("D:\\Aaa", nullptr));
  ASSERT_TRUE(CreateDirectoryA("D:\\Aaa\\Deep", nullptr));
  // The copy's extension is spelled differently, so the result below shows both that the search
  // ignores case and that it reports the name as found on the drive, not as asked for.
  ASSERT_TRUE(CopyFileA("D:\\Apps\\CVPP\\CV Pictora Pro.exe", "D:\\Aaa\\Deep\\cv pictora pro.EXE", FALSE));
  char out[MAX_PATH] = "";
  ASSERT_TRUE(SearchTreeForFile("D:\\", "CV Pictora Pro.exe", out));
  EXPECT_STREQ(out, "D:\\Aaa\\Deep\\cv pictora pro.EXE");
  ASSERT_TRUE(DeleteFileA("D:\\Aaa\\Deep\\cv pictora pro.EXE"));
  ASSERT_TRUE(SearchTreeForFile("D:\\", "CV Pictora Pro.exe", out));
  EXPECT_STREQ(out, "D:\\Apps\\CVPP\\CV Pictora Pro.exe");
  char short_path[MAX_PATH];
  ASSERT_GT(GetShortPathNameA(out, short_path, sizeof short_path), 0u);
  EXPECT_STREQ(short_path, "D:\\Apps\\CVPP\\CVPICT~1.EXE");
  ASSERT_TRUE(SearchTreeForFile("D:\\Apps", "cvipcopy.exe", out));
  EXPECT_STREQ(out, "D:\\Apps\\CVPP\\cvipcopy.exe");

  // Prefilled because a failed search must leave the caller's buffer alone; all three misses share
  // it and it is compared once at the end.
  char untouched[MAX_PATH] = "same";
  EXPECT_FALSE(SearchTreeForFile("E:\\", "CV Pictora Pro.exe", untouched));
  EXPECT_FALSE(SearchTreeForFile("F:\\", "CV Pictora Pro.exe", untouched));  // no such drive
  EXPECT_FALSE(SearchTreeForFile("D:\\", "CVPP", untouched));                // folders are not files
  EXPECT_STREQ(untouched, "same");
}

TEST_F(Files, CopyFileFailsForRealAndRecordsEveryCopy) {
  struct Case {
    const char *from, *to;
    DWORD error;
  } cases[] = {
      {"E:\\PATCH\\cvkwiamd.dll", "D:\\Apps\\CVPP\\cvkwiamd.dll", 0},
      {"E:\\PATCH\\missing.dll", "D:\\Apps\\CVPP\\missing.dll", ERROR_FILE_NOT_FOUND},
      {"E:\\PATCH\\cvkwiamd.dll", "D:\\Apps\\Gone\\cvkwiamd.dll", ERROR_PATH_NOT_FOUND},
      {"E:\\PATCH\\cvkwiamd.dll", "D:\\Apps\\CVPP", ERROR_ACCESS_DENIED},
      {"E:\\PATCH", "D:\\x", ERROR_ACCESS_DENIED},
      {"E:\\PATCH\\cvkwiamd.dll", "D:\\Apps\\CVPP\\new.dll\\", ERROR_INVALID_NAME},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    // An expected error of 0 stands for success, so one table serves both outcomes. Last error is
    // compared only after failures, since a successful call need not set it.
    EXPECT_EQ(CopyFileA(c.from, c.to, FALSE), c.error == 0) << c.from << " -> " << c.to;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    }
  }
  EXPECT_EQ(read_host(s.machine() / "d" / "Apps" / "CVPP" / "cvkwiamd.dll"), "wia");
  // The first row created this target, and it is found although the case differs, so the TRUE for
  // "fail if exists" refuses the copy.
  EXPECT_FALSE(CopyFileA("E:\\PATCH\\cvkwiamd.dll", "D:\\Apps\\CVPP\\CVKWIAMD.DLL", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  auto copies = events("copy");
  // Six rows and the refused copy above make seven: failed attempts are recorded as well as
  // successful ones, in the order of the calls.
  ASSERT_EQ(copies.size(), 7u);
  EXPECT_EQ(copies[0], "E:\\PATCH\\cvkwiamd.dll -> D:\\Apps\\CVPP\\cvkwiamd.dll ok");
  EXPECT_EQ(copies[1], "E:\\PATCH\\missing.dll -> D:\\Apps\\CVPP\\missing.dll failed");
}

TEST_F(Files, ReadOnlyFilesRefuseEveryWriteUntilTheAttributeIsCleared) {
  const char *target = "D:\\Apps\\CVPP\\cvipcopy.exe";
  EXPECT_EQ(GetFileAttributesA(target) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(SetFileAttributesA(target, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(target) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

  SetLastError(0);
  EXPECT_FALSE(CopyFileA("E:\\PATCH\\cvkwiamd.dll", target, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(events("copy").back(), std::string("E:\\PATCH\\cvkwiamd.dll -> ") + target + " failed");
  EXPECT_EQ(CreateFileA(target, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Asking only for read access does not help here, because CREATE_ALWAYS would empty the file.
  EXPECT_EQ(CreateFileA(target, GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(target));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Still the staged content, so none of the refused calls truncated the file before failing.
  EXPECT_EQ(read_host(hostwin::sim::host_path(target)), "x");
  // Reading is fine.
  HANDLE h = CreateFileA(target, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // A copy carries the read-only attribute of its source, as on Windows.
  ASSERT_TRUE(CopyFileA(target, "D:\\Apps\\copy.exe", FALSE));
  EXPECT_NE(GetFileAttributesA("D:\\Apps\\copy.exe") & FILE_ATTRIBUTE_READONLY, 0u);

  // FILE_ATTRIBUTE_NORMAL stands for "no other attribute" and so clears the read-only one. The
  // copy that was refused above then goes through unchanged.
  ASSERT_TRUE(SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(target) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(CopyFileA("E:\\PATCH\\cvkwiamd.dll", target, FALSE));
  EXPECT_EQ(read_host(hostwin::sim::host_path(target)), "wia");

  EXPECT_FALSE(SetFileAttributesA("D:\\Apps\\missing.exe", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Stands outside the fixture because settings take effect at load, and Files has already loaded
// its scenario when a test body starts.
TEST(ReadOnlySetting, StagesAReadOnlyFileOfTheMachine) {
  Scenario s;
  // The setting spells the path in another case than the staged file, so it has to be matched as
  // Windows would match it.
  s.file("d/Apps/old.dll", "old").file("d/Apps/other.dll", "other").setting("readonly = d:\\apps\\OLD.DLL");
  std::string error;
  ASSERT_TRUE(s.load(&error)) << error;
  EXPECT_NE(GetFileAttributesA("D:\\Apps\\old.dll") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(GetFileAttributesA("D:\\Apps\\other.dll") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(CopyFileA("D:\\Apps\\other.dll", "D:\\Apps\\old.dll", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The scenario's own file is untouched.
  EXPECT_EQ(fs::status(s.scenario_dir() / "machine" / "d" / "Apps" / "old.dll").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

TEST_F(Files, AFileOpenedForReadingReadsByteByByteAndSeeks) {
  HANDLE h = CreateFileA("lexicon.DAT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  std::string got;
  char c;
  // At the end of the file ReadFile still succeeds but reports zero bytes, so the loop must check
  // n too; with the return value alone it would append the last byte forever.
  DWORD n = 0;
  while (ReadFile(h, &c, 1, &n, nullptr) && n == 1) got += c;
  EXPECT_EQ(got, "ab\ncd");
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'a');
  // One byte has been read since the rewind, so the position is 1 and the target would be -4. A
  // move before the start is refused.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // opened for reading only
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_EQ(CreateFileA("Nothing.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateFileA("E:\\PATCH", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  h = CreateFileA("C:\\WINDOWS\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  // Read through the host path after the handle is closed, to show that the bytes reached the work
  // folder and not just the simulated handle.
  EXPECT_EQ(read_host(s.machine() / "c" / "WINDOWS" / "new.txt"), "hello");
}

TEST_F(Files, CurrentFolderAndFullPaths) {
  char buf[MAX_PATH];
  LPSTR part = nullptr;
  // Purely a matter of text: E:\PATCH\..\x\y.txt shortens to E:\x\y.txt although neither the
  // folder nor the file exists. The part pointer leads into buf, at the file name.
  ASSERT_GT(GetFullPathNameA("..\\x\\y.txt", sizeof buf, buf, &part), 0u);
  EXPECT_STREQ(buf, "E:\\x\\y.txt");
  EXPECT_STREQ(part, "y.txt");
  EXPECT_TRUE(SetCurrentDirectoryA("d:\\apps"));
  ASSERT_GT(GetCurrentDirectoryA(sizeof buf, buf), 0u);
  // The drive letter is turned to upper case while the folder keeps the caller's spelling.
  EXPECT_STREQ(buf, "D:\\apps");
  EXPECT_NE(GetFileAttributesA("CVPP\\cvbmset.exe"), INVALID_FILE_ATTRIBUTES);
  // Only an existing folder can become current; a file is refused just like a path that leads
  // nowhere.
  EXPECT_FALSE(SetCurrentDirectoryA("D:\\Apps\\CVPP\\cvbmset.exe"));
  EXPECT_FALSE(SetCurrentDirectoryA("D:\\Nowhere"));
}

}  // namespace
