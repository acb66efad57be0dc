// The window manager: classes, windows, the message queue, timers, painting state, dialogs and the
// standard controls (Button, Static, Edit, msctls_progress32).
#include "user_internal.h"

#include <hostwin/resources.h>

#include <algorithm>
#include <cstdio>
#include <deque>

namespace hostwin::user::detail {
namespace {

struct Class {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr, icon_small = nullptr;
  HCURSOR cursor = nullptr;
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

LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);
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
  HWND focus = nullptr;
  HWND active = nullptr;
  DWORD message_time = 0;
  int send_depth = 0;

  State() { register_system_classes(); }

  void register_system_classes() {
    auto add = [&](const char *name, WNDPROC proc, int extra, ATOM atom) {
      Class c;
      c.name = name;
      c.proc = proc;
      c.wnd_extra = extra;
      c.atom = atom;
      c.system = true;
      c.style = CS_GLOBALCLASS;
      classes.push_back(c);
    };
    add("#32770", DefDlgProcA, DLGWINDOWEXTRA, 0x8002);
    add("Button", button_proc, 0, 0xC010);
    add("Static", static_proc, 0, 0xC011);
    add("Edit", edit_proc, 0, 0xC012);
    // comctl32 registers its classes when it is loaded, which the program's import of it does.
    add(PROGRESS_CLASSA, progress_proc, 0, 0xC013);
  }
};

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

HWND new_handle() {
  HWND h = reinterpret_cast<HWND>(st().next_handle);
  st().next_handle += 4;
  return h;
}

// ---- Staged windows of other programs ------------------------------------------------------------
void load_staged() {
  State &s = st();
  if (s.staged_loaded) return;
  s.staged_loaded = true;
  for (const std::string &spec : sim::settings("window")) {
    size_t a = spec.find('|');
    size_t b = a == std::string::npos ? a : spec.find('|', a + 1);
    if (b == std::string::npos)
      sim::unsupported("window setting", "expected class|title|behaviour, got \"" + spec + "\"");
    Staged w;
    w.handle = new_handle();
    w.info.klass = spec.substr(0, a);
    w.info.title = spec.substr(a + 1, b - a - 1);
    std::string behaviour = spec.substr(b + 1);
    while (!behaviour.empty() && behaviour.front() == ' ') behaviour.erase(0, 1);
    while (!behaviour.empty() && behaviour.back() == ' ') behaviour.pop_back();
    const std::string prefix = "closes-after-polls ";
    if (behaviour == "never") {
      w.info.closes_after_polls = -1;
    } else if (behaviour.compare(0, prefix.size(), prefix) == 0 &&
               behaviour.find_first_not_of("0123456789", prefix.size()) == std::string::npos &&
               behaviour.size() > prefix.size()) {
      w.info.closes_after_polls = std::stoi(behaviour.substr(prefix.size()));
    } else {
      sim::unsupported("window setting", "behaviour must be \"closes-after-polls N\" or \"never\", got \"" +
                                             behaviour + "\"");
    }
    w.polls_left = w.info.closes_after_polls;
    s.staged.push_back(w);
  }
}

Staged *find_staged(HWND h) {
  load_staged();
  for (Staged &w : st().staged)
    if (w.handle == h && !w.info.closed) return &w;
  return nullptr;
}

// ---- Geometry ------------------------------------------------------------------------------------
int frame_x(DWORD style, DWORD ex) {
  if (style & WS_CHILD) return ((style & WS_BORDER) ? 1 : 0) + ((ex & WS_EX_CLIENTEDGE) ? 2 : 0);
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((style & WS_DLGFRAME) || (style & DS_MODALFRAME) || (ex & WS_EX_DLGMODALFRAME))
    return GetSystemMetrics(SM_CXDLGFRAME);
  return (style & WS_BORDER) ? 1 : 0;
}

void set_rect(Window *w, RECT r) {
  w->rect = r;
  int fx = frame_x(w->style, w->ex_style);
  int caption = ((w->style & WS_CAPTION) == WS_CAPTION && !(w->style & WS_CHILD)) ? GetSystemMetrics(SM_CYCAPTION) : 0;
  LONG cw = std::max<LONG>(0, (r.right - r.left) - 2 * fx);
  LONG ch = std::max<LONG>(0, (r.bottom - r.top) - 2 * fx - caption);
  w->client = {fx, fx + caption, fx + cw, fx + caption + ch};
}

POINT client_origin(const Window *w) {
  POINT p{w->rect.left + w->client.left, w->rect.top + w->client.top};
  if ((w->style & WS_CHILD) && w->parent) {
    if (const Window *par = find(w->parent)) {
      POINT o = client_origin(par);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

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

void validate(HWND h) {
  if (Window *w = find(h)) {
    w->invalid = false;
    w->erase = false;
    w->update = {0, 0, 0, 0};
  }
}

bool in_filter(HWND msg_hwnd, HWND filter) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return msg_hwnd == nullptr;
  return msg_hwnd == filter || IsChild(filter, msg_hwnd);
}

bool in_range(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// The next message the queue yields, in the system's order: posted messages, then WM_QUIT, then
// WM_PAINT for a window that needs painting, then WM_TIMER of a due timer.
bool next_message(MSG *out, HWND filter, UINT lo, UINT hi, bool remove) {
  State &s = st();
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (!in_filter(it->hwnd, filter) || !in_range(it->message, lo, hi)) continue;
    *out = *it;
    if (remove) s.queue.erase(it);
    return true;
  }
  if (s.quit && !filter) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0, sim::now_ms(), {0, 0}};
    if (remove) s.quit = false;
    return true;
  }
  if (in_range(WM_PAINT, lo, hi)) {
    for (HWND h : s.order) {
      Window *w = find(h);
      if (w && w->invalid && visible_chain(h) && in_filter(h, filter)) {
        *out = MSG{h, WM_PAINT, 0, 0, sim::now_ms(), {0, 0}};
        return true;
      }
    }
  }
  if (in_range(WM_TIMER, lo, hi)) {
    Timer *best = nullptr;
    DWORD now = sim::now_ms();
    for (Timer &t : s.timers) {
      if (static_cast<LONG>(t.due - now) > 0 || !in_filter(t.hwnd, filter)) continue;
      if (!best || static_cast<LONG>(t.due - best->due) < 0 || (t.due == best->due && t.serial < best->serial))
        best = &t;
    }
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, {0, 0}};
      if (remove) best->due = now + best->elapse;
      return true;
    }
  }
  return false;
}

