// CCollaborator: subscriptions, publications, postings, the depth guard, the extension hook,
// and what callbacks may do to the broker while it calls them.
#include <gtest/gtest.h>

#include "BrokerFixture.h"
#include "ExtensionFixture.h"

namespace {

TEST_F(BrokerTest, PublishNotifiesExistingSubscribersEachTime) {
  FakeCallback &s = Fake("s"), &p = Fake("p");
  Publish(7, p);  // nobody has named 7: nobody is called
  EXPECT_EQ(log.Take(), "");
  Subscribe(8, s);
  Publish(8, p);
  Publish(8, p);
  EXPECT_EQ(log.Take(), "s,s");
  EXPECT_EQ(p.Count("Receive"), 0);  // the publisher itself is not told
}

TEST_F(BrokerTest, PostCallsPublisherFirstThenNewestSubscriber) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2"), &p = Fake("pub");
  Subscribe(3, s1);
  Subscribe(3, s2);
  Publish(3, p);
  log.Clear();
  EXPECT_EQ(b->CollabPostMessage(3), S_OK);
  EXPECT_EQ(log.Take(), "pub,s2,s1");
  EXPECT_EQ(b->CollabPostMessage(4), S_OK);  // no entry
  EXPECT_EQ(log.Take(), "");
}

TEST_F(BrokerTest, CookieIsThePointerAndNamesTheSubscriber) {
  FakeCallback &s = Fake("s");
  ULONG c1 = Subscribe(1, s), c2 = Subscribe(1, s), c3 = Subscribe(-9, s);
  EXPECT_EQ(c1, CSubscriberList::CookieOf(s.Unk()));
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(c1, c3);
  EXPECT_EQ(b->m_MessageTable[1]->SubscriberCount(), 1u);
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s");
}

TEST_F(BrokerTest, CancelSubscriptionAllLeavesPublishersInPlace) {
  FakeCallback &s = Fake("s"), &other = Fake("other");
  ULONG cookie = Subscribe(1, s);
  Subscribe(2, s);
  Subscribe(2, other);
  Publish(3, s);
  Subscribe(3, s);
  log.Clear();
  EXPECT_EQ(b->CollabCancelSubscriptionAll(cookie), S_OK);
  for (int m : {1, 2, 3}) b->CollabPostMessage(m);
  EXPECT_EQ(log.Take(), "other,s");  // 2 -> other; 3 -> s as publisher only
  EXPECT_EQ(b->CollabCancelSubscription(2, CSubscriberList::CookieOf(other.Unk())), S_OK);
  EXPECT_EQ(b->CollabCancelSubscription(99, cookie), S_OK);
  EXPECT_EQ(b->m_MessageTable.size(), 3u);  // emptied lists stay
}

struct UpdateCase {
  const char *name;
  bool publish;      // message has a publisher
  bool selfAsPub;    // the subscriber passes the very pointer stored as publisher
  int expectedCalls; // immediate calls over two subscribe-and-update calls
};
void PrintTo(const UpdateCase &c, std::ostream *os) { *os << c.name; }

