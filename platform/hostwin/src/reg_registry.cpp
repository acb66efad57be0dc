// The simulated registry: one tree per hive, handles with access rights, REGEDIT4 import/export.
//
// Behaviour follows the NT registry, which is also what Wine gives the real build: subkeys are
// enumerated in case-insensitive order, values in creation order, RegDeleteKey refuses a key that
// still has subkeys, and a handle to a deleted key fails with ERROR_KEY_DELETED.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

struct Key {
  std::string name;
  Key *parent = nullptr;
  std::vector<std::shared_ptr<Key>> children;  // kept sorted case-insensitively
  std::vector<hostwin::reg::Value> values;     // creation order
  bool write_refused = false;
  bool deleted = false;
};

struct Handle {
  std::shared_ptr<Key> key;
  REGSAM access;
};

std::string lower(const std::string &s) {
  std::string r(s);
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool iequal(const std::string &a, const std::string &b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

class Registry {
 public:
  Registry() { reset(); }

  void reset() {
    handles_.clear();
    hklm_ = std::make_shared<Key>();
    hklm_->name = "HKEY_LOCAL_MACHINE";
    hkcu_ = std::make_shared<Key>();
    hkcu_->name = "HKEY_CURRENT_USER";
    hku_ = std::make_shared<Key>();
    hku_->name = "HKEY_USERS";
  }

  std::mutex mu;

  // ---- tree helpers ----
  static std::shared_ptr<Key> child(const Key &k, const std::string &name) {
    for (const auto &c : k.children)
      if (iequal(c->name, name)) return c;
    return nullptr;
  }

  static std::shared_ptr<Key> add_child(Key &k, const std::string &name) {
    auto c = std::make_shared<Key>();
    c->name = name;
    c->parent = &k;
    auto pos = std::lower_bound(k.children.begin(), k.children.end(), c,
                                [](const std::shared_ptr<Key> &a, const std::shared_ptr<Key> &b) {
                                  return lower(a->name) < lower(b->name);
                                });
    k.children.insert(pos, c);
    return c;
  }

  static bool refused(const Key *k) {
    for (; k; k = k->parent)
      if (k->write_refused) return true;
    return false;
  }

  // Classes root: HKLM\Software\Classes, made on first use.
  std::shared_ptr<Key> classes_root() {
    auto sw = child(*hklm_, "Software");
    if (!sw) sw = add_child(*hklm_, "Software");
    auto cl = child(*sw, "Classes");
    if (!cl) cl = add_child(*sw, "Classes");
    return cl;
  }

  // Resolve an HKEY to a key and the access it was opened with.
  LONG resolve(HKEY h, std::shared_ptr<Key> *out, REGSAM *access) {
    if (h == HKEY_LOCAL_MACHINE) *out = hklm_;
    else if (h == HKEY_CURRENT_USER) *out = hkcu_;
    else if (h == HKEY_USERS) *out = hku_;
    else if (h == HKEY_CLASSES_ROOT) *out = classes_root();
    else {
      auto it = handles_.find(reinterpret_cast<ULONG_PTR>(h));
      if (it == handles_.end()) return ERROR_INVALID_HANDLE;
      if (it->second.key->deleted) return ERROR_KEY_DELETED;
      *out = it->second.key;
      *access = it->second.access;
      return ERROR_SUCCESS;
    }
    *access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }

  static LONG split(const char *sub, std::vector<std::string> *parts) {
    parts->clear();
    if (!sub || !*sub) return ERROR_SUCCESS;
    if (*sub == '\\') return ERROR_BAD_PATHNAME;
    std::string cur;
    for (const char *p = sub;; ++p) {
      if (*p == '\\' || *p == 0) {
        if (cur.empty()) {
          if (*p == 0) break;  // a trailing backslash is tolerated
          return ERROR_BAD_PATHNAME;
        }
        if (cur.size() > 255) return ERROR_INVALID_PARAMETER;
        parts->push_back(cur);
        cur.clear();
        if (*p == 0) break;
      } else {
        cur += *p;
      }
    }
    return ERROR_SUCCESS;
  }

  HKEY new_handle(const std::shared_ptr<Key> &k, REGSAM access) {
    ULONG_PTR v = next_handle_;
    next_handle_ += 4;
    handles_[v] = Handle{k, access};
    return reinterpret_cast<HKEY>(v);
  }

  LONG close(HKEY h) {
    if (h == HKEY_LOCAL_MACHINE || h == HKEY_CURRENT_USER || h == HKEY_USERS || h == HKEY_CLASSES_ROOT)
      return ERROR_SUCCESS;
    auto it = handles_.find(reinterpret_cast<ULONG_PTR>(h));
    if (it == handles_.end()) return ERROR_INVALID_HANDLE;
    handles_.erase(it);
    return ERROR_SUCCESS;
  }

  size_t open_handles() const { return handles_.size(); }

  // Path form used by the inspection API: "HKLM\\Software\\X".
  std::shared_ptr<Key> find_path(const std::string &path, bool create) {
    std::string p = path;
    std::string hive = p.substr(0, p.find('\\'));
    std::string rest = p.size() > hive.size() ? p.substr(hive.size() + 1) : "";
    std::string h = lower(hive);
    std::shared_ptr<Key> k;
    if (h == "hkey_local_machine" || h == "hklm") k = hklm_;
    else if (h == "hkey_current_user" || h == "hkcu") k = hkcu_;
    else if (h == "hkey_users" || h == "hku") k = hku_;
    else if (h == "hkey_classes_root" || h == "hkcr") k = classes_root();
    else return nullptr;
    std::vector<std::string> parts;
    if (split(rest.c_str(), &parts) != ERROR_SUCCESS) return nullptr;
    for (const auto &part : parts) {
      auto c = child(*k, part);
      if (!c) {
        if (!create) return nullptr;
        c = add_child(*k, part);
      }
      k = c;
    }
    return k;
  }

  static std::string full_path(const Key *k) {
    std::string p;
    for (; k; k = k->parent) p = p.empty() ? k->name : k->name + "\\" + p;
    return p;
  }

  static void mark_deleted(Key &k) {
    k.deleted = true;
    for (auto &c : k.children) mark_deleted(*c);
  }

  std::shared_ptr<Key> hklm_, hkcu_, hku_;
  std::map<ULONG_PTR, Handle> handles_;
  ULONG_PTR next_handle_ = 0x1000;
  std::vector<std::function<void(const std::string &, const hostwin::reg::Value &)>> listeners;
};

Registry &reg() {
  static Registry r;
  return r;
}

hostwin::reg::Value *find_value(Key &k, const char *name) {
  std::string n = name ? name : "";
  for (auto &v : k.values)
    if (iequal(v.name, n)) return &v;
  return nullptr;
}

LONG open_key(HKEY hKey, LPCSTR lpSubKey, REGSAM sam, PHKEY phkResult, bool create, LPDWORD disposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  Registry &r = reg();
  std::shared_ptr<Key> k;
  REGSAM access = 0;
  LONG rc = r.resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = Registry::split(lpSubKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  bool created = false;
  for (const auto &part : parts) {
    auto c = Registry::child(*k, part);
    if (!c) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      if (Registry::refused(k.get())) return ERROR_ACCESS_DENIED;
      c = Registry::add_child(*k, part);
      created = true;
    }
    k = c;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = r.new_handle(k, sam);
  return ERROR_SUCCESS;
}

// ---- REGEDIT4 text ----

std::string escape(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == '\\' || c == '"') r += '\\';
    r += c;
  }
  return r;
}

void export_key(const Key &k, std::ostringstream &out) {
  out << "[" << Registry::full_path(&k) << "]\n";
  char buf[16];
  for (const auto &v : k.values) {
    out << (v.name.empty() ? std::string("@") : "\"" + escape(v.name) + "\"") << "=";
    if (v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
        std::find(v.data.begin(), v.data.end() - 1, 0) == v.data.end() - 1) {
      out << "\"" << escape(std::string(v.data.begin(), v.data.end() - 1)) << "\"";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD d;
      std::memcpy(&d, v.data.data(), 4);
      std::snprintf(buf, sizeof buf, "%08x", d);
      out << "dword:" << buf;
    } else {
      if (v.type == REG_BINARY) out << "hex:";
      else out << "hex(" << std::hex << v.type << std::dec << "):";
      for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", v.data[i]);
        out << buf;
      }
    }
    out << "\n";
  }
  out << "\n";
  for (const auto &c : k.children) export_key(*c, out);
}

