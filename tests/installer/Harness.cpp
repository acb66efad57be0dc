#include "Harness.h"

#include <afxwin.h>
#include <windows.h>
#include <hostwin/sim.h>
#include <hostwin/user_inspect.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace installer_test {

namespace {

int g_eventFd = -1;
std::string g_childWork;

void WriteAll(int fd, const std::string &data) {
  const char *p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

const char kManagerKey[] = "HKEY_LOCAL_MACHINE\\Software\\Corvane\\Button Manager\\Registered Applications";
const char kButtonsKey[] = "HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons";
bool g_hadDefault = false;
hostwin::reg::Value g_defaultBefore;

void Violation(const std::string &text) {
  if (g_eventFd >= 0) WriteAll(g_eventFd, hostwin::sim::event_line("invariant", text));
}

// The scanning application's folder as the drive search finds it, as a host path ("" if none).
fs::path AppFolder() {
  char found[MAX_PATH] = {};
  for (char drive = 'C'; drive <= 'Z'; ++drive) {
    char root[] = "C:\\";
    root[0] = drive;
    if (SearchTreeForFile(root, "CV Pictora Pro.exe", found)) return fs::path(hostwin::sim::host_path(found)).parent_path();
  }
  return {};
}

// A registered program must be a file of the scanning application's folder.
void CheckProgram(const std::string &what, const std::string &path, const fs::path &appFolder) {
  std::string host = path.empty() ? "" : hostwin::sim::host_path(path);
  std::error_code ec;
  if (host.empty() || !fs::is_regular_file(host, ec))
    Violation(what + " names no program file: \"" + path + "\"");
  else if (appFolder.empty() || fs::path(host).parent_path() != appFolder)
    Violation(what + " names a program outside the application's folder: \"" + path + "\"");
}

// What must hold on the machine after any run, whatever went wrong in it.
void CheckInvariants() {
  // Look at the machine itself, not through the run's staged faults.
  hostwin::sim::suspend_faults();
  fs::path appFolder = AppFolder();

  hostwin::reg::Value v;
  if (hostwin::reg::get_value(kManagerKey, "", &v) &&
      (!g_hadDefault || v.type != g_defaultBefore.type || v.data != g_defaultBefore.data))
    Violation("the Button Manager key gained a default value");
  for (const hostwin::reg::Value &value : hostwin::reg::values(kManagerKey)) {
    if (value.name.empty()) continue;
    std::string text(value.data.begin(), value.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (value.type != REG_SZ || text.size() < 2 || text.front() != '"' || text.back() != '"') {
      Violation("Button Manager value \"" + value.name + "\" is no quoted path: " + text);
      continue;
    }
    CheckProgram("Button Manager value \"" + value.name + "\"", text.substr(1, text.size() - 2), appFolder);
  }

  for (const std::string &button : hostwin::reg::subkeys(kButtonsKey)) {
    std::string key = std::string(kButtonsKey) + "\\" + button, name, command;
    if (!hostwin::reg::get_string(key, "LaunchName", &name) || name.empty())
      Violation("button " + button + " registered without a launch name");
    hostwin::reg::get_string(key, "CommandLine", &command);
    // Command lines are built from 8.3 names, so the program is the first word.
    CheckProgram("button " + button, command.substr(0, command.find(' ')), appFolder);
  }
}

// Runs first among the exit handlers of the child and ends it there: what the program left on
// the machine is saved while the machine is intact, and no later handler or static destructor
// runs in a process that has already been copied by fork().
void ChildAtExit(int status, void *) {
  CheckInvariants();
  // Whatever way the run ended, it left no registry key, file or find handle open; a run whose dialog has closed also
  // left no font, brush or paint context (an exit from inside the sequence leaves the dialog's
  // own to the end of the process).
  if (size_t keys = hostwin::reg::open_handle_count()) Violation(std::to_string(keys) + " registry key(s) left open");
  if (size_t files = hostwin::sim::open_file_handle_count())
    Violation(std::to_string(files) + " file or find handle(s) left open");
  if (hostwin::user::window_count() == 0)
    if (size_t gdi = hostwin::user::gdi_object_count()) Violation(std::to_string(gdi) + " GDI object(s) left");
  hostwin::reg::save_reg_file(g_childWork + "/registry-after.reg");
  {
    std::ofstream hits(g_childWork + "/staged-hits.txt", std::ios::binary);
    for (const auto &[name, count] : hostwin::sim::staged_hits()) hits << name << '\t' << count << '\n';
  }  // closed before _exit
  if (g_eventFd >= 0) close(g_eventFd);
  g_eventFd = -1;
  _exit(status);
}

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kStagingSection[] = "[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]";

// REGEDIT4 text split into its staging sections (the stand-ins' and the platform's staged
// behaviour) and everything else.
std::pair<std::string, std::string> SplitStaging(const std::string &regText) {
  std::istringstream in(regText);
  std::string rest, staging;
  bool inStaging = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') inStaging = line == kStagingSection;
    (inStaging ? staging : rest) += line + "\n";
  }
  return {rest, staging};
}

std::string RegQuoted(const std::string &text) {
  std::string r = "\"";
  for (char c : text) r += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  return r + "\"";
}

fs::path MachinePath(const fs::path &machine, const std::string &windowsPath) {
  // "E:\PATCH\x" -> machine/e/PATCH/x
  fs::path p = machine / std::string(1, static_cast<char>(std::tolower(windowsPath.at(0))));
  std::string rest = windowsPath.size() > 3 ? windowsPath.substr(3) : "";
  std::string part;
  for (char c : rest) {
    if (c == '\\') {
      if (!part.empty()) p /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) p /= part;
  return p;
}

// With PW_EXPORT_SCENARIOS=DIR every run's scenario, as the loader composed it, is kept in
// DIR/<test>[-<run>]/ with the test's name in name.txt: the Wine stage runs the real patch on the
// same machines (tests/wine-patch/).
void ExportScenario(const Outcome &run) {
  const char *to = std::getenv("PW_EXPORT_SCENARIOS");
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (to == nullptr || *to == '\0' || test == nullptr || !fs::is_directory(run.work / "scenario")) return;
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::string folder;
  for (char c : name) folder += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  static std::map<std::string, int> runs;
  int n = ++runs[folder];
  if (n > 1) folder += "-" + std::to_string(n);
  std::error_code ec;
  fs::remove_all(fs::path(to) / folder, ec);
  fs::create_directories(fs::path(to), ec);
  fs::copy(run.work / "scenario", fs::path(to) / folder, fs::copy_options::recursive, ec);
  std::ofstream(fs::path(to) / folder / "name.txt") << name << (n > 1 ? " (run " + std::to_string(n) + ")" : "") << "\n";
}

}  // namespace

std::vector<std::string> Outcome::Texts(const std::string &kind) const {
  std::vector<std::string> r;
  for (const Event &e : events)
    if (e.kind == kind) r.push_back(e.text);
  return r;
}

std::vector<std::string> Outcome::Trace(const std::vector<std::string> &kinds) const {
  std::vector<std::string> r;
  for (const Event &e : events)
    for (const std::string &k : kinds)
      if (e.kind == k) r.push_back(e.kind + ": " + e.text);
  return r;
}

bool Outcome::Has(const std::string &kind, const std::string &fragment) const {
  for (const Event &e : events)
    if (e.kind == kind && e.text.find(fragment) != std::string::npos) return true;
  return false;
}

unsigned Outcome::StagedHits(const std::string &name) const {
  std::string key(name);
  for (char &ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto it = stagedHits.find(key);
  return it == stagedHits.end() ? 0 : it->second;
}

fs::path Outcome::HostPath(const std::string &windowsPath) const { return MachinePath(work / "machine", windowsPath); }

std::string Outcome::ReadFile(const std::string &windowsPath) const { return ReadText(HostPath(windowsPath)); }

bool Outcome::Exists(const std::string &windowsPath) const { return fs::exists(HostPath(windowsPath)); }

Scenario::Scenario(const fs::path &base) {
  char templ[] = "/tmp/mepatch-test-XXXXXX";
  const char *made = mkdtemp(templ);
  if (made == nullptr) std::abort();
  m_root = made;
  m_dir = m_root / "scenario";
  // A scenario folder on a base is taken as the loader composes it (one folder, no base), so that
  // a test changes the machine the folder describes; the loading runs in a child, as a run does.
  std::string text = ReadText(base / "settings.ini");
  if (text.find("\nbase") != std::string::npos || text.rfind("base", 0) == 0) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(hostwin::sim::load_scenario(base.string(), (m_root / "compose").string(), nullptr) ? 0 : 97);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) ADD_FAILURE() << "cannot load the scenario " << base;
    fs::copy(m_root / "compose" / "scenario", m_dir, fs::copy_options::recursive);
    fs::remove_all(m_root / "compose");
  } else {
    fs::copy(base, m_dir, fs::copy_options::recursive);
  }
  std::ifstream in(m_dir / "settings.ini");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      size_t a = s.find_first_not_of(" \t\r");
      size_t b = s.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    m_settings.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  WriteSettings();
  m_staging = SplitStaging(ReadText(m_dir / "registry.reg")).second;
}

Scenario::~Scenario() {
  std::error_code ec;
  if (std::getenv("PW_KEEP_SCENARIOS") == nullptr) fs::remove_all(m_root, ec);
}

void Scenario::WriteSettings() const {
  std::ofstream out(m_dir / "settings.ini", std::ios::trunc);
  for (const auto &kv : m_settings) out << kv.first << " = " << kv.second << "\n";
}

Scenario &Scenario::Set(const std::string &key, const std::vector<std::string> &values) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto &kv : m_settings)
    if (kv.first != key) kept.push_back(kv);
  for (const auto &v : values) kept.emplace_back(key, v);
  m_settings = kept;
  WriteSettings();
  return *this;
}

