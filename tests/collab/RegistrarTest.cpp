// The registrar's grammar on scripts of the tests' own, and the registry handles that
// registration leaves open. Host only: the scripts become the module's resources at run time
// through the host's loader stand-in, and only the host registry counts open keys.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlhost.h>
#include <hostwin/registry.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AllocationHook.h"
#include "Collaboration.h"
#include "RegistryProbe.h"

namespace {

// The host registry starts empty for each test, and no key may be left open after it.
class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override { hostwin::reg::reset(); }
  void TearDown() override {
    EXPECT_EQ(hostwin::reg::open_handle_count(), 0u);
    hostwin::reg::reset();
  }
  HRESULT Apply(const std::string &script, BOOL bRegister, _ATL_REGMAP_ENTRY *map = nullptr) {
    // One file per test and process: ctest runs the tests of this program side by side.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "registrar_" + info->name() + "_" + std::to_string(getpid()) + ".rgs";
    std::replace(path.begin() + static_cast<long>(::testing::TempDir().size()), path.end(), '/', '_');
    std::ofstream(path, std::ios::binary) << script;
    _ATL_MODULE m{};
    m.cbSize = sizeof m;
    m.m_hInst = m.m_hInstResource = AtlHostModuleFromAddress(reinterpret_cast<const void *>(&DllRegisterServer));
    AtlHostAddResource(m.m_hInstResource, "REGISTRY", 301, path.c_str());
    HRESULT hr = AtlModuleUpdateRegistryFromResourceD(&m, reinterpret_cast<LPCOLESTR>(MAKEINTRESOURCE(301)), bRegister,
                                                      map, nullptr);
    std::remove(path.c_str());
    return hr;
  }
};

