// Calls an export of a DLL that takes no arguments and returns an HRESULT (DllRegisterServer,
// DllUnregisterServer, DllCanUnloadNow) and prints the result as 0x%08lX; exit status 0 when
// the call was made, 1 when the DLL or the export could not be found.
//
//   dllcall.exe DLL EXPORT [-coinit]
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: dllcall DLL EXPORT [-coinit]\n");
        return 2;
    }
    const bool coinit = argc > 3 && std::strcmp(argv[3], "-coinit") == 0;
    if (coinit && FAILED(CoInitialize(NULL))) {
        std::fprintf(stderr, "dllcall: CoInitialize failed\n");
        return 1;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        std::fprintf(stderr, "dllcall: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    typedef HRESULT(STDAPICALLTYPE * Entry)(void);
    Entry entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, argv[2])));
    if (entry == NULL) {
        std::fprintf(stderr, "dllcall: %s has no export %s\n", argv[1], argv[2]);
        return 1;
    }
    const HRESULT hr = entry();
    std::printf("0x%08lX\n", static_cast<unsigned long>(hr));
    FreeLibrary(dll);
    if (coinit)
        CoUninitialize();
    return 0;
}
