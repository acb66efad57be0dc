// The extension object that the broker creates through the real CoCreateInstance on the first
// posting of message 3000: a class object of the test's own (CoRegisterClassObject), the
// stand-in server registered in the registry, and no extension at all.
#include <gtest/gtest.h>

#include "ComClient.h"

namespace {

constexpr int kHook = 3000;

Ref<ICollaborator> NewBroker() {
  Ref<ICollaborator> broker;
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator, broker.Put()),
            S_OK);
  return broker;
}

// Records what it is attached with; may subscribe a component of its own to 3000 meanwhile.
class RecordingExtension : public HeapObject<ICollabExtension, &IID_ICollabExtension> {
 public:
  struct Script {
    std::string *log = nullptr;
    HRESULT attachResult = S_OK;
    Component *subscribeOnAttach = nullptr;
    IID riid{};
    IUnknown *broker = nullptr;
    int live = 0;
  };
  explicit RecordingExtension(Script *script) : m_script(script) { ++m_script->live; }
  ~RecordingExtension() override { --m_script->live; }
  STDMETHODIMP AttachCollaborator(REFIID riid, IUnknown *pCollaborator) override {
    m_script->riid = riid;
    m_script->broker = pCollaborator;
    *m_script->log += m_script->log->empty() ? "attach" : ",attach";
    if (m_script->subscribeOnAttach) {
      Ref<ICollaborator> broker;
      if (SUCCEEDED(pCollaborator->QueryInterface(IID_ICollaborator, broker.Put()))) {
        ULONG cookie;
        broker->CollabSubscribe(kHook, m_script->subscribeOnAttach->Unk(), &cookie);
      }
    }
    return m_script->attachResult;
  }

 private:
  Script *m_script;
};

class ExtensionFactory : public IClassFactory {
 public:
  explicit ExtensionFactory(RecordingExtension::Script *script) : m_script(script) {}
  virtual ~ExtensionFactory() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    return QuerySingleInterface<IClassFactory>(this, IID_IClassFactory, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    ++created;
    lastIid = riid;
    *ppv = nullptr;
    if (failCreate) return E_OUTOFMEMORY;
    if (outer) return CLASS_E_NOAGGREGATION;
    RecordingExtension *e = new RecordingExtension(m_script);
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  LONG refs = 1;
  int created = 0;
  bool failCreate = false;
  IID lastIid{};

 private:
  RecordingExtension::Script *m_script;
};

// CLSID_CollabExtension served by the test's own class object for the test's duration.
class ExtensionHook : public ::testing::Test {
 protected:
  void SetUp() override {
    script.log = &log;
    ASSERT_EQ(CoRegisterClassObject(CLSID_CollabExtension, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &m_cookie),
              S_OK);
    broker = NewBroker();
    ASSERT_TRUE(broker);
    ULONG cookie;
    ASSERT_EQ(broker->CollabPublish(kHook, p.Unk()), S_OK);
    ASSERT_EQ(broker->CollabSubscribe(kHook, s.Unk(), &cookie), S_OK);
  }
  void TearDown() override {
    broker.Reset();
    EXPECT_EQ(script.live, 0) << "an extension object was kept";
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
    EXPECT_EQ(factory.refs, 1);
    EXPECT_EQ(p.Refs(), 1);
    EXPECT_EQ(s.Refs(), 1);
    EXPECT_EQ(x.Refs(), 1);
  }

  std::string log;
  RecordingExtension::Script script;
  ExtensionFactory factory{&script};
  Component p{"P", &log}, s{"S", &log}, x{"X", &log};
  Ref<ICollaborator> broker;

