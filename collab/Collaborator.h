// Collaborator.h : CCollaborator, the message broker behind the coclass Collaborator.
#pragma once

#include <windows.h>
#include <atlbase.h>
#include <atlcom.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "Collaboration.h"
#include "FlatIndex.h"
#include "SubscriberList.h"
#include "resource.h"

// The message whose first posting creates and attaches the extension object.
const int COLLAB_MSG_EXTENSION = 3000;
// Guarded calls (publish, post, the Put members) that may run nested on one broker at a time.
const int COLLAB_MAX_CALL_DEPTH = 50;

// The broker's one table of messages: every list by its message. Single messages are looked up
// by key; what visits every list (the broker's teardown and Shutdown) takes them in ascending
// message order.
class CMessageTable {
 public:
  CSubscriberList *Find(int message) const { return m_Lists.Get(message); }
  // Room for one more message; false when memory ran out, with nothing changed.
  bool Reserve() { return m_Lists.Reserve(); }
  void Insert(int message, CSubscriberList *pList) { m_Lists.Set(message, pList); }  // after Reserve
  void Erase(int message) { m_Lists.Erase(message); }
  bool empty() const { return m_Lists.Size() == 0; }
  size_t size() const { return m_Lists.Size(); }
  // The list of a message that has one (for tests).
  CSubscriberList *at(int message) const { return Find(message); }
  CSubscriberList *operator[](int message) const { return Find(message); }
  // Empties the table, then calls f(message, list) for every list it held, in ascending order.
  // Allocates nothing; what f runs finds the table empty, or as it has filled it again.
  template <class F>
  void TakeAllInOrder(F &&f) {
    m_Lists.TakeAllInKeyOrder(f);
  }

 private:
  CFlatIndex<int, CSubscriberList *> m_Lists;
};

