// SubscriberList.cpp : the per-message subscriber list.
#include "SubscriberList.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace {

// Room for one more element, growing geometrically; false when memory ran out.
template <class T>
bool RoomForOne(std::vector<T> &v) {
  if (v.size() < v.capacity()) return true;
  try {
    v.reserve(v.capacity() ? v.capacity() * 2 : 2);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace

bool CCallSlots::Reserve() {
  if (m_nSize < m_nCapacity) return true;
  if (m_nCapacity > UINT32_MAX / 2) return false;
  const uint32_t nCapacity = m_nCapacity < 4 ? 4 : m_nCapacity * 2;
  ICollaboratorCallback **p;
  try {
    p = new ICollaboratorCallback *[nCapacity];
  } catch (const std::bad_alloc &) {
    return false;
  }
  std::copy(m_p, m_p + m_nSize, p);
  if (m_p != &m_one) delete[] m_p;
  m_p = p;
  m_nCapacity = nCapacity;
  return true;
}

CSubscriberList::CSubscriberList()
    : m_nPins(1),
      m_nWalkers(0),
      m_nMarked(0),
      m_pCalledPublisher(nullptr),
      m_nPublisherCalls(0),
      m_nKeptForCalls(0),
      m_bIndexed(false),
      m_nLive(0),
      m_nGone(0),
      m_nFirstSerial(0) {}

CSubscriberList::CSubscriberList(IUnknown *pPublisher) : CSubscriberList() {
  m_pPublisher.Attach(CallbackOf(pPublisher));
}

// Only the last unpin gets here, and every walk holds a pin: no walk is running.
CSubscriberList::~CSubscriberList() { Clear(); }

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

void CSubscriberList::DropPublisher(ICollaboratorCallback *p) {
  if (p == nullptr) return;
  if (m_nPublisherCalls > 0 && p == m_pCalledPublisher)
    ++m_nKeptForCalls;
  else
    GuardedRelease(p);
}

HRESULT CSubscriberList::AddSubscriber(IUnknown *pUnk, ULONG cookie) {
  ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
  if (HasLive(identity, cookie)) return S_OK;
  ICollaboratorCallback *pCallback = CallbackOf(pUnk);
  // QueryInterface may have subscribed the same pointer meanwhile: that entry stands.
  if (HasLive(identity, cookie)) {
    GuardedRelease(pCallback);
    return S_OK;
  }
  return AddEntry(identity, cookie, pCallback);
}

size_t CSubscriberList::FindLive(ULONG cookie) const {
  if (m_bIndexed) {
    const uint32_t *serial = m_Live.Find(cookie);
    return serial ? static_cast<uint32_t>(*serial - m_nFirstSerial) : kNone;
  }
  for (size_t i = m_Entries.size(); i-- > 0;)
    if (m_Entries[i].cookie == cookie && m_Entries[i].state == SubscriberEntry::kLive) return i;
  return kNone;
}

HRESULT CSubscriberList::AddEntry(ULONG_PTR identity, ULONG cookie, ICollaboratorCallback *pOwned) {
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(pOwned);
  if (FindLive(cookie) != kNone) return E_INVALIDARG;
  if (m_Entries.size() >= UINT32_MAX || !RoomForOne(m_Entries) || !m_Calls.Reserve())
    return E_OUTOFMEMORY;  // pCallback releases the reference
  if (!m_bIndexed && m_nLive == kUnindexed) {
    // Indexed from now on: every live entry, and room for this one.
    for (size_t i = 0; i < m_Entries.size(); ++i)
      if (m_Entries[i].state == SubscriberEntry::kLive && !m_Live.Set(m_Entries[i].cookie, SerialAt(i))) {
        m_Live.Clear();
        return E_OUTOFMEMORY;
      }
    m_bIndexed = true;
  }
  if (m_bIndexed && !m_Live.Reserve()) return E_OUTOFMEMORY;
  // Appended behind any walk under way; nothing below can fail.
  m_Calls.push_back(pCallback);
  if (m_bIndexed) m_Live.Set(cookie, SerialAt(m_Entries.size()));
  m_Entries.emplace_back(identity, cookie, pCallback.Detach());
  ++m_nLive;
  return S_OK;
}

void CSubscriberList::RemoveSubscriber(ULONG cookie) {
  const size_t pos = FindLive(cookie);
  if (pos == kNone) return;
  SubscriberEntry &e = m_Entries[pos];
  m_Calls[pos] = nullptr;
  if (m_bIndexed) m_Live.Erase(cookie);
  --m_nLive;
  if (m_nWalkers > 0) {
    e.state = SubscriberEntry::kMarked;
    ++m_nMarked;
    return;
  }
  // Released last, on return: the release may run code that calls the broker again.
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(e.pCallback.Detach());
  e.state = SubscriberEntry::kGone;
  ++m_nGone;
  CloseGaps();
}

void CSubscriberList::Clear() {
  for (size_t i = 0; i < m_Entries.size(); ++i)
    if (m_Entries[i].state == SubscriberEntry::kLive) {
      m_Entries[i].state = SubscriberEntry::kMarked;
      m_Calls[i] = nullptr;
      ++m_nMarked;
    }
  m_Live.Clear();
  m_bIndexed = false;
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
    for (size_t i = m_Entries.size(); i-- > 0;) ReleaseIfMarked(i);
    DropPublisher(m_pPublisher.Detach());
  }
  CloseGaps();
}

// A marked entry becomes a gap, and its reference goes last: the release may change the list.
void CSubscriberList::ReleaseIfMarked(size_t i) {
  SubscriberEntry &e = m_Entries[i];
  if (e.state != SubscriberEntry::kMarked) return;
  CComponentPtr<ICollaboratorCallback> pCallback;
  pCallback.Attach(e.pCallback.Detach());
  e.state = SubscriberEntry::kGone;
  --m_nMarked;
  ++m_nGone;
}

// Runs when no walk is left. One entry at a time, the most recent first, and nothing held across
// a release: the code a release runs may subscribe, cancel, walk or clear this list again. Such
// code marks entries only within a walk of its own, whose end releases them; so one pass from the
// back finds every entry that was marked when it started.
void CSubscriberList::Purge() {
  for (size_t i = m_Entries.size(); m_nMarked > 0 && i-- > 0;) {
    if (i < m_Entries.size()) ReleaseIfMarked(i);  // else the gaps were closed meanwhile
  }
  DropPublisher(m_pClearedPublisher.Detach());
  CloseGaps();
}

// Moves the live entries together once the gaps outnumber them, when no walk is running and
// nothing waits for its release. Calls nobody. Gaps at the front, which cancelling the oldest
// first leaves, go without a change to the index: the entries behind them move down, and the
// serials that the index holds count from one further on. Only the entries that move past a gap
// further back get a new serial in the index.
void CSubscriberList::CloseGaps() {
  if (m_nWalkers > 0 || m_nMarked > 0 || m_nGone < 16 || m_nGone * 2 < m_Entries.size()) return;
  size_t front = 0;
  while (front < m_Entries.size() && m_Entries[front].state == SubscriberEntry::kGone) ++front;
  size_t out = 0;
  for (size_t i = front; i < m_Entries.size(); ++i) {
    if (m_Entries[i].state == SubscriberEntry::kGone) continue;
    if (out != i) {
      m_Entries[out] = std::move(m_Entries[i]);
      m_Calls[out] = m_Calls[i];
      if (m_bIndexed && out + front != i)  // moved past a gap behind the front: a serial of its own
        *m_Live.Find(m_Entries[out].cookie) = SerialAt(front + out);  // changed in place
    }
    ++out;
  }
  m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(out), m_Entries.end());
  m_Calls.Shrink(out);
  m_nFirstSerial += static_cast<uint32_t>(front);
  m_nGone = 0;
}
