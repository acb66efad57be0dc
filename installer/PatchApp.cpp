// mepatch: the application object runs the progress dialog once and ends the program.
#include "PatchApp.h"

#include "PatchDlg.h"

BEGIN_MESSAGE_MAP(CPatchApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CPatchApp::CPatchApp() : CWinApp(nullptr) {}

CPatchApp theApp;

BOOL CPatchApp::InitInstance() {
  AfxEnableControlContainer();
  Enable3dControls();

  CPatchDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();

  // The dialog has done all the work: end the program instead of starting a message loop.
  return FALSE;
}
