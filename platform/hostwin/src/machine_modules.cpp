// Host modules: a module's handle is its load address, as on Windows, so the handle of the
// program, of a library linked by import and of one loaded at run time all come from the same
// place (dladdr's base), and compiled resources registered at load are found by handle.
#include "machine_modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <map>

namespace hostwin::machine {
namespace {

struct ModuleTable {
  std::map<HMODULE, sim::ModuleResources> resources;
  std::vector<LoadedModule> loaded;
  std::vector<std::string> dirs;
  bool dirs_set = false;
};

ModuleTable &table() {
  static ModuleTable t;
  return t;
}

// An address inside the object: where its first loaded segment starts.
const void *first_segment(const struct dl_phdr_info *info) {
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD)
      return reinterpret_cast<const void *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  return nullptr;
}

int first_object(struct dl_phdr_info *info, size_t, void *data) {
  *static_cast<const void **>(data) = first_segment(info);
  return 1;
}

struct ByName {
  const char *name;
  const void *address = nullptr;
};

int object_named(struct dl_phdr_info *info, size_t, void *data) {
  ByName *b = static_cast<ByName *>(data);
  if (!info->dlpi_name || std::string(info->dlpi_name) != b->name) return 0;
  b->address = first_segment(info);
  return b->address != nullptr;
}

}  // namespace

HMODULE main_module() {
  static HMODULE main = [] {
    const void *address = nullptr;
    dl_iterate_phdr(first_object, &address);  // the executable comes first
    return sim::module_from_address(address);
  }();
  return main;
}

HMODULE module_of_handle(void *dl_handle) {
  struct link_map *lm = nullptr;
  if (!dl_handle || dlinfo(dl_handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return nullptr;
  if (!lm->l_name || !*lm->l_name) return main_module();
  ByName b{lm->l_name};
  dl_iterate_phdr(object_named, &b);
  return b.address ? sim::module_from_address(b.address) : nullptr;
}

std::vector<LoadedModule> &loaded_modules() { return table().loaded; }

std::vector<std::string> module_dirs() {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (table().dirs_set) return table().dirs;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<size_t>(n));
  return {path.substr(0, path.rfind('/'))};
}

void unload(const LoadedModule &m) {
  std::lock_guard<std::recursive_mutex> g(lock());
  const std::string so = m.so_path;
  const HMODULE base = m.base;
  dlclose(m.dl_handle);
  if (void *still = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD)) dlclose(still);
  else table().resources.erase(base);
}

void reset_modules() {
  std::lock_guard<std::recursive_mutex> g(lock());
  for (LoadedModule &m : table().loaded)
    if (m.dl_handle && m.loaded_at_run_time) unload(m);
  table().loaded.clear();
}

}  // namespace hostwin::machine

namespace hostwin::sim {

HMODULE module_from_address(const void *address) {
  Dl_info info;
  if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

void register_module_resources(void *address_in_module, const char *source, const unsigned char *res,
                               size_t size) {
  HMODULE m = module_from_address(address_in_module);
  if (!m) return;
  std::lock_guard<std::recursive_mutex> g(machine::lock());
  machine::table().resources[m] = ModuleResources{source ? source : "", {res, res + size}};
}

const ModuleResources *module_resources(HMODULE module) {
  if (!module) module = machine::main_module();
  std::lock_guard<std::recursive_mutex> g(machine::lock());
  auto it = machine::table().resources.find(module);
  return it == machine::table().resources.end() ? nullptr : &it->second;
}

void set_module_dirs(const std::vector<std::string> &dirs) {
  std::lock_guard<std::recursive_mutex> g(machine::lock());
  machine::table().dirs = dirs;
  machine::table().dirs_set = true;
}

}  // namespace hostwin::sim
