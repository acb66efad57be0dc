/* Entry point of our DLLs: the C runtime's own, and once it has finished an unload (DllMain,
 * static destructors, the unwinder's deregistration), the release of what the runtime still
 * holds (win9x-runtime.c). Nothing of the module runs after that. */
#include <windows.h>

BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);
void pw_runtime_release(void);

BOOL WINAPI PwDllEntry(HANDLE instance, DWORD reason, LPVOID reserved)
{
    BOOL result = DllMainCRTStartup(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH)
        pw_runtime_release();
    return result;
}
