// LoadLibraryA over the machine: the search order, host-module markers, counting, GetProcAddress.
#include "scenario.h"

namespace {

void TheProgramIsItsOwnModule_dummy() {}

const std::string kMarker = std::string("HOSTWIN-MODULE ") + HOSTWIN_TESTMOD_NAME + "\n";

class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    hostwin::sim::set_module_dirs({HOSTWIN_TESTMOD_DIR});
    s.file("e/PATCH/mepatch.exe").dir("c/WINDOWS/SYSTEM").dir("d/Work");
    s.setting("program = E:\\PATCH\\mepatch.exe");
  }
  Scenario s;
};

// Where resxlat.dll lies on the machine, and which copy a load of the bare name takes.
struct SearchCase {
  const char *name;
  std::vector<std::string> places;
  const char *found;  // "" when the load fails
  DWORD error;
};
void PrintTo(const SearchCase &c, std::ostream *os) {
  *os << c.name << ": in " << ::testing::PrintToString(c.places) << " -> " << (*c.found ? c.found : "none");
}

class SearchOrder : public Modules, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchOrder, BareNamesAreSearchedInTheOrderOfWindows) {
  const SearchCase &c = GetParam();
  for (const std::string &p : c.places) s.file(p + "/resxlat.dll", kMarker);
  ASSERT_TRUE(s.load());
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\Work"));
  SetLastError(0);
  HMODULE h = LoadLibraryA("RESXLAT.DLL");
  if (!*c.found) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(events("loadlibrary"), std::vector<std::string>{"\"RESXLAT.DLL\" -> failed err=1157"});
    return;
  }
  ASSERT_NE(h, nullptr);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  EXPECT_STREQ(path, c.found);
  EXPECT_EQ(events("loadlibrary"), std::vector<std::string>{std::string("\"RESXLAT.DLL\" -> ") + c.found});
  EXPECT_TRUE(FreeLibrary(h));
}

INSTANTIATE_TEST_SUITE_P(
    Places, SearchOrder,
    ::testing::Values(SearchCase{"ProgramFolderFirst", {"e/PATCH", "c/WINDOWS/SYSTEM"}, "E:\\PATCH\\resxlat.dll", 0},
                      SearchCase{"CurrentFolderNext", {"d/Work", "c/WINDOWS/SYSTEM", "c/WINDOWS"}, "D:\\Work\\resxlat.dll", 0},
                      SearchCase{"SystemFolderNext", {"c/WINDOWS/SYSTEM", "c/WINDOWS"}, "C:\\WINDOWS\\SYSTEM\\resxlat.dll", 0},
                      SearchCase{"WindowsFolderLast", {"c/WINDOWS"}, "C:\\WINDOWS\\resxlat.dll", 0},
                      SearchCase{"NowhereIsWindows9xsCode", {}, "", ERROR_DLL_NOT_FOUND}),
    [](const ::testing::TestParamInfo<SearchCase> &i) { return std::string(i.param.name); });

TEST_F(Modules, FilesThatAreNoLoadableModuleFailAsBadImages) {
  s.file("e/PATCH/plain.dll", "MZ this is no marker").file("e/PATCH/lost.dll", "HOSTWIN-MODULE libnothere.so\n");
  s.file("e/PATCH/escape.dll", "HOSTWIN-MODULE ../../libc.so\n");
  ASSERT_TRUE(s.load());
  for (const char *name : {"plain.dll", "lost", "escape.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << name;
  }
}

TEST_F(Modules, LoadsAreCountedAndTheModuleServesItsResourcesAndExports) {
  s.file("e/PATCH/resxlat.dll", kMarker);
  ASSERT_TRUE(s.load());
  HMODULE a = LoadLibraryA("resxlat");  // ".dll" is implied
  HMODULE b = LoadLibraryA("E:\\PATCH\\RESXLAT.DLL");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleA("resxlat.dll"), a);

  const hostwin::sim::ModuleResources *res = hostwin::sim::module_resources(a);
  ASSERT_NE(res, nullptr);
  EXPECT_NE(res->source.find("testmod.rc"), std::string::npos);
  char text[32];
  ASSERT_GT(LoadStringA(a, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "test module text");
  ASSERT_GT(LoadStringA(a, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "caf\xe9");

  // Through void (*)(), the generic function pointer, as Windows code casts FARPROC.
  auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(a, "hostwin_testmod_answer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(a, "no_such_export"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  // The host library loaded under its machine name reports that name, not its host file.
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(a, path, sizeof path), 0u);
  EXPECT_STREQ(path, "E:\\PATCH\\resxlat.dll");

  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleA("resxlat.dll"), a);  // one load still holds it
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleA("resxlat.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(events("freelibrary").size(), 4u);
}

TEST_F(Modules, TheProgramIsItsOwnModule) {
  ASSERT_TRUE(s.load());
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleA("MEPATCH.EXE"), self);
  EXPECT_EQ(GetModuleHandleA("nothing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(hostwin::sim::module_from_address(reinterpret_cast<const void *>(&TheProgramIsItsOwnModule_dummy)), self);
  char path[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 20u);
  EXPECT_STREQ(path, "E:\\PATCH\\mepatch.exe");
  // The machine core itself stands for the system's libraries.
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr);
  ASSERT_GT(GetModuleFileNameA(kernel, path, sizeof path), 0u);
  EXPECT_STREQ(path, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL");
  // A short buffer gets the path cut and terminated.
  char small[8];
  EXPECT_EQ(GetModuleFileNameA(self, small, sizeof small), 8u);
  EXPECT_STREQ(small, "E:\\PATC");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
