// Our ATL 3.0 subset: module and object-map structures, the module functions, threading models
// and smart pointers. The structures keep ATL 3.0's member order, so on the 32-bit target
// _ATL_MODULE is the 132 bytes that ATL 3.0 modules announce in cbSize.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cstddef>
#include <new>

#define _ATL_VER 0x0300

#ifndef ATLAPI
#define ATLAPI EXTERN_C HRESULT WINAPI
#define ATLAPI_(x) EXTERN_C x WINAPI
#endif
#define ATL_NO_VTABLE DECLSPEC_NOVTABLE
#define ATLASSERT(expr) ((void)0)

#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION _HRESULT_TYPEDEF_(0x80020009L)
#endif

// {B62F5910-6528-11D1-9611-0000F81E0D0D}
EXTERN_C const GUID GUID_ATLVer30;

struct _ATL_CATMAP_ENTRY;
struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};
struct IRegistrar;  // not provided: callers pass NULL

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void *pv, REFIID riid, LPVOID *ppv);
typedef HRESULT(WINAPI _ATL_CREATORARGFUNC)(void *pv, REFIID riid, LPVOID *ppv, DWORD_PTR dw);
typedef LPCSTR(WINAPI _ATL_DESCRIPTIONFUNC)();
typedef const _ATL_CATMAP_ENTRY *(_ATL_CATMAPFUNC)();
typedef void(__stdcall _ATL_TERMFUNC)(DWORD_PTR dw);

struct _ATL_OBJMAP_ENTRY {
  const CLSID *pclsid;
  HRESULT(WINAPI *pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC *pfnGetClassObject;
  _ATL_CREATORFUNC *pfnCreateInstance;
  IUnknown *pCF;
  DWORD dwRegister;
  _ATL_DESCRIPTIONFUNC *pfnGetObjectDescription;
  _ATL_CATMAPFUNC *pfnGetCategoryMap;
  void(WINAPI *pfnObjectMain)(bool bStarting);
};

// dw is the interface's offset in the object for a simple entry, or the argument of pFunc.
struct _ATL_INTMAP_ENTRY {
  const IID *piid;
  DWORD_PTR dw;
  _ATL_CREATORARGFUNC *pFunc;
};
#define _ATL_SIMPLEMAPENTRY ((_ATL_CREATORARGFUNC *)1)

struct _ATL_TERMFUNC_ELEM {
  _ATL_TERMFUNC *pFunc;
  DWORD_PTR dw;
  _ATL_TERMFUNC_ELEM *pNext;
};
struct _AtlCreateWndData;

struct _ATL_MODULE {
  UINT cbSize;
  HINSTANCE m_hInst;
  HINSTANCE m_hInstResource;
  HINSTANCE m_hInstTypeLib;
  _ATL_OBJMAP_ENTRY *m_pObjMap;
  LONG m_nLockCnt;
  HANDLE m_hHeap;
  union {
    CRITICAL_SECTION m_csTypeInfoHolder;
    CRITICAL_SECTION m_csStaticDataInit;
  };
  CRITICAL_SECTION m_csWindowCreate;
  CRITICAL_SECTION m_csObjMap;
  DWORD dwAtlBuildVer;
  _AtlCreateWndData *m_pCreateWndList;
  bool m_bDestroyHeap;
  const GUID *pguidVer;
  DWORD m_dwHeaps;
  HANDLE *m_phHeaps;
  int m_nHeap;
  _ATL_TERMFUNC_ELEM *m_pTermFuncs;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(_ATL_MODULE) == 132, "ATL 3.0 module structure");
#endif

ATLAPI AtlModuleInit(_ATL_MODULE *pM, _ATL_OBJMAP_ENTRY *p, HINSTANCE h);
ATLAPI AtlModuleTerm(_ATL_MODULE *pM);
ATLAPI AtlModuleGetClassObject(_ATL_MODULE *pM, REFCLSID rclsid, REFIID riid, LPVOID *ppv);
ATLAPI AtlModuleRegisterServer(_ATL_MODULE *pM, BOOL bRegTypeLib, const CLSID *pCLSID);
ATLAPI AtlModuleUnregisterServerEx(_ATL_MODULE *pM, BOOL bUnRegTypeLib, const CLSID *pCLSID);
ATLAPI AtlModuleUnregisterServer(_ATL_MODULE *pM, const CLSID *pCLSID);
ATLAPI AtlModuleRegisterTypeLib(_ATL_MODULE *pM, LPCOLESTR lpszIndex);
ATLAPI AtlModuleUnRegisterTypeLib(_ATL_MODULE *pM, LPCOLESTR lpszIndex);
ATLAPI AtlModuleUpdateRegistryFromResourceD(_ATL_MODULE *pM, LPCOLESTR lpszRes, BOOL bRegister,
                                            struct _ATL_REGMAP_ENTRY *pMapEntries, IRegistrar *pReg);
ATLAPI AtlInternalQueryInterface(void *pThis, const _ATL_INTMAP_ENTRY *pEntries, REFIID iid, void **ppvObject);
ATLAPI_(IUnknown *) AtlComPtrAssign(IUnknown **pp, IUnknown *lp);
ATLAPI_(IUnknown *) AtlComQIPtrAssign(IUnknown **pp, IUnknown *lp, REFIID riid);

// The module that AtlModuleInit last set up in this binary: object classes count their
// instances in its lock count.
extern _ATL_MODULE *_pAtlModule;
inline LONG _AtlModuleLock() { return InterlockedIncrement(&_pAtlModule->m_nLockCnt); }
inline LONG _AtlModuleUnlock() { return InterlockedDecrement(&_pAtlModule->m_nLockCnt); }

// ---- The frame of an in-process server -------------------------------------------------
// What a server's DllMain does with its module and object map: the module is set up when the
// binary is loaded (it wants no thread notifications) and torn down when it is unloaded.
inline BOOL AtlDllMain(_ATL_MODULE *pM, _ATL_OBJMAP_ENTRY *pObjMap, HINSTANCE hInstance, DWORD dwReason) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    pM->cbSize = sizeof(_ATL_MODULE);
    pM->dwAtlBuildVer = _ATL_VER;
    pM->pguidVer = &GUID_ATLVer30;
    AtlModuleInit(pM, pObjMap, hInstance);
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    AtlModuleTerm(pM);
  }
  return TRUE;
}

