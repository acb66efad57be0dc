// What components may do to the broker from inside the calls it makes on them: release the
// client's last reference to it, throw, re-enter from QueryInterface and Release, and keep
// calling it while the object is being torn down.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "BrokerFixture.h"
#include "ExtensionFixture.h"

namespace {

// ---- A callback that releases the broker's last reference -----------------------------------

class SelfReleaseTest;
struct SelfReleaseCase {
  const char *name;
  // Arranges for the call to reach Drop from inside a callback, makes the call, returns its result.
  HRESULT (*run)(SelfReleaseTest &t);
  HRESULT expected;
};
void PrintTo(const SelfReleaseCase &c, std::ostream *os) { *os << c.name; }

// The test's reference is the broker's only one; a callback gives it back as the client would.
// The broker holds a device object throughout (the witness), which it releases when it goes.
class SelfReleaseTest : public ExtensionTest, public ::testing::WithParamInterface<SelfReleaseCase> {
 public:
  using BrokerTest::Fake;
  using BrokerTest::Publish;
  using BrokerTest::Subscribe;
  CCollaborator *Broker() const { return b; }

  // Only the first call releases; later ones (a hook that runs again) change nothing.
  void Drop() {
    if (m_pObject == nullptr) return;
    CComObject<CCollaborator> *p = m_pObject;
    m_pObject = nullptr;
    p->Release();
    ++drops;
    EXPECT_EQ(witness->Refs(), 2) << "the broker went while its call was still running";
  }

