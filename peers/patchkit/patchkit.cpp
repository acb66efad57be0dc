// patchkit.dll stand-in: the maker's setup library, built from what the installer relies on.
#include <patchkit.h>

#include <string>

#include "standin_faults.h"

CPatchkit::CPatchkit() = default;
CPatchkit::~CPatchkit() = default;

long CPatchkit::IsWindowsME() {
  if (StandInFails("patchkit.IsWindowsME")) return 0;
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  return info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info.dwMajorVersion == 4 && info.dwMinorVersion == 90;
}

int CPatchkit::IsLumiscanRunning(LPCSTR lpszAppName) {
  return FindWindowA(nullptr, lpszAppName) != nullptr ? 1 : 0;
}

long CPatchkit::GetExecutionPath(LPSTR lpszBuffer, HMODULE hModule) {
  const DWORD dwSize = 512;
  if (StandInFails("patchkit.GetExecutionPath")) return 1;
  char szPath[dwSize] = {};
  DWORD dwLen = GetModuleFileNameA(hModule, szPath, dwSize);
  if (dwLen == 0 || dwLen >= dwSize) return 1;
  char *pSlash = std::strrchr(szPath, '\\');
  if (pSlash == nullptr) return 1;
  pSlash[1] = '\0';
  std::memcpy(lpszBuffer, szPath, std::strlen(szPath) + 1);
  return 0;
}

long CPatchkit::CopyNonProtectedFile(LPCSTR lpszFile, LPCSTR lpszSource, LPCSTR lpszDestination, LPVOID) {
  if (StandInFails(std::string("patchkit.CopyNonProtectedFile.") + lpszFile)) return 1;
  std::string strFrom = std::string(lpszSource) + "\\" + lpszFile;
  std::string strTo = std::string(lpszDestination) + "\\" + lpszFile;
  return CopyFileA(strFrom.c_str(), strTo.c_str(), FALSE) ? 0 : 1;
}
