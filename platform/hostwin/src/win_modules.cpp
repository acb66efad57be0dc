// kernel32 modules: LoadLibraryA searches the machine like Windows and loads the host library that
// a machine file's HOSTWIN-MODULE marker names; the other functions work on the module table.
#include "machine_modules.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using namespace hostwin::machine;
namespace sim = hostwin::sim;

namespace {

// A colon also ends the folder part here, so "C:X.DLL" gives "X.DLL".
std::string file_part(const std::string &path) {
  size_t p = path.find_last_of("\\/:");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// "C:\A\X.DLL" gives "C:\A", while "C:\X.DLL" gives "C:\" with its backslash, as a root needs it.
std::string folder_part(const std::string &path) {
  size_t p = path.rfind('\\');
  if (p == std::string::npos) return "";
  return p == 2 ? path.substr(0, 3) : path.substr(0, p);
}

// "example" -> "example.dll"; a trailing dot means "no extension" and is dropped.
std::string with_default_extension(const std::string &name) {
  // Only the file part is tested for a dot: "C:\A.B\X" still gets ".dll", and "X." becomes "X".
  std::string f = file_part(name);
  if (!f.empty() && f.back() == '.') return name.substr(0, name.size() - 1);
  return f.find('.') == std::string::npos ? name + ".dll" : name;
}

// Allows no path separators, so a marker can name a file inside the module folders but not a path.
// The shortest accepted name is four characters, such as "x.so".
bool plain_library_name(const std::string &s) {
  if (s.size() < 4 || s.compare(s.size() - 3, 3, ".so") != 0 || s[0] == '.') return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '+') return false;
  return true;
}

// Looks in each module folder and then one level below it before going on to the next. The first
// regular file wins, so the order of module_dirs decides between duplicates.
std::string find_library(const std::string &lib) {
  struct stat st;
  for (const std::string &dir : module_dirs()) {
    std::string direct = dir + "/" + lib;
    if (stat(direct.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return direct;
    for (const DirEntry &e : list_dir(dir)) {
      std::string p = dir + "/" + e.name + "/" + lib;
      if (e.is_dir && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    }
  }
  return "";
}

// The pointer refers to an element of loaded_modules(), so adding or erasing a module can
// invalidate it.
LoadedModule *by_base(HMODULE h) {
  for (LoadedModule &m : loaded_modules())
    if (m.base == h) return &m;
  return nullptr;
}

LoadedModule *by_file_name(const std::string &name) {
  for (LoadedModule &m : loaded_modules())
    if (iequal(m.file_name, name)) return &m;
  return nullptr;
}

// Loads the module that the machine file at `r` stands for; the error is Windows's for a file
// that is not a loadable image.
HMODULE load_machine_file(const Resolved &r, DWORD *error) {
  // Only the first line matters. A file that cannot be opened gives an empty line and ends as
  // ERROR_BAD_EXE_FORMAT.
  std::ifstream in(r.host, std::ios::binary);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  static const std::string marker = "HOSTWIN-MODULE ";
  *error = ERROR_BAD_EXE_FORMAT;
  if (line.compare(0, marker.size(), marker) != 0) return nullptr;
  std::string lib = line.substr(marker.size());
  // The caller gets the same error code for each failure from here on; the actual cause goes to
  // stderr.
  if (!plain_library_name(lib)) {
    std::fprintf(stderr, "hostwin: %s: the marker must name a library file (x.so): %s\n", r.actual.c_str(), lib.c_str());
    return nullptr;
  }
  std::string so = find_library(lib);
  if (so.empty()) {
    std::fprintf(stderr, "hostwin: %s: host library %s not found in the module folders\n", r.actual.c_str(), lib.c_str());
    return nullptr;
  }
  // RTLD_NOW makes a library with unresolved functions fail here and not at a later call.
  // RTLD_LOCAL keeps its symbols from satisfying other libraries.
  void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "hostwin: %s: %s\n", r.actual.c_str(), dlerror());
    return nullptr;
  }
  HMODULE base = module_of_handle(h);
  if (LoadedModule *m = by_base(base)) {  // the same library again under another machine name
    // dlopen counted this open separately. The table keeps one host handle per library and counts
    // users in refs, so the extra one is given back.
    dlclose(h);
    ++m->refs;
    return base;
  }
  LoadedModule m;
  m.base = base;
  m.dl_handle = h;
  m.windows_path = r.actual;
  m.file_name = file_part(r.actual);
  m.so_path = so;
  m.refs = 1;
  // Only modules with this flag are ever unloaded by FreeLibrary.
  m.loaded_at_run_time = true;
  loaded_modules().push_back(m);
  *error = 0;
  return base;
}

// A host library loaded with the program stands for a DLL linked by import, which Windows loads
// from the program's folder: libexample.so is <program folder>\example.dll.
std::string import_module_path(HMODULE h) {
  Dl_info info;
  // The handle must be the exact base of a loaded image; an address inside one is not accepted.
  if (!h || !dladdr(h, &info) || info.dli_fbase != h || !info.dli_fname) return "";
  std::string so = info.dli_fname;
  so = so.substr(so.rfind('/') + 1);
  if (so.compare(0, 3, "lib") != 0 || so.size() < 7 || so.compare(so.size() - 3, 3, ".so") != 0) return "";
  std::string program = program_path();
  std::string folder = program.empty() ? windows_dir() + "\\SYSTEM" : folder_part(program);
  // "libexample.so" has 13 characters, so 7 are taken from position 3, giving "example". The
  // length check above ensures at least one character remains.
  return folder + "\\" + so.substr(3, so.size() - 6) + ".dll";
}

std::string describe(HMODULE h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<void *>(h));
  return h ? buf : "(null)";
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) return fail(ERROR_INVALID_PARAMETER, static_cast<HMODULE>(nullptr));
  std::lock_guard<std::recursive_mutex> g(lock());
  const std::string asked = lpLibFileName;
  auto done = [&](HMODULE h, DWORD err, const std::string &where) {
    sim::record("loadlibrary", "\"" + asked + "\" -> " + (h ? where : "failed err=" + std::to_string(err)));
    if (!h) SetLastError(err);
    return h;
  };
  if (platform_fault("LoadLibraryA", asked)) return done(nullptr, ERROR_MOD_NOT_FOUND, "");
  const std::string name = with_default_extension(asked);
  std::vector<std::string> candidates;
  if (name.find_first_of("\\/:") != std::string::npos) {
    candidates.push_back(name);
  } else {
    if (LoadedModule *m = by_file_name(name)) {
      ++m->refs;
      return done(m->base, 0, m->windows_path);
    }
    // Windows Me's order: the program's folder, the current folder, the system folder, the
    // Windows folder.
    std::string program = program_path();
    if (!program.empty()) candidates.push_back(folder_part(program) + "\\" + name);
    candidates.push_back(current_dir() + "\\" + name);
    candidates.push_back(windows_dir() + "\\SYSTEM\\" + name);
    candidates.push_back(windows_dir() + "\\" + name);
  }
  for (const std::string &c : candidates) {
    Resolved r;
    DWORD err = 0;
    if (!resolve(c, &r, &err) || !r.exists || r.is_dir) continue;
    for (LoadedModule &m : loaded_modules()) {
      if (iequal(m.windows_path, r.actual)) {
        ++m.refs;
        return done(m.base, 0, m.windows_path);
      }
    }
    HMODULE h = load_machine_file(r, &err);
    return done(h, err, r.actual);
  }
  return done(nullptr, ERROR_DLL_NOT_FOUND, "");  // Windows 9x's code; NT gives 126
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> g(lock());
  LoadedModule *m = by_base(hLibModule);
  if (!m || !m->loaded_at_run_time) {
    // The program and libraries linked by import stay; anything else is not a module.
    if (hLibModule && (hLibModule == main_module() || m)) {
      sim::record("freelibrary", describe(hLibModule) + " -> TRUE");
      return TRUE;
    }
    sim::record("freelibrary", describe(hLibModule) + " -> FALSE err=6");
    return fail(ERROR_INVALID_HANDLE, FALSE);
  }
  std::string path = m->windows_path;
  if (--m->refs == 0) {
    const size_t at = static_cast<size_t>(m - loaded_modules().data());
    unload(*m);
    loaded_modules().erase(loaded_modules().begin() + static_cast<std::ptrdiff_t>(at));
  }
  sim::record("freelibrary", path + " -> TRUE");
  return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return main_module();
  std::lock_guard<std::recursive_mutex> g(lock());
  std::string name = with_default_extension(file_part(lpModuleName));
  if (LoadedModule *m = by_file_name(name)) return m->base;
  if (iequal(name, file_part(program_path()))) return main_module();
  static const char *const system[] = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                                       "comctl32.dll", "imagehlp.dll", "newdev.dll"};
  // These names share one handle, the module that contains GetModuleHandleA.
  for (const char *s : system)
    if (iequal(name, s)) return sim::module_from_address(reinterpret_cast<const void *>(&GetModuleHandleA));
  // A library linked by import: "example.dll" is the host's libexample.so.
  std::string stem = name.substr(0, name.rfind('.'));
  // Host file names are case-sensitive, so "Example.DLL" is looked up as "libexample.so".
  for (char &c : stem) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Finds a library only if it is already loaded. The reference is kept in the table for
  // GetProcAddress, and the next request for this name is answered by by_file_name.
  if (void *h = dlopen(("lib" + stem + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    LoadedModule m;
    m.base = module_of_handle(h);
    m.dl_handle = h;
    std::string program = program_path();
    m.file_name = name;
    m.windows_path = (program.empty() ? windows_dir() + "\\SYSTEM" : folder_part(program)) + "\\" + name;
    m.refs = 1;
    loaded_modules().push_back(m);
    return m.base;
  }
  return fail(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (platform_fault("GetModuleFileNameA")) return fail(ERROR_ACCESS_DENIED, 0u);
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (!hModule || hModule == main_module()) {
      path = program_path();
    } else if (LoadedModule *m = by_base(hModule)) {
      path = m->windows_path;
    } else if (hModule == sim::module_from_address(reinterpret_cast<const void *>(&GetModuleHandleA))) {
      path = windows_dir() + "\\SYSTEM\\KERNEL32.DLL";
    } else {
      path = import_module_path(hModule);
    }
  }
  if (path.empty()) return fail(ERROR_MOD_NOT_FOUND, 0u);
  if (!lpFilename || nSize == 0) return fail(ERROR_INSUFFICIENT_BUFFER, 0u);
  if (path.size() < nSize) {
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  // Cut to the buffer and terminated, as current Windows does.
  std::memcpy(lpFilename, path.data(), nSize - 1);
  // With nSize 8, the 10-character path "C:\A\X.EXE" leaves 7 characters and the terminator, and
  // the call returns 8.
  lpFilename[nSize - 1] = '\0';
  return fail(ERROR_INSUFFICIENT_BUFFER, nSize);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName) return fail(ERROR_INVALID_PARAMETER, static_cast<FARPROC>(nullptr));
  if (IS_INTRESOURCE(lpProcName)) return fail(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
  void *handle = nullptr;
  bool own = false;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (!hModule || hModule == main_module()) {
      handle = dlopen(nullptr, RTLD_NOW);
      own = true;
    } else if (LoadedModule *m = by_base(hModule)) {
      handle = m->dl_handle;
    }
  }
  // The system libraries are the simulation itself: what it does not provide is not modelled.
  if (!handle && hModule == sim::module_from_address(reinterpret_cast<const void *>(&GetModuleHandleA))) {
    handle = dlopen(nullptr, RTLD_NOW);
    own = true;
    void *sym = dlsym(handle, lpProcName);
    dlclose(handle);
    if (!sym) hostwin::sim::unsupported("GetProcAddress", std::string("system function ") + lpProcName);
    return reinterpret_cast<FARPROC>(sym);
  }
  if (!handle) return fail(ERROR_INVALID_HANDLE, static_cast<FARPROC>(nullptr));
  void *sym = dlsym(handle, lpProcName);
  if (own) dlclose(handle);
  if (!sym) return fail(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
  return reinterpret_cast<FARPROC>(sym);
}

}  // extern "C"
