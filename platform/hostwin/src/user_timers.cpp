// Timers: window and thread timers over the virtual clock; the queue delivers them.
#include "user_internal.h"

#include <algorithm>

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  State &s = st();
  if (h && find_staged(h)) return SetLastError(ERROR_ACCESS_DENIED), 0;
  if (h && !find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (elapse == 0) elapse = 1;
  if (!h) {
    bool known = false;
    for (const Timer &t : s.timers) known = known || (!t.hwnd && t.id == id);
    if (!known) id = s.next_thread_timer--;
  }
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h && t.id == id; }),
                 s.timers.end());
  s.timers.push_back(Timer{h, id, elapse, sim::now_ms() + elapse, proc, s.timer_serial++});
  return id ? id : 1;
}

BOOL WINAPI KillTimer(HWND h, UINT_PTR id) {
  State &s = st();
  auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h && t.id == id; });
  if (it == s.timers.end()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  s.timers.erase(it);
  return TRUE;
}

}  // extern "C"