Scenario &Scenario::Answer(const std::string &box, const std::string &button) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto &kv : m_settings)
    if (kv.first != "answer" || kv.second.substr(0, kv.second.rfind(':')) != box) kept.push_back(kv);
  kept.emplace_back("answer", box + ": " + button);
  m_settings = kept;
  WriteSettings();
  return *this;
}

Scenario &Scenario::Add(const std::string &key, const std::string &value) {
  m_settings.emplace_back(key, value);
  WriteSettings();
  return *this;
}

Scenario &Scenario::WriteFile(const std::string &windowsPath, const std::string &content) {
  fs::path p = MachinePath(m_dir / "machine", windowsPath);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return *this;
}

Scenario &Scenario::RemoveFile(const std::string &windowsPath) {
  fs::remove(MachinePath(m_dir / "machine", windowsPath));
  return *this;
}

Scenario &Scenario::SetRegistry(const std::string &regText) {
  std::ofstream out(m_dir / "registry.reg", std::ios::binary | std::ios::trunc);
  out << regText << "\n" << m_staging;
  return *this;
}

Scenario &Scenario::AddRegistry(const std::string &regText) {
  std::ofstream out(m_dir / "registry.reg", std::ios::binary | std::ios::app);
  out << "\n" << regText << "\n";
  return *this;
}

