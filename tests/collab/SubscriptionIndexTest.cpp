// The broker's record of who is subscribed where: cancel-all by message order over the lists that
// hold the cookie, as subscriptions change from inside the releases it makes.
#include <string>
#include <vector>

#include "AllocationHook.h"
#include "BrokerFixture.h"
#include "CallbackStub.h"
#include "QuietCallback.h"

namespace {

TEST_F(BrokerTest, CancelAllReleasesByMessageOrderWhateverTheSubscriptionOrder) {
  FakeCallback &s = Fake("s");
  FakeCallback &other = Fake("other");
  for (int m : {5, 1, 9, 3}) Subscribe(m, s);
  Subscribe(7, other);
  // At each release, the lists that still hold s.
  std::vector<std::string> held;
  s.OnRelease([&](LONG) {
    std::string h;
    for (int m : {1, 3, 5, 9})
      if (b->m_MessageTable.at(m)->SubscriberCount() != 0) h += std::to_string(m);
    held.push_back(h);
  });
  EXPECT_EQ(b->CollabCancelSubscriptionAll(CSubscriberList::CookieOf(s.Unk())), S_OK);
  EXPECT_EQ(held, (std::vector<std::string>{"359", "59", "9", ""}));
  for (int m : {1, 3, 5, 9}) EXPECT_EQ(b->m_MessageTable.at(m)->SubscriberCount(), 0u);
  EXPECT_EQ(b->m_MessageTable.at(7)->SubscriberCount(), 1u);
  s.OnRelease(nullptr);
}

// A release may subscribe the same object again: a list after the one just left is visited and
// cancelled too, one before it keeps the new subscription; the cookie stays the object's.
TEST_F(BrokerTest, CancelAllGoesOnPastTheListItLeftAsReleasesResubscribe) {
  FakeCallback &s = Fake("s");
  const ULONG cookie = Subscribe(4, s);
  Subscribe(6, s);
  bool once = true;
  s.OnRelease([&](LONG) {
    if (!once) return;
    once = false;
    EXPECT_EQ(Subscribe(2, s), cookie);  // before the list just left: stays
    EXPECT_EQ(Subscribe(8, s), cookie);  // after it: cancelled by this same call
  });
  EXPECT_EQ(b->CollabCancelSubscriptionAll(cookie), S_OK);
  EXPECT_EQ(b->m_MessageTable.at(2)->SubscriberCount(), 1u);
  for (int m : {4, 6, 8}) EXPECT_EQ(b->m_MessageTable.at(m)->SubscriberCount(), 0u) << m;
  s.OnRelease(nullptr);
  log.Clear();
  b->CollabPostMessage(2);
  EXPECT_EQ(log.Take(), "s");
  EXPECT_EQ(b->CollabCancelSubscriptionAll(cookie), S_OK);
  EXPECT_EQ(b->m_MessageTable.at(2)->SubscriberCount(), 0u);
}

// Cancelling one subscription keeps the object's cookie for its others, and once none is left the
// next subscription starts afresh; a shutdown forgets every subscription.
TEST_F(BrokerTest, SubscriptionRecordFollowsCancelsAndShutdown) {
  FakeCallback &s = Fake("s");
  const ULONG cookie = Subscribe(1, s);
  Subscribe(2, s);
  b->CollabCancelSubscription(1, cookie);
  b->CollabCancelSubscription(1, cookie);  // twice: nothing more happens
  EXPECT_EQ(b->m_MessageTable.at(2)->SubscriberCount(), 1u);
  b->CollabCancelSubscriptionAll(cookie);
  EXPECT_EQ(b->m_MessageTable.at(2)->SubscriberCount(), 0u);
  EXPECT_EQ(Subscribe(3, s), cookie);
  EXPECT_EQ(b->Shutdown(), S_OK);
  EXPECT_EQ(s.Refs(), 1);
  EXPECT_EQ(b->CollabCancelSubscriptionAll(cookie), S_OK);  // nothing left to cancel
  EXPECT_EQ(Subscribe(3, s), cookie);
  log.Clear();
  b->CollabPostMessage(3);
  EXPECT_EQ(log.Take(), "s");
}

// Every allocation a subscription makes may fail: the list's growth, the index a list takes on
// at its ninth subscriber, the record of the pointer and of its messages. Each failure leaves the
// broker as it was, and the next attempt goes through.
TEST_F(BrokerTest, SubscribeFailingAtAnyAllocationLeavesNothingHalfMade) {
  QuietCallback others[8], s;
  ULONG cookie = 0;
  for (QuietCallback &o : others) ASSERT_EQ(b->CollabSubscribe(1, &o, &cookie), S_OK);
  ASSERT_EQ(b->CollabSubscribe(2, &s, &cookie), S_OK);  // s has a record already; message 3 is new
  for (int message : {1, 3}) {
    HRESULT hr = E_OUTOFMEMORY;
    long skip = 0;
    for (; skip < 100; ++skip) {
      cookie = 0xdeadbeef;
      const long before = s.refs;
      {
        ScopedAllocationFailure oom(skip);
        hr = b->CollabSubscribe(message, &s, &cookie);
      }
      if (hr != E_OUTOFMEMORY) break;
      EXPECT_EQ(cookie, 0u) << "after " << skip << " allocations";
      EXPECT_EQ(s.refs, before) << "after " << skip << " allocations";
      const int received = s.received;
      b->CollabPostMessage(message);
      EXPECT_EQ(s.received, received) << "after " << skip << " allocations";
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(cookie, CSubscriberList::CookieOf(&s));
    EXPECT_GT(skip, 0) << "message " << message << ": no allocation was made";
  }
  EXPECT_EQ(s.refs, 4);  // subscribed to 1, 2 and 3
  s.received = 0;
  for (int m : {1, 2, 3}) b->CollabPostMessage(m);
  EXPECT_EQ(s.received, 3);
  // The record knows all three subscriptions: one cancel-all ends them.
  EXPECT_EQ(b->CollabCancelSubscriptionAll(CSubscriberList::CookieOf(&s)), S_OK);
  EXPECT_EQ(s.refs, 1);
  for (int m : {1, 2, 3}) b->CollabPostMessage(m);
  EXPECT_EQ(s.received, 3);
  b->Shutdown();
  for (QuietCallback &o : others) EXPECT_EQ(o.refs, 1);
}

// A list closes its gaps as cancels leave them, and the entries behind a gap move: the broker's
// record of where each subscription is follows them, through cancels outside walks and inside
// one, so that every subscriber left is still cancelled by its cookie, alone or with cancel-all.
TEST_F(BrokerTest, CancelsFindEverySubscriberAsTheListClosesItsGaps) {
  std::vector<QuietCallback> s(100);
  ULONG cookie = 0;
  // The first 60 on message 2 first: their records keep that one, message 1 with the others.
  for (size_t i = 0; i < 60; ++i) ASSERT_EQ(b->CollabSubscribe(2, &s[i], &cookie), S_OK);
  for (QuietCallback &q : s) ASSERT_EQ(b->CollabSubscribe(1, &q, &cookie), S_OK);
  auto cookieOf = [&](size_t i) { return CSubscriberList::CookieOf(&s[i]); };
  for (size_t i = 1; i < 100; i += 3) b->CollabCancelSubscription(1, cookieOf(i));
  // The newest cancels most of those behind the front while the post walks: more than are left,
  // so that the walk's end would close the gaps behind live entries if it could tell the record.
  FakeCallback &canceller = Fake("canceller");
  Subscribe(1, canceller);
  canceller.On("Receive", [&](int) {
    for (size_t i = 30; i < 100; ++i)
      if (i % 7 != 0) b->CollabCancelSubscription(1, cookieOf(i));
  });
  b->CollabPostMessage(1);
  canceller.On("Receive", nullptr);
  b->CollabCancelSubscription(1, CSubscriberList::CookieOf(canceller.Unk()));
  for (size_t i = 0; i < 20; ++i) b->CollabCancelSubscription(1, cookieOf(i));
  for (QuietCallback &q : s) q.received = 0;
  b->CollabPostMessage(1);
  size_t left = 0;
  for (size_t i = 0; i < 100; ++i) {
    const bool kept = i >= 20 && i % 3 != 1 && (i < 30 || i % 7 == 0);
    EXPECT_EQ(s[i].received, kept ? 1 : 0) << i;
    left += kept;
  }
  EXPECT_EQ(b->m_MessageTable.at(1)->SubscriberCount(), left);
  // Each one left goes by its cookie: of those also on message 2, the even ones by cancel-all,
  // the odd ones message by message; the rest alone.
  for (size_t i = 0; i < 100; ++i) {
    if (i < 60 && i % 2 == 0) {
      b->CollabCancelSubscriptionAll(cookieOf(i));
    } else {
      b->CollabCancelSubscription(1, cookieOf(i));
      if (i < 60) b->CollabCancelSubscription(2, cookieOf(i));
    }
    EXPECT_EQ(s[i].refs, 1) << i;
  }
  EXPECT_EQ(b->m_MessageTable.at(1)->SubscriberCount(), 0u);
  EXPECT_EQ(b->m_MessageTable.at(2)->SubscriberCount(), 0u);
}

// ---- Who publishes what ----------------------------------------------------------------------

ICollaboratorCallback *PublisherOf(CCollaborator *b, int message) {
  ICollaboratorCallback *p = nullptr;
  b->FindPublisher(message, &p);
  return p;
}

// The record of publications follows every change of publisher: a replaced or unpublished
// publisher is no longer found, the new one is, and a shutdown forgets them all.
TEST_F(BrokerTest, RemoveAsPublisherFindsWhatThePointerPublishesNow) {
  FakeCallback &p = Fake("p"), &q = Fake("q");
  for (int m : {1, 2, 3}) Publish(m, p);
  Publish(2, q);                 // replaces p on 2
  b->CollabUnPublish(3);         // and p leaves 3
  Publish(4, p);
  b->CollabPublish(5, nullptr);  // a list without publisher
  EXPECT_EQ(b->CollabRemoveAsPublisher(p.Unk()), S_OK);  // not the pointer that was stored
  EXPECT_EQ(PublisherOf(b, 1), p.Cb());
  EXPECT_EQ(b->CollabRemoveAsPublisher(p.Cb()), S_OK);
  for (int m : {1, 3, 4, 5}) EXPECT_EQ(PublisherOf(b, m), nullptr) << m;
  EXPECT_EQ(PublisherOf(b, 2), q.Cb());
  EXPECT_EQ(p.Refs(), 1);
  EXPECT_EQ(b->CollabRemoveAsPublisher(nullptr), S_OK);
  EXPECT_EQ(PublisherOf(b, 2), q.Cb());
  EXPECT_EQ(b->Shutdown(), S_OK);
  Publish(6, q);
  EXPECT_EQ(b->CollabRemoveAsPublisher(q.Cb()), S_OK);
  EXPECT_EQ(PublisherOf(b, 6), nullptr);
  EXPECT_EQ(q.Refs(), 1);
}

// In message order, as releases publish the same object again: a message after the one just
// cleared is cleared by the same call, one before it keeps its new publisher.
TEST_F(BrokerTest, RemoveAsPublisherGoesOnPastTheMessageItLeftAsReleasesRepublish) {
  FakeCallback &p = Fake("p");
  for (int m : {6, 4}) Publish(m, p);
  std::vector<int> order;
  bool once = true;
  p.OnRelease([&](LONG) {
    for (int m : {2, 4, 6, 8})
      if (PublisherOf(b, m) == p.Cb()) order.push_back(m);
    order.push_back(0);
    if (!once) return;
    once = false;
    Publish(2, p);  // before the message just left: stays
    Publish(8, p);  // after it: cleared by this same call
  });
  EXPECT_EQ(b->CollabRemoveAsPublisher(p.Cb()), S_OK);
  p.OnRelease(nullptr);
  // At each release (of 4, of 6, of 8), what p still publishes.
  EXPECT_EQ(order, (std::vector<int>{6, 0, 2, 8, 0, 2, 0}));
  EXPECT_EQ(PublisherOf(b, 2), p.Cb());
  for (int m : {4, 6, 8}) EXPECT_EQ(PublisherOf(b, m), nullptr) << m;
  b->CollabUnPublish(2);
}

// Publishing may fail for want of memory at the record of publications: the publisher stays as
// it was, a list that the call made goes again, and the next attempt goes through.
TEST_F(BrokerTest, PublishFailingAtAnyAllocationLeavesNothingHalfMade) {
  QuietCallback p, q, r, s, others[12];
  ULONG cookie = 0;
  ASSERT_EQ(b->CollabPublish(1, &q), S_OK);
  ASSERT_EQ(b->CollabPublish(2, &p), S_OK);
  ASSERT_EQ(b->CollabSubscribe(1, &s, &cookie), S_OK);
  // Fourteen publishers fill the record's first table: r needs it to grow.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(b->CollabPublish(100 + i, &others[i]), S_OK);
  struct Case {
    int message;
    QuietCallback *publisher;
    ICollaboratorCallback *before;
  };
  // r has no record, and no room for one; p has one, with one message inline, then a set of two;
  // message 3 is new.
  for (const Case &c : {Case{1, &r, &q}, Case{3, &p, nullptr}, Case{1, &p, &r}}) {
    SCOPED_TRACE(std::to_string(c.message) + (c.publisher == &r ? " by r" : " by p"));
    HRESULT hr = E_OUTOFMEMORY;
    long skip = 0;
    const size_t messages = b->m_MessageTable.size();
    for (; skip < 100; ++skip) {
      const long before = c.publisher->refs;
      const int received = s.received;
      {
        ScopedAllocationFailure oom(skip);
        hr = b->CollabPublish(c.message, c.publisher);
      }
      if (hr != E_OUTOFMEMORY) break;
      EXPECT_EQ(c.publisher->refs, before) << "after " << skip << " allocations";
      EXPECT_EQ(s.received, received) << "after " << skip << " allocations";
      EXPECT_EQ(PublisherOf(b, c.message), c.before) << "after " << skip << " allocations";
      EXPECT_EQ(b->m_MessageTable.size(), messages) << "after " << skip << " allocations";
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(PublisherOf(b, c.message), static_cast<ICollaboratorCallback *>(c.publisher));
    EXPECT_GT(skip, 0) << "no allocation was made";
  }
  EXPECT_EQ(q.refs, 1);
  EXPECT_EQ(r.refs, 1);
  // The record knows all three of p's publications: one removal ends them.
  EXPECT_EQ(b->CollabRemoveAsPublisher(&p), S_OK);
  EXPECT_EQ(p.refs, 1);
  for (int m : {1, 2, 3}) EXPECT_EQ(PublisherOf(b, m), nullptr) << m;
  b->Shutdown();
}

}  // namespace
