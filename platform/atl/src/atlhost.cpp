// Host stand-ins for a module's resources and file name (see atlhost.h).
#include <atlhost.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <tuple>

namespace {

using ResourceKey = std::tuple<HINSTANCE, std::string, int>;

std::mutex &resource_lock() {
  static std::mutex m;
  return m;
}
std::map<ResourceKey, std::string> &resources() {
  static std::map<ResourceKey, std::string> r;
  return r;
}

}  // namespace

void AtlHostAddResource(HINSTANCE module, const char *type, int id, const char *path) {
  std::lock_guard<std::mutex> lock(resource_lock());
  resources()[ResourceKey(module, type, id)] = path;
}

std::string AtlHostResourceFile(HINSTANCE module, const char *type, int id) {
  std::lock_guard<std::mutex> lock(resource_lock());
  auto it = resources().find(ResourceKey(module, type, id));
  return it == resources().end() ? std::string() : it->second;
}

std::string AtlHostModuleFileName(HINSTANCE module) {
  Dl_info info{};
  if (module == nullptr || dladdr(reinterpret_cast<void *>(module), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  char full[PATH_MAX];
  if (info.dli_fname[0] != '\0' && realpath(info.dli_fname, full) != nullptr) return full;
  // The main program may be named by nothing or by a relative argv[0].
  if (realpath("/proc/self/exe", full) != nullptr) return full;
  return info.dli_fname;
}

HINSTANCE AtlHostModuleFromAddress(const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return reinterpret_cast<HINSTANCE>(info.dli_fbase);
}
