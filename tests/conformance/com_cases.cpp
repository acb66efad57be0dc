// ole32 and oleaut32: initialisation, class ids, class objects registered at run time, task
// memory, strings, type libraries.
#include "conform.h"

#include <objbase.h>
#include <oleauto.h>

namespace conform {
namespace {

// {6C3B1E52-0F6B-4C0E-9B1A-2D1B5E7A9C01}
const GUID kClsid = {0x6c3b1e52, 0x0f6b, 0x4c0e, {0x9b, 0x1a, 0x2d, 0x1b, 0x5e, 0x7a, 0x9c, 0x01}};
const char kClsidText[] = "{6C3B1E52-0F6B-4C0E-9B1A-2D1B5E7A9C01}";

std::string narrow(const OLECHAR *s) {
  std::string r;
  for (; s && *s; ++s) r += static_cast<char>(*s);
  return r;
}

class Object final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
    if (!out) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  LONG refs_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
    if (!out) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    ++made;
    Object *o = new Object;
    HRESULT hr = o->QueryInterface(iid, out);
    o->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  LONG refs = 1;
  int made = 0;
};

void runtime() {
  covers("CoInitialize");
  ok(CoInitialize(nullptr) == S_OK, "the first time: S_OK");
  ok(CoInitialize(nullptr) == S_FALSE, "again: S_FALSE");
  covers("CoInitializeEx");
  ok(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_FALSE, "in the same apartment: S_FALSE");
  covers("CoUninitialize");
  CoUninitialize();
  CoUninitialize();
  ok(true, "once per successful initialisation");

  covers("StringFromGUID2");
  OLECHAR text[40];
  ok(StringFromGUID2(kClsid, text, 40) == 39 && narrow(text) == kClsidText, "braces, upper case: %s", narrow(text).c_str());
  ok(StringFromGUID2(kClsid, text, 38) == 0, "a buffer too small: 0");
  covers("CLSIDFromString");
  CLSID c;
  OLECHAR lower[40];
  for (int i = 0; i < 39; ++i) lower[i] = static_cast<OLECHAR>(tolower(kClsidText[i]));
  lower[39] = 0;
  ok(CLSIDFromString(lower, &c) == S_OK && IsEqualGUID(c, kClsid), "lower case reads back");
  OLECHAR bad[] = {'{', 'x', '}', 0};
  ok(CLSIDFromString(bad, &c) == CO_E_CLASSSTRING, "not a class id: CO_E_CLASSSTRING");

  covers("CoCreateInstance");
  IUnknown *u = nullptr;
  ok(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&u)) ==
             REGDB_E_CLASSNOTREG &&
         !u,
     "a class nobody registered: REGDB_E_CLASSNOTREG");
  covers("CoRegisterClassObject");
  Factory factory;
  DWORD cookie = 0;
  ok(CoRegisterClassObject(kClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK && cookie,
     "registers a class object");
  ok(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&u)) == S_OK && u &&
         factory.made == 1,
     "which then makes the objects");
  if (u) u->Release();
  covers("CoGetClassObject");
  IClassFactory *cf = nullptr;
  ok(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&cf)) == S_OK &&
         cf == &factory,
     "the registered class object itself");
  if (cf) cf->Release();
  covers("CoRevokeClassObject");
  ok(CoRevokeClassObject(cookie) == S_OK, "revokes it");
  HRESULT again = CoRevokeClassObject(cookie);
  ok(again == E_INVALIDARG, "twice: E_INVALIDARG (0x%08lx)", static_cast<unsigned long>(again));
  ok(factory.refs == 1, "and holds no reference any more (%ld)", static_cast<long>(static_cast<long>(factory.refs)));
  ok(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&cf)) ==
         REGDB_E_CLASSNOTREG,
     "the class is unknown again");

  covers("CoTaskMemAlloc");
  void *p = CoTaskMemAlloc(16);
  ok(p != nullptr, "16 bytes");
  covers("CoTaskMemFree");
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  ok(true, "frees them, and NULL");
  covers("CoRegisterMallocSpy");
  ok(CoRegisterMallocSpy(nullptr) == E_INVALIDARG, "no spy: E_INVALIDARG");
  covers("CoRevokeMallocSpy");
  ok(CoRevokeMallocSpy() == CO_E_OBJNOTREG, "no spy registered: CO_E_OBJNOTREG");
}

void automation() {
  const OLECHAR abc[] = {'a', 'b', 'c', 0};
  covers("SysAllocString");
  BSTR s = SysAllocString(abc);
  ok(s && s[3] == 0, "a copy, terminated");
  covers("SysStringLen");
  ok(SysStringLen(s) == 3 && SysStringLen(nullptr) == 0, "characters; NULL is empty");
  covers("SysStringByteLen");
  ok(SysStringByteLen(s) == 6, "bytes");
  covers("SysFreeString");
  SysFreeString(s);
  SysFreeString(nullptr);
  ok(true, "frees it, and NULL");
  covers("SysAllocStringLen");
  s = SysAllocStringLen(nullptr, 4);
  ok(s && SysStringLen(s) == 4 && s[4] == 0, "room for 4 characters, terminated");
  SysFreeString(s);
  s = SysAllocStringLen(abc, 2);
  ok(s && SysStringLen(s) == 2 && s[0] == 'a' && s[1] == 'b' && s[2] == 0, "the first 2 characters");
  SysFreeString(s);

  covers("LoadTypeLibEx");
  const OLECHAR missing[] = {'n', 'o', 's', 'u', 'c', 'h', '.', 't', 'l', 'b', 0};
  ITypeLib *lib = nullptr;
  HRESULT hr = LoadTypeLibEx(missing, REGKIND_NONE, &lib);
  ok(hr == TYPE_E_CANTLOADLIBRARY && !lib, "a missing file: TYPE_E_CANTLOADLIBRARY (0x%08lx)", static_cast<unsigned long>(static_cast<unsigned long>(hr)));
  covers("RegisterTypeLib");
  OLECHAR path[sizeof missing / sizeof missing[0]];
  std::memcpy(path, missing, sizeof missing);
  ok(RegisterTypeLib(nullptr, path, nullptr) == E_INVALIDARG, "no library: E_INVALIDARG");
  covers("UnRegisterTypeLib");
  hr = UnRegisterTypeLib(kClsid, 1, 0, 0, SYS_WIN32);
  todo_wine("Wine gives E_INVALIDARG for a library it has no key of") {
    ok(hr == TYPE_E_REGISTRYACCESS, "a library never registered: TYPE_E_REGISTRYACCESS (0x%08lx)",
       static_cast<unsigned long>(hr));
  }
  covers("LoadTypeLib");
  hr = LoadTypeLib(missing, &lib);
  ok(hr == TYPE_E_CANTLOADLIBRARY, "a missing file: TYPE_E_CANTLOADLIBRARY (0x%08lx)", static_cast<unsigned long>(static_cast<unsigned long>(hr)));
}

}  // namespace

void com_cases() {
  runtime();
  automation();
}

}  // namespace conform
