// The registrar: applies or reverses a registration script (an .rgs, resource type REGISTRY).
//
// One parser serves both directions, switched by a flag. Registering creates every listed key
// and value (ForceRemove first deletes an existing key with everything below it; Delete only
// deletes). Unregistering deletes every listed key with its subtree except those marked NoRemove,
// whose listed children are visited instead; a `val` under such a key loses just that value.
// Replacements (%MODULE%, %NAME% from the map entries, %% for a percent sign) are expanded
// inside tokens, after quoting, so a replacement text can never change the script's structure.
// A registration that fails is taken back: the registry is left as it was found (atlundo.h).
#include <atlbase.h>

#include "atlundo.h"

#ifndef _WIN32
#include <atlhost.h>
#include <hostwin/com.h>

#include <fstream>
#endif

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using atl_detail::UniqueKey;

bool equals_nocase(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

struct Token {
  enum Kind { End, Open, Close, Equals, Word, Quoted } kind = End;
  std::string text;
};

// Registering notes each change in `undo` before it makes it (see atlundo.h); unregistering
// takes `undo` null.
class Parser {
 public:
  Parser(const std::string &script, const std::map<std::string, std::string> &replacements,
         atl_detail::RegistryUndo *undo)
      : m_text(script), m_repl(replacements), m_register(undo != nullptr), m_undo(undo) {}

  HRESULT Run() {
    if (!Next()) return DISP_E_EXCEPTION;
    while (m_tok.kind != Token::End) {
      if (m_tok.kind != Token::Word && m_tok.kind != Token::Quoted) return DISP_E_EXCEPTION;
      m_root = RootKey(m_tok.text);
      if (m_root == nullptr) return DISP_E_EXCEPTION;
      if (!Next() || m_tok.kind != Token::Open) return DISP_E_EXCEPTION;
      HRESULT hr = Keys(m_root, std::string(), true, false);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  static HKEY RootKey(const std::string &name) {
    if (equals_nocase(name, "HKCR") || equals_nocase(name, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (equals_nocase(name, "HKCU") || equals_nocase(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (equals_nocase(name, "HKLM") || equals_nocase(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (equals_nocase(name, "HKU") || equals_nocase(name, "HKEY_USERS")) return HKEY_USERS;
    return nullptr;
  }

  // Called with the current token on '{'; returns with the token after the matching '}'.
  // `path` is the parent's path from the root. `apply` false parses a block whose key is gone or
  // being deleted as a whole. `fresh`: the registration made the parent, so what it writes below
  // goes with the parent and needs no note of its own.
  HRESULT Keys(HKEY parent, const std::string &path, bool apply, bool fresh) {
    if (!Next()) return DISP_E_EXCEPTION;
    while (m_tok.kind != Token::Close) {
      if (m_tok.kind != Token::Word && m_tok.kind != Token::Quoted) return DISP_E_EXCEPTION;
      HRESULT hr = Entry(parent, path, apply, fresh);
      if (FAILED(hr)) return hr;
    }
    return Next() ? S_OK : DISP_E_EXCEPTION;
  }

  LONG SetValue(HKEY key, const std::string &path, bool fresh, LPCSTR name, DWORD type,
                const std::vector<BYTE> &data) {
    if (fresh) return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    return m_undo->SetValue(key, m_root, path, name, type, data.data(), static_cast<DWORD>(data.size()));
  }

  HRESULT Entry(HKEY parent, const std::string &parentPath, bool apply, bool fresh) {
    enum { Normal, ForceRemove, NoRemove, Delete, Val } mode = Normal;
    if (m_tok.kind == Token::Word) {
      if (equals_nocase(m_tok.text, "ForceRemove")) mode = ForceRemove;
      else if (equals_nocase(m_tok.text, "NoRemove")) mode = NoRemove;
      else if (equals_nocase(m_tok.text, "Delete")) mode = Delete;
      else if (equals_nocase(m_tok.text, "Val")) mode = Val;
      if (mode != Normal && !Next()) return DISP_E_EXCEPTION;
    }
    if (m_tok.kind != Token::Word && m_tok.kind != Token::Quoted) return DISP_E_EXCEPTION;
    std::string name = m_tok.text;
    if (!Next()) return DISP_E_EXCEPTION;

    bool hasValue = false;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    if (m_tok.kind == Token::Equals) {
      HRESULT hr = ValueSpec(&type, &data);
      if (FAILED(hr)) return hr;
      hasValue = true;
    }

    if (mode == Val) {
      if (!hasValue || m_tok.kind == Token::Open) return DISP_E_EXCEPTION;
      if (!apply) return S_OK;
      if (!m_register) {
        RegDeleteValueA(parent, name.c_str());
        return S_OK;
      }
      LONG rc = SetValue(parent, parentPath, fresh, name.c_str(), type, data);
      return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
    }

    // A key's name may hold several levels ("A\\B"): each is made, and noted, on its own.
    std::vector<std::string> levels;
    for (size_t from = 0;;) {
      size_t sep = name.find('\\', from);
      levels.push_back(name.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
      if (sep == std::string::npos) break;
      from = sep + 1;
    }
    for (const std::string &level : levels)
      if (level.empty()) return DISP_E_EXCEPTION;
    std::string path = parentPath.empty() ? name : parentPath + "\\" + name;

    UniqueKey key;
    bool childApply = false, childFresh = false;
    if (apply && m_register) {
      if ((mode == ForceRemove || mode == Delete) && !fresh) {
        LONG rc = m_undo->RemoveTree(parent, name, m_root, path);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
      }
      if (mode != Delete) {
        HKEY at = parent;
        std::string atPath = parentPath;
        childFresh = fresh;
        for (const std::string &level : levels) {
          atPath = atPath.empty() ? level : atPath + "\\" + level;
          UniqueKey next;
          LONG rc = ERROR_SUCCESS;
          if (childFresh) {
            rc = RegCreateKeyExA(at, level.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 next.put(), nullptr);
          } else {
            bool created = false;
            rc = m_undo->CreateKey(at, level, m_root, atPath, next.put(), &created);
            childFresh = created;
          }
          if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
          key.reset(next.release());
          at = key.get();
        }
        if (hasValue) {
          LONG rc = SetValue(key.get(), path, childFresh, nullptr, type, data);
          if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        }
        childApply = true;
      }
    } else if (apply) {
      if (mode == NoRemove) {
        childApply = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS;
      } else {
        LONG rc = atl_detail::DeleteTree(parent, name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
      }
    }
    if (m_tok.kind == Token::Open) return Keys(key.get(), path, childApply, childFresh);
    return S_OK;
  }

  // Called on '='; leaves the token after the value.
  HRESULT ValueSpec(DWORD *type, std::vector<BYTE> *data) {
    if (!Next() || m_tok.kind != Token::Word) return DISP_E_EXCEPTION;
    std::string kind = m_tok.text;
    if (!Next() || (m_tok.kind != Token::Quoted && m_tok.kind != Token::Word)) return DISP_E_EXCEPTION;
    const std::string &text = m_tok.text;
    if (equals_nocase(kind, "s")) {
      *type = REG_SZ;
      data->assign(text.begin(), text.end());
      data->push_back(0);
    } else if (equals_nocase(kind, "d")) {
      char *end = nullptr;
      unsigned long long v = std::strtoull(text.c_str(), &end, 0);
      if (text.empty() || *end != '\0' || v > 0xFFFFFFFFull) return DISP_E_EXCEPTION;
      DWORD dw = static_cast<DWORD>(v);
      *type = REG_DWORD;
      data->resize(sizeof dw);
      std::memcpy(data->data(), &dw, sizeof dw);
    } else if (equals_nocase(kind, "b")) {
      if (text.size() % 2 != 0) return DISP_E_EXCEPTION;
      *type = REG_BINARY;
      data->clear();
      for (size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
          return DISP_E_EXCEPTION;
        data->push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
      }
    } else {
      return DISP_E_EXCEPTION;
    }
    return Next() ? S_OK : DISP_E_EXCEPTION;
  }

  // Expands %NAME% at m_pos (just past the first '%') into out; false on an unknown name.
  bool Replacement(std::string *out) {
    size_t close = m_text.find('%', m_pos);
    if (close == std::string::npos) return false;
    std::string name = m_text.substr(m_pos, close - m_pos);
    m_pos = close + 1;
    if (name.empty()) {
      *out += '%';
      return true;
    }
    for (const auto &r : m_repl)
      if (equals_nocase(name, r.first.c_str())) {
        *out += r.second;
        return true;
      }
    return false;
  }

  bool Next() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    m_tok = Token();
    if (m_pos >= m_text.size()) return true;
    char c = m_text[m_pos];
    // A brace that opens a GUID ("{F6AB...}") begins a key name, not a block.
    if (c == '{' && m_pos + 1 < m_text.size() && std::isxdigit(static_cast<unsigned char>(m_text[m_pos + 1]))) {
      size_t close = m_text.find('}', m_pos);
      if (close == std::string::npos) return false;
      m_tok.kind = Token::Word;
      m_tok.text = m_text.substr(m_pos, close + 1 - m_pos);
      m_pos = close + 1;
      return true;
    }
    if (c == '{' || c == '}' || c == '=') {
      m_tok.kind = c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Equals;
      ++m_pos;
      return true;
    }
    if (c == '\'') {
      m_tok.kind = Token::Quoted;
      ++m_pos;
      for (;;) {
        if (m_pos >= m_text.size()) return false;
        char ch = m_text[m_pos++];
        if (ch == '\'') {
          if (m_pos < m_text.size() && m_text[m_pos] == '\'') {
            m_tok.text += '\'';
            ++m_pos;
            continue;
          }
          return true;
        }
        if (ch == '%') {
          if (!Replacement(&m_tok.text)) return false;
          continue;
        }
        m_tok.text += ch;
      }
    }
    m_tok.kind = Token::Word;
    while (m_pos < m_text.size()) {
      char ch = m_text[m_pos];
      if (std::isspace(static_cast<unsigned char>(ch)) || ch == '{' || ch == '}' || ch == '=' || ch == '\'') break;
      ++m_pos;
      if (ch == '%') {
        if (!Replacement(&m_tok.text)) return false;
        continue;
      }
      m_tok.text += ch;
    }
    return true;
  }

  const std::string &m_text;
  const std::map<std::string, std::string> &m_repl;
  bool m_register;
  atl_detail::RegistryUndo *m_undo;
  HKEY m_root = nullptr;
  size_t m_pos = 0;
  Token m_tok;
};

std::string narrow_text(LPCOLESTR s) {
#ifdef _WIN32
  std::string out;
  if (s == nullptr) return out;
  int n = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, s, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
#else
  return hostwin::com::narrow(s);
#endif
}

HRESULT load_script(_ATL_MODULE *pM, LPCOLESTR lpszRes, std::string *script, std::string *modulePath) {
  if (!IS_INTRESOURCE(lpszRes)) return E_INVALIDARG;  // scripts are named by number
  int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpszRes));
#ifdef _WIN32
  HRSRC hRes = FindResourceA(pM->m_hInstResource, MAKEINTRESOURCEA(id), "REGISTRY");
  if (hRes == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL hData = LoadResource(pM->m_hInstResource, hRes);
  DWORD size = SizeofResource(pM->m_hInstResource, hRes);
  const char *text = hData ? static_cast<const char *>(LockResource(hData)) : nullptr;
  if (text == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  script->assign(text, size);
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(pM->m_hInst, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  modulePath->assign(path, n);
#else
  std::string file = AtlHostResourceFile(pM->m_hInstResource, "REGISTRY", id);
  if (file.empty()) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  // Read at its size: a stream that copies into a string reports running out of memory as a
  // short read.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  std::streamoff size = in.tellg();
  if (size < 0) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  script->resize(static_cast<size_t>(size));
  if (!in.seekg(0) || !in.read(&(*script)[0], size)) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  *modulePath = AtlHostModuleFileName(pM->m_hInst);
  if (modulePath->empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
#endif
  return S_OK;
}

}  // namespace

ATLAPI AtlModuleUpdateRegistryFromResourceD(_ATL_MODULE *pM, LPCOLESTR lpszRes, BOOL bRegister,
                                            struct _ATL_REGMAP_ENTRY *pMapEntries, IRegistrar *pReg) {
  if (pM == nullptr || pM->cbSize != sizeof(_ATL_MODULE)) return E_INVALIDARG;
  if (pReg != nullptr) return E_NOTIMPL;  // only our own registrar exists
  // A registration that fails is taken back (unless an outer registration, which it is part
  // of, takes it back with the rest); an unregistration that fails stops where it failed.
  atl_detail::RegistryTransaction transaction;
  try {
    std::string script, modulePath;
    HRESULT hr = load_script(pM, lpszRes, &script, &modulePath);
    if (FAILED(hr)) return hr;
    std::map<std::string, std::string> replacements;
    replacements["MODULE"] = modulePath;
    for (_ATL_REGMAP_ENTRY *e = pMapEntries; e != nullptr && e->szKey != nullptr; ++e)
      replacements[narrow_text(e->szKey)] = narrow_text(e->szData);
    hr = Parser(script, replacements, bRegister ? &transaction.Journal() : nullptr).Run();
    if (SUCCEEDED(hr)) transaction.Commit();
    return hr;
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}
