// A synchronous redraw of a dialog paints its controls' pending updates too: the dialog does not
// clip its children, so its own erase paints over them, and a handler that keeps working without
// a message loop would otherwise leave them blank until the next one runs.
#include <afxwin.h>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// On its first tick: the OK button gets an update of its own (as a control does when its state
// changes), then the dialog is redrawn with the flags given; whether the button still waits for
// its WM_PAINT is noted, and the dialog ends.
class RedrawDlg : public CDialog {
 public:
  explicit RedrawDlg(UINT flags) : CDialog(100), m_flags(flags) {}
  bool buttonWaits = true;
  bool dialogWaits = true;

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(1, 1, nullptr);
    return TRUE;
  }

 protected:
  afx_msg void OnTimer(UINT) {
    KillTimer(1);
    HWND hButton = ::GetDlgItem(m_hWnd, IDOK);
    ::RedrawWindow(hButton, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
    RedrawWindow(nullptr, nullptr, m_flags);
    buttonWaits = hostwin::user::needs_paint(hButton);
    dialogWaits = hostwin::user::needs_paint(m_hWnd);
    EndDialog(IDOK);
  }
  DECLARE_MESSAGE_MAP()

 private:
  UINT m_flags;
};

BEGIN_MESSAGE_MAP(RedrawDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

class FrameworkRedrawTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    AfxSetResourceHandle(self());
  }
  CWinApp app;
};

TEST_F(FrameworkRedrawTest, UpdateNowPaintsTheControlsPendingUpdates) {
  RedrawDlg dlg(RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FALSE(dlg.dialogWaits);
  EXPECT_FALSE(dlg.buttonWaits);
}

TEST_F(FrameworkRedrawTest, ControlsLeftOutWhenTheCallerSaysSo) {
  RedrawDlg dlg(RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_NOCHILDREN);
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FALSE(dlg.dialogWaits);
  EXPECT_TRUE(dlg.buttonWaits);
}

TEST_F(FrameworkRedrawTest, WithoutUpdateNowNothingIsPainted) {
  RedrawDlg dlg(RDW_INVALIDATE | RDW_ERASE);
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(dlg.dialogWaits);
  EXPECT_TRUE(dlg.buttonWaits);
}

}  // namespace
