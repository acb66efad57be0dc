// Forced into every translation unit that sees GoogleTest in the Windows build.
//
// The i686 mingw-w64 compiler uses the win32 thread model, whose C++ library has no std::mutex
// or std::condition_variable; GoogleTest's Notification is built on them. This is the same
// one-shot signal over a manual-reset event (GTEST_HAS_NOTIFICATION_ tells GoogleTest it is here).
#pragma once
#include <windows.h>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : m_hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;

  void Notify() { SetEvent(m_hEvent); }
  void WaitForNotification() { WaitForSingleObject(m_hEvent, INFINITE); }

 private:
  HANDLE m_hEvent;
};

}  // namespace internal
}  // namespace testing
