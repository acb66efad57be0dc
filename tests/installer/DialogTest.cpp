// The progress dialog's window in-process: system commands and the minimised icon.
#include <gtest/gtest.h>

#include <windows.h>
#include <hostwin/sim.h>
#include <hostwin/user_inspect.h>

#include "ExpectedTexts.h"
#include "Harness.h"
#include "PatchDlg.h"

namespace {

// Opens like the program's dialog, then minimises itself, paints, and closes instead of
// waiting for the timer that would start the install sequence.
class CMinimisedPatchDlg : public CPatchDlg {
 public:
  CRect m_rectClient;
  int m_cxIcon = 0;
  int m_cyIcon = 0;
  BOOL m_bIconic = FALSE;

 protected:
  virtual BOOL OnInitDialog() {
    CPatchDlg::OnInitDialog();
    KillTimer(m_nTimer);
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    m_bIconic = IsIconic();
    GetClientRect(&m_rectClient);
    m_cxIcon = GetSystemMetrics(SM_CXICON);
    m_cyIcon = GetSystemMetrics(SM_CYICON);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EndDialog(IDOK);
    return TRUE;
  }
};

}  // namespace

TEST(PatchDialog, MinimisedDialogDrawsTheIconCentred) {
  installer_test::Scenario scenario;
  ASSERT_EQ(scenario.LoadForProgram("dialog-work"), "");
  hostwin::sim::clear_transcript();

  CMinimisedPatchDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // The default processing of SC_MINIMIZE ran.
  ASSERT_TRUE(dlg.m_bIconic);
  EXPECT_TRUE(dlg.m_bAppFound);
  EXPECT_STREQ(dlg.m_szAppFolder, "D:\\Program Files\\CV Pictora Pro");

  int x = (dlg.m_rectClient.Width() - dlg.m_cxIcon + 1) / 2;
  int y = (dlg.m_rectClient.Height() - dlg.m_cyIcon + 1) / 2;
  bool drawn = false;
  for (const auto &e : hostwin::sim::transcript()) {
    if (e.kind != "paint" || e.text.rfind("icon ", 0) != 0) continue;
    drawn = true;
    EXPECT_NE(e.text.find(" at " + std::to_string(x) + "," + std::to_string(y)), std::string::npos) << e.text;
  }
  EXPECT_TRUE(drawn);
}

namespace {

int g_aboutBoxesSeen = 0;

// Ends the About box from inside its own modal loop, as a user pressing OK would.
void CALLBACK CloseAboutBox(HWND, UINT, UINT_PTR, DWORD) {
  HWND hAbout = FindWindowA(nullptr, "About Patchwell");
  if (hAbout == nullptr) return;
  ++g_aboutBoxesSeen;
  PostMessageA(hAbout, WM_COMMAND, IDOK, 0);
}

// Sends one system command to itself while open, then closes.
class CSysCommandPatchDlg : public CPatchDlg {
 public:
  explicit CSysCommandPatchDlg(UINT nCommand) : m_nCommand(nCommand) {}

 protected:
  virtual BOOL OnInitDialog() {
    CPatchDlg::OnInitDialog();
    KillTimer(m_nTimer);
    ::SetTimer(m_hWnd, 77, 10, CloseAboutBox);
    SendMessage(WM_SYSCOMMAND, m_nCommand, 0);
    ::KillTimer(m_hWnd, 77);
    EndDialog(IDOK);
    return TRUE;
  }

 private:
  UINT m_nCommand;
};

struct SysCommand {
  UINT command;
  bool opensAbout;
};

void PrintTo(const SysCommand &c, std::ostream *os) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", c.command);
  *os << "system command " << hex << (c.opensAbout ? " opens the About box" : " gets the default processing");
}

class SystemCommand : public ::testing::TestWithParam<SysCommand> {};

}  // namespace

TEST_P(SystemCommand, OnlyCommands16To31OpenTheAboutBox) {
  installer_test::Scenario scenario;
  ASSERT_EQ(scenario.LoadForProgram("syscmd-work"), "");
  g_aboutBoxesSeen = 0;

  CSysCommandPatchDlg dlg(GetParam().command);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(g_aboutBoxesSeen, GetParam().opensAbout ? 1 : 0) << ::testing::PrintToString(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Commands, SystemCommand,
                         ::testing::Values(SysCommand{0x0010u, true}, SysCommand{0x0017u, true},
                                           SysCommand{0x001Fu, true}, SysCommand{0x0020u, false},
                                           SysCommand{0xF020u, false}),
                         [](const ::testing::TestParamInfo<SysCommand> &info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "x%04X", info.param.command);
                           return std::string(name);
                         });

namespace {

// Records the window's system menu and icons as they stand once the dialog has opened.
class CInspectedPatchDlg : public CPatchDlg {
 public:
  bool m_bSystemMenu = true;
  std::string m_bigIcon, m_smallIcon;

