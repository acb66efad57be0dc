// A module's compiled resources (the .res the resource compiler made of its .rc), as the host
// build reads them: the same bytes that the Windows binary carries.
#pragma once
#include <hostwin/base.h>

#include <string>
#include <vector>

namespace hostwin::res {

// A resource type or name: a number, or a name (upper case, as the resource compiler stores names).
struct Id {
  bool is_number = true;
  WORD number = 0;
  std::string text;
  bool operator==(const Id &o) const {
    return is_number == o.is_number && (is_number ? number == o.number : text == o.text);
  }
};
// "MAKEINTRESOURCE(n)", "#n" or a name, as Win32 functions receive it.
Id id_from_arg(LPCSTR arg);

struct Resource {
  Id type, name;
  WORD language = 0;
  std::vector<BYTE> data;
};

// Reads a .res file: every resource in file order. False with a message for anything that is not
// a well-formed .res (a truncated header or data, a bad name, a size beyond the end).
bool parse(const BYTE *bytes, size_t size, std::vector<Resource> *out, std::string *error);

// The resources of a module (cached); null when the module registered none. Resources that do not
// read end the run loudly: that is a build fault, not a runtime condition.
const std::vector<Resource> *module_resources(HMODULE module);

// One resource of a module (a null module is the program's). Null with the last error set as
// FindResource sets it: no resources, no resource of that type, none of that name.
const Resource *find(HMODULE module, LPCSTR type, LPCSTR name);

// A string of the module's string table, as LoadString gives it; false with the last error set.
bool string(HMODULE module, UINT id, std::string *text);

}  // namespace hostwin::res
