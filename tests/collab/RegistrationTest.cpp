// Registration: the module's script applied and reversed over the registry, the type library's
// keys, and the shipped script's form.
#include <gtest/gtest.h>

#include <atlbase.h>
#ifndef _WIN32
#include <atlhost.h>
#endif

#include <fstream>
#include <string>

#include "AllocationHook.h"
#include "Collaboration.h"
#include "RegistryProbe.h"

namespace {

const char kClsid[] = "{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}";
const char kLibid[] = "{57BDB524-3CE9-4431-9DBD-B5B285F70FAC}";

std::string Hkcr(const std::string &path) { return "HKEY_CLASSES_ROOT\\" + path; }

const char kOtherClass[] = "CLSID\\{00000000-1111-2222-3333-444444444444}";

std::string Default(const std::string &path) {
  std::string v = "<missing>";
  regprobe::GetString(Hkcr(path), "", &v);
  return v;
}

// The path that registration names for this program, which carries the module: the host's loader
// stand-in knows the real file, Windows tells it by GetModuleFileName.
std::string ThisModulePath() {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(_pAtlModule->m_hInst, path, MAX_PATH);
  return std::string(path, n < MAX_PATH ? n : 0);
#else
  return AtlHostModuleFileName(_pAtlModule->m_hInst);
#endif
}

// Each test starts and ends without the module's keys (and the one other class it adds).
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveKeys(); }
  void TearDown() override { RemoveKeys(); }
  static void RemoveKeys() {
    for (std::string key : {std::string("CLSID\\") + kClsid, std::string("TypeLib\\") + kLibid,
                            std::string("Collaboration.Collaborator.1"), std::string("Collaboration.Collaborator"),
                            std::string(kOtherClass)})
      regprobe::DeleteTree(Hkcr(key));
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
  EXPECT_TRUE(regprobe::GetString(Hkcr(cls + "\\InprocServer32"), "ThreadingModel", &model));
  EXPECT_EQ(model, "Both");
  EXPECT_EQ(regprobe::Subkeys(Hkcr(cls)).size(), 4u);

  // The type library: version 1.0, locale 409, win32 path of the module.
  const std::string lib = std::string("TypeLib\\") + kLibid + "\\1.0";
  EXPECT_EQ(Default(lib), "Collaboration 1.0 Type Library");
  EXPECT_EQ(Default(lib + "\\409\\win32"), ThisModulePath());
  EXPECT_EQ(Default(lib + "\\FLAGS"), "0");
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneFreshClassKey) {
  const std::string cls = std::string("CLSID\\") + kClsid;
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_TRUE(regprobe::SetString(Hkcr(cls + "\\Stale"), "", "old"));
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_FALSE(regprobe::KeyExists(Hkcr(cls + "\\Stale")));  // ForceRemove
  size_t classes = 0;
  for (const std::string &k : regprobe::Subkeys(Hkcr("CLSID"))) classes += (k == kClsid);
  EXPECT_EQ(classes, 1u);
}

TEST_F(RegistrationTest, UnregisterRemovesClassAndProgIdsButKeepsClsid) {
  ASSERT_TRUE(regprobe::SetString(Hkcr(kOtherClass), "", "Other"));
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_TRUE(regprobe::KeyExists(Hkcr("CLSID")));
  EXPECT_TRUE(regprobe::KeyExists(Hkcr(kOtherClass)));
  EXPECT_FALSE(regprobe::KeyExists(Hkcr(std::string("CLSID\\") + kClsid)));
  EXPECT_FALSE(regprobe::KeyExists(Hkcr("Collaboration.Collaborator.1")));
  EXPECT_FALSE(regprobe::KeyExists(Hkcr("Collaboration.Collaborator")));
  EXPECT_FALSE(regprobe::KeyExists(Hkcr(std::string("TypeLib\\") + kLibid)));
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

TEST_F(RegistrationTest, ScriptIsTheShippedRegistrationResource) {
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
