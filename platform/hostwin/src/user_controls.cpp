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

void record_pos(const Window *w) { sim::record("progress", "pos " + std::to_string(w->pb_pos)); }

int clamp_pos(const Window *w, long v) {
  return static_cast<int>(std::min<long>(std::max<long>(v, w->pb_low), w->pb_high));
}

}  // namespace

LRESULT CALLBACK button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w;
  LRESULT r;
  if (common_control_message(h, msg, wp, lp, &w, &r)) return r;
  switch (msg) {
    case BM_CLICK:
      if (!(w->style & WS_DISABLED) && w->parent)
        SendMessageA(w->parent, WM_COMMAND, MAKEWPARAM(w->id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
      return 0;
    case BM_GETCHECK:
      return w->check;
    case BM_SETCHECK:
      w->check = static_cast<int>(wp);
      return 0;
    case BM_SETSTYLE:
      w->style = (w->style & 0xFFFF0000) | LOWORD(wp);
      return 0;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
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
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      LRESULT prev = MAKELRESULT(static_cast<WORD>(w->pb_low), static_cast<WORD>(w->pb_high));
      if (msg == PBM_SETRANGE) {
        w->pb_low = LOWORD(lp);
        w->pb_high = HIWORD(lp);
      } else {
        w->pb_low = static_cast<int>(wp);
        w->pb_high = static_cast<int>(lp);
      }
      sim::record("progress", "range " + std::to_string(w->pb_low) + ".." + std::to_string(w->pb_high));
      w->pb_pos = clamp_pos(w, w->pb_pos);
      invalidate(h, nullptr, true, false);
      return prev;
    }
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT: {
      int prev = w->pb_pos;
      long target = msg == PBM_SETPOS ? static_cast<long>(static_cast<int>(wp))
                    : msg == PBM_DELTAPOS ? prev + static_cast<long>(static_cast<int>(wp))
                                          : prev + static_cast<long>(w->pb_step);
      if (msg == PBM_STEPIT && target > w->pb_high) target = w->pb_low + (target - w->pb_high);  // wraps
      w->pb_pos = clamp_pos(w, target);
      record_pos(w);
      invalidate(h, nullptr, true, false);
      return prev;
    }
    case PBM_SETSTEP: {
      int prev = w->pb_step;
      w->pb_step = static_cast<int>(wp);
      return prev;
    }
    case PBM_GETPOS:
      return w->pb_pos;
    case PBM_GETRANGE:
      if (lp) {
        auto *range = reinterpret_cast<PBRANGE *>(lp);
        range->iLow = w->pb_low;
        range->iHigh = w->pb_high;
      }
      return wp ? w->pb_low : w->pb_high;
    default:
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
