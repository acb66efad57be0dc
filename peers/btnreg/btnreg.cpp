// btnreg.dll stand-in: records each registration in the registry, where tests and the run's
// report can read it back:
//   HKEY_LOCAL_MACHINE\Software\Patchwell\Buttons\<registration name>: LaunchKind (REG_DWORD),
//   LaunchName, CommandLine, EventGUID (REG_SZ); value Refreshes (REG_DWORD) counts RefreshSTIMON.
#include <btnreg.h>

#include <string>

#include "standin_faults.h"

namespace {

const char szButtonsKey[] = "Software\\Patchwell\\Buttons";

bool SetString(HKEY hKey, LPCSTR lpszName, LPCSTR lpszValue) {
  return RegSetValueExA(hKey, lpszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(lpszValue),
                        static_cast<DWORD>(std::strlen(lpszValue) + 1)) == ERROR_SUCCESS;
}

bool SetDword(HKEY hKey, LPCSTR lpszName, DWORD dwValue) {
  return RegSetValueExA(hKey, lpszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue), sizeof dwValue) ==
         ERROR_SUCCESS;
}

}  // namespace

extern "C" int WINAPI RegisterWIALaunchApp(int nLaunchKind, LPCSTR lpszLaunchName, LPCSTR lpszCommandLine,
                                           LPCSTR lpszRegistrationName, LPCSTR lpszEventGuid) {
  if (StandInFails(std::string("btnreg.RegisterWIALaunchApp.") + lpszRegistrationName)) return 0;
  std::string strKey = std::string(szButtonsKey) + "\\" + lpszRegistrationName;
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, strKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &hKey, nullptr) != ERROR_SUCCESS)
    return 0;
  bool bOk = SetDword(hKey, "LaunchKind", static_cast<DWORD>(nLaunchKind)) &&
             SetString(hKey, "LaunchName", lpszLaunchName) && SetString(hKey, "CommandLine", lpszCommandLine) &&
             SetString(hKey, "EventGUID", lpszEventGuid);
  RegCloseKey(hKey);
  return bOk ? 1 : 0;
}

extern "C" int WINAPI RefreshSTIMON(void) {
  if (StandInFails("btnreg.RefreshSTIMON")) return 0;
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, szButtonsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &hKey, nullptr) != ERROR_SUCCESS)
    return 0;
  DWORD dwCount = 0;
  DWORD dwType = 0;
  DWORD cbCount = sizeof dwCount;
  if (RegQueryValueExA(hKey, "Refreshes", nullptr, &dwType, reinterpret_cast<BYTE *>(&dwCount), &cbCount) !=
          ERROR_SUCCESS ||
      dwType != REG_DWORD)
    dwCount = 0;
  bool bOk = SetDword(hKey, "Refreshes", dwCount + 1);
  RegCloseKey(hKey);
  return bOk ? 1 : 0;
}
