// CSubscriberList on its own: order, identity by pointer value, null callbacks, release rules.
#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CollabTestSupport.h"
#include "SubscriberList.h"

namespace {

struct ListTest : ::testing::Test {
  CallLog log;
  FakeCallback s1{"s1", &log}, s2{"s2", &log}, s3{"s3", &log};
  FakeCallback pub{"pub", &log};
  FakeCallback plain{"plain", &log, /*offersCallback=*/false};
  CSubscriberList *list = new CSubscriberList();

  void TearDown() override {
    if (list) list->Unpin();
    for (FakeCallback *f : {&s1, &s2, &s3, &pub, &plain}) EXPECT_EQ(f->Refs(), 1) << f->Name();
  }
};

TEST_F(ListTest, NotifiesMostRecentSubscriberFirstAndEachOnce) {
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s2.Unk());
  list->AddSubscriber(s3.Unk());
  list->AddSubscriber(s2.Unk());  // duplicate: keeps its place, nothing added
  EXPECT_EQ(list->SubscriberCount(), 3u);
  list->NotifySubscribers(5);
  EXPECT_EQ(log.Take(), "s3,s2,s1");
  EXPECT_EQ(s2.Refs(), 2);  // one reference per entry
}

TEST_F(ListTest, TwoInterfacePointersOfOneObjectAreTwoSubscribers) {
  ASSERT_NE(static_cast<void *>(s1.Unk()), static_cast<void *>(s1.Cb()));
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s1.Cb());
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s1,s1");
  list->RemoveSubscriber(CSubscriberList::CookieOf(s1.Cb()));
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s1");
}

TEST_F(ListTest, ObjectWithoutCallbackGetsAnEntryButIsNeverCalled) {
  list->AddSubscriber(plain.Unk());
  list->AddSubscriber(nullptr);
  list->AddSubscriber(s1.Unk());
  EXPECT_EQ(list->SubscriberCount(), 3u);
  EXPECT_EQ(plain.Refs(), 1);
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s1");
  list->AddSubscriber(plain.Unk());  // its cookie blocks a second entry
  EXPECT_EQ(list->SubscriberCount(), 3u);
  list->RemoveSubscriber(CSubscriberList::CookieOf(plain.Unk()));
  list->RemoveSubscriber(0);
  EXPECT_EQ(list->SubscriberCount(), 1u);
}

TEST_F(ListTest, RemovingAnUnknownCookieChangesNothing) {
  list->AddSubscriber(s1.Unk());
  list->RemoveSubscriber(CSubscriberList::CookieOf(s2.Unk()));
  list->RemoveSubscriber(CSubscriberList::CookieOf(s1.Cb()));  // same object, other pointer
  EXPECT_EQ(list->SubscriberCount(), 1u);
  EXPECT_EQ(s1.Refs(), 2);
}

TEST_F(ListTest, FailingSubscriberDoesNotStopTheWalk) {
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s2.Unk());
  s2.Returns("Receive", E_FAIL);
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s2,s1");
}

TEST_F(ListTest, SubscriberRemovedBeforeItsTurnIsNotCalled) {
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s2.Unk());
  list->AddSubscriber(s3.Unk());
  s3.On("Receive", [&](int) {
    list->RemoveSubscriber(CSubscriberList::CookieOf(s1.Unk()));
    EXPECT_EQ(s1.Refs(), 2);  // its reference waits for the end of the walk
  });
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s3,s2");
  EXPECT_EQ(s1.Refs(), 1);
  EXPECT_EQ(list->SubscriberCount(), 2u);
}

TEST_F(ListTest, CancelledEntriesAreReleasedWhenTheOutermostWalkEnds) {
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s2.Unk());
  list->AddSubscriber(s3.Unk());
  bool nested = true;
  s3.On("Receive", [&](int m) {
    if (!nested) return;
    nested = false;
    list->NotifySubscribers(m);  // s3 (no longer nesting), then s2 cancels s1 and itself
    EXPECT_EQ(s1.Refs(), 2);
    EXPECT_EQ(s2.Refs(), 2);
  });
  s2.On("Receive", [&](int) {
    list->RemoveSubscriber(CSubscriberList::CookieOf(s1.Unk()));
    list->RemoveSubscriber(CSubscriberList::CookieOf(s2.Unk()));
  });
  for (FakeCallback *f : {&s1, &s2}) f->LogReleases();
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s3,s3,s2,s2.release,s1.release");
  for (FakeCallback *f : {&s1, &s2}) f->LogReleases(false);
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s3");
}

