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

#include <atomic>
#include <new>
#include <type_traits>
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
class CCollaborator::CCallGuard {
 public:
  explicit CCallGuard(CCollaborator *p) : m_p(p), m_bEntered(p->EnterCall()), m_bHeld(m_bEntered && p->HoldSelf()) {}
  ~CCallGuard() {
    if (m_bEntered) m_p->LeaveCall();
    if (m_bHeld) m_p->ReleaseSelf();
  }
  CCallGuard(const CCallGuard &) = delete;
  CCallGuard &operator=(const CCallGuard &) = delete;
  bool Entered() const { return m_bEntered; }

 private:
  CCollaborator *m_p;
  bool m_bEntered;
  bool m_bHeld;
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
  if (++m_nCallDepth > COLLAB_MAX_CALL_DEPTH) {
    --m_nCallDepth;
    return false;
  }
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
  if (!m_Lists.Reserve()) return E_OUTOFMEMORY;
  CSubscriberList *pList = new (std::nothrow) CSubscriberList();
  if (pList == nullptr) return E_OUTOFMEMORY;
  try {
    m_MessageTable.emplace(message, pList);
  } catch (const std::bad_alloc &) {
    pList->Unpin();
    return E_OUTOFMEMORY;
  }
  m_Lists.Set(message, pList);  // reserved above
  *ppList = pList;
  *pbCreated = true;
  return S_OK;
}

