// Inspection and staging for tests and the scenario runner: starting over, window state, counts.
#include "user_internal.h"

using namespace hostwin;
using namespace hostwin::user::detail;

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
  s.classes.erase(std::remove_if(s.classes.begin(), s.classes.end(), [](const Class &c) { return !c.system; }),
                  s.classes.end());
  reset_gdi();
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
