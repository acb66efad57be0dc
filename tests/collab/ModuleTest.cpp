// The module frame in process: class object, lock count, creation, aggregation, QueryInterface
// rules, allocation failure, and that dispatching allocates nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AllocationHook.h"
#include "BrokerFixture.h"
#include "CollabTestSupport.h"
#include "Collaborator.h"
#include "QuietCallback.h"

namespace {

CComPtr<IClassFactory> Factory() {
  CComPtr<IClassFactory> cf;
  EXPECT_EQ(DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&cf)), S_OK);
  return cf;
}

// Every test leaves the module as it found it: nothing alive, nothing locked.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllCanUnloadNow(), S_OK); }
  void TearDown() override { EXPECT_EQ(DllCanUnloadNow(), S_OK); }
};

TEST_F(ModuleTest, FactoryReferencesBeyondTheCachedOneKeepTheModuleBusy) {
  IClassFactory *cf = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&cf)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(cf->AddRef(), 3u);  // cache + two client references: still one lock
  IUnknown *again = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_Collaborator, IID_IUnknown, reinterpret_cast<void **>(&again)), S_OK);
  EXPECT_EQ(static_cast<void *>(again), static_cast<void *>(cf));  // one cached factory
  EXPECT_EQ(again->Release(), 3u);
  EXPECT_EQ(cf->Release(), 2u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(cf->Release(), 1u);  // back to the cache's reference: the factory lives on
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, ObjectsAndServerLocksCountWithoutFloor) {
  CComPtr<IClassFactory> cf = Factory();
  ICollaborator *obj = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_ICollaborator, reinterpret_cast<void **>(&obj)), S_OK);
  cf.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  cf = Factory();
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);  // a lone unlock: the count goes to -1
  CComPtr<IClassFactory> keep = cf;
  cf.Release();
  keep.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  Factory()->LockServer(7);  // any nonzero argument locks
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

struct CreateCase {
  const char *name;
  bool outer;
  const IID *iid;
  bool nullOut;
  HRESULT expected;
};

void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.name; }

class CreateInstanceTest : public ModuleTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateInstanceTest, RefusesWithTheContractsCodeAndANullOutPointer) {
  const CreateCase &c = GetParam();
  CallLog log;
  FakeCallback outer("outer", &log);
  void *out = SentinelPtr();
  EXPECT_EQ(Factory()->CreateInstance(c.outer ? outer.Unk() : nullptr, *c.iid, c.nullOut ? nullptr : &out),
            c.expected);
  if (!c.nullOut) {
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(outer.Refs(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateInstanceTest,
    ::testing::Values(CreateCase{"AggregatedWithoutIUnknown", true, &IID_ICollaborator, false, CLASS_E_NOAGGREGATION},
                      CreateCase{"CallbackInterface", false, &IID_ICollaboratorCallback, false, E_NOINTERFACE},
                      CreateCase{"ClassFactoryFromObject", false, &IID_IClassFactory, false, E_NOINTERFACE},
                      CreateCase{"NullOutPointer", false, &IID_ICollaborator, true, E_POINTER},
                      CreateCase{"AggregatedNullOutPointer", true, &IID_IUnknown, true, E_POINTER}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModuleTest, ClassObjectExistsForTheCollaboratorOnly) {
  void *out = SentinelPtr();
  EXPECT_EQ(DllGetClassObject(CLSID_CollabExtension, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = SentinelPtr();
  EXPECT_EQ(DllGetClassObject(CLSID_Collaborator, IID_ICollaborator, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleTest, PlainObjectAnswersIUnknownAndICollaboratorWithOnePointer) {
  ICollaborator *obj = nullptr;
  ASSERT_EQ(Factory()->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&obj)), S_OK);
  IUnknown *unk = nullptr;
  ICollaborator *col = nullptr;
  EXPECT_EQ(obj->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unk)), S_OK);
  EXPECT_EQ(obj->QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&col)), S_OK);
  EXPECT_EQ(static_cast<void *>(unk), static_cast<void *>(col));
  EXPECT_EQ(static_cast<void *>(obj), static_cast<void *>(col));
  void *cb = SentinelPtr();
  EXPECT_EQ(obj->QueryInterface(IID_ICollaboratorCallback, &cb), E_NOINTERFACE);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(obj->QueryInterface(IID_ICollaborator, nullptr), E_POINTER);
  EXPECT_EQ(unk->Release(), 2u);
  EXPECT_EQ(col->Release(), 1u);
  EXPECT_EQ(obj->Release(), 0u);
}

TEST_F(ModuleTest, AggregatedBrokerCountsOnTheOuterObject) {
  Outer outer;
  ASSERT_EQ(Factory()->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&outer.inner)), S_OK);
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  IUnknown *self = nullptr;
  EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&self)), S_OK);
  EXPECT_EQ(self, outer.inner);  // the aggregate's own IUnknown, on its own count
  EXPECT_EQ(self->Release(), 1u);
  EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  ICollaborator *col = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&col)), S_OK);
  EXPECT_NE(static_cast<void *>(col), static_cast<void *>(outer.inner));
  EXPECT_EQ(outer.refs, 2u);  // the contained object's AddRef is the outer's
  EXPECT_EQ(col->AddRef(), 3u);
  EXPECT_EQ(col->Release(), 2u);
  IUnknown *viaInner = nullptr;
  EXPECT_EQ(col->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaInner)), S_OK);
  EXPECT_EQ(viaInner, static_cast<IUnknown *>(&outer));  // identity is the outer object's
  viaInner->Release();
  void *cb = SentinelPtr();
  EXPECT_EQ(col->QueryInterface(IID_ICollaboratorCallback, &cb), E_NOINTERFACE);
  EXPECT_EQ(cb, nullptr);

  // The contained broker works as a broker.
  CallLog log;
  FakeCallback s("s", &log);
  ULONG cookie = 0;
  EXPECT_EQ(col->CollabSubscribe(1, s.Unk(), &cookie), S_OK);
  EXPECT_EQ(col->CollabPostMessage(1), S_OK);
  EXPECT_EQ(log.Take(), "s");
  col->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(outer.inner->Release(), 0u);  // destroys the aggregate and its lists
  EXPECT_EQ(s.Refs(), 1);
}

