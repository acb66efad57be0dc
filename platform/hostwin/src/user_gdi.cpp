// gdi32 (device contexts, fonts, brushes, text), the system's colours and metrics, icons and
// cursors, strings from the compiled resources, menus and message boxes.
#include "user_internal.h"

#include <hostwin/resources.h>

#include "../answers/box_answers.h"

#include <algorithm>
#include <cstdio>

namespace hostwin::user::detail {
size_t &message_box_counter();

namespace {

enum class Kind { DC, Font, Brush, Pen };

struct Object {
  Kind kind;
  bool stock = false;
  LOGFONTA font{};
  // Device contexts.
  HGDIOBJ selected_font = nullptr;
  HGDIOBJ selected_brush = nullptr;
  COLORREF bk = RGB(255, 255, 255);
};

struct IconInfo {
  HMODULE module;  // null for the system's icons
  std::string name;
  bool cursor = false;
};

struct Item {
  UINT flags;
  UINT_PTR id;
  std::string text;
};

struct Gdi {
  std::map<HGDIOBJ, Object> objects;
  uintptr_t next = 0x20000;
  std::map<int, HGDIOBJ> stock;
  std::map<HICON, IconInfo> icons;
  uintptr_t next_icon = 0x30000;
  std::map<HMENU, std::vector<Item>> menus;
  uintptr_t next_menu = 0x40000;
  HCURSOR cursor = nullptr;
};

Gdi &gdi() {
  static Gdi *g = new Gdi();
  return *g;
}

HGDIOBJ add_object(const Object &o) {
  HGDIOBJ h = reinterpret_cast<HGDIOBJ>(gdi().next);
  gdi().next += 4;
  gdi().objects[h] = o;
  return h;
}

Object *object(HGDIOBJ h, Kind kind) {
  auto it = gdi().objects.find(h);
  return it == gdi().objects.end() || it->second.kind != kind ? nullptr : &it->second;
}

Object *dc(HDC h) { return object(reinterpret_cast<HGDIOBJ>(h), Kind::DC); }

LOGFONTA system_font() {
  LOGFONTA lf{};
  lf.lfHeight = 16;
  lf.lfWeight = FW_BOLD;
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", "System");
  return lf;
}

// The stock objects a new paint context selects, and the pen it hands out.
HGDIOBJ stock(int i) {
  auto &s = gdi().stock;
  auto it = s.find(i);
  if (it != s.end()) return it->second;
  Object o{};
  o.stock = true;
  switch (i) {
    case WHITE_BRUSH: o.kind = Kind::Brush; break;
    case BLACK_PEN: o.kind = Kind::Pen; break;
    case SYSTEM_FONT: o.kind = Kind::Font; o.font = system_font(); break;
    default: return nullptr;
  }
  HGDIOBJ h = add_object(o);
  s[i] = h;
  return h;
}

// The classic Windows 9x scheme ("Windows Standard").
COLORREF sys_color(int i) {
  static const COLORREF colors[] = {
      RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
      RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
      RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
      RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
      RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),       RGB(255, 255, 225)};
  return i >= 0 && i < static_cast<int>(sizeof colors / sizeof colors[0]) ? colors[i] : 0;
}

// The system's icons and cursors that the programs load (the arrow, the hourglass, the
// application icon); any other is not modelled.
const char *system_icon_name(LPCSTR id, bool cursor) {
  if (cursor && id == IDC_ARROW) return "IDC_ARROW";
  if (cursor && id == IDC_WAIT) return "IDC_WAIT";
  if (!cursor && id == IDI_APPLICATION) return "IDI_APPLICATION";
  return nullptr;
}

HICON shared_icon(HMODULE module, const std::string &name, bool cursor) {
  for (const auto &kv : gdi().icons)
    if (kv.second.module == module && kv.second.name == name && kv.second.cursor == cursor) return kv.first;
  HICON icon = reinterpret_cast<HICON>(gdi().next_icon);
  gdi().next_icon += 4;
  gdi().icons[icon] = IconInfo{module, name, cursor};
  return icon;
}

// An icon group (GRPICONDIR) opens as an .ico file does: reserved 0, type 1, a count of entries
// (at least one), then the entries.
bool valid_group(const std::vector<BYTE> &group) {
  return group.size() >= 8 && group[0] == 0 && group[1] == 0 && group[2] == 1 && group[3] == 0 &&
         (group[4] | group[5]) != 0;
}

std::vector<Item> *menu(HMENU m) {
  auto it = gdi().menus.find(m);
  return it == gdi().menus.end() ? nullptr : &it->second;
}


}  // namespace