// Nothing to do: the thread would sleep until the next timer is due. False when nothing would
// ever wake it (no timer armed for the filter).
bool wait_for_timer(HWND filter) {
  State &s = st();
  const Timer *best = nullptr;
  for (const Timer &t : s.timers)
    if (in_filter(t.hwnd, filter) && (!best || static_cast<LONG>(t.due - best->due) < 0)) best = &t;
  if (!best) return false;
  DWORD now = sim::now_ms();
  if (static_cast<LONG>(best->due - now) > 0) sim::advance_ms(best->due - now);
  return true;
}

void remove_window_state(HWND h) {
  State &s = st();
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h; }),
                 s.timers.end());
  s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [&](const MSG &m) { return m.hwnd == h; }),
                s.queue.end());
  s.order.erase(std::remove(s.order.begin(), s.order.end(), h), s.order.end());
  if (s.focus == h) s.focus = nullptr;
  if (s.active == h) s.active = nullptr;
}

void destroy_tree(HWND h) {
  Window *w = find(h);
  if (!w || w->destroying) return;
  w->destroying = true;
  // Owned top-level windows go first, as on Windows.
  std::vector<HWND> owned;
  for (HWND o : st().order)
    if (Window *ow = find(o); ow && ow->owner == h && !(ow->style & WS_CHILD)) owned.push_back(o);
  for (HWND o : owned) DestroyWindow(o);
  if ((w = find(h))) w->style &= ~WS_VISIBLE;
  SendMessageA(h, WM_DESTROY, 0, 0);
  if ((w = find(h))) {
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) destroy_tree(c);
  }
  SendMessageA(h, WM_NCDESTROY, 0, 0);
  w = find(h);
  if (!w) return;
  if (w->parent) {
    if (Window *p = find(w->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h),
                                                       p->children.end());
  }
  if (w->dialog_font) delete_font(w->dialog_font);
  if (w->sys_menu) destroy_menu(w->sys_menu);
  remove_window_state(h);
  st().windows.erase(h);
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

// ---- Dialog templates ----------------------------------------------------------------------------
struct Reader {
  const BYTE *p;
  WORD word() {
    WORD w = static_cast<WORD>(p[0] | (p[1] << 8));
    p += 2;
    return w;
  }
  DWORD dword() {
    DWORD lo = word();
    return lo | (static_cast<DWORD>(word()) << 16);
  }
  BYTE byte() { return *p++; }
  std::string text() {
    std::u16string s;
    for (WORD c; (c = word()) != 0;) s += static_cast<char16_t>(c);
    return narrow(s);
  }
  // A name or ordinal field: 0 = none, 0xFFFF + ordinal, or a string.
  bool name(std::string *text, WORD *ordinal, bool *is_ordinal) {
    const BYTE *start = p;
    WORD first = word();
    *is_ordinal = false;
    if (first == 0) {
      text->clear();
      return false;
    }
    if (first == 0xFFFF) {
      *is_ordinal = true;
      *ordinal = word();
      return true;
    }
    p = start;
    *text = this->text();
    return true;
  }
  void align4(const BYTE *base) {
    while ((p - base) % 4) ++p;
  }
};

struct ItemSpec {
  DWORD style, ex_style;
  short x, y, cx, cy;
  int id;
  std::string klass;
  WORD class_atom = 0;
  bool class_is_atom = false;
  std::string text;
  WORD text_ordinal = 0;
  bool text_is_ordinal = false;
};

const char *atom_class(WORD atom) {
  switch (atom) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: return nullptr;
  }
}

void base_units(const std::string &face, WORD points, int *bx, int *by) {
  // Average character size of the dialog font at 96 dpi; "MS Sans Serif" 8 is the classic 6 x 13.
  int height = (points * 96 + 36) / 72;  // em height in pixels
  if (points == 8 && (iequal(face, "MS Sans Serif") || iequal(face, "MS Shell Dlg") || iequal(face, "Helv"))) {
    *bx = 6;
    *by = 13;
    return;
  }
  *by = height + (height + 4) / 5;
  *bx = std::max(1, (*by * 6 + 6) / 13);
}