TEST_F(ModuleTest, ContainedBrokerAnswersFromItsOwnMapWhenTheOuterObjectRefuses) {
  Outer outer;
  ASSERT_EQ(Factory()->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&outer.inner)), S_OK);
  ICollaborator *col = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&col)), S_OK);
  IUnknown *inner = outer.inner;
  outer.inner = nullptr;  // the outer object no longer hands out the broker
  ICollaborator *again = nullptr;
  EXPECT_EQ(col->QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&again)), S_OK);
  EXPECT_EQ(again, col);
  EXPECT_EQ(outer.refs, 3u);  // counted on the outer object, as every reference to the contained one
  if (again != nullptr) again->Release();
  col->Release();
  EXPECT_EQ(inner->Release(), 0u);
}

// ---- Smart pointers ----------------------------------------------------------------------

// Assignment takes the new reference before it gives up the old one, and the pointer already
// holds the new object when the old one's Release runs (which may look at it).
struct Counted : public IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override {
    if (--refs == 0) droppedToZero = true;
    if (onRelease) onRelease();
    return static_cast<ULONG>(refs);
  }
  LONG refs = 1;
  bool droppedToZero = false;
  std::function<void()> onRelease;
};

TEST(SmartPointer, AssignmentTakesTheNewReferenceBeforeReleasingTheOld) {
  Counted a, b;
  {
    CComPtr<IUnknown> p(&a);
    a.Release();  // the pointer's reference is a's last
    p = p.p;
    EXPECT_FALSE(a.droppedToZero);
    EXPECT_EQ(a.refs, 1);

    IUnknown *seen = nullptr;
    a.onRelease = [&] { seen = p.p; };
    p = &b;
    EXPECT_TRUE(a.droppedToZero);
    EXPECT_EQ(seen, &b);
    a.onRelease = nullptr;
    EXPECT_EQ(b.refs, 2);
  }
  EXPECT_EQ(b.refs, 1);
}

// ---- The module's own cached class object ------------------------------------------------

// A module of the test's own, whose one class object is a counting fake: the reference that the
// object map caches is released when the module is torn down.
FakeCallback *g_classObject = nullptr;
HRESULT WINAPI MakeFakeClassObject(void *, REFIID riid, LPVOID *ppv) { return g_classObject->QueryInterface(riid, ppv); }

TEST(ModuleTerm, ReleasesTheClassObjectTheMapCached) {
  CallLog log;
  FakeCallback classObject("factory", &log);
  g_classObject = &classObject;
  static const CLSID kClass = {0x1f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xf1}};
  _ATL_OBJMAP_ENTRY map[] = {{&kClass, nullptr, MakeFakeClassObject, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
                             {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr}};
  _ATL_MODULE module{};
  module.cbSize = sizeof module;
  // Object classes count in the module set up last: the program's own is put back on every way out.
  struct KeepTheModule {
    _ATL_MODULE *const saved = _pAtlModule;
    ~KeepTheModule() { _pAtlModule = saved; }
  } keep;
  ASSERT_EQ(AtlModuleInit(&module, map, keep.saved->m_hInst), S_OK);
  IUnknown *unk = nullptr;
  EXPECT_EQ(AtlModuleGetClassObject(&module, kClass, IID_IUnknown, reinterpret_cast<void **>(&unk)), S_OK);
  EXPECT_EQ(unk, classObject.Unk());
  EXPECT_EQ(classObject.Refs(), 3);  // the test's own, the map's and this one
  unk->Release();
  EXPECT_EQ(AtlModuleTerm(&module), S_OK);
  EXPECT_EQ(classObject.Refs(), 1);
  EXPECT_EQ(map[0].pCF, nullptr);
}