class SubscribeAndUpdateTest : public BrokerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(SubscribeAndUpdateTest, CallsOnlyTheNewSubscriberWhenAnotherObjectPublishes) {
  const UpdateCase &c = GetParam();
  FakeCallback &s = Fake("s"), &p = Fake("p"), &old = Fake("old");
  Subscribe(5, old);
  if (c.publish) Publish(5, c.selfAsPub ? s : p);
  int oldBefore = old.Count("Receive");
  log.Clear();
  IUnknown *passed = c.selfAsPub ? static_cast<IUnknown *>(s.Cb()) : s.Unk();
  ULONG cookie = 0xdeadbeef;
  EXPECT_EQ(b->CollabSubscribeAndUpdate(5, passed, &cookie), S_OK);
  EXPECT_EQ(cookie, CSubscriberList::CookieOf(passed));
  EXPECT_EQ(b->CollabSubscribeAndUpdate(5, passed, &cookie), S_OK);
  EXPECT_EQ(s.Count("Receive"), c.expectedCalls);
  EXPECT_EQ(old.Count("Receive"), oldBefore);
  EXPECT_EQ(p.Count("Receive"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubscribeAndUpdateTest,
                         ::testing::Values(UpdateCase{"OtherPublisher", true, false, 2},
                                           UpdateCase{"NoPublisher", false, false, 0},
                                           UpdateCase{"OwnCallbackIsPublisher", true, true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrokerTest, SubscribeAndUpdateOfObjectWithoutCallbackCallsNobody) {
  FakeCallback &plain = Fake("plain", false), &p = Fake("p");
  Publish(5, p);
  ULONG cookie = 0xdeadbeef;
  EXPECT_EQ(b->CollabSubscribeAndUpdate(5, nullptr, &cookie), S_OK);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(b->CollabSubscribeAndUpdate(5, plain.Unk(), &cookie), S_OK);
  EXPECT_EQ(log.Text(), "");
}

TEST_F(BrokerTest, RemoveAsPublisherMatchesOnlyThePublishedCallbackPointer) {
  FakeCallback &p = Fake("p"), &s = Fake("s");
  Publish(1, p);
  Publish(2, p);
  Subscribe(3, s);  // an entry without a publisher
  const LONG held = p.Refs();
  log.Clear();
  // A null pointer names no publisher, not the entries that have none.
  EXPECT_EQ(b->CollabRemoveAsPublisher(nullptr), S_OK);
  EXPECT_EQ(b->CollabRemoveAsPublisher(p.Unk()), S_OK);  // another pointer of the same object
  ICollaboratorCallback *found = nullptr;
  for (int m : {1, 2}) {
    found = nullptr;
    EXPECT_EQ(b->FindPublisher(m, &found), S_OK);
    EXPECT_EQ(found, p.Cb()) << m;
  }
  EXPECT_EQ(p.Refs(), held);
  EXPECT_EQ(b->CollabRemoveAsPublisher(p.Cb()), S_OK);
  for (int m : {1, 2}) {
    found = p.Cb();
    EXPECT_EQ(b->FindPublisher(m, &found), S_OK);
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_LT(p.Refs(), held);  // the entries gave their references back
  found = p.Cb();
  EXPECT_EQ(b->FindPublisher(3, &found), S_OK);  // the subscriber's entry is still there
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(log.Text(), "");  // removing a publisher tells nobody
}

TEST_F(BrokerTest, FindPublisherTellsMissingEntryFromMissingPublisher) {
  FakeCallback &s = Fake("s");
  ICollaboratorCallback *found = reinterpret_cast<ICollaboratorCallback *>(SentinelPtr());
  EXPECT_EQ(b->FindPublisher(1, &found), S_FALSE);
  EXPECT_EQ(found, nullptr);
  Subscribe(1, s);
  found = reinterpret_cast<ICollaboratorCallback *>(SentinelPtr());
  EXPECT_EQ(b->FindPublisher(1, &found), S_OK);
  EXPECT_EQ(found, nullptr);
  // Unpublishing where nobody publishes keeps the entry and its subscriber, and makes no entry.
  EXPECT_EQ(b->CollabUnPublish(1), S_OK);
  EXPECT_EQ(b->CollabUnPublish(2), S_OK);
  EXPECT_EQ(b->FindPublisher(1, &found), S_OK);
  EXPECT_EQ(b->FindPublisher(2, &found), S_FALSE);
  EXPECT_EQ(b->CollabPostMessage(1), S_OK);
  EXPECT_EQ(log.Take(), "s");
}

TEST_F(BrokerTest, InitializeHoldsOneDeviceAtATimeAndShutdownKeepsIt) {
  FakeCallback &d1 = Fake("d1"), &d2 = Fake("d2");
  EXPECT_EQ(b->Initialize(d1.Unk()), S_OK);
  EXPECT_EQ(d1.Refs(), 2);
  EXPECT_EQ(b->Initialize(d2.Unk()), S_OK);
  EXPECT_EQ(d1.Refs(), 1);
  EXPECT_EQ(b->Shutdown(), S_OK);
  EXPECT_EQ(d2.Refs(), 2);  // given back at destruction
  EXPECT_EQ(b->Initialize(nullptr), S_OK);
  EXPECT_EQ(d2.Refs(), 1);
}

TEST_F(BrokerTest, ShutdownReleasesEveryListAndLeavesNoEntry) {
  FakeCallback &s = Fake("s"), &p = Fake("p");
  Subscribe(1, s);
  Subscribe(2, s);
  Publish(2, p);
  log.Clear();
  EXPECT_EQ(b->Shutdown(), S_OK);
  EXPECT_EQ(s.Refs(), 1);
  EXPECT_EQ(p.Refs(), 1);
  EXPECT_TRUE(b->m_MessageTable.empty());
  EXPECT_EQ(b->Shutdown(), S_OK);
  EXPECT_EQ(b->CollabCancelSubscriptionAll(CSubscriberList::CookieOf(s.Unk())), S_OK);
  EXPECT_EQ(b->CollabPostMessage(2), S_OK);
  Subscribe(2, s);  // the broker works as new
  b->CollabPostMessage(2);
  EXPECT_EQ(log.Take(), "s");
}

// ---- Call-depth guard ----------------------------------------------------------------------

struct DepthCase {
  const char *name;
  // Makes one guarded call on message 1 and returns its result.
  HRESULT (*call)(CCollaborator *);
  HRESULT refused;
};
void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.name; }

class DepthGuardTest : public BrokerTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthGuardTest, FiftyNestedGuardedCallsRunAndTheFiftyFirstIsRefused) {
  const DepthCase &c = GetParam();
  FakeCallback &p = Fake("p"), &s = Fake("s");
  Publish(1, p);
  Subscribe(1, s);
  std::vector<HRESULT> results;
  int deepest = 0;
  // Every callback the call leads to makes the same call again.
  auto again = [&](int) {
    deepest = std::max(deepest, b->m_nCallDepth);
    if (results.size() < 60) results.push_back(c.call(b));
  };
  p.On("Receive", again);
  p.On("PutValue", again);
  s.On("Receive", again);
  HRESULT outer = c.call(b);
  EXPECT_EQ(outer, S_OK);
  EXPECT_EQ(deepest, 50);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front(), c.refused);  // the innermost call returns first
  EXPECT_EQ(b->m_nCallDepth, 0);
  p.On("Receive", nullptr);
  p.On("PutValue", nullptr);
  s.On("Receive", nullptr);
  log.Clear();
  EXPECT_EQ(c.call(b), S_OK);  // works as before
  EXPECT_FALSE(log.Text().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DepthGuardTest,
    ::testing::Values(DepthCase{"Post", [](CCollaborator *x) { return x->CollabPostMessage(1); }, E_FAIL},
                      DepthCase{"PutValue", [](CCollaborator *x) { return x->CollabPublisherPutValue(1, 3); }, S_FALSE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrokerTest, RefusedCallsChangeNothingAndGetsAreServedAtAnyDepth) {
  FakeCallback &p = Fake("p"), &s = Fake("s");
  Publish(1, p);
  Subscribe(1, s);
  log.Clear();
  b->m_nCallDepth = 50;  // as inside the fiftieth nested guarded call
  EXPECT_EQ(b->CollabPostMessage(1), E_FAIL);
  EXPECT_EQ(b->CollabPublish(1, s.Unk()), E_FAIL);
  EXPECT_EQ(b->CollabPublisherPutValue(1, 1), S_FALSE);
  EXPECT_EQ(b->m_nCallDepth, 50);
  EXPECT_EQ(log.Text(), "");
  ICollaboratorCallback *found = nullptr;
  EXPECT_EQ(b->FindPublisher(1, &found), S_OK);
  EXPECT_EQ(found, p.Cb());  // the refused publish replaced nobody
  int v = 0;
  p.m_value = 42;
  EXPECT_EQ(b->CollabPublisherGetValue(1, &v), S_OK);
  EXPECT_EQ(v, 42);
  b->m_nCallDepth = 0;
}

// ---- Extension object ------------------------------------------------------------------

TEST_F(ExtensionTest, FirstPostingOf3000AttachesTheExtensionOnceUntilShutdown) {
  FakeCallback &p = Fake("p");
  Publish(3000, p);
  log.Clear();
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  EXPECT_EQ(log.Take(), "attach:ICollaborator,p");  // before the delivery
  EXPECT_EQ(FakeExtension::s_lastBroker, static_cast<IUnknown *>(static_cast<ICollaborator *>(b)));
  EXPECT_EQ(m_pObject->m_dwRef, 1);  // no reference added for the hand-over
  EXPECT_TRUE(b->m_bExtensionCreated);
  b->CollabPostMessage(3000);
  b->CollabPostMessage(2999);
  EXPECT_EQ(factory.created, 1);
  b->Shutdown();
  EXPECT_EQ(FakeExtension::s_destroyed, 1);
  EXPECT_FALSE(b->m_bExtensionCreated);
  b->CollabPostMessage(3000);  // no entry any more, but a new extension
  EXPECT_EQ(factory.created, 2);
}

TEST_F(ExtensionTest, FailedCreationOrAttachmentIsRetriedAndNotReported) {
  FakeCallback &s = Fake("s");
  Subscribe(3000, s);
  factory.failCreate = true;
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  EXPECT_EQ(log.Take(), "s");
  factory.failCreate = false;
  FakeExtension::s_attachResult = E_FAIL;
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  EXPECT_EQ(log.Take(), "attach:ICollaborator,s");
  EXPECT_FALSE(b->m_bExtensionCreated);
  EXPECT_TRUE(b->m_pExtension);  // created, not attached
  FakeExtension::s_attachResult = S_OK;
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  // The object whose attachment failed was released before the new attempt.
  EXPECT_EQ(FakeExtension::s_destroyed, 1);
  EXPECT_TRUE(b->m_bExtensionCreated);
  EXPECT_EQ(factory.created, 3);  // one failed creation, two objects
}

TEST_F(ExtensionTest, CreationNeedsAnInitialisedThread) {
  CoUninitialize();
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  EXPECT_EQ(factory.created, 0);
  EXPECT_FALSE(b->m_pExtension);
  CoInitialize(nullptr);
  // Leaving COM took the class registration with it: made again for TearDown.
  ASSERT_EQ(CoRegisterClassObject(CLSID_CollabExtension, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &registration),
            S_OK);
}

TEST_F(ExtensionTest, ExtensionThatSubscribesDuringAttachReceivesThatPosting) {
  FakeCallback &ext = Fake("ext");
  FakeExtension::s_onAttach = [&](IUnknown *broker) {
    ICollaborator *c = nullptr;
    ASSERT_EQ(broker->QueryInterface(IID_ICollaborator, reinterpret_cast<void **>(&c)), S_OK);
    ULONG cookie;
    c->CollabSubscribe(3000, ext.Unk(), &cookie);
    c->Release();
  };
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  EXPECT_EQ(log.Take(), "attach:ICollaborator,ext");
}

TEST_F(ExtensionTest, ShutdownFromInsideAttachLeavesTheExtensionNotCreated) {
  FakeExtension::s_onAttach = [&](IUnknown *) { b->Shutdown(); };
  EXPECT_EQ(b->CollabPostMessage(3000), S_OK);
  EXPECT_FALSE(b->m_bExtensionCreated);
  EXPECT_FALSE(b->m_pExtension);
  EXPECT_EQ(FakeExtension::s_destroyed, 1);
}

// ---- Reentrancy: what a callback may do in the middle of a walk ---------------------------

TEST_F(BrokerTest, SubscriberCancellingItselfAndOthersMidWalk) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2"), &s3 = Fake("s3");
  Subscribe(1, s1);
  ULONG c2 = Subscribe(1, s2);
  Subscribe(1, s3);
  // s3 cancels s1 (not yet called), s2 cancels itself.
  s3.On("Receive", [&](int m) { b->CollabCancelSubscription(m, CSubscriberList::CookieOf(s1.Unk())); });
  s2.On("Receive", [&](int m) { b->CollabCancelSubscription(m, c2); });
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s3,s2");
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s3");
}

TEST_F(BrokerTest, SubscriberWhoseOnlyHolderIsTheListCancelsItselfMidCall) {
  FakeCallback *s = HeapFake("s");
  FakeCallback &after = Fake("after");
  Subscribe(1, after);
  ULONG cookie = 0;
  b->CollabSubscribe(1, s->Unk(), &cookie);
  s->Release();  // the list holds the last reference
  s->On("Receive", [&, s](int) {
    b->CollabCancelSubscriptionAll(cookie);
    // Still alive for the rest of its own call.
    log.Add(s->Name() + ".stillHere");
  });
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s,s.stillHere,after");
}

TEST_F(BrokerTest, SubscriberRepostingTheSameMessageGetsAWholeNestedPass) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2"), &p = Fake("pub");
  Subscribe(1, s1);
  Subscribe(1, s2);
  Publish(1, p);
  log.Clear();
  bool once = true;
  s2.On("Receive", [&](int m) {
    if (once) once = false, b->CollabPostMessage(m);
  });
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "pub,s2,pub,s2,s1,s1");
}

TEST_F(BrokerTest, SubscriptionsAddedDuringAWalkAreCalledFromTheNextPosting) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2"), &late = Fake("late");
  Subscribe(1, s1);
  Subscribe(1, s2);
  s2.On("Receive", [&](int m) {
    ULONG c;
    b->CollabSubscribe(m, late.Unk(), &c);
    b->CollabSubscribe(m + 1, late.Unk(), &c);  // a new table entry mid-walk
  });
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s2,s1");
  s2.On("Receive", nullptr);
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "late,s2,s1");
}

