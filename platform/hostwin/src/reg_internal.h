// Shared state of the simulated registry (not part of the public headers): the key tree, handles,
// and the helpers that both the API (reg_registry.cpp) and the REGEDIT4 text (reg_text.cpp) use.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hostwin::reg::detail {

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

inline std::string lower(const std::string &s) {
  std::string r(s);
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

inline bool iequal(const std::string &a, const std::string &b) {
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
  // The key behind h, provided the handle was opened with every right in `needed`.
  LONG resolve_for(HKEY h, REGSAM needed, std::shared_ptr<Key> *out) {
    REGSAM access = 0;
    LONG rc = resolve(h, out, &access);
    if (rc != ERROR_SUCCESS) return rc;
    return (access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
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
  std::vector<std::function<void(const std::string &, const std::string &)>> readers;
};

Registry &reg();
hostwin::reg::Value *find_value(Key &k, const char *name);

}  // namespace hostwin::reg::detail
