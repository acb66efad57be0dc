// Reads and stages registry keys for tests through the Win32 registry API alone, so that the
// same checks run over the host's registry and the real one. Paths name their root in full:
// "HKEY_CLASSES_ROOT\\CLSID\\{...}".
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace regprobe {

struct Value {
  std::string name;  // "" is the key's default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

bool KeyExists(const std::string &path);
bool GetValue(const std::string &keyPath, const std::string &valueName, Value *out);
// REG_SZ values only, without the terminating zero.
bool GetString(const std::string &keyPath, const std::string &valueName, std::string *out);
std::vector<std::string> Subkeys(const std::string &path);
std::vector<Value> Values(const std::string &path);

// Creates the key where needed and sets a REG_SZ value ("" is the default value).
bool SetString(const std::string &keyPath, const std::string &valueName, const std::string &data);
// Removes the key and everything below it; a missing key is no error.
void DeleteTree(const std::string &path);

}  // namespace regprobe
