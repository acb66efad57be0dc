// cvkcollab.dll as a registered COM class under Wine: creation by class id and ProgID, the
// exchange of two components through one broker, every value kind across the DLL boundary,
// aggregation and the QueryInterface rules.
#include <gtest/gtest.h>

#include <initguid.h>

#include "ComClient.h"

#include <memory>

std::string ClassesRootDefault(const std::string &subKey) {
  char data[MAX_PATH * 2];
  LONG size = sizeof data;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, subKey.c_str(), data, &size) != ERROR_SUCCESS) return std::string();
  return std::string(data, strnlen(data, sizeof data));
}

std::string InprocServerOf(const char *clsidText) {
  return ClassesRootDefault(std::string("CLSID\\") + clsidText + "\\InprocServer32");
}

namespace {

Ref<ICollaborator> NewBroker() {
  Ref<ICollaborator> broker;
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator, broker.Put()),
            S_OK);
  return broker;
}

// ---- Creation ---------------------------------------------------------------------------------

struct ProgIdCase {
  const char *progId;
};

class CreationByProgId : public ::testing::TestWithParam<ProgIdCase> {};

TEST_P(CreationByProgId, NamesTheCollaboratorClassAndCreatesABroker) {
  std::wstring progId(GetParam().progId, GetParam().progId + strlen(GetParam().progId));
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Collaborator));
  Ref<IUnknown> unk;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unk.Put()), S_OK);
  Ref<ICollaborator> broker;
  EXPECT_EQ(unk->QueryInterface(IID_ICollaborator, broker.Put()), S_OK);
  EXPECT_EQ(static_cast<void *>(broker.Get()), static_cast<void *>(unk.Get()));
}

INSTANTIATE_TEST_SUITE_P(ProgIds, CreationByProgId,
                         ::testing::Values(ProgIdCase{"Collaboration.Collaborator.1"},
                                           ProgIdCase{"Collaboration.Collaborator"}),
                         [](const auto &info) {
                           std::string n = info.param.progId;
                           for (char &c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

TEST(Creation, EveryCreationMakesANewBrokerFromTheRegisteredFile) {
  EXPECT_NE(InprocServerOf(kCollaboratorClsid), "");
  Ref<ICollaborator> one = NewBroker(), two = NewBroker();
  ASSERT_TRUE(one && two);
  EXPECT_NE(one.Get(), two.Get());
  EXPECT_NE(GetModuleHandleA("cvkcollab.dll"), nullptr);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Collaborator, &progId), S_OK);
  EXPECT_STREQ(progId, L"Collaboration.Collaborator.1");
  CoTaskMemFree(progId);
}

TEST(Creation, RefusalsLeaveTheOutPointerNull) {
  struct Case {
    const char *what;
    DWORD context;
    const IID *iid;
    HRESULT expected;
  } cases[] = {
      {"callback interface", CLSCTX_INPROC_SERVER, &IID_ICollaboratorCallback, E_NOINTERFACE},
      {"IDispatch", CLSCTX_INPROC_SERVER, &IID_IDispatch, E_NOINTERFACE},
  };
  for (const Case &c : cases) {
    void *out = Sentinel();
    EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, c.context, *c.iid, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  Ref<IClassFactory> cf;
  ASSERT_EQ(CoGetClassObject(CLSID_Collaborator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, cf.Put()), S_OK);
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_ICollaborator, nullptr), E_POINTER);
}

// The module that holds the code behind an interface pointer.
HMODULE ModuleOf(const void *p) {
  MEMORY_BASIC_INFORMATION info{};
  const void *const *vtable = *static_cast<const void *const *const *>(p);
  if (VirtualQuery(vtable[0], &info, sizeof info) == 0) return nullptr;
  return static_cast<HMODULE>(info.AllocationBase);
}

