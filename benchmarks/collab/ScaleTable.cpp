// How subscribe, cancel (in order and shuffled), cancel-all, post and remove-as-publisher scale:
// cost per operation at 1k, 10k and 100k subscribers of one message, and at 1k, 10k and 100k
// messages with one subscriber each; in the heap a program starts with, and in one told to keep
// its memory.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FlatIndex.h"

namespace {

using CountingSink = BenchSink;

// Messages of the second axis: clear of 3000, whose first posting creates the extension object.
constexpr int kFirstMessage = 1000000;
constexpr int kOneMessage = 42;

enum Op { kSubscribe, kCancel, kCancelShuffled, kCancelAll, kPost, kRemoveAsPublisher, kOps };
const char *const kOpNames[kOps] = {"subscribe", "cancel", "cancel-shuf", "cancel-all", "post", "rm-publisher"};

struct Round {
  double ns[kOps];    // per operation
  double seconds;     // the whole round
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// n objects; bMessages: object i subscribes to its own message, else all to one message.
// Cancel goes oldest first (the far end from where a list is walked from), then, after
// subscribing again, in a shuffled order; cancel-all once per object after subscribing again.
// Post counts per subscriber called: per posting of one message to n subscribers divided by n,
// or one posting per message. Remove-as-publisher once per object: on the message axis object i
// publishes message i, on the other object 0 publishes the one message and the rest nothing.
// Under callgrind (bCount), each phase is dumped as "scale:<axis>:<n>:<op>:<operations>".
Round runRound(int n, bool bMessages, std::vector<CountingSink> &sinks, bool bCount = false) {
  Round r{};
  std::string label;
  auto begin = [&](Op op, double operations) {
    if (!bCount) return;
    label = std::string("scale:") + (bMessages ? "m" : "s") + ":" + std::to_string(n) + ":" + kOpNames[op] + ":" +
            std::to_string(static_cast<long long>(operations));
    CALLGRIND_ZERO_STATS;
  };
  auto end = [&] {
    if (!bCount) return;
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  };
  Clock::time_point all = Clock::now();
  ICollaborator *broker = newBroker();
  std::vector<ULONG> cookies(static_cast<size_t>(n));
  auto message = [&](int i) { return bMessages ? kFirstMessage + i : kOneMessage; };
  auto subscribeAll = [&] {
    for (int i = 0; i < n; ++i) broker->CollabSubscribe(message(i), &sinks[static_cast<size_t>(i)], &cookies[static_cast<size_t>(i)]);
  };

  begin(kSubscribe, n);
  Clock::time_point t0 = Clock::now();
  subscribeAll();
  r.ns[kSubscribe] = since(t0) * 1e9 / n;
  end();

  const int rounds = bCount ? 1 : std::max(1, 1000000 / n);
  begin(kPost, static_cast<double>(rounds) * n);
  t0 = Clock::now();
  for (int k = 0; k < rounds; ++k) {
    if (bMessages)
      for (int i = 0; i < n; ++i) broker->CollabPostMessage(message(i));
    else
      broker->CollabPostMessage(kOneMessage);
  }
  r.ns[kPost] = since(t0) * 1e9 / (static_cast<double>(rounds) * n);
  end();

  begin(kCancel, n);
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) broker->CollabCancelSubscription(message(i), cookies[static_cast<size_t>(i)]);
  r.ns[kCancel] = since(t0) * 1e9 / n;
  end();

  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(n) + 1));
  subscribeAll();
  begin(kCancelShuffled, n);
  t0 = Clock::now();
  for (int i : order) broker->CollabCancelSubscription(message(i), cookies[static_cast<size_t>(i)]);
  r.ns[kCancelShuffled] = since(t0) * 1e9 / n;
  end();

  subscribeAll();
  begin(kCancelAll, n);
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) broker->CollabCancelSubscriptionAll(cookies[static_cast<size_t>(i)]);
  r.ns[kCancelAll] = since(t0) * 1e9 / n;
  end();

  auto callback = [&](int i) { return static_cast<ICollaboratorCallback *>(&sinks[static_cast<size_t>(i)]); };
  if (bMessages)
    for (int i = 0; i < n; ++i) broker->CollabPublish(message(i), callback(i));
  else
    broker->CollabPublish(kOneMessage, callback(0));
  begin(kRemoveAsPublisher, n);
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) broker->CollabRemoveAsPublisher(callback(i));
  r.ns[kRemoveAsPublisher] = since(t0) * 1e9 / n;
  end();

  broker->Shutdown();
  broker->Release();
  for (const CountingSink &s : sinks)
    if (s.refs != 0) {
      std::fprintf(stderr, "scaling table: a subscriber kept %ld references\n", s.refs);
      std::abort();
    }
  r.seconds = since(all);
  return r;
}

