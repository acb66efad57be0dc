// Module functions of our ATL subset: init and term, the cached class objects, registration
// of the object map and the type library, interface-map lookup and smart-pointer assignment.
#include <atlbase.h>

#include "atlundo.h"

#ifndef _WIN32
#include <atlhost.h>
#include <hostwin/com.h>
#endif

#include <string>

// {B62F5910-6528-11D1-9611-0000F81E0D0D}
EXTERN_C const GUID GUID_ATLVer30 = {0xb62f5910, 0x6528, 0x11d1, {0x96, 0x11, 0x00, 0x00, 0xf8, 0x1e, 0x0d, 0x0d}};

_ATL_MODULE *_pAtlModule = nullptr;

namespace {

bool module_ready(const _ATL_MODULE *pM) { return pM != nullptr && pM->cbSize == sizeof(_ATL_MODULE); }

// The file whose TYPELIB resource 1 is the module's type library, and the path to register.
HRESULT type_library_paths(_ATL_MODULE *pM, LPCOLESTR lpszIndex, std::basic_string<OLECHAR> *load,
                           std::basic_string<OLECHAR> *registered) {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(pM->m_hInstTypeLib, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  OLECHAR wide[MAX_PATH + 16];
  int len = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  if (len == 0) return E_FAIL;
  *registered = wide;
  if (lpszIndex != nullptr) *registered += lpszIndex;
  *load = *registered;
  return S_OK;
#else
  std::string module = AtlHostModuleFileName(pM->m_hInstTypeLib);
  std::string source = AtlHostResourceFile(pM->m_hInstTypeLib, "TYPELIB", 1);
  if (module.empty() || source.empty() || lpszIndex != nullptr) return TYPE_E_CANTLOADLIBRARY;
  *registered = hostwin::com::widen(module);
  *load = hostwin::com::widen(source);
  return S_OK;
#endif
}

}  // namespace

ATLAPI AtlModuleInit(_ATL_MODULE *pM, _ATL_OBJMAP_ENTRY *p, HINSTANCE h) {
  if (pM == nullptr) return E_INVALIDARG;
  if (pM->cbSize != sizeof(_ATL_MODULE)) return E_INVALIDARG;
  pM->m_pObjMap = p;
  pM->m_hInst = pM->m_hInstTypeLib = pM->m_hInstResource = h;
  pM->m_nLockCnt = 0L;
  pM->m_hHeap = nullptr;
  pM->m_pCreateWndList = nullptr;
  pM->m_bDestroyHeap = false;
  pM->m_dwHeaps = 0;
  pM->m_phHeaps = nullptr;
  pM->m_nHeap = 0;
  pM->m_pTermFuncs = nullptr;
  InitializeCriticalSection(&pM->m_csTypeInfoHolder);
  InitializeCriticalSection(&pM->m_csWindowCreate);
  InitializeCriticalSection(&pM->m_csObjMap);
  _pAtlModule = pM;
  for (_ATL_OBJMAP_ENTRY *e = p; e != nullptr && e->pclsid != nullptr; ++e) {
    e->pCF = nullptr;
    if (e->pfnObjectMain) e->pfnObjectMain(true);
  }
  return S_OK;
}

ATLAPI AtlModuleTerm(_ATL_MODULE *pM) {
  if (!module_ready(pM)) return E_INVALIDARG;
  for (_ATL_OBJMAP_ENTRY *e = pM->m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
    IUnknown *pCF = e->pCF;
    e->pCF = nullptr;
    if (pCF != nullptr) pCF->Release();
    if (e->pfnObjectMain) e->pfnObjectMain(false);
  }
  for (_ATL_TERMFUNC_ELEM *t = pM->m_pTermFuncs; t != nullptr;) {
    _ATL_TERMFUNC_ELEM *next = t->pNext;
    t->pFunc(t->dw);
    delete t;
    t = next;
  }
  pM->m_pTermFuncs = nullptr;
  DeleteCriticalSection(&pM->m_csTypeInfoHolder);
  DeleteCriticalSection(&pM->m_csWindowCreate);
  DeleteCriticalSection(&pM->m_csObjMap);
  if (_pAtlModule == pM) _pAtlModule = nullptr;
  return S_OK;
}

ATLAPI AtlModuleGetClassObject(_ATL_MODULE *pM, REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!module_ready(pM)) return E_INVALIDARG;
  for (_ATL_OBJMAP_ENTRY *e = pM->m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
    if (e->pfnGetClassObject == nullptr || !IsEqualCLSID(rclsid, *e->pclsid)) continue;
    // The entry's pointer is read and made under the lock; it stays valid until AtlModuleTerm.
    HRESULT hr = S_OK;
    EnterCriticalSection(&pM->m_csObjMap);
    if (e->pCF == nullptr)
      hr = e->pfnGetClassObject(reinterpret_cast<void *>(e->pfnCreateInstance), IID_IUnknown,
                                reinterpret_cast<LPVOID *>(&e->pCF));
    IUnknown *pCF = e->pCF;
    LeaveCriticalSection(&pM->m_csObjMap);
    if (FAILED(hr)) return hr;
    if (pCF == nullptr) return E_UNEXPECTED;
    return pCF->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

static HRESULT AtlModuleRegisterTypeLibBody(_ATL_MODULE *pM, LPCOLESTR lpszIndex) {
  if (!module_ready(pM)) return E_INVALIDARG;
  std::basic_string<OLECHAR> load, registered;
  HRESULT hr = type_library_paths(pM, lpszIndex, &load, &registered);
  if (FAILED(hr)) return hr;
  // The help folder is the module's folder.
  std::basic_string<OLECHAR> folder = registered;
  size_t slash = 0;
  for (size_t i = 0; i < folder.size(); ++i)
    if (folder[i] == '\\' || folder[i] == '/') slash = i;
  folder.resize(slash);
  ITypeLib *pTypeLib = nullptr;
  hr = LoadTypeLib(load.c_str(), &pTypeLib);
  if (FAILED(hr)) return hr;
  CComPtr<ITypeLib> hold;
  hold.Attach(pTypeLib);
  // RegisterTypeLib rewrites the library's key (for a library without automation interfaces,
  // all it writes): kept as it is, to be written back should the registration fail.
  atl_detail::RegistryTransaction transaction;
  TLIBATTR *attr = nullptr;
  hr = pTypeLib->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    const GUID guid = attr->guid;
    pTypeLib->ReleaseTLibAttr(attr);
    OLECHAR libid[40];
    int n = StringFromGUID2(guid, libid, 40);
    std::string key = "TypeLib\\";
    for (int i = 0; i + 1 < n; ++i) key += static_cast<char>(libid[i]);
    hr = n > 0 ? transaction.Journal().NoteTree(HKEY_CLASSES_ROOT, key) : E_UNEXPECTED;
  }
  if (SUCCEEDED(hr)) hr = RegisterTypeLib(pTypeLib, registered.data(), folder.data());
  if (SUCCEEDED(hr)) transaction.Commit();
  return hr;
}

static HRESULT AtlModuleUnRegisterTypeLibBody(_ATL_MODULE *pM, LPCOLESTR lpszIndex) {
  if (!module_ready(pM)) return E_INVALIDARG;
  std::basic_string<OLECHAR> load, registered;
  HRESULT hr = type_library_paths(pM, lpszIndex, &load, &registered);
  if (FAILED(hr)) return hr;
  ITypeLib *pTypeLib = nullptr;
  hr = LoadTypeLib(load.c_str(), &pTypeLib);
  if (FAILED(hr)) return hr;
  TLIBATTR *attr = nullptr;
  hr = pTypeLib->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    pTypeLib->ReleaseTLibAttr(attr);
  }
  pTypeLib->Release();
  return hr;
}

