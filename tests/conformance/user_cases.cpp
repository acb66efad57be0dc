// user32 and comctl32: classes, windows and their lookup, messages, timers, dialogs, message
// boxes, menus, icons and cursors, system colours and metrics.
#include "conform.h"
#include "conform_res.h"

#ifdef _WIN32
#include <commctrl.h>
#endif

namespace conform {
namespace {

// The checks below use the lengths of these two strings, 12 and 14, and their common start "Conf",
// so new texts need new numbers there.
const char kClass[] = "ConformClass";
const char kTitle[] = "Conform Window";
// Carries the wParam of WM_APP + 2 out of the window procedure, so windows() can tell that the
// posted message was dispatched.
UINT g_seen = 0;
// Counts the WM_PAINT messages; windows() expects exactly 1 after UpdateWindow and 2 after
// RedrawWindow, so an extra paint before them would fail both checks.
int g_paints = 0;

// Serves every window of kClass. What it does not handle must reach DefWindowProcA, which accepts
// the creation of the window, stores its title and answers WM_GETTEXT.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_APP + 1:
      return static_cast<LRESULT>(wp + lp);
    case WM_APP + 2:
      g_seen = static_cast<UINT>(wp);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      covers("BeginPaint");
      // BeginPaint also validates the update region; without it the system would keep producing
      // WM_PAINT for this window.
      HDC dc = BeginPaint(hwnd, &ps);
      ok(dc != nullptr, "gives the window's paint context");
      // The drawing checks need a real paint context, which is valid only until EndPaint. The
      // counter rises with every paint, but the checks run just on the first.
      if (g_paints++ == 0) gdi_paint_cases(dc);
      covers("EndPaint");
      ok(EndPaint(hwnd, &ps), "ends the painting");
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Serves both kinds of dialog in dialogs(). The last argument of the creating call arrives as lp:
// 77 asks for the checks and EndDialog, while 0 only accepts the dialog.
INT_PTR CALLBACK dialog_proc(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  if (msg != WM_INITDIALOG) return FALSE;
  if (lp == 77) {
    char buf[64];
    covers("GetDlgItem");
    HWND text = GetDlgItem(dlg, IDC_CONFORM_TEXT);
    ok(text != nullptr, "a control of the template");
    ok(GetDlgItem(dlg, 4242) == nullptr, "an id the dialog lacks: NULL");
    covers("GetDlgCtrlID");
    ok(GetDlgCtrlID(text) == IDC_CONFORM_TEXT, "the control's id");
    ok(GetClassNameA(dlg, buf, sizeof buf) && std::strcmp(buf, "#32770") == 0, "the dialog class: %s", buf);
    ok(GetWindowTextA(dlg, buf, sizeof buf) && std::strcmp(buf, "Conformance Dialog") == 0, "the caption: %s", buf);
    ok(GetParent(text) == dlg, "the control's parent is the dialog");
    covers("EndDialog");
    // EndDialog does not destroy the dialog at once; the procedure still returns, and 42 then
    // becomes the result of DialogBoxParamA.
    ok(EndDialog(dlg, 42), "ends the dialog with a result");
  }
  return TRUE;
}

// Takes one window through its life: hidden, shown, painted, receiving messages, destroyed. Many
// checks depend on the state the earlier ones left, so their order cannot be changed freely.
void windows() {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  covers("LoadCursorA");
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  ok(wc.hCursor != nullptr, "the system's arrow");
  covers("RegisterClassA");
  ok(RegisterClassA(&wc) != 0, "registers a class");
  SetLastError(0);
  ok(RegisterClassA(&wc) == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS, "twice: 1410 (%lu)", static_cast<unsigned long>(GetLastError()));

  covers("CreateWindowExA");
  // The style lacks WS_VISIBLE, so the window starts hidden; the lookups and the first ShowWindow
  // check rely on that.
  HWND w = CreateWindowExA(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, 10, 10, 200, 120, nullptr, nullptr, inst, nullptr);
  ok(w != nullptr, "a top-level window of the class");
  SetLastError(0);
  HWND none = CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, inst, nullptr);
  // Read at once, because the checks that follow may make calls that change the last error.
  DWORD err = GetLastError();
  ok(!none, "an unknown class: no window");
  todo_wine("Wine gives 1411, ERROR_CLASS_DOES_NOT_EXIST")
  ok(err == ERROR_CANNOT_FIND_WND_CLASS, "an unknown class: 1407 (%p, %lu)", static_cast<void *>(none),
     static_cast<unsigned long>(err));

