// Collaborator.cpp : the broker: subscriptions, publications, postings and the value exchange.
//
// Every callback may call the broker again, cancel or add subscriptions, publish, post, shut the
// broker down or release the caller's last reference to it. So every method that calls out holds
// a reference to the broker itself until it returns, the broker keeps a publisher alive for the
// duration of its call (it may be replaced from inside it: a value call holds a reference, a
// posting's call keeps whatever reference the list drops meanwhile; a subscriber is held by its
// own entry, see CSubscriberList), pins a list while it calls out with the list in hand, drops a
// pointer from its own state before releasing it, and takes a list's next entry only after the
// call has returned. Every call into a component is a guarded call (ComponentCall.h): an exception is that
// call's failure, and scope objects undo the walk, the depth and the hold on every path.
#include "Collaborator.h"

#include <new>
#include <typeinfo>
#include <utility>

static_assert(CLSCTX_ALL == 23, "the extension object is created in any server context");

// Pointers wider than a cookie (64-bit hosts): a pointer's cookie is then looked up by pointer.
// On the target the cookie is the pointer, and the index by pointer stays empty.
constexpr bool kWidePointers = sizeof(ULONG_PTR) > sizeof(ULONG);

// A reference to the broker for the length of a call that calls out. A callee that drops the
// last outside reference so frees the broker only when the call returns.
class CCollaborator::CSelfHold {
 public:
  explicit CSelfHold(CCollaborator *p) : m_p(p->HoldSelf() ? p : nullptr) {}
  ~CSelfHold() {
    if (m_p) m_p->ReleaseSelf();
  }
  CSelfHold(const CSelfHold &) = delete;
  CSelfHold &operator=(const CSelfHold &) = delete;

 private:
  CCollaborator *m_p;
};

// The depth guard of a guarded call, with the broker's hold on itself: a refused call calls
// nobody and holds nothing; an admitted one leaves the depth before it gives the hold back.
// The plain object's hold cannot fail, so only the aggregated one's outcome is kept.
class CCollaborator::CCallGuard {
 public:
  explicit CCallGuard(CCollaborator *p)
      : m_p(p), m_bEntered(p->EnterCall()), m_bHeldThrough(m_bEntered && !p->m_bCountsItself && p->HoldThroughObject()) {
    if (m_bEntered && p->m_bCountsItself) p->InternalAddRef();
  }
  ~CCallGuard() {
    if (!m_bEntered) return;
    m_p->LeaveCall();
    if (m_p->m_bCountsItself || m_bHeldThrough) m_p->ReleaseSelf();
  }
  CCallGuard(const CCallGuard &) = delete;
  CCallGuard &operator=(const CCallGuard &) = delete;
  bool Entered() const { return m_bEntered; }

 private:
  CCollaborator *m_p;
  bool m_bEntered;
  bool m_bHeldThrough;
};

// The same for the plain object, whose hold on itself cannot fail.
class CCollaborator::CPlainCallGuard {
 public:
  explicit CPlainCallGuard(CCollaborator *p) : m_p(p), m_bEntered(p->EnterCall()) {
    if (m_bEntered) p->InternalAddRef();
  }
  ~CPlainCallGuard() {
    if (!m_bEntered) return;
    m_p->LeaveCall();
    m_p->ReleaseCounted();
  }
  CPlainCallGuard(const CPlainCallGuard &) = delete;
  CPlainCallGuard &operator=(const CPlainCallGuard &) = delete;
  bool Entered() const { return m_bEntered; }

 private:
  CCollaborator *m_p;
  bool m_bEntered;
};

CCollaborator::CCollaborator() : m_nCallDepth(0), m_bExtensionCreated(false) {}

HRESULT CCollaborator::FinalConstruct() {
  m_bCountsItself = typeid(*this) == typeid(CComObject<CCollaborator>);
  return S_OK;
}

bool CCollaborator::HoldThroughObject() noexcept { return GuardedAddRef(this); }

void CCollaborator::ReleaseThroughObject() noexcept { GuardedRelease(this); }

// Nothing to release here: the object's teardown has run FinalRelease while the object was whole,
// and by now the broker's IUnknown is pure.
CCollaborator::~CCollaborator() {}

// What the releases run may subscribe, publish or hand over a device again; that goes in a
// further round, until the broker holds nothing.
void CCollaborator::FinalRelease() {
  while (m_pStiDevice || m_pExtension || !m_MessageTable.empty()) {
    m_pStiDevice.Release();
    m_pExtension.Release();
    DestroyLists();
  }
}

