// Registration: the module's script applied and reversed over the registry, the type library's
// keys, and the shipped script's form.
#include <gtest/gtest.h>

#include <atlbase.h>
#ifndef _WIN32
#include <atlhost.h>
#include <hostwin/registry.h>
#endif

#include <fstream>
#include <sstream>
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

// Running out of memory, in the words of the layer that saw it: our code, the registry (the
// host's simulated one runs in this process) or the type library's registration, which reports
// any registry failure as TYPE_E_REGISTRYACCESS. E_OUTOFMEMORY for any other result.
HRESULT OutOfMemoryAsSeen(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) || hr == TYPE_E_REGISTRYACCESS ? hr : E_OUTOFMEMORY;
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

// Registering or unregistering one class of the object map touches that class only; the module
// has one, so naming any other changes nothing.
TEST_F(RegistrationTest, AClassTheMapDoesNotHoldIsNeitherRegisteredNorUnregistered) {
  const std::string before = [] {
    std::string v;
    regprobe::GetString(Hkcr(std::string("CLSID\\") + kClsid), "", &v);
    return v;
  }();
  ASSERT_EQ(before, "");
  EXPECT_EQ(AtlModuleRegisterServer(_pAtlModule, FALSE, &CLSID_CollabExtension), S_OK);
  EXPECT_FALSE(regprobe::KeyExists(Hkcr(std::string("CLSID\\") + kClsid)));
  EXPECT_FALSE(regprobe::KeyExists(Hkcr("Collaboration.Collaborator")));
  ASSERT_EQ(AtlModuleRegisterServer(_pAtlModule, FALSE, &CLSID_Collaborator), S_OK);
  EXPECT_EQ(AtlModuleUnregisterServerEx(_pAtlModule, FALSE, &CLSID_CollabExtension), S_OK);
  EXPECT_EQ(Default(std::string("CLSID\\") + kClsid + "\\ProgID"), "Collaboration.Collaborator.1");
  EXPECT_EQ(AtlModuleUnregisterServerEx(_pAtlModule, FALSE, &CLSID_Collaborator), S_OK);
  EXPECT_FALSE(regprobe::KeyExists(Hkcr(std::string("CLSID\\") + kClsid)));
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
    EXPECT_EQ(hr, OutOfMemoryAsSeen(hr)) << "after " << skip << " allocations";
  }
  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Default(std::string("CLSID\\") + kClsid + "\\ProgID"), "Collaboration.Collaborator.1");
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

// ---- A registration that fails is taken back ----------------------------------------------

// The registry as a test compares it: on the host all of it; over the real registry the keys the
// registration writes, and the class beside ours.
void DumpTree(const std::string &path, std::ostringstream *out) {
  if (!regprobe::KeyExists(path)) return;
  *out << "[" << path << "]\n";
  for (const regprobe::Value &v : regprobe::Values(path)) {
    *out << '"' << v.name << "\"=" << v.type << ':';
    for (BYTE b : v.data) *out << ' ' << static_cast<int>(b);
    *out << '\n';
  }
  for (const std::string &k : regprobe::Subkeys(path)) DumpTree(path + "\\" + k, out);
}

std::string RegistryNow() {
#ifndef _WIN32
  return hostwin::reg::save_reg_text();
#else
  std::ostringstream out;
  for (std::string key : {std::string("Collaboration.Collaborator.1"), std::string("Collaboration.Collaborator"),
                          std::string("CLSID\\") + kClsid, std::string("TypeLib\\") + kLibid, std::string(kOtherClass)})
    DumpTree(Hkcr(key), &out);
  return out.str();
#endif
}

// What the registry holds before the registration that fails.
struct PriorState {
  const char *name;
  void (*stage)();
};

// A failing case names the state it started from.
void PrintTo(const PriorState &state, std::ostream *os) { *os << state.name; }

void NothingOfOurs() { ASSERT_TRUE(regprobe::SetString(Hkcr(kOtherClass), "", "Other")); }

// The module registered from elsewhere, with more under its class key than the script writes.
void AnEarlierRegistration() {
  NothingOfOurs();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string cls = std::string("CLSID\\") + kClsid;
  ASSERT_TRUE(regprobe::SetString(Hkcr(cls + "\\InprocServer32"), "", "C:\\Old\\cvkcollab.dll"));
  ASSERT_TRUE(regprobe::SetString(Hkcr(cls + "\\Stale\\Deeper"), "Left", "by an older version"));
  ASSERT_TRUE(regprobe::SetString(Hkcr("Collaboration.Collaborator\\CurVer"), "", "Collaboration.Collaborator.0"));
}

