// Windows build of the module's test suite: the host registry's inspection helpers, over the
// real registry API. Key paths name their root in full ("HKEY_CLASSES_ROOT\\CLSID").
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace hostwin {
namespace reg {

struct Value {
  std::string name;  // "" is the key's default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// The real registry cannot be emptied: removes the keys that load_reg_text made.
void reset();
// Keys and string values in REGEDIT4 form ([key], @="..." and "name"="..."); false and a
// reason for anything else.
bool load_reg_text(const std::string &text, std::string *error = nullptr);

bool key_exists(const std::string &path);
bool get_value(const std::string &keyPath, const std::string &valueName, Value *out);
// REG_SZ values only.
bool get_string(const std::string &keyPath, const std::string &valueName, std::string *out);
std::vector<std::string> subkeys(const std::string &path);
std::vector<Value> values(const std::string &path);

// Handles of the process cannot be listed through the registry API: always 0 here, so the
// leak check of open keys is the host build's alone.
size_t open_handle_count();

}  // namespace reg
}  // namespace hostwin
