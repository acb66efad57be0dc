// DllCanUnloadNow through LoadLibrary and GetProcAddress, as COM itself reaches the module.
// Runs in a process of its own (the stage filters UnloadNow.*) so that the module is not yet
// loaded when each test starts and is really unloaded when it ends.
#include <gtest/gtest.h>

#include "ComClient.h"

namespace {

template <class F>
F Export(HMODULE module, const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class UnloadNow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = InprocServerOf(kCollaboratorClsid);
    ASSERT_NE(m_path, "") << "cvkcollab.dll is not registered";
    ASSERT_EQ(GetModuleHandleA(m_path.c_str()), nullptr) << "the module is loaded already";
    m_module = LoadLibraryA(m_path.c_str());
    ASSERT_NE(m_module, nullptr) << m_path;
    canUnloadNow = Export<LPFNCANUNLOADNOW>(m_module, "DllCanUnloadNow");
    getClassObject = Export<LPFNGETCLASSOBJECT>(m_module, "DllGetClassObject");
    ASSERT_TRUE(canUnloadNow && getClassObject);
  }
  void TearDown() override {
    if (!m_module) return;
    EXPECT_EQ(canUnloadNow(), S_OK);
    FreeLibrary(m_module);
    EXPECT_EQ(GetModuleHandleA(m_path.c_str()), nullptr) << "still loaded";
  }

  Ref<IClassFactory> Factory() {
    Ref<IClassFactory> cf;
    EXPECT_EQ(getClassObject(CLSID_Collaborator, IID_IClassFactory, cf.Put()), S_OK);
    return cf;
  }

  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;

 private:
  std::string m_path;
  HMODULE m_module = nullptr;
};

TEST_F(UnloadNow, FollowsTheFactoryClientsTheObjectsAndTheServerLocks) {
  EXPECT_EQ(canUnloadNow(), S_OK);  // right after loading

  Ref<IClassFactory> cf = Factory();
  ASSERT_TRUE(cf);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // a client holds the factory
  IUnknown *second = nullptr;
  ASSERT_EQ(getClassObject(CLSID_Collaborator, IID_IUnknown, reinterpret_cast<void **>(&second)), S_OK);
  EXPECT_EQ(static_cast<void *>(second), static_cast<void *>(cf.Get()));  // the one cached factory
  EXPECT_EQ(second->Release(), 2u);  // two client references counted once
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  Ref<ICollaborator> broker;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_ICollaborator, broker.Put()), S_OK);
  cf.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the object is alive
  void *refused = Sentinel();
  Factory()->CreateInstance(nullptr, IID_ICollaboratorCallback, &refused);
  EXPECT_EQ(refused, nullptr);
  broker.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);  // the factory lives on in the module alone

  cf = Factory();
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  cf.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // locked
  cf = Factory();
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);
  cf.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);

  cf = Factory();
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);  // a lone unlock: below zero, not "idle"
  cf.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  Factory()->LockServer(TRUE);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// The factory's count and the lock count change together, under threads that share it.
TEST_F(UnloadNow, FactoryReferencesFromSeveralThreadsBalance) {
  Ref<IClassFactory> cf = Factory();
  ASSERT_TRUE(cf);
  IClassFactory *shared = cf.Get();
  ASSERT_TRUE(RunOnThread(
      [shared] {
        for (int i = 0; i < 20000; ++i) {
          shared->AddRef();
          shared->Release();
        }
      },
      4));
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(cf->AddRef(), 3u);  // the module's reference, the test's and this one
  cf->Release();
  cf.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(UnloadNow, OnlyTheCollaboratorClassIsServed) {
  void *out = Sentinel();
  EXPECT_EQ(getClassObject(CLSID_CollabExtension, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
