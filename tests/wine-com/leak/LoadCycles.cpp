// Loads and unloads one library many times, as a host application would, and shows what each
// cycle leaves behind: handles, TLS indexes, committed private memory and heap bytes.
//
//   load_cycles com <cycles>                  cvkcollab.dll through COM: create, use, release,
//                                             CoFreeUnusedLibrariesEx(0, 0) until it is unloaded
//   load_cycles dll <path> <cycles> [export]  LoadLibrary, call the export (void WINAPI f(void))
//                                             if named, FreeLibrary
//
// The first cycles (warm-up) may take what the process keeps for good (COM's apartment, the
// class cache); after them every further cycle must give back all it took. Exit status 0 when
// no cycle after the warm-up left a handle, a TLS index or memory behind, 1 otherwise.
#include <windows.h>
#include <initguid.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CallbackStub.h"
#include "Collaboration.h"

namespace {

constexpr int kWarmUp = 5;
// Allowed drift of committed private memory and of heap bytes over all measured cycles: less than one page per
// twenty cycles, where the leak this guards against took a page per cycle.
constexpr SIZE_T kMemorySlack = 16 * 1024;

struct Usage {
  DWORD handles = 0;    // the value a new handle gets
  DWORD tlsIndex = 0;   // the index TlsAlloc hands out next: grows when indexes are kept
  SIZE_T privateBytes = 0;
  SIZE_T heapBytes = 0;  // busy bytes of every heap of the process
};

// The handle value a new handle gets: handle tables hand out the lowest free entry, so a handle
// left open by a cycle shows as a higher value after it (Wine does not count handles).
DWORD NextHandle() {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(h);
  return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h));
}

Usage Measure() {
  Usage u;
  u.handles = NextHandle();
  u.tlsIndex = TlsAlloc();
  TlsFree(u.tlsIndex);
  MEMORY_BASIC_INFORMATION mbi;
  for (char *p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi; p = static_cast<char *>(mbi.BaseAddress) + mbi.RegionSize) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) u.privateBytes += mbi.RegionSize;
    if (static_cast<char *>(mbi.BaseAddress) + mbi.RegionSize < p) break;
  }
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    PROCESS_HEAP_ENTRY e;
    e.lpData = nullptr;
    if (!HeapLock(heaps[i])) continue;
    while (HeapWalk(heaps[i], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) u.heapBytes += e.cbData;
    HeapUnlock(heaps[i]);
  }
  return u;
}

void Print(int cycle, const Usage &u) {
  std::printf("cycle %4d: next handle 0x%lx, next TLS index %lu, private %lu KB, heap %lu bytes\n", cycle,
              static_cast<unsigned long>(u.handles), static_cast<unsigned long>(u.tlsIndex),
              static_cast<unsigned long>(u.privateBytes / 1024), static_cast<unsigned long>(u.heapBytes));
}

// A component that counts its own references; the broker holds one while subscribed.
class Component : public CCallbackStub {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICollaboratorCallback)) {
      *ppv = static_cast<ICollaboratorCallback *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }  // lives on the stack
  STDMETHODIMP CollabReceiveMessage(int) override {
    ++received;
    return S_OK;
  }
  STDMETHODIMP CollabGetValue(int, int *pValue) override {
    *pValue = 7;
    return S_OK;
  }
  LONG m_cRef = 1;
  int received = 0;
};

