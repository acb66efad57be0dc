// Windows build of the module's outside-client test: the POSIX loading calls it makes, over
// LoadLibrary, GetProcAddress and FreeLibrary, and realpath over GetFullPathName.
#pragma once
#include <windows.h>

#define RTLD_NOW 2
#define RTLD_LOCAL 0

void *dlopen(const char *file, int mode);
void *dlsym(void *module, const char *name);
int dlclose(void *module);
const char *dlerror();
char *realpath(const char *path, char *resolved);
