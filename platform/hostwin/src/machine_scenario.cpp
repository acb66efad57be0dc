// Loading a scenario: the machine tree copied to a fresh work folder, the registry, the settings.
#include "machine_internal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

// The window manager resets with the machine when it is part of the library.
namespace hostwin::user {
void reset() __attribute__((weak));
}

namespace hostwin::machine {
namespace {

const char *const kMarker = ".hostwin-work";

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool parse_number(const std::string &s, unsigned long max, unsigned long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (errno || *end || s[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

std::vector<std::string> split_bar(const std::string &s) {
  std::vector<std::string> r;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('|', i);
    r.push_back(trim(s.substr(i, j == std::string::npos ? std::string::npos : j - i)));
    if (j == std::string::npos) return r;
    i = j + 1;
  }
}

// Checks one setting's value; "" when good, else why not.
std::string check_setting(const std::string &key, const std::string &value) {
  static const std::set<std::string> versions = {"win95", "win98", "win98se", "winme", "winnt4", "win2000", "winxp"};
  static const std::set<std::string> answers = {"IDOK",    "IDCANCEL", "IDABORT",    "IDRETRY",   "IDIGNORE",
                                                "IDYES",   "IDNO",     "IDCLOSE",    "IDHELP",    "IDTRYAGAIN",
                                                "IDCONTINUE"};
  unsigned long n = 0;
  if (key == "version") return versions.count(value) ? "" : "unknown version '" + value + "' (winme, win98, winxp...)";
  if (key == "langid") return parse_number(value, 0xFFFF, &n) ? "" : "not a 16-bit number";
  if (key == "answer") return answers.count(value) ? "" : "unknown answer '" + value + "' (IDOK, IDCANCEL, IDYES, IDNO...)";
  if (key == "window") {
    std::vector<std::string> p = split_bar(value);
    if (p.size() != 3) return "expected class|title|behaviour";
    if (p[2] == "never") return "";
    if (p[2].compare(0, 19, "closes-after-polls ") == 0 && parse_number(trim(p[2].substr(19)), 1000000, &n)) return "";
    return "behaviour must be 'never' or 'closes-after-polls N'";
  }
  if (key == "driver") {
    std::vector<std::string> p = split_bar(value);
    if (p.size() != 2 || p[0].empty()) return "expected hardware-id|ok or hardware-id|fail [CODE]";
    if (p[1] == "ok" || p[1] == "fail") return "";
    if (p[1].compare(0, 5, "fail ") == 0 && parse_number(trim(p[1].substr(5)), 0xFFFFFFFFUL, &n)) return "";
    return "result must be 'ok', 'fail' or 'fail CODE'";
  }
  if (key == "strict") return value == "0" || value == "1" ? "" : "expected 0 or 1";
  if (key == "program" || key == "windows" || key == "fail" || key == "missing-program")
    return value.empty() ? "empty value" : "";
  return "unknown setting";
}

bool read_settings(const std::string &path, std::vector<std::pair<std::string, std::string>> *out,
                   std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // every setting has a default
  static const std::set<std::string> single = {"program", "windows", "version", "langid", "strict"};
  std::set<std::string> seen;
  std::string line;
  for (size_t lineno = 1; std::getline(in, line); ++lineno) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t eq = t.find('=');
    auto bad = [&](const std::string &why) {
      *error = "settings.ini line " + std::to_string(lineno) + ": " + why;
      return false;
    };
    if (eq == std::string::npos) return bad("expected key = value");
    std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
    for (char &c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string why = check_setting(key, value);
    if (!why.empty()) return bad(key + ": " + why);
    if (single.count(key) && !seen.insert(key).second) return bad(key + " given twice");
    out->emplace_back(key, value);
  }
  return true;
}

// Copies the scenario's machine tree; links and special files are refused so that the machine
// never reaches outside the work folder.
bool copy_tree(const fs::path &from, const fs::path &to, std::string *error) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) {
    *error = "cannot create " + to.string() + ": " + ec.message();
    return false;
  }
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path src = it->path();
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      *error = "symbolic links are not allowed in a scenario: " + src.string();
      return false;
    }
    if (fs::is_directory(st)) {
      if (!copy_tree(src, to / src.filename(), error)) return false;
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(src, to / src.filename(), ec);
      if (ec) break;
    } else {
      *error = "not a file or folder: " + src.string();
      return false;
    }
  }
  if (ec) {
    *error = "cannot copy " + from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// A work folder is fresh when it does not exist or is empty; one of our own earlier work
// folders (it carries the marker) is emptied. Anything else is refused, never deleted.
bool prepare_work(const fs::path &work, std::string *error) {
  std::error_code ec;
  if (fs::exists(work, ec)) {
    if (!fs::is_directory(work, ec)) {
      *error = "work folder is not a folder: " + work.string();
      return false;
    }
    bool ours = fs::exists(work / kMarker, ec);
    if (!fs::is_empty(work, ec) && !ours) {
      *error = "work folder is not empty and was not made by hostwin: " + work.string();
      return false;
    }
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path(), ec);
    if (ec) {
      *error = "cannot empty the work folder " + work.string() + ": " + ec.message();
      return false;
    }
  }
  fs::create_directories(work, ec);
  if (ec) {
    *error = "cannot create the work folder " + work.string() + ": " + ec.message();
    return false;
  }
  std::ofstream(work / kMarker) << "work folder of a hostwin run; emptied by the next run\n";
  return true;
}

bool inside(const fs::path &a, const fs::path &b) {  // a within b (or equal)
  auto ai = a.begin(), bi = b.begin();
  for (; bi != b.end(); ++ai, ++bi)
    if (ai == a.end() || *ai != *bi) return false;
  return true;
}

std::string format_value(const std::string &key, const reg::Value &v) {
  std::string text = key + " name=\"" + v.name + "\" ";
  char buf[64];
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    std::string s(v.data.begin(), v.data.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    text += (v.type == REG_SZ ? "type=REG_SZ" : "type=REG_EXPAND_SZ");
    text += " size=" + std::to_string(v.data.size()) + " data=\"" + s + "\"";
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "type=REG_DWORD data=0x%08x", d);
    text += buf;
  } else {
    text += "type=" + std::to_string(v.type) + " size=" + std::to_string(v.data.size()) + " data=hex:";
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", v.data[i]);
      text += buf;
    }
  }
  return text;
}

}  // namespace

