// A trivial DLL, exported by name and ordinal through a .def file: proves that a DLL of ours
// loads with the static runtime, that C++ exceptions unwind inside it, and that the exports
// come out undecorated.
#include <windows.h>

#include <stdexcept>
#include <string>

extern "C" int WINAPI PwPlainAnswer(void)
{
    try {
        throw std::runtime_error(std::string(42, 'x'));
    } catch (const std::exception& e) {
        return static_cast<int>(std::string(e.what()).size());
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
