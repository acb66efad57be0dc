// CSubscriberList.cpp : the per-message subscriber list.
#include "SubscriberList.h"

#include <algorithm>
#include <new>

CSubscriberList::CSubscriberList()
    : m_pCalls(&m_oneCall),
      m_nSize(0),
      m_oneCall(Tag(kGone)),
      m_oneMeta{0},
      m_nCapacity(1),
      m_nPins(1),
      m_nWalkers(0),
      m_nMarked(0),
      m_nLive(0),
      m_nFirstSerial(0),
      m_nPublisherCalls(0),
      m_nKeptForCalls(0),
      m_pCalledPublisher(nullptr) {}

CSubscriberList::CSubscriberList(IUnknown *pPublisher) : CSubscriberList() {
  m_pPublisher.Attach(CallbackOf(pPublisher));
}

// Only the last unpin gets here, and every walk holds a pin: no walk is running.
CSubscriberList::~CSubscriberList() {
  Clear();
  if (m_pCalls != &m_oneCall) ::operator delete(m_pCalls);
}

void CSubscriberList::Destroy() { delete this; }

// The new reference is taken before the old one goes, and the member already holds the new
// publisher when the old one's Release runs.
void CSubscriberList::SetPublisherCallback(ICollaboratorCallback *pNew) {
  ICollaboratorCallback *pOld = m_pPublisher.Detach();
  m_pPublisher.p = pNew;
  DropPublisher(pOld);
}

// Nothing is called before the count is cleared: a release may call the publisher again.
void CSubscriberList::ReleaseKeptForCalls() {
  ICollaboratorCallback *p = m_pCalledPublisher;
  ULONG n = m_nKeptForCalls;
  m_nKeptForCalls = 0;
  for (; n > 0; --n) GuardedRelease(p);
}

void CSubscriberList::CallReplacingPublisher(ICollaboratorCallback *p, int message) noexcept {
  CComponentPtr<ICollaboratorCallback> pHeld(p);
  if (pHeld) GuardedCall([p, message] { return p->CollabReceiveMessage(message); });
}

void CSubscriberList::DropPublisher(ICollaboratorCallback *p) {
  if (p == nullptr) return;
  if (m_nPublisherCalls > 0 && p == m_pCalledPublisher)
    ++m_nKeptForCalls;
  else
    GuardedRelease(p);
}

HRESULT CSubscriberList::AddSubscriber(IUnknown *pUnk) {
  const ULONG cookie = CookieOf(pUnk);
  if (HasLive(cookie)) return S_OK;
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(CallbackOf(pUnk));
  // QueryInterface may have subscribed the same pointer meanwhile: that entry stands.
  if (HasLive(cookie)) return S_OK;
  if (!Reserve()) return E_OUTOFMEMORY;  // pCallback releases the reference
  Append({cookie, pCallback.Detach()});
  return S_OK;
}

size_t CSubscriberList::FindLive(ULONG cookie) const {
  const Meta *pMetas = Metas();
  for (size_t i = m_nSize; i-- > 0;)
    if (IsLive(m_pCalls[i]) && pMetas[i].cookie == cookie) return i;
  return kNone;
}

bool CSubscriberList::Reserve() {
  if (m_nSize < m_nCapacity) return true;
  constexpr size_t kEntryBytes = sizeof(ICollaboratorCallback *) + sizeof(Meta);
  if (m_nCapacity > UINT32_MAX / 2 || m_nCapacity > SIZE_MAX / kEntryBytes / 2) return false;
  const uint32_t nCapacity = m_nCapacity < 4 ? 4 : m_nCapacity * 2;
  void *pBlock = ::operator new(nCapacity * kEntryBytes, std::nothrow);
  if (pBlock == nullptr) return false;
  ICollaboratorCallback **pCalls = static_cast<ICollaboratorCallback **>(pBlock);
  Meta *pMetas = reinterpret_cast<Meta *>(pCalls + nCapacity);
  std::copy(m_pCalls, m_pCalls + m_nSize, pCalls);
  std::copy(Metas(), Metas() + m_nSize, pMetas);
  if (m_pCalls != &m_oneCall) ::operator delete(m_pCalls);
  m_pCalls = pCalls;
  m_nCapacity = nCapacity;
  return true;
}

