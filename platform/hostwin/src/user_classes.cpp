// Window classes: the system's classes (dialog, Button, Static, Edit, msctls_progress32) and the
// program's, registered and found by name or atom.
#include "user_internal.h"

#include <algorithm>

namespace hostwin::user::detail {
State &st() {
  static State *s = new State();
  return *s;
}

bool iequal(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

Class *find_class(LPCSTR name) {
  for (Class &c : st().classes) {
    if (IS_INTRESOURCE(name)) {
      if (c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))) return &c;
    } else if (iequal(c.name, name)) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA *wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0)
    return SetLastError(ERROR_INVALID_PARAMETER), static_cast<ATOM>(0);
  if (IS_INTRESOURCE(wc->lpszClassName)) sim::unsupported("RegisterClassA", "class names given as atoms");
  for (const Class &c : st().classes)
    if (iequal(c.name, wc->lpszClassName) && (c.system || c.instance == wc->hInstance))
      return SetLastError(ERROR_CLASS_ALREADY_EXISTS), static_cast<ATOM>(0);
  Class c;
  c.name = wc->lpszClassName;
  c.atom = st().next_atom++;
  c.proc = wc->lpfnWndProc;
  c.instance = wc->hInstance;
  c.icon = wc->hIcon;
  c.background = wc->hbrBackground;
  st().classes.push_back(c);
  return c.atom;
}

int WINAPI GetClassNameA(HWND h, LPSTR buf, int max) {
  std::string name = hostwin::user::window_class(h);
  if (!IsWindow(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (!buf || max <= 0) return SetLastError(ERROR_INSUFFICIENT_BUFFER), 0;
  int n = std::min<int>(static_cast<int>(name.size()), max - 1);
  std::memcpy(buf, name.data(), n);
  buf[n] = 0;
  return n;
}

}  // extern "C"
