// Painting state: update regions, WM_PAINT through BeginPaint and EndPaint, redrawing.
#include "user_internal.h"

#include <algorithm>

namespace hostwin::user::detail {

bool visible_chain(HWND h) {
  for (const Window *w = find(h); w; w = (w->style & WS_CHILD) ? find(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!(w->style & WS_CHILD)) return true;
  }
  return false;
}

void invalidate(HWND h, const RECT *r, bool erase, bool children) {
  Window *w = find(h);
  if (!w) return;
  RECT full{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  RECT add = r ? *r : full;
  if (!w->invalid) {
    w->update = add;
  } else {
    w->update.left = std::min(w->update.left, add.left);
    w->update.top = std::min(w->update.top, add.top);
    w->update.right = std::max(w->update.right, add.right);
    w->update.bottom = std::max(w->update.bottom, add.bottom);
  }
  w->invalid = true;
  w->erase = w->erase || erase;
  if (children) {
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) invalidate(c, nullptr, erase, true);
  }
}

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

BOOL WINAPI UpdateWindow(HWND h) {
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (hostwin::user::needs_paint(h) && visible_chain(h)) SendMessageA(h, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND h, const RECT *r, HRGN rgn, UINT flags) {
  if (!h) sim::unsupported("RedrawWindow", "redrawing the whole desktop");
  if (rgn) sim::unsupported("RedrawWindow", "update regions");
  if (flags & ~(RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_NOCHILDREN))
    sim::unsupported("RedrawWindow", "flags other than invalidating, erasing and painting now");
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  bool children = (flags & RDW_ALLCHILDREN) != 0;
  if (flags & RDW_INVALIDATE) invalidate(h, r, (flags & RDW_ERASE) != 0, children);
  if (flags & RDW_UPDATENOW) {
    // Paint synchronously, the window first and then (when asked) its children.
    std::vector<HWND> targets{h};
    for (size_t i = 0; i < targets.size() && children; ++i)
      if (const Window *w = find(targets[i]))
        targets.insert(targets.end(), w->children.begin(), w->children.end());
    for (HWND t : targets)
      if (hostwin::user::needs_paint(t) && visible_chain(t)) SendMessageA(t, WM_PAINT, 0, 0);
  }
  return TRUE;
}

HDC WINAPI BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  Window *w = find(h);
  if (!w || !ps) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  std::memset(ps, 0, sizeof *ps);
  HDC dc = make_dc();
  ps->hdc = dc;
  ps->rcPaint = w->invalid ? w->update : RECT{0, 0, 0, 0};
  bool erase = w->invalid && w->erase;
  w->invalid = false;
  w->erase = false;
  w->update = {0, 0, 0, 0};
  ps->fErase = TRUE;
  if (erase) {
    UINT msg = w->iconic ? WM_ICONERASEBKGND : WM_ERASEBKGND;
    ps->fErase = SendMessageA(h, msg, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  } else {
    ps->fErase = FALSE;
  }
  return dc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *ps) {
  if (!ps) return FALSE;
  release_dc(ps->hdc);
  return TRUE;
}

}  // extern "C"