 protected:
  virtual BOOL OnInitDialog() {
    CPatchDlg::OnInitDialog();
    KillTimer(m_nTimer);
    m_bSystemMenu = GetSystemMenu(FALSE) != nullptr;
    m_bigIcon = hostwin::user::icon_name(hostwin::user::window_icon(m_hWnd, ICON_BIG));
    m_smallIcon = hostwin::user::icon_name(hostwin::user::window_icon(m_hWnd, ICON_SMALL));
    EndDialog(IDOK);
    return TRUE;
  }
};

}  // namespace

// The template has no WS_SYSMENU, so the window has no system menu to take the About entry.
TEST(PatchDialog, NoSystemMenuAndBothIconsSet) {
  installer_test::Scenario scenario;
  ASSERT_EQ(scenario.LoadForProgram("menu-work"), "");

  CInspectedPatchDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FALSE(dlg.m_bSystemMenu);
  EXPECT_EQ(dlg.m_bigIcon, "128");
  EXPECT_EQ(dlg.m_smallIcon, "128");
}

// The status line on every paint of a run: the button-face rectangle at (15, 10), 215 x 30, then
// the text at (15, 10) in a fresh 14-unit "MS Sans Serif" on that colour.
TEST(StatusLine, DrawnInItsRectangleAndFontOnEveryPaint) {
  installer_test::Scenario scenario;
  installer_test::Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  char face[16];
  std::snprintf(face, sizeof face, "0x%06lX", static_cast<unsigned long>(GetSysColor(COLOR_BTNFACE)));
  const std::string fill = std::string("fill 15,10 215x30 bk=") + face;
  const std::string font = std::string(" at 15,10 bk=") + face +
                           " font=\"MS Sans Serif\" height=14 width=0 weight=400 italic=0 underline=0 strikeout=0 "
                           "charset=0 out=4 clip=0x20 quality=0 pitch=0";
  std::vector<std::string> draws = run.Texts("draw");
  ASSERT_FALSE(draws.empty());
  ASSERT_EQ(draws.size() % 2, 0u) << ::testing::PrintToString(draws);
  for (size_t i = 0; i < draws.size(); i += 2) {
    EXPECT_EQ(draws[i], fill) << i;
    const std::string &text = draws[i + 1];
    EXPECT_TRUE(text == "text \"" + std::string(expected::kUpdating) + "\"" + font ||
                text == "text \"" + std::string(expected::kEnded) + "\"" + font)
        << text;
  }
}

// The wait cursor shows from the checks (progress 1) to completion (250), and is gone before the
// restart prompt.
TEST(WaitCursor, FromTheChecksToCompletion) {
  installer_test::Scenario scenario;
  installer_test::Outcome run = scenario.Execute();
  ASSERT_EQ(run.failure, "");
  // The boxes are compared by owner and flags; the whole lines go with a failure, so that a box
  // that is new or missing shows its caption and text.
  std::vector<std::string> trace, whole;
  for (const std::string &line : run.Trace({"cursor", "progress", "msgbox"}))
    if (line.rfind("progress: pos ", 0) != 0 || line == "progress: pos 1" || line == "progress: pos 250") {
      trace.push_back(line.substr(0, line.find(" caption=")));
      whole.push_back(line);
    }
  EXPECT_EQ(trace, (std::vector<std::string>{"progress: range 0..250", "msgbox: owner=dialog flags=0x41",
                                             "msgbox: owner=dialog flags=0x00", "cursor: IDC_WAIT", "progress: pos 1",
                                             "progress: pos 250", "cursor: none", "msgbox: owner=dialog flags=0x44"}))
      << ::testing::PrintToString(whole);
}

namespace {

// Notes when the dialog's first timer tick arrives (on the simulation's clock), and closes there
// instead of running the install sequence.
class CTimedPatchDlg : public CPatchDlg {
 public:
  DWORD m_dwArmed = 0, m_dwTick = 0;
  UINT m_nTickId = 0;

 protected:
  virtual BOOL OnInitDialog() {
    BOOL bResult = CPatchDlg::OnInitDialog();
    m_dwArmed = hostwin::sim::now_ms();
    return bResult;
  }
  afx_msg void OnTimer(UINT nIDEvent) {
    m_dwTick = hostwin::sim::now_ms();
    m_nTickId = nIDEvent;
    KillTimer(m_nTimer);
    EndDialog(IDOK);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTimedPatchDlg, CPatchDlg)
ON_WM_TIMER()
END_MESSAGE_MAP()

}  // namespace

TEST(PatchDialog, SequenceStartsOnTimer1OneMillisecondAfterOpening) {
  installer_test::Scenario scenario;
  ASSERT_EQ(scenario.LoadForProgram("timer-work"), "");

  CTimedPatchDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_nTickId, 1u);
  EXPECT_EQ(dlg.m_dwTick - dlg.m_dwArmed, 1u);
}