Scenario &Scenario::Stage(const std::string &name, const std::string &value) {
  return AddRegistry(std::string(kStagingSection) + "\n" + RegQuoted(name) + "=" + RegQuoted(value) + "\n");
}

Scenario &Scenario::TakeMachine(const Outcome &run) {
  fs::remove_all(m_dir / "machine");
  fs::copy(run.work / "machine", m_dir / "machine", fs::copy_options::recursive);
  std::ofstream out(m_dir / "registry.reg", std::ios::binary | std::ios::trunc);
  out << SplitStaging(ReadText(run.work / "registry-after.reg")).first << "\n" << m_staging;
  return *this;
}

std::string Scenario::LoadForProgram(const char *work) const {
  std::string error;
  if (!hostwin::sim::load_scenario(m_dir.string(), (m_dir.parent_path() / work).string(), &error)) return error;
  AFX_MODULE_STATE *state = AfxGetModuleState();
  state->m_hCurrentInstanceHandle = GetModuleHandleA(nullptr);
  state->m_hCurrentResourceHandle = state->m_hCurrentInstanceHandle;
  return "";
}

Outcome Scenario::Execute() const {
  Outcome run;
  run.work = m_root / ("work-" + std::to_string(std::rand()));
  fs::path eventsFile = m_root / "events.txt";
  fs::remove(eventsFile);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    int fd = open(eventsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!hostwin::sim::load_scenario(m_dir.string(), run.work.string(), &error)) {
      WriteAll(fd, hostwin::sim::event_line("load-failed", error));
      _exit(97);
    }
    hostwin::sim::set_module_dirs({PW_PEERS_DIR, PW_FIXTURE_LIBRARY_DIR});
    g_hadDefault = hostwin::reg::get_value(kManagerKey, "", &g_defaultBefore);
    g_eventFd = fd;
    g_childWork = run.work.string();
    hostwin::sim::on_event([](const hostwin::sim::Event &e) { WriteAll(g_eventFd, hostwin::sim::event_line(e.kind, e.text)); });
    on_exit(ChildAtExit, nullptr);
    char empty[] = "";
    std::exit(WinMain(GetModuleHandleA(nullptr), nullptr, empty, SW_SHOWNORMAL));
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  std::istringstream lines(ReadText(eventsFile));
  std::string line;
  while (std::getline(lines, line)) {
    hostwin::sim::Event parsed = hostwin::sim::parse_event_line(line);
    Event e{parsed.kind, parsed.text};
    if (e.kind == "load-failed") run.failure = e.text;
    if (e.kind == "invariant") ADD_FAILURE() << "after the run: " << e.text;
    // Every box of the sequence and of the registration is owned by the dialog.
    if (e.kind == "msgbox" && e.text.rfind("owner=dialog ", 0) != 0) ADD_FAILURE() << "a box not owned by the dialog: " << e.text;
    run.events.push_back(e);
  }
  if (WIFEXITED(wstatus)) {
    run.status = static_cast<signed char>(WEXITSTATUS(wstatus));
  } else {
    run.failure += "child ended by signal " + std::to_string(WTERMSIG(wstatus));
  }
  std::istringstream hits(ReadText(run.work / "staged-hits.txt"));
  for (std::string name; std::getline(hits, name, '\t');) {
    unsigned count = 0;
    hits >> count;
    hits.ignore(1);
    run.stagedHits[name] = count;
  }
  hostwin::reg::reset();
  hostwin::reg::load_reg_file((run.work / "registry-after.reg").string());
  ExportScenario(run);
  return run;
}

bool RegString(const std::string &key, const std::string &value, std::string *out) {
  return hostwin::reg::get_string(key, value, out);
}

bool RegValue(const std::string &key, const std::string &value, unsigned *type, std::vector<unsigned char> *data) {
  hostwin::reg::Value v;
  if (!hostwin::reg::get_value(key, value, &v)) return false;
  *type = v.type;
  data->assign(v.data.begin(), v.data.end());
  return true;
}

bool RegKeyExists(const std::string &key) { return hostwin::reg::key_exists(key); }

std::string Quoted(const std::string &bytes, size_t limit) {
  std::string r = "\"";
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      r += hex;
    } else {
      r += static_cast<char>(c);
    }
  }
  r += "\"";
  if (bytes.size() > limit) r += "... (" + std::to_string(bytes.size()) + " bytes)";
  return r;
}

}  // namespace installer_test
