// Compiled resources: the test program's own .res as the resource compiler made it, read back
// through the calls that use it; a damaged .res is refused, never read past its end.
#include "fixture.h"

#include <hostwin/resources.h>

#include <tuple>

namespace {

using hostwin::res::Id;

std::string describe(const Id &id) { return id.is_number ? std::to_string(id.number) : id.text; }

TEST(CompiledResources, TheProgramCarriesWhatItsScriptDeclares) {
  const auto *all = hostwin::res::module_resources(GetModuleHandleA(nullptr));
  ASSERT_NE(all, nullptr);
  std::vector<std::string> found;
  for (const hostwin::res::Resource &r : *all) {
    found.push_back(describe(r.type) + "/" + describe(r.name));
    EXPECT_EQ(r.language, 0x0409) << found.back();
  }
  // ICON images, dialogs, string blocks 1 (ids 0-15) and 7 (96-111), the icon group, the version.
  EXPECT_EQ(found, std::vector<std::string>({"3/1", "5/100", "5/102", "5/103", "6/1", "6/7", "14/128", "16/1"}));
}

TEST(CompiledResources, StringsAsLoadStringGivesThem) {
  struct Case {
    UINT id;
    const char *text;  // null: absent
  };
  const Case cases[] = {
      {7, "Updating..."},
      {10, "Welcome, \"friend\"\tand \\ more"},  // the script's escapes are resolved
      {101, "&About Tiny..."},
      {3, nullptr},    // a gap in a block that exists
      {200, nullptr},  // a block that does not exist
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    char buf[64] = "x";
    SetLastError(0);
    int n = LoadStringA(nullptr, c.id, buf, sizeof buf);
    if (c.text) {
      EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
      EXPECT_STREQ(buf, c.text);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    }
  }
}

// The resource compiler stores a CONTROL's class as a name ("BUTTON"); it must find the system's
// class, which keeps its own spelling, just as an ordinal class does.
TEST_F(UserTest, ControlClassesNamedInTheTemplateAreTheSystemClasses) {
  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr,
                                [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(hostwin::user::window_class(GetDlgItem(dlg, IDCANCEL)), "Button");
  EXPECT_EQ(hostwin::user::window_class(GetDlgItem(dlg, 1000)), "msctls_progress32");
  DestroyWindow(dlg);
}

TEST(CompiledResources, EveryTruncationOfTheFileReadsOrFailsCleanly) {
  const hostwin::sim::ModuleResources *mod = hostwin::sim::module_resources(GetModuleHandleA(nullptr));
  ASSERT_NE(mod, nullptr);
  EXPECT_NE(mod->source.find("testdlg.rc"), std::string::npos);
  const std::vector<unsigned char> &bytes = mod->bytes;
  size_t failures = 0;
  for (size_t n = 0; n < bytes.size(); ++n) {
    // A copy of exactly n bytes, so that a read past the end is a sanitizer's error.
    std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    std::vector<hostwin::res::Resource> out;
    std::string error;
    if (!hostwin::res::parse(cut.data(), cut.size(), &out, &error)) {
      ++failures;
      EXPECT_NE(error.find("offset"), std::string::npos) << error;
    }
  }
  EXPECT_GT(failures, bytes.size() / 2);
  std::vector<hostwin::res::Resource> out;
  std::string error;
  ASSERT_TRUE(hostwin::res::parse(bytes.data(), bytes.size(), &out, &error)) << error;
  EXPECT_EQ(out.size(), 8u);
}

TEST(CompiledResources, SizesThatPointPastTheEndAreRefused) {
  // The empty opening entry, then one whose data size claims more than the file holds.
  std::vector<BYTE> bytes = {0, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  bytes.resize(32, 0);
  const BYTE entry[] = {0x00, 0x10, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 6, 0, 0xFF, 0xFF, 1, 0,
                        0,    0,    0, 0, 0,  0, 9, 4, 0,    0,    0, 0, 0,    0,    0, 0};
  bytes.insert(bytes.end(), entry, entry + sizeof entry);
  std::vector<hostwin::res::Resource> out;
  std::string error;
  EXPECT_FALSE(hostwin::res::parse(bytes.data(), bytes.size(), &out, &error));
  EXPECT_NE(error.find("beyond the end"), std::string::npos) << error;
  bytes[32] = 0;  // no data: reads
  bytes[33] = 0;
  ASSERT_TRUE(hostwin::res::parse(bytes.data(), bytes.size(), &out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].language, 0x0409);
}

TEST(CompiledResources, ResourceNamesFromArguments) {
  struct Case {
    LPCSTR arg;
    bool is_number;
    WORD number;
    const char *text;
  };
  const Case cases[] = {{MAKEINTRESOURCEA(102), true, 102, ""}, {"#102", true, 102, ""}, {"AboutBox", false, 0, "ABOUTBOX"}};
  for (const Case &c : cases) {
    Id id = hostwin::res::id_from_arg(c.arg);
    EXPECT_EQ(std::make_tuple(id.is_number, id.number, id.text), std::make_tuple(c.is_number, c.number, std::string(c.text)));
  }
}

}  // namespace
