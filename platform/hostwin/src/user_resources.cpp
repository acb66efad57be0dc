// Compiled resources: the .res file of a module, read the way the loader reads a PE's resources.
#include "user_internal.h"

#include <hostwin/resources.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace hostwin::res {
namespace {

// A .res file is a run of entries, each a header and its data, both DWORD-aligned:
//   DWORD DataSize, HeaderSize; type and name (0xFFFF + ordinal, or a UTF-16 string); DWORD-aligned;
//   DWORD DataVersion; WORD MemoryFlags, LanguageId; DWORD Version, Characteristics.
class Reader {
 public:
  Reader(const BYTE *bytes, size_t size) : p_(bytes), size_(size) {}

  bool done() const { return at_ >= size_; }
  size_t at() const { return at_; }

  bool dword(DWORD *out) {
    WORD lo, hi;
    if (!word(&lo) || !word(&hi)) return false;
    *out = lo | (static_cast<DWORD>(hi) << 16);
    return true;
  }
  bool word(WORD *out) {
    if (size_ - at_ < 2) return false;
    *out = static_cast<WORD>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool id(Id *out) {
    WORD first;
    if (!word(&first)) return false;
    if (first == 0xFFFF) {
      out->is_number = true;
      return word(&out->number);
    }
    out->is_number = false;
    std::u16string s;
    for (WORD c = first; c != 0;) {
      s += static_cast<char16_t>(c);
      if (!word(&c)) return false;
    }
    out->text = user::detail::narrow(s);
    return true;
  }
  bool skip(size_t n) {
    if (size_ - at_ < n) return false;
    at_ += n;
    return true;
  }
  void align4() { at_ = std::min(size_, (at_ + 3) & ~size_t(3)); }
  const BYTE *here() const { return p_ + at_; }

 private:
  const BYTE *p_;
  size_t size_;
  size_t at_ = 0;
};

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Of the languages a resource comes in, the system's is taken, then one of its primary language,
// then the neutral one, then US English, then the first in the file, as FindResource does.
int language_rank(WORD language) {
  const LANGID system = GetSystemDefaultLangID();
  if (language == system) return 0;
  if (PRIMARYLANGID(language) == PRIMARYLANGID(system)) return 1;
  if (PRIMARYLANGID(language) == LANG_NEUTRAL) return 2;
  return language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) ? 3 : 4;
}

const Resource *find_in(const std::vector<Resource> &all, const Id &type, const Id &name) {
  bool any_of_type = false;
  const Resource *best = nullptr;
  for (const Resource &r : all) {
    if (!(r.type == type)) continue;
    any_of_type = true;
    if (r.name == name && (!best || language_rank(r.language) < language_rank(best->language))) best = &r;
  }
  if (!best) SetLastError(any_of_type ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return best;
}

}  // namespace

Id id_from_arg(LPCSTR arg) {
  Id n;
  if (IS_INTRESOURCE(arg)) {
    n.number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(arg));
    return n;
  }
  if (arg[0] == '#') {
    n.number = static_cast<WORD>(std::strtoul(arg + 1, nullptr, 10));
    return n;
  }
  n.is_number = false;
  n.text = upper(arg);
  return n;
}

bool parse(const BYTE *bytes, size_t size, std::vector<Resource> *out, std::string *error) {
  std::vector<Resource> all;
  Reader r(bytes, size);
  while (!r.done()) {
    size_t start = r.at();
    DWORD data_size, header_size, data_version, version, characteristics;
    WORD flags;
    Resource res;
    bool ok = r.dword(&data_size) && r.dword(&header_size) && r.id(&res.type) && r.id(&res.name);
    r.align4();
    ok = ok && r.dword(&data_version) && r.word(&flags) && r.word(&res.language) && r.dword(&version) &&
         r.dword(&characteristics);
    if (!ok || r.at() - start > header_size) {
      *error = "truncated resource header at offset " + std::to_string(start);
      return false;
    }
    r = Reader(bytes, size);
    if (!r.skip(start + header_size) || size - r.at() < data_size) {
      *error = "resource data beyond the end at offset " + std::to_string(start);
      return false;
    }
    res.data.assign(r.here(), r.here() + data_size);
    r.skip(data_size);
    r.align4();
    // The file opens with an empty entry (type 0) that marks it as 32-bit.
    if (!(res.type.is_number && res.type.number == 0)) all.push_back(std::move(res));
  }
  *out = std::move(all);
  return true;
}

const std::vector<Resource> *module_resources(HMODULE module) {
  const sim::ModuleResources *mod = sim::module_resources(module);
  if (!mod) return nullptr;
  // Keyed by the registration record, which lives as long as its module; a module loaded again
  // may reuse the record's address with other bytes.
  static std::map<const sim::ModuleResources *, std::pair<std::vector<unsigned char>, std::vector<Resource>>> cache;
  auto &slot = cache[mod];
  if (slot.first != mod->bytes) {
    std::string error;
    if (!parse(mod->bytes.data(), mod->bytes.size(), &slot.second, &error))
      sim::unsupported("compiled resources", mod->source + ": " + error);
    slot.first = mod->bytes;
  }
  return &slot.second;
}

const Resource *find(HMODULE module, LPCSTR type, LPCSTR name) {
  if (!module) module = GetModuleHandleA(nullptr);
  const std::vector<Resource> *all = module_resources(module);
  if (!all) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), nullptr;
  return find_in(*all, id_from_arg(type), id_from_arg(name));
}

bool string(HMODULE module, UINT id, std::string *text) {
  // Strings come in blocks of sixteen, block n + 1 holding ids 16n..16n+15, each a count of
  // UTF-16 units and the units; an absent string has count 0.
  const Resource *block = find(module, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1));
  if (!block) return false;
  size_t at = 0;
  const std::vector<BYTE> &d = block->data;
  for (UINT index = 0;; ++index) {
    if (d.size() - at < 2) break;
    WORD count = static_cast<WORD>(d[at] | (d[at + 1] << 8));
    at += 2;
    if ((d.size() - at) / 2 < count) break;
    if (index == (id & 15)) {
      if (count == 0) break;
      std::u16string s;
      for (WORD i = 0; i < count; ++i) s += static_cast<char16_t>(d[at + 2 * i] | (d[at + 2 * i + 1] << 8));
      *text = user::detail::narrow(s);
      return true;
    }
    at += 2 * size_t(count);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return false;
}

}  // namespace hostwin::res
