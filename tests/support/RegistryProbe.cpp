#include "RegistryProbe.h"

#include <cstring>

namespace regprobe {
namespace {

class Key {
 public:
  Key() = default;
  ~Key() {
    if (m_h) RegCloseKey(m_h);
  }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  HKEY Get() const { return m_h; }
  HKEY *Put() { return &m_h; }

 private:
  HKEY m_h = nullptr;
};

// "HKEY_CLASSES_ROOT\\CLSID\\x" -> root and "CLSID\\x".
bool Split(const std::string &path, HKEY *root, std::string *sub) {
  static const struct {
    const char *name;
    HKEY key;
  } kRoots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                {"HKEY_USERS", HKEY_USERS}};
  std::string head = path.substr(0, path.find('\\'));
  for (const auto &r : kRoots) {
    if (head == r.name) {
      *root = r.key;
      *sub = head.size() < path.size() ? path.substr(head.size() + 1) : std::string();
      return true;
    }
  }
  return false;
}

bool Open(const std::string &path, REGSAM access, Key *key) {
  HKEY root;
  std::string sub;
  return Split(path, &root, &sub) && RegOpenKeyExA(root, sub.c_str(), 0, access, key->Put()) == ERROR_SUCCESS;
}

// Windows NT refuses to delete a key that has subkeys: children go first.
void DeleteBelow(HKEY parent, const std::string &name) {
  {
    Key key;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.Put()) != ERROR_SUCCESS) return;
    char child[256];
    while (RegEnumKeyA(key.Get(), 0, child, sizeof child) == ERROR_SUCCESS) {
      DeleteBelow(key.Get(), child);
      Key still;
      if (RegOpenKeyExA(key.Get(), child, 0, KEY_READ, still.Put()) == ERROR_SUCCESS) return;  // not deletable
    }
  }
  RegDeleteKeyA(parent, name.c_str());
}

}  // namespace

bool KeyExists(const std::string &path) {
  Key key;
  return Open(path, KEY_READ, &key);
}

bool GetValue(const std::string &keyPath, const std::string &valueName, Value *out) {
  Key key;
  if (!Open(keyPath, KEY_QUERY_VALUE, &key)) return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data(size);
  if (RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  out->name = valueName;
  out->type = type;
  out->data = std::move(data);
  return true;
}

bool GetString(const std::string &keyPath, const std::string &valueName, std::string *out) {
  Value v;
  if (!GetValue(keyPath, valueName, &v) || v.type != REG_SZ) return false;
  std::string s(v.data.begin(), v.data.end());
  s.resize(strnlen(s.c_str(), s.size()));
  *out = s;
  return true;
}

std::vector<std::string> Subkeys(const std::string &path) {
  std::vector<std::string> names;
  Key key;
  if (!Open(path, KEY_READ, &key)) return names;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(key.Get(), i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

std::vector<Value> Values(const std::string &path) {
  std::vector<Value> result;
  Key key;
  if (!Open(path, KEY_READ, &key)) return result;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD cchName = sizeof name;
    BYTE data[4096];
    DWORD cbData = sizeof data, type = 0;
    if (RegEnumValueA(key.Get(), i, name, &cchName, nullptr, &type, data, &cbData) != ERROR_SUCCESS) break;
    Value v;
    v.name.assign(name, cchName);
    v.type = type;
    v.data.assign(data, data + cbData);
    result.push_back(std::move(v));
  }
  return result;
}

bool SetString(const std::string &keyPath, const std::string &valueName, const std::string &data) {
  HKEY root;
  std::string sub;
  Key key;
  if (!Split(keyPath, &root, &sub) ||
      RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExA(key.Get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                        static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
}

void DeleteTree(const std::string &path) {
  HKEY root;
  std::string sub;
  if (!Split(path, &root, &sub) || sub.empty()) return;
  size_t cut = sub.rfind('\\');
  if (cut == std::string::npos) return DeleteBelow(root, sub);
  Key parent;
  if (RegOpenKeyExA(root, sub.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS, parent.Put()) != ERROR_SUCCESS) return;
  DeleteBelow(parent.Get(), sub.substr(cut + 1));
}

}  // namespace regprobe
