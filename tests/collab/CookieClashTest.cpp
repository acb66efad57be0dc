// Cookies of pointers whose low 32 bits clash, as only pointers wider than a cookie can: the
// second one takes the next free cookie and keeps it for as long as it is subscribed anywhere,
// also once the pointer it clashed with has gone.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "BrokerFixture.h"
#include "QuietCallback.h"

namespace {

// Two callbacks 4 GiB apart in one reservation: their addresses differ only above bit 31.
class ClashingPair {
 public:
  ClashingPair() {
    const size_t apart = size_t{1} << 32;
    m_size = 2 * apart;
    m_base = mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_base == MAP_FAILED) return;
    char *a = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(m_base) + apart - 1) & ~(apart - 1));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (mprotect(a, page, PROT_READ | PROT_WRITE) != 0 || mprotect(a + apart, page, PROT_READ | PROT_WRITE) != 0) return;
    // Off the boundary, so that the shared low bits are not a null pointer's.
    first = new (a + 64) QuietCallback;
    second = new (a + apart + 64) QuietCallback;
  }
  ~ClashingPair() {
    if (first) first->~QuietCallback();
    if (second) second->~QuietCallback();
    if (m_base != MAP_FAILED) munmap(m_base, m_size);
  }
  ClashingPair(const ClashingPair &) = delete;
  ClashingPair &operator=(const ClashingPair &) = delete;

  QuietCallback *first = nullptr;
  QuietCallback *second = nullptr;

 private:
  void *m_base = MAP_FAILED;
  size_t m_size = 0;
};

TEST_F(BrokerTest, ClashingPointerKeepsItsCookieAfterThePointerItClashedWithHasGone) {
  ClashingPair pair;
  ASSERT_NE(pair.second, nullptr) << "no 8 GiB of address space to place the pair in";
  QuietCallback &a = *pair.first, &bb = *pair.second;
  const ULONG low = CSubscriberList::CookieOf(&a);
  ASSERT_EQ(low, CSubscriberList::CookieOf(&bb));
  ULONG ca = 0, cb = 0;
  ASSERT_EQ(b->CollabSubscribe(1, &a, &ca), S_OK);
  ASSERT_EQ(b->CollabSubscribe(1, &bb, &cb), S_OK);
  EXPECT_EQ(ca, low);
  EXPECT_EQ(cb, low + 1);

  // a goes: bb's own low bits are free now, but its cookie stays the one it was given.
  b->CollabCancelSubscription(1, ca);
  ULONG again = 0;
  ASSERT_EQ(b->CollabSubscribe(2, &bb, &again), S_OK);
  EXPECT_EQ(again, cb);
  ASSERT_EQ(b->CollabSubscribe(3, &a, &ca), S_OK);
  EXPECT_EQ(ca, low);

  // One cancel-all by bb's cookie ends both of its subscriptions and leaves a's.
  EXPECT_EQ(b->CollabCancelSubscriptionAll(cb), S_OK);
  EXPECT_EQ(bb.refs, 1);
  EXPECT_EQ(a.refs, 2);
  for (int m : {1, 2, 3}) b->CollabPostMessage(m);
  EXPECT_EQ(bb.received, 0);
  EXPECT_EQ(a.received, 1);

  // Subscribed nowhere, bb clashes afresh with a, which holds the low bits.
  ASSERT_EQ(b->CollabSubscribe(4, &bb, &again), S_OK);
  EXPECT_EQ(again, low + 1);
  b->Shutdown();
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(bb.refs, 1);
}

}  // namespace
