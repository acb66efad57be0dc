// oleaut32 type-library loading and registration. Out of memory is E_OUTOFMEMORY, as there.
//
// The host stores a type library as its IDL source: LoadTypeLib reads the attributes of the
// `library` block (uuid, version, lcid, helpstring) and nothing else. RegisterTypeLib writes the
// keys that the real one writes for a library whose interfaces are neither dual nor automation
// compatible: HKCR\TypeLib\{libid}\<major.minor> with the help string, <lcid>\win32, FLAGS and
// HELPDIR.
#include <objbase.h>
#include <oleauto.h>

#include <hostwin/com.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>

namespace {

class HostTypeLib final : public ITypeLib {
 public:
  TLIBATTR attr{};
  std::u16string name;
  std::u16string doc;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
      *ppv = static_cast<ITypeLib *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR **pp) override {
    if (pp == nullptr) return E_INVALIDARG;
    *pp = new (std::nothrow) TLIBATTR(attr);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR *p) override { delete p; }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR *pName, BSTR *pDoc, DWORD *pContext,
                                             BSTR *pHelpFile) override {
    if (index != -1) return TYPE_E_CANTLOADLIBRARY;  // no type infos on the host
    BSTR bName = pName ? SysAllocString(name.c_str()) : nullptr;
    BSTR bDoc = pDoc && !doc.empty() ? SysAllocString(doc.c_str()) : nullptr;
    if ((pName && !bName) || (pDoc && !doc.empty() && !bDoc)) {
      SysFreeString(bName);
      SysFreeString(bDoc);
      return E_OUTOFMEMORY;
    }
    if (pName) *pName = bName;
    if (pDoc) *pDoc = bDoc;
    if (pContext) *pContext = 0;
    if (pHelpFile) *pHelpFile = nullptr;
    return S_OK;
  }

 private:
  LONG m_cRef = 1;
};

bool parse_library(const std::string &idl, HostTypeLib *lib) {
  static const std::regex block(R"(\[([^\[\]]*)\]\s*library\s+([A-Za-z_][A-Za-z0-9_]*))");
  std::smatch m;
  if (!std::regex_search(idl, m, block)) return false;
  std::string attrs = m[1];
  lib->name = hostwin::com::widen(m[2]);

  std::smatch a;
  static const std::regex uuid(R"(uuid\s*\(\s*([0-9A-Fa-f-]{36})\s*\))");
  if (!std::regex_search(attrs, a, uuid)) return false;
  std::u16string text = hostwin::com::widen("{" + a[1].str() + "}");
  if (FAILED(CLSIDFromString(text.c_str(), &lib->attr.guid))) return false;

  static const std::regex version(R"(version\s*\(\s*(\d+)(?:\.(\d+))?\s*\))");
  if (std::regex_search(attrs, a, version)) {
    lib->attr.wMajorVerNum = static_cast<WORD>(std::stoul(a[1]));
    lib->attr.wMinorVerNum = a[2].matched ? static_cast<WORD>(std::stoul(a[2])) : 0;
  }
  static const std::regex lcid(R"(lcid\s*\(\s*(0[xX][0-9A-Fa-f]+|\d+)\s*\))");
  if (std::regex_search(attrs, a, lcid)) lib->attr.lcid = static_cast<LCID>(std::stoul(a[1], nullptr, 0));
  static const std::regex help(R"~(helpstring\s*\(\s*"([^"]*)"\s*\))~");
  if (std::regex_search(attrs, a, help)) lib->doc = hostwin::com::widen(a[1]);
  lib->attr.syskind = SYS_WIN32;
  return true;
}

// An open registry key, closed on every way out.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (m_h) RegCloseKey(m_h);
  }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  HKEY get() const { return m_h; }
  HKEY *put() { return &m_h; }
  void close() {
    if (m_h) RegCloseKey(m_h);
    m_h = nullptr;
  }

 private:
  HKEY m_h = nullptr;
};

std::string version_key(REFGUID libid, WORD major, WORD minor) {
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", major, minor);
  return "TypeLib\\" + hostwin::com::guid_string(libid) + "\\" + version;
}

LONG set_default(const std::string &path, const std::string &value) {
  Key key;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            key.put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

LONG delete_tree(HKEY parent, const std::string &name) {
  Key key;
  LONG rc = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.put());
  if (rc != ERROR_SUCCESS) return rc;
  char child[256];
  while (RegEnumKeyA(key.get(), 0, child, sizeof child) == ERROR_SUCCESS) {
    rc = delete_tree(key.get(), child);
    if (rc != ERROR_SUCCESS) return rc;
  }
  key.close();
  return RegDeleteKeyA(parent, name.c_str());
}

