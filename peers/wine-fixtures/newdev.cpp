// Stand-in for newdev.dll, placed in a program's folder (and loaded with
// WINEDLLOVERRIDES="newdev=n,b") where a test needs the driver update to fail: Wine's own
// newdev reports success even without a device.
//
// The outcome per hardware id is staged in the registry, key
// HKLM\Software\Patchwell\Stand-ins, value "newdev.<hardware id>" (REG_SZ):
//   "ok"          success, no restart needed
//   "ok reboot"   success, *bRebootRequired set to TRUE
//   "fail <code>" failure with that last error (decimal, or 0x hex)
// An id with nothing staged fails with ERROR_NO_SUCH_DEVINST, as for a device not present.
// Every call is appended to newdev.log beside the DLL: hwid="..." inf="..." flags=0x1 -> result.
#include "fixture_log.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kStageKey[] = "Software\\Patchwell\\Stand-ins";
const DWORD kKnownFlags = 0x00000007;  // INSTALLFLAG_FORCE | _READONLY | _NONINTERACTIVE
const DWORD kNoSuchDevinst = 0xE000020B;  // ERROR_NO_SUCH_DEVINST

std::string Staged(const char* hardwareId)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStageKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::string();
    char value[128] = "";
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const std::string name = std::string("newdev.") + hardwareId;
    const LONG rc = RegQueryValueExA(key, name.c_str(), NULL, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    value[size < sizeof value ? size : sizeof value - 1] = '\0';
    return value;
}

BOOL Finish(const std::string& call, const std::string& result, DWORD error, BOOL ok)
{
    fixture::Append("newdev.log", call + " -> " + result);
    SetLastError(error);
    return ok;
}

}  // namespace

extern "C" BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardwareId, LPCSTR fullInfPath,
                                                          DWORD installFlags, PBOOL rebootRequired)
{
    char flags[16];
    wsprintfA(flags, "0x%lx", installFlags);
    const std::string call = std::string("hwid=\"") + (hardwareId ? hardwareId : "(null)") + "\" inf=\"" +
                             (fullInfPath ? fullInfPath : "(null)") + "\" flags=" + flags;
    if (hardwareId == NULL || fullInfPath == NULL)
        return Finish(call, "fail 87", ERROR_INVALID_PARAMETER, FALSE);
    if (installFlags & ~kKnownFlags)
        return Finish(call, "fail 1004", ERROR_INVALID_FLAGS, FALSE);

    const std::string staged = Staged(hardwareId);
    if (staged == "ok" || staged == "ok reboot") {
        if (rebootRequired != NULL)
            *rebootRequired = staged == "ok reboot";
        return Finish(call, staged, ERROR_SUCCESS, TRUE);
    }
    if (staged.compare(0, 5, "fail ") == 0) {
        const DWORD code = std::strtoul(staged.c_str() + 5, NULL, 0);
        return Finish(call, staged, code, FALSE);
    }
    return Finish(call, staged.empty() ? "fail (not staged)" : "fail (bad stage \"" + staged + "\")",
                  kNoSuchDevinst, FALSE);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
