// ole32 object creation over the host class table and the registry's InprocServer32 entries.
#include <objbase.h>

#include <hostwin/com.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Class objects made known by CoRegisterClassObject, each held with a reference until revoked
// or until the registering thread leaves COM.
struct Registration {
  CLSID clsid;
  IUnknown *object;
  std::thread::id thread;
};

std::mutex &table_lock() {
  static std::mutex m;
  return m;
}
std::map<DWORD, Registration> &class_table() {
  static std::map<DWORD, Registration> t;
  return t;
}

// The newest registration of the class (cookies only grow), with a reference for the caller.
IUnknown *registered_object(REFCLSID rclsid) {
  std::lock_guard<std::mutex> lock(table_lock());
  for (auto it = class_table().rbegin(); it != class_table().rend(); ++it) {
    if (IsEqualGUID(it->second.clsid, rclsid)) {
      it->second.object->AddRef();
      return it->second.object;
    }
  }
  return nullptr;
}

thread_local int t_initCount = 0;

constexpr DWORD kKnownContexts = CLSCTX_ALL;

// The server that registration named for the class, loaded once and kept for the process's life
// (the host does not model CoFreeUnusedLibraries).
HRESULT registered_server(REFCLSID rclsid, LPFNGETCLASSOBJECT *pfn) {
  std::string key = "CLSID\\" + hostwin::com::guid_string(rclsid) + "\\InprocServer32";
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  std::unique_ptr<HKEY__, LONG (*)(HKEY)> closer(hKey, [](HKEY h) { return RegCloseKey(h); });
  char path[1024];
  DWORD cb = sizeof path - 1, type = 0;
  LONG rc = RegQueryValueExA(hKey, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(path), &cb);
  closer.reset();
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_CLASSNOTREG;
  path[cb] = 0;
  static std::mutex loadedLock;
  static std::map<std::string, void *> loaded;
  void *module = nullptr;
  {
    std::lock_guard<std::mutex> lock(loadedLock);
    auto it = loaded.find(path);
    if (it != loaded.end()) {
      module = it->second;
    } else {
      module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (module != nullptr) loaded[path] = module;
    }
  }
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  auto fn = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
  if (fn == nullptr) return CO_E_ERRORINDLL;
  *pfn = fn;
  return S_OK;
}

}  // namespace


extern "C" {

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  (void)dwCoInit;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void STDAPICALLTYPE CoUninitialize() {
  if (t_initCount == 0 || --t_initCount > 0) return;
  // The thread's last CoUninitialize revokes the class objects it registered, as on Windows.
  std::vector<IUnknown *> revoked;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    for (auto it = class_table().begin(); it != class_table().end();) {
      if (it->second.thread == std::this_thread::get_id()) {
        revoked.push_back(it->second.object);
        it = class_table().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (IUnknown *object : revoked) object->Release();
}

static HRESULT GetClassObjectBody(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID *ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (pvReserved != nullptr) return E_INVALIDARG;  // no remote server info on the host
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if ((dwClsContext & ~kKnownContexts) != 0 || dwClsContext == 0) return E_INVALIDARG;
  // Only in-process servers exist on the host; other contexts find no server.
  if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;

  if (IUnknown *object = registered_object(rclsid)) {
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

  LPFNGETCLASSOBJECT dllGetClassObject = nullptr;
  HRESULT hr = registered_server(rclsid, &dllGetClassObject);
  if (FAILED(hr)) return hr;
  return dllGetClassObject(rclsid, riid, ppv);
}

HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                        LPVOID *ppv) {
  try {
    return GetClassObjectBody(rclsid, dwClsContext, pvReserved, riid, ppv);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                             LPDWORD lpdwRegister) {
  if (lpdwRegister == nullptr || pUnk == nullptr) return E_INVALIDARG;
  *lpdwRegister = 0;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if ((dwClsContext & ~kKnownContexts) != 0 || dwClsContext == 0 || flags > REGCLS_MULTI_SEPARATE)
    return E_INVALIDARG;
  static DWORD s_lastCookie = 0;
  try {
    std::lock_guard<std::mutex> lock(table_lock());
    DWORD cookie = ++s_lastCookie;
    class_table().emplace(cookie, Registration{rclsid, pUnk, std::this_thread::get_id()});
    pUnk->AddRef();
    *lpdwRegister = cookie;
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD dwRegister) {
  IUnknown *object = nullptr;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    auto it = class_table().find(dwRegister);
    if (it == class_table().end()) return E_INVALIDARG;
    object = it->second.object;
    class_table().erase(it);
  }
  object->Release();  // outside the lock: the last release may run the server's own code
  return S_OK;
}

HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                        LPVOID *ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory *pCF = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&pCF));
  if (FAILED(hr)) return hr;
  if (pCF == nullptr) return E_UNEXPECTED;
  hr = pCF->CreateInstance(pUnkOuter, riid, ppv);
  pCF->Release();
  return hr;
}

}  // extern "C"