// "Both": a client in the multithreaded apartment gets the object itself, not a proxy.
TEST(Creation, AMultithreadedClientGetsADirectPointer) {
  struct Result {
    HRESULT init = kSentinelHr, create = kSentinelHr;
    HMODULE code = nullptr;
  } result;
  ASSERT_TRUE(RunOnThread([&result] {
    result.init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ICollaborator *broker = nullptr;
    result.create = CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator,
                                     reinterpret_cast<void **>(&broker));
    if (broker) {
      result.code = ModuleOf(broker);
      broker->Release();
    }
    CoUninitialize();
  }));
  EXPECT_EQ(result.init, S_OK);
  EXPECT_EQ(result.create, S_OK);
  EXPECT_EQ(result.code, GetModuleHandleA("cvkcollab.dll"));
}

// Neither interface has a proxy: a broker cannot be handed to another apartment, the object is
// for the thread that made it.
TEST(Creation, MarshallingToAnotherApartmentFailsWithNoInterface) {
  ICollaborator *broker = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator,
                             reinterpret_cast<void **>(&broker)),
            S_OK);
  IStream *stream = reinterpret_cast<IStream *>(Sentinel());
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ICollaborator, broker, &stream), E_NOINTERFACE);
  EXPECT_EQ(stream, nullptr);
  broker->Release();
}

// What the host build's COM layer refuses, the real runtime refuses with the same codes.
TEST(RealCom, RefusesWhatTheHostLayerRefuses) {
  const CLSID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Result {
    HRESULT hr = kSentinelHr;
    void *out = Sentinel();
  } before;
  ASSERT_TRUE(RunOnThread([&before] {  // a thread that never initialised COM
    before.hr = CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &before.out);
  }));
  EXPECT_EQ(before.hr, CO_E_NOTINITIALIZED);
  EXPECT_EQ(before.out, nullptr);

  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // this thread's apartment exists already
  CoUninitialize();
  void *p = Sentinel();
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

// ---- QueryInterface ---------------------------------------------------------------------------

