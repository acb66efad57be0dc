// Windows paths over the machine folder: drives, case-insensitive names, stable 8.3 names.
//
// Every host path handed out lies below <work>/machine: a path is built only from a drive's
// folder and names found in real directory listings, ".." stays at a drive's root,
// and symbolic links are not part of the machine, so nothing outside the work folder is reached.
#include "machine_internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace hostwin::machine {
namespace {

struct ShortTable {
  std::map<std::string, std::string> by_name;  // long name -> generated 8.3 name
  std::set<std::string> used;                  // upper-case short names taken in the folder
};

struct Paths {
  std::string machine;  // the work folder's "machine"
  std::string current;  // current folder, normalised Windows form
  std::map<std::string, ShortTable> shorts;
};

Paths &paths() {
  static Paths p;
  return p;
}

bool valid_short_char(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

bool invalid_name_char(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  return c < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

// Base and extension of a long name in short-name characters: spaces and dots dropped, characters
// that a short name cannot hold become '_', letters upper case.
std::string short_chars(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '.') continue;
    r += valid_short_char(c) ? upper(c) : '_';
  }
  return r;
}

std::string generate_short(const std::string &name, std::set<std::string> &used) {
  size_t start = 0;
  while (start < name.size() && name[start] == '.') ++start;
  std::string rest = name.substr(start);
  size_t dot = rest.rfind('.');
  std::string base = short_chars(dot == std::string::npos ? rest : rest.substr(0, dot));
  std::string ext = dot == std::string::npos ? "" : short_chars(rest.substr(dot + 1)).substr(0, 3);
  if (base.empty()) base = "_";
  for (unsigned n = 1;; ++n) {
    std::string tail = "~" + std::to_string(n);
    size_t keep = std::min(base.size(), 8 - tail.size());
    std::string cand = base.substr(0, std::min<size_t>(keep, 6)) + tail + (ext.empty() ? "" : "." + ext);
    if (used.insert(cand).second) return cand;
  }
}

bool host_kind(const std::string &path, bool *is_dir) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    *is_dir = true;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    *is_dir = false;
    return true;
  }
  return false;  // links, devices, sockets: not on the machine
}

std::vector<std::string> split_components(const std::string &s) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('\\', i);
    if (j == std::string::npos) j = s.size();
    r.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return r;
}

}  // namespace

void set_work_dir(const std::string &dir) {
  std::lock_guard<std::recursive_mutex> g(lock());
  paths().machine = dir.empty() ? "" : dir + "/machine";
}

void reset_files() {
  std::lock_guard<std::recursive_mutex> g(lock());
  paths().shorts.clear();
  paths().current.clear();
}

std::string current_dir() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return paths().current;
}

void set_current_dir(const std::string &full) {
  std::lock_guard<std::recursive_mutex> g(lock());
  paths().current = full;
}

bool is_valid_83(const std::string &name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base + ext)
    if (!valid_short_char(c)) return false;
  return true;
}

std::vector<DirEntry> list_dir(const std::string &host_dir) {
  std::vector<DirEntry> entries;
  DIR *d = opendir(host_dir.c_str());
  if (!d) return entries;
  while (struct dirent *de = readdir(d)) {
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    DirEntry e;
    e.name = de->d_name;
    if (de->d_type == DT_DIR) {
      e.is_dir = true;
    } else if (de->d_type == DT_REG) {
      e.is_dir = false;
    } else if (de->d_type != DT_UNKNOWN || !host_kind(host_dir + "/" + e.name, &e.is_dir)) {
      continue;
    }
    entries.push_back(std::move(e));
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const DirEntry &a, const DirEntry &b) { return iless(a.name, b.name); });

  std::lock_guard<std::recursive_mutex> g(lock());
  ShortTable &t = paths().shorts[host_dir];
  for (const DirEntry &e : entries)
    if (is_valid_83(e.name)) t.used.insert(to_upper(e.name));
  for (DirEntry &e : entries) {
    if (is_valid_83(e.name)) continue;
    auto it = t.by_name.find(e.name);
    if (it == t.by_name.end()) it = t.by_name.emplace(e.name, generate_short(e.name, t.used)).first;
    e.short_name = it->second;
  }
  return entries;
}

bool find_entry(const std::string &host_dir, const std::string &component, DirEntry *out) {
  if (component.empty() || component == "." || component == "..") return false;
  const std::vector<DirEntry> entries = list_dir(host_dir);
  const DirEntry *by_short = nullptr;
  for (const DirEntry &e : entries) {
    if (iequal(e.name, component)) {
      *out = e;
      return true;
    }
    if (!by_short && !e.short_name.empty() && iequal(e.short_name, component)) by_short = &e;
  }
  if (!by_short) return false;
  *out = *by_short;
  return true;
}

