// A scriptable extension class registered as a class object, and a broker fixture with it.
#pragma once
#include <functional>
#include <string>

#include "BrokerFixture.h"

// A scriptable extension class.
class FakeExtension : public ICollabExtension {
 public:
  explicit FakeExtension(CallLog *log) : m_log(log) { ++s_live; }
  virtual ~FakeExtension() { --s_live; }
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    return QuerySingleInterface<ICollabExtension>(this, IID_ICollabExtension, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_cRef;
    if (s_onRelease) s_onRelease(n);
    if (n == 0) {
      ++s_destroyed;
      delete this;
    }
    return n;
  }
  STDMETHODIMP AttachCollaborator(REFIID riid, IUnknown *pCollaborator) override {
    m_log->Add(std::string("attach:") + (IsEqualIID(riid, IID_ICollaborator) ? "ICollaborator" : "?"));
    s_lastBroker = pCollaborator;
    if (s_onAttach) s_onAttach(pCollaborator);
    return s_attachResult;
  }
  static inline HRESULT s_attachResult = S_OK;
  static inline int s_destroyed = 0;
  static inline int s_live = 0;
  static inline IUnknown *s_lastBroker = nullptr;
  static inline std::function<void(IUnknown *)> s_onAttach;
  static inline std::function<void(ULONG)> s_onRelease;  // after every Release, with the new count

 private:
  CallLog *m_log;
  ULONG m_cRef = 0;
};

class FakeExtensionFactory : public IClassFactory {
 public:
  explicit FakeExtensionFactory(CallLog *log) : m_log(log) {}
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    return QuerySingleInterface<IClassFactory>(this, IID_IClassFactory, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    ++created;
    if (failCreate) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    if (outer) return CLASS_E_NOAGGREGATION;
    FakeExtension *e = new FakeExtension(m_log);
    e->AddRef();
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  int created = 0;
  bool failCreate = false;

 private:
  CallLog *m_log;
};

class ExtensionTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    CoInitialize(nullptr);
    FakeExtension::s_attachResult = S_OK;
    FakeExtension::s_destroyed = 0;
    FakeExtension::s_onAttach = nullptr;
    FakeExtension::s_onRelease = nullptr;
    ASSERT_EQ(CoRegisterClassObject(CLSID_CollabExtension, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &registration),
              S_OK);
  }
  void TearDown() override {
    BrokerTest::TearDown();
    EXPECT_EQ(CoRevokeClassObject(registration), S_OK);
    FakeExtension::s_onAttach = nullptr;
    FakeExtension::s_onRelease = nullptr;
    EXPECT_EQ(FakeExtension::s_live, 0) << "the broker kept an extension object";
    CoUninitialize();
  }
  FakeExtensionFactory factory{&log};
  DWORD registration = 0;
};
