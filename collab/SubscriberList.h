// SubscriberList.h : one message's publisher and its subscribers.
#pragma once

#include <windows.h>
#include <atlbase.h>

#include <cstdint>
#include <vector>

#include "Collaboration.h"
#include "ComponentCall.h"
#include "FlatIndex.h"

// One subscription. The cookie is the subscriber's identity, never used as a pointer. Moving an
// entry hands its reference over without AddRef or Release, so the entries can sit in a vector
// that grows and closes gaps without calling any subscriber.
struct SubscriberEntry {
  enum State : unsigned char {
    kLive,
    kMarked,  // cancelled while a walk was running; its reference goes when the walks end
    kGone,    // cancelled and released: a gap until the list closes its gaps
  };
  SubscriberEntry(ULONG_PTR id, ULONG c, ICollaboratorCallback *pOwned) : identity(id), cookie(c), state(kLive) {
    pCallback.p = pOwned;
  }
  SubscriberEntry(SubscriberEntry &&o) noexcept : identity(o.identity), cookie(o.cookie), state(o.state) {
    pCallback.p = o.pCallback.Detach();
  }
  SubscriberEntry &operator=(SubscriberEntry &&o) noexcept {
    identity = o.identity;
    cookie = o.cookie;
    state = o.state;
    pCallback.Attach(o.pCallback.Detach());
    return *this;
  }
  SubscriberEntry(const SubscriberEntry &) = delete;
  SubscriberEntry &operator=(const SubscriberEntry &) = delete;

  ULONG_PTR identity;  // the object pointer's value exactly as passed
  ULONG cookie;        // that value as the 32-bit cookie handed out
  State state;
  CComponentPtr<ICollaboratorCallback> pCallback;  // null when the object lacks the interface, or gone
};

// What a walk calls, one pointer per entry. The first sits in the list object itself: most
// messages have one subscriber, and a posting to such a message then reads no storage apart
// from the list. Grows only through Reserve, which reports running out of memory.
class CCallSlots {
 public:
  CCallSlots() : m_p(&m_one), m_nSize(0), m_nCapacity(1), m_one(nullptr) {}
  ~CCallSlots() {
    if (m_p != &m_one) delete[] m_p;
  }
  CCallSlots(const CCallSlots &) = delete;
  CCallSlots &operator=(const CCallSlots &) = delete;

  size_t size() const { return m_nSize; }
  ICollaboratorCallback *&operator[](size_t i) { return m_p[i]; }
  // Room for one more; false when memory ran out, with nothing changed.
  bool Reserve();
  void push_back(ICollaboratorCallback *p) { m_p[m_nSize++] = p; }  // after Reserve
  void Shrink(size_t n) { m_nSize = n; }  // n <= size()

 private:
  ICollaboratorCallback **m_p;
  size_t m_nSize;  // pointer-wide: a 32-bit count costs the walk an instruction per call
  uint32_t m_nCapacity;  // the list holds fewer than 2^32 entries
  ICollaboratorCallback *m_one;
};

class CSubscriberList;

// Holds a pin for a scope.
class CSubscriberListPin {
 public:
  explicit inline CSubscriberListPin(CSubscriberList *p);
  inline ~CSubscriberListPin();
  CSubscriberListPin(const CSubscriberListPin &) = delete;
  CSubscriberListPin &operator=(const CSubscriberListPin &) = delete;

 private:
  CSubscriberList *m_p;
};

// The subscriptions sit in one vector, oldest first: the front of the list (the most recent
// subscriber, called first) is the back of the vector, and a walk goes from back to front by
// index. Beside it, what a walk calls sits in a vector of its own, one pointer per entry: the
// callback while the entry is live, null once it is cancelled or when there is none. So a walk
// reads one pointer per entry and nothing else.
//
// While a walk runs nothing moves and nothing is released: a cancelled entry is only marked, a
// new one is appended behind the walker, and the last walker to finish releases what was
// cancelled. So every subscriber is held by its own entry for as long as a walk may still call it
// or return into its code, and no walk needs a reference of its own. A cancel outside any walk
// releases at once and leaves a gap; the gaps are closed, without calling anyone, once they
// outnumber the live entries, so a cancel costs O(1) amortized and a walk at most twice its
// subscribers. The live entries are found by cookie through an index.
//
// The broker's table holds one pin on the list, every walk another, so a list dropped from the
// table mid-walk is freed when the walk ends.
class CSubscriberList {
 public:
  CSubscriberList();
  explicit CSubscriberList(IUnknown *pPublisher);
  CSubscriberList(const CSubscriberList &) = delete;
  CSubscriberList &operator=(const CSubscriberList &) = delete;