// ---- Allocation failure ------------------------------------------------------------------

TEST_F(ModuleTest, CreationWithoutMemoryFailsCleanly) {
  CComPtr<IClassFactory> cf = Factory();
  Outer outer;
  for (IUnknown *o : {static_cast<IUnknown *>(nullptr), static_cast<IUnknown *>(&outer)}) {
    void *out = SentinelPtr();
    {
      ScopedAllocationFailure oom;
      EXPECT_EQ(cf->CreateInstance(o, IID_IUnknown, &out), E_OUTOFMEMORY);
    }
    EXPECT_EQ(out, nullptr);
  }
  void *out = SentinelPtr();
  {
    ScopedAllocationFailure oom;
    EXPECT_EQ((CComCreator<CComObjectCached<CComClassFactory>>::CreateInstance(nullptr, IID_IUnknown, &out)),
              E_OUTOFMEMORY);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outer.refs, 1u);
}

TEST_F(BrokerTest, SubscribeAndPublishWithoutMemoryLeaveNothingHalfMade) {
  FakeCallback &s = Fake("s"), &p = Fake("p");
  ULONG cookie = 0xdeadbeef;
  for (long skip : {0L, 1L}) {  // the list itself, then the table node
    ScopedAllocationFailure oom(skip);
    EXPECT_EQ(b->CollabSubscribe(1, s.Unk(), &cookie), E_OUTOFMEMORY);
    EXPECT_EQ(b->CollabPublish(2, p.Unk()), E_OUTOFMEMORY);
  }
  EXPECT_EQ(cookie, 0u);
  EXPECT_TRUE(b->m_MessageTable.empty());
  EXPECT_EQ(b->m_nCallDepth, 0);
  EXPECT_EQ(s.Refs(), 1);
  EXPECT_EQ(p.Refs(), 1);
  // The list exists; only the subscription needs memory: a second subscriber room beyond the
  // one entry in the list, a fifth room beyond the first four.
  struct Case {
    int message;
    std::vector<std::string> before;
    const char *walked;
  };
  for (const Case &c : {Case{3, {"t"}, "t"}, Case{4, {"u", "v", "w", "x"}, "x,w,v,u"}}) {
    SCOPED_TRACE(c.message);
    for (const std::string &name : c.before) Subscribe(c.message, Fake(name));
    {
      ScopedAllocationFailure oom;
      EXPECT_EQ(b->CollabSubscribe(c.message, s.Unk(), &cookie), E_OUTOFMEMORY);
    }
    EXPECT_EQ(b->m_MessageTable.at(c.message)->SubscriberCount(), c.before.size());
    EXPECT_EQ(b->m_MessageTable.at(c.message)->SlotCount(), c.before.size());
    EXPECT_EQ(s.Refs(), 1);
    log.Clear();
    EXPECT_EQ(b->CollabPostMessage(c.message), S_OK);
    EXPECT_EQ(log.Take(), c.walked);
    EXPECT_EQ(b->CollabSubscribe(c.message, s.Unk(), &cookie), S_OK);  // and with memory it goes in
    EXPECT_EQ(b->CollabPostMessage(c.message), S_OK);
    EXPECT_EQ(log.Take(), std::string("s,") + c.walked);
    EXPECT_EQ(b->CollabCancelSubscription(c.message, cookie), S_OK);
  }
}

// Nothing in the test allocates on the dispatch path: the values are answered without a copy.
class QuietValueCallback : public QuietCallback {
 public:
  STDMETHODIMP CollabPutTonemap(int, tagTtoneMap) override { return ++received, S_OK; }
  HRESULT OnGet(ValueKind, int, void *) override { return S_OK; }
  HRESULT OnPut(ValueKind, int, void *) override { return S_OK; }
};

TEST_F(BrokerTest, DispatchAllocatesNothing) {
  std::vector<QuietValueCallback> subscribers(64);
  QuietValueCallback publisher;
  ULONG cookie;
  for (auto &s : subscribers) b->CollabSubscribe(1, &s, &cookie);
  b->CollabPublish(1, &publisher);
  auto tonemap = std::make_unique<tagTtoneMap>();
  alloc_hook::StartCounting();
  b->CollabPostMessage(1);
  b->CollabPublisherPutTonemap(1, *tonemap);
  int v;
  b->CollabPublisherGetValue(1, &v);
  EXPECT_EQ(alloc_hook::StopCounting(), 0);
  EXPECT_EQ(publisher.received, 2);
  EXPECT_EQ(subscribers[0].received, 3);  // the publication, the posting and the write
  b->Shutdown();
  EXPECT_EQ(publisher.refs, 1);
  for (auto &s : subscribers) EXPECT_EQ(s.refs, 1);
}

}  // namespace