  FakeCallback *witness = nullptr;
  int drops = 0;
};

TEST_P(SelfReleaseTest, BrokerLivesUntilTheCallReturns) {
  witness = &Fake("witness");
  ASSERT_EQ(b->Initialize(witness->Unk()), S_OK);
  EXPECT_EQ(GetParam().run(*this), GetParam().expected);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(witness->Refs(), 1) << "the broker outlived the call that held it";
}

HRESULT PostToDroppingSubscriber(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s"), &after = t.Fake("after");
  t.Subscribe(1, after);
  t.Subscribe(1, s);
  s.On("Receive", [&t](int) { t.Drop(); });
  return t.Broker()->CollabPostMessage(1);
}

HRESULT PublishToDroppingSubscriber(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s"), &p = t.Fake("p");
  t.Subscribe(1, s);
  s.On("Receive", [&t](int) { t.Drop(); });
  return t.Broker()->CollabPublish(1, p.Unk());
}

HRESULT PutToDroppingPublisher(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s"), &p = t.Fake("p");
  t.Publish(1, p);
  t.Subscribe(1, s);
  p.On("PutValue", [&t](int) { t.Drop(); });
  return t.Broker()->CollabPublisherPutValue(1, 7);
}

HRESULT GetFromDroppingPublisher(SelfReleaseTest &t) {
  FakeCallback &p = t.Fake("p");
  t.Publish(1, p);
  p.On("GetValue", [&t](int) { t.Drop(); });
  int v = 0;
  return t.Broker()->CollabPublisherGetValue(1, &v);
}

HRESULT SubscribeAndUpdateOfDroppingSubscriber(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s"), &p = t.Fake("p");
  t.Publish(1, p);
  s.On("Receive", [&t](int) { t.Drop(); });
  ULONG cookie = 0;
  return t.Broker()->CollabSubscribeAndUpdate(1, s.Unk(), &cookie);
}

HRESULT SubscribeOfDroppingQueryInterface(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s");
  s.OnQueryInterface([&t](REFIID) { t.Drop(); });
  ULONG cookie = 0;
  return t.Broker()->CollabSubscribe(1, s.Unk(), &cookie);
}

HRESULT CancelAllWhoseFirstReleaseDrops(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s");
  ULONG cookie = t.Subscribe(1, s);
  t.Subscribe(2, s);
  s.OnRelease([&t](LONG n) {
    if (n == 2) t.Drop();  // the first of two lists let go: the walk over the table goes on
  });
  return t.Broker()->CollabCancelSubscriptionAll(cookie);
}

HRESULT RemoveAsPublisherWhoseFirstReleaseDrops(SelfReleaseTest &t) {
  FakeCallback &p = t.Fake("p");
  t.Publish(1, p);
  t.Publish(2, p);
  p.OnRelease([&t](LONG n) {
    if (n == 2) t.Drop();
  });
  return t.Broker()->CollabRemoveAsPublisher(p.Cb());
}

HRESULT ExtensionAttachDrops(SelfReleaseTest &t) {
  FakeExtension::s_onAttach = [&t](IUnknown *) { t.Drop(); };
  return t.Broker()->CollabPostMessage(COLLAB_MSG_EXTENSION);
}

HRESULT ShutdownWhoseExtensionReleaseDrops(SelfReleaseTest &t) {
  FakeCallback &s = t.Fake("s");
  t.Subscribe(1, s);
  EXPECT_EQ(t.Broker()->CollabPostMessage(COLLAB_MSG_EXTENSION), S_OK);
  EXPECT_TRUE(t.Broker()->m_bExtensionCreated);
  FakeExtension::s_onRelease = [&t](ULONG n) {
    if (n == 0) t.Drop();  // the lists are still to go
  };
  return t.Broker()->Shutdown();
}

HRESULT InitializeWhosePreviousDeviceDrops(SelfReleaseTest &t) {
  FakeCallback &old = t.Fake("old");
  EXPECT_EQ(t.Broker()->Initialize(old.Unk()), S_OK);
  old.OnRelease([&t](LONG n) {
    if (n == 1) t.Drop();
  });
  return t.Broker()->Initialize(t.witness->Unk());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SelfReleaseTest,
    ::testing::Values(SelfReleaseCase{"Post", PostToDroppingSubscriber, S_OK},
                      SelfReleaseCase{"Publish", PublishToDroppingSubscriber, S_OK},
                      SelfReleaseCase{"Put", PutToDroppingPublisher, S_OK},
                      SelfReleaseCase{"Get", GetFromDroppingPublisher, S_OK},
                      SelfReleaseCase{"SubscribeAndUpdate", SubscribeAndUpdateOfDroppingSubscriber, S_OK},
                      SelfReleaseCase{"SubscribeQueryInterface", SubscribeOfDroppingQueryInterface, S_OK},
                      SelfReleaseCase{"CancelAll", CancelAllWhoseFirstReleaseDrops, S_OK},
                      SelfReleaseCase{"RemoveAsPublisher", RemoveAsPublisherWhoseFirstReleaseDrops, S_OK},
                      SelfReleaseCase{"ExtensionHook", ExtensionAttachDrops, S_OK},
                      SelfReleaseCase{"Shutdown", ShutdownWhoseExtensionReleaseDrops, S_OK},
                      SelfReleaseCase{"InitializeReplacingTheDevice", InitializeWhosePreviousDeviceDrops, S_OK}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Teardown ------------------------------------------------------------------------------

struct TeardownCase {
  const char *name;
  bool aggregated;
};
void PrintTo(const TeardownCase &c, std::ostream *os) { *os << c.name; }

class TeardownTest : public ::testing::TestWithParam<TeardownCase> {
 protected:
  void SetUp() override { ASSERT_EQ(DllCanUnloadNow(), S_OK); }
  void TearDown() override { EXPECT_EQ(DllCanUnloadNow(), S_OK); }
};

// A subscriber's last Release subscribes and publishes another object while the broker is torn
// down; that object's own last Release makes the AddRef/Release pair on the broker that the
// teardown allows. Both must come back, and the broker must not be torn down a second time.
TEST_P(TeardownTest, RunsOnceOnTheWholeObjectAndReleasesWhatItMeets) {
  CallLog log;
  FakeCallback s("s", &log), late("late", &log), device("device", &log);
  Outer outer;
  IClassFactory *cf = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&cf)), S_OK);
  IUnknown *own = nullptr;  // its last release destroys the broker
  ASSERT_EQ(cf->CreateInstance(GetParam().aggregated ? &outer : nullptr, IID_IUnknown, reinterpret_cast<void **>(&own)),
            S_OK);
  cf->Release();
  ICollaborator *col = nullptr;
  ASSERT_EQ(own->QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&col)), S_OK);
  col->Release();  // borrowed from here on
  ULONG cookie = 0;
  ASSERT_EQ(col->CollabSubscribe(1, s.Unk(), &cookie), S_OK);
  int pairs = 0;
  s.OnRelease([&](LONG n) {
    if (n != 1) return;
    col->CollabSubscribe(2, late.Unk(), &cookie);
    col->CollabPublish(3, late.Unk());
    col->Initialize(device.Unk());
  });
  late.OnRelease([&](LONG n) {
    if (n != 1) return;
    ++pairs;
    col->AddRef();
    col->Release();
  });
  EXPECT_EQ(own->Release(), 0u);
  EXPECT_EQ(pairs, 1);
  for (FakeCallback *f : {&s, &late, &device}) {
    EXPECT_EQ(f->Refs(), 1) << f->Name();
    EXPECT_FALSE(f->DroppedToZero()) << f->Name();
    f->OnRelease(nullptr);
  }
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(log.Text(), "");  // nobody was posted to
}