// Removes the lists from the table before releasing what they hold, so that code run by those
// releases finds an empty table and never a list that is going away.
void CCollaborator::DestroyLists() {
  std::map<int, CSubscriberList *> lists;
  lists.swap(m_MessageTable);
  m_Lists.Clear();
  ForgetLastList();
  m_ByCookie.Clear();
  m_ByIdentity.Clear();
  for (auto &entry : lists) {
    entry.second->Clear();
    entry.second->Unpin();
  }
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

CSubscriberList *CCollaborator::LookUpList(int message) const {
  CSubscriberList *const *pp = m_Lists.Find(message);
  if (pp == nullptr) return nullptr;
  m_nLastMessage = message;
  m_pLastList = *pp;
  return *pp;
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

bool CCollaborator::CMessageSet::Insert(int message, CSubscriberList *pList) noexcept {
  try {
    if (m_pAll) {
      m_pAll->insert(message);
    } else if (!m_bHasOnly) {
      m_nOnly = message;
      m_pOnlyList = pList;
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
    m_pOnlyList = nullptr;  // looked up when next needed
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

HRESULT CCollaborator::NoteSubscription(ULONG_PTR identity, ULONG cookie, int message, CSubscriberList *pList) {
  if (Subscription *p = m_ByCookie.Find(cookie)) return p->messages.Insert(message, pList) ? S_OK : E_OUTOFMEMORY;
  const bool bMoved = IsMoved(identity, cookie);
  if (!m_ByCookie.Reserve() || (bMoved && !m_ByIdentity.Reserve())) return E_OUTOFMEMORY;
  Subscription s;
  s.identity = identity;
  if (!s.messages.Insert(message, pList)) return E_OUTOFMEMORY;
  m_ByCookie.Set(cookie, std::move(s));  // reserved above
  if (bMoved) m_ByIdentity.Set(identity, cookie);
  return S_OK;
}

void CCollaborator::DropSubscription(ULONG cookie, int message) {
  Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr) return;
  p->messages.Erase(message);
  if (!p->messages.Empty()) return;
  const ULONG_PTR identity = p->identity;
  m_ByCookie.Erase(cookie);
  if (IsMoved(identity, cookie)) m_ByIdentity.Erase(identity);
}

HRESULT CCollaborator::Subscribe(int message, IUnknown *pUnk, ULONG *pCookie, CSubscriberList **ppList) {
  if (pCookie == nullptr) return E_POINTER;
  CSubscriberList *pList = nullptr;
  bool bCreated = false;
  ULONG cookie = 0;
  HRESULT hr = FindOrMakeList(message, &pList, &bCreated);
  if (SUCCEEDED(hr)) {
    CSubscriberListPin pin(pList);
    const ULONG_PTR identity = reinterpret_cast<ULONG_PTR>(pUnk);
    cookie = CookieFor(pUnk);
    if (!pList->HasLive(identity, cookie)) {
      CComponentPtr<ICollaboratorCallback> pCallback;
      pCallback.Attach(CallbackOf(pUnk));
      // QueryInterface may have subscribed, cancelled or shut down meanwhile: the cookie and
      // the duplicate check are taken again, and a list that left the table takes the entry
      // (and releases it when it goes) without its subscription being noted.
      cookie = CookieFor(pUnk);
      if (!pList->HasLive(identity, cookie)) {
        const bool bInTable = FindList(message) == pList;
        if (bInTable) hr = NoteSubscription(identity, cookie, message, pList);
        if (SUCCEEDED(hr)) {
          hr = pList->AddEntry(identity, cookie, pCallback.Detach());
          if (FAILED(hr) && bInTable) DropSubscription(cookie, message);
        }
      }
    }
    if (FAILED(hr) && bCreated && pList->SubscriberCount() == 0 && !pList->GetPublisher()) {
      // Nothing half-made: the entry that this call made goes again, unless code run by
      // QueryInterface has used it meanwhile.
      auto it = m_MessageTable.find(message);
      if (it != m_MessageTable.end() && it->second == pList) {
        m_MessageTable.erase(it);
        m_Lists.Erase(message);
        ForgetLastList();
        pList->Unpin();
      }
    }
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

// The table's list of a message holds the cookie live exactly where the cookie's record names the
// message: so the record alone answers, and mostly knows the list too.
STDMETHODIMP CCollaborator::CollabCancelSubscription(int message, ULONG cookie) {
  CSelfHold hold(this);
  const Subscription *p = m_ByCookie.Find(cookie);
  if (p == nullptr || !p->messages.Has(message)) return S_OK;
  CSubscriberList *pList = p->messages.OnlyList(message);
  if (pList == nullptr) pList = FindList(message);
  DropSubscription(cookie, message);
  if (pList) pList->RemoveSubscriber(cookie);
  return S_OK;
}

// Visits the lists that hold the cookie, by message: a release may run code that subscribes,
// cancels or empties the table, so the next message is looked up again after each.
STDMETHODIMP CCollaborator::CollabCancelSubscriptionAll(ULONG cookie) {
  CSelfHold hold(this);
  bool bFirst = true;
  int last = 0;
  for (;;) {
    // Found again each time: the slot moves as the table changes.
    const Subscription *p = m_ByCookie.Find(cookie);
    if (p == nullptr) break;
    if (!p->messages.Next(bFirst, last, &last)) break;
    bFirst = false;
    CSubscriberList *pList = p->messages.OnlyList(last);
    if (pList == nullptr) pList = FindList(last);
    DropSubscription(cookie, last);
    if (pList) pList->RemoveSubscriber(cookie);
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
  pList->SetPublisher(pUnk);
  if (!bCreated) pList->NotifyPinned(message);
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabUnPublish(int message) {
  CSelfHold hold(this);
  if (CSubscriberList *pList = FindList(message)) pList->SetPublisher(nullptr);
  return S_OK;
}

STDMETHODIMP CCollaborator::CollabRemoveAsPublisher(IUnknown *pUnk) {
  CSelfHold hold(this);
  for (auto it = m_MessageTable.begin(); it != m_MessageTable.end();) {
    int message = it->first;
    if (static_cast<IUnknown *>(it->second->GetPublisher()) == pUnk && pUnk != nullptr)
      it->second->SetPublisher(nullptr);
    it = m_MessageTable.upper_bound(message);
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

// On a 64-byte line, like the walk's top inside it (aligned to 32 by the build): the layout the
// dispatch figures were measured with.
__attribute__((aligned(64))) STDMETHODIMP CCollaborator::CollabPostMessage(int message) {
  CCallGuard guard(this);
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

namespace {

// Where the publisher's copy of a large record passed by value is made.
//
// The copy goes to the argument area at the bottom of the calling frame, and an 8 KB copy runs
// at its best only when destination and source are in the same 64-byte phase (on AMD EPYC 96 ns,
// against 135 ns for most other phases and 2.7 us when the destination is 16 bytes past the
// source within a line). Where the area falls follows from the frame sizes of a build. So the call
// that makes the copy first moves the area down by a gap of 0 to 48 bytes into the source's phase.
// How far below its frame address the call puts the area is learnt once for each record type, by
// making the same call into a probe that notes where the copy arrived. Where that does not hold
// still (it depends on the calling depth, or a gap does not move the area by its own size), or the
// probe sees only a copy of its own (a compiler copies a record on entry when the argument area
// is less aligned than the record: i386 and a record holding a double), no gap is ever made.
constexpr size_t kPlacedCopyMinSize = 1024;
constexpr ULONG_PTR kCopyPhase = 64;
constexpr ULONG_PTR kGapStep = 16;  // the stack's alignment: what an alloca moves by

template <class Arg>
using PutMethod = HRESULT(STDMETHODCALLTYPE ICollaboratorCallback::*)(int, Arg);

// What one placed call is told and reports back: the caller's storage, never shared between calls.
struct CPlacedCall {
  ULONG_PTR distance;  // of the area below the frame address with no gap; 0: make `gap`
  ULONG_PTR gap;
  ULONG_PTR frame;  // out: the call's frame address
  void *pGap;       // out: what keeps the gap made
};

// No IPA: the probe must see the very code that real calls run, and no clone of it. Not
// instrumented: AddressSanitizer's alloca would move the area by its own alignment.
template <class Arg>
__attribute__((noipa, no_sanitize_address)) HRESULT PlacedCall(ICollaboratorCallback *p, PutMethod<Arg> method,
                                                               int message, const Arg &value, CPlacedCall &call) {
  const ULONG_PTR frame = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
  ULONG_PTR gap = call.gap;
  if (call.distance != 0) {
    gap = (frame - call.distance - reinterpret_cast<ULONG_PTR>(&value)) % kCopyPhase;
    if (gap % kGapStep != 0) gap = 0;
  }
  call.frame = frame;
  call.pGap = __builtin_alloca(gap);
  return (p->*method)(message, value);
}

// A callback that notes where a large record passed by value arrived and its own frame address,
// and serves nothing else. Its methods are cold: they run once, and the compiler must not guess this
// class behind the callbacks that the broker calls. Not instrumented: AddressSanitizer would
// show a copy of the record in the method's own frame.
#define COLLAB_PROBE_REFUSES(method, ...) \
  __attribute__((cold)) STDMETHODIMP method(__VA_ARGS__) override { return E_NOTIMPL; }
#define COLLAB_PROBE_NOTES(method, record)                                                 \
  __attribute__((cold, no_sanitize_address)) STDMETHODIMP method(int, record v) override { \
    m_arrived = reinterpret_cast<ULONG_PTR>(&v);                                           \
    m_frame = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));                     \
    return S_OK;                                                                           \
  }
class CCopyProbe : public ICollaboratorCallback {
 public:
  ULONG_PTR m_arrived = 0;
  ULONG_PTR m_frame = 0;

  __attribute__((cold)) STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  __attribute__((cold)) STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  __attribute__((cold)) STDMETHODIMP_(ULONG) Release() override { return 1; }
  COLLAB_PROBE_REFUSES(CollabReceiveMessage, int)
  COLLAB_PROBE_REFUSES(CollabGetValue, int, int *)
  COLLAB_PROBE_REFUSES(CollabPutValue, int, int)
  COLLAB_PROBE_REFUSES(CollabGetRect, int, tagTrect *)
  COLLAB_PROBE_REFUSES(CollabPutRect, int, tagTrect)
  COLLAB_PROBE_REFUSES(CollabGetPalette, int, tagThtPalette *)
  COLLAB_PROBE_NOTES(CollabPutPalette, tagThtPalette)
  COLLAB_PROBE_REFUSES(CollabGetPixel, int, tagTPixel *)
  COLLAB_PROBE_REFUSES(CollabPutPixel, int, tagTPixel)
  COLLAB_PROBE_REFUSES(CollabGetPoint, int, tagPOINT *)
  COLLAB_PROBE_REFUSES(CollabPutPoint, int, tagPOINT)
  COLLAB_PROBE_REFUSES(CollabGetTonemap, int, tagTtoneMap *)
  COLLAB_PROBE_NOTES(CollabPutTonemap, tagTtoneMap)
  COLLAB_PROBE_REFUSES(CollabGetTransformMap, int, tagTransformMap *)
  COLLAB_PROBE_REFUSES(CollabGetHistogram, int, int *)
  COLLAB_PROBE_REFUSES(CollabPutHistogram, int, int *)
  COLLAB_PROBE_REFUSES(CollabGetMatrix, int, double *)
  COLLAB_PROBE_REFUSES(CollabPutMatrix, int, double *)
  COLLAB_PROBE_REFUSES(CollabGetString, int, BSTR *)
  COLLAB_PROBE_REFUSES(CollabPutString, int, BSTR)
  COLLAB_PROBE_REFUSES(CollabGetTable, int, tagINVTABLE *)
  COLLAB_PROBE_NOTES(CollabPutTable, tagINVTABLE)
  COLLAB_PROBE_REFUSES(CollabGetLogPalette, int, tagLOGPALETTE **)
};
#undef COLLAB_PROBE_REFUSES
#undef COLLAB_PROBE_NOTES

// Runs f one frame further down, `depth` bytes below where it would otherwise run; f keeps the
// alloca by storing where it is.
template <class F>
__attribute__((noipa)) void AtDepth(ULONG_PTR depth, F &&f) {
  f(__builtin_alloca(depth));
}

// How far below its frame address PlacedCall<Arg> puts the area when it makes no gap, learnt
// from three calling depths and every gap; 0 where it does not hold still or the probe's record
// does not lie between the two frames, where the caller's copy is.
template <class Arg>
__attribute__((cold, noinline)) ULONG_PTR LearnCopyDistance(PutMethod<Arg> method) {
  const Arg sample{};
  CCopyProbe probe;
  ULONG_PTR learnt = 0;
  for (ULONG_PTR depth : {0, 16, 48}) {
    for (ULONG_PTR gap = 0; gap < kCopyPhase; gap += kGapStep) {
      CPlacedCall call{0, gap, 0, nullptr};
      void *pDepth = nullptr;  // never read: the store lets the alloca escape, so it is kept
      probe.m_arrived = probe.m_frame = 0;
      AtDepth(depth, [&](void *p) {
        pDepth = p;
        PlacedCall<Arg>(&probe, method, 0, sample, call);
      });
      const ULONG_PTR distance = call.frame - probe.m_arrived - gap;
      if (probe.m_arrived <= probe.m_frame || probe.m_arrived >= call.frame || (learnt != 0 && distance != learnt))
        return 0;
      learnt = distance;
    }
  }
  return learnt;
}

// Threads that make their first Put of a kind at once may each learn it: they learn the same.
constexpr ULONG_PTR kNotLearnt = ~ULONG_PTR(0);
template <class Arg>
std::atomic<ULONG_PTR> g_copyDistance{kNotLearnt};

// A Put call: a large record's copy made in its source's phase, anything else a plain call.
template <class Arg, class Value>
HRESULT CallPut(ICollaboratorCallback *p, PutMethod<Arg> method, int message, const Value &value) {
  if constexpr (std::is_same_v<Arg, Value> && sizeof(Value) >= kPlacedCopyMinSize) {
    ULONG_PTR distance = g_copyDistance<Arg>.load(std::memory_order_relaxed);
    if (distance == kNotLearnt) {
      distance = LearnCopyDistance<Arg>(method);
      g_copyDistance<Arg>.store(distance, std::memory_order_relaxed);
    }
    CPlacedCall call{distance, 0, 0, nullptr};
    return PlacedCall<Arg>(p, method, message, value, call);
  } else {
    return (p->*method)(message, value);
  }
}

}  // namespace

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
    if (pPublisher) GuardedCall([&] { return CallPut(pPublisher.p, method, message, value); });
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
