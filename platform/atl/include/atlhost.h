// Host build only: how a module built on our ATL finds what the Windows build links in as
// resources (the REGISTRY script, the TYPELIB) and its own file name, and how its DllMain is
// run at load and unload. atl_host_module() in CMake generates the glue that calls these.
#pragma once
#include <windows.h>

#include <string>

// Records that `module` carries a resource of `type` and `id` whose content is the file `path`.
void AtlHostAddResource(HINSTANCE module, const char *type, int id, const char *path);
// The file behind a resource recorded above, or "" when the module has none.
std::string AtlHostResourceFile(HINSTANCE module, const char *type, int id);
// The full path of the loaded file (shared library or program) that starts at `module`.
std::string AtlHostModuleFileName(HINSTANCE module);
// The module handle of the loaded file that contains `address`: its load address.
HINSTANCE AtlHostModuleFromAddress(const void *address);
