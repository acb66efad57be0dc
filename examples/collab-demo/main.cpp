// The module demo: loads cvkcollab as an in-process COM client does (load the library, look up
// DllGetClassObject, ask the class factory for a Collaborator), then makes two components meet
// through that one broker: B subscribes, A publishes, B reads A's value, a posting reaches A and
// then B, a write goes to A and is announced to B, B cancels and the broker is shut down.
//
// Windows: collab-demo [path of cvkcollab.dll]; the library beside the program by default. A
// component that finds the module through its registration calls CoCreateInstance instead (see
// collaboration.md); this client works before and without regsvr32.
#include <windows.h>
#include <objbase.h>
#include <initguid.h>
#include <cstdio>
#include "CallbackStub.h"
#include "Collaboration.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

#ifndef COLLAB_MODULE_PATH
#define COLLAB_MODULE_PATH "cvkcollab.dll"
#endif

namespace {

#ifdef _WIN32
void *LoadModule(const char *path) { return LoadLibraryA(path); }
void *Export(void *module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void UnloadModule(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }
const char *LoadError() { return "LoadLibrary failed"; }
#else
// The host build's module is a shared library with the same four exports.
void *LoadModule(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *Export(void *module, const char *name) { return dlsym(module, name); }
void UnloadModule(void *module) { dlclose(module); }
const char *LoadError() { return dlerror(); }
#endif

constexpr int kMessage = 1;
int g_failures = 0;

void show(const char *call, HRESULT hr, HRESULT expected) {
  std::printf("  %-52s = 0x%08X%s\n", call, static_cast<unsigned>(hr), hr == expected ? "" : "   UNEXPECTED");
  if (hr != expected) ++g_failures;
}

// A component of the scanning software: answers the broker's calls and says what it was asked.
class Component final : public CCallbackStub {
 public:
  Component(const char *name, int value) : m_name(name), m_value(value) {}
  long refs() const { return m_refs; }
  int received() const { return m_received; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICollaboratorCallback)) return E_NOINTERFACE;
    *ppv = static_cast<ICollaboratorCallback *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_refs); }

  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int message) override {
    ++m_received;
    std::printf("    %s.CollabReceiveMessage(%d)\n", m_name, message);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CollabGetValue(int message, int *pValue) override {
    std::printf("    %s.CollabGetValue(%d) -> %d\n", m_name, message, m_value);
    if (!pValue) return E_POINTER;
    *pValue = m_value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CollabPutValue(int message, int value) override {
    std::printf("    %s.CollabPutValue(%d, %d)\n", m_name, message, value);
    m_value = value;
    return S_OK;
  }

 private:
  const char *m_name;
  int m_value;
  long m_refs = 0;
  int m_received = 0;
};

void expect(bool ok, const char *what) {
  std::printf("  %s: %s\n", what, ok ? "yes" : "NO");
  if (!ok) ++g_failures;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : COLLAB_MODULE_PATH;
  std::printf("cvkcollab demo: two components meet through one Collaborator\n");
  std::printf("module %s\n", path);

  void *module = LoadModule(path);
  if (!module) {
    std::printf("cannot load the module: %s\n", LoadError());
    return 1;
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(Export(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(Export(module, "DllCanUnloadNow"));
  if (!getClassObject || !canUnloadNow) {
    std::printf("the module does not export DllGetClassObject and DllCanUnloadNow\n");
    return 1;
  }
  CoInitialize(nullptr);

  std::printf("\nCreating the broker\n");
  IClassFactory *factory = nullptr;
  show("DllGetClassObject(CLSID_Collaborator, IID_IClassFactory)",
       getClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
  if (!factory) return 1;
  void *p = nullptr;
  show("IClassFactory::CreateInstance(NULL, IID_ICollaborator)", factory->CreateInstance(nullptr, IID_ICollaborator, &p),
       S_OK);
  factory->Release();
  if (!p) return 1;
  ICollaborator *broker = static_cast<ICollaborator *>(p);

  Component a("A", 5), b("B", 0);
  IUnknown *unkA = static_cast<ICollaboratorCallback *>(&a);
  IUnknown *unkB = static_cast<ICollaboratorCallback *>(&b);

  std::printf("\nStep 1: B subscribes to message %d\n", kMessage);
  ULONG cookie = 0;
  show("CollabSubscribe(1, B)", broker->CollabSubscribe(kMessage, unkB, &cookie), S_OK);
  std::printf("  cookie 0x%08X; B is referenced %ld time(s)\n", static_cast<unsigned>(cookie), b.refs());

  std::printf("\nStep 2: A publishes message %d; every subscriber hears of it\n", kMessage);
  show("CollabPublish(1, A)", broker->CollabPublish(kMessage, unkA), S_OK);
  expect(b.received() == 1 && a.received() == 0, "B was called, A was not");

  std::printf("\nStep 3: B reads the value of message %d from its publisher\n", kMessage);
  int value = -1;
  show("CollabPublisherGetValue(1, &v)", broker->CollabPublisherGetValue(kMessage, &value), S_OK);
  std::printf("  v = %d\n", value);
  expect(value == 5, "B got A's value");

  std::printf("\nStep 4: a component posts message %d: the publisher first, then every subscriber\n", kMessage);
  show("CollabPostMessage(1)", broker->CollabPostMessage(kMessage), S_OK);
  expect(a.received() == 1 && b.received() == 2, "A was called, then B");

  std::printf("\nStep 5: a component writes 7 to message %d\n", kMessage);
  show("CollabPublisherPutValue(1, 7)", broker->CollabPublisherPutValue(kMessage, 7), S_OK);
  value = -1;
  show("CollabPublisherGetValue(1, &v)", broker->CollabPublisherGetValue(kMessage, &value), S_OK);
  std::printf("  v = %d\n", value);
  expect(value == 7 && b.received() == 3, "A holds 7 and B was told");

  std::printf("\nStep 6: B cancels, the broker shuts down and goes\n");
  show("CollabCancelSubscriptionAll(cookie)", broker->CollabCancelSubscriptionAll(cookie), S_OK);
  show("Shutdown()", broker->Shutdown(), S_OK);
  ULONG left = broker->Release();
  std::printf("  %-52s = %u\n", "Release()", static_cast<unsigned>(left));
  if (left != 0) ++g_failures;
  expect(a.refs() == 0 && b.refs() == 0, "every reference to A and B given back");
  show("DllCanUnloadNow()", canUnloadNow(), S_OK);

  CoUninitialize();
  UnloadModule(module);
  std::printf("\n%s\n", g_failures == 0 ? "The exchange went as expected." : "The exchange did NOT go as expected.");
  return g_failures == 0 ? 0 : 1;
}