bool parse_quoted(const std::string &line, size_t *pos, std::string *out) {
  if (*pos >= line.size() || line[*pos] != '"') return false;
  ++*pos;
  out->clear();
  while (*pos < line.size()) {
    char c = line[(*pos)++];
    if (c == '\\' && *pos < line.size()) {
      *out += line[(*pos)++];
    } else if (c == '"') {
      return true;
    } else {
      *out += c;
    }
  }
  return false;
}

bool parse_hex_bytes(const std::string &s, std::vector<BYTE> *out) {
  out->clear();
  std::string tok;
  auto flush = [&]() -> bool {
    if (tok.empty()) return true;
    if (tok.size() > 2) return false;
    for (char c : tok)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out->push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
    tok.clear();
    return true;
  };
  for (char c : s) {
    if (c == ',') {
      if (tok.empty() || !flush()) return false;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      tok += c;
    }
  }
  return flush();
}

// Staged faults, asked before the lock is taken (the hook may read the machine's settings).
std::function<bool(const char *function, const std::string &argument)> &fault_hook() {
  static std::function<bool(const char *, const std::string &)> hook;
  return hook;
}

bool staged_fault(const char *function, LPCSTR argument) {
  return fault_hook() && fault_hook()(function, argument ? argument : "");
}

}  // namespace

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (ulOptions != 0) return ERROR_INVALID_PARAMETER;
  if (staged_fault("RegOpenKeyExA", lpSubKey)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(reg().mu);
  return open_key(hKey, lpSubKey, samDesired, phkResult, false, nullptr);
}

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (Reserved != 0 || !lpSubKey) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(reg().mu);
  return open_key(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition);
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  std::lock_guard<std::mutex> lock(reg().mu);
  return reg().close(hKey);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (staged_fault("RegQueryValueExA", lpValueName)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(reg().mu);
  std::shared_ptr<Key> k;
  REGSAM access;
  LONG rc = reg().resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto *v = find_value(*k, lpValueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, v->data.data(), size);
  }
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                           DWORD cbData) {
  if (Reserved != 0) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  if (staged_fault("RegSetValueExA", lpValueName)) return ERROR_ACCESS_DENIED;
  std::unique_lock<std::mutex> lock(reg().mu);
  std::shared_ptr<Key> k;
  REGSAM access;
  LONG rc = reg().resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(access & KEY_SET_VALUE) || Registry::refused(k.get())) return ERROR_ACCESS_DENIED;
  auto *v = find_value(*k, lpValueName);
  if (!v) {
    k->values.push_back(hostwin::reg::Value{lpValueName ? lpValueName : "", dwType, {}});
    v = &k->values.back();
  }
  v->type = dwType;
  v->data.assign(lpData, lpData + cbData);
  hostwin::reg::Value copy = *v;
  std::string path = Registry::full_path(k.get());
  auto listeners = reg().listeners;
  lock.unlock();
  for (auto &l : listeners) l(path, copy);
  return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  std::lock_guard<std::mutex> lock(reg().mu);
  std::shared_ptr<Key> k;
  REGSAM access;
  LONG rc = reg().resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(access & KEY_SET_VALUE) || Registry::refused(k.get())) return ERROR_ACCESS_DENIED;
  std::string n = lpValueName ? lpValueName : "";
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (iequal(it->name, n)) {
      k->values.erase(it);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey || !*lpSubKey) return ERROR_BADKEY;
  std::lock_guard<std::mutex> lock(reg().mu);
  std::shared_ptr<Key> k;
  REGSAM access;
  LONG rc = reg().resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = Registry::split(lpSubKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  for (const auto &part : parts) {
    auto c = Registry::child(*k, part);
    if (!c) return ERROR_FILE_NOT_FOUND;
    k = c;
  }
  if (!k->children.empty() || Registry::refused(k.get()) || !k->parent) return ERROR_ACCESS_DENIED;
  Key *parent = k->parent;
  Registry::mark_deleted(*k);
  parent->children.erase(std::find(parent->children.begin(), parent->children.end(), k));
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, FILETIME *lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(reg().mu);
  std::shared_ptr<Key> k;
  REGSAM access;
  LONG rc = reg().resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (dwIndex >= k->children.size()) return ERROR_NO_MORE_ITEMS;
  const std::string &n = k->children[dwIndex]->name;
  if (*lpcchName <= n.size()) return ERROR_MORE_DATA;
  std::memcpy(lpName, n.c_str(), n.size() + 1);
  *lpcchName = static_cast<DWORD>(n.size());
  if (lpClass && lpcchClass && *lpcchClass) {
    *lpClass = 0;
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  DWORD cch = cchName;
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved) return ERROR_INVALID_PARAMETER;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(reg().mu);
  std::shared_ptr<Key> k;
  REGSAM access;
  LONG rc = reg().resolve(hKey, &k, &access);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const auto &v = k->values[dwIndex];
  if (*lpcchValueName <= v.name.size()) return ERROR_MORE_DATA;
  DWORD size = static_cast<DWORD>(v.data.size());
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(v.name.size());
  if (lpType) *lpType = v.type;
  if (lpData && size) std::memcpy(lpData, v.data.data(), size);
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

}  // extern "C"

