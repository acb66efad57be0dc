// Options, the callgrind run and its dumps.
#include "BenchSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);

ICollaborator *newBroker() {
  IClassFactory *factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_Collaborator, IID_IClassFactory, reinterpret_cast<void **>(&factory))))
    std::abort();
  void *p = nullptr;
  if (FAILED(factory->CreateInstance(nullptr, IID_ICollaborator, &p))) std::abort();
  factory->Release();
  return static_cast<ICollaborator *>(p);
}

namespace {



bool takeFlag(const char *arg, const char *name, bool *value) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '\0') {
    *value = true;
    return true;
  }
  if (arg[n] != '=') return false;
  *value = std::strcmp(arg + n + 1, "no") != 0 && std::strcmp(arg + n + 1, "false") != 0 &&
           std::strcmp(arg + n + 1, "0") != 0;
  return true;
}

std::string selfPath(const char *argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return argv0;
  buf[n] = '\0';
  return buf;
}

// One callgrind dump: the trigger's label and the totals by event name.
bool readDump(const std::string &path, std::string *label, std::map<std::string, double> *totals) {
  std::ifstream in(path);
  if (!in) return false;
  const std::string trigger = "desc: Trigger: Client Request: ";
  std::vector<std::string> events;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, trigger.size(), trigger) == 0) {
      *label = line.substr(trigger.size());
    } else if (line.compare(0, 8, "events: ") == 0) {
      std::istringstream names(line.substr(8));
      for (std::string e; names >> e;) events.push_back(e);
    } else if (line.compare(0, 9, "summary: ") == 0 || line.compare(0, 8, "totals: ") == 0) {
      std::istringstream values(line.substr(line.find(' ') + 1));
      double v = 0;
      for (size_t i = 0; i < events.size() && values >> v; ++i) (*totals)[events[i]] = v;
    }
  }
  return !label->empty();
}

}  // namespace

BenchOptions takeBenchOptions(int *argc, char **argv) {
  BenchOptions o;
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    const char *a = argv[i];
    if (takeFlag(a, "--dispatch", &o.dispatch) || takeFlag(a, "--instructions", &o.instructions) ||
        takeFlag(a, "--memory", &o.memory) ||
        takeFlag(a, "--scale", &o.scale) || takeFlag(a, kCountChild, &o.countChild) ||
        takeFlag(a, kCountScale, &o.countScale))
      continue;
    if (std::strncmp(a, "--scale-budget=", 15) == 0) {
      o.scaleBudgetSeconds = std::atof(a + 15);
      continue;
    }
    argv[out++] = argv[i];
  }
  *argc = out;
  argv[out] = nullptr;
  return o;
}

std::map<std::string, std::map<std::string, double>> runUnderCallgrind(const char *argv0, const char *flag,
                                                                     std::string *note) {
  std::map<std::string, std::map<std::string, double>> dumps;
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) {
    *note = " (not counted: valgrind is not installed)";
    return dumps;
  }
  char dir[] = "/tmp/collab-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    *note = " (not counted: no temporary folder)";
    return dumps;
  }
  const std::string out = std::string(dir) + "/cg.out";
  // The last level simulated is 512 KB, this machine's second level (AMD EPYC): what falls out of
  // it is what a larger table pays for, whatever cache the machine that runs this has.
  const std::string cmd = "valgrind --tool=callgrind --cache-sim=yes --LL=524288,8,64 --branch-sim=yes --callgrind-out-file=" + out +
                          " '" + selfPath(argv0) + "' " + flag + " >/dev/null 2>" + dir + "/log";
  std::fflush(stdout);
  int rc = std::system(cmd.c_str());
  if (DIR *d = opendir(dir)) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      const std::string path = std::string(dir) + "/" + name;
      std::string label;
      std::map<std::string, double> totals;
      if (name.compare(0, 6, "cg.out") == 0 && readDump(path, &label, &totals)) dumps[label] = totals;
      std::remove(path.c_str());
    }
    closedir(d);
  }
  rmdir(dir);
  if (dumps.empty()) *note = " (not counted: the callgrind run failed, status " + std::to_string(rc) + ")";
  return dumps;
}

std::map<std::string, DispatchCounts> countUnderCallgrind(const char *argv0, std::string *note) {
  std::map<std::string, DispatchCounts> result;
  const auto dumps = runUnderCallgrind(argv0, kCountChild, note);
  for (const auto &kv : dumps) {
    const std::string &label = kv.first;
    size_t at = label.rfind("@" + std::to_string(kCountMany));
    if (at == std::string::npos || at + 1 + std::to_string(kCountMany).size() != label.size()) continue;
    const std::string name = label.substr(0, at);
    const auto few = dumps.find(name + "@" + std::to_string(kCountFew));
    if (few == dumps.end()) continue;
    auto per = [&](const char *event) {
      const auto a = kv.second.find(event);
      const auto b = few->second.find(event);
      if (a == kv.second.end() || b == few->second.end()) return 0.0;
      return (a->second - b->second) / (kCountMany - kCountFew);
    };
    result[name] = DispatchCounts{per("Ir"), per("Dr"), per("Dw"), per("Bc"), per("Bi")};
  }
  return result;
}
