// Shared state of the user32/gdi32/comctl32 layer (not part of the public headers).
#pragma once
#include <windows.h>
#include <hostwin/sim.h>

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
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::string text;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // top-level owned windows
  int id = 0;
  RECT rect{};  // window rectangle: screen coordinates for top-level, parent client for children
  RECT client{};  // client rectangle in window coordinates
  LONG_PTR user_data = 0;
  std::vector<BYTE> extra;  // cbWndExtra (dialogs: DWLP_* slots)
  HICON icon_big = nullptr, icon_small = nullptr;
  HFONT font = nullptr;
  HMENU sys_menu = nullptr;
  bool iconic = false;
  RECT normal_rect{};  // the rectangle to restore from iconic
  // Painting.
  bool invalid = false;
  bool erase = false;
  RECT update{};
  int painting = 0;  // BeginPaint without EndPaint
  // Dialogs.
  bool is_dialog = false;
  DLGPROC dlg_proc = nullptr;
  bool dialog_ended = false;
  INT_PTR dialog_result = 0;
  bool dialog_modal = false;
  HFONT dialog_font = nullptr;  // made from the template, deleted with the dialog
  int base_x = 6, base_y = 13;  // dialog base units of its font
  // Controls.
  int pb_low = 0, pb_high = 100, pb_pos = 0, pb_step = 10;
  int check = 0;
  HICON static_icon = nullptr;
  bool destroying = false;
  std::vector<HWND> children;  // creation order = Z order for dialogs
};

Window *find(HWND hwnd);
bool is_staged(HWND hwnd);
std::string describe_window(HWND hwnd);
// Process pending messages the way a modal loop of the system does (message boxes): everything
// queued, paints and due timers, without waiting and without moving the clock.
void pump_pending();
bool disable_owner(HWND owner);
void enable_owner(HWND owner, bool disabled);

// Strings in the system code page and the templates' UTF-16; the machine's code page is treated
// as one byte per character.
std::u16string widen(const std::string &s);
std::string narrow(const std::u16string &s);
std::string quote(const std::string &s);  // "text" with quotes and control characters escaped

// GDI helpers used by the window layer.
HDC make_dc(HWND hwnd, bool paint);
void release_dc(HDC hdc);
HFONT make_font(const LOGFONTA &lf);
void delete_font(HFONT font);
void reset_gdi();
void reset_menus();
void reset_icons();
void destroy_menu(HMENU menu);

}  // namespace hostwin::user::detail