// All or nothing: when an entry or the type library fails, what the others wrote is taken back.
static HRESULT AtlModuleRegisterServerBody(_ATL_MODULE *pM, BOOL bRegTypeLib, const CLSID *pCLSID) {
  atl_detail::RegistryTransaction transaction;
  for (_ATL_OBJMAP_ENTRY *e = pM->m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
    if (pCLSID != nullptr && !IsEqualCLSID(*pCLSID, *e->pclsid)) continue;
    HRESULT hr = e->pfnUpdateRegistry(TRUE);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = bRegTypeLib ? AtlModuleRegisterTypeLib(pM, nullptr) : S_OK;
  if (SUCCEEDED(hr)) transaction.Commit();
  return hr;
}

ATLAPI AtlModuleRegisterServer(_ATL_MODULE *pM, BOOL bRegTypeLib, const CLSID *pCLSID) {
  if (!module_ready(pM)) return E_INVALIDARG;
  try {
    return AtlModuleRegisterServerBody(pM, bRegTypeLib, pCLSID);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

ATLAPI AtlModuleUnregisterServerEx(_ATL_MODULE *pM, BOOL bUnRegTypeLib, const CLSID *pCLSID) {
  if (!module_ready(pM)) return E_INVALIDARG;
  for (_ATL_OBJMAP_ENTRY *e = pM->m_pObjMap; e != nullptr && e->pclsid != nullptr; ++e) {
    if (pCLSID != nullptr && !IsEqualCLSID(*pCLSID, *e->pclsid)) continue;
    HRESULT hr = e->pfnUpdateRegistry(FALSE);
    if (FAILED(hr)) return hr;
  }
  return bUnRegTypeLib ? AtlModuleUnRegisterTypeLib(pM, nullptr) : S_OK;
}

ATLAPI AtlModuleUnregisterServer(_ATL_MODULE *pM, const CLSID *pCLSID) {
  return AtlModuleUnregisterServerEx(pM, FALSE, pCLSID);
}

ATLAPI AtlInternalQueryInterface(void *pThis, const _ATL_INTMAP_ENTRY *pEntries, REFIID iid, void **ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (pThis == nullptr || pEntries == nullptr) return E_INVALIDARG;
  char *base = static_cast<char *>(pThis);
  if (IsEqualGUID(iid, IID_IUnknown)) {
    IUnknown *pUnk = reinterpret_cast<IUnknown *>(base + pEntries->dw);
    pUnk->AddRef();
    *ppvObject = pUnk;
    return S_OK;
  }
  for (; pEntries->pFunc != nullptr; ++pEntries) {
    bool blind = pEntries->piid == nullptr;
    if (!blind && !IsEqualGUID(iid, *pEntries->piid)) continue;
    if (pEntries->pFunc == _ATL_SIMPLEMAPENTRY) {
      IUnknown *pUnk = reinterpret_cast<IUnknown *>(base + pEntries->dw);
      pUnk->AddRef();
      *ppvObject = pUnk;
      return S_OK;
    }
    HRESULT hr = pEntries->pFunc(pThis, iid, ppvObject, pEntries->dw);
    if (hr == S_OK || (!blind && FAILED(hr))) return hr;
  }
  return E_NOINTERFACE;
}

ATLAPI_(IUnknown *) AtlComPtrAssign(IUnknown **pp, IUnknown *lp) {
  if (pp == nullptr) return nullptr;
  if (lp != nullptr) lp->AddRef();
  IUnknown *old = *pp;
  *pp = lp;
  if (old != nullptr) old->Release();
  return lp;
}

ATLAPI_(IUnknown *) AtlComQIPtrAssign(IUnknown **pp, IUnknown *lp, REFIID riid) {
  if (pp == nullptr) return nullptr;
  IUnknown *fresh = nullptr;
  if (lp != nullptr) lp->QueryInterface(riid, reinterpret_cast<void **>(&fresh));
  IUnknown *old = *pp;
  *pp = fresh;
  if (old != nullptr) old->Release();
  return fresh;
}

ATLAPI AtlModuleRegisterTypeLib(_ATL_MODULE *pM, LPCOLESTR lpszIndex) {
  try {
    return AtlModuleRegisterTypeLibBody(pM, lpszIndex);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

ATLAPI AtlModuleUnRegisterTypeLib(_ATL_MODULE *pM, LPCOLESTR lpszIndex) {
  try {
    return AtlModuleUnRegisterTypeLibBody(pM, lpszIndex);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}