bool full_path(const std::string &path, std::string *full, DWORD *error, bool allow_wildcards) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  const std::string cur = current_dir();
  char drive = 0;
  std::vector<std::string> comps;
  std::string rest;
  auto current_components = [&]() {
    std::vector<std::string> c;
    if (cur.size() > 3)
      for (const std::string &s : split_components(cur.substr(3))) c.push_back(s);
    return c;
  };
  *error = ERROR_PATH_NOT_FOUND;
  if (p.empty()) return false;
  if (p.size() >= 2 && p[1] == ':') {
    drive = upper(p[0]);
    if (drive < 'A' || drive > 'Z') {
      *error = ERROR_INVALID_NAME;
      return false;
    }
    rest = p.substr(2);
    if (!rest.empty() && rest[0] == '\\') {
      rest = rest.substr(1);
    } else if (!cur.empty() && cur[0] == drive) {
      comps = current_components();
    }
  } else if (p.compare(0, 2, "\\\\") == 0) {
    return false;  // network paths: not on this machine
  } else {
    if (cur.empty()) return false;
    drive = cur[0];
    if (p[0] == '\\') {
      rest = p.substr(1);
    } else {
      comps = current_components();
      rest = p;
    }
  }
  std::vector<std::string> pieces = split_components(rest);
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string c = pieces[i];
    const bool last = i + 1 == pieces.size();
    if (c.empty() || c == ".") continue;
    if (c == "..") {  // at a drive's root it stays there, as on Windows
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    while (!c.empty() && (c.back() == ' ' || c.back() == '.')) c.pop_back();  // as Windows trims
    if (c.empty()) continue;
    for (char ch : c) {
      if ((ch == '*' || ch == '?') && allow_wildcards && last) continue;
      if (invalid_name_char(ch)) {
        *error = ERROR_INVALID_NAME;
        return false;
      }
    }
    comps.push_back(c);
  }
  std::string r = std::string(1, drive) + ":\\";
  for (size_t i = 0; i < comps.size(); ++i) r += (i ? "\\" : "") + comps[i];
  if (r.size() >= MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  if (sim::drive_root(drive).empty()) return false;
  *full = r;
  *error = 0;
  return true;
}

bool resolve(const std::string &path, Resolved *out, DWORD *error) {
  Resolved r;
  if (!full_path(path, &r.full, error)) return false;
  std::string host = sim::drive_root(r.full[0]);
  std::string actual = r.full.substr(0, 2);
  r.exists = true;
  r.is_dir = true;
  r.parent_host = host;
  std::vector<std::string> comps;
  if (r.full.size() > 3) comps = split_components(r.full.substr(3));
  for (size_t i = 0; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    r.parent_host = host;
    DirEntry e;
    if (find_entry(host, comps[i], &e)) {
      host += "/" + e.name;
      actual += "\\" + e.name;
      if (!last && !e.is_dir) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      r.is_dir = e.is_dir;
    } else if (last) {
      host += "/" + comps[i];
      actual += "\\" + comps[i];
      r.exists = false;
      r.is_dir = false;
    } else {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    r.name = comps[i];
  }
  if (comps.empty()) actual += "\\";
  r.names_folder = !comps.empty() && (path.back() == '\\' || path.back() == '/');
  if (r.names_folder && r.exists && !r.is_dir) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  r.host = host;
  r.actual = actual;
  *out = r;
  *error = 0;
  return true;
}

}  // namespace hostwin::machine

namespace hostwin::sim {

std::string drive_root(char letter) {
  char l = machine::upper(letter);
  if (l < 'C' || l > 'Z') return "";
  std::string m;
  {
    std::lock_guard<std::recursive_mutex> g(machine::lock());
    m = machine::paths().machine;
  }
  if (m.empty()) return "";
  std::string root = m + "/" + static_cast<char>(l - 'A' + 'a');
  bool is_dir = false;
  return machine::host_kind(root, &is_dir) && is_dir ? root : "";
}

std::string host_path(const std::string &windows_path) {
  machine::Resolved r;
  DWORD err = 0;
  return machine::resolve(windows_path, &r, &err) ? r.host : "";
}

std::string windows_path(const std::string &host_path) {
  std::string m;
  {
    std::lock_guard<std::recursive_mutex> g(machine::lock());
    m = machine::paths().machine;
  }
  if (m.empty() || host_path.compare(0, m.size() + 1, m + "/") != 0 || host_path.size() < m.size() + 2) return "";
  char letter = host_path[m.size() + 1];
  if (letter < 'c' || letter > 'z') return "";
  std::string rest = host_path.substr(m.size() + 2);
  if (!rest.empty() && rest[0] != '/') return "";
  std::string r = std::string(1, machine::upper(letter)) + ":";
  if (rest.empty()) return r + "\\";
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return r + rest;
}

}  // namespace hostwin::sim
