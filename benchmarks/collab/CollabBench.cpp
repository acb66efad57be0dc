// Dispatch cost of the broker against its floors: N+1 plain virtual calls on the same callback
// objects, Boost.Signals2 and libsigc++ emitting to N+1 slots; and a tone-map write through the
// broker against a direct by-value call (one copy) and a call through one forwarding function
// (two copies, what passing through any intermediary costs). Allocations are counted per dispatch.
#include <windows.h>
#include <objbase.h>
#include <initguid.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>
#include "CallbackStub.h"
#include "Collaboration.h"
#if PW_HAVE_SIGNALS2
#include <boost/signals2/signal.hpp>
#endif
#if PW_HAVE_SIGCXX
#include <sigc++/sigc++.h>
#endif

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);

// Every allocation of the process, counted by the replaced global operator new.
long long allocationCount();

namespace {

constexpr int kMessage = 42;

// A callback whose methods do the least that cannot be optimised away.
class Sink final : public CCallbackStub {
 public:
  long received = 0;
  long long checksum = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICollaboratorCallback)) return E_NOINTERFACE;
    *ppv = static_cast<ICollaboratorCallback *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_refs); }
  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int message) override {
    received += message;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CollabPutTonemap(int, tagTtoneMap t) override {
    checksum += t.map[received & 4095] + t.dirty;
    return S_OK;
  }

 private:
  long m_refs = 0;
};

ICollaborator *newBroker() {
  IClassFactory *factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory)))) std::abort();
  void *p = nullptr;
  if (FAILED(factory->CreateInstance(nullptr, IID_ICollaborator, &p))) std::abort();
  factory->Release();
  return static_cast<ICollaborator *>(p);
}

// A publisher and n subscribers: n+1 callbacks per posting.
struct Audience {
  std::vector<std::unique_ptr<Sink>> sinks;
  explicit Audience(int n) {
    for (int i = 0; i <= n; ++i) sinks.push_back(std::make_unique<Sink>());
  }
  ICollaboratorCallback *at(size_t i) const { return sinks[i].get(); }
};

void reportAllocations(benchmark::State &state, long long before) {
  state.counters["allocs/dispatch"] =
      static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations());
}

void CollabPostMessage(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Audience a(n);
  ICollaborator *broker = newBroker();
  ULONG cookie = 0;
  for (int i = 1; i <= n; ++i) broker->CollabSubscribe(kMessage, a.at(i), &cookie);
  broker->CollabPublish(kMessage, a.at(0));
  long long before = allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(broker->CollabPostMessage(kMessage));
  reportAllocations(state, before);
  broker->Shutdown();
  broker->Release();
}

void PlainVirtualCalls(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Audience a(n);
  std::vector<ICollaboratorCallback *> targets;
  for (int i = 0; i <= n; ++i) targets.push_back(a.at(static_cast<size_t>(i)));
  ICollaboratorCallback *const *p = targets.data();
  benchmark::DoNotOptimize(p);
  long long before = allocationCount();
  for (auto _ : state)
    for (int i = 0; i <= n; ++i) benchmark::DoNotOptimize(p[i]->CollabReceiveMessage(kMessage));
  reportAllocations(state, before);
}

// The same calls as a broker that survives its callees must make them: the publisher, which may
// be replaced from inside its own call, held for it (AddRef, the call, Release); the subscribers,
// which their list entries keep alive, called plainly. The floor of a sound dispatch.
void HeldPublisherVirtualCalls(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Audience a(n);
  std::vector<ICollaboratorCallback *> targets;
  for (int i = 0; i <= n; ++i) targets.push_back(a.at(static_cast<size_t>(i)));
  ICollaboratorCallback *const *p = targets.data();
  benchmark::DoNotOptimize(p);
  long long before = allocationCount();
  for (auto _ : state) {
    p[0]->AddRef();
    benchmark::DoNotOptimize(p[0]->CollabReceiveMessage(kMessage));
    p[0]->Release();
    for (int i = 1; i <= n; ++i) benchmark::DoNotOptimize(p[i]->CollabReceiveMessage(kMessage));
  }
  reportAllocations(state, before);
}

#if PW_HAVE_SIGNALS2
void BoostSignals2(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Audience a(n);
  boost::signals2::signal<void(int)> signal;
  for (int i = 0; i <= n; ++i) {
    ICollaboratorCallback *cb = a.at(static_cast<size_t>(i));
    signal.connect([cb](int m) { cb->CollabReceiveMessage(m); });
  }
  long long before = allocationCount();
  for (auto _ : state) signal(kMessage);
  reportAllocations(state, before);
}
#endif

#if PW_HAVE_SIGCXX
void Sigcxx(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Audience a(n);
  sigc::signal<void(int)> signal;
  for (int i = 0; i <= n; ++i) {
    ICollaboratorCallback *cb = a.at(static_cast<size_t>(i));
    signal.connect([cb](int m) { cb->CollabReceiveMessage(m); });
  }
  long long before = allocationCount();
  for (auto _ : state) signal.emit(kMessage);
  reportAllocations(state, before);
}
#endif

