// Framework dialogs run modally: OK and Cancel end them with their own result, and a command
// the dialog does not handle goes on to the application's message map.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"

namespace {

const UINT kAppCommand = 0x8001;

class TestApp : public CWinApp {
 public:
  int appCommands = 0;

 protected:
  afx_msg void OnAppCommand() { ++appCommands; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(kAppCommand, OnAppCommand)
END_MESSAGE_MAP()

// Posts its commands as the dialog opens; the last one ends it.
class TestDlg : public CDialog {
 public:
  explicit TestDlg(std::vector<UINT> commands) : CDialog(100), m_commands(std::move(commands)) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    for (UINT id : m_commands) PostMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    return TRUE;
  }

 private:
  std::vector<UINT> m_commands;
};

class FrameworkDialogTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    AfxSetResourceHandle(self());
  }
  TestApp app;
};

TEST_F(FrameworkDialogTest, OkAndCancelEndTheDialogWithTheirOwnResult) {
  TestDlg ok({IDOK});
  EXPECT_EQ(ok.DoModal(), IDOK);
  TestDlg cancel({IDCANCEL});
  EXPECT_EQ(cancel.DoModal(), IDCANCEL);
}

TEST_F(FrameworkDialogTest, ACommandTheDialogDoesNotHandleGoesToTheApplication) {
  TestDlg dlg({kAppCommand, kAppCommand, IDCANCEL});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(app.appCommands, 2);
}

}  // namespace
