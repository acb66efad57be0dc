// SubscriberList.h : one message's publisher and its subscribers.
#pragma once

#include <windows.h>
#include <atlbase.h>

#include <cstdint>

#include "Collaboration.h"
#include "ComponentCall.h"

// One subscription as it goes into a list: the cookie, the subscriber's identity, never used as
// a pointer, and a reference to its callback, null when the object lacks the interface.
struct SubscriberEntry {
  ULONG cookie;
  ICollaboratorCallback *pCallback;
};

// Told of the entries whose serial changes when a list closes its gaps.
class CEntryMoves {
 public:
  virtual void Moved(ULONG cookie, uint32_t serial) = 0;

 protected:
  ~CEntryMoves() = default;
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

// The subscriptions sit in one block, oldest first: the front of the list (the most recent
// subscriber, called first) is the back of the block, and a walk goes from back to front by
// index. An entry is two slots: what a walk reads, the callback while the entry is live and has
// one (the entry's reference) or else a small value that says which it is, and beside it the
// cookie, or for an entry cancelled during a walk the reference that goes when the walks end. So
// a walk reads one pointer per entry and nothing else. The first entry sits in the list object
// itself: most messages have one subscriber, and a posting to such a message then reads no
// storage apart from the list.
//
// While a walk runs nothing moves and nothing is released: a cancelled entry is only marked, a
// new one is appended behind the walker, and the last walker to finish releases what was
// cancelled. So every subscriber is held by its own entry for as long as a walk may still call it
// or return into its code, and no walk needs a reference of its own. A cancel outside any walk
// releases at once and leaves a gap; the gaps are closed, without calling anyone, once they
// outnumber the live entries, so a cancel costs O(1) amortized and a walk at most twice its
// subscribers.
//
// Each entry has a serial: entry i's is m_nFirstSerial + i, modulo 2^32, so that closing the gaps
// at the front changes no serial. A caller that keeps serials (the broker, in its record of who is
// subscribed where) removes by serial, in O(1), and is told of the entries that closing the gaps
// behind the front gives a new one; removing by cookie looks through the entries.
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
  // S_OK, also for a duplicate; E_OUTOFMEMORY when no entry could be made.
  HRESULT AddSubscriber(IUnknown *pUnk);
  void RemoveSubscriber(ULONG cookie);
  // What the broker uses instead, none of which calls anyone: room for one more entry (false
  // when memory ran out, with nothing changed); the serial the next entry will have; the entry
  // appended, after Reserve, whose reference the list takes over; the
  // entry of that serial and cookie removed, as RemoveSubscriber does, with pMoves told of the
  // serials that change (null: nobody keeps them). Purging after a walk, which has no one to
  // tell, closes only the gaps at the front; the next removal closes the rest.
  bool Reserve();
  uint32_t NextSerial() const { return SerialAt(m_nSize); }
  void Append(const SubscriberEntry &entry);
  void RemoveAt(uint32_t serial, ULONG cookie, CEntryMoves *pMoves);
  bool HasLive(ULONG cookie) const { return FindLive(cookie) != kNone; }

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
    if (m_nPublisherCalls != 0 && m_pCalledPublisher != p) return CallReplacingPublisher(p, message);
    CPublisherCall call(*this, p);
    GuardedCall([p, message] { return p->CollabReceiveMessage(message); });
  }

  // Calls every live subscriber, the most recent first. A subscriber's result, and an exception
  // it lets out, change nothing: the walk goes on.
  void NotifySubscribers(int message) {
    CSubscriberListPin pin(this);
    NotifyPinned(message);
  }
  // The same, for a caller that holds a pin on the list for the length of the call.
  void NotifyPinned(int message) {
    // A walk over no entries would leave nothing to release at its end.
    if (m_nSize == 0) return;
    CWalk walk(*this);
    // Indexes, not iterators or pointers: a callee may append entries and so move the storage.
    // Entries that exist when the pass starts keep their index until it ends.
    for (size_t i = m_nSize; i-- > 0;) {
      ICollaboratorCallback *pCallback = m_pCalls[i];
      if (IsCallback(pCallback))
        GuardedCall([pCallback, message] { return pCallback->CollabReceiveMessage(message); });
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
  size_t SlotCount() const { return m_nSize; }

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
  // Calls a publisher that replaced the one whose call is under way, held by a reference of its own.
  void CallReplacingPublisher(ICollaboratorCallback *p, int message) noexcept;
  // Gives back a publisher reference that the list held, or keeps it for the calls under way.
  void DropPublisher(ICollaboratorCallback *p);
  void ReleaseKeptForCalls();
  static constexpr size_t kNone = ~size_t(0);
  // What a walk reads of an entry that it does not call.
  enum : ULONG_PTR {
    kGone,    // cancelled and released: a gap until the list closes its gaps
    kSilent,  // live, without a callback (the object lacks the interface)
    kMarked,  // cancelled while a walk was running; its reference goes when the walks end
  };
  static ICollaboratorCallback *Tag(ULONG_PTR n) { return reinterpret_cast<ICollaboratorCallback *>(n); }
  static bool IsCallback(ICollaboratorCallback *p) { return reinterpret_cast<ULONG_PTR>(p) > kMarked; }
  static bool IsLive(ICollaboratorCallback *p) { return p != Tag(kGone) && p != Tag(kMarked); }
  // Beside what a walk reads: the cookie, or an entry's reference while it is marked.
  union Meta {
    ULONG cookie;
    ICollaboratorCallback *pPending;
  };
  Meta *Metas() { return m_pCalls == &m_oneCall ? &m_oneMeta : reinterpret_cast<Meta *>(m_pCalls + m_nCapacity); }
  const Meta *Metas() const { return const_cast<CSubscriberList *>(this)->Metas(); }
  // The index of the live entry with that cookie, or kNone.
  size_t FindLive(ULONG cookie) const;
  void Purge();
  void ReleaseIfMarked(size_t i);
  // Closes the gaps once they outnumber the live entries, when no walk is running and nothing
  // waits for its release.
  void CloseGaps(CEntryMoves *pMoves, bool bFrontOnly);
  uint32_t SerialAt(size_t i) const { return static_cast<uint32_t>(m_nFirstSerial + i); }
  size_t GoneCount() const { return m_nSize - m_nLive - m_nMarked; }

  CComponentPtr<ICollaboratorCallback> m_pPublisher;
  // m_nCapacity slots read by walks, then as many Metas; m_oneCall and m_oneMeta at capacity 1.
  ICollaboratorCallback **m_pCalls;
  size_t m_nSize;  // pointer-wide: a 32-bit count costs the walk's loop two instructions per call
  ICollaboratorCallback *m_oneCall;
  Meta m_oneMeta;
  uint32_t m_nCapacity;
  int m_nPins;
  int m_nWalkers;
  uint32_t m_nMarked;  // entries marked
  uint32_t m_nLive;    // entries live, with a callback or without
  uint32_t m_nFirstSerial;
  // The publisher whose calls are under way (m_nPublisherCalls of them; meaningless at 0), and
  // the references to it that the list dropped meanwhile.
  int m_nPublisherCalls;
  ULONG m_nKeptForCalls;
  ICollaboratorCallback *m_pCalledPublisher;
  // A publisher cleared during a walk: released after the subscribers, when the walks end.
  CComponentPtr<ICollaboratorCallback> m_pClearedPublisher;
};

CSubscriberListPin::CSubscriberListPin(CSubscriberList *p) : m_p(p) {
  if (m_p) m_p->Pin();
}
CSubscriberListPin::~CSubscriberListPin() {
  if (m_p) m_p->Unpin();
}