namespace hostwin::reg {

void reset() {
  std::lock_guard<std::mutex> lock(::reg().mu);
  ::reg().reset();
}

bool load_reg_text(const std::string &text, std::string *error) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  Registry &r = ::reg();
  auto fail = [&](size_t lineno, const std::string &why) {
    if (error) *error = "registry line " + std::to_string(lineno) + ": " + why;
    return false;
  };

  // Join continuation lines (a trailing backslash after hex data) first.
  std::vector<std::pair<size_t, std::string>> lines;
  {
    std::istringstream in(text);
    std::string line, pending;
    size_t lineno = 0, start = 0;
    while (std::getline(in, line)) {
      ++lineno;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (pending.empty()) start = lineno;
      std::string trimmed = line;
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
      bool cont;
      if (pending.empty()) {
        cont = !trimmed.empty() && trimmed.back() == '\\' && trimmed.find("=hex") != std::string::npos;
      } else {
        size_t b = trimmed.find_first_not_of(" \t");
        trimmed = b == std::string::npos ? "" : trimmed.substr(b);
        cont = !trimmed.empty() && trimmed.back() == '\\';
      }
      if (cont) {
        trimmed.pop_back();
        pending += trimmed;
        continue;
      }
      pending += trimmed;
      lines.emplace_back(start, pending);
      pending.clear();
    }
    if (!pending.empty()) lines.emplace_back(start, pending);
  }

