// settings.ini: every key and value checked at load, values kept in one canonical form.
#include "scenario_settings.h"

#include "../answers/box_answers.h"

#include <hostwin/sim.h>

#include <cstdint>
#include <set>

namespace hostwin::scenario {
namespace {

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Decimal, or hexadecimal after "0x"; nothing else (no sign, no octal, no spaces).
bool parse_number(const std::string &s, uint64_t max, uint64_t *out) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  size_t i = hex ? 2 : 0;
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * (hex ? 16 : 10) + d;
    if (v > max) return false;
  }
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

// Staged platform faults: which calls can fail, and whether they take an argument.
struct FaultKind {
  const char *name;
  bool argument;
};
const FaultKind kFaults[] = {
    {"GetWindowsDirectoryA", false}, {"GetSystemDirectoryA", false}, {"GetModuleFileNameA", false},
    {"GetShortPathNameA", true},     {"SearchTreeForFile", true},    {"FindFirstFileA", true},
    {"CreateFileA", true},           {"CopyFileA", true},            {"LoadLibraryA", true},
    {"WinExec", true},               {"RegOpenKeyExA", true},        {"RegQueryValueExA", true},
    {"RegSetValueExA", true},
};

// Checks one value and puts it in canonical form; "" when good, else why not.
std::string check(const std::string &key, std::string *value) {
  static const std::set<std::string> versions = {"win95", "win98", "win98se", "winme", "winnt4", "win2000", "winxp"};
  const std::string &v = *value;
  for (char c : v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "control character in the value";
  uint64_t n = 0;
  if (key == "version") return versions.count(v) ? "" : "unknown version '" + v + "' (winme, win98, winxp...)";
  if (key == "langid") {
    if (!parse_number(v, 0xFFFF, &n)) return "not a 16-bit number";
    *value = std::to_string(n);
    return "";
  }
  if (key == "answer") {
    box_answers::Answer a;
    std::string why = box_answers::parse_answer(v, &a);
    if (why.empty()) *value = box_answers::answer_line(a);
    return why;
  }
  if (key == "box") {
    box_answers::Name n;
    std::string why = box_answers::parse_name(v, &n);
    if (why.empty()) *value = box_answers::name_line(n);
    return why;
  }
  if (key == "window") {
    if (v == "none") return "";
    std::vector<std::string> p = split_bar(v);
    if (p.size() != 3) return "expected class|title|behaviour";
    if (p[0].empty()) return "a window needs a class";
    const std::string prefix = "closes-after-polls ";
    if (p[2] == "never") {
      *value = p[0] + "|" + p[1] + "|never";
      return "";
    }
    if (p[2].compare(0, prefix.size(), prefix) == 0 && p[2].size() > prefix.size() &&
        p[2].find_first_not_of("0123456789", prefix.size()) == std::string::npos &&
        parse_number(p[2].substr(prefix.size()), 1000000, &n)) {
      *value = p[0] + "|" + p[1] + "|" + prefix + std::to_string(n);
      return "";
    }
    return "behaviour must be 'never' or 'closes-after-polls N' (one space, then a decimal number up to 1000000), "
           "or the whole value 'none'";
  }
  if (key == "program" || key == "windows" || key == "missing-program" || key == "readonly" || key == "base" ||
      key == "remove" || key == "current-folder")
    return v.empty() ? "empty value" : "";
  return "unknown setting";
}

}  // namespace

bool parse_settings(const std::string &text, std::vector<Setting> *out, std::string *error) {
  static const std::set<std::string> single = {"program", "windows", "version", "langid", "current-folder", "base"};
  std::set<std::string> seen;
  std::vector<Setting> result;
  size_t lineno = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string t = trim(text.substr(start, end - start));
    start = end + 1;
    ++lineno;
    auto bad = [&](const std::string &why) {
      if (error) *error = "settings.ini line " + std::to_string(lineno) + ": " + why;
      return false;
    };
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return bad("expected key = value");
    Setting s{lower(trim(t.substr(0, eq))), trim(t.substr(eq + 1)), lineno};
    std::string why = check(s.key, &s.value);
    if (!why.empty()) return bad(s.key + ": " + why);
    if (single.count(s.key) && !seen.insert(s.key).second) return bad(s.key + " given twice");
    result.push_back(std::move(s));
  }
  int windows = 0, none = 0;
  for (const Setting &s : result) {
    windows += s.key == "window";
    none += s.key == "window" && s.value == "none";
  }
  if (none && windows > 1) {
    for (const Setting &s : result)
      if (s.key == "window" && s.value == "none") {
        lineno = s.line;
        break;
      }
    if (error) *error = "settings.ini line " + std::to_string(lineno) + ": window: 'none' stands alone";
    return false;
  }
  if (out) *out = std::move(result);
  return true;
}

std::string setting_line(const Setting &s) { return s.key + " = " + s.value; }

std::string check_answers(const std::vector<Setting> &settings) {
  box_answers::Rules rules;
  for (const Setting &s : settings) {
    if (s.key == "box") {
      box_answers::Name n;
      box_answers::parse_name(s.value, &n);
      for (const box_answers::Name &other : rules.names)
        if (other.name == n.name)
          return s.file + " line " + std::to_string(s.line) + ": box: '" + n.name + "' named twice";
      rules.names.push_back(n);
    }
  }
  for (const Setting &s : settings) {
    box_answers::Answer a;
    if (s.key != "answer" || !box_answers::parse_answer(s.value, &a).empty()) continue;
    if (!a.name.empty() && !rules.named(a.name))
      return s.file + " line " + std::to_string(s.line) + ": answer: no box named '" + a.name +
             "' (box = NAME | CAPTION | TEXT)";
  }
  return "";
}

}  // namespace hostwin::scenario

const char hostwin::sim::kStagingKey[] = "HKEY_LOCAL_MACHINE\\Software\\Stand-ins";

namespace hostwin::scenario {

std::string check_staged(const std::string &name, const std::string &text) {
  for (char c : name + text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "control character";
  size_t dot = name.find('.');
  std::string head = lower(name.substr(0, dot));
  if (head == "newdev") {
    uint64_t n = 0;
    if (dot == std::string::npos || dot + 1 == name.size()) return "newdev needs a hardware id: newdev.<id>";
    if (text == "ok" || text == "fail") return "";
    if (text.compare(0, 5, "fail ") == 0 && parse_number(text.substr(5), 0xFFFFFFFFULL, &n)) return "";
    return "a driver update's result is 'ok', 'fail' or 'fail CODE' (decimal or 0x hex)";
  }
  if (lower(text) != "fail") return "a staged fault is \"fail\"";
  for (const FaultKind &f : kFaults) {
    if (head != lower(f.name)) continue;
    if (dot == std::string::npos) return "";
    if (!f.argument) return std::string(f.name) + " takes no argument";
    return dot + 1 == name.size() ? "empty argument after '.'" : "";
  }
  // A bare name is a platform function's; one with a component's prefix is that component's.
  if (dot == std::string::npos) return "no staged fault for '" + name + "' (see the list of staged behaviour)";
  return "";
}

}  // namespace hostwin::scenario
