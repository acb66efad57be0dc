// Deliberately imports a Unicode-only kernel32 call: pe_check must reject this DLL.
#include <windows.h>

extern "C" __declspec(dllexport) HANDLE WINAPI PwBadOpen(const wchar_t* path)
{
    return CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
}