  std::shared_ptr<Key> current;
  bool header = false;
  for (const auto &[lineno, raw] : lines) {
    std::string line = raw;
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    line = line.substr(b);
    if (line[0] == ';') continue;
    if (!header) {
      if (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00") {
        header = true;
        continue;
      }
      return fail(lineno, "expected REGEDIT4 header");
    }
    if (line[0] == '[') {
      size_t e = line.rfind(']');
      if (e == std::string::npos) return fail(lineno, "unterminated key name");
      std::string path = line.substr(1, e - 1);
      if (!path.empty() && path[0] == '-') {
        auto k = r.find_path(path.substr(1), false);
        if (k && k->parent) {
          Registry::mark_deleted(*k);
          auto &sib = k->parent->children;
          sib.erase(std::find(sib.begin(), sib.end(), k));
        }
        current = nullptr;
        continue;
      }
      current = r.find_path(path, true);
      if (!current) return fail(lineno, "unknown hive in [" + path + "]");
      continue;
    }
    if (!current) return fail(lineno, "value outside a key");
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else if (!parse_quoted(line, &pos, &name)) {
      return fail(lineno, "bad value name");
    }
    if (pos >= line.size() || line[pos] != '=') return fail(lineno, "expected '='");
    ++pos;
    std::string data = line.substr(pos);
    hostwin::reg::Value v{name, REG_SZ, {}};
    if (data == "-") {
      auto &vals = current->values;
      vals.erase(std::remove_if(vals.begin(), vals.end(), [&](const Value &x) { return iequal(x.name, name); }),
                 vals.end());
      continue;
    } else if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string s;
      if (!parse_quoted(data, &p, &s)) return fail(lineno, "unterminated string");
      v.data.assign(s.begin(), s.end());
      v.data.push_back(0);
    } else if (data.rfind("dword:", 0) == 0) {
      std::string hex = data.substr(6);
      if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail(lineno, "bad dword");
      DWORD d = static_cast<DWORD>(std::stoul(hex, nullptr, 16));
      v.type = REG_DWORD;
      v.data.resize(4);
      std::memcpy(v.data.data(), &d, 4);
    } else if (data.rfind("hex:", 0) == 0) {
      v.type = REG_BINARY;
      if (!parse_hex_bytes(data.substr(4), &v.data)) return fail(lineno, "bad hex data");
    } else if (data.rfind("hex(", 0) == 0) {
      size_t close = data.find("):");
      if (close == std::string::npos) return fail(lineno, "bad hex(type)");
      v.type = static_cast<DWORD>(std::stoul(data.substr(4, close - 4), nullptr, 16));
      if (!parse_hex_bytes(data.substr(close + 2), &v.data)) return fail(lineno, "bad hex data");
    } else {
      return fail(lineno, "unknown value data");
    }
    auto *existing = find_value(*current, name.c_str());
    if (existing) *existing = v;
    else current->values.push_back(v);
  }
  if (!header) return fail(0, "empty registry file");
  return true;
}

