// The runner that hosts a Windows program on the simulated machine.
//
//   <program> --scenario DIR [--work DIR] [--modules DIR] [--report FILE] [--quiet]
//
// The program's WinMain runs in a forked child, so exit() and ExitProcess end only the child with
// a real exit status. The child sends every transcript event down a pipe the moment it happens,
// so nothing is lost however the child ends; at exit it saves the registry for the parent to
// compare. The parent prints the run as it goes and, at the end, what changed on the machine.
#include <windows.h>
#include <hostwin/sim.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int kRunnerError = 125;
const char *const kRegistryAfter = ".registry-after.reg";

struct Options {
  std::string scenario, work, modules, report;
  bool quiet = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: %s --scenario DIR [--work DIR] [--modules DIR] [--report FILE] [--quiet]\n"
               "  Runs the program on the scenario's simulated machine (copied to the work folder), prints\n"
               "  the run and what changed, and exits with the program's exit status.\n",
               program_invocation_short_name);
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--scenario" ? !value(&o->scenario)
        : a == "--work"   ? !value(&o->work)
        : a == "--modules" ? !value(&o->modules)
        : a == "--report" ? !value(&o->report)
        : a == "--quiet"  ? (o->quiet = true, false)
                          : true) {
      std::fprintf(stderr, "%s: bad argument: %s\n", program_invocation_short_name, a.c_str());
      return false;
    }
  }
  if (o->scenario.empty()) {
    std::fprintf(stderr, "%s: --scenario is required\n", program_invocation_short_name);
    return false;
  }
  return true;
}

// ---- Events through the pipe: one hostwin::sim::event_line each.

// Report lines stay one per line: line ends and tabs inside a text are shown as \r, \n, \t.
std::string visible(const std::string &s) {
  std::string r;
  for (char c : s) r += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  return r;
}

int event_fd = -1;

void send_line(const std::string &kind, const std::string &text) {
  if (event_fd < 0) return;
  std::string line = hostwin::sim::event_line(kind, text);
  const char *p = line.data();
  size_t left = line.size();
  while (left) {
    ssize_t n = write(event_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string child_work;

void child_at_exit() { hostwin::reg::save_reg_file(child_work + "/" + kRegistryAfter); }

[[noreturn]] void run_child(int fd, const std::string &work) {
  event_fd = fd;
  child_work = work;
  static bool exit_sent = false;
  hostwin::sim::on_event([](const hostwin::sim::Event &e) {
    exit_sent = exit_sent || e.kind == "exit";
    send_line(e.kind, e.text);
  });
  std::atexit(child_at_exit);
  // exit() from anywhere in the program: the status goes down the pipe like the other events.
  on_exit([](int status, void *) {
    if (!exit_sent) send_line("exit", std::to_string(status));
  }, nullptr);
  char empty[] = "";
  int status = WinMain(GetModuleHandleA(nullptr), nullptr, empty, SW_SHOWNORMAL);
  std::exit(status);
}

// ---- What changed on the machine.
struct FileState {
  bool dir = false;
  size_t hash = 0;
  uintmax_t size = 0;
};

std::map<std::string, FileState> snapshot(const fs::path &machine) {
  std::map<std::string, FileState> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(machine, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path rel = fs::relative(it->path(), machine, ec);
    std::string r = rel.generic_string();
    FileState st;
    st.dir = it->is_directory(ec);
    if (!st.dir) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      st.hash = std::hash<std::string>()(ss.str());
      st.size = ss.str().size();
    }
    files[r] = st;
  }
  return files;
}

std::string windows_name(const std::string &rel) {
  std::string r = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(rel[0])))) + ":";
  std::string rest = rel.substr(1);
  for (char &c : rest)
    if (c == '/') c = '\\';
  return r + (rest.empty() ? "\\" : rest);
}

using Values = std::map<std::pair<std::string, std::string>, hostwin::reg::Value>;

void collect(const std::string &path, Values *out) {
  for (const auto &v : hostwin::reg::values(path)) (*out)[{path, v.name}] = v;
  for (const auto &k : hostwin::reg::subkeys(path)) collect(path + "\\" + k, out);
}

Values registry_values() {
  Values v;
  for (const char *root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"}) collect(root, &v);
  return v;
}

std::string value_text(const hostwin::reg::Value &v) {
  char buf[32];
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    std::string s(v.data.begin(), v.data.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return std::string(v.type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ") + " \"" + s + "\" (" +
           std::to_string(v.data.size()) + " bytes)";
  }
  if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "REG_DWORD 0x%08x", d);
    return buf;
  }
  std::string r = "type " + std::to_string(v.type) + " hex:";
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", v.data[i]);
    r += buf;
  }
  return r;
}

bool same(const hostwin::reg::Value &a, const hostwin::reg::Value &b) { return a.type == b.type && a.data == b.data; }

struct Event {
  std::string kind, text;
};

// Lines of the run as a user would have seen it.
struct LiveView {
  bool quiet;
  std::vector<std::string> *lines;
  std::string status;
  void operator()(const Event &e) {
    std::string line;
    if (e.kind == "progress" || e.kind == "msgbox" || e.kind == "unsupported") {
      line = e.kind + " " + e.text;
    } else if (e.kind == "paint" && e.text.compare(0, 5, "text ") == 0) {
      // The status line is painted again on every step; show it when it changes.
      std::string s = e.text.substr(5);
      if (s == status) return;
      status = s;
      line = "status " + s;
    } else {
      return;
    }
    line = visible(line);
    lines->push_back("  " + line);
    if (!quiet) {
      std::printf("  %s\n", line.c_str());
      std::fflush(stdout);
    }
  }
};