// Keys of the same names that another program wrote: values the script overwrites, values and
// keys it never names, and another version of the type library.
void ForeignKeysOfTheSameNames() {
  NothingOfOurs();
  ASSERT_TRUE(regprobe::SetString(Hkcr("Collaboration.Collaborator"), "", "Someone Else's Class"));
  ASSERT_TRUE(regprobe::SetString(Hkcr("Collaboration.Collaborator"), "Vendor", "Other"));
  ASSERT_TRUE(regprobe::SetString(Hkcr(std::string("CLSID\\") + kClsid + "\\Implemented Categories\\{00000000-0000-0000-0000-000000000001}"), "", ""));
  ASSERT_TRUE(regprobe::SetString(Hkcr(std::string("TypeLib\\") + kLibid + "\\2.0"), "", "Another version"));
}

class FailedRegistrationTest : public RegistrationTest, public ::testing::WithParamInterface<PriorState> {
 protected:
  // Stages the prior state afresh. (A registration leaves levels above the keys it names, such
  // as TypeLib, which the host's registry lacks at first: the host's is loaded back whole.)
  void Stage() {
#ifndef _WIN32
    if (!m_before.empty()) {
      hostwin::reg::reset();
      ASSERT_TRUE(hostwin::reg::load_reg_text(m_before));
      return;
    }
#endif
    RemoveKeys();
    GetParam().stage();
  }
  // Stages the prior state, then notes the registry before and after a registration that succeeds,
  // and how many allocations that registration takes.
  void SetUp() override {
    RegistrationTest::SetUp();
    // What the platform sets up once, on a process's first registration (the host's type library
    // reader compiles its patterns), is not the registration's to count.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    Stage();
    m_before = RegistryNow();
    alloc_hook::StartCounting();
    HRESULT hr = DllRegisterServer();
    m_allocations = alloc_hook::StopCounting();
    ASSERT_EQ(hr, S_OK);
    m_registered = RegistryNow();
    ASSERT_NE(m_registered, m_before);
  }
  // A registration under a fault either succeeded in full or failed with `failure` and left the
  // registry as it found it.
  void Check(HRESULT hr, HRESULT failure, const std::string &fault) {
    if (hr == S_OK) {
      EXPECT_EQ(RegistryNow(), m_registered) << fault << ": succeeded, but not in full";
    } else {
      EXPECT_EQ(hr, failure) << fault;
      EXPECT_EQ(RegistryNow(), m_before) << fault << ": failed and left the registry changed";
    }
#ifndef _WIN32
    EXPECT_EQ(hostwin::reg::open_handle_count(), 0u) << fault;
#endif
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << fault;
  }

  std::string m_before, m_registered;
  long m_allocations = 0;
};

TEST_P(FailedRegistrationTest, AtAnyAllocationLeavesTheRegistryAsItFoundIt) {
  ASSERT_GT(m_allocations, 0);
  int failures = 0;
  for (long skip = 0; skip <= m_allocations; ++skip) {
    Stage();
    HRESULT hr;
    {
      ScopedSingleAllocationFailure oom(skip);
      hr = DllRegisterServer();
    }
    failures += FAILED(hr);
    Check(hr, OutOfMemoryAsSeen(hr), "allocation " + std::to_string(skip) + " failed");
  }
  EXPECT_GT(failures, 0);
}

#ifndef _WIN32
// Every call the registration makes of the registry, failed one at a time (the host's registry
// stages it; the real one cannot).
TEST_P(FailedRegistrationTest, AtAnyRegistryCallLeavesTheRegistryAsItFoundIt) {
  int failures = 0;
  for (long n = 0;; ++n) {
    Stage();
    long calls = 0;
    std::string failed;
    hostwin::reg::set_fault_hook([&](const char *function, const std::string &argument) {
      if (calls++ != n) return false;
      failed = std::string(function) + "(\"" + argument + "\")";
      return true;
    });
    HRESULT hr = DllRegisterServer();
    hostwin::reg::set_fault_hook(nullptr);
    if (failed.empty()) {
      EXPECT_EQ(hr, S_OK);
      break;  // past the last call
    }
    failures += FAILED(hr);
    Check(hr, hr, "call " + std::to_string(n) + ", " + failed);
  }
  EXPECT_GT(failures, 20);
}
#endif

INSTANTIATE_TEST_SUITE_P(Before, FailedRegistrationTest,
                         ::testing::Values(PriorState{"NothingOfOurs", NothingOfOurs},
                                           PriorState{"AnEarlierRegistration", AnEarlierRegistration},
                                           PriorState{"ForeignKeysOfTheSameNames", ForeignKeysOfTheSameNames}),
                         [](const auto &info) { return std::string(info.param.name); });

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
