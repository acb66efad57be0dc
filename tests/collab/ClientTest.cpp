// An outside client: loads libcvkcollab.so as COM would, knows nothing but Collaboration.h and
// the four exports, and reaches Collaborator through DllGetClassObject alone.
#include <gtest/gtest.h>

#include <initguid.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include <CollabExtensionHost.h>

#include "Collaboration.h"
#include "CollabTestSupport.h"
#include "RegistryProbe.h"

namespace {

// Loads the module afresh for each test, looks up its entry points by name and closes it
// afterwards. The tests create a broker through the class factory or CoCreateInstance, drive it
// with fake callbacks or an extension class, and compare call logs, reference counts and attach
// counts. A test must release its objects before it ends, because TearDown expects the module to
// report that it can be unloaded.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the module's symbols out of global lookup.
    m_module = dlopen(COLLAB_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(m_module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(m_module, "DllCanUnloadNow"));
    registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(m_module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(m_module, "DllUnregisterServer"));
    ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so both pointers may still be
    // null.
    if (canUnloadNow) {
      EXPECT_EQ(canUnloadNow(), S_OK);
    }
    if (m_module) dlclose(m_module);
  }

  void *m_module = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

TEST_F(ClientTest, ExportsExactlyTheFourEntryPoints) {
  for (const char *hidden : {"DllMain", "AtlModuleInit", "AtlInternalQueryInterface", "_pAtlModule"})
    EXPECT_EQ(dlsym(m_module, hidden), nullptr) << hidden;
}

TEST_F(ClientTest, TwoComponentsMeetThroughOneCollaborator) {
  EXPECT_EQ(canUnloadNow(), S_OK);
  IClassFactory *cf = nullptr;
  ASSERT_EQ(getClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&cf)), S_OK);
  ICollaborator *broker = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_ICollaborator, reinterpret_cast<void **>(&broker)), S_OK);
  cf->Release();
  // The factory is already released, so the broker alone must keep the module loaded.
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  CallLog log;
  FakeCallback a("A", &log), bComp("B", &log);
  ULONG cookie = 0;
  // Unk() differs from the callback pointer, so the broker has to query for ICollaboratorCallback.
  EXPECT_EQ(broker->CollabSubscribe(42, bComp.Unk(), &cookie), S_OK);
  EXPECT_EQ(broker->CollabPublish(42, a.Unk()), S_OK);
  a.m_value = 7;
  int v = 0;
  EXPECT_EQ(broker->CollabPublisherGetValue(42, &v), S_OK);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(broker->CollabPostMessage(42), S_OK);
  EXPECT_EQ(broker->CollabPublisherPutValue(42, 9), S_OK);
  // Publishing logs the first B, the read A.GetValue(42), the post A then B, and the write
  // A.PutValue(42) then B: the publisher comes before the subscriber.
  EXPECT_EQ(log.Take(), "B,A.GetValue(42),A,B,A.PutValue(42),B");
  EXPECT_EQ(broker->CollabCancelSubscriptionAll(cookie), S_OK);
  EXPECT_EQ(broker->Shutdown(), S_OK);
  // One is the test's own initial reference, so the broker kept none on either stack object.
  EXPECT_EQ(a.Refs(), 1);
  EXPECT_EQ(bComp.Refs(), 1);
  EXPECT_EQ(broker->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ClientTest, RegistrationNamesTheLibrarysRealPathAndCoCreateInstanceFindsIt) {
  ASSERT_EQ(registerServer(), S_OK);
  char real[PATH_MAX];
  // The registered path must equal the resolved one, with symbolic links and relative parts
  // removed.
  ASSERT_NE(realpath(COLLAB_MODULE_PATH, real), nullptr);
  std::string server;
  EXPECT_TRUE(regprobe::GetString(
      "HKEY_CLASSES_ROOT\\CLSID\\{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}\\InprocServer32", "", &server));
  EXPECT_EQ(server, real);

  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ICollaborator *broker = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator,
                             reinterpret_cast<void **>(&broker)),
            S_OK);
  ASSERT_NE(broker, nullptr);
  EXPECT_EQ(broker->Release(), 0u);
  // Starts non-null, so the null check below proves that the failed call cleared the output.
  void *none = SentinelPtr();
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_LOCAL_SERVER, IID_ICollaborator, &none),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none, nullptr);
  CoUninitialize();

  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(regprobe::KeyExists("HKEY_CLASSES_ROOT\\CLSID\\{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}"));
}

TEST_F(ClientTest, FirstPostingOf3000AttachesTheExtensionServer) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CollabExtensionRegisterClass(), S_OK);
  // Only differences from this baseline count, so earlier attaches do not matter.
  LONG before = CollabExtensionAttachCount();
  IClassFactory *cf = nullptr;
  ASSERT_EQ(getClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&cf)), S_OK);
  ICollaborator *broker = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_ICollaborator, reinterpret_cast<void **>(&broker)), S_OK);
  cf->Release();
  EXPECT_EQ(broker->CollabPostMessage(3000), S_OK);
  EXPECT_EQ(broker->CollabPostMessage(3000), S_OK);
  // Two posts, one attach: the second post reuses the extension.
  EXPECT_EQ(CollabExtensionAttachCount(), before + 1);
  EXPECT_EQ(broker->Shutdown(), S_OK);
  EXPECT_EQ(broker->CollabPostMessage(3000), S_OK);
  // Shutdown leaves the broker usable but drops the extension, so the next post attaches again.
  EXPECT_EQ(CollabExtensionAttachCount(), before + 2);
  EXPECT_EQ(broker->Release(), 0u);  // releases the extension object
  CollabExtensionUnregisterClass();
  CoUninitialize();
}

}  // namespace
