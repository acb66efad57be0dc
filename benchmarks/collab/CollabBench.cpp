// Dispatch cost of the broker against its floors: N+1 plain virtual calls on the same callback
// objects, Boost.Signals2, libsigc++ and a std::vector of std::function emitting to N+1 slots;
// posting over 64 messages in turn against the same calls over 64 audiences in turn; and a
// tone-map write through the broker against a direct by-value call (one copy) and a call through
// one forwarding function (two copies, what passing through any intermediary costs). Allocations
// are counted per dispatch, instructions and loads per dispatch under callgrind (figures that do
// not depend on the machine's load), the heap per subscription and per message measured for the
// broker and every peer, and a table shows how the broker's operations scale.
#include <windows.h>
#include <objbase.h>
#include <initguid.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <cstdio>
#include <functional>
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

// The same posting, over 64 messages in turn, each with its own publisher and n subscribers: what a
// client that posts more than one message sees.
constexpr int kRotation = 64;

struct RotatingPostCase {
  std::vector<std::unique_ptr<Audience>> audiences;
  ICollaborator *broker;
  int next = 0;
  explicit RotatingPostCase(int n) : broker(newBroker()) {
    for (int m = 0; m < kRotation; ++m) {
      audiences.push_back(std::make_unique<Audience>(n));
      ULONG cookie = 0;
      for (int i = 1; i <= n; ++i)
        broker->CollabSubscribe(kMessage + m, audiences.back()->at(static_cast<size_t>(i)), &cookie);
      broker->CollabPublish(kMessage + m, audiences.back()->at(0));
    }
  }
  ~RotatingPostCase() {
    broker->Shutdown();
    broker->Release();
  }
  void run() {
    benchmark::DoNotOptimize(broker->CollabPostMessage(kMessage + next));
    next = next + 1 == kRotation ? 0 : next + 1;
  }
};

