// The simulated registry must behave like the real one where our code depends on it:
// result codes, sizes, access rights, NT deletion rule, and a lossless REGEDIT4 round trip.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { hostwin::reg::reset(); }
  void TearDown() override { EXPECT_EQ(hostwin::reg::open_handle_count(), 0u) << "a key handle was leaked"; }
};

TEST_F(Registry, OpenMissingKeyFailsAndCreateMakesEveryLevel) {
  HKEY k = reinterpret_cast<HKEY>(0xdeadbeef);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A\\B", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << "names compare case-insensitively";
  RegCloseKey(k);
  EXPECT_TRUE(hostwin::reg::key_exists("HKLM\\Software\\A\\B"));
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x12345)), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ClassesRootIsMachineSoftwareClasses) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(hostwin::reg::key_exists("HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{X}"));
  EXPECT_TRUE(hostwin::reg::key_exists("HKCR\\CLSID\\{X}"));
}

TEST_F(Registry, QueryReportsSizeAndRefusesShortBuffers) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Q", &k), ERROR_SUCCESS);
  const char text[] = "\"C:\\x.exe\"";
  ASSERT_EQ(RegSetValueExA(k, "App", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "app", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof text);

  char small[4] = {'s', 's', 's', 's'};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, "App", nullptr, nullptr, reinterpret_cast<BYTE *>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);

  char buf[64];
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "App", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, text);
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);

  std::string s;
  ASSERT_TRUE(hostwin::reg::get_string("HKLM\\Software\\Q", "App", &s));
  EXPECT_EQ(s, text);
}

TEST_F(Registry, AccessRightsOfTheHandleAreEnforced) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\R", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\R", 0, KEY_READ, &k), ERROR_SUCCESS);
  const BYTE one[] = {'1', 0};
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, one, 2), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}

TEST_F(Registry, RefusedWritesFailWithAccessDenied) {
  hostwin::reg::set_write_refused("HKLM\\Software\\Locked", true);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Locked", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  const BYTE one[] = {'1', 0};
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, one, 2), ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKeyA(k, "Sub", &sub), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}

TEST_F(Registry, DeleteKeyFollowsTheWindows9xRule) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "P\\C\\D", &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "P"), ERROR_SUCCESS) << "the key goes with its subkeys";
  EXPECT_FALSE(hostwin::reg::key_exists("HKEY_CLASSES_ROOT\\P\\C"));
  const BYTE one[] = {'1', 0};
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, one, 2), ERROR_KEY_DELETED) << "an open handle below it is dead";
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "P"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumerationIsSortedForKeysAndOrderedForValues) {
  HKEY k, c;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\E", &k), ERROR_SUCCESS);
  for (const char *n : {"beta", "Alpha", "gamma"}) {
    RegCreateKeyA(k, n, &c);
    RegCloseKey(c);
  }
  for (const char *n : {"z", "a"}) RegSetValueExA(k, n, 0, REG_SZ, reinterpret_cast<const BYTE *>(""), 1);
  char name[16];
  std::vector<std::string> keys;
  for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  std::vector<std::string> vals;
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name;
    if (RegEnumValueA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    vals.push_back(name);
  }
  EXPECT_EQ(vals, (std::vector<std::string>{"z", "a"}));
  DWORD tiny = 3;
  EXPECT_EQ(RegEnumKeyExA(k, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(k);
}

TEST_F(Registry, Regedit4TextRoundTripsEveryKind) {
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "; the still-image monitor\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices]\r\n"
      "\"StillImageMonitor\"=\"C:\\\\WINDOWS\\\\SYSTEM\\\\STIMON.EXE\"\r\n"
      "@=\"say \\\"hi\\\"\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  ff\r\n"
      "\"Multi\"=hex(7):61,00,00\r\n";
  std::string error;
  ASSERT_TRUE(hostwin::reg::load_reg_text(text, &error)) << error;
  const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
  std::string s;
  ASSERT_TRUE(hostwin::reg::get_string(key, "StillImageMonitor", &s));
  EXPECT_EQ(s, "C:\\WINDOWS\\SYSTEM\\STIMON.EXE");
  ASSERT_TRUE(hostwin::reg::get_string(key, "", &s));
  EXPECT_EQ(s, "say \"hi\"");
  hostwin::reg::Value v;
  ASSERT_TRUE(hostwin::reg::get_value(key, "Blob", &v));
  EXPECT_EQ(v.data, (std::vector<BYTE>{1, 2, 0xff}));
  ASSERT_TRUE(hostwin::reg::get_value(key, "Count", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));

  const std::string saved = hostwin::reg::save_reg_text();
  hostwin::reg::reset();
  ASSERT_TRUE(hostwin::reg::load_reg_text(saved, &error)) << error;
  EXPECT_EQ(hostwin::reg::save_reg_text(), saved);
  ASSERT_TRUE(hostwin::reg::get_value(key, "Multi", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_MULTI_SZ));
}

TEST_F(Registry, BadRegTextIsRejectedWithTheLine) {
  struct Case {
    const char *text;
    const char *why;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\X]\n", "header"},
      {"REGEDIT4\n\"v\"=\"x\"\n", "outside a key"},
      {"REGEDIT4\n[HKEY_NOWHERE\\X]\n", "unknown hive"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:xyz\n", "bad dword"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"open\n", "unterminated string"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(hostwin::reg::load_reg_text(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

}  // namespace