// The system code page, Windows-1252: Latin-1 but for 0x80-0x9F (0 where the page has a hole).
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::u16string widen(const std::string &s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char c : s)
    out += c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
  return out;
}

std::string narrow(const std::u16string &s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    char b = '?';
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) b = static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == c && c) b = static_cast<char>(0x80 + i);
    out += b;
  }
  return out;
}

// A text in quotes, escaped as the transcript writes it (the box rules read texts the same way).
std::string quote(const std::string &s) { return "\"" + box_answers::escaped(s) + "\""; }

HDC make_dc() {
  Object o{};
  o.kind = Kind::DC;
  o.selected_font = stock(SYSTEM_FONT);
  o.selected_brush = stock(WHITE_BRUSH);
  return reinterpret_cast<HDC>(add_object(o));
}

void release_dc(HDC h) {
  if (dc(h)) gdi().objects.erase(reinterpret_cast<HGDIOBJ>(h));
}

HFONT make_font(const LOGFONTA &lf) {
  Object o{};
  o.kind = Kind::Font;
  o.font = lf;
  return reinterpret_cast<HFONT>(add_object(o));
}

void reset_gdi() {
  Gdi &g = gdi();
  g.objects.clear();
  g.stock.clear();
  g.icons.clear();
  g.menus.clear();
  g.cursor = nullptr;
}

void destroy_menu(HMENU m) { gdi().menus.erase(m); }

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

namespace hostwin::user {

size_t gdi_object_count() {
  size_t n = 0;
  for (const auto &kv : gdi().objects)
    if (!kv.second.stock) ++n;
  return n;
}

std::vector<std::string> menu_items(HMENU m) {
  std::vector<std::string> out;
  if (auto *items = menu(m))
    for (const Item &i : *items) out.push_back((i.flags & MF_SEPARATOR) ? "-" : std::to_string(i.id) + " " + i.text);
  return out;
}

std::string icon_name(HICON icon) {
  auto it = gdi().icons.find(icon);
  return it == gdi().icons.end() ? "" : it->second.name;
}

HCURSOR current_cursor() { return gdi().cursor; }

}  // namespace hostwin::user

extern "C" {

// ---- Device contexts and objects ------------------------------------------------------------------

DWORD WINAPI GetSysColor(int i) { return sys_color(i); }

// The metrics of an 800 x 600 Windows 9x screen that the programs and the window manager read.
int WINAPI GetSystemMetrics(int i) {
  switch (i) {
    case SM_CXSCREEN: return 800;
    case SM_CYSCREEN: return 600;
    case SM_CYCAPTION: return 19;
    case SM_CXDLGFRAME: return 3;
    case SM_CXICON: return 32;
    case SM_CYICON: return 32;
    case SM_CXFRAME: return 4;
    case SM_CXMINIMIZED: return 160;
    case SM_CYMINIMIZED: return 24;
    default: sim::unsupported("GetSystemMetrics", "index " + std::to_string(i));
  }
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strike, DWORD charset, DWORD out_precision, DWORD clip_precision,
                         DWORD quality, DWORD pitch, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  if (face) std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face);
  return make_font(lf);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  Object *d = dc(hdc);
  if (!d) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  auto it = gdi().objects.find(h);
  if (it == gdi().objects.end() || it->second.kind == Kind::DC) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  HGDIOBJ old;
  switch (it->second.kind) {
    case Kind::Font:
      old = d->selected_font;
      d->selected_font = h;
      return old;
    case Kind::Brush:
      old = d->selected_brush;
      d->selected_brush = h;
      return old;
    default:
      return stock(BLACK_PEN);  // pens draw nothing the simulation shows
  }
}

BOOL WINAPI DeleteObject(HGDIOBJ h) {
  auto it = gdi().objects.find(h);
  if (it == gdi().objects.end() || it->second.kind == Kind::DC) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (it->second.stock) return TRUE;
  // As on Windows 9x, an object still selected into a device context is not deleted.
  for (const auto &kv : gdi().objects)
    if (kv.second.kind == Kind::DC && (kv.second.selected_font == h || kv.second.selected_brush == h)) return FALSE;
  gdi().objects.erase(it);
  return TRUE;
}