// What the broker's Shutdown does to a list that a walk is running over.
TEST_F(ListTest, ClearDuringAWalkReleasesFrontToBackThenThePublisherWhenTheWalkEnds) {
  list->SetPublisher(pub.Unk());
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s2.Unk());
  list->AddSubscriber(s3.Unk());
  for (FakeCallback *f : {&s1, &s2, &s3, &pub}) f->LogReleases();
  s3.On("Receive", [&](int) {
    list->Clear();
    EXPECT_EQ(list->GetPublisher(), nullptr);
    EXPECT_EQ(list->SubscriberCount(), 0u);
    EXPECT_EQ(s3.Refs(), 2);  // still held for the rest of its own call
  });
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s3,s3.release,s2.release,s1.release,pub.release");
  for (FakeCallback *f : {&s1, &s2, &s3, &pub}) f->LogReleases(false);
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Text(), "");
}

// A deferred release may run code that changes the list again while the gaps are being closed.
TEST_F(ListTest, DeferredReleaseMayChangeTheListItIsReleasedFrom) {
  FakeCallback s4{"s4", &log};
  list->AddSubscriber(s1.Unk());
  list->AddSubscriber(s2.Unk());
  list->AddSubscriber(s3.Unk());
  s3.On("Receive", [&](int) {
    list->RemoveSubscriber(CSubscriberList::CookieOf(s1.Unk()));
    list->RemoveSubscriber(CSubscriberList::CookieOf(s2.Unk()));
    s3.On("Receive", nullptr);
  });
  bool once = true;
  s2.OnRelease([&](LONG n) {
    if (n != 1 || !once) return;
    once = false;
    list->AddSubscriber(s4.Unk());
    list->AddSubscriber(s2.Unk());
    list->NotifySubscribers(2);  // a walk of its own, over the entries not yet purged
  });
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "s3,s2,s4,s3");
  EXPECT_EQ(s1.Refs(), 1);
  EXPECT_EQ(s2.Refs(), 2);
  s2.OnRelease(nullptr);
  list->NotifySubscribers(3);
  EXPECT_EQ(log.Take(), "s2,s4,s3");
  list->Unpin();
  list = nullptr;
  EXPECT_EQ(s4.Refs(), 1);
}

TEST_F(ListTest, SubscriberAddedDuringAWalkWaitsForTheNextPass) {
  // One more fits the storage a walk reads; eight move it while the walk still has s1 to call.
  for (size_t added : {size_t{1}, size_t{8}}) {
    SCOPED_TRACE(added);
    std::vector<std::unique_ptr<FakeCallback>> more;
    std::string front;  // the added ones, most recent first
    for (size_t i = 0; i < added; ++i) {
      more.push_back(std::make_unique<FakeCallback>("n" + std::to_string(i), &log));
      front = more.back()->Name() + "," + front;
    }
    CSubscriberList *l = new CSubscriberList();
    l->AddSubscriber(s1.Unk());
    l->AddSubscriber(s2.Unk());
    s2.On("Receive", [&](int) {
      for (auto &f : more) l->AddSubscriber(f->Unk());
    });
    l->NotifySubscribers(1);
    EXPECT_EQ(log.Take(), "s2,s1");
    s2.On("Receive", nullptr);
    l->NotifySubscribers(1);
    EXPECT_EQ(log.Take(), front + "s2,s1");
    l->Unpin();
    for (auto &f : more) EXPECT_EQ(f->Refs(), 1) << f->Name();
  }
}

TEST_F(ListTest, SettingTheSamePublisherNeverDropsItsLastReference) {
  // The list is the publisher's only holder besides the test; give the test's reference away.
  FakeCallback *p = new FakeCallback("p", &log);
  p->DeleteOnLastRelease();
  list->SetPublisher(p->Unk());
  p->Release();
  ASSERT_EQ(p->Refs(), 1);
  list->SetPublisher(p->Unk());  // must not free it in between
  EXPECT_EQ(list->GetPublisher(), p->Cb());
  EXPECT_EQ(p->Refs(), 1);
  list->SetPublisher(nullptr);  // now it goes
  EXPECT_EQ(list->GetPublisher(), nullptr);
}