  // The cookie for an object pointer: its value, which is 32 bits wide on the target.
  static ULONG CookieOf(IUnknown *pUnk) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pUnk)); }

  ICollaboratorCallback *GetPublisher() const { return m_pPublisher; }
  void SetPublisher(IUnknown *pUnk) { SetPublisherCallback(CallbackOf(pUnk)); }
  // The same with the callback already asked for: the list takes over the reference (or null).
  void SetPublisherCallback(ICollaboratorCallback *pOwned);
  // S_OK, also for a duplicate; E_OUTOFMEMORY when no entry could be made. The cookie is the
  // pointer's value unless the caller chose it (see CCollaborator::CookieFor). Within one list a
  // cookie names one pointer value: a cookie live for another pointer gives E_INVALIDARG.
  HRESULT AddSubscriber(IUnknown *pUnk) { return AddSubscriber(pUnk, CookieOf(pUnk)); }
  HRESULT AddSubscriber(IUnknown *pUnk, ULONG cookie);
  // The parts of AddSubscriber that call nobody: whether the pointer is subscribed under that
  // cookie, and the entry made from a callback reference (or null) that the list takes over. On
  // failure the reference is released before return.
  bool HasLive(ULONG_PTR identity, ULONG cookie) const {
    const size_t pos = FindLive(cookie);
    return pos != kNone && m_Entries[pos].identity == identity;
  }
  HRESULT AddEntry(ULONG_PTR identity, ULONG cookie, ICollaboratorCallback *pOwned);
  void RemoveSubscriber(ULONG cookie);

  // Calls the publisher's CollabReceiveMessage, as a posting does; the caller holds a pin on the
  // list. The publisher is held by the list's own reference, with no AddRef or Release of its
  // own: a reference to it that the list drops during the call (the publisher replaced or
  // removed, or the list cleared, from inside it) is kept until the outermost of its calls under
  // way has returned. Only another publisher called inside that one's call (it was replaced
  // meanwhile) is held by a reference of the call's own. The record sits in the list, not on the
  // stack: a foreign exception that unwinds past the broker leaves a reference held, never a
  // pointer into a dead frame.
  void CallPublisher(int message) {
    ICollaboratorCallback *p = m_pPublisher;
    if (p == nullptr) return;
    if (__builtin_expect(m_nPublisherCalls == 0 || m_pCalledPublisher == p, 1)) {
      CPublisherCall call(*this, p);
      GuardedCall([p, message] { return p->CollabReceiveMessage(message); });
    } else {
      CComponentPtr<ICollaboratorCallback> pHeld(p);
      if (pHeld) GuardedCall([p, message] { return p->CollabReceiveMessage(message); });
    }
  }

  // Calls every live subscriber, the most recent first. A subscriber's result, and an exception
  // it lets out, change nothing: the walk goes on.
  void NotifySubscribers(int message) {
    CSubscriberListPin pin(this);
    NotifyPinned(message);
  }
  // The same, for a caller that holds a pin on the list for the length of the call.
  void NotifyPinned(int message) {
    CWalk walk(*this);
    // Indexes, not iterators or pointers: a callee may append entries and so move the storage.
    // Entries that exist when the pass starts keep their index until it ends.
    size_t i = m_Calls.size();
    if (i-- == 0) return;
    for (;;) {
      if (ICollaboratorCallback *pCallback = m_Calls[i])
        GuardedCall([pCallback, message] { return pCallback->CollabReceiveMessage(message); });
      if (i-- == 0) break;
    }
  }

  // Releases every callback front to back, then the publisher: what destruction releases. During
  // a walk the releases wait for its end, in the same order.
  void Clear();

  void Pin() { ++m_nPins; }
  // The last unpin destroys the list; the caller must not touch it afterwards.
  void Unpin() {
    if (--m_nPins == 0) Destroy();
  }

  // For tests: the live subscriptions, and the slots (live, cancelled and gaps) a walk reads.
  size_t SubscriberCount() const { return m_nLive; }
  size_t SlotCount() const { return m_Calls.size(); }

 private:
  // Counts a walk for its scope: while any walk runs, a cancelled entry is only marked. The last
  // walker to leave releases what was cancelled meanwhile.
  class CWalk {
   public:
    explicit CWalk(CSubscriberList &list) : m_list(list) { ++m_list.m_nWalkers; }
    ~CWalk() {
      if (--m_list.m_nWalkers == 0 && (m_list.m_nMarked != 0 || m_list.m_pClearedPublisher)) m_list.Purge();
    }
    CWalk(const CWalk &) = delete;
    CWalk &operator=(const CWalk &) = delete;

   private:
    CSubscriberList &m_list;
  };

  // Counts a call of the publisher for its scope. The last one to end gives back what the list
  // dropped of that publisher meanwhile.
  class CPublisherCall {
   public:
    CPublisherCall(CSubscriberList &list, ICollaboratorCallback *p) : m_list(list) {
      ++list.m_nPublisherCalls;
      list.m_pCalledPublisher = p;
    }
    ~CPublisherCall() {
      if (--m_list.m_nPublisherCalls == 0 && m_list.m_nKeptForCalls != 0) m_list.ReleaseKeptForCalls();
    }
    CPublisherCall(const CPublisherCall &) = delete;
    CPublisherCall &operator=(const CPublisherCall &) = delete;

   private:
    CSubscriberList &m_list;
  };

  ~CSubscriberList();
  void Destroy();
  // Gives back a publisher reference that the list held, or keeps it for the calls under way.
  void DropPublisher(ICollaboratorCallback *p);
  void ReleaseKeptForCalls();
  static constexpr size_t kNone = ~size_t(0);
  // Up to this many live entries are found by looking through them; beyond, through m_Live.
  static constexpr size_t kUnindexed = 8;
  // The index of the live entry with that cookie, or kNone.
  size_t FindLive(ULONG cookie) const;
  void Purge();
  void ReleaseIfMarked(size_t i);
  void CloseGaps();

  // What a post reads and writes comes first, in two cache lines at most; the entries and their
  // index, which only subscribing and cancelling use, after it.
  CComponentPtr<ICollaboratorCallback> m_pPublisher;
  CCallSlots m_Calls;
  int m_nPins;
  int m_nWalkers;
  size_t m_nMarked;  // entries in state kMarked
  // A publisher cleared during a walk: released after the subscribers, when the walks end.
  CComponentPtr<ICollaboratorCallback> m_pClearedPublisher;
  // The publisher whose calls are under way (m_nPublisherCalls of them; meaningless at 0), and
  // the references to it that the list dropped meanwhile.
  ICollaboratorCallback *m_pCalledPublisher;
  int m_nPublisherCalls;
  ULONG m_nKeptForCalls;
  std::vector<SubscriberEntry> m_Entries;
  // cookie -> serial of the live entry, once a list has had more than kUnindexed of them
  CFlatIndex<ULONG, uint32_t> m_Live;
  bool m_bIndexed;
  size_t m_nLive;    // entries in state kLive
  size_t m_nGone;    // entries in state kGone
  // The index holds serials, not positions: entry i's serial is m_nFirstSerial + i, modulo 2^32,
  // so that closing the gaps at the front moves no serial.
  uint32_t m_nFirstSerial;
  uint32_t SerialAt(size_t i) const { return static_cast<uint32_t>(m_nFirstSerial + i); }
};

CSubscriberListPin::CSubscriberListPin(CSubscriberList *p) : m_p(p) {
  if (m_p) m_p->Pin();
}
CSubscriberListPin::~CSubscriberListPin() {
  if (m_p) m_p->Unpin();
}