// DllCanUnloadNow's answer. Other threads change the lock count with interlocked operations, so
// it is read the same way.
inline HRESULT AtlDllCanUnloadNow(_ATL_MODULE *pM) {
  return InterlockedCompareExchange(&pM->m_nLockCnt, 0, 0) == 0 ? S_OK : S_FALSE;
}

// ---- Critical sections and threading models --------------------------------------------
class CComCriticalSection {
 public:
  void Lock() { EnterCriticalSection(&m_sec); }
  void Unlock() { LeaveCriticalSection(&m_sec); }
  void Init() { InitializeCriticalSection(&m_sec); }
  void Term() { DeleteCriticalSection(&m_sec); }
  CRITICAL_SECTION m_sec;
};

class CComAutoCriticalSection {
 public:
  CComAutoCriticalSection() { InitializeCriticalSection(&m_sec); }
  ~CComAutoCriticalSection() { DeleteCriticalSection(&m_sec); }
  CComAutoCriticalSection(const CComAutoCriticalSection &) = delete;
  CComAutoCriticalSection &operator=(const CComAutoCriticalSection &) = delete;
  void Lock() { EnterCriticalSection(&m_sec); }
  void Unlock() { LeaveCriticalSection(&m_sec); }
  CRITICAL_SECTION m_sec;
};

class CComFakeCriticalSection {
 public:
  void Lock() {}
  void Unlock() {}
  void Init() {}
  void Term() {}
};

class CComMultiThreadModelNoCS {
 public:
  static ULONG WINAPI Increment(LONG *p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG WINAPI Decrement(LONG *p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

// The same interlocked counts, with real critical sections.
class CComMultiThreadModel : public CComMultiThreadModelNoCS {
 public:
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComCriticalSection CriticalSection;
};

class CComSingleThreadModel {
 public:
  static ULONG WINAPI Increment(LONG *p) { return static_cast<ULONG>(++(*p)); }
  static ULONG WINAPI Decrement(LONG *p) { return static_cast<ULONG>(--(*p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

typedef CComMultiThreadModel CComGlobalsThreadModel;
typedef CComMultiThreadModel CComObjectThreadModel;

// ---- Smart pointers --------------------------------------------------------------------
// Assignment takes the new reference before it gives up the old one, and the member already
// holds the new pointer when the old object's Release runs.
template <class T>
class CComPtr {
 public:
  CComPtr() : p(nullptr) {}
  CComPtr(T *lp) : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr<T> &lp) : CComPtr(lp.p) {}
  ~CComPtr() { Release(); }
  void Release() {
    T *pTemp = p;
    if (pTemp) {
      p = nullptr;
      pTemp->Release();
    }
  }
  operator T *() const { return p; }
  T &operator*() const { return *p; }
  T **operator&() { return &p; }
  T *operator->() const { return p; }
  T *operator=(T *lp) { return static_cast<T *>(AtlComPtrAssign(reinterpret_cast<IUnknown **>(&p), lp)); }
  T *operator=(const CComPtr<T> &lp) { return *this = lp.p; }
  bool operator!() const { return p == nullptr; }
  void Attach(T *p2) {
    T *old = p;
    p = p2;
    if (old) old->Release();
  }
  T *Detach() {
    T *pt = p;
    p = nullptr;
    return pt;
  }
  HRESULT CopyTo(T **ppT) {
    if (ppT == nullptr) return E_POINTER;
    *ppT = p;
    if (p) p->AddRef();
    return S_OK;
  }
  T *p;
};

template <class T, const IID *piid>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() {}
  CComQIPtr(IUnknown *lp) {
    if (lp != nullptr) lp->QueryInterface(*piid, reinterpret_cast<void **>(&this->p));
  }
  CComQIPtr(const CComQIPtr &lp) : CComPtr<T>(lp.p) {}
  T *operator=(T *lp) { return CComPtr<T>::operator=(lp); }
  T *operator=(IUnknown *lp) {
    return static_cast<T *>(AtlComQIPtrAssign(reinterpret_cast<IUnknown **>(&this->p), lp, *piid));
  }
};
