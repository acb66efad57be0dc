// SubscriberList.h : one message's publisher and its subscribers.
#pragma once

#include <windows.h>
#include <atlbase.h>

#include <vector>

#include "Collaboration.h"
#include "ComponentCall.h"

// One subscription. The cookie is the subscriber's identity, never used as a pointer. Moving an
// entry hands its reference over without AddRef or Release, so the entries can sit in a vector
// that grows and closes gaps without calling any subscriber.
struct SubscriberEntry {
  SubscriberEntry(ULONG_PTR id, ULONG c) : pActive(nullptr), identity(id), cookie(c), bRemoved(false) {}
  SubscriberEntry(SubscriberEntry &&o) noexcept
      : pActive(o.pActive), identity(o.identity), cookie(o.cookie), bRemoved(o.bRemoved) {
    pCallback.p = o.pCallback.Detach();
  }
  SubscriberEntry &operator=(SubscriberEntry &&o) noexcept {
    pActive = o.pActive;
    identity = o.identity;
    cookie = o.cookie;
    bRemoved = o.bRemoved;
    pCallback.Attach(o.pCallback.Detach());
    return *this;
  }
  SubscriberEntry(const SubscriberEntry &) = delete;
  SubscriberEntry &operator=(const SubscriberEntry &) = delete;

  // What a walk calls: the callback while the entry is live, null once it is cancelled or when
  // there is none. Borrowed from pCallback, so a walk reads one field per entry.
  ICollaboratorCallback *pActive;
  ULONG_PTR identity;  // the object pointer's value exactly as passed
  ULONG cookie;        // that value as the 32-bit cookie handed out
  bool bRemoved;       // cancelled while a walk was running; its reference goes when the walks end
  CComponentPtr<ICollaboratorCallback> pCallback;  // null when the object lacks the interface
};

// The subscriptions sit in one vector, oldest first: the front of the list (the most recent
// subscriber, called first) is the back of the vector, and a walk goes from back to front by
// index. While a walk runs nothing moves and nothing is released: a cancelled entry is only
// marked, a new one is appended behind the walker, and the last walker to finish closes the
// gaps and releases what was cancelled. So every subscriber is held by its own entry for as long
// as a walk may still call it or return into its code, and no walk needs a reference of its own.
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
  void SetPublisher(IUnknown *pUnk);
  // S_OK, also for a duplicate; E_OUTOFMEMORY when no entry could be made. The cookie is the
  // pointer's value unless the caller chose it (see CCollaborator::CookieFor).
  HRESULT AddSubscriber(IUnknown *pUnk) { return AddSubscriber(pUnk, CookieOf(pUnk)); }
  HRESULT AddSubscriber(IUnknown *pUnk, ULONG cookie);
  // The same with the callback already obtained (its reference is taken over): for a caller that
  // chooses the cookie only after the object's QueryInterface has run.
  HRESULT AddSubscriber(IUnknown *pUnk, ULONG cookie, ICollaboratorCallback *pCallback);
  // Whether a live entry has this pointer.
  bool HasSubscriber(ULONG_PTR identity) const;
  void RemoveSubscriber(ULONG cookie);
  void NotifySubscribers(int message);

  // Releases every callback front to back, then the publisher: what destruction releases. During
  // a walk the releases wait for its end, in the same order.
  void Clear();

  void Pin() { ++m_nPins; }
  // The last unpin destroys the list; the caller must not touch it afterwards.
  void Unpin();

  // The entries, cancelled ones included (bRemoved), oldest first.
  const std::vector<SubscriberEntry> &Entries() const { return m_Entries; }
  // For tests: the live subscriptions.
  size_t SubscriberCount() const { return m_Entries.size() - static_cast<size_t>(m_nRemoved); }

 private:
  class CWalk;

  ~CSubscriberList();
  void MarkRemoved(SubscriberEntry &e);
  void Purge();

  CComponentPtr<ICollaboratorCallback> m_pPublisher;
  std::vector<SubscriberEntry> m_Entries;
  // A publisher cleared during a walk: released after the subscribers, when the walks end.
  CComponentPtr<ICollaboratorCallback> m_pClearedPublisher;
  int m_nWalkers;
  int m_nRemoved;  // entries marked bRemoved and not yet purged
  int m_nPins;
};

// Holds a pin for a scope.
class CSubscriberListPin {
 public:
  explicit CSubscriberListPin(CSubscriberList *p) : m_p(p) {
    if (m_p) m_p->Pin();
  }
  ~CSubscriberListPin() {
    if (m_p) m_p->Unpin();
  }
  CSubscriberListPin(const CSubscriberListPin &) = delete;
  CSubscriberListPin &operator=(const CSubscriberListPin &) = delete;

 private:
  CSubscriberList *m_p;
};