  char buf[64];
  covers("GetClassNameA");
  ok(GetClassNameA(w, buf, sizeof buf) == 12 && std::strcmp(buf, kClass) == 0, "the class name: %s", buf);
  // Five bytes hold four characters and the terminator, and the result counts only the characters.
  ok(GetClassNameA(w, buf, 5) == 4 && std::strcmp(buf, "Conf") == 0, "cut to the buffer: %s", buf);
  covers("GetWindowTextA");
  ok(GetWindowTextA(w, buf, sizeof buf) == 14 && std::strcmp(buf, kTitle) == 0, "the title: %s", buf);
  ok(GetWindowTextA(w, buf, 5) == 4 && std::strcmp(buf, "Conf") == 0, "cut to the buffer: %s", buf);
  covers("GetWindowLongA");
  // WS_CAPTION consists of two bits, so the test compares with the whole mask; a non-zero result
  // could come from the border bit alone.
  ok((GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION, "the style");

  covers("FindWindowA");
  ok(FindWindowA(kClass, nullptr) == w, "by class, hidden as it is");
  ok(FindWindowA(nullptr, kTitle) == w, "by title");
  ok(FindWindowA("conformclass", "CONFORM WINDOW") == w, "class and title without case");
  // NULL stands for any title, but an empty string is a title to compare. The same search succeeds
  // below once an untitled window exists.
  ok(FindWindowA(kClass, "") == nullptr, "an empty title matches only an empty title");
  ok(FindWindowA("NoSuchClass", nullptr) == nullptr, "an unknown class: NULL");
  HWND untitled = CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, inst, nullptr);
  ok(FindWindowA(kClass, "") == untitled, "an empty title finds the window without one");
  DestroyWindow(untitled);

  covers("IsWindowVisible");
  ok(!IsWindowVisible(w), "not before it is shown");
  covers("ShowWindow");
  // ShowWindow returns the earlier visibility and not success, so FALSE is the right answer for
  // the first call and TRUE for the second.
  ok(!ShowWindow(w, SW_SHOWNORMAL), "returns that it was hidden");
  ok(IsWindowVisible(w), "visible once shown");
  ok(ShowWindow(w, SW_SHOWNORMAL), "again: it was visible");
  covers("IsIconic");
  ok(!IsIconic(w), "not minimised");
  covers("GetClientRect");
  RECT r;
  ok(GetClientRect(w, &r) && r.left == 0 && r.top == 0 && r.right > 0 && r.bottom > 0, "from 0, 0");
  // UpdateWindow sends WM_PAINT straight to window_proc, which calls covers() for its own
  // functions. That is why covers("UpdateWindow") comes after the call, just before the check;
  // RedrawWindow below is handled the same way.
  BOOL updated = UpdateWindow(w);
  covers("UpdateWindow");
  ok(updated && g_paints == 1, "paints the new window at once (%d)", g_paints);
  // After the first paint nothing is invalid any more, so RDW_INVALIDATE is needed to give
  // RDW_UPDATENOW something to paint.
  BOOL redrawn = RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  covers("RedrawWindow");
  ok(redrawn && g_paints == 2, "paints again (%d)", g_paints);