// One cycle of a COM host: create, use, release, free unused libraries. False (with a reason
// printed) when the module misbehaves or does not unload.
bool ComCycle() {
  ICollaborator *broker = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Collaborator, nullptr, CLSCTX_INPROC_SERVER, IID_ICollaborator,
                                reinterpret_cast<void **>(&broker));
  if (FAILED(hr)) {
    std::printf("CoCreateInstance: 0x%08lx\n", static_cast<unsigned long>(hr));
    return false;
  }
  Component publisher, subscriber;
  ULONG cookie = 0;
  int value = 0;
  bool ok = SUCCEEDED(broker->CollabSubscribe(1, static_cast<IUnknown *>(&subscriber), &cookie)) &&
            SUCCEEDED(broker->CollabPublish(1, static_cast<IUnknown *>(&publisher))) && SUCCEEDED(broker->CollabPostMessage(1)) &&
            broker->CollabPublisherGetValue(1, &value) == S_OK && value == 7 &&
            SUCCEEDED(broker->CollabCancelSubscriptionAll(cookie)) && SUCCEEDED(broker->Shutdown());
  broker->Release();
  if (!ok || subscriber.received != 2 || publisher.m_cRef != 1 || subscriber.m_cRef != 1) {
    std::printf("the broker did not serve the cycle (received %d, references %ld and %ld)\n", subscriber.received,
                publisher.m_cRef, subscriber.m_cRef);
    return false;
  }
  for (int i = 0; i < 50 && GetModuleHandleA("cvkcollab.dll") != nullptr; ++i) {
    CoFreeUnusedLibrariesEx(0, 0);
    if (GetModuleHandleA("cvkcollab.dll") != nullptr) Sleep(1);
  }
  if (GetModuleHandleA("cvkcollab.dll") != nullptr) {
    std::printf("cvkcollab.dll is still loaded after CoFreeUnusedLibrariesEx\n");
    return false;
  }
  return true;
}

bool DllCycle(const char *path, const char *exportName) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) {
    std::printf("LoadLibrary(%s): error %lu\n", path, static_cast<unsigned long>(GetLastError()));
    return false;
  }
  if (exportName != nullptr) {
    typedef void(WINAPI * Fn)(void);
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, exportName)));
    if (fn == nullptr) {
      std::printf("no export %s\n", exportName);
      FreeLibrary(module);
      return false;
    }
    fn();
  }
  char name[MAX_PATH];
  GetModuleFileNameA(module, name, sizeof name);
  FreeLibrary(module);
  if (GetModuleHandleA(name) != nullptr) {
    std::printf("%s is still loaded after FreeLibrary\n", name);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const bool com = argc == 3 && std::strcmp(argv[1], "com") == 0;
  const bool dll = (argc == 4 || argc == 5) && std::strcmp(argv[1], "dll") == 0;
  if (!com && !dll) {
    std::printf("usage: load_cycles com <cycles> | load_cycles dll <path> <cycles> [export]\n");
    return 2;
  }
  const int cycles = std::atoi(argv[com ? 2 : 3]);
  if (com && FAILED(CoInitialize(nullptr))) return 2;
  auto cycle = [&] { return com ? ComCycle() : DllCycle(argv[2], argc == 5 ? argv[4] : nullptr); };

  int status = 0;
  for (int i = 0; i < kWarmUp && status == 0; ++i)
    if (!cycle()) status = 1;
  const Usage before = Measure();
  Print(kWarmUp, before);
  Usage after = before;
  for (int i = 1; i <= cycles && status == 0; ++i) {
    if (!cycle()) status = 1;
    if (i % 50 == 0 || i == cycles) {
      after = Measure();
      Print(kWarmUp + i, after);
    }
  }
  if (status == 0) {
    if (after.handles != before.handles) {
      std::printf("LEAK: next handle 0x%lx -> 0x%lx over %d cycles\n", static_cast<unsigned long>(before.handles),
                  static_cast<unsigned long>(after.handles), cycles);
      status = 1;
    }
    if (after.tlsIndex != before.tlsIndex) {
      std::printf("LEAK: TLS indexes %lu -> %lu over %d cycles\n", static_cast<unsigned long>(before.tlsIndex),
                  static_cast<unsigned long>(after.tlsIndex), cycles);
      status = 1;
    }
    if (after.privateBytes > before.privateBytes + kMemorySlack) {
      std::printf("LEAK: private memory %lu KB -> %lu KB over %d cycles\n",
                  static_cast<unsigned long>(before.privateBytes / 1024),
                  static_cast<unsigned long>(after.privateBytes / 1024), cycles);
      status = 1;
    }
    if (after.heapBytes > before.heapBytes + kMemorySlack) {
      std::printf("LEAK: heap %lu -> %lu bytes over %d cycles\n", static_cast<unsigned long>(before.heapBytes),
                  static_cast<unsigned long>(after.heapBytes), cycles);
      status = 1;
    }
    if (status == 0) std::printf("no leak over %d cycles\n", cycles);
  }
  if (com) CoUninitialize();
  return status;
}
