// SubscriberList.cpp : the per-message subscriber list.
#include "SubscriberList.h"

#include <cstddef>
#include <new>
#include <utility>

// Counts a walk for its scope: while any walk runs, a cancelled entry is only marked. The last
// walker to leave releases what was cancelled meanwhile.
class CSubscriberList::CWalk {
 public:
  explicit CWalk(CSubscriberList &list) : m_list(list) { ++m_list.m_nWalkers; }
  ~CWalk() {
    if (--m_list.m_nWalkers == 0 && (m_list.m_nRemoved != 0 || m_list.m_pClearedPublisher)) m_list.Purge();
  }
  CWalk(const CWalk &) = delete;
  CWalk &operator=(const CWalk &) = delete;

 private:
  CSubscriberList &m_list;
};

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
  if (HasSubscriber(reinterpret_cast<ULONG_PTR>(pUnk))) return S_OK;
  return AddSubscriber(pUnk, cookie, CallbackOf(pUnk));
}

HRESULT CSubscriberList::AddSubscriber(IUnknown *pUnk, ULONG cookie, ICollaboratorCallback *pGiven) {
  ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(pGiven);
  // The QueryInterface that gave the callback may have subscribed the same pointer meanwhile:
  // that entry stands, and this reference goes on return.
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
    CComponentPtr<ICollaboratorCallback> pCallback;
    pCallback.Attach(e.pCallback.Detach());
    m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Indexes, not iterators or pointers: a callee may append entries and so move the storage.
// Entries that exist when the pass starts keep their index until it ends.
// A subscriber's result, and an exception it lets out, change nothing: the walk goes on.
void CSubscriberList::NotifySubscribers(int message) {
  CSubscriberListPin pin(this);
  CWalk walk(*this);
  for (size_t i = m_Entries.size(); i-- > 0;)
    if (ICollaboratorCallback *pCallback = m_Entries[i].pActive)
      GuardedCall([pCallback, message] { return pCallback->CollabReceiveMessage(message); });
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
  CWalk walk(*this);
  for (size_t i = m_Entries.size(); i-- > 0;) m_Entries[i].pCallback.Release();
  m_pPublisher.Release();
}

// Runs when no walk is left. One entry at a time, the most recent first, and nothing held across
// a release: the code a release runs may subscribe, cancel, walk or clear this list again.
void CSubscriberList::Purge() {
  while (m_nRemoved > 0) {
    size_t i = m_Entries.size();
    while (i > 0 && !m_Entries[i - 1].bRemoved) --i;
    if (i-- == 0) break;
    CComponentPtr<ICollaboratorCallback> pCallback;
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
