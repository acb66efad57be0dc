/* Control library of the load-cycle test: C only, nothing of the C++ runtime. */
#include <windows.h>

__declspec(dllexport) void WINAPI PlainUse(void) { SetLastError(0); }
