// The host COM layer's own rules: BSTR layout, the malloc spy, object creation, class objects,
// interlocked counters.
#include <gtest/gtest.h>

#include <hostwin/com.h>

#include "TaskMemoryWatch.h"
#include "TestObjects.h"

#include <thread>
#include <vector>

namespace {

TEST(HostBstr, CarriesAByteCountPrefixAndATerminator) {
  TaskMemoryWatch memory;
  ASSERT_TRUE(memory.Registered());
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE *>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  BSTR blank = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(SysStringLen(blank), 2u);
  EXPECT_EQ(memory.Live(), 3);
  SysFreeString(s);
  SysFreeString(embedded);
  SysFreeString(blank);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  memory.FailAllocations(true);
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  memory.FailAllocations(false);
  EXPECT_EQ(memory.Live(), 0);
}

TEST(HostMallocSpy, StaysUntilTheLastOfItsBlocksIsFreed) {
  void *before = CoTaskMemAlloc(4);  // allocated without a spy: not the spy's to count
  BSTR kept = nullptr;
  {
    TaskMemoryWatch memory;
    ASSERT_TRUE(memory.Registered());
    TaskMemoryWatch second;
    EXPECT_FALSE(second.Registered());  // one spy at a time
    CoTaskMemFree(before);
    EXPECT_EQ(memory.Live(), 0);
    kept = SysAllocString(u"kept");
    EXPECT_EQ(memory.Live(), 1);
  }  // revoked with a block live: the spy stays registered
  TaskMemoryWatch refused;
  EXPECT_FALSE(refused.Registered());
  SysFreeString(kept);  // the last block: now the spy goes
  TaskMemoryWatch after;
  EXPECT_TRUE(after.Registered());
}

TEST(HostCoCreateInstance, RefusesWhatTheRealOneRefuses) {
  const CLSID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, 0x100000, IID_IUnknown, &p), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  CoUninitialize();
  CoUninitialize();
}

// Counts its references; serves nothing but itself.
class CountedFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    return QuerySingleInterface<IClassFactory>(this, IID_IClassFactory, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP CreateInstance(IUnknown *, REFIID, void **ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  long refs = 0;
};

TEST(HostClassObjects, RegisteredObjectServesUntilRevoked) {
  const CLSID clsid = {0x12345678, 0x9, 0xa, {1, 2, 3, 4, 5, 6, 7, 8}};
  CountedFactory older, newer;
  DWORD cookie = 0, cookie2 = 0;
  EXPECT_EQ(CoRegisterClassObject(clsid, &older, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CoRegisterClassObject(clsid, &older, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_EQ(older.refs, 1);  // held while registered
  ASSERT_EQ(CoRegisterClassObject(clsid, &newer, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie2), S_OK);
  EXPECT_NE(cookie, cookie2);
  IClassFactory *cf = nullptr;
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&cf)),
            S_OK);
  EXPECT_EQ(cf, &newer);
  cf->Release();
  void *p = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), E_NOTIMPL);
  EXPECT_EQ(CoRevokeClassObject(cookie2), S_OK);
  EXPECT_EQ(newer.refs, 0);
  EXPECT_EQ(CoRevokeClassObject(cookie2), E_INVALIDARG);
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&cf)),
            S_OK);
  EXPECT_EQ(cf, &older);
  cf->Release();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(older.refs, 0);
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
  // Leaving COM takes the thread's registrations with it.
  ASSERT_EQ(CoRegisterClassObject(clsid, &older, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  CoUninitialize();
  EXPECT_EQ(older.refs, 0);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  CoUninitialize();
}

TEST(HostGuid, StringsRoundTrip) {
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(IID_IClassFactory, text, 39), 39);
  EXPECT_EQ(hostwin::com::narrow(text), "{00000001-0000-0000-C000-000000000046}");
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, IID_IClassFactory));
  EXPECT_EQ(StringFromGUID2(IID_IClassFactory, text, 38), 0);
  EXPECT_EQ(CLSIDFromString(u"{nonsense}", &back), CO_E_CLASSSTRING);
}

TEST(HostInterlocked, CountsExactlyAcrossThreads) {
  LONG counter = 0;
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long guarded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&counter);
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);  // recursive, as on Windows
        ++guarded;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  for (auto &t : threads) t.join();
  DeleteCriticalSection(&cs);
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(guarded, 40000);
  EXPECT_EQ(InterlockedDecrement(&counter), 39999);
}

}  // namespace
