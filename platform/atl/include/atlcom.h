// Our ATL 3.0 subset: object roots, the interface and object maps, the creators, the class
// factory and the three object kinds (plain, aggregated with its contained part, cached).
#pragma once
#include <atlbase.h>

// Offset of base class `base` inside `derived`, measured on a dummy address.
#define offsetofclass(base, derived) \
  (static_cast<DWORD_PTR>(reinterpret_cast<char *>(static_cast<base *>(reinterpret_cast<derived *>(8))) - \
                          reinterpret_cast<char *>(8)))

// ---- Object roots ----------------------------------------------------------------------
class CComObjectRootBase {
 public:
  CComObjectRootBase() { m_dwRef = 0L; }
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  static void WINAPI ObjectMain(bool) {}

  static HRESULT WINAPI InternalQueryInterface(void *pThis, const _ATL_INTMAP_ENTRY *pEntries, REFIID iid,
                                               void **ppvObject) {
    return AtlInternalQueryInterface(pThis, pEntries, iid, ppvObject);
  }

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void **ppvObject) { return m_pOuterUnknown->QueryInterface(iid, ppvObject); }

  void SetVoid(void *) {}

  // A plain object counts its references; a contained one keeps its outer unknown instead.
  union {
    LONG m_dwRef;
    IUnknown *m_pOuterUnknown;
  };
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

// The single-threaded root has no critical section at all.
template <>
class CComObjectRootEx<CComSingleThreadModel> : public CComObjectRootBase {
 public:
  typedef CComSingleThreadModel _ThreadModel;
  typedef CComFakeCriticalSection _CritSec;

  ULONG InternalAddRef() { return CComSingleThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return CComSingleThreadModel::Decrement(&m_dwRef); }
  void Lock() {}
  void Unlock() {}
};

typedef CComObjectRootEx<CComObjectThreadModel> CComObjectRoot;

// ---- Interface map ---------------------------------------------------------------------
#define BEGIN_COM_MAP(x)                                                                       \
 public:                                                                                       \
  typedef x _ComMapClass;                                                                      \
  IUnknown *_GetRawUnknown() {                                                                 \
    return reinterpret_cast<IUnknown *>(reinterpret_cast<char *>(this) + _GetEntries()->dw); \
  }                                                                                            \
  HRESULT _InternalQueryInterface(REFIID iid, void **ppvObject) {                              \
    return InternalQueryInterface(this, _GetEntries(), iid, ppvObject);                        \
  }                                                                                            \
  static const _ATL_INTMAP_ENTRY *WINAPI _GetEntries() {                                       \
    static const _ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY(x) {&IID_##x, offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
#define END_COM_MAP()                                                   \
  { nullptr, 0, nullptr }                                               \
  }                                                                     \
  ;                                                                     \
  return _entries;                                                      \
  }                                                                     \
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                         \
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                        \
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) = 0;

// ---- Object map ------------------------------------------------------------------------
#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                                      \
  {&clsid, class ::UpdateRegistry, class ::_ClassFactoryCreatorClass::CreateInstance,                  \
   class ::_CreatorClass::CreateInstance, nullptr, 0, class ::GetObjectDescription, class ::GetCategoryMap, \
   class ::ObjectMain},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr}};

#define DECLARE_REGISTRY_RESOURCEID(x)                                                             \
  static HRESULT WINAPI UpdateRegistry(BOOL bRegister) {                                           \
    return AtlModuleUpdateRegistryFromResourceD(_pAtlModule, reinterpret_cast<LPCOLESTR>(MAKEINTRESOURCE(x)), \
                                                bRegister, nullptr, nullptr);                      \
  }
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  typedef CComCreator2<CComCreator<CComObject<x> >, CComFailCreator<CLASS_E_NOAGGREGATION> > _CreatorClass;
#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  typedef CComCreator2<CComCreator<CComObject<x> >, CComCreator<CComAggObject<x> > > _CreatorClass;
#define DECLARE_CLASSFACTORY_EX(cf) typedef CComCreator<CComObjectCached<cf> > _ClassFactoryCreatorClass;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)

// ---- Creators --------------------------------------------------------------------------
template <class T1>
class CComCreator {
 public:
  static HRESULT WINAPI CreateInstance(void *pv, REFIID riid, LPVOID *ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    T1 *p = new (std::nothrow) T1(pv);
    if (p == nullptr) return E_OUTOFMEMORY;
    p->SetVoid(pv);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (hr == S_OK) hr = p->QueryInterface(riid, ppv);
    if (hr != S_OK) delete p;
    return hr;
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT WINAPI CreateInstance(void *, REFIID, LPVOID *ppv) {
    if (ppv != nullptr) *ppv = nullptr;
    return hr;
  }
};

// pv null: a plain object; otherwise pv is the outer unknown of an aggregate.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT WINAPI CreateInstance(void *pv, REFIID riid, LPVOID *ppv) {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
  }
};