TEST(QueryInterface, AnswersIUnknownAndICollaboratorWithOnePointerAndNothingElse) {
  Ref<ICollaborator> broker = NewBroker();
  ASSERT_TRUE(broker);
  Ref<IUnknown> unk;
  Ref<ICollaborator> again;
  EXPECT_EQ(broker->QueryInterface(IID_IUnknown, unk.Put()), S_OK);
  EXPECT_EQ(broker->QueryInterface(IID_ICollaborator, again.Put()), S_OK);
  EXPECT_EQ(static_cast<void *>(unk.Get()), static_cast<void *>(broker.Get()));
  EXPECT_EQ(again.Get(), broker.Get());
  for (const IID *iid : {&IID_ICollaboratorCallback, &IID_IDispatch, &IID_IClassFactory, &IID_ICollabExtension}) {
    void *out = Sentinel();
    EXPECT_EQ(broker->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  unk.Reset();
  again.Reset();
  EXPECT_EQ(broker->AddRef(), 2u);
  EXPECT_EQ(broker->Release(), 1u);  // the test's own reference remains
}

// ---- One exchange through the broker ----------------------------------------------------------

TEST(Exchange, TwoComponentsMeetThroughOneBroker) {
  Ref<ICollaborator> broker = NewBroker();
  ASSERT_TRUE(broker);
  std::string log;
  Component a("A", &log, 0x10), b("B", &log, 0x20);
  const int m = 42;

  // 1. B subscribes: its cookie is its pointer, the broker holds one reference.
  ULONG cookie = 0xdeadbeef;
  ASSERT_EQ(broker->CollabSubscribe(m, b.Unk(), &cookie), S_OK);
  EXPECT_EQ(cookie, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(b.Unk())));
  EXPECT_EQ(b.Refs(), 2);
  EXPECT_EQ(log, "");

  // 2. A publishes: B is told, and reads A's value from inside that call (3).
  int seen = 0;
  HRESULT seenHr = kSentinelHr;
  b.onReceive = [&](int message) { seenHr = broker->CollabPublisherGetValue(message, &seen); };
  a.value = 7;
  a.getResult = static_cast<HRESULT>(0x00040002);  // passed back unchanged
  ASSERT_EQ(broker->CollabPublish(m, a.Unk()), S_OK);
  EXPECT_EQ(log, "B,A.GetValue(42)");
  EXPECT_EQ(seenHr, static_cast<HRESULT>(0x00040002));
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(a.Refs(), 2);
  b.onReceive = nullptr;
  log.clear();

  // 4. A posting calls the publisher first, then every subscriber.
  Component c("C", &log);
  ULONG cookieC = 0;
  ASSERT_EQ(broker->CollabSubscribe(m, c.Unk(), &cookieC), S_OK);
  EXPECT_EQ(broker->CollabPostMessage(m), S_OK);
  EXPECT_EQ(log, "A,C,B");  // the most recent subscriber first
  log.clear();

  // 5. A write reaches A, then the subscribers; A's failure is not the caller's.
  a.putResult = E_FAIL;
  EXPECT_EQ(broker->CollabPublisherPutValue(m, 7), S_OK);
  EXPECT_EQ(a.lastValue, 7);
  EXPECT_EQ(log, "A.PutValue(42),C,B");
  log.clear();

  // 6. B leaves, Shutdown drops every list, the last Release destroys the broker.
  EXPECT_EQ(broker->CollabCancelSubscriptionAll(cookie), S_OK);
  EXPECT_EQ(b.Refs(), 1);
  EXPECT_EQ(broker->CollabPostMessage(m), S_OK);
  EXPECT_EQ(log, "A,C");
  EXPECT_EQ(broker->Shutdown(), S_OK);
  EXPECT_EQ(a.Refs(), 1);
  EXPECT_EQ(c.Refs(), 1);
  EXPECT_EQ(a.AddRefs(), a.Releases());
  EXPECT_EQ(b.AddRefs(), b.Releases());
  EXPECT_EQ(broker.Detach()->Release(), 0u);
}

TEST(Exchange, ValuesWithoutAPublisher) {
  Ref<ICollaborator> broker = NewBroker();
  ASSERT_TRUE(broker);
  std::string log;
  Component s("S", &log);
  int v = 99;
  EXPECT_EQ(broker->CollabPublisherGetValue(5, &v), S_FALSE);  // no entry
  EXPECT_EQ(broker->CollabPublisherPutValue(5, 1), S_FALSE);
  ULONG cookie;
  broker->CollabSubscribe(5, s.Unk(), &cookie);
  EXPECT_EQ(broker->CollabPublisherGetValue(5, &v), S_FALSE);  // entry without publisher
  EXPECT_EQ(broker->CollabPublisherPutValue(5, 1), S_OK);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(log, "");
  broker.Reset();  // destruction without Shutdown gives the subscriber back too
  EXPECT_EQ(s.Refs(), 1);
}

// ---- Every value kind across the DLL boundary -------------------------------------------------

// A broker with publisher P and subscriber S on one message.
class ValueKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    broker = NewBroker();
    ASSERT_TRUE(broker);
    ULONG cookie;
    ASSERT_EQ(broker->CollabSubscribe(kMessage, s.Unk(), &cookie), S_OK);
    ASSERT_EQ(broker->CollabPublish(kMessage, p.Unk()), S_OK);
    log.clear();
  }
  void TearDown() override {
    if (broker) broker->Shutdown();
    broker.Reset();
    EXPECT_EQ(p.Refs(), 1);
    EXPECT_EQ(s.Refs(), 1);
  }

  // A record handed in by value arrives byte for byte, gaps included; the publisher's changes
  // to its copy stay its own; the subscriber is told afterwards.
  template <class T>
  void CheckPut(HRESULT (STDMETHODCALLTYPE ICollaborator::*put)(int, T), const char *method, unsigned seed) {
    SCOPED_TRACE(method);
    auto record = std::make_unique<T>();
    FillPattern(record.get(), sizeof(T), seed);
    const std::string before = BytesOf(*record);
    EXPECT_EQ((broker.Get()->*put)(kMessage, *record), S_OK);
    EXPECT_EQ(p.lastBytes.size(), sizeof(T));
    EXPECT_TRUE(p.lastBytes == before) << "the publisher's copy differs from the caller's record";
    EXPECT_TRUE(BytesOf(*record) == before) << "the caller's record changed";
    EXPECT_EQ(log, std::string("P.") + method + "(-77),S");
    log.clear();
  }

  // The publisher fills the caller's own storage: every byte that the caller sees is the one the
  // publisher wrote.
  template <class T>
  void CheckGet(HRESULT (STDMETHODCALLTYPE ICollaborator::*get)(int, T *), const char *method) {
    SCOPED_TRACE(method);
    auto record = std::make_unique<T>();
    std::memset(record.get(), 0xEE, sizeof(T));
    auto expected = std::make_unique<T>();
    FillPattern(expected.get(), sizeof(T), kSeed);
    p.getResult = static_cast<HRESULT>(0x8004F00D);  // a failure passes back unchanged too
    EXPECT_EQ((broker.Get()->*get)(kMessage, record.get()), static_cast<HRESULT>(0x8004F00D));
    p.getResult = S_OK;
    EXPECT_EQ(p.lastPointer, record.get());
    EXPECT_TRUE(BytesOf(*record) == BytesOf(*expected));
    EXPECT_EQ(log, std::string("P.") + method + "(-77)");
    log.clear();
  }

  static constexpr int kMessage = -77;
  static constexpr unsigned kSeed = 0x61;
  std::string log;
  Component p{"P", &log, kSeed}, s{"S", &log};
  Ref<ICollaborator> broker;
};

