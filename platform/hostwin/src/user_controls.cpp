// The standard controls (Button, Static, Edit, msctls_progress32), common controls' start-up and
// the shutdown request.
#include "user_internal.h"

#include <algorithm>

namespace hostwin::user::detail {
namespace {

// The messages that every control answers alike (and any message to a window that is gone): true
// with the result in *result; false, with the control's window in *w, for the control's own.
bool common_control_message(HWND h, UINT msg, WPARAM wp, LPARAM lp, Window **out, LRESULT *result) {
  Window *w = *out = find(h);
  *result = 0;
  if (!w) return true;
  switch (msg) {
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) invalidate(w->handle, nullptr, true, false);
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(w->font);
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(w->handle, &ps);
      EndPaint(w->handle, &ps);
      return true;
    }
    default:
      return false;
  }
}

int clamp_pos(const Window *w, long v) {
  return static_cast<int>(std::min<long>(std::max<long>(v, w->pb_low), w->pb_high));
}

}  // namespace

LRESULT CALLBACK button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w;
  LRESULT r;
  if (common_control_message(h, msg, wp, lp, &w, &r)) return r;
  // The programs send a button nothing of its own (BM_*).
  if (msg >= 0x00F0 && msg <= 0x00FF) sim::unsupported("Button", "message " + std::to_string(msg));
  return DefWindowProcA(h, msg, wp, lp);
}

LRESULT CALLBACK static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w;
  LRESULT r;
  if (common_control_message(h, msg, wp, lp, &w, &r)) return r;
  switch (msg) {
    case STM_SETICON: {
      HICON old = w->static_icon;
      w->static_icon = reinterpret_cast<HICON>(wp);
      invalidate(h, nullptr, true, false);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(w->static_icon);
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

LRESULT CALLBACK progress_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w;
  LRESULT r;
  if (common_control_message(h, msg, wp, lp, &w, &r)) return r;
  switch (msg) {
    case PBM_SETRANGE: {
      LRESULT prev = MAKELRESULT(static_cast<WORD>(w->pb_low), static_cast<WORD>(w->pb_high));
      w->pb_low = LOWORD(lp);
      w->pb_high = HIWORD(lp);
      sim::record("progress", "range " + std::to_string(w->pb_low) + ".." + std::to_string(w->pb_high));
      w->pb_pos = clamp_pos(w, w->pb_pos);
      invalidate(h, nullptr, true, false);
      return prev;
    }
    case PBM_SETPOS: {
      int prev = w->pb_pos;
      w->pb_pos = clamp_pos(w, static_cast<int>(wp));
      sim::record("progress", "pos " + std::to_string(w->pb_pos));
      invalidate(h, nullptr, true, false);
      return prev;
    }
    case PBM_GETPOS:
      return w->pb_pos;
    default:
      // The programs set the range and the position only (PBM_DELTAPOS, PBM_STEPIT... are not modelled).
      if (msg > WM_USER && msg < WM_USER + 0x10)
        sim::unsupported("msctls_progress32", "message WM_USER+" + std::to_string(msg - WM_USER));
      return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

BOOL WINAPI ExitWindowsEx(UINT flags, DWORD) {
  sim::record("restart", "flags=" + std::to_string(flags));
  return TRUE;
}

void WINAPI InitCommonControls(void) {}

}  // extern "C"