INSTANTIATE_TEST_SUITE_P(Objects, TeardownTest,
                         ::testing::Values(TeardownCase{"Plain", false}, TeardownCase{"Aggregated", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- No duplicate, whatever QueryInterface does --------------------------------------------

// The subscriber's QueryInterface, asked while the subscription is being made, subscribes the
// same pointer to the same message first.
TEST_F(BrokerTest, QueryInterfaceThatSubscribesTheSamePointerLeavesOneEntry) {
  FakeCallback &s = Fake("s"), &p = Fake("p");
  Publish(2, p);
  int message = 1;
  bool reenter = true;
  s.OnQueryInterface([&](REFIID riid) {
    if (!reenter || !IsEqualIID(riid, IID_ICollaboratorCallback)) return;
    reenter = false;
    ULONG c = 0;
    b->CollabSubscribe(message, s.Unk(), &c);
  });
  ULONG c1 = Subscribe(1, s);
  message = 2;
  reenter = true;
  ULONG c2 = 0;
  EXPECT_EQ(b->CollabSubscribeAndUpdate(2, s.Unk(), &c2), S_OK);
  s.OnQueryInterface(nullptr);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(b->m_MessageTable.at(1)->SubscriberCount(), 1u);
  EXPECT_EQ(b->m_MessageTable.at(2)->SubscriberCount(), 1u);
  EXPECT_EQ(s.Refs(), 3);  // one per entry
  EXPECT_EQ(log.Take(), "s");  // the immediate call of the subscribe-and-update
  b->CollabPostMessage(1);
  b->CollabPostMessage(2);
  EXPECT_EQ(log.Take(), "s,p,s");
  EXPECT_EQ(b->CollabCancelSubscriptionAll(c1), S_OK);
  b->CollabPostMessage(1);
  b->CollabPostMessage(2);
  EXPECT_EQ(log.Take(), "p");
}

// ---- Exceptions: a component's exception is its failed call, and goes no further ------------

void Throw(int) { throw std::runtime_error("component failure"); }

TEST_F(BrokerTest, SubscriberThrowingMidWalkFailsOnlyItsOwnCall) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2"), &s3 = Fake("s3"), &p = Fake("pub");
  Subscribe(1, s1);
  Subscribe(1, s2);
  ULONG c3 = Subscribe(1, s3);
  Publish(1, p);
  p.On("Receive", Throw);
  s3.On("Receive", [&](int m) { b->CollabCancelSubscription(m, c3); });  // marked: the walk is on
  s2.On("Receive", [&](int m) {
    b->CollabPostMessage(m + 1);  // a nested guarded call, left by the exception below
    Throw(m);
  });
  log.Clear();
  EXPECT_EQ(b->CollabPostMessage(1), S_OK);
  EXPECT_EQ(log.Take(), "pub,s3,s2,s1");
  EXPECT_EQ(b->m_nCallDepth, 0);
  EXPECT_EQ(s3.Refs(), 1) << "the cancelled entry waits for a walk that has ended";
  EXPECT_EQ(b->m_MessageTable.at(1)->SubscriberCount(), 2u);
  EXPECT_EQ(b->CollabPublish(1, p.Unk()), S_OK);  // notifies the same way
  EXPECT_EQ(log.Take(), "s2,s1");
  s2.On("Receive", nullptr);
  ULONG cookie = 0;
  EXPECT_EQ(b->CollabSubscribeAndUpdate(1, s3.Unk(), &cookie), S_OK);  // its immediate call throws
  s3.On("Receive", Throw);
  EXPECT_EQ(b->CollabSubscribeAndUpdate(1, s3.Unk(), &cookie), S_OK);
  EXPECT_EQ(log.Take(), "s3,s3");
}

struct ThrowingPublisherCase {
  const char *name;
  const char *method;
  HRESULT (*call)(CCollaborator *);
  HRESULT expected;
  const char *log;  // after the publisher's call
};
void PrintTo(const ThrowingPublisherCase &c, std::ostream *os) { *os << c.name; }

class ThrowingPublisherTest : public BrokerTest, public ::testing::WithParamInterface<ThrowingPublisherCase> {};

TEST_P(ThrowingPublisherTest, CountsAsAFailedCallOfThatMethod) {
  const ThrowingPublisherCase &c = GetParam();
  FakeCallback &p = Fake("p"), &s = Fake("s");
  Publish(1, p);
  Subscribe(1, s);
  p.On(c.method, Throw);
  log.Clear();
  EXPECT_EQ(c.call(b), c.expected);
  EXPECT_EQ(log.Take(), std::string("p.") + c.method + "(1)" + c.log);
  EXPECT_EQ(b->m_nCallDepth, 0);
  EXPECT_EQ(p.Refs(), 2);  // the entry's reference only: the call's own came back
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ThrowingPublisherTest,
    ::testing::Values(
        ThrowingPublisherCase{"GetValue", "GetValue",
                              [](CCollaborator *x) {
                                int v = 0;
                                return x->CollabPublisherGetValue(1, &v);
                              },
                              E_FAIL, ""},
        ThrowingPublisherCase{"GetString", "GetString",
                              [](CCollaborator *x) {
                                BSTR text = nullptr;
                                HRESULT hr = x->CollabPublisherGetString(1, &text);
                                SysFreeString(text);  // the fake allocated it before throwing
                                return hr;
                              },
                              E_FAIL, ""},
        ThrowingPublisherCase{"PutValue", "PutValue", [](CCollaborator *x) { return x->CollabPublisherPutValue(1, 3); },
                              S_OK, ",s"},
        ThrowingPublisherCase{"PutTonemap", "PutTonemap",
                              [](CCollaborator *x) {
                                auto map = std::make_unique<tagTtoneMap>();
                                return x->CollabPublisherPutTonemap(1, *map);
                              },
                              S_OK, ",s"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrokerTest, ThrowingQueryInterfaceSubscribesWithoutCallback) {
  FakeCallback &s = Fake("s"), &p = Fake("p");
  Publish(1, p);
  s.OnQueryInterface([](REFIID riid) {
    if (IsEqualIID(riid, IID_ICollaboratorCallback)) throw std::runtime_error("no interface today");
  });
  ULONG cookie = 0;
  EXPECT_EQ(b->CollabSubscribeAndUpdate(1, s.Unk(), &cookie), S_OK);
  EXPECT_EQ(cookie, CSubscriberList::CookieOf(s.Unk()));
  EXPECT_EQ(b->CollabPublish(2, s.Unk()), S_OK);
  ICollaboratorCallback *found = p.Cb();
  EXPECT_EQ(b->FindPublisher(2, &found), S_OK);
  EXPECT_EQ(found, nullptr);
  log.Clear();
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "p");
  EXPECT_EQ(b->m_MessageTable.at(1)->SubscriberCount(), 1u);  // its cookie holds the place
  s.OnQueryInterface(nullptr);
}

TEST_F(BrokerTest, ThrowingReleaseLeavesTheOtherReleasesToBeMade) {
  FakeCallback &s = Fake("s"), &p = Fake("p"), &d = Fake("d");
  ULONG cookie = Subscribe(1, s);
  Subscribe(2, s);
  Subscribe(2, p);
  Publish(2, p);
  b->Initialize(d.Unk());
  for (FakeCallback *f : {&s, &p, &d}) f->OnRelease([](LONG) { throw std::runtime_error("release failure"); });
  EXPECT_EQ(b->CollabCancelSubscription(1, cookie), S_OK);
  EXPECT_EQ(s.Refs(), 2);
  EXPECT_EQ(b->Shutdown(), S_OK);
  EXPECT_EQ(b->Initialize(nullptr), S_OK);
  for (FakeCallback *f : {&s, &p, &d}) {
    EXPECT_EQ(f->Refs(), 1) << f->Name();
    f->OnRelease(nullptr);
  }
}

TEST_F(ExtensionTest, ThrowingAttachmentIsAFailedAttachment) {
  FakeCallback &s = Fake("s");
  Subscribe(COLLAB_MSG_EXTENSION, s);
  FakeExtension::s_onAttach = [](IUnknown *) { throw std::runtime_error("attach failure"); };
  EXPECT_EQ(b->CollabPostMessage(COLLAB_MSG_EXTENSION), S_OK);
  EXPECT_EQ(log.Take(), "attach:ICollaborator,s");
  EXPECT_FALSE(b->m_bExtensionCreated);
  EXPECT_TRUE(b->m_pExtension);  // created, not attached: the next posting tries again
  FakeExtension::s_onAttach = nullptr;
  EXPECT_EQ(b->CollabPostMessage(COLLAB_MSG_EXTENSION), S_OK);
  EXPECT_TRUE(b->m_bExtensionCreated);
  EXPECT_EQ(FakeExtension::s_destroyed, 1);
  EXPECT_EQ(b->m_nCallDepth, 0);
}

}  // namespace
