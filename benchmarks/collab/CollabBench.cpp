// Dispatch cost of the broker against its floors: N+1 plain virtual calls on the same callback
// objects, Boost.Signals2 and libsigc++ emitting to N+1 slots; and a tone-map write through the
// broker against a direct by-value call (one copy) and a call through one forwarding function
// (two copies, what passing through any intermediary costs). Allocations are counted per
// dispatch, instructions and loads per dispatch under callgrind (figures that do not depend on
// the machine's load), and a table shows how subscribe, cancel, cancel-all and post scale.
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
#include "AllocationHook.h"
#include "BenchSupport.h"
#include "Collaboration.h"
#include <boost/signals2/signal.hpp>
#include <sigc++/sigc++.h>

namespace {

constexpr int kMessage = 42;

using Sink = BenchSink;

// A publisher and n subscribers: n+1 callbacks per posting.
struct Audience {
  std::vector<std::unique_ptr<Sink>> sinks;
  explicit Audience(int n) {
    for (int i = 0; i <= n; ++i) sinks.push_back(std::make_unique<Sink>());
  }
  ICollaboratorCallback *at(size_t i) const { return sinks[i].get(); }
  // The callbacks as an array the compiler cannot see into.
  std::vector<ICollaboratorCallback *> targets() const {
    std::vector<ICollaboratorCallback *> t;
    for (size_t i = 0; i < sinks.size(); ++i) t.push_back(at(i));
    return t;
  }
};

// Each case sets up in its constructor and makes one dispatch per run(); the same code is timed
// by Google Benchmark and counted under callgrind.

struct PostCase {
  Audience a;
  ICollaborator *broker;
  explicit PostCase(int n) : a(n), broker(newBroker()) {
    ULONG cookie = 0;
    for (int i = 1; i <= n; ++i) broker->CollabSubscribe(kMessage, a.at(static_cast<size_t>(i)), &cookie);
    broker->CollabPublish(kMessage, a.at(0));
  }
  ~PostCase() {
    broker->Shutdown();
    broker->Release();
  }
  void run() { benchmark::DoNotOptimize(broker->CollabPostMessage(kMessage)); }
};

struct PlainCase {
  Audience a;
  std::vector<ICollaboratorCallback *> t;
  ICollaboratorCallback *const *p;
  int n;
  explicit PlainCase(int count) : a(count), t(a.targets()), p(t.data()), n(count) { benchmark::DoNotOptimize(p); }
  void run() {
    for (int i = 0; i <= n; ++i) benchmark::DoNotOptimize(p[i]->CollabReceiveMessage(kMessage));
  }
};

// The same calls as a broker that survives its callees must make them: the publisher, which may
// be replaced from inside its own call, held for it (AddRef, the call, Release); the subscribers,
// which their list entries keep alive, called plainly. The floor of a sound dispatch.
struct HeldCase : PlainCase {
  using PlainCase::PlainCase;
  void run() {
    p[0]->AddRef();
    benchmark::DoNotOptimize(p[0]->CollabReceiveMessage(kMessage));
    p[0]->Release();
    for (int i = 1; i <= n; ++i) benchmark::DoNotOptimize(p[i]->CollabReceiveMessage(kMessage));
  }
};

struct Signals2Case {
  Audience a;
  boost::signals2::signal<void(int)> signal;
  explicit Signals2Case(int n) : a(n) {
    for (int i = 0; i <= n; ++i) {
      ICollaboratorCallback *cb = a.at(static_cast<size_t>(i));
      signal.connect([cb](int m) { cb->CollabReceiveMessage(m); });
    }
  }
  void run() { signal(kMessage); }
};

struct SigcxxCase {
  Audience a;
  sigc::signal<void(int)> signal;
  explicit SigcxxCase(int n) : a(n) {
    for (int i = 0; i <= n; ++i) {
      ICollaboratorCallback *cb = a.at(static_cast<size_t>(i));
      signal.connect([cb](int m) { cb->CollabReceiveMessage(m); });
    }
  }
  void run() { signal.emit(kMessage); }
};

tagTtoneMap &tonemap() {
  static tagTtoneMap t = [] {
    tagTtoneMap m;
    std::memset(&m, 0, sizeof m);
    m.mapSize = 4096;
    for (int i = 0; i < 4096; ++i) m.map[i] = static_cast<short>(i);
    m.theGamma = 2.2;
    m.dirty = 1;
    return m;
  }();
  return t;
}

// A record passed by value is copied from frame to frame, and how fast an 8 KB copy runs depends
// on where its source and destination sit relative to each other (measured on AMD EPYC: 96 ns
// in the same 32-byte phase, 145 ns 16 bytes off). Which phases a Put gets follows from the
// frame sizes of one build. So each Put is made in turn from four stack depths 16 bytes apart,
// and its figures are the mean over all of them, for the broker and the floors alike.
template <class Call>
__attribute__((noinline)) void AtStackPhase(unsigned phase, Call &&call) {
  void *pad = __builtin_alloca(16 * (phase & 3));
  benchmark::DoNotOptimize(pad);
  call();
}

struct PutCase {
  unsigned phase = 0;
  Sink publisher;
  ICollaborator *broker;
  explicit PutCase(int) : broker(newBroker()) { broker->CollabPublish(kMessage, &publisher); }
  ~PutCase() {
    broker->Shutdown();
    broker->Release();
  }
  void run() {
    AtStackPhase(phase++, [this] { benchmark::DoNotOptimize(broker->CollabPublisherPutTonemap(kMessage, tonemap())); });
    benchmark::ClobberMemory();
  }
};

struct DirectPutCase {
  unsigned phase = 0;
  Sink publisher;
  ICollaboratorCallback *cb = &publisher;
  explicit DirectPutCase(int) { benchmark::DoNotOptimize(cb); }
  void run() {
    AtStackPhase(phase++, [this] { benchmark::DoNotOptimize(cb->CollabPutTonemap(kMessage, tonemap())); });
    benchmark::ClobberMemory();
  }
};

// One intermediary that takes the record by value and passes it on: the record is copied twice.
// It does something after the call, as the broker does (it notifies), so the call cannot become
// a jump that reuses the incoming copy.
__attribute__((noinline)) HRESULT forwardTonemap(ICollaboratorCallback *cb, int message, tagTtoneMap t) {
  HRESULT hr = cb->CollabPutTonemap(message, t);
  benchmark::DoNotOptimize(hr);
  return hr;
}

struct ForwardedPutCase : DirectPutCase {
  using DirectPutCase::DirectPutCase;
  void run() {
    AtStackPhase(phase++, [this] { benchmark::DoNotOptimize(forwardTonemap(cb, kMessage, tonemap())); });
    benchmark::ClobberMemory();
  }
};

template <class Case>
void Timed(benchmark::State &state) {
  Case c(static_cast<int>(state.range(0)));
  // Every allocation of the process, counted by the replaced global operator new.
  alloc_hook::StartCounting();
  for (auto _ : state) c.run();
  const long allocations = alloc_hook::StopCounting();
  state.counters["allocs/dispatch"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

template <class Case>
void Counted(const std::string &name, int n) {
  Case c(n);
  countDispatches(name, [&c] { c.run(); });
}

struct CaseDef {
  const char *name;
  bool sized;  // run at N = 1, 8, 64
  void (*timed)(benchmark::State &);
  void (*counted)(const std::string &, int);
};

template <class Case>
CaseDef def(const char *name, bool sized) {
  return {name, sized, &Timed<Case>, &Counted<Case>};
}

const std::vector<CaseDef> &cases() {
  static const std::vector<CaseDef> all = {
      def<PostCase>("CollabPostMessage", true),
      def<PlainCase>("PlainVirtualCalls", true),
      def<HeldCase>("HeldPublisherVirtualCalls", true),
      def<Signals2Case>("BoostSignals2", true),
      def<SigcxxCase>("Sigcxx", true),
      def<PutCase>("CollabPublisherPutTonemap", false),
      def<DirectPutCase>("DirectPutTonemap", false),
      def<ForwardedPutCase>("ForwardedPutTonemap", false),
  };
  return all;
}

const int kSizes[] = {1, 8, 64};

// Every case's run name, as Google Benchmark prints it.
std::vector<std::pair<std::string, const CaseDef *>> runNames() {
  std::vector<std::pair<std::string, const CaseDef *>> names;
  for (const CaseDef &c : cases()) {
    if (!c.sized) {
      names.emplace_back(c.name, &c);
      continue;
    }
    for (int n : kSizes) names.emplace_back(std::string(c.name) + "/" + std::to_string(n), &c);
  }
  return names;
}

int sizeOf(const std::string &runName) {
  size_t slash = runName.find('/');
  return slash == std::string::npos ? 0 : std::atoi(runName.c_str() + slash + 1);
}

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

struct Figures {
  const RatioReporter &times;
  const std::map<std::string, DispatchCounts> &counts;
};

void ratio(const Figures &f, const std::string &what, const std::string &of, const std::string &against,
           const char *target) {
  auto a = f.times.ns.find(of), b = f.times.ns.find(against);
  if (a == f.times.ns.end() || b == f.times.ns.end()) return;
  std::printf("  %-44s %8.2f ns / %8.2f ns = %6.2fx", what.c_str(), a->second, b->second, a->second / b->second);
  auto ia = f.counts.find(of), ib = f.counts.find(against);
  if (ia != f.counts.end() && ib != f.counts.end())
    std::printf("   %7.1f / %7.1f instr = %5.2fx", ia->second.ir, ib->second.ir, ia->second.ir / ib->second.ir);
  std::printf("  %s\n", target);
}

void printRatios(const Figures &f) {
  std::printf("\nRatios (time per dispatch, instructions per dispatch):\n");
  for (int n : kSizes) {
    const std::string sn = std::to_string(n);
    const std::string post = "CollabPostMessage/" + sn, held = "HeldPublisherVirtualCalls/" + sn;
    ratio(f, "post to " + sn + " vs " + std::to_string(n + 1) + " plain calls", post, "PlainVirtualCalls/" + sn,
          n == 64 ? "(target <= 1.5x)" : "");
    ratio(f, "post to " + sn + " vs the same, publisher held", post, held,
          n == 1 ? "(the floor; target within 5 ns)" : "(the floor; target <= 1.1x)");
    if (n == 1) {
      auto a = f.times.ns.find(post), b = f.times.ns.find(held);
      if (a != f.times.ns.end() && b != f.times.ns.end())
        std::printf("  %-44s %8.2f ns\n", ("post to 1 above " + held).c_str(), a->second - b->second);
    }
    ratio(f, "Boost.Signals2 vs post, " + sn, "BoostSignals2/" + sn, post, n == 64 ? "(target >= 10x)" : "");
    ratio(f, "libsigc++ vs post, " + sn, "Sigcxx/" + sn, post, "(target > 1x)");
  }
  ratio(f, "PutTonemap vs direct by-value call", "CollabPublisherPutTonemap", "DirectPutTonemap", "(target <= 1.3x)");
  ratio(f, "PutTonemap vs forwarded call (two copies)", "CollabPublisherPutTonemap", "ForwardedPutTonemap",
        "(the floor; target <= 1.1x)");
}

void printCounts(const Figures &f, const std::string &note) {
  std::printf("\nPer dispatch: median time and, under callgrind, instructions (Ir), loads (Dr), stores (Dw),\n"
              "conditional branches (Bc) and indirect branches (Bi)%s:\n",
              note.c_str());
  std::printf("  %-32s %10s %9s %9s %9s %9s %9s\n", "", "ns", "Ir", "Dr", "Dw", "Bc", "Bi");
  for (const auto &entry : runNames()) {
    const std::string &name = entry.first;
    auto t = f.times.ns.find(name);
    auto c = f.counts.find(name);
    if (t == f.times.ns.end() && c == f.counts.end()) continue;
    std::printf("  %-32s", name.c_str());
    if (t != f.times.ns.end())
      std::printf(" %10.2f", t->second);
    else
      std::printf(" %10s", "-");
    if (c != f.counts.end())
      std::printf(" %9.1f %9.1f %9.1f %9.1f %9.1f", c->second.ir, c->second.dr, c->second.dw, c->second.bc,
                  c->second.bi);
    std::printf("\n");
  }
}

}  // namespace

int CollabBenchMain(int argc, char **argv) {
  CoInitialize(nullptr);
  BenchOptions opt = takeBenchOptions(&argc, argv);
  if (opt.countScale) {
    countScaleRounds();
    CoUninitialize();
    return 0;
  }
  if (opt.countChild) {
    // Under callgrind: only the counted loops.
    for (const auto &entry : runNames()) entry.second->counted(entry.first, sizeOf(entry.first));
    CoUninitialize();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const CaseDef &c : cases()) {
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(c.name, c.timed);
    if (c.sized)
      for (int n : kSizes) b->Arg(n);
  }
  RatioReporter reporter;
  if (opt.dispatch) benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string note;
  std::map<std::string, DispatchCounts> counts;
  if (opt.instructions) counts = countUnderCallgrind(argv[0], &note);
  Figures f{reporter, counts};
  if (opt.dispatch) printRatios(f);
  if (opt.dispatch || opt.instructions) printCounts(f, note);
  if (opt.dispatch) {
    std::printf("\nAllocations per dispatch:\n");
    for (const auto &kv : reporter.allocs) std::printf("  %-44s %g\n", kv.first.c_str(), kv.second);
  }
  if (opt.scale) printScaleTable(opt.scaleBudgetSeconds, opt.instructions, argv[0]);
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
