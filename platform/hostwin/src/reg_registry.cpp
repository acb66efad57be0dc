// The simulated registry: one tree per hive, handles with access rights; the API and its inspection.
//
// Subkeys are enumerated in case-insensitive order, values in creation order; RegDeleteKey
// deletes a subtree and RegSetValueEx completes a string's terminator (the Windows 9x rules); a
// handle to a deleted key fails with ERROR_KEY_DELETED.
#include "reg_internal.h"

#include <cstring>

namespace hostwin::reg::detail {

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

}  // namespace hostwin::reg::detail

using namespace hostwin::reg::detail;

namespace {

LONG open_key(HKEY hKey, LPCSTR lpSubKey, REGSAM sam, PHKEY phkResult, bool create, LPDWORD disposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  Registry &r = reg();
  std::shared_ptr<Key> k;
  LONG rc = r.resolve_for(hKey, 0, &k);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = Registry::split(lpSubKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  std::shared_ptr<Key> first;  // the highest level this call makes
  try {
    for (const auto &part : parts) {
      auto c = Registry::child(*k, part);
      if (!c) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (Registry::refused(k.get())) return ERROR_ACCESS_DENIED;
        c = Registry::add_child(*k, part);
        if (!first) first = c;
      }
      k = c;
    }
    *phkResult = r.new_handle(k, sam);
  } catch (const std::bad_alloc &) {
    // Out of memory changes nothing: the levels made so far go again.
    if (first) {
      auto &siblings = first->parent->children;
      siblings.erase(std::find(siblings.begin(), siblings.end(), first));
    }
    throw;
  }
  if (disposition) *disposition = first ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Registry functions report running out of memory as Windows does, by a result, and leave the
// registry as it was.
template <class F>
LONG no_throw(F body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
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
  return no_throw([&]() -> LONG {
    if (ulOptions != 0) return ERROR_INVALID_PARAMETER;
    if (staged_fault("RegOpenKeyExA", lpSubKey)) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(reg().mu);
    return open_key(hKey, lpSubKey, samDesired, phkResult, false, nullptr);
  });
}

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return no_throw([&]() -> LONG {
    if (Reserved != 0 || !lpSubKey) return ERROR_INVALID_PARAMETER;
    if (staged_fault("RegCreateKeyExA", lpSubKey)) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(reg().mu);
    return open_key(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition);
  });
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  return no_throw([&]() -> LONG {
    std::lock_guard<std::mutex> lock(reg().mu);
    return reg().close(hKey);
  });
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  return no_throw([&]() -> LONG {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    if (staged_fault("RegQueryValueExA", lpValueName)) return ERROR_ACCESS_DENIED;
    std::string path, name;
    std::vector<std::function<void(const std::string &, const std::string &)>> readers;
    {
      std::lock_guard<std::mutex> lock(reg().mu);
      std::shared_ptr<Key> k;
      LONG rc = reg().resolve_for(hKey, KEY_QUERY_VALUE, &k);
      if (rc != ERROR_SUCCESS) return rc;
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
      readers = reg().readers;
      if (!readers.empty()) path = Registry::full_path(k.get()), name = v->name;
    }
    // Outside the lock: a reader may take the machine's.
    for (const auto &r : readers) r(path, name);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                           DWORD cbData) {
  return no_throw([&]() -> LONG {
    if (Reserved != 0) return ERROR_INVALID_PARAMETER;
    if (!lpData && cbData) return ERROR_NOACCESS;
    if (staged_fault("RegSetValueExA", lpValueName)) return ERROR_ACCESS_DENIED;
    std::unique_lock<std::mutex> lock(reg().mu);
    std::shared_ptr<Key> k;
    LONG rc = reg().resolve_for(hKey, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS) return rc;
    if (Registry::refused(k.get())) return ERROR_ACCESS_DENIED;
    // Everything that needs memory comes before the change.
    hostwin::reg::Value copy{lpValueName ? lpValueName : "", dwType, std::vector<BYTE>(lpData, lpData + cbData)};
    // Windows 9x stores the terminator of a string whose count left it out.
    if ((dwType == REG_SZ || dwType == REG_EXPAND_SZ) && cbData && lpData[cbData - 1]) copy.data.push_back(0);
    std::string path = Registry::full_path(k.get());
    auto listeners = reg().listeners;
    auto *v = find_value(*k, lpValueName);
    if (!v) {
      k->values.push_back(copy);
    } else {
      v->type = dwType;
      v->data = copy.data;
    }
    lock.unlock();
    for (auto &l : listeners) l(path, copy);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return no_throw([&]() -> LONG {
    if (staged_fault("RegDeleteValueA", lpValueName)) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(reg().mu);
    std::shared_ptr<Key> k;
    LONG rc = reg().resolve_for(hKey, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS) return rc;
    if (Registry::refused(k.get())) return ERROR_ACCESS_DENIED;
    std::string n = lpValueName ? lpValueName : "";
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (iequal(it->name, n)) {
        k->values.erase(it);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return no_throw([&]() -> LONG {
    if (!lpSubKey || !*lpSubKey) return ERROR_BADKEY;
    if (staged_fault("RegDeleteKeyA", lpSubKey)) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(reg().mu);
    std::shared_ptr<Key> k;
    LONG rc = reg().resolve_for(hKey, 0, &k);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> parts;
    rc = Registry::split(lpSubKey, &parts);
    if (rc != ERROR_SUCCESS) return rc;
    for (const auto &part : parts) {
      auto c = Registry::child(*k, part);
      if (!c) return ERROR_FILE_NOT_FOUND;
      k = c;
    }
    // Windows 9x deletes the key with all its subkeys (NT refuses a key that has any).
    std::vector<const Key *> subtree{k.get()};
    for (size_t i = 0; i < subtree.size(); ++i) {
      if (Registry::refused(subtree[i])) return ERROR_ACCESS_DENIED;
      for (const auto &c : subtree[i]->children) subtree.push_back(c.get());
    }
    if (!k->parent) return ERROR_ACCESS_DENIED;
    Key *parent = k->parent;
    Registry::mark_deleted(*k);
    parent->children.erase(std::find(parent->children.begin(), parent->children.end(), k));
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, FILETIME *lpftLastWriteTime) {
  return no_throw([&]() -> LONG {
    if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
    if (staged_fault("RegEnumKeyExA", "")) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(reg().mu);
    std::shared_ptr<Key> k;
    LONG rc = reg().resolve_for(hKey, KEY_ENUMERATE_SUB_KEYS, &k);
    if (rc != ERROR_SUCCESS) return rc;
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
  });
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  DWORD cch = cchName;
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return no_throw([&]() -> LONG {
    if (!lpValueName || !lpcchValueName || lpReserved) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    if (staged_fault("RegEnumValueA", "")) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(reg().mu);
    std::shared_ptr<Key> k;
    LONG rc = reg().resolve_for(hKey, KEY_QUERY_VALUE, &k);
    if (rc != ERROR_SUCCESS) return rc;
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
  });
}

}  // extern "C"

namespace hostwin::reg {

void reset() {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  detail::reg().reset();
}

bool key_exists(const std::string &path) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  return detail::reg().find_path(path, false) != nullptr;
}

bool get_value(const std::string &keyPath, const std::string &valueName, Value *out) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  auto k = detail::reg().find_path(keyPath, false);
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
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  std::vector<std::string> r;
  if (auto k = detail::reg().find_path(path, false))
    for (const auto &c : k->children) r.push_back(c->name);
  return r;
}

std::vector<Value> values(const std::string &path) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  if (auto k = detail::reg().find_path(path, false)) return k->values;
  return {};
}

void set_write_refused(const std::string &path, bool refused) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  if (auto k = detail::reg().find_path(path, true)) k->write_refused = refused;
}

size_t open_handle_count() {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  return detail::reg().open_handles();
}

void set_fault_hook(std::function<bool(const char *function, const std::string &argument)> hook) {
  fault_hook() = std::move(hook);
}

void on_read(std::function<void(const std::string &keyPath, const std::string &valueName)> listener) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  detail::reg().readers.push_back(std::move(listener));
}

void on_write(std::function<void(const std::string &keyPath, const Value &value)> listener) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  detail::reg().listeners.push_back(std::move(listener));
}

}  // namespace hostwin::reg
