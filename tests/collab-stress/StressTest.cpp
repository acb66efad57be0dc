// The module's class object and lock count under several threads at once: every thread gets
// the class factory, counts it up and down, locks and unlocks the server, and makes, uses and
// releases its own Collaborator objects, plain and aggregated (a broker serves one thread). At the
// end the lock count is back at 0 and the module may unload.
#include <windows.h>
#include <objbase.h>
#include <initguid.h>
#include <gtest/gtest.h>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>
#include "CallbackStub.h"
#include "Collaboration.h"

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// A subscriber with a plain count: each thread has its own.
class Counter final : public CCountedCallback {
 public:
  int received = 0;
  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int) override {
    ++received;
    return S_OK;
  }
};

// The outer object of an aggregate: owns the inner unknown and answers ICollaborator through it.
class Outer final : public IUnknown {
 public:
  long refs = 1;
  IUnknown *inner = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

// What one thread found wrong; reported after the join (gtest assertions stay on the main thread).
struct Failures {
  std::atomic<int> count{0};
  std::atomic<HRESULT> last{S_OK};
  void check(bool ok, HRESULT hr = E_FAIL) {
    if (!ok) {
      ++count;
      last = hr;
    }
  }
};

// A broker used the way a client uses it: subscribe, post, cancel, shut down.
void exercise(ICollaborator *broker, Failures &f) {
  Counter sub;
  ULONG cookie = 0;
  f.check(broker->CollabSubscribe(5, &sub, &cookie) == S_OK);
  f.check(broker->CollabPostMessage(5) == S_OK);
  f.check(sub.received == 1);
  f.check(broker->CollabCancelSubscriptionAll(cookie) == S_OK);
  f.check(broker->Shutdown() == S_OK);
  f.check(sub.refs == 0);
}

void worker(Failures &f, std::barrier<> &sync) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  sync.arrive_and_wait();
  for (int round = 0; round < kRounds; ++round) {
    IClassFactory *factory = nullptr;
    HRESULT hr = DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    f.check(hr == S_OK && factory, hr);
    if (!factory) continue;

    // Extra factory references and server locks, interleaved with the other threads'.
    factory->AddRef();
    f.check(factory->LockServer(TRUE) == S_OK);
    factory->Release();

    // A plain object.
    void *p = nullptr;
    hr = factory->CreateInstance(nullptr, IID_ICollaborator, &p);
    f.check(hr == S_OK && p, hr);
    if (p) {
      auto *broker = static_cast<ICollaborator *>(p);
      if (round % 8 == 0) exercise(broker, f);
      f.check(broker->Release() == 0);
    }

    // An aggregated one: the outer object gets the inner unknown, ICollaborator through it counts
    // on the outer object.
    Outer outer;
    void *inner = nullptr;
    hr = factory->CreateInstance(&outer, IID_IUnknown, &inner);
    f.check(hr == S_OK && inner, hr);
    if (inner) {
      outer.inner = static_cast<IUnknown *>(inner);
      void *q = nullptr;
      hr = outer.QueryInterface(IID_ICollaborator, &q);
      f.check(hr == S_OK && q && outer.refs == 2, hr);
      if (q) {
        if (round % 8 == 4) exercise(static_cast<ICollaborator *>(q), f);
        static_cast<ICollaborator *>(q)->Release();
      }
      f.check(outer.refs == 1);
      f.check(outer.inner->Release() == 0);
      outer.inner = nullptr;
    }

    // Aggregation with another interface is refused, leaving nothing behind.
    void *refused = reinterpret_cast<void *>(1);
    hr = factory->CreateInstance(&outer, IID_ICollaborator, &refused);
    f.check(hr == CLASS_E_NOAGGREGATION && refused == nullptr, hr);

    f.check(factory->LockServer(FALSE) == S_OK);
    factory->Release();
  }
  sync.arrive_and_wait();  // every thread done: the main thread checks the count here
  CoUninitialize();
}

TEST(CollabStress, ClassFactoryAndLockCountAcrossThreads) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  Failures f;
  std::barrier<> sync(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, std::ref(f), std::ref(sync));
  // What CoFreeUnusedLibraries does meanwhile on another thread: ask whether the module may go.
  std::atomic<bool> done{false};
  std::atomic<int> oddAnswers{0};
  std::thread poller([&] {
    while (!done.load()) {
      HRESULT hr = DllCanUnloadNow();
      if (hr != S_OK && hr != S_FALSE) ++oddAnswers;
    }
  });
  for (auto &t : threads) t.join();
  done = true;
  poller.join();
  EXPECT_EQ(oddAnswers.load(), 0);
  EXPECT_EQ(f.count.load(), 0) << "last failing result 0x" << std::hex << static_cast<unsigned>(f.last.load());
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// While other threads hold the factory, objects and locks, the module reports itself busy; it
// becomes free again only when the last of them is gone.
TEST(CollabStress, BusyWhileAnyThreadHoldsSomething) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  std::barrier<> sync(kThreads + 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      IClassFactory *factory = nullptr;
      if (DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory)) != S_OK) ++bad;
      void *p = nullptr;
      if (factory && i % 2 == 0 && factory->CreateInstance(nullptr, IID_ICollaborator, &p) != S_OK) ++bad;
      if (factory && i % 3 == 0) factory->LockServer(TRUE);
      sync.arrive_and_wait();  // everything held
      sync.arrive_and_wait();  // the main thread has looked
      if (p) static_cast<ICollaborator *>(p)->Release();
      if (factory && i % 3 == 0) factory->LockServer(FALSE);
      if (factory) factory->Release();
      CoUninitialize();
    });
  }
  sync.arrive_and_wait();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  sync.arrive_and_wait();
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