 private:
  DWORD m_cookie = 0;
};

TEST_F(ExtensionHook, FirstPostingOf3000AttachesTheBrokerBeforeTheDelivery) {
  script.subscribeOnAttach = &x;
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  // X subscribed inside AttachCollaborator and receives the very posting that created it.
  EXPECT_EQ(log, "attach,P,X,S");
  EXPECT_TRUE(IsEqualIID(script.riid, IID_ICollaborator));
  EXPECT_EQ(script.broker, static_cast<IUnknown *>(broker.Get()));
  EXPECT_TRUE(IsEqualIID(factory.lastIid, IID_ICollabExtension));
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(script.live, 1);
  log.clear();

  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);  // attached: nothing more is made
  EXPECT_EQ(broker->CollabPostMessage(kHook + 1), S_OK);
  EXPECT_EQ(log, "P,X,S");
  EXPECT_EQ(factory.created, 1);

  EXPECT_EQ(broker->Shutdown(), S_OK);  // releases the extension
  EXPECT_EQ(script.live, 0);
  script.subscribeOnAttach = nullptr;
  log.clear();
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  EXPECT_EQ(log, "attach");  // a new extension; the lists went with Shutdown
  EXPECT_EQ(factory.created, 2);
}

TEST_F(ExtensionHook, FailedCreationOrAttachmentIsRetriedAndTheMessageStillDelivered) {
  factory.failCreate = true;
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  EXPECT_EQ(log, "P,S");
  EXPECT_EQ(factory.created, 1);
  log.clear();

  factory.failCreate = false;
  script.attachResult = E_FAIL;
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  EXPECT_EQ(log, "attach,P,S");
  log.clear();
  script.attachResult = S_OK;
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);  // the refused attachment is tried again
  EXPECT_EQ(log, "attach,P,S");
  EXPECT_EQ(factory.created, 3);
  EXPECT_LE(script.live, 2);
}

// No extension class anywhere: CoCreateInstance fails and the posting goes on as usual. (Wine
// asks its service for a local server first, some seconds per attempt: one posting here; the
// retry is the ExtensionHook tests'.)
TEST(ExtensionAbsent, PostingsOf3000AreDeliveredAndSucceed) {
  ASSERT_EQ(InprocServerOf(kExtensionClsid), "") << "the extension server is registered";
  void *none = Sentinel();
  EXPECT_EQ(CoCreateInstance(CLSID_CollabExtension, nullptr, CLSCTX_INPROC_SERVER, IID_ICollabExtension, &none),
            REGDB_E_CLASSNOTREG);
  Ref<ICollaborator> broker = NewBroker();
  ASSERT_TRUE(broker);
  std::string log;
  Component p("P", &log), s("S", &log);
  ULONG cookie;
  broker->CollabPublish(kHook, p.Unk());
  broker->CollabSubscribe(kHook, s.Unk(), &cookie);
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  EXPECT_EQ(log, "P,S");
  broker.Reset();
  EXPECT_EQ(p.Refs(), 1);
  EXPECT_EQ(s.Refs(), 1);
}

// The stand-in server from peers/extension, registered with regsvr32 by the stage: COM loads
// it on the first posting of 3000 and the broker holds its object until Shutdown.
TEST(ExtensionServer, IsLoadedOnTheFirstPostingOf3000AndHeldUntilShutdown) {
  const std::string server = InprocServerOf(kExtensionClsid);
  ASSERT_NE(server, "") << "the extension server is not registered";
  ASSERT_EQ(GetModuleHandleA(server.c_str()), nullptr);
  Ref<ICollaborator> broker = NewBroker();
  ASSERT_TRUE(broker);
  std::string log;
  Component s("S", &log);
  ULONG cookie;
  broker->CollabSubscribe(kHook, s.Unk(), &cookie);
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  EXPECT_EQ(log, "S");

  HMODULE ext = GetModuleHandleA(server.c_str());
  ASSERT_NE(ext, nullptr) << "CoCreateInstance did not load " << server;
  auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE *)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(ext, "DllCanUnloadNow")));
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the broker holds the extension object
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);
  EXPECT_EQ(broker->Shutdown(), S_OK);
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_EQ(broker->CollabPostMessage(kHook), S_OK);  // created anew after Shutdown
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  broker.Reset();  // destruction releases it
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_EQ(s.Refs(), 1);
}

}  // namespace
