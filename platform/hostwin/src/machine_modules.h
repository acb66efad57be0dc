// The module table shared by the machine core and kernel32's module functions.
#pragma once
#include "machine_internal.h"

namespace hostwin::machine {

struct LoadedModule {
  HMODULE base = nullptr;
  void *dl_handle = nullptr;
  std::string windows_path;  // where the module lies on the machine
  std::string file_name;     // "example.dll"
  std::string so_path;       // the host library
  unsigned refs = 0;
  bool loaded_at_run_time = false;  // by LoadLibraryA (else linked by import: never unloaded)
};

HMODULE main_module();
HMODULE module_of_handle(void *dl_handle);
// Table of modules known by name; the caller holds lock().
std::vector<LoadedModule> &loaded_modules();
std::vector<std::string> module_dirs();
// Closes a library that LoadLibraryA loaded; its resources go unless it stays loaded otherwise.
void unload(const LoadedModule &m);

}  // namespace hostwin::machine
