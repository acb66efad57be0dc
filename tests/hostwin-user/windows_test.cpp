// Windows of other programs, system commands, icons, painting resources, strings, restart.
#include "fixture.h"

#include <cstring>

namespace {

class WindowsTest : public UserTest {};

// A staged window's behaviour and how many polls after WM_CLOSE still find it.
struct Closing {
  const char *name;
  const char *behaviour;
  int polls_still_found;  // after WM_CLOSE; 10 = never gone within the bound
};
void PrintTo(const Closing &c, std::ostream *os) { *os << c.name << ": " << c.behaviour; }

class StagedWindow : public WindowsTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(StagedWindow, ClosesAfterTheGivenNumberOfPolls) {
  const Closing &c = GetParam();
  {
    load({std::string("window = KestrelClass||") + c.behaviour});
    HWND w = FindWindowA("KestrelClass", "");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(GetParent(w), nullptr);
    ASSERT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
    int found = 0;
    while (found < 10 && FindWindowA("KestrelClass", "")) ++found;
    EXPECT_EQ(found, c.polls_still_found);
    auto staged = hostwin::user::staged_windows();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(staged[0].close_requested);
    EXPECT_EQ(staged[0].closed, c.polls_still_found < 10);
    EXPECT_EQ(IsWindow(w), c.polls_still_found == 10);
    std::vector<std::string> acts = events({"postmessage", "window"});
    EXPECT_EQ(acts.front(), "postmessage: class=\"KestrelClass\" title=\"\" WM_CLOSE wParam=0 lParam=0");
    if (c.polls_still_found < 10) {
      EXPECT_EQ(acts.back(), "window: closed class=\"KestrelClass\" title=\"\"");
      SetLastError(0);
      EXPECT_FALSE(PostMessageA(w, WM_CLOSE, 0, 0));  // the handle is gone with the window
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Behaviours, StagedWindow,
                         ::testing::Values(Closing{"AtOnce", "closes-after-polls 0", 0},
                                           Closing{"AfterThreePolls", "closes-after-polls 3", 3},
                                           Closing{"Never", "never", 10}),
                         [](const ::testing::TestParamInfo<Closing> &i) { return std::string(i.param.name); });

TEST_F(WindowsTest, FindWindowMatchesClassAndTitle) {
  load({"window = KestrelClass|CV Pictora Pro|never", "window = Other|Main|never"});
  HWND app = FindWindowA(nullptr, "CV Pictora Pro");
  EXPECT_NE(app, nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "cv pictora pro"), app);  // titles compare without case
  EXPECT_EQ(FindWindowA("kestrelclass", nullptr), app);
  EXPECT_EQ(FindWindowA("KestrelClass", ""), nullptr);  // "" matches only an empty title
  EXPECT_EQ(FindWindowA(nullptr, "CV Pictora"), nullptr);
  EXPECT_NE(FindWindowA("Other", "Main"), nullptr);
  EXPECT_EQ(hostwin::user::window_text(app), "CV Pictora Pro");
  char cls[32];
  EXPECT_EQ(GetClassNameA(app, cls, sizeof cls), 12);
  EXPECT_STREQ(cls, "KestrelClass");
  std::vector<std::string> polls = events({"findwindow"});
  ASSERT_GE(polls.size(), 4u);
  EXPECT_EQ(polls[0], "findwindow: class=NULL title=\"CV Pictora Pro\" -> found");
  EXPECT_EQ(polls[3], "findwindow: class=\"KestrelClass\" title=\"\" -> none");

  // The program's own top-level windows are found too.
  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
    return m == WM_INITDIALOG;
  }, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(FindWindowA("#32770", "Setup"), dlg);
  EXPECT_EQ(FindWindowA("msctls_progress32", nullptr), nullptr);  // child windows are not searched
}

TEST_F(WindowsTest, UnmodelledCallsOnOtherProgramsWindowsAreLoud) {
  load({"window = KestrelClass|x|never"});
  HWND w = FindWindowA("KestrelClass", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_DEATH(SendMessageA(w, WM_CLOSE, 0, 0), "another program");
  EXPECT_FALSE(DestroyWindow(w));
}

struct Seen {
  std::vector<std::string> lines;
};
Seen *g_seen = nullptr;

INT_PTR CALLBACK about_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      g_seen->lines.push_back("command " + std::to_string(LOWORD(w)));
      EndDialog(h, LOWORD(w));
      return TRUE;
    case WM_SYSCOMMAND:
      g_seen->lines.push_back("syscommand " + std::to_string(w & 0xFFF0));
      return FALSE;  // the default processing runs
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (IsIconic(h)) {
        RECT rc;
        GetClientRect(h, &rc);
        int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128)));
      }
      EndPaint(h, &ps);
      return TRUE;
    }
    default:
      (void)l;
      return FALSE;
  }
}

