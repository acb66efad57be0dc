// Windows: creation and destruction, geometry, the parent and owner chains, focus, window data, and
// the staged top-level windows of other programs that FindWindowA finds.
#include "user_internal.h"

#include <algorithm>

namespace hostwin::user::detail {
namespace {

HWND new_handle() {
  HWND h = reinterpret_cast<HWND>(st().next_handle);
  st().next_handle += 4;
  return h;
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

void remove_window_state(HWND h) {
  State &s = st();
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h; }),
                 s.timers.end());
  s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [&](const MSG &m) { return m.hwnd == h; }),
                s.queue.end());
  s.order.erase(std::remove(s.order.begin(), s.order.end(), h), s.order.end());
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
  if (w->dialog_font) DeleteObject(w->dialog_font);
  if (w->sys_menu) destroy_menu(w->sys_menu);
  remove_window_state(h);
  st().windows.erase(h);
}

}  // namespace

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

int frame_x(DWORD style, DWORD ex) {
  if (style & WS_CHILD) return ((style & WS_BORDER) ? 1 : 0) + ((ex & WS_EX_CLIENTEDGE) ? 2 : 0);
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((style & WS_DLGFRAME) || (style & DS_MODALFRAME) || (ex & WS_EX_DLGMODALFRAME))
    return GetSystemMetrics(SM_CXDLGFRAME);
  return (style & WS_BORDER) ? 1 : 0;
}

Window *find(HWND hwnd) {
  auto &ws = st().windows;
  auto it = ws.find(hwnd);
  return it == ws.end() ? nullptr : it->second.get();
}

// The owner of a modal dialog or box is disabled before the dialog is made, so that WM_INITDIALOG
// already sees it disabled; true when this call disabled it.
bool disable_owner(HWND owner) {
  while (owner && find(owner) && (find(owner)->style & WS_CHILD)) owner = find(owner)->parent;
  if (!owner || !find(owner) || (find(owner)->style & WS_DISABLED)) return false;
  enable_window(owner, false);
  return true;
}

void enable_owner(HWND owner, bool disabled) {
  while (owner && find(owner) && (find(owner)->style & WS_CHILD)) owner = find(owner)->parent;
  if (disabled && IsWindow(owner)) enable_window(owner, true);
}

void enable_window(HWND h, bool enable) {
  Window *w = find(h);
  if (!w || !!enable == !(w->style & WS_DISABLED)) return;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  SendMessageA(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
}

POINT screen_origin(HWND h) {
  const Window *w = find(h);
  return w ? client_origin(w) : POINT{0, 0};
}

std::string describe_window(HWND hwnd) {
  if (!hwnd) return "none";
  if (const Window *w = find(hwnd)) return iequal(w->klass, "#32770") ? "dialog" : "window";
  if (const Staged *s = find_staged(hwnd)) return "class=" + quote(s->info.klass) + " title=" + quote(s->info.title);
  return "invalid";
}

}  // namespace hostwin::user::detail

using namespace hostwin;
using namespace hostwin::user::detail;

extern "C" {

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
  w->style = style;
  w->ex_style = ex;
  w->text = title ? title : "";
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

BOOL WINAPI IsIconic(HWND h) {
  const Window *w = find(h);
  return w && w->iconic;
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
    case SW_SHOW:
      break;
    default:  // the programs hide, show, minimise and restore
      sim::unsupported("ShowWindow", "show command " + std::to_string(cmd));
  }
  if (!(w = find(h))) return was_visible;
  if (!was_visible) {
    w->style |= WS_VISIBLE;
    SendMessageA(h, WM_SHOWWINDOW, TRUE, 0);
  }
  if (find(h) && changed) invalidate(h, nullptr, true, true);
  return was_visible;
}

BOOL WINAPI GetClientRect(HWND h, LPRECT r) {
  if (!r) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (h == reinterpret_cast<HWND>(kDesktop)) {
    *r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  *r = {0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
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
  // The programs walk a window's children: the first, then each next one.
  switch (cmd) {
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_HWNDNEXT: {
      if (!(w->style & WS_CHILD)) sim::unsupported("GetWindow", "the Z order of top-level windows");
      const auto &sib = find(w->parent)->children;
      auto it = std::find(sib.begin(), sib.end(), h);
      return it + 1 == sib.end() ? nullptr : *(it + 1);
    }
    default:
      sim::unsupported("GetWindow", "command " + std::to_string(cmd));
  }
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

// The styles and the id: what the programs read.
LONG WINAPI GetWindowLongA(HWND h, int index) {
  const Window *w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    default: sim::unsupported("GetWindowLongA", "index " + std::to_string(index));
  }
}

}  // extern "C"
