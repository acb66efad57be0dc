// What the broker's benchmarks share: the broker, the allocation count, the program's own
// options, instruction counts under callgrind and the scaling table.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "CallbackStub.h"
#include "Collaboration.h"

#include <valgrind/callgrind.h>

// A callback whose methods do the least that cannot be optimised away.
class BenchSink final : public CCountedCallback {
 public:
  long received = 0;
  long long checksum = 0;
  HRESULT STDMETHODCALLTYPE CollabReceiveMessage(int message) override {
    received += message;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CollabPutTonemap(int, tagTtoneMap t) override {
    checksum += t.map[received & 4095] + t.dirty;
    return S_OK;
  }
};

// A new broker from the module's class factory, with one reference.
ICollaborator *newBroker();

// The whole benchmark, run by the program (BenchMain.cpp).
int CollabBenchMain(int argc, char **argv);

// The flags of the runs under callgrind.
inline constexpr char kCountChild[] = "--count-child";
inline constexpr char kCountScale[] = "--count-scale";

struct BenchOptions {
  bool dispatch = true;      // the timed dispatch benchmarks and their ratios
  bool instructions = true;  // instructions per dispatch, from a run of this program under callgrind
  bool memory = true;        // the heap per subscription and per message, the broker's and the peers'
  bool scale = true;         // the scaling table
  double scaleBudgetSeconds = 30;  // a size whose projected run takes longer is left out
  bool countChild = false;   // this is the run under callgrind for the dispatches
  bool countScale = false;   // this is the run under callgrind for the scaling table
};

// Takes this program's own options out of argv, leaving Google Benchmark's.
BenchOptions takeBenchOptions(int *argc, char **argv);

// Events per dispatch under callgrind: instructions, data reads and writes, conditional and
// indirect branches.
struct DispatchCounts {
  double ir = 0, dr = 0, dw = 0, bc = 0, bi = 0;
};

constexpr int kCountFew = 1000, kCountMany = 3000;

// Run under callgrind: two dumps per case, after kCountFew and kCountMany dispatches, so that
// their difference leaves out the set-up and the dump itself.
template <class F>
void countDispatches(const std::string &name, F &&run) {
  for (int i = 0; i < 100; ++i) run();
  for (int k : {kCountFew, kCountMany}) {
    std::string label = name + "@" + std::to_string(k);
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < k; ++i) run();
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  }
}

// Runs this program under callgrind with one of its counting flags and reads the dumps back: the
// event totals by dump label. Empty, with *note saying why, when that cannot be done.
std::map<std::string, std::map<std::string, double>> runUnderCallgrind(const char *argv0, const char *flag,
                                                                     std::string *note);

// The counts per dispatch by run name, from runUnderCallgrind with the dispatch counting flag.
std::map<std::string, DispatchCounts> countUnderCallgrind(const char *argv0, std::string *note);

// Subscribe, cancel, cancel-all and post per operation at 1k, 10k and 100k subscribers of one
// message and at 1k, 10k and 100k messages of one subscriber each: times, and with instructions
// also instructions and data cache misses per operation from a run under callgrind.
void printScaleTable(double budgetSeconds, bool instructions, const char *argv0);
// The run under callgrind: one round per size, each phase dumped on its own.
void countScaleRounds();
