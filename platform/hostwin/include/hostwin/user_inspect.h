// The window manager seen from outside the program: inspection and staging for tests and the
// scenario runner (src/user_inspect.cpp).
#pragma once
#include <hostwin/user.h>

#include <string>
#include <vector>

namespace hostwin::user {

// Forgets every window (without sending them messages), class of the program, timer, menu and GDI
// object, empties the queue, forgets staged windows and how many message boxes were answered: the
// next call starts over from the current settings. Loading a scenario calls it.
void reset();

// A top-level window of another program, staged by "window = class|title|behaviour".
struct StagedWindow {
  std::string klass;
  std::string title;
  int closes_after_polls = -1;  // -1: never closes
  bool close_requested = false;  // WM_CLOSE arrived
  bool closed = false;
};
std::vector<StagedWindow> staged_windows();

// Message boxes answered so far.
size_t message_boxes_shown();

// Window state, for tests.
std::string window_text(HWND hwnd);
std::string window_class(HWND hwnd);
HICON window_icon(HWND hwnd, int which);  // what WM_SETICON stored (ICON_BIG / ICON_SMALL)
bool needs_paint(HWND hwnd);
size_t window_count();       // windows of this process that exist
size_t timer_count();        // armed timers
size_t gdi_object_count();   // fonts, brushes and DCs created and not yet deleted/released
// Menu items, "-" for a separator, else "<id> <text>".
std::vector<std::string> menu_items(HMENU menu);
// An icon handle's resource name as a string ("128", "IDI_APPLICATION"...), "" for a bad handle.
std::string icon_name(HICON icon);
HCURSOR current_cursor();

}  // namespace hostwin::user
