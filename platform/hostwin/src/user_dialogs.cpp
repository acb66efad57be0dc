// Dialogs: templates read as the resource compiler lays them out, modal and modeless dialogs, the
// dialog procedure's defaults and the dialog manager's item functions.
#include "user_internal.h"

#include <hostwin/resources.h>

#include <algorithm>
#include <cstdio>

namespace hostwin::user::detail {
namespace {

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
  int fx = frame_x(style, ex_style);
  int caption_h = ((style & WS_CAPTION) == WS_CAPTION && !(style & WS_CHILD)) ? GetSystemMetrics(SM_CYCAPTION) : 0;
  int width = px(cx) + 2 * fx, height = py(cy) + 2 * fx + caption_h;
  int left = px(x), top = py(y);
  if (style & DS_CENTER) {
    left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  } else if (owner && !(style & WS_CHILD)) {
    POINT o = screen_origin(owner);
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
  // No keyboard input is modelled, so the focus that WM_INITDIALOG may ask for is not either.
  SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_tab), param);
  w = find(dlg);
  if (!w) return nullptr;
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
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

std::vector<BYTE> template_for(HINSTANCE inst, LPCSTR name) {
  const res::Resource *dialog = res::find(inst, RT_DIALOG, name);
  return dialog ? dialog->data : std::vector<BYTE>();
}

}  // namespace

// The dialog class's window procedure: the dialog procedure first, then the defaults.
LRESULT CALLBACK dialog_class_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window *w = find(h);
  if (!w) return 0;
  if (w->is_dialog && w->dlg_proc) {
    INT_PTR handled = w->dlg_proc(h, msg, wp, lp);
    w = find(h);
    if (!w) return handled;
    if (handled) {
      switch (msg) {
        // These return the dialog procedure's own result; the others DWLP_MSGRESULT, which no
        // program of ours sets.
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
          return handled;
        default:
          return 0;
      }
    }
  }
  switch (msg) {
    case WM_INITDIALOG:
      return FALSE;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && (find(cancel)->style & WS_DISABLED)) return 0;
      SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(w->font);
    case WM_ERASEBKGND:  // in the button face colour
      return 1;
    case WM_COMMAND:
    case WM_TIMER:
      return 0;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  std::vector<BYTE> t = template_for(inst, name);
  if (t.empty()) return -1;
  if (owner && !IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), -1;
  bool disabled = disable_owner(owner);
  HWND dlg = create_dialog(inst, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), owner, proc, param, true);
  INT_PTR result = dlg ? run_modal(dlg) : -1;
  enable_owner(owner, disabled);
  return result;
}

HWND WINAPI CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  std::vector<BYTE> t = template_for(inst, name);
  if (t.empty()) return nullptr;
  if (owner && !IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  return create_dialog(inst, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), owner, proc, param, false);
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

}  // extern "C"
