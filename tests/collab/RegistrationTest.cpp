// Registration: the module's script applied and reversed over the host registry, the type
// library's keys, and the registrar's grammar on scripts of the tests' own.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlhost.h>
#include <hostwin/com.h>
#include <hostwin/registry.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AllocationHook.h"
#include "Collaboration.h"

namespace {

const char kClsid[] = "{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}";
const char kLibid[] = "{57BDB524-3CE9-4431-9DBD-B5B285F70FAC}";

std::string Hkcr(const std::string &path) { return "HKEY_CLASSES_ROOT\\" + path; }

std::string Default(const std::string &path) {
  std::string v = "<missing>";
  hostwin::reg::get_string(Hkcr(path), "", &v);
  return v;
}

std::string ThisModulePath() {
  return AtlHostModuleFileName(AtlHostModuleFromAddress(reinterpret_cast<const void *>(&DllRegisterServer)));
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { hostwin::reg::reset(); }
  void TearDown() override {
    EXPECT_EQ(hostwin::reg::open_handle_count(), 0u);
    hostwin::reg::reset();
  }
};

TEST_F(RegistrationTest, RegisterWritesEveryKeyAndValueOfTheScript) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string cls = std::string("CLSID\\") + kClsid;
  struct Row {
    std::string key, value;
  } rows[] = {
      {"Collaboration.Collaborator.1", "Collaborator Class"},
      {"Collaboration.Collaborator.1\\CLSID", kClsid},
      {"Collaboration.Collaborator", "Collaborator Class"},
      {"Collaboration.Collaborator\\CLSID", kClsid},
      {"Collaboration.Collaborator\\CurVer", "Collaboration.Collaborator.1"},
      {cls, "Collaborator Class"},
      {cls + "\\ProgID", "Collaboration.Collaborator.1"},
      {cls + "\\VersionIndependentProgID", "Collaboration.Collaborator"},
      {cls + "\\InprocServer32", ThisModulePath()},
      {cls + "\\TypeLib", kLibid},
  };
  for (const Row &r : rows) EXPECT_EQ(Default(r.key), r.value) << r.key;
  std::string model;
  EXPECT_TRUE(hostwin::reg::get_string(Hkcr(cls + "\\InprocServer32"), "ThreadingModel", &model));
  EXPECT_EQ(model, "Both");
  EXPECT_EQ(hostwin::reg::subkeys(Hkcr(cls)).size(), 4u);

  // The type library: version 1.0, locale 409, win32 path of the module.
  const std::string lib = std::string("TypeLib\\") + kLibid + "\\1.0";
  EXPECT_EQ(Default(lib), "Collaboration 1.0 Type Library");
  EXPECT_EQ(Default(lib + "\\409\\win32"), ThisModulePath());
  EXPECT_EQ(Default(lib + "\\FLAGS"), "0");
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneFreshClassKey) {
  const std::string cls = std::string("CLSID\\") + kClsid;
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_TRUE(hostwin::reg::load_reg_text("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\" + cls + "\\Stale]\n@=\"old\"\n"));
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_FALSE(hostwin::reg::key_exists(Hkcr(cls + "\\Stale")));  // ForceRemove
  size_t classes = 0;
  for (const std::string &k : hostwin::reg::subkeys(Hkcr("CLSID"))) classes += (k == kClsid);
  EXPECT_EQ(classes, 1u);
}

TEST_F(RegistrationTest, UnregisterRemovesClassAndProgIdsButKeepsClsid) {
  ASSERT_TRUE(hostwin::reg::load_reg_text(
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID\\{00000000-1111-2222-3333-444444444444}]\n@=\"Other\"\n"));
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_TRUE(hostwin::reg::key_exists(Hkcr("CLSID")));
  EXPECT_TRUE(hostwin::reg::key_exists(Hkcr("CLSID\\{00000000-1111-2222-3333-444444444444}")));
  EXPECT_FALSE(hostwin::reg::key_exists(Hkcr(std::string("CLSID\\") + kClsid)));
  EXPECT_FALSE(hostwin::reg::key_exists(Hkcr("Collaboration.Collaborator.1")));
  EXPECT_FALSE(hostwin::reg::key_exists(Hkcr("Collaboration.Collaborator")));
  EXPECT_FALSE(hostwin::reg::key_exists(Hkcr(std::string("TypeLib\\") + kLibid)));
  // Unregistering what is not there is not an error for the script.
  EXPECT_EQ(AtlModuleUpdateRegistryFromResourceD(_pAtlModule, reinterpret_cast<LPCOLESTR>(MAKEINTRESOURCE(101)),
                                                 FALSE, nullptr, nullptr),
            S_OK);
}

