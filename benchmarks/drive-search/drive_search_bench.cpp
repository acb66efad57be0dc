// SearchTreeForFile on the simulated machine vs `find ROOT -name 'CV Pictora Pro.exe' -print -quit`
// over the same generated tree; prints both times and their ratio.
//
//   drive_search_bench [entries (default 120000)] [rounds (default 5)]
#include <windows.h>
#include <hostwin/sim.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path &p) { std::ofstream(p) << "x"; }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A tree of about `entries` files and folders below D:\, the application's file in the last folder.
size_t Generate(const fs::path &drive, size_t entries) {
  const size_t filesPerFolder = 50;
  const size_t foldersPerGroup = 20;
  size_t made = 0;
  size_t group = 0;
  while (made < entries) {
    char name[32];
    std::snprintf(name, sizeof name, "group%04zu", group++);
    fs::path g = drive / name;
    fs::create_directories(g);
    ++made;
    for (size_t f = 0; f < foldersPerGroup && made < entries; ++f) {
      fs::path folder = g / ("folder" + std::to_string(f));
      fs::create_directory(folder);
      ++made;
      for (size_t i = 0; i < filesPerFolder && made < entries; ++i, ++made)
        Touch(folder / ("file" + std::to_string(i) + ".dat"));
    }
  }
  fs::path last = drive / "zz-last" / "CV Pictora Pro";
  fs::create_directories(last);
  Touch(last / "CV Pictora Pro.exe");
  return made + 3;
}

double TimeFind(const std::string &root) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execlp("find", "find", root.c_str(), "-name", "CV Pictora Pro.exe", "-print", "-quit", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char **argv) {
  size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 120000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (entries < 1000 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [entries >= 1000] [rounds >= 1]\n", argv[0]);
    return 2;
  }

  char templ[] = "/tmp/drive-search-bench-XXXXXX";
  fs::path root = mkdtemp(templ);
  fs::path scenario = root / "scenario";
  fs::create_directories(scenario / "machine" / "c" / "WINDOWS" / "SYSTEM");
  fs::create_directories(scenario / "machine" / "e" / "PATCH");
  Touch(scenario / "machine" / "e" / "PATCH" / "mepatch.exe");
  std::ofstream(scenario / "settings.ini") << "program = E:\\PATCH\\mepatch.exe\nwindows = C:\\WINDOWS\n";
  std::ofstream(scenario / "registry.reg") << "REGEDIT4\n";
  size_t made = Generate(scenario / "machine" / "d", entries);

  std::string error;
  if (!hostwin::sim::load_scenario(scenario.string(), (root / "work").string(), &error)) {
    std::fprintf(stderr, "load_scenario: %s\n", error.c_str());
    return 1;
  }
  std::string hostRoot = hostwin::sim::drive_root('D');

  double bestSim = 1e9, bestFind = 1e9;
  char found[MAX_PATH] = {};
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so that neither side always runs on a warmer cache.
    for (int side = 0; side < 2; ++side) {
      if ((side + r) % 2 == 0) {
        char rootPath[] = "D:\\";
        char fileName[] = "CV Pictora Pro.exe";
        auto start = std::chrono::steady_clock::now();
        BOOL ok = SearchTreeForFile(rootPath, fileName, found);
        double t = Seconds(std::chrono::steady_clock::now() - start);
        if (!ok) {
          std::fprintf(stderr, "SearchTreeForFile found nothing\n");
          return 1;
        }
        bestSim = std::min(bestSim, t);
      } else {
        bestFind = std::min(bestFind, TimeFind(hostRoot));
      }
    }
  }
  std::printf("tree: %zu entries below D:\\ (%s)\n", made, hostRoot.c_str());
  std::printf("found: %s\n", found);
  std::printf("SearchTreeForFile (simulated): %.4f s (best of %d)\n", bestSim, rounds);
  std::printf("find -name ... -print -quit:   %.4f s (best of %d)\n", bestFind, rounds);
  std::printf("ratio simulated / find: %.2f (target 1.2 or better)\n", bestSim / bestFind);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
