// ole32 object creation over the host class table and the registry's InprocServer32 entries.
#include <objbase.h>

#include <hostwin/com.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct GuidLess {
  bool operator()(const GUID &a, const GUID &b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

std::mutex &table_lock() {
  static std::mutex m;
  return m;
}
std::map<GUID, hostwin::com::ClassObjectFn, GuidLess> &class_table() {
  static std::map<GUID, hostwin::com::ClassObjectFn, GuidLess> t;
  return t;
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

namespace hostwin::com {

void register_class(REFCLSID clsid, ClassObjectFn getClassObject) {
  std::lock_guard<std::mutex> lock(table_lock());
  class_table()[clsid] = std::move(getClassObject);
}

void unregister_class(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(table_lock());
  class_table().erase(clsid);
}

void clear_classes() {
  std::lock_guard<std::mutex> lock(table_lock());
  class_table().clear();
}

}  // namespace hostwin::com

extern "C" {

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  (void)dwCoInit;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void STDAPICALLTYPE CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

static HRESULT GetClassObjectBody(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID *ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (pvReserved != nullptr) return E_INVALIDARG;  // no remote server info on the host
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if ((dwClsContext & ~kKnownContexts) != 0 || dwClsContext == 0) return E_INVALIDARG;
  // Only in-process servers exist on the host; other contexts find no server.
  if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;

  hostwin::com::ClassObjectFn fn;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    auto it = class_table().find(rclsid);
    if (it != class_table().end()) fn = it->second;
  }
  if (fn) return fn(rclsid, riid, ppv);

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