TEST_F(BrokerTest, ShutdownFromASubscriberEndsTheWalkAndReleasesEverything) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2"), &p = Fake("pub");
  Subscribe(1, s1);
  Subscribe(1, s2);
  Subscribe(2, s1);
  Publish(1, p);
  log.Clear();
  s2.On("Receive", [&](int) {
    b->Shutdown();
    // The list under the walk gives its references back when the walk ends, the other at once.
    EXPECT_EQ(s1.Refs(), 2);
    EXPECT_EQ(s2.Refs(), 2);
    EXPECT_EQ(p.Refs(), 2);
  });
  for (FakeCallback *f : {&s1, &s2, &p}) f->LogReleases();
  EXPECT_EQ(b->CollabPostMessage(1), S_OK);
  // List 2 inside Shutdown, then list 1 in its order.
  EXPECT_EQ(log.Take(), "pub,s2,s1.release,s2.release,s1.release,pub.release");
  for (FakeCallback *f : {&s1, &s2, &p}) f->LogReleases(false);
  for (FakeCallback *f : {&s1, &s2, &p}) EXPECT_EQ(f->Refs(), 1) << f->Name();
  EXPECT_TRUE(b->m_MessageTable.empty());
}

TEST_F(BrokerTest, ShutdownFromThePublisherDuringAPostingCallsNoSubscriber) {
  FakeCallback &s = Fake("s"), &p = Fake("pub");
  Subscribe(1, s);
  Publish(1, p);
  log.Clear();
  p.On("Receive", [&](int) { b->Shutdown(); });
  EXPECT_EQ(b->CollabPostMessage(1), S_OK);
  EXPECT_EQ(log.Take(), "pub");
}