HWND create_dialog(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  if (!tmpl) return sim::unsupported("CreateDialogIndirectParamA", "null template"), nullptr;
  const BYTE *base = reinterpret_cast<const BYTE *>(tmpl);
  Reader r{base};
  bool ex = r.p[0] == 1 && r.p[1] == 0 && r.p[2] == 0xFF && r.p[3] == 0xFF;
  DWORD style, ex_style;
  if (ex) {
    r.word();
    r.word();
    r.dword();  // help id
    ex_style = r.dword();
    style = r.dword();
  } else {
    style = r.dword();
    ex_style = r.dword();
  }
  WORD count = r.word();
  short x = static_cast<short>(r.word()), y = static_cast<short>(r.word());
  short cx = static_cast<short>(r.word()), cy = static_cast<short>(r.word());
  std::string menu, klass_name;
  WORD menu_ord = 0, class_ord = 0;
  bool menu_is_ord = false, class_is_ord = false;
  if (r.name(&menu, &menu_ord, &menu_is_ord))
    sim::unsupported("CreateDialogIndirectParamA", "dialog menus are not modelled");
  bool has_class = r.name(&klass_name, &class_ord, &class_is_ord);
  std::string caption = r.text();
  WORD points = 0, weight = FW_NORMAL;
  BYTE italic = 0, charset = DEFAULT_CHARSET;
  std::string face;
  if (style & DS_SETFONT) {
    points = r.word();
    if (ex) {
      weight = r.word();
      italic = r.byte();
      charset = r.byte();
    }
    face = r.text();
  }
  std::vector<ItemSpec> items;
  for (WORD i = 0; i < count; ++i) {
    r.align4(base);
    ItemSpec it;
    if (ex) {
      r.dword();
      it.ex_style = r.dword();
      it.style = r.dword();
    } else {
      it.style = r.dword();
      it.ex_style = r.dword();
    }
    it.x = static_cast<short>(r.word());
    it.y = static_cast<short>(r.word());
    it.cx = static_cast<short>(r.word());
    it.cy = static_cast<short>(r.word());
    it.id = ex ? static_cast<int>(r.dword()) : static_cast<int>(r.word());
    r.name(&it.klass, &it.class_atom, &it.class_is_atom);
    r.name(&it.text, &it.text_ordinal, &it.text_is_ordinal);
    WORD extra = r.word();
    r.p += extra;
    items.push_back(it);
  }

  int bx = 8, by = 16;  // the system font's units when the template names no font
  if (style & DS_SETFONT) base_units(face, points, &bx, &by);
  auto px = [&](int v) { return (v * bx) / 4; };
  auto py = [&](int v) { return (v * by) / 8; };

  // Client size from dialog units; the window rectangle adds the frame and caption.
  Window probe;
  probe.style = style;
  probe.ex_style = ex_style;
  int fx = frame_x(style, ex_style);
  int caption_h = ((style & WS_CAPTION) == WS_CAPTION && !(style & WS_CHILD)) ? GetSystemMetrics(SM_CYCAPTION) : 0;
  int width = px(cx) + 2 * fx, height = py(cy) + 2 * fx + caption_h;
  int left = px(x), top = py(y);
  if (style & DS_CENTER) {
    left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  } else if (owner && !(style & WS_CHILD)) {
    POINT o{0, 0};
    ClientToScreen(owner, &o);
    left += o.x;
    top += o.y;
  }
  LPCSTR klass = "#32770";
  if (has_class) klass = class_is_ord ? MAKEINTATOM(class_ord) : klass_name.c_str();
  // The dialog is created hidden and shown once it is initialised.
  HWND dlg = CreateWindowExA(ex_style, klass, caption.c_str(), style & ~WS_VISIBLE, left, top, width, height,
                             owner, nullptr, inst, nullptr);
  if (!dlg) return nullptr;
  Window *w = find(dlg);
  w->is_dialog = true;
  w->dlg_proc = proc;
  w->dialog_modal = modal;
  w->base_x = bx;
  w->base_y = by;
  if (w->extra.size() < DLGWINDOWEXTRA) w->extra.resize(DLGWINDOWEXTRA, 0);
  if (style & DS_SETFONT) {
    LOGFONTA lf{};
    lf.lfHeight = -((points * 96 + 36) / 72);
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfCharSet = charset;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face.c_str());
    w->dialog_font = make_font(lf);
    SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(w->dialog_font), FALSE);
  }
  HFONT font = find(dlg) ? find(dlg)->dialog_font : nullptr;
  HWND first_tab = nullptr;
  for (const ItemSpec &it : items) {
    std::string cls = it.class_is_atom ? (atom_class(it.class_atom) ? atom_class(it.class_atom) : "") : it.klass;
    HWND c = nullptr;
    if (!cls.empty()) {
      c = CreateWindowExA(it.ex_style | WS_EX_NOPARENTNOTIFY, cls.c_str(), it.text_is_ordinal ? "" : it.text.c_str(),
                          it.style | WS_CHILD, px(it.x), py(it.y), px(it.cx), py(it.cy), dlg,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(it.id)), inst, nullptr);
    }
    if (!c) {
      if (style & DS_NOFAILCREATE) continue;
      DestroyWindow(dlg);
      return nullptr;
    }
    if (it.text_is_ordinal && iequal(cls, "Static") && (it.style & SS_TYPEMASK) == SS_ICON) {
      HICON icon = LoadIconA(inst, MAKEINTRESOURCEA(it.text_ordinal));
      if (icon) SendMessageA(c, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
    if (font) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (!first_tab && (it.style & WS_TABSTOP) && !(it.style & WS_DISABLED)) first_tab = c;
  }
  LRESULT focus = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_tab), param);
  w = find(dlg);
  if (!w) return nullptr;
  if (focus && first_tab && IsWindow(first_tab)) SetFocus(first_tab);
  if (!w->dialog_ended && ((style & WS_VISIBLE) || modal)) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