int WINAPI GetObjectA(HANDLE h, int size, LPVOID out) {
  Object *f = object(h, Kind::Font);
  if (!f) sim::unsupported("GetObjectA", "objects other than fonts");
  if (!out) return sizeof(LOGFONTA);
  int n = std::min<int>(size, sizeof(LOGFONTA));
  std::memcpy(out, &f->font, static_cast<size_t>(n));
  return n;
}

COLORREF WINAPI SetBkColor(HDC h, COLORREF c) {
  Object *d = dc(h);
  if (!d) return CLR_INVALID;
  COLORREF old = d->bk;
  d->bk = c;
  return old;
}

// How a context would draw: its background colour and the font selected into it.
std::string describe_drawing(const Object &d) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "bk=0x%06lX", static_cast<unsigned long>(d.bk));
  std::string r = buf;
  auto it = gdi().objects.find(d.selected_font);
  if (d.selected_font == nullptr || it == gdi().objects.end() || it->second.stock) return r + " font=system";
  const LOGFONTA &f = it->second.font;
  std::snprintf(buf, sizeof buf, " height=%ld width=%ld weight=%ld italic=%d underline=%d strikeout=%d charset=%d out=%d clip=0x%02X quality=%d pitch=%d",
                static_cast<long>(f.lfHeight), static_cast<long>(f.lfWidth), static_cast<long>(f.lfWeight), f.lfItalic,
                f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision, f.lfQuality,
                f.lfPitchAndFamily);
  return r + " font=" + quote(f.lfFaceName) + buf;
}

BOOL WINAPI TextOutA(HDC h, int x, int y, LPCSTR s, int c) {
  Object *d = dc(h);
  if (!d) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (c < 0 || (c > 0 && !s)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::string text = quote(std::string(s ? s : "", static_cast<size_t>(c)));
  sim::record("paint", "text " + text);
  sim::record("draw", "text " + text + " at " + std::to_string(x) + "," + std::to_string(y) + " " + describe_drawing(*d));
  return TRUE;
}

BOOL WINAPI ExtTextOutA(HDC h, int x, int y, UINT options, const RECT *rect, LPCSTR s, UINT c, const INT *) {
  Object *d = dc(h);
  if (!d) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if ((options & ETO_OPAQUE) && rect != nullptr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "fill %ld,%ld %ldx%ld bk=0x%06lX", static_cast<long>(rect->left),
                  static_cast<long>(rect->top), static_cast<long>(rect->right - rect->left),
                  static_cast<long>(rect->bottom - rect->top), static_cast<unsigned long>(d->bk));
    sim::record("draw", buf);
  }
  if (c == 0) return TRUE;  // only the rectangle was drawn
  return TextOutA(h, x, y, s, static_cast<int>(c));
}

BOOL WINAPI DrawIcon(HDC h, int x, int y, HICON icon) {
  if (!dc(h)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  auto it = gdi().icons.find(icon);
  if (it == gdi().icons.end()) return SetLastError(ERROR_INVALID_ICON_HANDLE), FALSE;
  sim::record("paint", "icon " + it->second.name + " at " + std::to_string(x) + "," + std::to_string(y));
  return TRUE;
}

// ---- Icons, cursors, strings --------------------------------------------------------------------
HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  if (!inst) {
    const char *sys = system_icon_name(name, false);
    if (!sys) sim::unsupported("LoadIconA", "system icons other than IDI_APPLICATION");
    return shared_icon(nullptr, sys, false);
  }
  const res::Resource *group = res::find(inst, RT_GROUP_ICON, name);
  if (!group) return nullptr;
  if (!valid_group(group->data)) sim::unsupported("LoadIconA", "a bad icon group");
  return shared_icon(inst, group->name.is_number ? std::to_string(group->name.number) : group->name.text, false);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name) {
  if (inst) sim::unsupported("LoadCursorA", "cursors from a module's resources");
  const char *sys = system_icon_name(name, true);
  if (!sys) sim::unsupported("LoadCursorA", "system cursors other than IDC_ARROW and IDC_WAIT");
  return shared_icon(nullptr, sys, true);
}