TEST_F(WindowsTest, SystemMenuAndSystemCommands) {
  Seen seen;
  g_seen = &seen;
  // The main dialog has no WS_SYSMENU: no system menu to extend.
  HWND main = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, about_proc, 0);
  EXPECT_EQ(GetSystemMenu(main, FALSE), nullptr);

  HWND about = CreateDialogParamA(self(), MAKEINTRESOURCEA(100), nullptr, about_proc, 0);
  ASSERT_NE(about, nullptr);
  HMENU menu = GetSystemMenu(about, FALSE);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetSystemMenu(about, FALSE), menu);
  ASSERT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 0x10, "&About Tiny..."));
  EXPECT_EQ(hostwin::user::menu_items(menu),
            std::vector<std::string>({"61456 &Move", "-", "61536 &Close\tAlt+F4", "-", "16 &About Tiny..."}));
  EXPECT_FALSE(AppendMenuA(reinterpret_cast<HMENU>(0x99), MF_STRING, 1, "x"));

  // A command of the application's own that reaches the default processing does nothing.
  SendMessageA(about, WM_SYSCOMMAND, 0x20, 0);
  EXPECT_FALSE(IsIconic(about));

  SendMessageA(about, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(about));
  RECT rc;
  GetClientRect(about, &rc);
  EXPECT_TRUE(rc.right <= rc.left && rc.bottom <= rc.top);  // a minimised window has no client area
  RedrawWindow(about, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  // (0 - 32 + 1) / 2 truncates toward zero.
  EXPECT_EQ(events({"paint"}), std::vector<std::string>({"paint: icon 128 at -15,-15"}));

  SendMessageA(about, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(about));
  GetClientRect(about, &rc);
  EXPECT_EQ(rc.right, 352);  // 235 x 55 dialog units
  EXPECT_EQ(rc.bottom, 89);

  // SC_CLOSE becomes WM_CLOSE, which a dialog turns into IDCANCEL.
  SendMessageA(about, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(seen.lines, std::vector<std::string>({"syscommand 32", "syscommand 61472", "syscommand 61728",
                                                  "syscommand 61536", "command 2"}));
  EXPECT_DEATH(SendMessageA(about, WM_SYSCOMMAND, SC_MOVE, 0), "WM_SYSCOMMAND 0xF010");
}

TEST_F(WindowsTest, IconsAreStoredAndLoadedFromTheScript) {
  HICON icon = LoadIconA(self(), MAKEINTRESOURCEA(128));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(self(), MAKEINTRESOURCEA(128)), icon);
  SetLastError(0);
  EXPECT_EQ(LoadIconA(self(), MAKEINTRESOURCEA(129)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(hostwin::user::icon_name(LoadIconA(nullptr, IDI_APPLICATION)), "IDI_APPLICATION");

  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
    return m == WM_INITDIALOG;
  }, 0);
  EXPECT_EQ(SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(hostwin::user::window_icon(dlg, ICON_BIG), icon);
  EXPECT_EQ(hostwin::user::window_icon(dlg, ICON_SMALL), icon);
  EXPECT_EQ(SendMessageA(dlg, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));

  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  ASSERT_NE(wait, nullptr);
  SetCursor(wait);
  EXPECT_EQ(hostwin::user::current_cursor(), wait);
}

TEST_F(WindowsTest, PaintResourcesAreReleasedAndASelectedFontIsNotDeleted) {
  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
    return m == WM_INITDIALOG;
  }, 0);
  size_t before = hostwin::user::gdi_object_count();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dlg, &ps);
  ASSERT_NE(dc, nullptr);
  HFONT font = CreateFontA(14, 0, 0, 0, 400, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                           DEFAULT_QUALITY, 0, "MS Sans Serif");
  HGDIOBJ old = SelectObject(dc, font);
  ASSERT_NE(old, nullptr);
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(face, 0x00C0C0C0u);
  SetBkColor(dc, face);
  EXPECT_TRUE(TextOutA(dc, 15, 10, "Updating...", 11));
  EXPECT_FALSE(DeleteObject(font));  // still selected
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_TRUE(EndPaint(dlg, &ps));
  EXPECT_FALSE(TextOutA(dc, 0, 0, "late", 4));  // the paint context is gone
  EXPECT_EQ(hostwin::user::gdi_object_count(), before);
  EXPECT_EQ(events({"paint"}), std::vector<std::string>({"paint: text \"Updating...\""}));
}

