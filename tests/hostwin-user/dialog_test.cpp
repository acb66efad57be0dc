// Dialogs from the program's compiled resources: modal and modeless loops, timers, painting.
#include "fixture.h"

#include <hostwin/resources.h>

#include "resource.h"

#include <cstring>

namespace {

struct Log {
  std::vector<std::string> lines;
  int ticks = 0;
  HWND owner = nullptr;
};
Log *g_log = nullptr;

void paint_status(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  char text[64];
  int n = LoadStringA(nullptr, 7, text, sizeof text);
  TextOutA(dc, 15, 10, text, n);
  EndPaint(h, &ps);
}

// The shape of the program's main dialog: a one-shot timer runs the work, which reports progress
// and repaints synchronously, then ends the dialog.
INT_PTR CALLBACK main_proc(HWND h, UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      g_log->lines.push_back("init at " + std::to_string(hostwin::sim::now_ms()));
      SetTimer(h, 1, 1, nullptr);
      return TRUE;
    case WM_PAINT:
      paint_status(h);
      return TRUE;
    case WM_TIMER:
      ++g_log->ticks;
      g_log->lines.push_back("timer " + std::to_string(w) + " at " + std::to_string(hostwin::sim::now_ms()));
      KillTimer(h, w);
      SendMessageA(GetDlgItem(h, 1000), PBM_SETRANGE, 0, MAKELPARAM(0, 250));
      SendMessageA(GetDlgItem(h, 1000), PBM_SETPOS, 20, 0);
      RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      g_log->lines.push_back("after redraw");
      EndDialog(h, 42);
      return TRUE;
    default:
      return FALSE;
  }
}

class DialogTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_log = &log_;
  }
  Log log_;
};

TEST_F(DialogTest, ModalDialogPaintsFirstThenRunsItsTimer) {
  INT_PTR r = DialogBoxParamA(self(), MAKEINTRESOURCEA(102), nullptr, main_proc, 0);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(log_.ticks, 1);
  EXPECT_EQ(log_.lines, std::vector<std::string>({"init at 0", "timer 1 at 1", "after redraw"}));
  // The first paint comes before the timer; the redraw paints again before RedrawWindow returns.
  EXPECT_EQ(events({"paint", "progress"}),
            std::vector<std::string>({"paint: text \"Updating...\"", "progress: range 0..250", "progress: pos 20",
                                      "paint: text \"Updating...\""}));
  EXPECT_EQ(hostwin::user::window_count(), 0u);
  EXPECT_EQ(hostwin::user::timer_count(), 0u);
  EXPECT_EQ(hostwin::user::gdi_object_count(), 0u);  // the dialog's font went with it
}

INT_PTR CALLBACK modeless_proc(HWND h, UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_PAINT:
      paint_status(h);
      return TRUE;
    case WM_COMMAND:
      g_log->lines.push_back("command " + std::to_string(LOWORD(w)));
      if (LOWORD(w) == IDCANCEL) {
        DestroyWindow(h);
        PostQuitMessage(3);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

TEST_F(DialogTest, ModelessDialogHasTheTemplatesWindowsAndRunsInTheCallersLoop) {
  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, modeless_proc, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(hostwin::user::window_class(dlg), "#32770");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE)), 0x90C000C0u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dlg, GWL_EXSTYLE)), 0x00040000u);
  char title[32];
  EXPECT_EQ(GetWindowTextA(dlg, title, sizeof title), 5);
  EXPECT_STREQ(title, "Setup");
  RECT rc;
  ASSERT_TRUE(GetClientRect(dlg, &rc));
  EXPECT_EQ(rc.right, 360);  // 240 x 47 units of MS Sans Serif 8 (6 x 13 base units)
  EXPECT_EQ(rc.bottom, 76);

  HWND progress = GetDlgItem(dlg, 1000);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(hostwin::user::window_class(progress), "msctls_progress32");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(progress, GWL_STYLE)), 0x50800000u);
  EXPECT_EQ(GetDlgCtrlID(progress), 1000);
  EXPECT_EQ(GetParent(progress), dlg);
  HWND cancel = GetDlgItem(dlg, IDCANCEL);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(hostwin::user::window_text(cancel), "Cancel");
  EXPECT_EQ(GetParent(dlg), nullptr);

  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(progress, WM_GETFONT, 0, 0)), font);
  LOGFONTA lf;
  ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(lf.lfHeight, -11);

  // The caller's loop paints the dialog; then the Cancel button's click reaches it as IDCANCEL.
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  DispatchMessageA(&msg);
  EXPECT_EQ(events({"paint"}), std::vector<std::string>({"paint: text \"Updating...\""}));
  PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
  while (GetMessageA(&msg, nullptr, 0, 0) != 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(log_.lines, std::vector<std::string>({"command 2"}));
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_FALSE(IsWindow(progress));
}