  covers("SendMessageA");
  ok(SendMessageA(w, WM_APP + 1, 2, 3) == 5, "the window procedure's result");
  covers("DefWindowProcA");
  ok(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0) == 14, "the default procedure answers WM_GETTEXTLENGTH");
  ok(DefWindowProcA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf)) == 14 && std::strcmp(buf, kTitle) == 0,
     "and WM_GETTEXT");

  covers("GetParent");
  ok(GetParent(w) == nullptr, "a top-level window has none");
  // For a child window the menu argument carries the control id; the cast through INT_PTR widens
  // 33 to the size of a pointer.
  HWND child = CreateWindowExA(0, "BUTTON", "Child", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, w,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(33)), inst, nullptr);
  ok(GetParent(child) == w, "a child's parent");
  covers("GetWindow");
  ok(GetWindow(w, GW_CHILD) == child, "GW_CHILD: the first child");
  ok(GetWindow(child, GW_HWNDNEXT) == nullptr, "GW_HWNDNEXT of the only child: NULL");
  ok(GetDlgCtrlID(child) == 33, "a child's id is its menu argument");

  covers("PostMessageA");
  ok(PostMessageA(w, WM_APP + 2, 9, 0), "posts to the window");
  covers("GetMessageA");
  MSG m;
  // GetMessageA returns -1 on an error, hence the comparison with 0. Posted messages are taken
  // before pending paints and timers.
  ok(GetMessageA(&m, nullptr, 0, 0) > 0 && m.hwnd == w && m.message == WM_APP + 2, "takes it from the queue");
  covers("TranslateMessage");
  TranslateMessage(&m);
  ok(true, "takes any message");
  covers("DispatchMessageA");
  DispatchMessageA(&m);
  ok(g_seen == 9, "calls the window procedure");
  covers("SetTimer");
  ok(SetTimer(w, 5, 1, nullptr) == 5, "returns the timer's id");
  bool timer = false;
  // Other messages may arrive before the timer's. They are dispatched because an unhandled
  // WM_PAINT would come back again and again; the WM_TIMER itself is only recognised.
  while (!timer && GetMessageA(&m, nullptr, 0, 0) > 0) {
    timer = m.message == WM_TIMER && m.wParam == 5;
    if (!timer) DispatchMessageA(&m);
  }
  ok(timer, "WM_TIMER comes with the id");
  covers("KillTimer");
  ok(KillTimer(w, 5), "kills it");
  ok(!KillTimer(w, 5), "twice: FALSE");
  covers("PostQuitMessage");
  // The quit request is delivered once no posted messages remain, so the loop below dispatches
  // what is left first. It also consumes the WM_QUIT, which would otherwise end the next modal
  // loop.
  PostQuitMessage(7);
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  ok(m.message == WM_QUIT && m.wParam == 7, "GetMessageA returns 0 with the exit code");

  covers("GetSystemMenu");
  // FALSE gives this window its own copy of the menu, so the items added below do not show up in
  // other windows.
  HMENU sys = GetSystemMenu(w, FALSE);
  ok(sys != nullptr, "the window menu");
  covers("AppendMenuA");
  ok(AppendMenuA(sys, MF_SEPARATOR, 0, nullptr) && AppendMenuA(sys, MF_STRING, 0x10, "About..."),
     "a separator and an item");

  covers("InitCommonControls");
  // Registers the common control classes; it has to come before the progress bar is created.
  InitCommonControls();
  HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 30, 100, 10, w, nullptr, inst, nullptr);
  ok(bar != nullptr, "the progress bar class is there");
  // The reply packs the previous range, minimum in the low word and maximum in the high word, so
  // it shows the default and not the 250 just set.
  ok(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 250)) == MAKELPARAM(0, 100), "the old range is 0..100");
  // && runs the calls from left to right: the first finds position 0 and sets 10, the second finds
  // 10 and sets 20.
  ok(SendMessageA(bar, PBM_SETPOS, 10, 0) == 0 && SendMessageA(bar, PBM_SETPOS, 20, 0) == 10,
     "PBM_SETPOS returns the old position");

  covers("DestroyWindow");
  ok(DestroyWindow(w), "destroys the window");
  covers("IsWindow");
  ok(!IsWindow(w) && !IsWindow(child), "the window and its child are gone");
  SetLastError(0);
  BOOL again = DestroyWindow(w);
  err = GetLastError();
  ok(!again, "twice: FALSE");
  todo_wine("Wine gives 5 for a window it destroyed")
  ok(err == ERROR_INVALID_WINDOW_HANDLE, "twice: 1400 (%d, %lu)", again, static_cast<unsigned long>(err));
}