// The floor of an operation that has to find something by key once: a lookup in the broker's own
// kind of table holding n keys, the broker's keys (the subscribers' cookies, or the messages),
// reading what it found. Each lookup's key waits for the last one's read, as each broker call
// waits for the one before. Taken in the operations' order (bShuffled false), which is the order
// the keys were made in, the lookups meet the table in order; shuffled, each one is an access
// into memory that no longer fits the caches once n is large, which is what an operation on
// keys taken in no order pays on top of its own work.
double lookupFloor(int n, bool bMessages, std::vector<CountingSink> &sinks, bool bShuffled) {
  CFlatIndex<ULONG, CountingSink *> table;
  auto key = [&](int i) {
    return bMessages ? static_cast<ULONG>(kFirstMessage + i)
                     : static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(static_cast<IUnknown *>(&sinks[static_cast<size_t>(i)])));
  };
  std::vector<ULONG> keys(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    keys[static_cast<size_t>(i)] = key(i);
    if (!table.Set(key(i), &sinks[static_cast<size_t>(i)])) std::abort();
  }
  if (bShuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(static_cast<unsigned>(n)));
  const int rounds = std::max(1, 1000000 / n);
  long long carried = 0;  // 0, but the compiler cannot know: the next key waits for this read
  Clock::time_point t0 = Clock::now();
  for (int k = 0; k < rounds; ++k)
    for (ULONG each : keys) carried += (*table.Find(each + static_cast<ULONG>(carried >> 62)))->checksum;
  const double ns = since(t0) * 1e9 / (static_cast<double>(rounds) * n);
  if (carried != 0) std::abort();
  return ns;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

void countScaleRounds() {
  std::vector<CountingSink> sinks(100000);
  for (bool bMessages : {false, true})
    for (int n : {1000, 10000, 100000}) runRound(n, bMessages, sinks, true);
}

namespace {

// Instructions, first-level and 512 KB data cache misses per operation, from the run under callgrind.
void printScaleCounts(const char *argv0) {
  std::string note;
  const auto dumps = runUnderCallgrind(argv0, kCountScale, &note);
  if (dumps.empty()) {
    std::printf("\nScaling under callgrind%s\n", note.c_str());
    return;
  }
  // label -> (Ir, first-level misses, 512 KB misses) per operation
  auto per = [&](bool bMessages, int n, int op, double *ir, double *d1, double *ll) {
    const std::string prefix = std::string("scale:") + (bMessages ? "m" : "s") + ":" + std::to_string(n) + ":" +
                               kOpNames[op] + ":";
    for (const auto &kv : dumps) {
      if (kv.first.compare(0, prefix.size(), prefix) != 0) continue;
      const double ops = std::atof(kv.first.c_str() + prefix.size());
      auto get = [&](const char *e) {
        auto it = kv.second.find(e);
        return it == kv.second.end() ? 0.0 : it->second;
      };
      *ir = get("Ir") / ops;
      *d1 = (get("D1mr") + get("D1mw")) / ops;
      *ll = (get("DLmr") + get("DLmw")) / ops;
      return true;
    }
    return false;
  };
  std::printf("\nScaling under callgrind: instructions / simulated data cache misses of the first level (32 KB)\n"
              "/ of a 512 KB second level, per operation:\n");
  std::printf("  %-20s", "");
  for (int op = 0; op < kOps; ++op) std::printf(" %20s", kOpNames[op]);
  std::printf("\n");
  for (bool bMessages : {false, true}) {
    double first[kOps] = {}, last[kOps] = {};
    for (int n : {1000, 10000, 100000}) {
      std::printf("  %-20s", (std::to_string(n) + (bMessages ? " messages" : " subscribers")).c_str());
      for (int op = 0; op < kOps; ++op) {
        double ir = 0, d1 = 0, ll = 0;
        if (per(bMessages, n, op, &ir, &d1, &ll))
          std::printf(" %6.0f / %4.1f / %4.1f", ir, d1, ll);
        else
          std::printf(" %20s", "-");
        if (n == 1000) first[op] = ir;
        if (n == 100000) last[op] = ir;
      }
      std::printf("\n");
    }
    std::printf("  %-20s", "100k / 1k");
    for (int op = 0; op < kOps; ++op) std::printf(" %19.2fx", first[op] > 0 ? last[op] / first[op] : 0.0);
    std::printf("  (instructions)\n");
  }
}

}  // namespace