bool load_reg_file(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return load_reg_text(ss.str(), error);
}

std::string save_reg_text(const std::string &root) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  Registry &r = ::reg();
  std::ostringstream out;
  out << "REGEDIT4\n\n";
  if (root.empty()) {
    export_key(*r.hklm_, out);
    export_key(*r.hkcu_, out);
    export_key(*r.hku_, out);
  } else if (auto k = r.find_path(root, false)) {
    export_key(*k, out);
  }
  return out.str();
}

bool save_reg_file(const std::string &path, const std::string &root) {
  std::ofstream out(path, std::ios::binary);
  out << save_reg_text(root);
  return static_cast<bool>(out);
}

bool key_exists(const std::string &path) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  return ::reg().find_path(path, false) != nullptr;
}

bool get_value(const std::string &keyPath, const std::string &valueName, Value *out) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  auto k = ::reg().find_path(keyPath, false);
  if (!k) return false;
  auto *v = find_value(*k, valueName.c_str());
  if (!v) return false;
  if (out) *out = *v;
  return true;
}

bool get_string(const std::string &keyPath, const std::string &valueName, std::string *out) {
  Value v;
  if (!get_value(keyPath, valueName, &v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ)) return false;
  std::string s(v.data.begin(), v.data.end());
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  if (out) *out = s;
  return true;
}

std::vector<std::string> subkeys(const std::string &path) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  std::vector<std::string> r;
  if (auto k = ::reg().find_path(path, false))
    for (const auto &c : k->children) r.push_back(c->name);
  return r;
}

std::vector<Value> values(const std::string &path) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  if (auto k = ::reg().find_path(path, false)) return k->values;
  return {};
}

void set_write_refused(const std::string &path, bool refused) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  if (auto k = ::reg().find_path(path, true)) k->write_refused = refused;
}

size_t open_handle_count() {
  std::lock_guard<std::mutex> lock(::reg().mu);
  return ::reg().open_handles();
}

void set_fault_hook(std::function<bool(const char *function, const std::string &argument)> hook) {
  fault_hook() = std::move(hook);
}

void on_write(std::function<void(const std::string &keyPath, const Value &value)> listener) {
  std::lock_guard<std::mutex> lock(::reg().mu);
  ::reg().listeners.push_back(std::move(listener));
}

}  // namespace hostwin::reg