bool CCollaborator::EnterCall() {
  if (m_nCallDepth >= COLLAB_MAX_CALL_DEPTH) return false;
  ++m_nCallDepth;
  return true;
}

void CCollaborator::LeaveCall() { --m_nCallDepth; }

HRESULT CCollaborator::FindPublisher(int message, ICollaboratorCallback **ppPublisher) {
  CSubscriberList *pList = FindList(message);
  if (pList == nullptr) {
    *ppPublisher = nullptr;
    return S_FALSE;
  }
  *ppPublisher = pList->GetPublisher();
  return S_OK;
}

HRESULT CCollaborator::FindOrMakeList(int message, CSubscriberList **ppList, bool *pbCreated) {
  *pbCreated = false;
  if (CSubscriberList *pFound = FindList(message)) {
    *ppList = pFound;
    return S_OK;
  }
  if (!m_MessageTable.Reserve()) return E_OUTOFMEMORY;
  CSubscriberList *pList = new (std::nothrow) CSubscriberList();
  if (pList == nullptr) return E_OUTOFMEMORY;
  m_MessageTable.Insert(message, pList);  // reserved above
  *ppList = pList;
  *pbCreated = true;
  return S_OK;
}

// Removes the lists from the table before releasing what they hold, so that code run by those
// releases finds an empty table and never a list that is going away.
void CCollaborator::DestroyLists() {
  m_ByCookie.Clear();
  m_Spread.Clear();
  m_ByIdentity.Clear();
  m_Publications.Clear();
  m_MessageTable.TakeAllInOrder([](int, CSubscriberList *pList) {
    pList->Clear();
    pList->Unpin();
  });
}

void CCollaborator::DropMadeList(int message, CSubscriberList *pList) {
  if (FindList(message) != pList) return;
  m_MessageTable.Erase(message);
  pList->Unpin();
}

STDMETHODIMP CCollaborator::Initialize(IUnknown *pStiDevice) {
  CSelfHold hold(this);
  m_pStiDevice.Assign(pStiDevice);
  return S_OK;
}

STDMETHODIMP CCollaborator::Shutdown() {
  CSelfHold hold(this);
  CComponentPtr<ICollabExtension> pExtension;
  pExtension.Attach(m_pExtension.Detach());
  m_bExtensionCreated = false;
  pExtension.Release();
  DestroyLists();
  return S_OK;
}

// The cookie is the pointer's value. Where pointers are wider than a cookie, a subscribed
// pointer keeps the cookie it was given, and a pointer whose low 32 bits another subscribed
// pointer already holds as its cookie gets the next free value instead. Only such pointers are
// indexed by pointer: any other subscribed pointer is found under its own low 32 bits.
ULONG CCollaborator::CookieFor(IUnknown *pUnk) const {
  ULONG cookie = CSubscriberList::CookieOf(pUnk);
  if (!kWidePointers) return cookie;
  const ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
  const Subscription *p = m_ByCookie.Find(cookie);
  if (p != nullptr && p->identity == identity) return cookie;
  if (m_ByIdentity.Size() != 0)
    if (const ULONG *pMoved = m_ByIdentity.Find(identity)) return *pMoved;
  if (p == nullptr) return cookie;
  while (m_ByCookie.Find(cookie) != nullptr) ++cookie;
  return cookie;
}