TEST_F(ValueKinds, RecordsByValueArriveByteIdentical) {
  CheckPut(&ICollaborator::CollabPublisherPutRect, "PutRect", 1);
  CheckPut(&ICollaborator::CollabPublisherPutPalette, "PutPalette", 2);
  CheckPut(&ICollaborator::CollabPublisherPutPixel, "PutPixel", 3);
  CheckPut(&ICollaborator::CollabPublisherPutPoint, "PutPoint", 4);
  CheckPut(&ICollaborator::CollabPublisherPutTonemap, "PutTonemap", 5);
  CheckPut(&ICollaborator::CollabPublisherPutTable, "PutTable", 6);
}

TEST_F(ValueKinds, RecordsReadIntoTheCallersStorage) {
  CheckGet(&ICollaborator::CollabPublisherGetRect, "GetRect");
  CheckGet(&ICollaborator::CollabPublisherGetPalette, "GetPalette");
  CheckGet(&ICollaborator::CollabPublisherGetPixel, "GetPixel");
  CheckGet(&ICollaborator::CollabPublisherGetPoint, "GetPoint");
  CheckGet(&ICollaborator::CollabPublisherGetTonemap, "GetTonemap");
  CheckGet(&ICollaborator::CollabPublisherGetTransformMap, "GetTransformMap");
  CheckGet(&ICollaborator::CollabPublisherGetTable, "GetTable");
}

TEST_F(ValueKinds, HistogramIsTheCallersOwnArray) {
  std::vector<int> histogram(4096);
  for (int i = 0; i < 4096; ++i) histogram[i] = i * 3 - 5000;
  const std::string before(reinterpret_cast<const char *>(histogram.data()), 4096 * sizeof(int));
  EXPECT_EQ(broker->CollabPublisherPutHistogram(kMessage, histogram.data()), S_OK);
  EXPECT_EQ(p.lastPointer, histogram.data());
  EXPECT_TRUE(p.lastBytes == before);
  EXPECT_EQ(histogram[4095], -4095);  // the publisher's change shows in the caller's array
  EXPECT_EQ(log, "P.PutHistogram(-77),S");
  log.clear();

  std::vector<int> read(4096, 0x0EEEEEEE), expected(4096);
  FillPattern(expected.data(), 4096 * sizeof(int), kSeed);
  EXPECT_EQ(broker->CollabPublisherGetHistogram(kMessage, read.data()), S_OK);
  EXPECT_EQ(p.lastPointer, read.data());
  EXPECT_EQ(read, expected);
}