TEST_F(ListTest, PublisherIsTheCallbackPointerOrNull) {
  list->SetPublisher(pub.Unk());
  EXPECT_EQ(list->GetPublisher(), pub.Cb());
  list->SetPublisher(plain.Unk());
  EXPECT_EQ(list->GetPublisher(), nullptr);
  EXPECT_EQ(pub.Refs(), 1);
  list->NotifySubscribers(1);  // no subscribers, nobody told
  EXPECT_EQ(log.Text(), "");
}

TEST_F(ListTest, DestructionReleasesSubscribersFrontToBackThenThePublisher) {
  CSubscriberList *l = new CSubscriberList(pub.Unk());
  l->AddSubscriber(s1.Unk());
  l->AddSubscriber(s2.Unk());
  l->AddSubscriber(s3.Unk());
  for (FakeCallback *f : {&s1, &s2, &s3, &pub}) f->LogReleases();
  l->Unpin();
  EXPECT_EQ(log.Take(), "s3.release,s2.release,s1.release,pub.release");
}

// Many subscribers, most cancelled outside any walk: the gaps are closed without calling anyone,
// the order and the cookies of the others stay, and the walk reads at most twice the live entries.
struct ManyTest : ::testing::Test {
  CallLog log;
  std::vector<std::unique_ptr<FakeCallback>> fakes;
  CSubscriberList *list = new CSubscriberList();

  void SetUp() override {
    for (int i = 0; i < 100; ++i) {
      fakes.push_back(std::make_unique<FakeCallback>(std::to_string(i), &log));
      ASSERT_EQ(list->AddSubscriber(fakes.back()->Unk()), S_OK);
    }
  }
  void TearDown() override {
    list->Unpin();
    for (auto &f : fakes) EXPECT_EQ(f->Refs(), 1) << f->Name();
  }
  ULONG Cookie(int i) { return CSubscriberList::CookieOf(fakes[static_cast<size_t>(i)]->Unk()); }
  // The expected walk: the given subscribers, most recent first.
  static std::string Order(std::vector<int> kept) {
    std::string s;
    for (size_t i = kept.size(); i-- > 0;) s += (s.empty() ? "" : ",") + std::to_string(kept[i]);
    return s;
  }
};

TEST_F(ManyTest, CancelsOutsideWalksReleaseAtOnceAndTheGapsClose) {
  std::vector<int> kept;
  for (int i = 0; i < 100; ++i) {
    if (i % 7 == 3) {
      kept.push_back(i);
      continue;
    }
    fakes[static_cast<size_t>(i)]->LogReleases();
    list->RemoveSubscriber(Cookie(i));
    EXPECT_EQ(log.Take(), std::to_string(i) + ".release");  // released within the cancel
    EXPECT_LE(list->SlotCount(), 2 * list->SubscriberCount() + 16);
  }
  EXPECT_EQ(list->SubscriberCount(), kept.size());
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), Order(kept));
  // The entries that moved are still found by their cookies, and a duplicate is still refused.
  EXPECT_EQ(list->AddSubscriber(fakes[static_cast<size_t>(kept.back())]->Unk()), S_OK);
  EXPECT_EQ(list->SubscriberCount(), kept.size());
  list->RemoveSubscriber(Cookie(kept.front()));
  list->AddSubscriber(fakes[static_cast<size_t>(kept.front())]->Unk());  // now the most recent
  kept.push_back(kept.front());
  kept.erase(kept.begin());
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), Order(kept));
}

