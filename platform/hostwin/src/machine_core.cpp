// The machine core: settings, staged faults, the transcript, the virtual clock, loud failures.
#include "machine_internal.h"

#include <hostwin/registry.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace hostwin::machine {

std::recursive_mutex &lock() {
  static std::recursive_mutex mu;
  return mu;
}

// Case folding of the system code page (Windows-1252), as CharUpper and the file system fold.
char upper(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char>(c - 0x20);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<char>(c - 0x10);
  return c == 0xFF ? static_cast<char>(0x9F) : ch;
}

int sort_weight(char ch) {
  // Punctuation and symbols, then digits, then letters, an accented letter with its letter.
  static const char kBase[] = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTS";  // 0xC0..0xDF, upper case
  unsigned char c = static_cast<unsigned char>(upper(ch));
  if (c >= 0xC0 && c != 0xD7) c = static_cast<unsigned char>(kBase[c - 0xC0]);
  else if (c == 0x8A) c = 'S';
  else if (c == 0x8C) c = 'O';
  else if (c == 0x8E) c = 'Z';
  else if (c == 0x9F) c = 'Y';
  if (c >= 'A' && c <= 'Z') return 0x200 + c;
  if (c >= '0' && c <= '9') return 0x100 + c;
  return c;
}

std::string to_upper(const std::string &s) {
  std::string r(s);
  for (char &c : r) c = upper(c);
  return r;
}

bool iequal(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool iless(const std::string &a, const std::string &b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(upper(a[i])), y = static_cast<unsigned char>(upper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // names differing only in case: a fixed order all the same
}

namespace {

struct Core {
  std::vector<std::pair<std::string, std::string>> settings;  // lower-case key, value
  std::vector<sim::Event> transcript;
  std::vector<std::function<void(const sim::Event &)>> listeners;
  DWORD clock = 0;
  bool faults_suspended = false;
  std::map<std::string, unsigned> staged_hits;  // lower-case name
};

Core &core() {
  static Core c;
  return c;
}

std::string lower(const std::string &s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace

bool platform_fault(const char *function, const std::string &arg) { return sim::fault(function, arg); }

void note_staged_hit(const std::string &name) {
  std::lock_guard<std::recursive_mutex> g(lock());
  ++core().staged_hits[lower(name)];
}

void reset_settings() {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().settings.clear();
}

void add_setting(const std::string &key, const std::string &value) {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().settings.emplace_back(lower(key), value);
}

void reset_core() {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().transcript.clear();
  core().clock = 0;
  core().faults_suspended = false;
  core().staged_hits.clear();
}

}  // namespace hostwin::machine

namespace hostwin::sim {
using machine::core;
using machine::lock;

std::string setting(const std::string &key, const std::string &fallback) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::string k = machine::lower(key);
  const auto &s = core().settings;
  for (auto it = s.rbegin(); it != s.rend(); ++it)
    if (it->first == k) return it->second;
  return fallback;
}

std::vector<std::string> settings(const std::string &key) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::string k = machine::lower(key);
  std::vector<std::string> r;
  for (const auto &kv : core().settings)
    if (kv.first == k) r.push_back(kv.second);
  return r;
}

long setting_int(const std::string &key, long fallback) {
  std::string v = setting(key);
  if (v.empty()) return fallback;
  char *end = nullptr;
  long n = std::strtol(v.c_str(), &end, 0);
  if (end == v.c_str() || *end != '\0') return fallback;
  return n;
}

void set_setting(const std::string &key, const std::string &value) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::string k = machine::lower(key);
  auto &s = core().settings;
  for (auto it = s.begin(); it != s.end();) it = (it->first == k) ? s.erase(it) : it + 1;
  s.emplace_back(k, value);
}

void suspend_faults() {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().faults_suspended = true;
}

std::map<std::string, unsigned> staged_hits() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return core().staged_hits;
}

// Every staged value is one of the words that take effect (checked at load), so a value found is
// a value used.
std::string staged(const std::string &name) {
  std::string value;
  if (!reg::get_string(kStagingKey, name, &value)) return std::string();
  machine::note_staged_hit(name);
  return value;
}

// Read from the registry's own tables, never through RegOpenKeyExA: a staged fault of the
// registry functions must not hide the staging key itself.
bool fault(const std::string &name, const std::string &arg) {
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (core().faults_suspended) return false;
  }
  return machine::iequal(staged(name), "fail") || (!arg.empty() && machine::iequal(staged(name + "." + arg), "fail"));
}

void record(const std::string &kind, const std::string &text) {
  Event e;
  std::vector<std::function<void(const Event &)>> listeners;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    e = Event{kind, text, core().clock};
    core().transcript.push_back(e);
    listeners = core().listeners;
  }
  for (const auto &l : listeners) l(e);
}

const std::vector<Event> &transcript() { return core().transcript; }

void clear_transcript() {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().transcript.clear();
}

void on_event(std::function<void(const Event &)> listener) {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().listeners.push_back(std::move(listener));
}

DWORD now_ms() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return core().clock;
}

void advance_ms(DWORD ms) {
  std::lock_guard<std::recursive_mutex> g(lock());
  core().clock += ms;
}

void unsupported(const char *function, const std::string &detail) {
  std::string text = std::string(function ? function : "?") + (detail.empty() ? "" : ": " + detail);
  std::fprintf(stderr, "hostwin: call not modelled by the simulation: %s\n", text.c_str());
  std::fflush(stderr);
  record("unsupported", text);
  std::abort();
}

}  // namespace hostwin::sim

namespace hostwin::sim {

namespace {

std::string escape_field(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else r += c;
  }
  return r;
}

std::string unescape_field(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    char c = s[++i];
    r += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return r;
}

}  // namespace

std::string event_line(const std::string &kind, const std::string &text) {
  return escape_field(kind) + "\t" + escape_field(text) + "\n";
}

Event parse_event_line(const std::string &line) {
  size_t tab = line.find('\t');
  return Event{unescape_field(line.substr(0, tab)), tab == std::string::npos ? "" : unescape_field(line.substr(tab + 1)), 0};
}

}  // namespace hostwin::sim