// ---- Object kinds ----------------------------------------------------------------------
// What the destructor of an object that locks the module does: the count is set to 1, the
// module unlocked, then FinalRelease releases what the object holds while it is still whole. The
// count stays at 1 throughout, so an AddRef/Release pair made on it by an object that it
// releases cannot start a second destruction.
template <class T>
void _AtlObjectTeardown(T *p) {
  p->m_dwRef = 1L;
  _AtlModuleUnlock();
  p->FinalRelease();
}

// Release of an object that counts its own references: the last one deletes it.
template <class T>
ULONG _AtlObjectRelease(T *p) {
  ULONG l = p->InternalRelease();
  if (l == 0) delete p;
  return l;
}

template <class Base>
class CComObject : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComObject(void * = nullptr) { _AtlModuleLock(); }
  virtual ~CComObject() { _AtlObjectTeardown(this); }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return _AtlObjectRelease(this); }
  STDMETHOD(QueryInterface)(REFIID iid, void **ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
};

template <class Base>
class CComContainedObject : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComContainedObject(void *pv) { this->m_pOuterUnknown = static_cast<IUnknown *>(pv); }
  STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
  STDMETHOD(QueryInterface)(REFIID iid, void **ppvObject) override {
    HRESULT hr = this->OuterQueryInterface(iid, ppvObject);
    if (FAILED(hr) && this->_GetRawUnknown() != this->m_pOuterUnknown) hr = this->_InternalQueryInterface(iid, ppvObject);
    return hr;
  }
  IUnknown *GetControllingUnknown() { return this->m_pOuterUnknown; }
};

template <class contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  typedef contained _BaseClass;
  explicit CComAggObject(void *pv) : m_contained(pv) { _AtlModuleLock(); }
  virtual ~CComAggObject() { _AtlObjectTeardown(this); }
  HRESULT FinalConstruct() {
    CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS>::FinalConstruct();
    return m_contained.FinalConstruct();
  }
  void FinalRelease() { m_contained.FinalRelease(); }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return _AtlObjectRelease(this); }
  STDMETHOD(QueryInterface)(REFIID iid, void **ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InlineIsEqualUnknown(iid)) {
      *ppvObject = static_cast<IUnknown *>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }

  CComContainedObject<contained> m_contained;

 private:
  static bool InlineIsEqualUnknown(REFIID iid) { return IsEqualGUID(iid, IID_IUnknown); }
};

// The class factory that the object map caches: the map entry holds its first reference, and
// the module counts as busy exactly while a client holds a further one.
template <class Base>
class CComObjectCached : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComObjectCached(void * = nullptr) {}
  virtual ~CComObjectCached() {
    this->m_dwRef = 1L;
    this->FinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override {
    m_csCached.Lock();
    ULONG l = this->InternalAddRef();
    if (this->m_dwRef == 2) _AtlModuleLock();
    m_csCached.Unlock();
    return l;
  }
  STDMETHOD_(ULONG, Release)() override {
    m_csCached.Lock();
    this->InternalRelease();
    LONG l = this->m_dwRef;
    m_csCached.Unlock();
    if (l == 0)
      delete this;
    else if (l == 1)
      _AtlModuleUnlock();
    return static_cast<ULONG>(l);
  }
  STDMETHOD(QueryInterface)(REFIID iid, void **ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
  CComGlobalsThreadModel::AutoCriticalSection m_csCached;
};

// ---- Class factory and coclass ---------------------------------------------------------
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHOD(CreateInstance)(LPUNKNOWN pUnkOuter, REFIID riid, void **ppvObj) override {
    if (ppvObj == nullptr) return E_POINTER;
    *ppvObj = nullptr;
    if (pUnkOuter != nullptr && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
  }
  STDMETHOD(LockServer)(BOOL fLock) override {
    if (fLock)
      _AtlModuleLock();
    else
      _AtlModuleUnlock();
    return S_OK;
  }
  void SetVoid(void *pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC *>(pv); }

  _ATL_CREATORFUNC *m_pfnCreateInstance = nullptr;
};

template <class T, const CLSID *pclsid>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)
  static const CLSID &WINAPI GetObjectCLSID() { return *pclsid; }
  static LPCSTR WINAPI GetObjectDescription() { return nullptr; }
  static const _ATL_CATMAP_ENTRY *GetCategoryMap() { return nullptr; }
};