bool CCollaborator::CMessageSet::Insert(int message) noexcept {
  try {
    if (m_pAll) {
      m_pAll->insert(message);
    } else if (!m_bHasOnly) {
      m_nOnly = message;
      m_bHasOnly = true;
    } else if (m_nOnly != message) {
      m_pAll.reset(new std::set<int>{m_nOnly, message});
      m_bHasOnly = false;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void CCollaborator::CMessageSet::Erase(int message) noexcept {
  if (!m_pAll) {
    if (m_bHasOnly && m_nOnly == message) m_bHasOnly = false;
    return;
  }
  m_pAll->erase(message);
  if (m_pAll->size() == 1) {
    m_nOnly = *m_pAll->begin();
    m_bHasOnly = true;
    m_pAll.reset();
  }
}

bool CCollaborator::CMessageSet::Next(bool bFirst, int after, int *pNext) const {
  if (m_pAll) {
    auto it = bFirst ? m_pAll->begin() : m_pAll->upper_bound(after);
    if (it == m_pAll->end()) return false;
    *pNext = *it;
    return true;
  }
  if (!m_bHasOnly || (!bFirst && m_nOnly <= after)) return false;
  *pNext = m_nOnly;
  return true;
}

// A pointer indexed by pointer too: one whose cookie is not its own low 32 bits.
static bool IsMoved(ULONG_PTR identity, ULONG cookie) {
  return kWidePointers && static_cast<ULONG>(identity) != cookie;
}

bool CCollaborator::SerialOf(ULONG cookie, int message, uint32_t *pSerial) const {
  const Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr) return false;
  if (p->message == message) {
    *pSerial = p->serial;
    return true;
  }
  const std::unique_ptr<SpreadMessages> *pp = m_Spread.Find(cookie);
  if (pp == nullptr) return false;
  auto it = (*pp)->find(message);
  if (it == (*pp)->end()) return false;
  *pSerial = it->second;
  return true;
}

bool CCollaborator::NextMessage(ULONG cookie, bool bFirst, int after, int *pNext) const {
  const Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr) return false;
  if (const std::unique_ptr<SpreadMessages> *pp = m_Spread.Find(cookie)) {
    auto it = bFirst ? (*pp)->begin() : (*pp)->upper_bound(after);
    if (it == (*pp)->end()) return false;
    *pNext = it->first;
    return true;
  }
  if (!bFirst && p->message <= after) return false;
  *pNext = p->message;
  return true;
}

HRESULT CCollaborator::NoteSubscription(ULONG_PTR identity, ULONG cookie, int message, uint32_t serial) {
  Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr) {
    const bool bMoved = IsMoved(identity, cookie);
    if (!m_ByCookie.Reserve() || (bMoved && !m_ByIdentity.Reserve())) return E_OUTOFMEMORY;
    m_ByCookie.Set(cookie, Subscription{identity, message, serial});  // reserved above
    if (bMoved) m_ByIdentity.Set(identity, cookie);
    return S_OK;
  }
  try {
    if (std::unique_ptr<SpreadMessages> *pp = m_Spread.Find(cookie)) {
      (*pp)->emplace(message, serial);
      return S_OK;
    }
    if (!m_Spread.Reserve()) return E_OUTOFMEMORY;
    std::unique_ptr<SpreadMessages> all(new SpreadMessages{{p->message, p->serial}, {message, serial}});
    m_Spread.Set(cookie, std::move(all));  // reserved above
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CCollaborator::DropSubscription(ULONG cookie, int message) {
  Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr) return;
  if (std::unique_ptr<SpreadMessages> *pp = m_Spread.Find(cookie)) {
    SpreadMessages &all = **pp;
    all.erase(message);
    if (p->message == message) {
      p->message = all.begin()->first;
      p->serial = all.begin()->second;
    }
    if (all.size() == 1) m_Spread.Erase(cookie);
    return;
  }
  if (p->message != message) return;
  const ULONG_PTR identity = p->identity;
  m_ByCookie.Erase(cookie);
  if (IsMoved(identity, cookie)) m_ByIdentity.Erase(identity);
}

void CCollaborator::NoteMoved(ULONG cookie, int message, uint32_t serial) {
  Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr) return;
  if (p->message == message) p->serial = serial;
  if (std::unique_ptr<SpreadMessages> *pp = m_Spread.Find(cookie)) {
    auto it = (*pp)->find(message);
    if (it != (*pp)->end()) it->second = serial;
  }
}

// Tells the record the serials that a list's closing of its gaps changes.
class CCollaborator::CMoves final : public CEntryMoves {
 public:
  CMoves(CCollaborator *p, int message) : m_p(p), m_nMessage(message) {}
  void Moved(ULONG cookie, uint32_t serial) override { m_p->NoteMoved(cookie, m_nMessage, serial); }

 private:
  CCollaborator *m_p;
  int m_nMessage;
};

// The record is dropped before the entry: the release that removing it makes may run code that
// calls the broker again.
void CCollaborator::Unsubscribe(int message, ULONG cookie) {
  uint32_t serial = 0;
  if (!SerialOf(cookie, message, &serial)) return;
  CSubscriberList *pList = FindList(message);
  DropSubscription(cookie, message);
  if (pList == nullptr) return;
  CMoves moves(this, message);
  pList->RemoveAt(serial, cookie, &moves);
}

