// SubscriberList.h : one message's publisher and its subscribers.
#pragma once

#include <windows.h>
#include <atlbase.h>

#include "Collaboration.h"

// One subscription. The cookie is the subscriber's identity, never used as a pointer.
struct SubscriberEntry {
  ULONG_PTR identity;  // the object pointer's value exactly as passed
  ULONG cookie;        // that value as the 32-bit cookie handed out
  CComPtr<ICollaboratorCallback> pCallback;  // null when the object lacks the interface
  bool bRemoved;       // taken out while a walk was running; unlinked when the walk ends
  SubscriberEntry *pNext;
};

// Walks stay safe against everything a callback may do: an entry removed during a walk is only
// marked (its reference is released at once) and unlinked once no walk is running; entries added
// during a walk go to the front, behind the walker. The broker's table holds one pin on the list,
// every walk another, so a list dropped from the table mid-walk is freed when the walk ends.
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
  void RemoveSubscriber(ULONG cookie);
  void NotifySubscribers(int message);

  // Releases every callback front to back, then the publisher: what destruction releases.
  void Clear();

  void Pin() { ++m_nPins; }
  // The last unpin destroys the list; the caller must not touch it afterwards.
  void Unpin();

  // For tests: the live subscriptions, front to back.
  size_t SubscriberCount() const;
  const SubscriberEntry *FirstEntry() const { return m_pHead; }

 private:
  ~CSubscriberList();
  void Purge();

  CComPtr<ICollaboratorCallback> m_pPublisher;
  SubscriberEntry *m_pHead;
  int m_nWalkers;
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