std::string program_path() { return sim::setting("program"); }

std::string windows_dir() {
  std::string w = sim::setting("windows", "C:\\WINDOWS");
  while (w.size() > 3 && w.back() == '\\') w.pop_back();
  return w;
}

}  // namespace hostwin::machine

namespace hostwin::sim {

bool load_scenario(const std::string &scenario_dir, const std::string &work_dir, std::string *error) {
  std::string dummy;
  if (!error) error = &dummy;
  std::error_code ec;
  const fs::path scenario = fs::weakly_canonical(fs::absolute(scenario_dir, ec), ec);
  if (ec || !fs::is_directory(scenario / "machine", ec)) {
    *error = "not a scenario (no machine/ folder): " + scenario_dir;
    return false;
  }
  const fs::path work = fs::weakly_canonical(fs::absolute(work_dir, ec), ec);
  if (ec || work_dir.empty()) {
    *error = "bad work folder: " + work_dir;
    return false;
  }
  if (machine::inside(work, scenario) || machine::inside(scenario, work)) {
    *error = "the work folder and the scenario must not contain each other";
    return false;
  }
  for (fs::directory_iterator it(scenario / "machine", ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.size() != 1 || n[0] < 'c' || n[0] > 'z') {
      *error = "machine/ holds one folder per drive, c to z: unexpected " + n;
      return false;
    }
  }

  std::vector<std::pair<std::string, std::string>> settings;
  if (!machine::read_settings((scenario / "settings.ini").string(), &settings, error)) return false;

  if (!machine::prepare_work(work, error)) return false;
  if (!machine::copy_tree(scenario / "machine", work / "machine", error)) return false;

  reg::reset();
  if (fs::exists(scenario / "registry.reg", ec)) {
    std::string why;
    if (!reg::load_reg_file((scenario / "registry.reg").string(), &why)) {
      *error = "registry.reg: " + why;
      return false;
    }
  }
  static std::once_flag hooked;
  std::call_once(hooked, [] {
    reg::on_write([](const std::string &key, const reg::Value &v) { record("regset", machine::format_value(key, v)); });
    reg::set_fault_hook([](const char *function, const std::string &argument) { return fault(function, argument); });
  });

  {
    std::lock_guard<std::recursive_mutex> g(machine::lock());
    machine::reset_settings();
    for (const auto &kv : settings) machine::add_setting(kv.first, kv.second);
    machine::set_work_dir(work.string());
    machine::reset_files();
    machine::reset_modules();
    machine::reset_process();
    machine::reset_core();
  }

  // The program's folder is the current folder, as for a program started from Explorer.
  std::string program = machine::program_path();
  std::string cwd;
  DWORD err = 0;
  for (const char *key : {"program", "windows"}) {
    std::string full;
    std::string v = setting(key);
    if (!v.empty() && !machine::full_path(v, &full, &err)) {
      *error = std::string("settings.ini: ") + key + " is not a path on the machine's drives: " + v;
      return false;
    }
  }
  if (!program.empty()) {
    machine::Resolved r;
    std::string folder = program.substr(0, program.rfind('\\'));
    if (folder.size() == 2) folder += "\\";
    if (!machine::resolve(folder, &r, &err) || !r.exists || !r.is_dir) {
      *error = "settings.ini: the program's folder does not exist on the machine: " + folder;
      return false;
    }
    cwd = r.full;
  } else {
    for (char d = 'C'; d <= 'Z' && cwd.empty(); ++d)
      if (!drive_root(d).empty()) cwd = std::string(1, d) + ":\\";
  }
  machine::set_current_dir(cwd);
  if (hostwin::user::reset) hostwin::user::reset();
  return true;
}

}  // namespace hostwin::sim