HCURSOR WINAPI SetCursor(HCURSOR c) {
  HCURSOR old = gdi().cursor;
  if (c && !gdi().icons.count(c)) return SetLastError(ERROR_INVALID_CURSOR_HANDLE), old;
  gdi().cursor = c;
  if (c != old) {
    auto it = gdi().icons.find(c);
    sim::record("cursor", c == nullptr ? "none" : it == gdi().icons.end() ? "?" : it->second.name);
  }
  return old;
}

int WINAPI LoadStringA(HINSTANCE inst, UINT id, LPSTR buf, int max) {
  if (!buf || max <= 0) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  buf[0] = 0;
  // A null instance names the program's own module, as FindResource does.
  if (!inst) inst = GetModuleHandleA(nullptr);
  std::string text;
  if (!res::string(inst, id, &text)) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(max) - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

// ---- Menus --------------------------------------------------------------------------------------
BOOL WINAPI AppendMenuA(HMENU m, UINT flags, UINT_PTR id, LPCSTR text) {
  auto *items = menu(m);
  if (!items) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  if (flags & (MF_BITMAP | MF_OWNERDRAW)) sim::unsupported("AppendMenuA", "bitmap and owner-drawn items");
  Item i{flags, id, ""};
  if (!(flags & MF_SEPARATOR)) {
    if (!text) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    i.text = text;
  } else {
    i.id = 0;
  }
  items->push_back(i);
  return TRUE;
}

HMENU WINAPI GetSystemMenu(HWND h, BOOL revert) {
  Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  if (revert) {
    if (w->sys_menu) destroy_menu(w->sys_menu);
    w->sys_menu = nullptr;
    return nullptr;
  }
  // A window without WS_SYSMENU has no system menu to take.
  if (!(w->style & WS_SYSMENU)) return nullptr;
  if (!w->sys_menu) {
    HMENU m = reinterpret_cast<HMENU>(gdi().next_menu);
    gdi().next_menu += 4;
    gdi().menus[m];
    bool resizable = (w->style & WS_THICKFRAME) != 0;
    bool min_box = (w->style & WS_MINIMIZEBOX) && !(w->style & WS_CHILD);
    bool max_box = (w->style & WS_MAXIMIZEBOX) && !(w->style & WS_CHILD);
    if (min_box || max_box) AppendMenuA(m, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenuA(m, MF_STRING, SC_MOVE, "&Move");
    if (resizable) AppendMenuA(m, MF_STRING, SC_SIZE, "&Size");
    if (min_box) AppendMenuA(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    if (max_box) AppendMenuA(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    w->sys_menu = m;
  }
  return w->sys_menu;
}

// ---- Message boxes ------------------------------------------------------------------------------
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (owner && !IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  static const std::vector<int> buttons_of[] = {{IDOK},          {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                                {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
  UINT kind = type & MB_TYPEMASK;
  if (kind > MB_RETRYCANCEL) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  const std::vector<int> &buttons = buttons_of[kind];

  std::string shown_caption = caption ? caption : "Error";
  std::string shown_text = text ? text : "";
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%02X", type);
  std::string what = "owner=" + describe_window(owner) + " flags=" + flags + " caption=" + quote(shown_caption) +
                     " text=" + quote(shown_text);

  // Answered by what the box shows (the scenario's `box` and `answer` settings); a box with one
  // button answers itself.
  box_answers::Rules rules;
  for (const std::string &v : sim::settings("box")) {
    box_answers::Name n;
    if (box_answers::parse_name(v, &n).empty()) rules.names.push_back(n);
  }
  for (const std::string &v : sim::settings("answer")) {
    box_answers::Answer a;
    if (box_answers::parse_answer(v, &a).empty()) rules.answers.push_back(a);
  }
  std::string why;
  int answer = box_answers::answer(rules, shown_caption, shown_text, buttons, &why);
  if (!answer) sim::unsupported("MessageBoxA", why + ": " + what);
  ++message_box_counter();
  sim::record("msgbox", what + " -> " + box_answers::button_name(answer));

  // The box runs a modal loop of its own while it is shown: the owner is disabled, and whatever is
  // pending for the thread (paints, posted messages, timers already due) is dispatched.
  bool disabled = disable_owner(owner);
  pump_pending();
  enable_owner(owner, disabled);
  return answer;
}

}  // extern "C"