INT_PTR run_modal(HWND dlg) {
  INT_PTR result = -1;
  for (;;) {
    Window *w = find(dlg);
    if (!w) break;
    if (w->dialog_ended) {
      result = w->dialog_result;
      break;
    }
    MSG m;
    if (!GetMessageA(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));  // the caller's loop sees it too
      break;
    }
    if (!IsDialogMessageA(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

std::vector<BYTE> template_for(HINSTANCE inst, LPCSTR name) {
  const res::Resource *dialog = res::find(inst, RT_DIALOG, name);
  return dialog ? dialog->data : std::vector<BYTE>();
}

// ---- Standard controls ---------------------------------------------------------------------------
LRESULT common_control_message(Window *w, UINT msg, WPARAM wp, LPARAM lp, bool *handled) {
  *handled = true;
  switch (msg) {
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) invalidate(w->handle, nullptr, true, false);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(w->font);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(w->handle, &ps);
      EndPaint(w->handle, &ps);
      return 0;
    }
    default:
      *handled = false;
      return 0;
  }
}

LRESULT CALLBACK button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  bool handled;
  LRESULT r = common_control_message(w, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_BUTTON | ((w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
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
  Window *w = find(h);
  if (!w) return 0;
  bool handled;
  LRESULT r = common_control_message(w, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case STM_SETICON: {
      HICON old = w->static_icon;
      w->static_icon = reinterpret_cast<HICON>(wp);
      invalidate(h, nullptr, true, false);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(w->static_icon);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

LRESULT CALLBACK edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  bool handled;
  LRESULT r = common_control_message(w, msg, wp, lp, &handled);
  if (handled) return r;
  if (msg == WM_GETDLGCODE) return DLGC_WANTARROWS;
  return DefWindowProcA(h, msg, wp, lp);
}

void record_pos(const Window *w) { sim::record("progress", "pos " + std::to_string(w->pb_pos)); }

int clamp_pos(const Window *w, long v) {
  return static_cast<int>(std::min<long>(std::max<long>(v, w->pb_low), w->pb_high));
}

LRESULT CALLBACK progress_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  bool handled;
  LRESULT r = common_control_message(w, msg, wp, lp, &handled);
  if (handled) return r;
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

}  // namespace

Window *find(HWND hwnd) {
  auto &ws = st().windows;
  auto it = ws.find(hwnd);
  return it == ws.end() ? nullptr : it->second.get();
}

bool is_staged(HWND hwnd) { return find_staged(hwnd) != nullptr; }

// The owner of a modal dialog or box is disabled before the dialog is made, so that WM_INITDIALOG
// already sees it disabled; true when this call disabled it.
bool disable_owner(HWND owner) {
  while (owner && find(owner) && (find(owner)->style & WS_CHILD)) owner = find(owner)->parent;
  if (!owner || !find(owner) || !IsWindowEnabled(owner)) return false;
  EnableWindow(owner, FALSE);
  return true;
}

void enable_owner(HWND owner, bool disabled) {
  while (owner && find(owner) && (find(owner)->style & WS_CHILD)) owner = find(owner)->parent;
  if (disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
}


std::string describe_window(HWND hwnd) {
  if (!hwnd) return "none";
  if (const Window *w = find(hwnd)) return iequal(w->klass, "#32770") ? "dialog" : "window";
  if (const Staged *s = find_staged(hwnd)) return "class=" + quote(s->info.klass) + " title=" + quote(s->info.title);
  return "invalid";
}

void pump_pending() {
  for (int guard = 0;; ++guard) {
    if (guard > 100000)
      sim::unsupported("MessageBoxA", "the message loop of a message box never became idle");
    MSG m;
    if (!next_message(&m, nullptr, 0, 0, true)) return;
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

// ---- Inspection ---------------------------------------------------------------------------------
namespace hostwin::user {

void reset() {
  // A new machine: the windows vanish without messages, since the objects behind their
  // procedures may be gone already.
  State &s = st();
  s.windows.clear();
  s.order.clear();
  s.queue.clear();
  s.quit = false;
  s.timers.clear();
  s.staged.clear();
  s.staged_loaded = false;
  s.boxes = 0;
  s.focus = s.active = nullptr;
  s.classes.erase(std::remove_if(s.classes.begin(), s.classes.end(), [](const Class &c) { return !c.system; }),
                  s.classes.end());
  reset_menus();
  reset_gdi();
  reset_icons();
}

std::vector<StagedWindow> staged_windows() {
  load_staged();
  std::vector<StagedWindow> out;
  for (const Staged &w : st().staged) out.push_back(w.info);
  return out;
}

size_t message_boxes_shown() { return st().boxes; }

std::string window_text(HWND hwnd) {
  if (const Window *w = find(hwnd)) return w->text;
  if (const Staged *s = find_staged(hwnd)) return s->info.title;
  return "";
}

std::string window_class(HWND hwnd) {
  if (const Window *w = find(hwnd)) return w->klass;
  if (const Staged *s = find_staged(hwnd)) return s->info.klass;
  return "";
}

HICON window_icon(HWND hwnd, int which) {
  const Window *w = find(hwnd);
  return !w ? nullptr : which == ICON_BIG ? w->icon_big : w->icon_small;
}

bool needs_paint(HWND hwnd) {
  const Window *w = find(hwnd);
  return w && w->invalid;
}

size_t window_count() { return st().windows.size(); }
size_t timer_count() { return st().timers.size(); }

}  // namespace hostwin::user

namespace hostwin::user::detail {
size_t &message_box_counter() { return st().boxes; }
}  // namespace hostwin::user::detail

// ---- Classes ------------------------------------------------------------------------------------
extern "C" {

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0)
    return SetLastError(ERROR_INVALID_PARAMETER), static_cast<ATOM>(0);
  if (IS_INTRESOURCE(wc->lpszClassName)) sim::unsupported("RegisterClassExA", "class names given as atoms");
  for (const Class &c : st().classes)
    if (iequal(c.name, wc->lpszClassName) && (c.system || c.instance == wc->hInstance))
      return SetLastError(ERROR_CLASS_ALREADY_EXISTS), static_cast<ATOM>(0);
  Class c;
  c.name = wc->lpszClassName;
  c.atom = st().next_atom++;
  c.style = wc->style;
  c.proc = wc->lpfnWndProc;
  c.wnd_extra = wc->cbWndExtra;
  c.instance = wc->hInstance;
  c.icon = wc->hIcon;
  c.icon_small = wc->hIconSm;
  c.cursor = wc->hCursor;
  c.background = wc->hbrBackground;
  st().classes.push_back(c);
  return c.atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA *wc) {
  if (!wc) return SetLastError(ERROR_INVALID_PARAMETER), static_cast<ATOM>(0);
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  auto &cs = st().classes;
  for (auto it = cs.begin(); it != cs.end(); ++it) {
    bool match = IS_INTRESOURCE(name) ? it->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                      : iequal(it->name, name);
    if (!match) continue;
    if (it->system) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    for (const auto &w : st().windows)
      if (iequal(w.second->klass, it->name)) return SetLastError(ERROR_CLASS_HAS_WINDOWS), FALSE;
    cs.erase(it);
    return TRUE;
  }
  return SetLastError(ERROR_CLASS_DOES_NOT_EXIST), FALSE;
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

// ---- Windows ------------------------------------------------------------------------------------
HWND WINAPI CreateWindowExA(DWORD ex, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int cx, int cy,
                            HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
  Class *c = find_class(class_name);
  if (!c) return SetLastError(ERROR_CANNOT_FIND_WND_CLASS), nullptr;
  if (parent == HWND_DESKTOP || parent == reinterpret_cast<HWND>(kDesktop)) parent = nullptr;
  if (parent && !find(parent)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  if ((style & WS_CHILD) && !parent) return SetLastError(ERROR_TLW_WITH_WSCHILD), nullptr;
  if (menu && !(style & WS_CHILD)) sim::unsupported("CreateWindowExA", "menu bars are not modelled");
  auto w = std::make_unique<Window>();
  HWND h = new_handle();
  w->handle = h;
  w->klass = c->name;
  w->proc = c->proc;
  w->instance = inst;
  w->style = style;
  w->ex_style = ex;
  w->text = title ? title : "";
  w->extra.assign(static_cast<size_t>(c->wnd_extra), 0);
  if (style & WS_CHILD) {
    w->parent = parent;
    w->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
  } else if (parent) {
    // The owner of a top-level window is the top-level window above the one given.
    HWND o = parent;
    while (Window *ow = find(o)) {
      if (!(ow->style & WS_CHILD)) break;
      o = ow->parent;
    }
    w->owner = o;
  }
  if (x == CW_USEDEFAULT) x = y = 32;
  if (cx == CW_USEDEFAULT) {
    cx = 400;
    cy = 300;
  }
  Window *raw = w.get();
  set_rect(raw, RECT{x, y, x + cx, y + cy});
  if (style & WS_MINIMIZE) raw->iconic = true;
  st().windows[h] = std::move(w);
  st().order.push_back(h);
  if (parent && (style & WS_CHILD)) find(parent)->children.push_back(h);

  CREATESTRUCTA cs{param, inst, menu, parent, cy, cx, y, x, static_cast<LONG>(style), title, class_name, ex};
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  if (SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  if (!find(h)) return nullptr;
  if (style & WS_VISIBLE) {
    find(h)->style &= ~WS_VISIBLE;
    ShowWindow(h, SW_SHOW);
  }
  return h;
}

BOOL WINAPI DestroyWindow(HWND h) {
  if (find_staged(h)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  destroy_tree(h);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND h) {
  if (!h) return FALSE;
  return find(h) || find_staged(h) || h == reinterpret_cast<HWND>(kDesktop);
}

BOOL WINAPI IsWindowVisible(HWND h) {
  if (find_staged(h)) return TRUE;
  return visible_chain(h);
}

BOOL WINAPI IsWindowEnabled(HWND h) {
  if (find_staged(h)) return TRUE;
  const Window *w = find(h);
  return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
  Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  BOOL was_disabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  if (!!enable == !was_disabled) return was_disabled;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  SendMessageA(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

BOOL WINAPI IsIconic(HWND h) {
  const Window *w = find(h);
  return w && w->iconic;
}

BOOL WINAPI IsChild(HWND parent, HWND h) {
  for (const Window *w = find(h); w && (w->style & WS_CHILD); w = find(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

BOOL WINAPI ShowWindow(HWND h, int cmd) {
  Window *w = find(h);
  if (!w) {
    if (find_staged(h)) sim::unsupported("ShowWindow", "windows of other programs");
    return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  }
  BOOL was_visible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  bool changed = !was_visible;  // only a change of state makes the window repaint
  switch (cmd) {
    case SW_HIDE:
      if (was_visible) {
        w->style &= ~WS_VISIBLE;
        SendMessageA(h, WM_SHOWWINDOW, FALSE, 0);
      }
      return was_visible;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      if (!w->iconic) {
        // A minimised window keeps only its caption-sized placeholder: it has no client area.
        w->normal_rect = w->rect;
        w->iconic = true;
        w->style |= WS_MINIMIZE;
        LONG mx = -32000, my = -32000;
        w->rect = {mx, my, mx + GetSystemMetrics(SM_CXMINIMIZED), my + GetSystemMetrics(SM_CYMINIMIZED)};
        w->client = {0, 0, 0, 0};
        changed = true;
        SendMessageA(h, WM_SIZE, 1 /* SIZE_MINIMIZED */, 0);
      }
      break;
    case SW_MAXIMIZE:
      sim::unsupported("ShowWindow", "maximised windows are not modelled");
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (w->iconic) {
        w->iconic = false;
        w->style &= ~WS_MINIMIZE;
        set_rect(w, w->normal_rect);
        changed = true;
        SendMessageA(h, WM_SIZE, 0, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
        if (!(w = find(h))) return was_visible;
      }
      break;
    default:
      break;
  }
  if (!(w = find(h))) return was_visible;
  if (!was_visible) {
    w->style |= WS_VISIBLE;
    SendMessageA(h, WM_SHOWWINDOW, TRUE, 0);
  }
  if ((w = find(h)) && changed) {
    invalidate(h, nullptr, true, true);
    if (!(w->style & WS_CHILD) && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE)
      st().active = h;
  }
  return was_visible;
}

BOOL WINAPI GetWindowRect(HWND h, LPRECT r) {
  if (!r) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (h == reinterpret_cast<HWND>(kDesktop)) {
    *r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  *r = w->rect;
  if ((w->style & WS_CHILD) && w->parent) {
    POINT o = client_origin(find(w->parent));
    OffsetRect(r, o.x, o.y);
  }
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND h, LPRECT r) {
  if (!r) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (h == reinterpret_cast<HWND>(kDesktop)) return GetWindowRect(h, r);
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  *r = {0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND h, LPPOINT p) {
  const Window *w = find(h);
  if (!w || !p) return FALSE;
  POINT o = client_origin(w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

HWND WINAPI GetParent(HWND h) {
  if (find_staged(h)) return nullptr;
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND WINAPI GetWindow(HWND h, UINT cmd) {
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  switch (cmd) {
    case GW_OWNER:
      return (w->style & WS_CHILD) ? nullptr : w->owner;
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      if (!(w->style & WS_CHILD)) sim::unsupported("GetWindow", "the Z order of top-level windows");
      const Window *p = find(w->parent);
      const auto &sib = p->children;
      auto it = std::find(sib.begin(), sib.end(), h);
      if (cmd == GW_HWNDFIRST) return sib.front();
      if (cmd == GW_HWNDLAST) return sib.back();
      if (cmd == GW_HWNDNEXT) return (it + 1 == sib.end()) ? nullptr : *(it + 1);
      return it == sib.begin() ? nullptr : *(it - 1);
    }
    default:
      return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
}

HWND WINAPI GetTopWindow(HWND h) {
  if (!h) sim::unsupported("GetTopWindow", "the Z order of top-level windows");
  return GetWindow(h, GW_CHILD);
}

HWND WINAPI FindWindowA(LPCSTR klass, LPCSTR title) {
  load_staged();
  auto class_matches = [&](const std::string &name, ATOM atom) {
    if (!klass) return true;
    if (IS_INTRESOURCE(klass)) return atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(klass));
    return iequal(name, klass);
  };
  // Window names compare case-insensitively, and "" matches only an empty title.
  auto title_matches = [&](const std::string &text) { return !title || iequal(text, title); };
  HWND found = nullptr;
  // Top-level windows of this process, most recently created first (the top of the Z order).
  for (auto it = st().order.rbegin(); it != st().order.rend() && !found; ++it) {
    const Window *w = find(*it);
    if (!w || (w->style & WS_CHILD)) continue;
    const Class *c = find_class(w->klass.c_str());
    if (class_matches(w->klass, c ? c->atom : 0) && title_matches(w->text)) found = *it;
  }
  for (Staged &s : st().staged) {
    if (found) break;
    if (s.info.closed || !class_matches(s.info.klass, 0) || !title_matches(s.info.title)) continue;
    if (s.info.close_requested && s.polls_left >= 0) {
      if (s.polls_left == 0) {
        s.info.closed = true;
        sim::record("window", "closed class=" + quote(s.info.klass) + " title=" + quote(s.info.title));
        continue;
      }
      --s.polls_left;
    }
    found = s.handle;
  }
  std::string what = std::string("class=") + (!klass ? "NULL" : IS_INTRESOURCE(klass) ? "#atom" : quote(klass)) +
                     " title=" + (title ? quote(title) : "NULL");
  sim::record("findwindow", what + (found ? " -> found" : " -> none"));
  return found;
}

BOOL WINAPI SetWindowTextA(HWND h, LPCSTR text) {
  if (find_staged(h)) sim::unsupported("SetWindowTextA", "windows of other programs");
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  return SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextA(HWND h, LPSTR buf, int max) {
  if (!buf || max <= 0) return 0;
  if (const Staged *s = find_staged(h)) {
    int n = std::min<int>(static_cast<int>(s->info.title.size()), max - 1);
    std::memcpy(buf, s->info.title.data(), n);
    buf[n] = 0;
    return n;
  }
  if (!find(h)) {
    buf[0] = 0;
    return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  }
  return static_cast<int>(SendMessageA(h, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buf)));
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int index) {
  Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_USERDATA: return w->user_data;
    case GWLP_ID: return w->id;
    default: break;
  }
  if (w->is_dialog && index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlg_proc);
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size())
    return SetLastError(ERROR_INVALID_INDEX), 0;
  LONG_PTR v;
  std::memcpy(&v, &w->extra[static_cast<size_t>(index)], sizeof v);
  return v;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
  Window *w = find(h);
  if (!w) {
    if (find_staged(h)) return SetLastError(ERROR_ACCESS_DENIED), 0;
    return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  }
  LONG_PTR old = GetWindowLongPtrA(h, index);
  switch (index) {
    case GWLP_WNDPROC:
      if (!value) return SetLastError(ERROR_INVALID_PARAMETER), 0;
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return old;
    case GWLP_HWNDPARENT:
      if (w->style & WS_CHILD) sim::unsupported("SetWindowLongPtrA", "GWLP_HWNDPARENT of a child window");
      w->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWL_STYLE: w->style = static_cast<DWORD>(value); return old;
    case GWL_EXSTYLE: w->ex_style = static_cast<DWORD>(value); return old;
    case GWLP_USERDATA: w->user_data = value; return old;
    case GWLP_ID: w->id = static_cast<int>(value); return old;
    default: break;
  }
  if (w->is_dialog && index == DWLP_DLGPROC) {
    w->dlg_proc = reinterpret_cast<DLGPROC>(value);
    return old;
  }
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size())
    return SetLastError(ERROR_INVALID_INDEX), 0;
  std::memcpy(&w->extra[static_cast<size_t>(index)], &value, sizeof value);
  return old;
}

LONG WINAPI GetWindowLongA(HWND h, int index) {
  // Pointer-sized slots need the Ptr variant on a 64-bit system.
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT || index == GWLP_USERDATA)
    return SetLastError(ERROR_INVALID_INDEX), 0;
  if (index >= 0) {
    Window *w = find(h);
    if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) return SetLastError(ERROR_INVALID_INDEX), 0;
    LONG v;
    std::memcpy(&v, &w->extra[static_cast<size_t>(index)], sizeof v);
    return v;
  }
  return static_cast<LONG>(GetWindowLongPtrA(h, index));
}

HWND WINAPI SetFocus(HWND h) {
  State &s = st();
  HWND old = s.focus;
  if (h && !find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  if (h == old) return old;
  s.focus = h;
  if (old && find(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h && find(h)) SendMessageA(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus(void) { return st().focus; }

// ---- Messages -----------------------------------------------------------------------------------
LRESULT WINAPI SendMessageA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (h == HWND_BROADCAST) sim::unsupported("SendMessageA", "broadcasts");
  if (find_staged(h))
    sim::unsupported("SendMessageA", message_name(msg) + " to a window of another program (" + describe_window(h) + ")");
  Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  WNDPROC proc = w->proc;
  ++st().send_depth;
  LRESULT r = proc(h, msg, wp, lp);
  --st().send_depth;
  return r;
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

BOOL WINAPI PeekMessageA(LPMSG m, HWND filter, UINT lo, UINT hi, UINT remove) {
  if (!m) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (filter && filter != reinterpret_cast<HWND>(-1) && !find(filter))
    return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (!next_message(m, filter, lo, hi, (remove & PM_REMOVE) != 0)) return FALSE;
  st().message_time = m->time;
  return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG m, HWND filter, UINT lo, UINT hi) {
  if (!m) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  if (filter && filter != reinterpret_cast<HWND>(-1) && !find(filter))
    return SetLastError(ERROR_INVALID_WINDOW_HANDLE), -1;
  for (;;) {
    if (next_message(m, filter, lo, hi, true)) {
      st().message_time = m->time;
      return m->message == WM_QUIT ? FALSE : TRUE;
    }
    if (!wait_for_timer(filter))
      sim::unsupported("GetMessageA", "the program waits for input: no message is queued, no window needs "
                                      "painting and no timer is armed");
  }
}

BOOL WINAPI WaitMessage(void) {
  MSG m;
  if (next_message(&m, nullptr, 0, 0, false)) return TRUE;
  if (!wait_for_timer(nullptr))
    sim::unsupported("WaitMessage", "the program waits for input that never comes");
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG *m) {
  if (!m || m->message != WM_KEYDOWN) return FALSE;
  WPARAM vk = m->wParam;
  if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB || vk == VK_SPACE || (vk >= '0' && vk <= '9') ||
      (vk >= 'A' && vk <= 'Z'))
    PostMessageA(m->hwnd, WM_CHAR, (vk >= 'A' && vk <= 'Z') ? vk + 32 : vk, m->lParam);
  return TRUE;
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

BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG m) {
  if (!m || !find(dlg)) return FALSE;
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  if (m->message == WM_KEYDOWN) {
    switch (m->wParam) {
      case VK_ESCAPE:
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
        return TRUE;
      case VK_RETURN: {
        LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
        int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        HWND ctl = GetDlgItem(dlg, id);
        if (ctl && !IsWindowEnabled(ctl)) return TRUE;
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
        return TRUE;
      }
      case VK_TAB: {
        HWND next = GetNextDlgTabItem(dlg, GetFocus(), FALSE);
        if (next) SetFocus(next);
        return TRUE;
      }
      default:
        break;
    }
  }
  if (m->message == WM_CHAR && (m->wParam == VK_ESCAPE || m->wParam == VK_RETURN || m->wParam == VK_TAB))
    return TRUE;
  TranslateMessage(m);
  DispatchMessageA(m);
  return TRUE;
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (!proc) return 0;
  return proc(h, msg, wp, lp);
}

LRESULT WINAPI DefWindowProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SETTEXT:
      w->text = lp ? reinterpret_cast<LPCSTR>(lp) : "";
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
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND: {
      const Class *c = find_class(w->klass.c_str());
      if (!c || !c->background) return 0;
      RECT r;
      GetClientRect(h, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, c->background);
      return 1;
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
        case SC_MAXIMIZE:
        case SC_SIZE:
        case SC_MOVE:
        case SC_KEYMENU:
        case SC_MOUSEMENU:
        case SC_TASKLIST:
        case SC_SCREENSAVE:
        case SC_NEXTWINDOW:
        case SC_PREVWINDOW:
        case SC_VSCROLL:
        case SC_HSCROLL: {
          char buf[64];
          std::snprintf(buf, sizeof buf, "WM_SYSCOMMAND 0x%04X", static_cast<unsigned>(wp & 0xFFF0));
          sim::unsupported("DefWindowProcA", buf);
        }
        default:
          return 0;  // an application's own command that reached the default: nothing happens
      }
    case WM_SETICON: {
      HICON old = wp == ICON_BIG ? w->icon_big : w->icon_small;
      if (wp == ICON_BIG) w->icon_big = reinterpret_cast<HICON>(lp);
      else if (wp == ICON_SMALL) w->icon_small = reinterpret_cast<HICON>(lp);
      else return 0;
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(wp == ICON_BIG ? w->icon_big : w->icon_small);
    case WM_QUERYDRAGICON: {
      const Class *c = find_class(w->klass.c_str());
      return reinterpret_cast<LRESULT>(c ? c->icon : nullptr);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_SETCURSOR:
      return FALSE;
    default:
      return 0;
  }
}

LRESULT WINAPI DefDlgProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  if (w->is_dialog && w->dlg_proc) {
    if (w->extra.size() >= DLGWINDOWEXTRA) std::memset(&w->extra[DWLP_MSGRESULT], 0, sizeof(LONG_PTR));
    INT_PTR handled = w->dlg_proc(h, msg, wp, lp);
    w = find(h);
    if (!w) return handled;
    if (handled) {
      switch (msg) {
        // These return the dialog procedure's own result; the others return DWLP_MSGRESULT.
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
          return handled;
        default:
          return GetWindowLongPtrA(h, DWLP_MSGRESULT);
      }
    }
  }
  switch (msg) {
    case WM_INITDIALOG:
      return FALSE;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID:
      for (HWND c : w->children) {
        const Window *cw = find(c);
        if (cw && iequal(cw->klass, "Button") && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          return MAKELRESULT(cw->id, DC_HASDEFID);
      }
      return 0;
    case DM_SETDEFID:
      return TRUE;
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(w->font);
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(h, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_COMMAND:
    case WM_TIMER:
      return 0;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

// ---- Timers -------------------------------------------------------------------------------------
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

// ---- Dialogs ------------------------------------------------------------------------------------
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (owner && !IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), -1;
  bool disabled = disable_owner(owner);
  HWND dlg = create_dialog(inst, tmpl, owner, proc, param, true);
  INT_PTR result = dlg ? run_modal(dlg) : -1;
  enable_owner(owner, disabled);
  return result;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  std::vector<BYTE> t = template_for(inst, name);
  if (t.empty()) return -1;
  return DialogBoxIndirectParamA(inst, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), owner, proc, param);
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (owner && !IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  return create_dialog(inst, tmpl, owner, proc, param, false);
}

HWND WINAPI CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  std::vector<BYTE> t = template_for(inst, name);
  if (t.empty()) return nullptr;
  return CreateDialogIndirectParamA(inst, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), owner, proc, param);
}

BOOL WINAPI EndDialog(HWND h, INT_PTR result) {
  Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  w->dialog_ended = true;
  w->dialog_result = result;
  // The dialog disappears at once; a modal one is destroyed when its loop returns.
  if (w->style & WS_VISIBLE) ShowWindow(h, SW_HIDE);
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND dlg, int id) {
  const Window *w = find(dlg);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  for (HWND c : w->children) {
    const Window *cw = find(c);
    // A classic template stores -1 as the word 0xFFFF.
    bool minus_one = (id == -1 || id == 0xFFFF) && (cw && (cw->id == -1 || cw->id == 0xFFFF));
    if (cw && (cw->id == id || minus_one)) return c;
  }
  return SetLastError(ERROR_CONTROL_ID_NOT_FOUND), nullptr;
}

int WINAPI GetDlgCtrlID(HWND h) {
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  return (w->style & WS_CHILD) ? w->id : 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageA(c, msg, wp, lp) : 0;
}

HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  const Window *w = find(dlg);
  if (!w) return nullptr;
  std::vector<HWND> tabs;
  for (HWND c : w->children) {
    const Window *cw = find(c);
    if (cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED)) tabs.push_back(c);
  }
  if (tabs.empty()) return ctl;
  auto it = std::find(tabs.begin(), tabs.end(), ctl);
  if (it == tabs.end()) return previous ? tabs.back() : tabs.front();
  if (previous) return it == tabs.begin() ? tabs.back() : *(it - 1);
  return (it + 1 == tabs.end()) ? tabs.front() : *(it + 1);
}

// ---- Painting state -----------------------------------------------------------------------------
BOOL WINAPI InvalidateRect(HWND h, const RECT *r, BOOL erase) {
  if (!h) sim::unsupported("InvalidateRect", "invalidating the whole desktop");
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  invalidate(h, r, erase != FALSE, false);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND h, const RECT *r) {
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (r) sim::unsupported("ValidateRect", "partial validation");
  validate(h);
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND h) {
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (hostwin::user::needs_paint(h) && visible_chain(h)) SendMessageA(h, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND h, const RECT *r, HRGN rgn, UINT flags) {
  if (!h) sim::unsupported("RedrawWindow", "redrawing the whole desktop");
  if (rgn) sim::unsupported("RedrawWindow", "update regions");
  if (!find(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  bool children = (flags & RDW_ALLCHILDREN) != 0;
  if (flags & RDW_INVALIDATE) invalidate(h, r, (flags & RDW_ERASE) != 0, children);
  if (flags & RDW_VALIDATE) validate(h);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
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
  HDC dc = make_dc(h, true);
  ps->hdc = dc;
  ps->rcPaint = w->invalid ? w->update : RECT{0, 0, 0, 0};
  bool erase = w->invalid && w->erase;
  w->invalid = false;
  w->erase = false;
  w->update = {0, 0, 0, 0};
  ++w->painting;
  ps->fErase = TRUE;
  if (erase) {
    UINT msg = w->iconic ? WM_ICONERASEBKGND : WM_ERASEBKGND;
    ps->fErase = SendMessageA(h, msg, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  } else {
    ps->fErase = FALSE;
  }
  return dc;
}

BOOL WINAPI EndPaint(HWND h, const PAINTSTRUCT *ps) {
  if (!ps) return FALSE;
  if (Window *w = find(h)) {
    if (w->painting > 0) --w->painting;
  }
  release_dc(ps->hdc);
  return TRUE;
}

// ---- Shutdown and common controls ---------------------------------------------------------------
BOOL WINAPI ExitWindowsEx(UINT flags, DWORD) {
  sim::record("restart", "flags=" + std::to_string(flags));
  return TRUE;
}

void WINAPI InitCommonControls(void) {}

}  // extern "C"
