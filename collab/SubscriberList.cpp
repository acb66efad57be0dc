// SubscriberList.cpp : the per-message subscriber list.
#include "SubscriberList.h"

#include <cstddef>
#include <new>
#include <utility>

namespace {

// The pointer that QueryInterface for ICollaboratorCallback gives, or null.
ICollaboratorCallback *CallbackOf(IUnknown *pUnk) {
  ICollaboratorCallback *p = nullptr;
  if (pUnk != nullptr && FAILED(pUnk->QueryInterface(IID_ICollaboratorCallback, reinterpret_cast<void **>(&p))))
    p = nullptr;
  return p;
}

}  // namespace

CSubscriberList::CSubscriberList() : m_nWalkers(0), m_nRemoved(0), m_nPins(1) {}

CSubscriberList::CSubscriberList(IUnknown *pPublisher) : CSubscriberList() {
  m_pPublisher.Attach(CallbackOf(pPublisher));
}

// Only the last unpin gets here, and every walk holds a pin: no walk is running.
CSubscriberList::~CSubscriberList() { Clear(); }

void CSubscriberList::SetPublisher(IUnknown *pUnk) {
  // The new reference is taken before the old one goes, and the member already holds the new
  // publisher when the old one's Release runs.
  m_pPublisher.Attach(CallbackOf(pUnk));
}

bool CSubscriberList::HasSubscriber(ULONG_PTR identity) const {
  for (const SubscriberEntry &e : m_Entries)
    if (!e.bRemoved && e.identity == identity) return true;
  return false;
}

HRESULT CSubscriberList::AddSubscriber(IUnknown *pUnk, ULONG cookie) {
  ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
  if (HasSubscriber(identity)) return S_OK;
  CComPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(CallbackOf(pUnk));
  // QueryInterface may have subscribed the same pointer meanwhile: that entry stands, and the
  // reference obtained here goes on return.
  if (HasSubscriber(identity)) return S_OK;
  SubscriberEntry entry(identity, cookie);
  entry.pCallback.Attach(pCallback.Detach());
  entry.pActive = entry.pCallback;
  // Appended behind any walk under way (QueryInterface may have run one).
  try {
    m_Entries.push_back(std::move(entry));
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;  // the entry still owns the reference and releases it
  }
  return S_OK;
}

void CSubscriberList::MarkRemoved(SubscriberEntry &e) {
  e.pActive = nullptr;
  e.bRemoved = true;
  ++m_nRemoved;
}

void CSubscriberList::RemoveSubscriber(ULONG cookie) {
  for (size_t i = m_Entries.size(); i-- > 0;) {
    SubscriberEntry &e = m_Entries[i];
    if (e.bRemoved || e.cookie != cookie) continue;
    if (m_nWalkers > 0) {
      MarkRemoved(e);
      return;
    }
    // Released last, on return: the release may run code that calls the broker again.
    CComPtr<ICollaboratorCallback> pCallback;
    pCallback.Attach(e.pCallback.Detach());
    m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Indexes, not iterators or pointers: a callee may append entries and so move the storage.
// Entries that exist when the pass starts keep their index until it ends.
void CSubscriberList::NotifySubscribers(int message) {
  Pin();
  ++m_nWalkers;
  for (size_t i = m_Entries.size(); i-- > 0;)
    if (ICollaboratorCallback *pCallback = m_Entries[i].pActive) pCallback->CollabReceiveMessage(message);
  if (--m_nWalkers == 0 && (m_nRemoved != 0 || m_pClearedPublisher)) Purge();
  Unpin();
}

void CSubscriberList::Clear() {
  for (SubscriberEntry &e : m_Entries)
    if (!e.bRemoved) MarkRemoved(e);
  if (m_nWalkers > 0) {
    if (!m_pClearedPublisher)
      m_pClearedPublisher.Attach(m_pPublisher.Detach());
    else
      m_pPublisher.Release();
    return;
  }
  // Released now, front to back. Counted as a walk meanwhile, so that code run by a release
  // finds every entry where it was and only marks what it cancels.
  ++m_nWalkers;
  for (size_t i = m_Entries.size(); i-- > 0;) {
    CComPtr<ICollaboratorCallback> pCallback;
    pCallback.Attach(m_Entries[i].pCallback.Detach());
  }
  m_pPublisher.Release();
  --m_nWalkers;
  Purge();
}

// Runs when no walk is left. One entry at a time, the most recent first, and nothing held across
// a release: the code a release runs may subscribe, cancel, walk or clear this list again.
void CSubscriberList::Purge() {
  while (m_nRemoved > 0) {
    size_t i = m_Entries.size();
    while (i > 0 && !m_Entries[i - 1].bRemoved) --i;
    if (i-- == 0) break;
    CComPtr<ICollaboratorCallback> pCallback;
    pCallback.Attach(m_Entries[i].pCallback.Detach());
    m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(i));
    --m_nRemoved;
    pCallback.Release();
  }
  m_pClearedPublisher.Release();
}

void CSubscriberList::Unpin() {
  if (--m_nPins == 0) delete this;
}