TEST_F(ValueKinds, MatrixOfEighteenDoubles) {
  double matrix[18];
  for (int i = 0; i < 18; ++i) matrix[i] = -1.5 * i + 1e-300;
  EXPECT_EQ(broker->CollabPublisherPutMatrix(kMessage, matrix), S_OK);
  EXPECT_EQ(p.lastPointer, matrix);
  EXPECT_EQ(p.lastMatrix, std::vector<double>(matrix, matrix + 18));
  double read[19];
  read[18] = 12345.0;
  EXPECT_EQ(broker->CollabPublisherGetMatrix(kMessage, read), S_OK);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(read[i], kSeed + i / 8.0) << i;
  EXPECT_EQ(read[18], 12345.0);  // 18 values, not one more
}

TEST_F(ValueKinds, ValueAndStringAndLogicalPalette) {
  p.value = -123456789;
  int v = 0;
  EXPECT_EQ(broker->CollabPublisherGetValue(kMessage, &v), S_OK);
  EXPECT_EQ(v, -123456789);
  EXPECT_EQ(broker->CollabPublisherPutValue(kMessage, INT_MIN), S_OK);
  EXPECT_EQ(p.lastValue, INT_MIN);

  // [in] BSTR: the caller's string itself; [out] BSTR*: the publisher's allocation, freed here.
  BSTR text = SysAllocStringLen(L"a\0b\u00fc", 4);
  EXPECT_EQ(broker->CollabPublisherPutString(kMessage, text), S_OK);
  EXPECT_EQ(p.lastPointer, text);
  EXPECT_EQ(p.lastString, std::wstring(L"a\0b\u00fc", 4));
  SysFreeString(text);
  BSTR out = nullptr;
  EXPECT_EQ(broker->CollabPublisherGetString(kMessage, &out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, L"Pictora \u00e9t\u00e9 2050");
  EXPECT_EQ(SysStringByteLen(out), 2u * 16u);
  SysFreeString(out);

  tagLOGPALETTE *table = static_cast<tagLOGPALETTE *>(Sentinel());
  EXPECT_EQ(broker->CollabPublisherGetLogPalette(kMessage, &table), S_OK);
  EXPECT_EQ(table, &p.logPalette.header);  // the publisher's palette, not a copy
  log.clear();
}

// ---- Aggregation through CoCreateInstance -----------------------------------------------------

TEST(Aggregation, TheInnerBrokerCountsOnTheOuterObject) {
  Outer outer;
  void *refused = Sentinel();
  EXPECT_EQ(CoCreateInstance(CLSID_Collaborator, &outer, CLSCTX_INPROC_SERVER, IID_ICollaborator, &refused),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(outer.refs, 1u);

  ASSERT_EQ(CoCreateInstance(CLSID_Collaborator, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void **>(&outer.inner)),
            S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_EQ(outer.refs, 1u);

  IUnknown *self = nullptr;
  EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&self)), S_OK);
  EXPECT_EQ(self, outer.inner);  // its own IUnknown answers IUnknown with itself
  EXPECT_EQ(self->Release(), 1u);

  ICollaborator *col = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&col)), S_OK);
  EXPECT_NE(static_cast<void *>(col), static_cast<void *>(outer.inner));
  EXPECT_EQ(outer.refs, 2u);
  EXPECT_EQ(col->AddRef(), 3u);  // the outer object's count
  EXPECT_EQ(outer.refs, 3u);
  EXPECT_EQ(col->Release(), 2u);
  IUnknown *identity = nullptr;
  EXPECT_EQ(col->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown *>(&outer));
  identity->Release();
  void *cb = Sentinel();
  EXPECT_EQ(col->QueryInterface(IID_ICollaboratorCallback, &cb), E_NOINTERFACE);
  EXPECT_EQ(cb, nullptr);

  std::string log;
  Component s("S", &log);
  ULONG cookie;
  EXPECT_EQ(col->CollabSubscribe(9, s.Unk(), &cookie), S_OK);
  EXPECT_EQ(col->CollabPostMessage(9), S_OK);
  EXPECT_EQ(log, "S");
  col->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(s.Refs(), 1);
}

}  // namespace