bool has_subkeys(const std::string &path) {
  Key key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  char child[256];
  return RegEnumKeyA(key.get(), 0, child, sizeof child) == ERROR_SUCCESS;
}

}  // namespace

extern "C" {

static HRESULT LoadTypeLibExBody(LPCOLESTR szFile, REGKIND regkind, ITypeLib **pptlib) {
  if (pptlib == nullptr) return E_INVALIDARG;
  *pptlib = nullptr;
  if (szFile == nullptr) return E_INVALIDARG;
  // Read at its size: a stream that copies into a string reports running out of memory as a
  // short read, which would pass for a damaged library.
  std::ifstream in(hostwin::com::narrow(szFile), std::ios::binary | std::ios::ate);
  if (!in) return TYPE_E_CANTLOADLIBRARY;
  std::streamoff size = in.tellg();
  if (size < 0) return TYPE_E_CANTLOADLIBRARY;
  std::string idl(static_cast<size_t>(size), '\0');
  if (!in.seekg(0) || !in.read(&idl[0], size)) return TYPE_E_CANTLOADLIBRARY;
  // Released on every way out, exceptions included, unless handed to the caller.
  std::unique_ptr<HostTypeLib, void (*)(HostTypeLib *)> lib(new (std::nothrow) HostTypeLib,
                                                            [](HostTypeLib *p) { p->Release(); });
  if (!lib) return E_OUTOFMEMORY;
  if (!parse_library(idl, lib.get())) return TYPE_E_INVDATAREAD;
  if (regkind == REGKIND_REGISTER) {
    HRESULT hr = RegisterTypeLib(lib.get(), szFile, nullptr);
    if (FAILED(hr)) return hr;
  }
  *pptlib = lib.release();
  return S_OK;
}

HRESULT STDAPICALLTYPE LoadTypeLib(LPCOLESTR szFile, ITypeLib **pptlib) {
  return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib);
}

static HRESULT RegisterTypeLibBody(ITypeLib *ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (ptlib == nullptr || szFullPath == nullptr) return E_INVALIDARG;
  TLIBATTR *pAttr = nullptr;
  HRESULT hr = ptlib->GetLibAttr(&pAttr);
  if (FAILED(hr)) return hr;
  const TLIBATTR attr = *pAttr;
  ptlib->ReleaseTLibAttr(pAttr);
  std::string key = version_key(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum);
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "%x", attr.lcid);

  BSTR doc = nullptr;
  hr = ptlib->GetDocumentation(-1, nullptr, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  std::unique_ptr<OLECHAR, void (*)(OLECHAR *)> docHolder(doc, [](OLECHAR *b) { SysFreeString(b); });
  std::string docText = hostwin::com::narrow(doc);

  std::string path = hostwin::com::narrow(szFullPath);
  std::string helpDir;
  if (szHelpDir != nullptr) {
    helpDir = hostwin::com::narrow(szHelpDir);
  } else {
    size_t slash = path.find_last_of("/\\");
    helpDir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  if (set_default(key, docText) != ERROR_SUCCESS || set_default(key + "\\" + lcid + "\\win32", path) != ERROR_SUCCESS ||
      set_default(key + "\\FLAGS", "0") != ERROR_SUCCESS || set_default(key + "\\HELPDIR", helpDir) != ERROR_SUCCESS)
    return TYPE_E_REGISTRYACCESS;
  return S_OK;
}

static HRESULT UnRegisterTypeLibBody(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  if (syskind != SYS_WIN32) return TYPE_E_REGISTRYACCESS;
  std::string key = version_key(libID, wVerMajor, wVerMinor);
  char lcidName[16];
  std::snprintf(lcidName, sizeof lcidName, "%x", lcid);
  {
    Key probe;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (key + "\\" + lcidName + "\\win32").c_str(), 0, KEY_READ, probe.put()) !=
        ERROR_SUCCESS)
      return TYPE_E_REGISTRYACCESS;
  }
  // The version key goes with everything under it; the library key once no version is left.
  if (delete_tree(HKEY_CLASSES_ROOT, key) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  std::string libKey = "TypeLib\\" + hostwin::com::guid_string(libID);
  if (!has_subkeys(libKey)) delete_tree(HKEY_CLASSES_ROOT, libKey);
  return S_OK;
}


HRESULT STDAPICALLTYPE LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib **pptlib) {
  try {
    return LoadTypeLibExBody(szFile, regkind, pptlib);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

HRESULT STDAPICALLTYPE RegisterTypeLib(ITypeLib *ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  try {
    return RegisterTypeLibBody(ptlib, szFullPath, szHelpDir);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

HRESULT STDAPICALLTYPE UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  try {
    return UnRegisterTypeLibBody(libID, wVerMajor, wVerMinor, lcid, syskind);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

}  // extern "C"
