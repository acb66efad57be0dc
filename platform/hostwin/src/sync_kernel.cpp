// kernel32 synchronisation: interlocked operations and recursive critical sections.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Storage), "critical section storage");
static_assert(alignof(std::recursive_mutex) <= 16, "critical section alignment");

constexpr LONG kLive = 0x43534c56;  // marks an initialised section

[[noreturn]] void misuse(const char *function) {
  std::fprintf(stderr, "hostwin: %s on a critical section that is not initialised\n", function);
  std::abort();
}

std::recursive_mutex *mutex_of(LPCRITICAL_SECTION cs, const char *function) {
  if (cs == nullptr || cs->Initialized != kLive) misuse(function);
  return std::launder(reinterpret_cast<std::recursive_mutex *>(cs->Storage));
}

}  // namespace

extern "C" {

LONG WINAPI InterlockedIncrement(LONG volatile *lpAddend) { return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedDecrement(LONG volatile *lpAddend) { return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedExchange(LONG volatile *Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  new (cs->Storage) std::recursive_mutex();
  cs->Initialized = kLive;
  cs->RecursionCount = 0;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  mutex_of(cs, "EnterCriticalSection")->lock();
  ++cs->RecursionCount;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  std::recursive_mutex *m = mutex_of(cs, "LeaveCriticalSection");
  --cs->RecursionCount;
  m->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  mutex_of(cs, "DeleteCriticalSection")->~recursive_mutex();
  cs->Initialized = 0;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) { return hLibModule != nullptr ? TRUE : FALSE; }

}  // extern "C"