// However the gaps fall (at the front, as cancelling the oldest first leaves them, behind it, or
// both, over several rounds of closing), every entry left is found by its cookie afterwards.
TEST_F(ManyTest, EveryEntryLeftIsFoundByItsCookieHoweverTheGapsClosed) {
  struct Case {
    const char *name;
    bool (*cancelled)(int);
    bool bNewestFirst;
  } cases[] = {
      {"oldest first, 90 of 100", [](int i) { return i < 90; }, false},
      {"newest first, 90 of 100", [](int i) { return i >= 10; }, true},
      {"the front, then every third behind it", [](int i) { return i < 40 || i % 3 == 0; }, false},
      {"all but the last", [](int i) { return i < 99; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {  // the second round over a list whose serials moved on
      std::vector<int> kept;
      for (int k = 0; k < 100; ++k) {
        const int i = c.bNewestFirst ? 99 - k : k;
        if (c.cancelled(i)) {
          list->RemoveSubscriber(Cookie(i));
          EXPECT_LE(list->SlotCount(), 2 * list->SubscriberCount() + 16);
        } else {
          kept.push_back(i);
        }
      }
      std::sort(kept.begin(), kept.end());
      list->NotifySubscribers(1);
      EXPECT_EQ(log.Take(), Order(kept));
      for (int i : kept) {
        EXPECT_EQ(list->AddSubscriber(fakes[static_cast<size_t>(i)]->Unk()), S_OK);  // a duplicate
        EXPECT_EQ(list->SubscriberCount(), kept.size()) << i;
      }
      // Each one left is cancelled by its cookie; then all 100 subscribe again, oldest first.
      for (int i : kept) {
        list->RemoveSubscriber(Cookie(i));
        EXPECT_EQ(fakes[static_cast<size_t>(i)]->Refs(), 1) << i;
      }
      EXPECT_EQ(list->SubscriberCount(), 0u);
      for (auto &f : fakes) ASSERT_EQ(list->AddSubscriber(f->Unk()), S_OK);
    }
  }
}

TEST_F(ManyTest, EverythingCancelledDuringAWalkGoesMostRecentFirstWhenItEnds) {
  for (auto &f : fakes) f->LogReleases();
  fakes[99]->On("Receive", [&](int) {
    for (int i = 0; i < 100; ++i) list->RemoveSubscriber(Cookie(i));
    EXPECT_EQ(list->SubscriberCount(), 0u);
  });
  list->NotifySubscribers(1);
  std::string expected = "99";
  for (int i = 99; i >= 0; --i) expected += "," + std::to_string(i) + ".release";
  EXPECT_EQ(log.Take(), expected);
  EXPECT_EQ(list->SlotCount(), 0u);  // every gap closed
  for (auto &f : fakes) f->LogReleases(false);
  list->AddSubscriber(fakes[5]->Unk());
  list->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), "5");
}

// What the broker keeps of each entry: its serial, which removes it at once, kept up to date as
// the list tells the serials that closing its gaps changes; walks in between, whose purges close
// only what changes no serial, leave every serial kept true.
struct Serials : CEntryMoves {
  std::map<ULONG, uint32_t> of;
  void Moved(ULONG cookie, uint32_t serial) override { of[cookie] = serial; }
};

TEST_F(ManyTest, EntriesRemovedBySerialStayFoundAsTheGapsClose) {
  CSubscriberList *l = new CSubscriberList();
  Serials kept;
  for (auto &f : fakes) {
    const ULONG cookie = CSubscriberList::CookieOf(f->Unk());
    ASSERT_TRUE(l->Reserve());
    kept.of[cookie] = l->NextSerial();
    l->Append({cookie, f->Cb()});
    f->Cb()->AddRef();
  }
  auto remove = [&](int i) {
    const ULONG cookie = Cookie(i);
    const uint32_t serial = kept.of.at(cookie);
    kept.of.erase(cookie);
    l->RemoveAt(serial, cookie, &kept);
  };
  std::vector<int> left;
  for (int i = 0; i < 100; ++i) left.push_back(i);
  // Every third, then during a walk most of those left behind the front (more than stay, so that
  // the walk's end would close the gaps behind live entries if it could tell), then the front.
  auto drop = [&](bool (*gone)(int)) {
    std::vector<int> still;
    for (int i : left) (gone(i) ? remove(i) : still.push_back(i));
    left = still;
  };
  drop([](int i) { return i % 3 == 1; });
  fakes[99]->On("Receive", [&](int) { drop([](int i) { return i >= 30 && i < 99 && i % 7 != 0; }); });
  l->NotifySubscribers(1);
  fakes[99]->On("Receive", nullptr);
  log.Clear();
  drop([](int i) { return i < 30; });
  l->NotifySubscribers(1);
  EXPECT_EQ(log.Take(), Order(left));
  EXPECT_LE(l->SlotCount(), 2 * l->SubscriberCount() + 16);
  // Each one left goes by the serial kept for it (the fixture's list holds it too).
  for (int i : left) {
    remove(i);
    EXPECT_EQ(fakes[static_cast<size_t>(i)]->Refs(), 2) << i;
  }
  EXPECT_EQ(l->SubscriberCount(), 0u);
  l->Unpin();
}

}  // namespace