HRESULT CCollaborator::Subscribe(int message, IUnknown *pUnk, ULONG *pCookie, CSubscriberList **ppList) {
  if (pCookie == nullptr) return E_POINTER;
  CSubscriberList *pList = nullptr;
  bool bCreated = false;
  uint32_t serial = 0;
  HRESULT hr = FindOrMakeList(message, &pList, &bCreated);
  if (SUCCEEDED(hr)) {
    CSubscriberListPin pin(pList);
    const ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
    if (!SerialOf(CookieFor(pUnk), message, &serial)) {
      CComponentPtr<ICollaboratorCallback> pCallback;
      pCallback.Attach(CallbackOf(pUnk));
      // QueryInterface may have subscribed, cancelled or shut down meanwhile: the cookie and
      // the duplicate check are taken again, and a list that left the table takes the entry
      // (and releases it when it goes) without its subscription being noted.
      const ULONG cookie = CookieFor(pUnk);
      const bool bInTable = FindList(message) == pList;
      if (bInTable ? !SerialOf(cookie, message, &serial) : !pList->HasLive(cookie)) {
        if (!pList->Reserve())
          hr = E_OUTOFMEMORY;
        else if (bInTable)
          hr = NoteSubscription(identity, cookie, message, pList->NextSerial());
        if (SUCCEEDED(hr)) pList->Append({cookie, pCallback.Detach()});
      }
    }
    // Nothing half-made: the entry that this call made goes again, unless code run by
    // QueryInterface, or by the release of a callback that could not be subscribed, has used it.
    if (FAILED(hr) && bCreated && pList->SubscriberCount() == 0 && !pList->GetPublisher())
      DropMadeList(message, pList);
  }
  if (FAILED(hr)) {
    *pCookie = 0;
    return hr;
  }
  // Letting go of the list may have released the pointer, whose Release may have subscribed it
  // again: what goes back is the cookie the pointer has now.
  *pCookie = CookieFor(pUnk);
  if (ppList) *ppList = pList;
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabSubscribe(int message, IUnknown *pUnk, ULONG *pCookie) {
  CSelfHold hold(this);
  return Subscribe(message, pUnk, pCookie, nullptr);
}

STDMETHODIMP CCollaborator::CollabSubscribeAndUpdate(int message, IUnknown *pUnk, ULONG *pCookie) {
  CSelfHold hold(this);
  CSubscriberList *pList = nullptr;
  HRESULT hr = Subscribe(message, pUnk, pCookie, &pList);
  if (FAILED(hr)) return hr;
  // The list may have gone already if the subscriber's QueryInterface shut the broker down.
  if (FindList(message) != pList) return S_OK;
  ICollaboratorCallback *pPublisher = pList->GetPublisher();
  if (pPublisher != nullptr && static_cast<IUnknown *>(pPublisher) != pUnk) {
    {
      CComponentPtr<ICollaboratorCallback> pCallback;
      pCallback.Attach(CallbackOf(pUnk));
      if (pCallback) GuardedCall([&] { return pCallback->CollabReceiveMessage(message); });
    }
    // The callee may have cancelled, shut down or subscribed the pointer again: what goes back is
    // the cookie the pointer has now.
    *pCookie = CookieFor(pUnk);
  }
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabCancelSubscription(int message, ULONG cookie) {
  CSelfHold hold(this);
  Unsubscribe(message, cookie);
  return S_OK;
}

// Visits the lists that hold the cookie, by message: a release may run code that subscribes,
// cancels or empties the table, so the next message is looked up again after each.
STDMETHODIMP CCollaborator::CollabCancelSubscriptionAll(ULONG cookie) {
  CSelfHold hold(this);
  bool bFirst = true;
  int last = 0;
  while (NextMessage(cookie, bFirst, last, &last)) {
    bFirst = false;
    Unsubscribe(last, cookie);
  }
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabPublish(int message, IUnknown *pUnk) {
  CCallGuard guard(this);
  if (!guard.Entered()) return E_FAIL;
  CSubscriberList *pList = nullptr;
  bool bCreated = false;
  HRESULT hr = FindOrMakeList(message, &pList, &bCreated);
  if (FAILED(hr)) return hr;
  CSubscriberListPin pin(pList);
  // QueryInterface may have changed the table meanwhile: a list that left it takes the publisher
  // unnoted, and goes with it.
  ICollaboratorCallback *pCallback = CallbackOf(pUnk);
  if (FindList(message) != pList) {
    pList->SetPublisherCallback(pCallback);
  } else if (FAILED(hr = ChangePublisher(message, pList, pCallback))) {
    if (bCreated && pList->SubscriberCount() == 0 && !pList->GetPublisher()) DropMadeList(message, pList);
    return hr;
  }
  if (!bCreated) pList->NotifyPinned(message);
  return S_OK;
}

HRESULT CCollaborator::ChangePublisher(int message, CSubscriberList *pList, ICollaboratorCallback *pOwned) {
  CComponentPtr<ICollaboratorCallback> pNew;
  pNew.Attach(pOwned);
  ICollaboratorCallback *pOld = pList->GetPublisher();
  if (pNew != nullptr && pNew != pOld) {
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(pNew.p);
    if (CMessageSet *pSet = m_Publications.Find(key)) {
      if (!pSet->Insert(message)) return E_OUTOFMEMORY;
    } else {
      CMessageSet set;
      if (!m_Publications.Reserve() || !set.Insert(message)) return E_OUTOFMEMORY;
      m_Publications.Set(key, std::move(set));  // reserved above
    }
  }
  if (pOld != nullptr && pOld != pNew) {
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(pOld);
    if (CMessageSet *pSet = m_Publications.Find(key)) {
      pSet->Erase(message);
      if (pSet->Empty()) m_Publications.Erase(key);
    }
  }
  pList->SetPublisherCallback(pNew.Detach());
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabUnPublish(int message) {
  CSelfHold hold(this);
  if (CSubscriberList *pList = FindList(message)) ChangePublisher(message, pList, nullptr);
  return S_OK;
}

// Visits the messages the pointer publishes, by message: a release may run code that publishes,
// removes or empties the table, so the next message is looked up again after each.
STDMETHODIMP CCollaborator::CollabRemoveAsPublisher(IUnknown *pUnk) {
  CSelfHold hold(this);
  if (pUnk == nullptr) return S_OK;
  const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(pUnk);
  bool bFirst = true;
  int last = 0;
  for (;;) {
    const CMessageSet *p = m_Publications.Find(key);
    if (p == nullptr || !p->Next(bFirst, last, &last)) break;
    bFirst = false;
    CSubscriberList *pList = FindList(last);
    if (pList != nullptr && static_cast<IUnknown *>(pList->GetPublisher()) == pUnk)
      ChangePublisher(last, pList, nullptr);
  }
  return S_OK;
}

void CCollaborator::AttachExtension() {
  // A pointer kept from an attempt whose attachment failed goes before the next attempt.
  m_pExtension.Release();
  ICollabExtension *pCreated = nullptr;
  HRESULT hr = GuardedCall([&] {
    return CoCreateInstance(CLSID_CollabExtension, nullptr, CLSCTX_ALL, IID_ICollabExtension,
                            reinterpret_cast<void **>(&pCreated));
  });
  if (FAILED(hr) || pCreated == nullptr) return;
  CComponentPtr<ICollabExtension> pExtension;
  pExtension.Attach(pCreated);
  m_pExtension.Assign(pExtension);
  // The broker hands its own pointer over without adding a reference for it.
  hr = GuardedCall(
      [&] { return pExtension->AttachCollaborator(IID_ICollaborator, static_cast<ICollaborator *>(this)); });
  // A Shutdown from inside the attachment has dropped the object again: it is not attached.
  if (SUCCEEDED(hr) && m_pExtension == pExtension) m_bExtensionCreated = true;
}

STDMETHODIMP CCollaborator::CollabPostMessage(int message) {
  if (!m_bCountsItself) return PostThroughObject(message);
  return Post<CPlainCallGuard>(message);
}

HRESULT CCollaborator::PostThroughObject(int message) { return Post<CCallGuard>(message); }

template <class Guard>
HRESULT CCollaborator::Post(int message) {
  Guard guard(this);
  if (!guard.Entered()) return E_FAIL;
  if (message == COLLAB_MSG_EXTENSION && !m_bExtensionCreated) AttachExtension();
  CSubscriberList *pList = FindList(message);
  if (pList == nullptr) return S_OK;
  CSubscriberListPin pin(pList);
  pList->CallPublisher(message);
  pList->NotifyPinned(message);
  return S_OK;
}

// ---- Value exchange ----------------------------------------------------------------------

template <class Out>
HRESULT CCollaborator::GetFromPublisher(int message,
                                        HRESULT(STDMETHODCALLTYPE ICollaboratorCallback::*method)(int, Out), Out out) {
  CSelfHold hold(this);
  ICollaboratorCallback *pFound = nullptr;
  if (FindPublisher(message, &pFound) == S_FALSE || pFound == nullptr) return S_FALSE;
  CComponentPtr<ICollaboratorCallback> pPublisher(pFound);
  if (!pPublisher) return E_FAIL;
  return GuardedCall([&] { return (pPublisher.p->*method)(message, out); });
}

template <class Arg, class Value>
HRESULT CCollaborator::PutToPublisher(int message,
                                      HRESULT(STDMETHODCALLTYPE ICollaboratorCallback::*method)(int, Arg),
                                      const Value &value) {
  CCallGuard guard(this);
  if (!guard.Entered()) return S_FALSE;
  ICollaboratorCallback *pFound = nullptr;
  if (FindPublisher(message, &pFound) == S_FALSE) return S_FALSE;
  if (pFound == nullptr) return S_OK;
  {
    CComponentPtr<ICollaboratorCallback> pPublisher(pFound);
    if (pPublisher) GuardedCall([&] { return (pPublisher.p->*method)(message, value); });
  }
  // Looked up again: the publisher's method may have changed the table.
  if (CSubscriberList *pList = FindList(message)) pList->NotifySubscribers(message);
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabPublisherGetValue(int message, int *pValue) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetValue, pValue);
}
STDMETHODIMP CCollaborator::CollabPublisherPutValue(int message, int value) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutValue, value);
}
STDMETHODIMP CCollaborator::CollabPublisherGetRect(int message, struct tagTrect *pValue) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetRect, pValue);
}
STDMETHODIMP CCollaborator::CollabPublisherPutRect(int message, struct tagTrect value) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutRect, value);
}
STDMETHODIMP CCollaborator::CollabPublisherGetPalette(int message, struct tagThtPalette *pValue) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetPalette, pValue);
}
STDMETHODIMP CCollaborator::CollabPublisherPutPalette(int message, struct tagThtPalette value) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutPalette, value);
}
STDMETHODIMP CCollaborator::CollabPublisherGetPixel(int message, struct tagTPixel *pValue) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetPixel, pValue);
}
STDMETHODIMP CCollaborator::CollabPublisherPutPixel(int message, struct tagTPixel value) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutPixel, value);
}
STDMETHODIMP CCollaborator::CollabPublisherGetPoint(int message, struct tagPOINT *pValue) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetPoint, pValue);
}
STDMETHODIMP CCollaborator::CollabPublisherPutPoint(int message, struct tagPOINT value) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutPoint, value);
}
STDMETHODIMP CCollaborator::CollabPublisherGetTonemap(int message, struct tagTtoneMap *pTonemap) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetTonemap, pTonemap);
}
STDMETHODIMP CCollaborator::CollabPublisherPutTonemap(int message, struct tagTtoneMap tonemap) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutTonemap, tonemap);
}
STDMETHODIMP CCollaborator::CollabPublisherGetTransformMap(int message, struct tagTransformMap *pValue) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetTransformMap, pValue);
}
STDMETHODIMP CCollaborator::CollabPublisherGetHistogram(int message, int histogram[4096]) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetHistogram, histogram);
}
STDMETHODIMP CCollaborator::CollabPublisherPutHistogram(int message, int histogram[4096]) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutHistogram, histogram);
}
STDMETHODIMP CCollaborator::CollabPublisherGetMatrix(int message, double matrix[18]) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetMatrix, matrix);
}
STDMETHODIMP CCollaborator::CollabPublisherPutMatrix(int message, double matrix[18]) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutMatrix, matrix);
}
STDMETHODIMP CCollaborator::CollabPublisherGetString(int message, BSTR *bstr) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetString, bstr);
}
STDMETHODIMP CCollaborator::CollabPublisherPutString(int message, BSTR bstr) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutString, bstr);
}
STDMETHODIMP CCollaborator::CollabPublisherGetTable(int message, struct tagINVTABLE *table) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetTable, table);
}
STDMETHODIMP CCollaborator::CollabPublisherPutTable(int message, struct tagINVTABLE table) {
  return PutToPublisher(message, &ICollaboratorCallback::CollabPutTable, table);
}
STDMETHODIMP CCollaborator::CollabPublisherGetLogPalette(int message, struct tagLOGPALETTE **pTable) {
  return GetFromPublisher(message, &ICollaboratorCallback::CollabGetLogPalette, pTable);
}
