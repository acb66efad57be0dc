// The message queue: sent and posted messages, the system's order of posted, quit, paint and timer
// messages, the default window procedure.
#include "user_internal.h"

#include <algorithm>
#include <cstdio>

namespace hostwin::user::detail {
namespace {

// The next message the queue yields (and removes), in the system's order: posted messages, then
// WM_QUIT, then WM_PAINT for a window that needs painting, then WM_TIMER of a due timer.
bool next_message(MSG *out) {
  State &s = st();
  if (!s.queue.empty()) {
    *out = s.queue.front();
    s.queue.pop_front();
    return true;
  }
  if (s.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0, sim::now_ms(), {0, 0}};
    s.quit = false;
    return true;
  }
  for (HWND h : s.order) {
    Window *w = find(h);
    if (w && w->invalid && visible_chain(h)) {
      *out = MSG{h, WM_PAINT, 0, 0, sim::now_ms(), {0, 0}};
      return true;
    }
  }
  Timer *best = nullptr;
  DWORD now = sim::now_ms();
  for (Timer &t : s.timers) {
    if (static_cast<LONG>(t.due - now) > 0) continue;
    if (!best || static_cast<LONG>(t.due - best->due) < 0 || (t.due == best->due && t.serial < best->serial))
      best = &t;
  }
  if (!best) return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, {0, 0}};
  best->due = now + best->elapse;
  return true;
}

// Nothing to do: the thread would sleep until the next timer is due. False when nothing would
// ever wake it (no timer armed).
bool wait_for_timer() {
  State &s = st();
  const Timer *best = nullptr;
  for (const Timer &t : s.timers)
    if (!best || static_cast<LONG>(t.due - best->due) < 0) best = &t;
  if (!best) return false;
  DWORD now = sim::now_ms();
  if (static_cast<LONG>(best->due - now) > 0) sim::advance_ms(best->due - now);
  return true;
}

std::string message_name(UINT m) {
  switch (m) {
    case WM_CLOSE: return "WM_CLOSE";
    case WM_QUIT: return "WM_QUIT";
    case WM_COMMAND: return "WM_COMMAND";
    case WM_SYSCOMMAND: return "WM_SYSCOMMAND";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_TIMER: return "WM_TIMER";
    case WM_NULL: return "WM_NULL";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%04X", m);
      return buf;
    }
  }
}

}  // namespace

void pump_pending() {
  for (int guard = 0;; ++guard) {
    if (guard > 100000)
      sim::unsupported("MessageBoxA", "the message loop of a message box never became idle");
    MSG m;
    if (!next_message(&m)) return;
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));  // ends the box; the program's loop sees it
      return;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

LRESULT WINAPI SendMessageA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (h == HWND_BROADCAST) sim::unsupported("SendMessageA", "broadcasts");
  if (find_staged(h))
    sim::unsupported("SendMessageA", message_name(msg) + " to a window of another program (" + describe_window(h) + ")");
  Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  return w->proc(h, msg, wp, lp);
}

BOOL WINAPI PostMessageA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (h == HWND_BROADCAST) sim::unsupported("PostMessageA", "broadcasts");
  if (Staged *s = find_staged(h)) {
    sim::record("postmessage", describe_window(h) + " " + message_name(msg) + " wParam=" + std::to_string(wp) +
                                   " lParam=" + std::to_string(lp));
    if (msg == WM_CLOSE) s->info.close_requested = true;
    return TRUE;
  }
  if (h && !find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  st().queue.push_back(MSG{h, msg, wp, lp, sim::now_ms(), {0, 0}});
  return TRUE;
}

VOID WINAPI PostQuitMessage(int code) {
  st().quit = true;
  st().quit_code = code;
}

BOOL WINAPI GetMessageA(LPMSG m, HWND filter, UINT lo, UINT hi) {
  if (!m) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  // The programs' loops take every message of the thread.
  if (filter || lo || hi) sim::unsupported("GetMessageA", "a window or message filter");
  for (;;) {
    if (next_message(m)) return m->message == WM_QUIT ? FALSE : TRUE;
    if (!wait_for_timer())
      sim::unsupported("GetMessageA", "the program waits for input: no message is queued, no window needs "
                                      "painting and no timer is armed");
  }
}

// No keyboard input is modelled: there is nothing to translate.
BOOL WINAPI TranslateMessage(const MSG *m) {
  if (m && m->message == WM_KEYDOWN) sim::unsupported("TranslateMessage", "keyboard input");
  return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG *m) {
  if (!m) return 0;
  if (m->message == WM_TIMER && m->lParam) {
    // A timer callback is called only for a timer that is armed with it.
    for (const Timer &t : st().timers)
      if (t.hwnd == m->hwnd && t.id == m->wParam && reinterpret_cast<LPARAM>(t.proc) == m->lParam) {
        TIMERPROC proc = t.proc;
        proc(m->hwnd, WM_TIMER, m->wParam, sim::now_ms());
        return 0;
      }
    return 0;
  }
  if (!m->hwnd) return 0;
  if (find_staged(m->hwnd)) return 0;
  if (!find(m->hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  LRESULT r = SendMessageA(m->hwnd, m->message, m->wParam, m->lParam);
  if (m->message == WM_PAINT) {
    Window *w = find(m->hwnd);
    if (w && w->invalid && visible_chain(m->hwnd))
      sim::unsupported("DispatchMessageA", "WM_PAINT left the " + w->klass + " window \"" + w->text +
                                               "\" invalid: the program would repaint it forever");
  }
  return r;
}

LRESULT WINAPI DefWindowProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_GETTEXT: {
      if (wp == 0 || !lp) return 0;
      auto *buf = reinterpret_cast<LPSTR>(lp);
      size_t n = std::min(w->text.size(), static_cast<size_t>(wp) - 1);
      std::memcpy(buf, w->text.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:  // with the class's background brush, if it has one
    case WM_ICONERASEBKGND: {
      const Class *c = find_class(w->klass.c_str());
      return c && c->background ? 1 : 0;
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_MINIMIZE:
          ShowWindow(h, SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(h, SW_RESTORE);
          return 0;
        case SC_CLOSE:
          SendMessageA(h, WM_CLOSE, 0, 0);
          return 0;
        default:
          // An application's own command that reached the default: nothing happens.
          if ((wp & 0xFFF0) < SC_SIZE) return 0;
          char buf[64];
          std::snprintf(buf, sizeof buf, "WM_SYSCOMMAND 0x%04X", static_cast<unsigned>(wp & 0xFFF0));
          sim::unsupported("DefWindowProcA", buf);
      }
    case WM_SETICON: {
      HICON old = wp == ICON_BIG ? w->icon_big : w->icon_small;
      if (wp == ICON_BIG) w->icon_big = reinterpret_cast<HICON>(lp);
      else if (wp == ICON_SMALL) w->icon_small = reinterpret_cast<HICON>(lp);
      else return 0;
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_QUERYDRAGICON: {
      const Class *c = find_class(w->klass.c_str());
      return reinterpret_cast<LRESULT>(c ? c->icon : nullptr);
    }
    default:
      return 0;
  }
}

}  // extern "C"