tagTtoneMap makeTonemap() {
  tagTtoneMap t;
  std::memset(&t, 0, sizeof t);
  t.mapSize = 4096;
  for (int i = 0; i < 4096; ++i) t.map[i] = static_cast<short>(i);
  t.theGamma = 2.2;
  t.dirty = 1;
  return t;
}

void CollabPublisherPutTonemap(benchmark::State &state) {
  Sink publisher;
  ICollaborator *broker = newBroker();
  broker->CollabPublish(kMessage, &publisher);
  static tagTtoneMap t = makeTonemap();
  long long before = allocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(broker->CollabPublisherPutTonemap(kMessage, t));
    benchmark::ClobberMemory();
  }
  reportAllocations(state, before);
  broker->Shutdown();
  broker->Release();
}

void DirectPutTonemap(benchmark::State &state) {
  Sink publisher;
  ICollaboratorCallback *cb = &publisher;
  benchmark::DoNotOptimize(cb);
  static tagTtoneMap t = makeTonemap();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cb->CollabPutTonemap(kMessage, t));
    benchmark::ClobberMemory();
  }
}

// One intermediary that takes the record by value and passes it on: the record is copied twice.
// It does something after the call, as the broker does (it notifies), so the call cannot become
// a jump that reuses the incoming copy.
__attribute__((noinline)) HRESULT forwardTonemap(ICollaboratorCallback *cb, int message, tagTtoneMap t) {
  HRESULT hr = cb->CollabPutTonemap(message, t);
  benchmark::DoNotOptimize(hr);
  return hr;
}

void ForwardedPutTonemap(benchmark::State &state) {
  Sink publisher;
  ICollaboratorCallback *cb = &publisher;
  benchmark::DoNotOptimize(cb);
  static tagTtoneMap t = makeTonemap();
  for (auto _ : state) {
    benchmark::DoNotOptimize(forwardTonemap(cb, kMessage, t));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(CollabPostMessage)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(PlainVirtualCalls)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(HeldPublisherVirtualCalls)->Arg(1)->Arg(8)->Arg(64);
#if PW_HAVE_SIGNALS2
BENCHMARK(BoostSignals2)->Arg(1)->Arg(8)->Arg(64);
#endif
#if PW_HAVE_SIGCXX
BENCHMARK(Sigcxx)->Arg(1)->Arg(8)->Arg(64);
#endif
BENCHMARK(CollabPublisherPutTonemap);
BENCHMARK(DirectPutTonemap);
BENCHMARK(ForwardedPutTonemap);

// Keeps each run's time per iteration so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  std::map<std::string, double> allocs;
  std::set<std::string> medians;
  void ReportRuns(const std::vector<Run> &runs) override {
    // One figure per benchmark: the run itself, or the median when runs are repeated.
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = r.run_name.str();
      if (!median && medians.count(name)) continue;
      if (median) medians.insert(name);
      ns[name] = r.GetAdjustedRealTime() * multiplier(r.time_unit);
      auto it = r.counters.find("allocs/dispatch");
      if (it != r.counters.end()) allocs[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  static double multiplier(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
};

void ratio(const RatioReporter &r, const std::string &what, const std::string &of, const std::string &against,
           const char *target) {
  auto a = r.ns.find(of), b = r.ns.find(against);
  if (a == r.ns.end() || b == r.ns.end()) return;
  std::printf("  %-44s %8.2f ns / %8.2f ns = %6.2fx  %s\n", what.c_str(), a->second, b->second, a->second / b->second,
              target);
}

}  // namespace

int main(int argc, char **argv) {
  CoInitialize(nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time per dispatch):\n");
  for (int n : {1, 8, 64}) {
    std::string post = "CollabPostMessage/" + std::to_string(n);
    const char *target = n == 64 ? "(target <= 1.5x)" : "";
    ratio(reporter, "post to " + std::to_string(n) + " vs " + std::to_string(n + 1) + " plain calls", post,
          "PlainVirtualCalls/" + std::to_string(n), target);
    ratio(reporter, "post to " + std::to_string(n) + " vs the same, publisher held", post,
          "HeldPublisherVirtualCalls/" + std::to_string(n), "(the floor)");
    ratio(reporter, "Boost.Signals2 vs post, " + std::to_string(n), "BoostSignals2/" + std::to_string(n), post,
          n == 64 ? "(target >= 10x)" : "");
    ratio(reporter, "libsigc++ vs post, " + std::to_string(n), "Sigcxx/" + std::to_string(n), post, "");
  }
  ratio(reporter, "PutTonemap vs direct by-value call", "CollabPublisherPutTonemap", "DirectPutTonemap",
        "(target <= 1.3x)");
  ratio(reporter, "PutTonemap vs forwarded call (two copies)", "CollabPublisherPutTonemap", "ForwardedPutTonemap",
        "(the floor)");
  std::printf("\nAllocations per dispatch:\n");
  for (const auto &kv : reporter.allocs) std::printf("  %-44s %g\n", kv.first.c_str(), kv.second);
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