std::string exit_text(int wstatus, int *code) {
  if (WIFEXITED(wstatus)) {
    int c = WEXITSTATUS(wstatus);
    *code = c;
    return std::to_string(c > 127 ? c - 256 : c);  // 255 is the program's -1
  }
  int sig = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  *code = 128 + sig;
  return std::string("killed by signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")";
}

std::string report_changes(const std::map<std::string, FileState> &before, const std::map<std::string, FileState> &after,
                           const Values *reg_before, const Values *reg_after, const std::vector<Event> &events) {
  std::ostringstream out;
  auto section = [&](const char *title, const std::vector<std::string> &items) {
    out << "  " << title << ":";
    if (items.empty()) out << " none";
    out << "\n";
    for (const auto &i : items) out << "    " << visible(i) << "\n";
  };
  std::vector<std::string> files;
  for (const auto &kv : after) {
    auto it = before.find(kv.first);
    const char *what = kv.second.dir ? " (folder)" : "";
    if (it == before.end()) files.push_back("created " + windows_name(kv.first) + what);
    else if (!kv.second.dir && (it->second.hash != kv.second.hash || it->second.size != kv.second.size))
      files.push_back("changed " + windows_name(kv.first));
  }
  for (const auto &kv : before)
    if (!after.count(kv.first)) files.push_back("deleted " + windows_name(kv.first) + (kv.second.dir ? " (folder)" : ""));
  section("files", files);

  std::vector<std::string> reg;
  if (!reg_after) {
    reg.push_back("(not saved: the program did not end through exit)");
  } else {
    for (const auto &kv : *reg_after) {
      auto it = reg_before->find(kv.first);
      if (it == reg_before->end() || !same(it->second, kv.second))
        reg.push_back("set " + kv.first.first + " \"" + kv.first.second + "\" = " + value_text(kv.second));
    }
    for (const auto &kv : *reg_before)
      if (!reg_after->count(kv.first)) reg.push_back("deleted " + kv.first.first + " \"" + kv.first.second + "\"");
  }
  section("registry", reg);

  std::vector<std::string> execs, windows, drivers, restarts, loads;
  for (const Event &e : events) {
    if (e.kind == "exec") execs.push_back(e.text);
    if (e.kind == "window" && e.text.compare(0, 7, "closed ") == 0) windows.push_back(e.text.substr(7));
    if (e.kind == "driver") drivers.push_back(e.text);
    if (e.kind == "restart") restarts.push_back(e.text);
    if (e.kind == "loadlibrary") loads.push_back(e.text);
  }
  section("libraries loaded", loads);
  section("programs started", execs);
  section("windows closed", windows);
  // What a program's own components recorded lies in the registry section; reading it is the
  // program's report (tools/patch_transcript.py for the installer), not the platform's.
  section("driver updates", drivers);
  section("restart", restarts);
  return out.str();
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    usage();
    return kRunnerError;
  }
  bool temp_work = o.work.empty();
  if (temp_work) {
    std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/hostwin-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
      std::perror("mkdtemp");
      return kRunnerError;
    }
    o.work = tmpl;
  }
  std::vector<std::string> module_dirs;
  if (!o.modules.empty()) {
    module_dirs.push_back(o.modules);
  } else {
    std::error_code ec;
    module_dirs.push_back(fs::read_symlink("/proc/self/exe", ec).parent_path().string());
#ifdef HOSTWIN_PEERS_DIR
    module_dirs.push_back(HOSTWIN_PEERS_DIR);
#endif
  }
  hostwin::sim::set_module_dirs(module_dirs);

  std::string error;
  if (!hostwin::sim::load_scenario(o.scenario, o.work, &error)) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
    if (temp_work) fs::remove_all(o.work);
    return kRunnerError;
  }
  const fs::path machine = fs::path(o.work) / "machine";
  const auto files_before = snapshot(machine);
  const Values reg_before = registry_values();

  std::vector<std::string> lines;
  lines.push_back("program " + hostwin::sim::setting("program", "(none)"));
  lines.push_back("run:");
  if (!o.quiet) {
    std::printf("%s\n%s\n", lines[0].c_str(), lines[1].c_str());
    std::fflush(stdout);
  }

  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    return kRunnerError;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return kRunnerError;
  }
  if (pid == 0) {
    close(fds[0]);
    run_child(fds[1], o.work);
  }
  close(fds[1]);

  std::vector<Event> events;
  LiveView live{o.quiet, &lines, ""};
  {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        hostwin::sim::Event parsed = hostwin::sim::parse_event_line(line);
        Event e{parsed.kind, parsed.text};
        events.push_back(e);
        live(e);
      }
    }
    close(fds[0]);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  std::string status = exit_text(wstatus, &code);

  const auto files_after = snapshot(machine);
  Values reg_after;
  bool have_after = false;
  const std::string after_file = o.work + "/" + kRegistryAfter;
  if (fs::exists(after_file)) {
    hostwin::reg::reset();
    have_after = hostwin::reg::load_reg_file(after_file);
    reg_after = registry_values();
    fs::remove(after_file);
  }
  std::string changes =
      report_changes(files_before, files_after, &reg_before, have_after ? &reg_after : nullptr, events);

  std::ostringstream report;
  for (const auto &l : lines) report << l << "\n";
  report << "changes:\n" << changes << "exit status: " << status << "\n";
  if (!o.quiet) {
    std::printf("changes:\n%sexit status: %s\n", changes.c_str(), status.c_str());
    std::fflush(stdout);
  }
  if (!o.report.empty()) {
    std::ofstream out(o.report, std::ios::binary);
    out << report.str();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write the report %s\n", program_invocation_short_name, o.report.c_str());
      code = kRunnerError;
    }
  }
  if (temp_work) fs::remove_all(o.work);
  return code;
}