// The publisher's only reference is the list's, and the publisher drops it from inside its own
// call of a posting, perhaps from a nested posting's call: it lives until the outermost of its
// calls has returned, and goes before the subscribers are told.
struct PublisherDropCase {
  const char *name;
  // What the publisher's call number `call` of the posting does (0: the posting's own call).
  void (*react)(ICollaborator *b, FakeCallback *p, FakeCallback &s, FakeCallback &next, int message, int call);
  const char *expected;
};
void PrintTo(const PublisherDropCase &c, std::ostream *os) { *os << c.name; }

class PublisherDropTest : public BrokerTest, public ::testing::WithParamInterface<PublisherDropCase> {};

TEST_P(PublisherDropTest, PublisherLivesUntilItsOutermostCallReturns) {
  FakeCallback &s = Fake("s"), &next = Fake("next");
  Subscribe(1, s);
  FakeCallback *p = PublishedHeapFake(1, "p");
  log.Clear();
  LogWhenGone(p);
  int calls = 0;
  p->On("Receive", [&, p](int m) {
    GetParam().react(b, p, s, next, m, calls++);
    p->m_value = 99;  // still alive: ASan reports a use after free otherwise
    log.Add("back");
  });
  EXPECT_EQ(b->CollabPostMessage(1), S_OK);
  EXPECT_EQ(log.Take(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, PublisherDropTest,
    ::testing::Values(
        PublisherDropCase{"UnPublish",
                          [](ICollaborator *b, FakeCallback *, FakeCallback &, FakeCallback &, int m, int) {
                            b->CollabUnPublish(m);
                          },
                          "p,back,p.gone,s"},
        PublisherDropCase{"PublishAnother",
                          [](ICollaborator *b, FakeCallback *, FakeCallback &, FakeCallback &next, int m, int) {
                            b->CollabPublish(m, next.Unk());
                          },
                          "p,s,back,p.gone,s"},
        PublisherDropCase{"RemoveAsPublisher",
                          [](ICollaborator *b, FakeCallback *p, FakeCallback &, FakeCallback &, int, int) {
                            b->CollabRemoveAsPublisher(p->Cb());
                          },
                          "p,back,p.gone,s"},
        // Two references dropped during one call.
        PublisherDropCase{"PublishedAgainThenUnPublished",
                          [](ICollaborator *b, FakeCallback *p, FakeCallback &, FakeCallback &, int m, int) {
                            b->CollabPublish(m, p->Unk());
                            b->CollabUnPublish(m);
                          },
                          "p,s,back,p.gone,s"},
        PublisherDropCase{"Shutdown",
                          [](ICollaborator *b, FakeCallback *, FakeCallback &, FakeCallback &, int, int) {
                            b->Shutdown();
                          },
                          "p,back,p.gone"},
        // The nested posting's call of the publisher drops it and returns first, while the outer
        // call still runs in the publisher's code.
        PublisherDropCase{"InANestedPosting",
                          [](ICollaborator *b, FakeCallback *, FakeCallback &, FakeCallback &, int m, int call) {
                            if (call == 0) b->CollabPostMessage(m);
                            if (call == 1) b->CollabUnPublish(m);
                          },
                          "p,p,back,s,back,p.gone,s"},
        // Dropped when a nested posting's walk ends: its subscriber has shut the broker down.
        PublisherDropCase{"ByTheEndOfANestedWalk",
                          [](ICollaborator *b, FakeCallback *, FakeCallback &s, FakeCallback &, int m, int call) {
                            if (call != 0) return;
                            s.On("Receive", [b](int) { b->Shutdown(); });
                            b->CollabPostMessage(m);
                          },
                          "p,p,back,s,back,p.gone"}),
    [](const ::testing::TestParamInfo<PublisherDropCase> &info) { return std::string(info.param.name); });

// The first publisher, replaced from inside its call, posts again: its successor is called inside
// it and drops itself. Each lives until its own call has returned.
TEST_F(BrokerTest, PublisherCalledInsideItsPredecessorsCallLivesUntilItsOwnCallReturns) {
  FakeCallback &s = Fake("s");
  Subscribe(1, s);
  FakeCallback *p = PublishedHeapFake(1, "p"), *q = HeapFake("q");
  log.Clear();
  LogWhenGone(p);
  LogWhenGone(q);
  q->On("Receive", [this, q](int m) {
    b->CollabUnPublish(m);
    q->m_value = 99;
    log.Add("q.back");
  });
  p->On("Receive", [this, p, q](int m) {
    b->CollabPublish(m, q->Unk());
    q->Release();  // the list's reference is q's last
    b->CollabPostMessage(m);
    p->m_value = 99;
    log.Add("p.back");
  });
  EXPECT_EQ(b->CollabPostMessage(1), S_OK);
  EXPECT_EQ(log.Take(), "p,s,q,q.back,q.gone,s,p.back,p.gone,s");
}

TEST_F(BrokerTest, ShutdownThenResubscribeInsideAWalkUsesANewList) {
  FakeCallback &s1 = Fake("s1"), &s2 = Fake("s2");
  Subscribe(1, s1);
  Subscribe(1, s2);
  s2.On("Receive", [&](int m) {
    b->Shutdown();
    ULONG c;
    b->CollabSubscribe(m, s1.Unk(), &c);
  });
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s2");  // s1's old entry went with the old list
  s2.On("Receive", nullptr);
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "s1");
}

TEST_F(BrokerTest, PublishingFromAWalkReplacesThePublisherForTheNextPosting) {
  FakeCallback &s = Fake("s"), &p1 = Fake("p1"), &p2 = Fake("p2");
  Subscribe(1, s);
  Publish(1, p1);
  log.Clear();
  bool once = true;
  s.On("Receive", [&](int m) {
    if (once) once = false, b->CollabPublish(m, p2.Unk());
  });
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "p1,s,s");  // the nested publish tells s once more
  b->CollabPostMessage(1);
  EXPECT_EQ(log.Take(), "p2,s");
}

