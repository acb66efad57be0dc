// The host COM layer's own rules: BSTR layout, object creation, interlocked counters.
#include <gtest/gtest.h>

#include <hostwin/com.h>

#include <thread>
#include <vector>

namespace {

TEST(HostBstr, CarriesAByteCountPrefixAndATerminator) {
  long live = hostwin::com::live_bstr_count();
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
  EXPECT_EQ(hostwin::com::live_bstr_count(), live + 3);
  SysFreeString(s);
  SysFreeString(embedded);
  SysFreeString(blank);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  hostwin::com::set_allocation_failure(true);
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
  hostwin::com::set_allocation_failure(false);
  EXPECT_EQ(hostwin::com::live_bstr_count(), live);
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