class ATL_NO_VTABLE CCollaborator : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CCollaborator, &CLSID_Collaborator>,
                                    public ICollaborator {
 public:
  CCollaborator();
  ~CCollaborator();
  // Releases the device object, the extension object and every list, in this order, and again
  // for whatever those releases handed back to the broker. Run once, by the object's teardown
  // while it is still whole, so that an object released here may call it.
  void FinalRelease();
  HRESULT FinalConstruct();

  DECLARE_REGISTRY_RESOURCEID(IDR_COLLABORATOR)

  BEGIN_COM_MAP(CCollaborator)
  COM_INTERFACE_ENTRY(ICollaborator)
  END_COM_MAP()

  // ICollaborator
  STDMETHOD(Initialize)(IUnknown *pStiDevice) override;
  STDMETHOD(Shutdown)() override;
  STDMETHOD(CollabSubscribe)(int message, IUnknown *pUnk, ULONG *pCookie) override;
  STDMETHOD(CollabSubscribeAndUpdate)(int message, IUnknown *pUnk, ULONG *pCookie) override;
  STDMETHOD(CollabCancelSubscription)(int message, ULONG cookie) override;
  STDMETHOD(CollabCancelSubscriptionAll)(ULONG cookie) override;
  STDMETHOD(CollabPublish)(int message, IUnknown *pUnk) override;
  STDMETHOD(CollabUnPublish)(int message) override;
  STDMETHOD(CollabRemoveAsPublisher)(IUnknown *pUnk) override;
  STDMETHOD(CollabPostMessage)(int message) override;
  STDMETHOD(CollabPublisherGetValue)(int message, int *pValue) override;
  STDMETHOD(CollabPublisherPutValue)(int message, int value) override;
  STDMETHOD(CollabPublisherGetRect)(int message, struct tagTrect *pValue) override;
  STDMETHOD(CollabPublisherPutRect)(int message, struct tagTrect value) override;
  STDMETHOD(CollabPublisherGetPalette)(int message, struct tagThtPalette *pValue) override;
  STDMETHOD(CollabPublisherPutPalette)(int message, struct tagThtPalette value) override;
  STDMETHOD(CollabPublisherGetPixel)(int message, struct tagTPixel *pValue) override;
  STDMETHOD(CollabPublisherPutPixel)(int message, struct tagTPixel value) override;
  STDMETHOD(CollabPublisherGetPoint)(int message, struct tagPOINT *pValue) override;
  STDMETHOD(CollabPublisherPutPoint)(int message, struct tagPOINT value) override;
  STDMETHOD(CollabPublisherGetTonemap)(int message, struct tagTtoneMap *pTonemap) override;
  STDMETHOD(CollabPublisherPutTonemap)(int message, struct tagTtoneMap tonemap) override;
  STDMETHOD(CollabPublisherGetTransformMap)(int message, struct tagTransformMap *pValue) override;
  STDMETHOD(CollabPublisherGetHistogram)(int message, int histogram[4096]) override;
  STDMETHOD(CollabPublisherPutHistogram)(int message, int histogram[4096]) override;
  STDMETHOD(CollabPublisherGetMatrix)(int message, double matrix[18]) override;
  STDMETHOD(CollabPublisherPutMatrix)(int message, double matrix[18]) override;
  STDMETHOD(CollabPublisherGetString)(int message, BSTR *bstr) override;
  STDMETHOD(CollabPublisherPutString)(int message, BSTR bstr) override;
  STDMETHOD(CollabPublisherGetTable)(int message, struct tagINVTABLE *table) override;
  STDMETHOD(CollabPublisherPutTable)(int message, struct tagINVTABLE table) override;
  STDMETHOD(CollabPublisherGetLogPalette)(int message, struct tagLOGPALETTE **pTable) override;

  // S_FALSE and null without an entry; otherwise S_OK and the entry's publisher, borrowed.
  HRESULT FindPublisher(int message, ICollaboratorCallback **ppPublisher);
  // The call-depth guard of the guarded calls: false refuses the call, leaving the depth as it was.
  bool EnterCall();
  void LeaveCall();

  int m_nCallDepth;
  CMessageTable m_MessageTable;
  bool m_bExtensionCreated;
  CComponentPtr<ICollabExtension> m_pExtension;
  CComponentPtr<IUnknown> m_pStiDevice;

 private:
  class CSelfHold;
  class CCallGuard;
  class CPlainCallGuard;
  // The posting under the guard of the object's kind, which is told once, at the start.
  template <class Guard>
  HRESULT Post(int message);
  HRESULT PostThroughObject(int message);
  // The broker's hold on itself for the length of a call that calls out. The plain object's
  // AddRef is its count's increment, and its Release the decrement unless that would end the
  // object: so only the last release goes through Release. The aggregated object's references
  // are the outer unknown's, whose AddRef and Release are the component's own calls.
  bool HoldSelf() noexcept {
    if (!m_bCountsItself) return HoldThroughObject();
    InternalAddRef();
    return true;
  }
  void ReleaseSelf() noexcept {
    if (m_bCountsItself)
      ReleaseCounted();
    else
      ReleaseThroughObject();
  }
  void ReleaseCounted() noexcept {
    if (InternalRelease() != 0) return;
    InternalAddRef();  // the last reference: its Release ends the object
    ReleaseThroughObject();
  }
  bool HoldThroughObject() noexcept;
  void ReleaseThroughObject() noexcept;
  // The plain kind of object, which counts its own references (not the aggregated one).
  bool m_bCountsItself = false;

  // The messages one object publishes. Most publish one, kept inline; a set holds them all once
  // there are two or more.
  class CMessageSet {
   public:
    // False when memory ran out; the set is then unchanged.
    bool Insert(int message) noexcept;
    void Erase(int message) noexcept;
    bool Empty() const { return !m_bHasOnly && !m_pAll; }
    bool Has(int message) const { return m_pAll ? m_pAll->count(message) != 0 : m_bHasOnly && m_nOnly == message; }
    // The smallest message (bFirst) or the smallest above `after`; false when there is none.
    bool Next(bool bFirst, int after, int *pNext) const;

   private:
    std::unique_ptr<std::set<int>> m_pAll;  // every message, when there are two or more
    int m_nOnly = 0;
    bool m_bHasOnly = false;
  };

  // Where a pointer is subscribed, in the slot of its cookie: the pointer, one message whose list
  // holds it live and the serial of its entry there. A pointer subscribed to two messages or more
  // has them all, with their serials, in m_Spread; the one kept here is one of them. The record
  // goes with the pointer's last subscription. A list stays in the table for as long as a record
  // names its message: only DestroyLists, which drops every record first, and a failed subscribe
  // or publish, whose list holds nothing, take lists out.
  struct Subscription {
    ULONG_PTR identity;
    int message;
    uint32_t serial;
  };
  using SpreadMessages = std::map<int, uint32_t>;
  class CMoves;

  // The entry for a message, made without publisher if missing; *pbCreated tells which.
  HRESULT FindOrMakeList(int message, CSubscriberList **ppList, bool *pbCreated);
  HRESULT Subscribe(int message, IUnknown *pUnk, ULONG *pCookie, CSubscriberList **ppList);
  CSubscriberList *FindList(int message) const { return m_MessageTable.Find(message); }
  // Takes out a list that this call made and that holds nothing.
  void DropMadeList(int message, CSubscriberList *pList);
  ULONG CookieFor(IUnknown *pUnk) const;
  // The record of subscriptions; none of these calls anyone. The serial of the cookie's entry in
  // the message's list, false when it has none; the cookie's smallest message (bFirst) or its
  // smallest above `after`; a subscription noted (E_OUTOFMEMORY with nothing changed) or
  // dropped; an entry's new serial.
  bool SerialOf(ULONG cookie, int message, uint32_t *pSerial) const;
  bool NextMessage(ULONG cookie, bool bFirst, int after, int *pNext) const;
  HRESULT NoteSubscription(ULONG_PTR identity, ULONG cookie, int message, uint32_t serial);
  void DropSubscription(ULONG cookie, int message);
  void NoteMoved(ULONG cookie, int message, uint32_t serial);
  // Cancels the cookie's subscription to the message, if it has one.
  void Unsubscribe(int message, ULONG cookie);
  // Makes the callback (a reference the call owns, or null) the publisher of the message's list,
  // which is in the table, and notes it; E_OUTOFMEMORY with nothing changed when it cannot be
  // noted. The old publisher's release comes last.
  HRESULT ChangePublisher(int message, CSubscriberList *pList, ICollaboratorCallback *pOwned);
  void AttachExtension();
  void DestroyLists();

  CFlatIndex<ULONG, Subscription> m_ByCookie;
  CFlatIndex<ULONG, std::unique_ptr<SpreadMessages>> m_Spread;
  // The pointers whose cookie is not their value's low 32 bits: only where pointers are wider than
  // cookies, and only after a clash of those bits.
  CFlatIndex<ULONG_PTR, ULONG> m_ByIdentity;  // pointer -> cookie
  // The messages each publisher of a list in the table publishes, by its callback pointer.
  CFlatIndex<ULONG_PTR, CMessageSet> m_Publications;

  template <class Out>
  HRESULT GetFromPublisher(int message, HRESULT(STDMETHODCALLTYPE ICollaboratorCallback::*method)(int, Out), Out out);
  template <class Arg, class Value>
  HRESULT PutToPublisher(int message, HRESULT(STDMETHODCALLTYPE ICollaboratorCallback::*method)(int, Arg),
                         const Value &value);
};
