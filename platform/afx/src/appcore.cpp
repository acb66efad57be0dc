// Application object, module state and the framework's program entry.
#include <afxwin.h>
#include <afxdisp.h>

namespace {
AFX_MODULE_STATE g_moduleState;
}

AFX_MODULE_STATE *AFXAPI AfxGetModuleState() { return &g_moduleState; }
CWinApp *AFXAPI AfxGetApp() { return g_moduleState.m_pCurrentWinApp; }
CWnd *AFXAPI AfxGetMainWnd() {
  CWinApp *pApp = AfxGetApp();
  return pApp ? pApp->m_pMainWnd : nullptr;
}
HINSTANCE AFXAPI AfxGetInstanceHandle() { return g_moduleState.m_hCurrentInstanceHandle; }
HINSTANCE AFXAPI AfxGetResourceHandle() { return g_moduleState.m_hCurrentResourceHandle; }
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) { g_moduleState.m_hCurrentResourceHandle = hInstResource; }

// Dialogs of this framework hold no OLE controls: there is no container to set up.
void AFXAPI AfxEnableControlContainer(void *) {}

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) {
  g_moduleState.m_pCurrentWinApp = this;
  g_moduleState.m_lpszCurrentAppName = lpszAppName;
}

CWinApp::~CWinApp() {
  if (g_moduleState.m_pCurrentWinApp == this) g_moduleState.m_pCurrentWinApp = nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

// Windows 95 and later draw 3D controls themselves; nothing to load.
BOOL CWinApp::Enable3dControls() { return TRUE; }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
  return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

HCURSOR CWinApp::LoadStandardCursor(LPCSTR lpszCursorName) const { return ::LoadCursorA(nullptr, lpszCursorName); }

void CWinApp::DoWaitCursor(int nCode) {
  m_nWaitCursorCount += nCode;
  if (m_nWaitCursorCount > 0) {
    HCURSOR hcurPrev = ::SetCursor(LoadStandardCursor(IDC_WAIT));
    if (nCode > 0 && m_nWaitCursorCount == 1) m_hcurWaitCursorRestore = hcurPrev;
  } else {
    m_nWaitCursorCount = 0;
    ::SetCursor(m_hcurWaitCursorRestore);
  }
}

// The program installs no help file, so there is nothing to open.
void CWinApp::OnHelp() {}

void CCmdTarget::BeginWaitCursor() {
  if (CWinApp *pApp = AfxGetApp()) pApp->DoWaitCursor(1);
}
void CCmdTarget::EndWaitCursor() {
  if (CWinApp *pApp = AfxGetApp()) pApp->DoWaitCursor(-1);
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  CWinApp *pApp = AfxGetApp();
  if (pApp == nullptr) return -1;
  g_moduleState.m_hCurrentInstanceHandle = hInstance;
  g_moduleState.m_hCurrentResourceHandle = hInstance;
  pApp->m_hInstance = hInstance;
  pApp->m_lpCmdLine = lpCmdLine;
  pApp->m_nCmdShow = nCmdShow;

  if (!pApp->InitApplication() || !pApp->InitInstance()) return pApp->ExitInstance();

  // A program that keeps a main window after InitInstance runs the message loop until WM_QUIT.
  MSG msg;
  std::memset(&msg, 0, sizeof msg);
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  pApp->ExitInstance();
  return static_cast<int>(msg.wParam);
}
