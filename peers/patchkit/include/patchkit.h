// patchkit.dll: the scanner maker's setup library.
#pragma once

#include <windows.h>

#if defined(_WIN32)
#if defined(PATCHKIT_BUILD)
#define PATCHKIT_API __declspec(dllexport)
#else
#define PATCHKIT_API __declspec(dllimport)
#endif
#else
#define PATCHKIT_API __attribute__((visibility("default")))
#endif

class PATCHKIT_API CPatchkit {
 public:
  CPatchkit();
  ~CPatchkit();
  CPatchkit(const CPatchkit &) = delete;
  CPatchkit &operator=(const CPatchkit &) = delete;

  // Nonzero on Windows Me (platform 1, version 4.90).
  long IsWindowsME();
  // Nonzero while a top-level window with exactly this title exists.
  int IsLumiscanRunning(LPCSTR lpszAppName);
  // 0 on success: the buffer (512 characters) holds the folder of the module, ending in '\'.
  long GetExecutionPath(LPSTR lpszBuffer, HMODULE hModule);
  // 0 when lpszSource\lpszFile was copied over lpszDestination\lpszFile; lpReserved is unused.
  long CopyNonProtectedFile(LPCSTR lpszFile, LPCSTR lpszSource, LPCSTR lpszDestination, LPVOID lpReserved);
};