// Appended behind any walk under way.
void CSubscriberList::Append(const SubscriberEntry &entry) {
  Metas()[m_nSize].cookie = entry.cookie;
  m_pCalls[m_nSize++] = entry.pCallback ? entry.pCallback : Tag(kSilent);
  ++m_nLive;
}

void CSubscriberList::RemoveSubscriber(ULONG cookie) {
  const size_t pos = FindLive(cookie);
  if (pos != kNone) RemoveAt(SerialAt(pos), cookie, nullptr);
}

void CSubscriberList::RemoveAt(uint32_t serial, ULONG cookie, CEntryMoves *pMoves) {
  const uint32_t pos = serial - m_nFirstSerial;
  if (pos >= m_nSize || !IsLive(m_pCalls[pos]) || Metas()[pos].cookie != cookie) return;
  ICollaboratorCallback *p = IsCallback(m_pCalls[pos]) ? m_pCalls[pos] : nullptr;
  --m_nLive;
  if (m_nWalkers > 0) {
    m_pCalls[pos] = Tag(kMarked);
    Metas()[pos].pPending = p;
    ++m_nMarked;
    return;
  }
  // Released last, on return: the release may run code that calls the broker again.
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(p);
  m_pCalls[pos] = Tag(kGone);
  CloseGaps(pMoves, false);
}

void CSubscriberList::Clear() {
  for (size_t i = 0; i < m_nSize; ++i)
    if (IsLive(m_pCalls[i])) {
      Metas()[i].pPending = IsCallback(m_pCalls[i]) ? m_pCalls[i] : nullptr;
      m_pCalls[i] = Tag(kMarked);
      ++m_nMarked;
    }
  m_nLive = 0;
  if (m_nWalkers > 0) {
    if (!m_pClearedPublisher)
      m_pClearedPublisher.Attach(m_pPublisher.Detach());
    else
      DropPublisher(m_pPublisher.Detach());
    return;
  }
  // Released now, front to back. Counted as a walk meanwhile, so that code run by a release
  // finds every entry where it was and only marks what it cancels.
  {
    CWalk walk(*this);
    for (size_t i = m_nSize; i-- > 0;) ReleaseIfMarked(i);
    DropPublisher(m_pPublisher.Detach());
  }
  CloseGaps(nullptr, true);
}

// A marked entry becomes a gap, and its reference goes last: the release may change the list.
void CSubscriberList::ReleaseIfMarked(size_t i) {
  if (m_pCalls[i] != Tag(kMarked)) return;
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(Metas()[i].pPending);
  m_pCalls[i] = Tag(kGone);
  --m_nMarked;
}

// Runs when no walk is left. One entry at a time, the most recent first, and nothing held across
// a release: the code a release runs may subscribe, cancel, walk or clear this list again. Such
// code marks entries only within a walk of its own, whose end releases them; so one pass from the
// back finds every entry that was marked when it started.
void CSubscriberList::Purge() {
  for (size_t i = m_nSize; m_nMarked > 0 && i-- > 0;) {
    if (i < m_nSize) ReleaseIfMarked(i);  // else the gaps were closed meanwhile
  }
  DropPublisher(m_pClearedPublisher.Detach());
  CloseGaps(nullptr, true);
}

// Calls nobody. Gaps at the front, which cancelling the oldest first leaves, go without a change
// of serial: the entries behind them move down, and the serials count from one further on. The
// entries that move past a gap further back get a new serial, which pMoves is told; with
// bFrontOnly, where serials may be kept by someone who cannot be told, those gaps stay.
void CSubscriberList::CloseGaps(CEntryMoves *pMoves, bool bFrontOnly) {
  const size_t gone = GoneCount();
  if (m_nWalkers > 0 || m_nMarked > 0 || gone < 16 || gone * 2 < m_nSize) return;
  size_t front = 0;
  while (front < m_nSize && m_pCalls[front] == Tag(kGone)) ++front;
  if (bFrontOnly && front == 0) return;
  Meta *pMetas = Metas();
  size_t out = 0;
  for (size_t i = front; i < m_nSize; ++i) {
    if (!bFrontOnly && m_pCalls[i] == Tag(kGone)) continue;
    if (out != i) {
      m_pCalls[out] = m_pCalls[i];
      pMetas[out] = pMetas[i];
      if (out + front != i && pMoves != nullptr) pMoves->Moved(pMetas[out].cookie, SerialAt(front + out));
    }
    ++out;
  }
  m_nSize = out;
  m_nFirstSerial += static_cast<uint32_t>(front);
}