// Its floor: the held calls of HeldCase, to 64 audiences in turn.
struct HeldRotatingCase {
  std::vector<std::unique_ptr<Audience>> audiences;
  std::vector<std::vector<ICollaboratorCallback *>> t;
  int n;
  int next = 0;
  explicit HeldRotatingCase(int count) : n(count) {
    for (int m = 0; m < kRotation; ++m) {
      audiences.push_back(std::make_unique<Audience>(n));
      t.push_back(audiences.back()->targets());
    }
    benchmark::DoNotOptimize(t.data());
  }
  void run() {
    ICollaboratorCallback *const *p = t[static_cast<size_t>(next)].data();
    p[0]->AddRef();
    benchmark::DoNotOptimize(p[0]->CollabReceiveMessage(kMessage));
    p[0]->Release();
    for (int i = 1; i <= n; ++i) benchmark::DoNotOptimize(p[i]->CollabReceiveMessage(kMessage));
    next = next + 1 == kRotation ? 0 : next + 1;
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

// No safety against a slot that changes the vector while it is walked.
struct StdFunctionCase {
  Audience a;
  std::vector<std::function<void(int)>> slots;
  explicit StdFunctionCase(int n) : a(n) {
    for (int i = 0; i <= n; ++i) {
      ICollaboratorCallback *cb = a.at(static_cast<size_t>(i));
      slots.emplace_back([cb](int m) { cb->CollabReceiveMessage(m); });
    }
  }
  void run() {
    for (const auto &f : slots) f(kMessage);
  }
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
      def<RotatingPostCase>("CollabPostMessageRotating", true),
      def<HeldRotatingCase>("HeldPublisherRotating", true),
      def<Signals2Case>("BoostSignals2", true),
      def<SigcxxCase>("Sigcxx", true),
      def<StdFunctionCase>("StdFunctionVector", true),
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

double instr(const Figures &f, const std::string &name) {
  auto it = f.counts.find(name);
  return it == f.counts.end() ? -1 : it->second.ir;
}
double nanos(const Figures &f, const std::string &name) {
  auto it = f.times.ns.find(name);
  return it == f.times.ns.end() ? -1 : it->second;
}

// One line of a comparison: instructions (the figure a target is stated in) and time beside them.
void compare(const Figures &f, const std::string &what, const std::string &of, const std::string &against) {
  const double ia = instr(f, of), ib = instr(f, against), ta = nanos(f, of), tb = nanos(f, against);
  std::printf("  %-48s", what.c_str());
  if (ia > 0 && ib > 0)
    std::printf(" %8.1f / %8.1f instr = %6.2fx", ia, ib, ia / ib);
  else
    std::printf(" %32s", "-");
  if (ta > 0 && tb > 0) std::printf("   %8.2f / %8.2f ns = %6.2fx", ta, tb, ta / tb);
  std::printf("\n");
}

std::string fmt(const char *format, double a, double b = 0, double c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// A target of docs/benchmarks.md: what it asks, the figure measured, and whether it is met.
void target(const std::string &what, bool known, bool met, const std::string &measured) {
  std::printf("  %-56s %-36s %s\n", what.c_str(), known ? measured.c_str() : "(not measured)",
              known ? (met ? "met" : "not met") : "");
}

void printComparisons(const Figures &f) {
  std::printf("\nComparisons (instructions per dispatch under callgrind; median time beside):\n");
  for (int n : kSizes) {
    const std::string sn = std::to_string(n), s1 = std::to_string(n + 1);
    const std::string post = "CollabPostMessage/" + sn;
    compare(f, "post to " + sn + " vs " + s1 + " plain calls", post, "PlainVirtualCalls/" + sn);
    compare(f, "post to " + sn + " vs the same, publisher held", post, "HeldPublisherVirtualCalls/" + sn);
    compare(f, "64 messages in turn, " + sn + " each, vs its floor", "CollabPostMessageRotating/" + sn,
            "HeldPublisherRotating/" + sn);
    compare(f, "64 messages in turn vs one message, " + sn, "CollabPostMessageRotating/" + sn, post);
    compare(f, "Boost.Signals2 vs post, " + sn, "BoostSignals2/" + sn, post);
    compare(f, "libsigc++ vs post, " + sn, "Sigcxx/" + sn, post);
    compare(f, "std::vector<std::function> vs post, " + sn, "StdFunctionVector/" + sn, post);
  }
  compare(f, "PutTonemap vs direct by-value call", "CollabPublisherPutTonemap", "DirectPutTonemap");
  compare(f, "PutTonemap vs forwarded call (two copies)", "CollabPublisherPutTonemap", "ForwardedPutTonemap");
}

// The dispatch targets of docs/benchmarks.md, in instructions.
void printDispatchTargets(const Figures &f) {
  std::printf("\nTargets (instructions under callgrind):\n");
  const double p1 = instr(f, "CollabPostMessage/1"), p64 = instr(f, "CollabPostMessage/64");
  const double h1 = instr(f, "HeldPublisherVirtualCalls/1"), h64 = instr(f, "HeldPublisherVirtualCalls/64");
  const double walk = (p64 - p1) / 63, floorWalk = (h64 - h1) / 63;
  target("per subscriber, the post's walk <= the held floor's", p1 > 0 && p64 > 0 && h1 > 0 && h64 > 0,
         walk <= floorWalk + 0.05, fmt("%.2f vs %.2f", walk, floorWalk));
  target("post to 1 at most 60 above the held floor", p1 > 0 && h1 > 0, p1 - h1 <= 60,
         fmt("%.0f vs %.0f (+%.0f)", p1, h1, p1 - h1));
  const double put = instr(f, "CollabPublisherPutTonemap"), fwd = instr(f, "ForwardedPutTonemap");
  target("Put within 1.05x of the two-copy floor", put > 0 && fwd > 0, put <= 1.05 * fwd,
         fmt("%.0f vs %.0f (%.3fx)", put, fwd, put / fwd));
  const double boost = instr(f, "BoostSignals2/64");
  target("Boost.Signals2 at least 10x the post at 64", boost > 0 && p64 > 0, boost >= 10 * p64,
         fmt("%.0f vs %.0f (%.1fx)", boost, p64, boost / p64));
  for (int n : kSizes) {
    const double sig = instr(f, "Sigcxx/" + std::to_string(n));
    const double post = instr(f, "CollabPostMessage/" + std::to_string(n));
    target("libsigc++ above the post at " + std::to_string(n), sig > 0 && post > 0, sig > post,
           fmt("%.0f vs %.0f (%.2fx)", sig, post, sig / post));
  }
}

// ---- Memory ----------------------------------------------------------------------------------

constexpr int kMemoryCount = 100000;

// What the allocator hands out, from its arenas and in blocks of their own (large ones).
double heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

struct Memory {
  const char *name;
  double perSubscription;  // of kMemoryCount subscribers to one message
  double perMessage;       // of kMemoryCount messages with one subscriber each
};

// Bytes of heap in use per item while what make() returns is held.
template <class Make>
double perItem(Make &&make) {
  const double before = heapInUse();
  auto held = make();
  const double after = heapInUse();
  benchmark::DoNotOptimize(held);
  return (after - before) / kMemoryCount;
}

template <class Signal, class Connect>
Memory signalMemory(const char *name, std::vector<Sink> &sinks, Connect connect) {
  Memory m{name, 0, 0};
  m.perSubscription = perItem([&] {
    auto signal = std::make_unique<Signal>();
    for (Sink &s : sinks) connect(*signal, &s);
    return signal;
  });
  m.perMessage = perItem([&] {
    // One signal per message, found by message through the cheapest table there is.
    auto signals = std::make_unique<std::vector<std::unique_ptr<Signal>>>();
    signals->reserve(sinks.size());
    for (Sink &s : sinks) {
      signals->push_back(std::make_unique<Signal>());
      connect(*signals->back(), &s);
    }
    return signals;
  });
  return m;
}

std::vector<Memory> measureMemory() {
  std::vector<Sink> sinks(kMemoryCount);
  std::vector<Memory> all;
  {
    Memory m{"broker", 0, 0};
    ICollaborator *broker = newBroker();
    ULONG cookie = 0;
    double before = heapInUse();
    for (Sink &s : sinks) broker->CollabSubscribe(kMessage, &s, &cookie);
    m.perSubscription = (heapInUse() - before) / kMemoryCount;
    broker->Shutdown();
    before = heapInUse();
    int message = 1000000;
    for (Sink &s : sinks) broker->CollabSubscribe(message++, &s, &cookie);
    m.perMessage = (heapInUse() - before) / kMemoryCount;
    broker->Shutdown();
    broker->Release();
    all.push_back(m);
  }
  auto connect = [](auto &signal, Sink *s) { signal.connect([s](int m) { s->CollabReceiveMessage(m); }); };
  all.push_back(signalMemory<sigc::signal<void(int)>>("libsigc++ 3", sinks, connect));
  all.push_back(signalMemory<boost::signals2::signal<void(int)>>("Boost.Signals2", sinks, connect));
  all.push_back(signalMemory<std::vector<std::function<void(int)>>>(
      "std::vector<std::function>", sinks,
      [](auto &slots, Sink *s) { slots.emplace_back([s](int m) { s->CollabReceiveMessage(m); }); }));
  return all;
}

void printMemory(const std::vector<Memory> &all) {
  std::printf("\nHeap in use (mallinfo2: uordblks + hblkhd) per subscription, of %d subscribers to one message, and per\n"
              "message, of %d messages with one subscriber each (a peer's messages: one signal each, in a\n"
              "vector of pointers to them), measured in this run:\n",
              kMemoryCount, kMemoryCount);
  std::printf("  %-30s %14s %14s\n", "", "subscription", "message");
  for (const Memory &m : all) std::printf("  %-30s %12.1f B %12.1f B\n", m.name, m.perSubscription, m.perMessage);
  const Memory &b = all.front();
  std::printf("\nTargets (heap):\n");
  target("at most 64 bytes per subscription", true, b.perSubscription <= 64, fmt("%.1f B", b.perSubscription));
  target("at most 160 bytes per message with one subscriber", true, b.perMessage <= 160, fmt("%.1f B", b.perMessage));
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
  if (opt.dispatch || opt.instructions) {
    printComparisons(f);
    printDispatchTargets(f);
    printCounts(f, note);
  }
  if (opt.dispatch) {
    std::printf("\nAllocations per dispatch:\n");
    for (const auto &kv : reporter.allocs) std::printf("  %-44s %g\n", kv.first.c_str(), kv.second);
  }
  if (opt.memory) printMemory(measureMemory());
  if (opt.scale) printScaleTable(opt.scaleBudgetSeconds, opt.instructions, argv[0]);
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
