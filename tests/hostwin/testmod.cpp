// A library standing in for a DLL in the module tests.
#include <windows.h>

extern "C" DECLSPEC_EXPORT int hostwin_testmod_answer() { return 42; }