TEST_F(WindowsTest, ProgressBarClampsAndReportsItsPosition) {
  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
    return m == WM_INITDIALOG;
  }, 0);
  HWND bar = GetDlgItem(dlg, 1000);
  EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 250)), MAKELRESULT(0, 100));
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 20, 0), 0);
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 300, 0), 20);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 250);
  EXPECT_EQ(events({"progress"}),
            std::vector<std::string>({"progress: range 0..250", "progress: pos 20", "progress: pos 250"}));
}

// What no program asks of these calls ends the run as unmodelled instead of being guessed at.
TEST_F(WindowsTest, UsesNoProgramMakesAreUnmodelled) {
  HWND dlg = CreateDialogParamA(self(), MAKEINTRESOURCEA(102), nullptr, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
    return m == WM_INITDIALOG;
  }, 0);
  HWND bar = GetDlgItem(dlg, 1000), cancel = GetDlgItem(dlg, IDCANCEL);
  MSG msg;
  const struct {
    void (*call)(HWND dlg, HWND bar, HWND cancel, MSG *msg);
    const char *says;
  } cases[] = {
      {[](HWND, HWND bar, HWND, MSG *) { SendMessageA(bar, WM_USER + 5, 0, 0); }, "WM_USER\\+5"},  // PBM_STEPIT
      {[](HWND, HWND, HWND cancel, MSG *) { SendMessageA(cancel, 0x00F5, 0, 0); }, "Button"},  // BM_CLICK
      {[](HWND dlg, HWND, HWND, MSG *m) { GetMessageA(m, dlg, 0, 0); }, "filter"},
      {[](HWND dlg, HWND, HWND, MSG *) { GetWindow(dlg, 4); }, "command 4"},  // GW_OWNER
      {[](HWND dlg, HWND, HWND, MSG *) { ShowWindow(dlg, 2); }, "show command 2"},  // SW_SHOWMINIMIZED
      {[](HWND dlg, HWND, HWND, MSG *) { RedrawWindow(dlg, nullptr, nullptr, 0x0008); }, "flags"},  // RDW_VALIDATE
      {[](HWND, HWND, HWND, MSG *) { LoadCursorA(nullptr, MAKEINTRESOURCEA(32513)); }, "system cursors"},
      {[](HWND, HWND, HWND, MSG *) { LoadIconA(nullptr, MAKEINTRESOURCEA(32513)); }, "system icons"},
  };
  for (const auto &c : cases) EXPECT_DEATH(c.call(dlg, bar, cancel, &msg), c.says) << c.says;
}

TEST_F(WindowsTest, StringsComeFromTheProgramsTable) {
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(LoadStringA(nullptr, 7, buf, sizeof buf), 11);  // null instance: the program itself
  EXPECT_STREQ(buf, "Updating...");
  EXPECT_EQ(LoadStringA(self(), 7, buf, 5), 4);
  EXPECT_STREQ(buf, "Upda");
  SetLastError(0);
  EXPECT_EQ(LoadStringA(self(), 3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(WindowsTest, RestartRequestIsRecorded) {
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
  EXPECT_EQ(events({"restart"}), std::vector<std::string>({"restart: flags=6"}));
}

}  // namespace
