// Stand-in for newdev.dll, placed in a program's folder (and loaded with
// WINEDLLOVERRIDES="newdev=n,b") where a test needs the driver update to fail: Wine's own
// newdev reports success even without a device.
//
// The outcome per hardware id is staged in the registry, key HKLM\Software\Stand-ins, value
// "newdev.<hardware id>" (REG_SZ), as the host simulation's newdev reads it (peers/README.md):
//   "ok"          success
//   "fail"        failure with last error 0
//   "fail <code>" failure with that last error (decimal, or 0x hex)
// As on Windows and in the host simulation, unknown flags fail with ERROR_INVALID_FLAGS and a
// missing INF file with ERROR_FILE_NOT_FOUND before the id is looked at; an id with nothing
// staged fails with ERROR_NO_SUCH_DEVINST, as for a device not present.
// Every call is appended to newdev.log beside the DLL in the host transcript's "driver" form:
//   hwid="USB\VID_0C5E&PID_0917" inf="E:\PATCH\cv74sti.inf" flags=1 -> FALSE err=1004
#include "fixture_log.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kStageKey[] = "Software\\Stand-ins";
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

std::string ErrorText(DWORD error)
{
    char buf[16];
    wsprintfA(buf, error < 0x10000 ? "%lu" : "0x%08lX", error);
    return buf;
}

}  // namespace

extern "C" BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardwareId, LPCSTR fullInfPath,
                                                          DWORD installFlags, PBOOL rebootRequired)
{
    if (rebootRequired != NULL)
        *rebootRequired = FALSE;
    DWORD error = 0;
    bool ok = false;
    if (hardwareId == NULL || *hardwareId == '\0' || fullInfPath == NULL) {
        error = ERROR_INVALID_PARAMETER;
    } else if (installFlags & ~kKnownFlags) {
        error = ERROR_INVALID_FLAGS;
    } else {
        const DWORD attributes = GetFileAttributesA(fullInfPath);
        const std::string staged = Staged(hardwareId);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = ERROR_FILE_NOT_FOUND;
        } else if (staged == "ok") {
            ok = true;
        } else if (staged == "fail") {
            error = 0;
        } else if (staged.compare(0, 5, "fail ") == 0) {
            error = std::strtoul(staged.c_str() + 5, NULL, 0);
        } else {
            error = kNoSuchDevinst;
        }
    }
    char flags[16];
    wsprintfA(flags, "%lu", installFlags);
    fixture::Append("newdev.log", std::string("hwid=\"") + (hardwareId ? hardwareId : "") + "\" inf=\"" +
                                      (fullInfPath ? fullInfPath : "") + "\" flags=" + flags +
                                      (ok ? " -> TRUE" : " -> FALSE") + " err=" + ErrorText(error));
    SetLastError(error);
    return ok ? TRUE : FALSE;
}
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
