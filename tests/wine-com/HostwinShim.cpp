// The host-only helpers of the module's test suite, over the real Win32 registry and COM.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atlhost.h>
#include <hostwin/com.h>
#include <hostwin/registry.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class UniqueHKey {
 public:
  UniqueHKey() = default;
  ~UniqueHKey() { Reset(); }
  UniqueHKey(const UniqueHKey &) = delete;
  UniqueHKey &operator=(const UniqueHKey &) = delete;
  HKEY Get() const { return m_h; }
  HKEY *Put() {
    Reset();
    return &m_h;
  }
  void Reset() {
    if (m_h) RegCloseKey(m_h);
    m_h = nullptr;
  }

 private:
  HKEY m_h = nullptr;
};

// "HKEY_CLASSES_ROOT\\CLSID\\x" -> root and "CLSID\\x".
bool SplitPath(const std::string &path, HKEY *root, std::string *sub) {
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
  ADD_FAILURE() << "registry path with an unknown root: " << path;
  return false;
}

bool Open(const std::string &path, UniqueHKey *key) {
  HKEY root;
  std::string sub;
  if (!SplitPath(path, &root, &sub)) return false;
  return RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, key->Put()) == ERROR_SUCCESS;
}

// Deletes a key and everything below it (RegDeleteKeyA on Windows NT refuses keys with children).
void DeleteTree(HKEY parent, const std::string &name) {
  {
    UniqueHKey key;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.Put()) != ERROR_SUCCESS) return;
    char child[256];
    while (RegEnumKeyA(key.Get(), 0, child, sizeof child) == ERROR_SUCCESS) {
      std::string c = child;
      DeleteTree(key.Get(), c);
      if (RegOpenKeyExA(key.Get(), c.c_str(), 0, KEY_READ, UniqueHKey().Put()) == ERROR_SUCCESS) break;
    }
  }
  RegDeleteKeyA(parent, name.c_str());
}

std::set<std::string> &LoadedKeys() {
  static std::set<std::string> keys;
  return keys;
}

// A REGEDIT4 string: "..." with \\ and \" escapes.
bool ParseQuoted(const std::string &text, size_t *pos, std::string *out) {
  if (*pos >= text.size() || text[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    out->push_back(c);
  }
  return false;
}

// Forwards creation to the getter on each call, as the host class table does.
class GetterFactory : public IClassFactory {
 public:
  GetterFactory(REFCLSID clsid, hostwin::com::ClassObjectFn getter) : m_clsid(clsid), m_getter(std::move(getter)) {}
  virtual ~GetterFactory() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    IClassFactory *cf = nullptr;
    HRESULT hr = m_getter(m_clsid, IID_IClassFactory, reinterpret_cast<void **>(&cf));
    if (FAILED(hr)) {
      if (ppv) *ppv = nullptr;
      return hr;
    }
    hr = cf->CreateInstance(outer, riid, ppv);
    cf->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  CLSID m_clsid;
  hostwin::com::ClassObjectFn m_getter;
  LONG m_cRef = 1;
};

struct GuidLess {
  bool operator()(const GUID &a, const GUID &b) const { return memcmp(&a, &b, sizeof a) < 0; }
};
std::map<CLSID, DWORD, GuidLess> &Registrations() {
  static std::map<CLSID, DWORD, GuidLess> table;
  return table;
}

}  // namespace

namespace hostwin {
namespace com {

void register_class(REFCLSID clsid, ClassObjectFn getClassObject) {
  unregister_class(clsid);
  GetterFactory *factory = new GetterFactory(clsid, std::move(getClassObject));
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();  // COM holds it while registered
  if (FAILED(hr)) {
    ADD_FAILURE() << "CoRegisterClassObject failed: 0x" << std::hex << hr;
    return;
  }
  Registrations()[clsid] = cookie;
}

void unregister_class(REFCLSID clsid) {
  auto it = Registrations().find(clsid);
  if (it == Registrations().end()) return;
  CoRevokeClassObject(it->second);
  Registrations().erase(it);
}

long live_bstr_count() {
  ADD_FAILURE() << "live_bstr_count: the real OLE automation library does not count its strings";
  return 0;
}

}  // namespace com

namespace reg {

void reset() {
  for (const std::string &path : LoadedKeys()) {
    HKEY root;
    std::string sub;
    if (SplitPath(path, &root, &sub)) DeleteTree(root, sub);
  }
  LoadedKeys().clear();
}

bool load_reg_text(const std::string &text, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  UniqueHKey key;
  size_t pos = 0;
  bool header = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!header) {
      if (line != "REGEDIT4") return fail("no REGEDIT4 header");
      header = true;
    } else if (line.front() == '[') {
      if (line.back() != ']') return fail("unclosed key: " + line);
      std::string path = line.substr(1, line.size() - 2);
      HKEY root;
      std::string sub;
      if (!SplitPath(path, &root, &sub)) return fail("unknown root: " + path);
      // The topmost key that does not exist yet is the one reset() takes back.
      for (size_t cut = 0; cut != std::string::npos;) {
        cut = path.find('\\', cut + 1);
        std::string prefix = path.substr(0, cut);
        if (prefix.size() > path.find('\\') && !key_exists(prefix)) {
          LoadedKeys().insert(prefix);
          break;
        }
      }
      if (RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr) !=
          ERROR_SUCCESS)
        return fail("cannot create " + path);
    } else {
      if (!key.Get()) return fail("value outside a key: " + line);
      std::string name, data;
      size_t p = 0;
      if (line[0] == '@') {
        p = 1;
      } else if (!ParseQuoted(line, &p, &name)) {
        return fail("bad value name: " + line);
      }
      if (p >= line.size() || line[p] != '=') return fail("no '=': " + line);
      ++p;
      if (!ParseQuoted(line, &p, &data) || p != line.size()) return fail("only string values are modelled: " + line);
      if (RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                         static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS)
        return fail("cannot set " + line);
    }
  }
  return header || fail("empty text");
}

bool key_exists(const std::string &path) {
  UniqueHKey key;
  return Open(path, &key);
}

bool get_value(const std::string &keyPath, const std::string &valueName, Value *out) {
  UniqueHKey key;
  if (!Open(keyPath, &key)) return false;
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

bool get_string(const std::string &keyPath, const std::string &valueName, std::string *out) {
  Value v;
  if (!get_value(keyPath, valueName, &v) || v.type != REG_SZ) return false;
  std::string s(v.data.begin(), v.data.end());
  s.resize(strnlen(s.c_str(), s.size()));
  *out = s;
  return true;
}

std::vector<std::string> subkeys(const std::string &path) {
  std::vector<std::string> names;
  UniqueHKey key;
  if (!Open(path, &key)) return names;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(key.Get(), i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

std::vector<Value> values(const std::string &path) {
  std::vector<Value> result;
  UniqueHKey key;
  if (!Open(path, &key)) return result;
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

size_t open_handle_count() { return 0; }

}  // namespace reg
}  // namespace hostwin

// ---- atlhost.h: what the host build's loader glue answers ------------------------------------

void AtlHostAddResource(HINSTANCE, const char *type, int id, const char *path) {
  ADD_FAILURE() << "AtlHostAddResource(" << type << ", " << id << ", " << path
                << "): a Windows module's resources are fixed at link time";
}

std::string AtlHostResourceFile(HINSTANCE, const char *, int) { return std::string(); }

std::string AtlHostModuleFileName(HINSTANCE module) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, n);
}

HINSTANCE AtlHostModuleFromAddress(const void *address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.AllocationBase);
}
