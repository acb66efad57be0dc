// The host-only pieces of the module's outside-client test, over the real platform: loading
// by POSIX names, and the extension server's class table entry and attachment count, which the
// host build of the stand-in exports and its Windows build does not.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <dlfcn.h>

#include <string>

#include <CollabExtensionHost.h>

#include "Collaboration.h"
#include "TestObjects.h"

namespace {

std::string g_lastError;

}  // namespace

void *dlopen(const char *file, int) {
  HMODULE module = LoadLibraryA(file);
  if (module == nullptr) g_lastError = std::string("LoadLibrary failed for ") + file;
  return reinterpret_cast<void *>(module);
}

void *dlsym(void *module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

int dlclose(void *module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : -1; }

const char *dlerror() { return g_lastError.c_str(); }

char *realpath(const char *path, char *resolved) {
  DWORD n = GetFullPathNameA(path, MAX_PATH, resolved, nullptr);
  if (n == 0 || n >= MAX_PATH || GetFileAttributesA(resolved) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return resolved;
}

// ---- The extension server's entry in this process's class table ----------------------------

namespace {

LONG g_attached = 0;

// The stand-in's own object behind a wrapper that counts its successful attachments.
class CountingExtension : public HeapObject<ICollabExtension, &IID_ICollabExtension> {
 public:
  explicit CountingExtension(ICollabExtension *inner) : m_inner(inner) {}
  ~CountingExtension() override { m_inner->Release(); }
  STDMETHODIMP AttachCollaborator(REFIID riid, IUnknown *pCollaborator) override {
    HRESULT hr = m_inner->AttachCollaborator(riid, pCollaborator);
    if (hr == S_OK) InterlockedIncrement(&g_attached);
    return hr;
  }

 private:
  ICollabExtension *m_inner;
};

// Serves CLSID_CollabExtension from the stand-in's DLL beside the program.
class CountingFactory : public HeapObject<IClassFactory, &IID_IClassFactory> {
 public:
  explicit CountingFactory(IClassFactory *inner) : m_inner(inner) {}
  ~CountingFactory() override { m_inner->Release(); }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ICollabExtension *inner = nullptr;
    HRESULT hr = m_inner->CreateInstance(nullptr, IID_ICollabExtension, reinterpret_cast<void **>(&inner));
    if (FAILED(hr)) return hr;
    CountingExtension *wrapper = new CountingExtension(inner);
    hr = wrapper->QueryInterface(riid, ppv);
    wrapper->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL fLock) override { return m_inner->LockServer(fLock); }

 private:
  IClassFactory *m_inner;
};

DWORD g_registration = 0;

}  // namespace

extern "C" HRESULT CollabExtensionRegisterClass() {
  HMODULE module = LoadLibraryA("collabext.dll");
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) return E_FAIL;
  IClassFactory *inner = nullptr;
  HRESULT hr = getClassObject(CLSID_CollabExtension, IID_IClassFactory, reinterpret_cast<void **>(&inner));
  if (FAILED(hr)) return hr;
  CountingFactory *factory = new CountingFactory(inner);
  hr = CoRegisterClassObject(CLSID_CollabExtension, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                             &g_registration);
  factory->Release();
  return hr;
}

extern "C" void CollabExtensionUnregisterClass() {
  if (g_registration) CoRevokeClassObject(g_registration);
  g_registration = 0;
}

extern "C" LONG CollabExtensionAttachCount() { return InterlockedCompareExchange(&g_attached, 0, 0); }
