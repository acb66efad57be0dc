// btnreg.dll: the scanner maker's button library.
#pragma once

#include <windows.h>

#if defined(_WIN32)
#if defined(BTNREG_BUILD)
#define BTNREG_API __declspec(dllexport)
#else
#define BTNREG_API __declspec(dllimport)
#endif
#else
#define BTNREG_API __attribute__((visibility("default")))
#endif

extern "C" {
// Ties a scanner button to a program. Nonzero when the button was registered.
BTNREG_API int WINAPI RegisterWIALaunchApp(int nLaunchKind, LPCSTR lpszLaunchName, LPCSTR lpszCommandLine,
                                           LPCSTR lpszRegistrationName, LPCSTR lpszEventGuid);
// Makes the still-image monitor read the registrations again. Nonzero on success.
BTNREG_API int WINAPI RefreshSTIMON(void);
}
