// Faults of the stand-in libraries, staged in the machine's registry so that a run on the
// simulated platform and one on Windows behave alike (peers/README.md has every staged name):
//   HKEY_LOCAL_MACHINE\Software\Stand-ins, value "<library>.<function>[.<argument>]" = "fail".
// The flavour shipped in a demonstration archive (PW_STANDIN_NO_STAGING) reads no staging.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// Every stand-in library carries this text, by which the release refuses to call an archive that
// holds one a field release (tools/patch_archive.py).
#define PW_STANDIN_MARK "PATCHWELL STAND-IN: not the maker's library"
[[gnu::used]] static const char g_szStandInMark[] = PW_STANDIN_MARK;

#ifdef PW_STANDIN_NO_STAGING
inline bool StandInFails(const std::string &) { return false; }
#else
inline bool StandInFails(const std::string &strName) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Stand-ins", 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return false;
  char szValue[16] = {};
  DWORD dwType = 0;
  DWORD cbValue = sizeof szValue - 1;
  LONG lResult = RegQueryValueExA(hKey, strName.c_str(), nullptr, &dwType, reinterpret_cast<BYTE *>(szValue), &cbValue);
  RegCloseKey(hKey);
  return lResult == ERROR_SUCCESS && dwType == REG_SZ && lstrcmpiA(szValue, "fail") == 0;
}
#endif