namespace {

// The table for one kind of process: keptHeap, freed memory stays with the process and the runs
// follow an untimed one, so that they reuse the heap it made instead of faulting in fresh pages;
// else the heap as a program starts with it, each run from what the last one left.
void printScaleRuns(double budgetSeconds, bool keptHeap) {
  const int sizes[] = {1000, 10000, 100000};
  if (keptHeap) {
    std::printf("\nKept heap (mallopt: no trimming, no blocks of their own below 256 MB; one untimed run\n"
                "first): what the broker's own work costs.\n");
  } else {
    std::printf("\nDefault heap (glibc malloc as a program starts, no warm-up): what a program sees, fresh\n"
                "pages and returned memory included.\n");
  }
  std::printf("  %-20s %5s", "", "runs");
  for (int op = 0; op < kOps; ++op) std::printf(" %12s", kOpNames[op]);
  std::printf(" %12s %12s\n", "lookup", "lookup-shuf");
  for (bool bMessages : {false, true}) {
    std::vector<CountingSink> sinks(static_cast<size_t>(sizes[2]));
    double perOp[3][kOps] = {};
    double floorNs[3] = {}, shuffledNs[3] = {};
    double roundSeconds[3] = {};
    bool measured[3] = {};
    for (int s = 0; s < 3; ++s) {
      const int n = sizes[s];
      const int runs = std::max(3, std::min(21, 100000 / n));
      char label[32];
      std::snprintf(label, sizeof label, "%d %s", n, bMessages ? "messages" : "subscribers");
      if (s > 0) {
        // From the last size, with the growth per operation seen so far (at least linear).
        double growth = 1;
        if (s > 1 && roundSeconds[s - 2] > 0)
          growth = std::max(1.0, roundSeconds[s - 1] / roundSeconds[s - 2] / (double(n) / sizes[s - 1]));
        double projected = roundSeconds[s - 1] * (double(n) / sizes[s - 1]) * growth * runs;
        if (!measured[s - 1] || projected > budgetSeconds) {
          std::printf("  %-20s left out (projected %.0f s)\n", label, measured[s - 1] ? projected : 0.0);
          continue;
        }
      }
      std::vector<std::vector<double>> samples(kOps);
      std::vector<double> secs, floors, shuffled;
      if (keptHeap) runRound(n, bMessages, sinks);  // untimed: the heap grows to this size once
      for (int k = 0; k < runs; ++k) {
        Round r = runRound(n, bMessages, sinks);
        for (int op = 0; op < kOps; ++op) samples[static_cast<size_t>(op)].push_back(r.ns[op]);
        secs.push_back(r.seconds);
        floors.push_back(lookupFloor(n, bMessages, sinks, false));
        shuffled.push_back(lookupFloor(n, bMessages, sinks, true));
      }
      std::printf("  %-20s %5d", label, runs);
      for (int op = 0; op < kOps; ++op) {
        perOp[s][op] = median(samples[static_cast<size_t>(op)]);
        std::printf(" %12.1f", perOp[s][op]);
      }
      floorNs[s] = median(floors);
      shuffledNs[s] = median(shuffled);
      std::printf(" %12.1f %12.1f\n", floorNs[s], shuffledNs[s]);
      roundSeconds[s] = median(secs);
      measured[s] = true;
    }
    if (measured[0] && measured[2]) {
      std::printf("  %-20s %5s", "100k / 1k", "");
      for (int op = 0; op < kOps; ++op) std::printf(" %11.2fx", perOp[2][op] / perOp[0][op]);
      std::printf(" %11.2fx %11.2fx\n", floorNs[2] / floorNs[0], shuffledNs[2] / shuffledNs[0]);
      if (keptHeap) {
        // The target of docs/benchmarks.md: the operations in the order their keys were made.
        bool met = true;
        double worst = 0;
        for (int op : {kSubscribe, kCancel, kCancelAll, kPost, kRemoveAsPublisher}) {
          worst = std::max(worst, perOp[2][op] / perOp[0][op]);
          met = met && perOp[2][op] <= 2 * perOp[0][op];
        }
        std::printf("  %-20s target: every operation but the shuffled cancel within 2x from 1k to 100k: "
                    "%.2fx at most, %s\n", "", worst, met ? "met" : "not met");
      }
    }
  }
}

}  // namespace

void printScaleTable(double budgetSeconds, bool instructions, const char *argv0) {
  std::printf("\nScaling: ns per operation, median of the runs (post: per subscriber called; a size whose\n"
              "projected run exceeds %.0f s is left out). cancel: oldest first; cancel-shuf: in a shuffled\n"
              "order; rm-publisher: once per object, on the message axis each the publisher of its own\n"
              "message, on the subscriber axis all but one publishing nothing. Lookup: the floor of an\n"
              "operation that finds one thing by key, a lookup in a table of the same keys, each waiting\n"
              "for the last, in the operations' order and shuffled, measured between the runs.\n",
              budgetSeconds);
  printScaleRuns(budgetSeconds, false);
  // Process-wide from here on: the default heap's table comes first.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  printScaleRuns(budgetSeconds, true);
  if (instructions) printScaleCounts(argv0);
}