TEST_F(BrokerTest, SubscriberFreedByTheShutdownItCallsSurvivesItsOwnCall) {
  FakeCallback *s = HeapFake("s");
  FakeCallback &first = Fake("first");
  ULONG cookie = 0;
  b->CollabSubscribe(1, s->Unk(), &cookie);
  b->CollabSubscribe(2, s->Unk(), &cookie);
  Subscribe(2, first);  // called before s, so the walk goes on past s's entry afterwards
  s->Release();         // only the two lists hold it now
  s->On("Receive", [&, s](int) {
    b->Shutdown();
    log.Add(s->Name() + ".stillHere");
  });
  EXPECT_EQ(b->CollabPostMessage(2), S_OK);
  EXPECT_EQ(log.Take(), "first,s,s.stillHere");
  EXPECT_TRUE(b->m_MessageTable.empty());
  EXPECT_EQ(b->CollabCancelSubscriptionAll(cookie), S_OK);
}

TEST_F(BrokerTest, ObjectReleasedDuringTeardownMayCallTheBrokerWithoutASecondDestruction) {
  FakeCallback &s = Fake("s");
  Subscribe(1, s);
  ICollaborator *self = b;
  int calls = 0;
  s.OnRelease([&](LONG n) {
    if (n != 1) return;
    ++calls;
    self->AddRef();
    EXPECT_EQ(self->CollabPostMessage(1), S_OK);  // the table is already empty
    self->Release();
  });
  m_pObject->Release();  // the last reference: the broker goes, releasing s
  m_pObject = nullptr;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.Text(), "");
  s.OnRelease(nullptr);
}

TEST_F(BrokerTest, DestructionWithoutShutdownReleasesWhatTheListsHold) {
  FakeCallback &s = Fake("s"), &p = Fake("p"), &d = Fake("d");
  Subscribe(1, s);
  Publish(1, p);
  b->Initialize(d.Unk());
  log.Clear();
  for (FakeCallback *f : {&s, &p, &d}) f->LogReleases();
  m_pObject->Release();
  m_pObject = nullptr;
  EXPECT_EQ(log.Take(), "d.release,s.release,p.release");
  for (FakeCallback *f : {&s, &p, &d}) f->LogReleases(false);
}

}  // namespace
