// Shared state of the user32/gdi32/comctl32 layer (not part of the public headers).
#pragma once
#include <windows.h>
#include <hostwin/sim.h>
#include <hostwin/user_inspect.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

// kernel32 functions this layer relies on (declared again here so that the layer does not depend
// on the order in which the kernel header grows).
extern "C" {
void WINAPI SetLastError(DWORD dwErrCode);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
}

namespace hostwin::user::detail {

struct Window {
  HWND handle = nullptr;
  std::string klass;  // registered class name as registered
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::string text;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // top-level owned windows
  int id = 0;
  RECT rect{};  // window rectangle: screen coordinates for top-level, parent client for children
  RECT client{};  // client rectangle in window coordinates
  HICON icon_big = nullptr, icon_small = nullptr;
  HFONT font = nullptr;
  HMENU sys_menu = nullptr;
  bool iconic = false;
  RECT normal_rect{};  // the rectangle to restore from iconic
  // Painting.
  bool invalid = false;
  bool erase = false;
  RECT update{};
  // Dialogs.
  bool is_dialog = false;
  DLGPROC dlg_proc = nullptr;
  bool dialog_ended = false;
  INT_PTR dialog_result = 0;
  HFONT dialog_font = nullptr;  // made from the template, deleted with the dialog
  // Controls.
  int pb_low = 0, pb_high = 100, pb_pos = 0;
  HICON static_icon = nullptr;
  bool destroying = false;
  std::vector<HWND> children;  // creation order = Z order for dialogs
};

Window *find(HWND hwnd);
std::string describe_window(HWND hwnd);
// Process pending messages the way a modal loop of the system does (message boxes): everything
// queued, paints and due timers, without waiting and without moving the clock.
void pump_pending();
bool disable_owner(HWND owner);
void enable_owner(HWND owner, bool disabled);
void enable_window(HWND h, bool enable);  // with WM_ENABLE when the state changes
POINT screen_origin(HWND h);             // where the window's client area starts on the screen
LRESULT CALLBACK dialog_class_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Strings in the system code page and the templates' UTF-16; the machine's code page is treated
// as one byte per character.
std::u16string widen(const std::string &s);
std::string narrow(const std::u16string &s);
std::string quote(const std::string &s);  // "text" with quotes and control characters escaped

// GDI helpers used by the window layer.
HDC make_dc();  // a paint context
void release_dc(HDC hdc);
HFONT make_font(const LOGFONTA &lf);
void reset_gdi();  // objects, icons, menus and the cursor
void destroy_menu(HMENU menu);

// ---- The window manager's state, shared by its files (user_classes.cpp owns it) ----------------
struct Class {
  std::string name;
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HBRUSH background = nullptr;
  bool system = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  DWORD due;
  TIMERPROC proc;
  unsigned long serial;  // arming order breaks ties between timers due at once
};

struct Staged {
  HWND handle;
  StagedWindow info;
  int polls_left;
};

// The standard controls' window procedures (user_controls.cpp).
LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK progress_proc(HWND, UINT, WPARAM, LPARAM);

const uintptr_t kDesktop = 0x10010;

struct State {
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> order;  // creation order of live windows
  std::vector<Class> classes;
  std::deque<MSG> queue;
  bool quit = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  unsigned long timer_serial = 0;
  UINT_PTR next_thread_timer = 0x7FFE;
  std::vector<Staged> staged;
  bool staged_loaded = false;
  size_t boxes = 0;
  uintptr_t next_handle = 0x10020;
  ATOM next_atom = 0xC000;

  State() { register_system_classes(); }

  void register_system_classes() {
    auto add = [&](const char *name, WNDPROC proc, ATOM atom) {
      Class c;
      c.name = name;
      c.proc = proc;
      c.atom = atom;
      c.system = true;
      classes.push_back(c);
    };
    add("#32770", dialog_class_proc, 0x8002);
    add("Button", button_proc, 0xC010);
    add("Static", static_proc, 0xC011);
    // comctl32 registers its classes when it is loaded, which the program's import of it does.
    add(PROGRESS_CLASSA, progress_proc, 0xC013);
  }
};

State &st();
bool iequal(const std::string &a, const std::string &b);  // ASCII, ignoring case
Class *find_class(LPCSTR name);  // by name or atom

// Windows (user_windows.cpp).
void load_staged();
Staged *find_staged(HWND h);
int frame_x(DWORD style, DWORD ex);  // the frame's width for a style

// Painting (user_painting.cpp).
bool visible_chain(HWND h);  // visible itself and up to its top-level window
void invalidate(HWND h, const RECT *r, bool erase, bool children);

}  // namespace hostwin::user::detail
