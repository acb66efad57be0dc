// SubscriberList.cpp : the per-message subscriber list.
#include "SubscriberList.h"

#include <new>

namespace {

// The pointer that QueryInterface for ICollaboratorCallback gives, or null.
ICollaboratorCallback *CallbackOf(IUnknown *pUnk) {
  ICollaboratorCallback *p = nullptr;
  if (pUnk != nullptr && FAILED(pUnk->QueryInterface(IID_ICollaboratorCallback, reinterpret_cast<void **>(&p))))
    p = nullptr;
  return p;
}

}  // namespace

CSubscriberList::CSubscriberList() : m_pHead(nullptr), m_nWalkers(0), m_nPins(1) {}

CSubscriberList::CSubscriberList(IUnknown *pPublisher) : CSubscriberList() {
  m_pPublisher.Attach(CallbackOf(pPublisher));
}

CSubscriberList::~CSubscriberList() {
  Clear();
  while (m_pHead != nullptr) {
    SubscriberEntry *p = m_pHead;
    m_pHead = p->pNext;
    delete p;
  }
}

void CSubscriberList::SetPublisher(IUnknown *pUnk) {
  // The new reference is taken before the old one goes, and the member already holds the new
  // publisher when the old one's Release runs.
  m_pPublisher.Attach(CallbackOf(pUnk));
}

HRESULT CSubscriberList::AddSubscriber(IUnknown *pUnk, ULONG cookie) {
  ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
  for (SubscriberEntry *p = m_pHead; p != nullptr; p = p->pNext)
    if (!p->bRemoved && p->identity == identity) return S_OK;
  SubscriberEntry *e = new (std::nothrow) SubscriberEntry;
  if (e == nullptr) return E_OUTOFMEMORY;
  e->identity = identity;
  e->cookie = cookie;
  e->pCallback.Attach(CallbackOf(pUnk));
  e->bRemoved = false;
  e->pNext = m_pHead;
  m_pHead = e;
  return S_OK;
}

void CSubscriberList::RemoveSubscriber(ULONG cookie) {
  for (SubscriberEntry **pp = &m_pHead; *pp != nullptr; pp = &(*pp)->pNext) {
    SubscriberEntry *e = *pp;
    if (e->bRemoved || e->cookie != cookie) continue;
    // Released last, on return: the release may run code that calls the broker again.
    CComPtr<ICollaboratorCallback> pCallback;
    pCallback.Attach(e->pCallback.Detach());
    if (m_nWalkers > 0) {
      e->bRemoved = true;
    } else {
      *pp = e->pNext;
      delete e;
    }
    return;
  }
}

void CSubscriberList::NotifySubscribers(int message) {
  Pin();
  ++m_nWalkers;
  for (SubscriberEntry *e = m_pHead; e != nullptr; e = e->pNext) {
    if (e->bRemoved || !e->pCallback) continue;
    // The callee stays alive for its call even if it cancels its own subscription.
    CComPtr<ICollaboratorCallback> pCallback(e->pCallback);
    pCallback->CollabReceiveMessage(message);
  }
  if (--m_nWalkers == 0) Purge();
  Unpin();
}

void CSubscriberList::Clear() {
  for (SubscriberEntry *e = m_pHead; e != nullptr; e = e->pNext) {
    CComPtr<ICollaboratorCallback> pCallback;
    pCallback.Attach(e->pCallback.Detach());
    e->bRemoved = true;
  }
  m_pPublisher.Release();
  if (m_nWalkers == 0) Purge();
}

void CSubscriberList::Unpin() {
  if (--m_nPins == 0) delete this;
}

void CSubscriberList::Purge() {
  for (SubscriberEntry **pp = &m_pHead; *pp != nullptr;) {
    SubscriberEntry *e = *pp;
    if (e->bRemoved) {
      *pp = e->pNext;
      delete e;
    } else {
      pp = &e->pNext;
    }
  }
}

size_t CSubscriberList::SubscriberCount() const {
  size_t n = 0;
  for (const SubscriberEntry *e = m_pHead; e != nullptr; e = e->pNext)
    if (!e->bRemoved) ++n;
  return n;
}
