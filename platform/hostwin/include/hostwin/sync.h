// Interlocked counters, critical sections and module notifications (kernel32 subset).
#pragma once
#include <hostwin/base.h>

#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#endif

// A critical section is recursive, like the real one. The storage holds the host mutex in place,
// so initialising one never allocates; `Initialized` lets misuse fail loudly.
typedef struct _RTL_CRITICAL_SECTION {
  alignas(16) unsigned char Storage[64];
  LONG Initialized;
  LONG RecursionCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

extern "C" {
LONG WINAPI InterlockedIncrement(LONG volatile *lpAddend);
LONG WINAPI InterlockedDecrement(LONG volatile *lpAddend);
LONG WINAPI InterlockedExchange(LONG volatile *Target, LONG Value);
LONG WINAPI InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand);

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Threads are never announced to modules on the host, so this only checks its argument.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);
}