INT_PTR CALLBACK about_proc(HWND h, UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      g_log->lines.push_back(std::string("owner enabled ") +
                             (GetWindowLongA(g_log->owner, GWL_STYLE) & WS_DISABLED ? "no" : "yes"));
      g_log->lines.push_back(std::string("parent is owner ") + (GetParent(h) == g_log->owner ? "yes" : "no"));
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return TRUE;
    case WM_COMMAND:
      g_log->lines.push_back("command " + std::to_string(LOWORD(w)));
      EndDialog(h, LOWORD(w));
      return TRUE;
    default:
      return FALSE;
  }
}

TEST_F(DialogTest, NestedModalDialogDisablesItsOwnerUntilItEnds) {
  HWND main = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, modeless_proc, 0);
  ASSERT_NE(main, nullptr);
  log_.owner = main;
  EXPECT_EQ(DialogBoxParamA(self(), MAKEINTRESOURCEA(100), main, about_proc, 0), IDOK);
  EXPECT_EQ(log_.lines, std::vector<std::string>({"owner enabled no", "parent is owner yes", "command 1"}));
  EXPECT_FALSE(GetWindowLongA(main, GWL_STYLE) & WS_DISABLED);
  EXPECT_EQ(hostwin::user::window_count(), 3u);  // the main dialog and its two controls
}

INT_PTR CALLBACK icon_proc(HWND h, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) {
    HWND icon = GetWindow(h, GW_CHILD);
    HICON shown = reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0));
    g_log->lines.push_back("icon " + hostwin::user::icon_name(shown));
    g_log->lines.push_back(std::string("same handle ") + (shown == LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128)) ? "yes" : "no"));
    EndDialog(h, 7);
    return TRUE;
  }
  return FALSE;
}

TEST_F(DialogTest, IconStaticShowsTheModulesIcon) {
  EXPECT_EQ(DialogBoxParamA(self(), MAKEINTRESOURCEA(100), nullptr, icon_proc, 0), 7);
  EXPECT_EQ(log_.lines, std::vector<std::string>({"icon 128", "same handle yes"}));
  EXPECT_TRUE(events({"paint"}).empty());  // ended inside WM_INITDIALOG: never shown
}

TEST_F(DialogTest, MissingTemplateOrClassFails) {
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(self(), MAKEINTRESOURCEA(999), nullptr, main_proc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

  EXPECT_EQ(DialogBoxParamA(self(), MAKEINTRESOURCEA(IDD_BROKEN), nullptr, main_proc, 0), -1);  // no such class
  EXPECT_EQ(log_.lines, std::vector<std::string>());  // WM_INITDIALOG never came
  EXPECT_EQ(hostwin::user::window_count(), 0u);
}

INT_PTR CALLBACK idle_proc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST_F(DialogTest, WaitingForInputThatNeverComesIsLoud) {
  EXPECT_DEATH(DialogBoxParamA(self(), MAKEINTRESOURCEA(102), nullptr, idle_proc, 0), "waits for input");
}

INT_PTR CALLBACK lazy_paint_proc(HWND, UINT m, WPARAM, LPARAM) {
  // Claims WM_PAINT without BeginPaint/EndPaint: the window stays invalid.
  return m == WM_INITDIALOG || m == WM_PAINT;
}

TEST_F(DialogTest, PaintHandlerThatNeverValidatesIsLoud) {
  EXPECT_DEATH(DialogBoxParamA(self(), MAKEINTRESOURCEA(102), nullptr, lazy_paint_proc, 0), "repaint it forever");
}

void CALLBACK tick(HWND, UINT m, UINT_PTR id, DWORD time) {
  g_log->lines.push_back("proc " + std::to_string(m) + " " + std::to_string(time) + (id ? "" : " zero id"));
  if (++g_log->ticks == 3) KillTimer(nullptr, id);
}

TEST_F(DialogTest, ThreadTimerCallsItsProcedureAndMovesTheClock) {
  UINT_PTR id = SetTimer(nullptr, 0, 250, tick);
  ASSERT_NE(id, 0u);
  MSG msg;
  while (log_.ticks < 3 && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  EXPECT_EQ(log_.lines, std::vector<std::string>({"proc 275 250", "proc 275 500", "proc 275 750"}));
  EXPECT_EQ(hostwin::sim::now_ms(), 750u);
  EXPECT_EQ(hostwin::user::timer_count(), 0u);
  // A forged WM_TIMER with a procedure that no timer holds calls nothing.
  MSG forged{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(&tick), 0, {0, 0}};
  DispatchMessageA(&forged);
  EXPECT_EQ(log_.ticks, 3);
}

}  // namespace