TEST_F(RegistrationTest, RegistrationMakesNoObjectAndTakesNoLock) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(RegistrationTest, RunningOutOfMemoryFailsTheCallAndNothingElse) {
  for (long skip = 0; skip < 400; skip += 7) {
    HRESULT hr;
    {
      ScopedAllocationFailure oom(skip);
      hr = DllRegisterServer();
    }
    if (hr == S_OK) break;  // enough memory for the whole registration
    EXPECT_EQ(hr, E_OUTOFMEMORY) << "after " << skip << " allocations";
  }
  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Default(std::string("CLSID\\") + kClsid + "\\ProgID"), "Collaboration.Collaborator.1");
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

// ---- The registrar's grammar --------------------------------------------------------------

class RegistrarTest : public RegistrationTest {
 protected:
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
  hostwin::reg::Value v;
  ASSERT_TRUE(hostwin::reg::get_value("HKEY_CURRENT_USER\\Software\\Keep", "Number", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(v.data, (std::vector<BYTE>{2, 1, 0, 0}));
  ASSERT_TRUE(hostwin::reg::get_value("HKEY_CURRENT_USER\\Software\\Keep", "Hex", &v));
  EXPECT_EQ(v.data, (std::vector<BYTE>{0x10, 0, 0, 0}));
  ASSERT_TRUE(hostwin::reg::get_value("HKEY_CURRENT_USER\\Software\\Keep", "Bytes", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(v.data, (std::vector<BYTE>{0x0a, 0xff}));
  std::string s;
  ASSERT_TRUE(hostwin::reg::get_string("HKEY_CURRENT_USER\\Software\\Keep", "It's", &s));
  EXPECT_EQ(s, "a 'quoted' 100% value");
  EXPECT_TRUE(hostwin::reg::key_exists("HKEY_CURRENT_USER\\Software\\Gone\\Child"));

  ASSERT_EQ(Apply(script, FALSE), S_OK);
  EXPECT_TRUE(hostwin::reg::key_exists("HKEY_CURRENT_USER\\Software\\Keep"));
  EXPECT_TRUE(hostwin::reg::values("HKEY_CURRENT_USER\\Software\\Keep").empty());
  EXPECT_FALSE(hostwin::reg::key_exists("HKEY_CURRENT_USER\\Software\\Gone"));
}

TEST_F(RegistrarTest, DeleteRemovesAKeyWhenRegistering) {
  ASSERT_TRUE(hostwin::reg::load_reg_text("REGEDIT4\n\n[HKEY_CURRENT_USER\\Old\\Deep]\n@=\"x\"\n"));
  ASSERT_EQ(Apply("HKCU { Delete Old New = s 'y' }", TRUE), S_OK);
  EXPECT_FALSE(hostwin::reg::key_exists("HKEY_CURRENT_USER\\Old"));
  EXPECT_EQ([] {
    std::string v;
    hostwin::reg::get_string("HKEY_CURRENT_USER\\New", "", &v);
    return v;
  }(), "y");
}

TEST_F(RegistrarTest, ReplacementTextCannotChangeTheScriptsStructure) {
  _ATL_REGMAP_ENTRY map[] = {{OLESTR("NAME"), OLESTR("x' } HKLM { Injected = s 'y")}, {nullptr, nullptr}};
  ASSERT_EQ(Apply("HKCU { Target = s '%NAME%' { Module = s '%MODULE%' } }", TRUE, map), S_OK);
  std::string v;
  ASSERT_TRUE(hostwin::reg::get_string("HKEY_CURRENT_USER\\Target", "", &v));
  EXPECT_EQ(v, "x' } HKLM { Injected = s 'y");
  EXPECT_FALSE(hostwin::reg::key_exists("HKEY_LOCAL_MACHINE\\Injected"));
  ASSERT_TRUE(hostwin::reg::get_string("HKEY_CURRENT_USER\\Target\\Module", "", &v));
  EXPECT_EQ(v, ThisModulePath());
}

struct BadScript {
  const char *name;
  const char *text;
};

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

TEST_F(RegistrarTest, ScriptIsTheShippedRegistrationResource) {
  std::ifstream in(COLLAB_RGS_PATH, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 653u);
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') (i > 0 && bytes[i - 1] == '\r') ? ++crlf : ++lf;
  EXPECT_EQ(lf, 0u);
  EXPECT_EQ(crlf, 25u);
  EXPECT_EQ(bytes.rfind("HKCR\r\n{\r\n\tCollaboration.Collaborator.1 = s 'Collaborator Class'\r\n", 0), 0u);
  EXPECT_EQ(bytes.find("\n "), std::string::npos);  // indentation is tabs
}

}  // namespace