TEST_F(RegistrarTest, ValuesOfEveryKindAndTheirRemoval) {
  const std::string script =
      "HKCU\r\n{\r\n\tNoRemove Software\r\n\t{\r\n\t\tNoRemove Keep\r\n\t\t{\r\n"
      "\t\t\tval Number = d '258'\r\n\t\t\tval Hex = d '0x10'\r\n\t\t\tval Bytes = b '0aFF'\r\n"
      "\t\t\tval 'It''s' = s 'a ''quoted'' 100%% value'\r\n\t\t}\r\n"
      "\t\t Gone = s 'x'\r\n\t\t{\r\n\t\t\tChild\r\n\t\t}\r\n\t}\r\n}\r\n";
  ASSERT_EQ(Apply(script, TRUE), S_OK);
  regprobe::Value v;
  ASSERT_TRUE(regprobe::GetValue("HKEY_CURRENT_USER\\Software\\Keep", "Number", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(v.data, (std::vector<BYTE>{2, 1, 0, 0}));
  ASSERT_TRUE(regprobe::GetValue("HKEY_CURRENT_USER\\Software\\Keep", "Hex", &v));
  EXPECT_EQ(v.data, (std::vector<BYTE>{0x10, 0, 0, 0}));
  ASSERT_TRUE(regprobe::GetValue("HKEY_CURRENT_USER\\Software\\Keep", "Bytes", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(v.data, (std::vector<BYTE>{0x0a, 0xff}));
  std::string s;
  ASSERT_TRUE(regprobe::GetString("HKEY_CURRENT_USER\\Software\\Keep", "It's", &s));
  EXPECT_EQ(s, "a 'quoted' 100% value");
  EXPECT_TRUE(regprobe::KeyExists("HKEY_CURRENT_USER\\Software\\Gone\\Child"));

  ASSERT_EQ(Apply(script, FALSE), S_OK);
  EXPECT_TRUE(regprobe::KeyExists("HKEY_CURRENT_USER\\Software\\Keep"));
  EXPECT_TRUE(regprobe::Values("HKEY_CURRENT_USER\\Software\\Keep").empty());
  EXPECT_FALSE(regprobe::KeyExists("HKEY_CURRENT_USER\\Software\\Gone"));
}

TEST_F(RegistrarTest, DeleteRemovesAKeyWhenRegistering) {
  ASSERT_TRUE(regprobe::SetString("HKEY_CURRENT_USER\\Old\\Deep", "", "x"));
  ASSERT_EQ(Apply("HKCU { Delete Old New = s 'y' }", TRUE), S_OK);
  EXPECT_FALSE(regprobe::KeyExists("HKEY_CURRENT_USER\\Old"));
  EXPECT_EQ([] {
    std::string v;
    regprobe::GetString("HKEY_CURRENT_USER\\New", "", &v);
    return v;
  }(), "y");
}

TEST_F(RegistrarTest, ReplacementTextCannotChangeTheScriptsStructure) {
  _ATL_REGMAP_ENTRY map[] = {{OLESTR("NAME"), OLESTR("x' } HKLM { Injected = s 'y")}, {nullptr, nullptr}};
  ASSERT_EQ(Apply("HKCU { Target = s '%NAME%' { Module = s '%MODULE%' } }", TRUE, map), S_OK);
  std::string v;
  ASSERT_TRUE(regprobe::GetString("HKEY_CURRENT_USER\\Target", "", &v));
  EXPECT_EQ(v, "x' } HKLM { Injected = s 'y");
  EXPECT_FALSE(regprobe::KeyExists("HKEY_LOCAL_MACHINE\\Injected"));
  ASSERT_TRUE(regprobe::GetString("HKEY_CURRENT_USER\\Target\\Module", "", &v));
  EXPECT_EQ(v, AtlHostModuleFileName(AtlHostModuleFromAddress(reinterpret_cast<const void *>(&DllRegisterServer))));
}

struct BadScript {
  const char *name;
  const char *text;
};

void PrintTo(const BadScript &script, std::ostream *os) { *os << script.name << ": " << script.text; }

class BadScriptTest : public RegistrarTest, public ::testing::WithParamInterface<BadScript> {};

TEST_P(BadScriptTest, IsRefusedAsAParseError) {
  EXPECT_EQ(Apply(GetParam().text, TRUE), DISP_E_EXCEPTION);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadScriptTest,
                         ::testing::Values(BadScript{"UnknownRoot", "HKXX { A }"},
                                           BadScript{"UnclosedBlock", "HKCU { A { B }"},
                                           BadScript{"UnclosedQuote", "HKCU { A = s 'x }"},
                                           BadScript{"UnknownReplacement", "HKCU { A = s '%NOPE%' }"},
                                           BadScript{"UnknownValueType", "HKCU { A = q 'x' }"},
                                           BadScript{"DwordNotANumber", "HKCU { val A = d 'x1' }"},
                                           BadScript{"ValWithoutValue", "HKCU { val A }"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A script that fails halfway takes back what it did: keys it made go, a value it overwrote and a
// key it deleted come back, and keys it never named stay as they were.
TEST_F(RegistrarTest, AScriptThatFailsHalfwayIsTakenBack) {
  ASSERT_TRUE(regprobe::SetString("HKEY_CURRENT_USER\\Software\\Keep", "Setting", "old"));
  ASSERT_TRUE(regprobe::SetString("HKEY_CURRENT_USER\\Software\\Keep", "Other", "untouched"));
  ASSERT_TRUE(regprobe::SetString("HKEY_CURRENT_USER\\Software\\Old\\Deep", "", "x"));
  ASSERT_TRUE(regprobe::SetString("HKEY_CURRENT_USER\\Software\\Replaced\\Child", "Held", "y"));
  const std::string before = hostwin::reg::save_reg_text();
  const char script[] =
      "HKCU { NoRemove Software { NoRemove Keep { val Setting = s 'new' val Added = d '1' }"
      " Delete Old  ForceRemove Replaced = s 'fresh' { Sub }  New\\Two\\Levels = s 'x' { Deeper } }"
      " Broken = q 'x' }";
  EXPECT_EQ(Apply(script, TRUE), DISP_E_EXCEPTION);
  EXPECT_EQ(hostwin::reg::save_reg_text(), before);
  // Without the broken line it goes through.
  std::string good = script;
  good.erase(good.find(" Broken"), std::string(" Broken = q 'x'").size());
  ASSERT_EQ(Apply(good, TRUE), S_OK);
  std::string v;
  EXPECT_TRUE(regprobe::GetString("HKEY_CURRENT_USER\\Software\\Keep", "Setting", &v) && v == "new");
  EXPECT_FALSE(regprobe::KeyExists("HKEY_CURRENT_USER\\Software\\Old"));
  EXPECT_FALSE(regprobe::KeyExists("HKEY_CURRENT_USER\\Software\\Replaced\\Child"));
  EXPECT_TRUE(regprobe::KeyExists("HKEY_CURRENT_USER\\Software\\New\\Two\\Levels\\Deeper"));
}

TEST_F(RegistrarTest, TheModulesRegistrationLeavesNoKeyOpen) {
  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(hostwin::reg::open_handle_count(), 0u);
  EXPECT_EQ(DllRegisterServer(), S_OK);  // over its own keys
  EXPECT_EQ(hostwin::reg::open_handle_count(), 0u);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(hostwin::reg::open_handle_count(), 0u);
  for (long skip = 0; skip < 400; skip += 7) {
    HRESULT hr;
    {
      ScopedAllocationFailure oom(skip);
      hr = DllRegisterServer();
    }
    EXPECT_EQ(hostwin::reg::open_handle_count(), 0u) << "after " << skip << " allocations";
    if (hr == S_OK) break;
  }
  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

}  // namespace