void dialogs() {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  // dialog_proc runs inside this call and names other functions with covers(), so
  // covers("DialogBoxParamA") follows it.
  INT_PTR result = DialogBoxParamA(inst, MAKEINTRESOURCEA(IDD_CONFORM), nullptr, dialog_proc, 77);
  covers("DialogBoxParamA");
  ok(result == 42, "runs the template's dialog until EndDialog, with its result");
  ok(DialogBoxParamA(inst, MAKEINTRESOURCEA(4242), nullptr, dialog_proc, 0) == -1, "a missing template: -1");
  covers("CreateDialogParamA");
  // With 0 the procedure skips EndDialog, which belongs to modal dialogs; this one is ended by
  // DestroyWindow.
  HWND d = CreateDialogParamA(inst, MAKEINTRESOURCEA(IDD_CONFORM), nullptr, dialog_proc, 0);
  ok(d != nullptr && IsWindow(d), "a modeless dialog");
  DestroyWindow(d);
  SetLastError(0);
  ok(CreateDialogParamA(inst, MAKEINTRESOURCEA(4242), nullptr, dialog_proc, 0) == nullptr &&
         GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND,
     "a missing template: 1814 (%lu)", static_cast<unsigned long>(GetLastError()));
  covers("LoadStringA");
  char buf[32];
  ok(LoadStringA(inst, IDS_CONFORM, buf, sizeof buf) == 12 && std::strcmp(buf, "Program text") == 0,
     "the program's own text: %s", buf);
}

// The answers are the scenario's (settings.ini) on the host and the message-box driver's under
// Wine: Cancel, No, OK.
void message_boxes() {
  covers("MessageBoxA");
  // The expected answers here and for the second box are not the default buttons, which are OK and
  // Yes, so a box that simply took its default would fail.
  ok(MessageBoxA(nullptr, "First box", "Conformance", MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL, "Cancel");
  ok(MessageBoxA(nullptr, "Second box", "Conformance", MB_YESNO) == IDNO, "No");
  ok(MessageBoxA(nullptr, "Third box", "Conformance", MB_OK | MB_ICONHAND) == IDOK, "OK");
}

void system_values() {
  covers("GetSysColor");
  todo_wine("Wine's default colour scheme is not Windows Me's") {
    ok(GetSysColor(COLOR_BTNFACE) == RGB(192, 192, 192), "Me's button face 192,192,192 (0x%06lx)",
       static_cast<unsigned long>(GetSysColor(COLOR_BTNFACE)));
  }
  ok(GetSysColor(COLOR_WINDOW) == RGB(255, 255, 255), "window white (0x%06lx)", static_cast<unsigned long>(GetSysColor(COLOR_WINDOW)));
  ok(GetSysColor(COLOR_BTNTEXT) == RGB(0, 0, 0), "button text black (0x%06lx)", static_cast<unsigned long>(GetSysColor(COLOR_BTNTEXT)));
  covers("GetSystemMetrics");
  ok(GetSystemMetrics(SM_CXICON) == 32 && GetSystemMetrics(SM_CYICON) == 32, "icons of 32 by 32");
  ok(GetSystemMetrics(SM_CXSCREEN) > 0 && GetSystemMetrics(SM_CYSCREEN) > 0, "a screen");
  covers("LoadIconA");
  ok(LoadIconA(nullptr, IDI_APPLICATION) != nullptr, "the system's application icon");
  SetLastError(0);
  ok(LoadIconA(GetModuleHandleA(nullptr), "NOSUCHICON") == nullptr, "an icon the program lacks: NULL");
  covers("SetCursor");
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
  // Puts a known cursor in place first, since SetCursor reports the one before it; the pair below
  // then has to return arrow and wait in turn.
  SetCursor(arrow);
  ok(SetCursor(wait) == arrow && SetCursor(arrow) == wait, "returns the cursor it replaces");
}

}  // namespace

void user_cases() {
  windows();
  dialogs();
  message_boxes();
  system_values();
}

}  // namespace conform
