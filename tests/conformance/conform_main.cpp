// The conformance program: runs every case group and prints one line per case and a summary.
// Exit status 0 when every case passed (marked ones as marked), 1 otherwise.
#include "conform.h"

#include <set>

namespace conform {

State &state() {
  static State s;
  return s;
}

namespace {
std::set<std::string> &covered() {
  static std::set<std::string> c;
  return c;
}
}  // namespace

void covers(const char *function) {
  state().function = function;
  if (covered().insert(function).second) ++state().functions;
}

void check(const char *file, int line, bool passed, const char *format, ...) {
  State &s = state();
  char what[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(what, sizeof what, format, ap);
  va_end(ap);
  const char *base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  const char *verdict = "ok";
  ++s.cases;
  if (s.todo) {
    ++s.marked;
    if (passed) {
      ++s.todo_passed;
      verdict = "TODO PASSED";
    } else {
      verdict = "todo";
    }
  } else if (!passed) {
    ++s.failed;
    verdict = "FAILED";
  }
  std::string shown;  // one line per case: line ends and tabs as \r \n \t
  for (const char *p = what; *p; ++p)
    shown += *p == '\r' ? std::string("\\r") : *p == '\n' ? std::string("\\n") : *p == '\t' ? std::string("\\t") : std::string(1, *p);
  std::printf("%s:%d %s: %s %s", base, line, s.function, shown.c_str(), verdict);
  if (s.todo) std::printf(" (%s)", s.todo);
  std::printf("\n");
  std::fflush(stdout);
}

std::string work(const char *name) {
  char cur[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof cur, cur);
  std::string r(cur, n);
  if (!r.empty() && r.back() != '\\') r += '\\';
  return r + "WORK\\" + name;
}

void write_file(const std::string &path, const std::string &content) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("fixture: cannot create %s (error %lu)\n", path.c_str(), static_cast<unsigned long>(GetLastError()));
    return;
  }
  DWORD n = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
  CloseHandle(h);
}

std::string read_file(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot open)";
  std::string r;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) r.append(buf, n);
  CloseHandle(h);
  return r;
}

bool same_text_nocase(const char *a, const char *b) { return lstrcmpiA(a, b) == 0; }

bool ends_with_nocase(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && lstrcmpiA(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

}  // namespace conform

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace conform;
#ifdef _WIN32
  // The Windows build also runs here when started by WinExec's case with an argument: it then
  // only ends.
  if (std::strstr(GetCommandLineA(), " --noop")) ExitProcess(0);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  state().on_wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
#endif
  std::printf("conformance on %s\n", state().on_wine ? "Wine" :
#ifdef _WIN32
                                                     "Windows"
#else
                                                     "the simulation"
#endif
  );
  CreateDirectoryA(work("").c_str(), nullptr);
  kernel_cases();
  file_cases();
  registry_cases();
  module_cases();
  user_cases();
  com_cases();
  const State &s = state();
  std::printf("conformance: %d cases, %d failed, %d marked, %d todo passed, %d functions\n", s.cases, s.failed,
              s.marked, s.todo_passed, s.functions);
  std::fflush(stdout);
  ExitProcess(s.failed || s.todo_passed ? 1 : 0);
}

#ifdef _WIN32
int main() { return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL); }
#endif
