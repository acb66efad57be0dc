// mepatch: the progress dialog's window: set-up with the drive search, painting, system menu.
#include "PatchDlg.h"

#include <imagehlp.h>

#include "Constants.h"
#include "FallbackTexts.h"

// ---- About box -----------------------------------------------------------------------------

CAboutDlg::CAboutDlg() : CDialog(CAboutDlg::IDD) {}

void CAboutDlg::DoDataExchange(CDataExchange *) {}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

// ---- Progress dialog -----------------------------------------------------------------------

CPatchDlg::CPatchDlg(CWnd *pParent)
    : CDialog(CPatchDlg::IDD, pParent),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)),
      m_nTimer(0),
      m_szAppFolder(),
      m_szSourceFolder(),
      m_szInfFolder(),
      m_szWinFolder(),
      m_szSystemFolder(),
      m_szShortFolder(),
      m_szCommand(),
      m_szLaunchName(),
      m_bAppFound(FALSE),
      m_bDone(FALSE) {}

void CPatchDlg::DoDataExchange(CDataExchange *pDX) { DDX_Control(pDX, IDC_PROGRESS, m_progress); }

BEGIN_MESSAGE_MAP(CPatchDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

BOOL CPatchDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // "About" in the system menu, when the window has one.
  CMenu *pSysMenu = GetSystemMenu(FALSE);
  if (pSysMenu != nullptr) {
    CString strAboutMenu;
    strAboutMenu.LoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_progress.SetRange(0, 250);

  std::memset(m_szAppFolder, 0, sizeof m_szAppFolder);
  std::memset(m_szSourceFolder, 0, sizeof m_szSourceFolder);
  std::memset(m_szInfFolder, 0, sizeof m_szInfFolder);
  std::memset(m_szWinFolder, 0, sizeof m_szWinFolder);
  std::memset(m_szSystemFolder, 0, sizeof m_szSystemFolder);
  std::memset(m_szShortFolder, 0, sizeof m_szShortFolder);
  std::memset(m_szCommand, 0, sizeof m_szCommand);
  std::memset(m_szLaunchName, 0, sizeof m_szLaunchName);

  // Find the scanning application on the drives C: to Z:, the first hit wins.
  m_bAppFound = FALSE;
  char szRoot[] = "C:\\";
  char szFileName[sizeof szAppFileName];
  std::memcpy(szFileName, szAppFileName, sizeof szAppFileName);
  for (char chDrive = 'C'; chDrive <= 'Z'; ++chDrive) {
    szRoot[0] = chDrive;
    if (SearchTreeForFile(szRoot, szFileName, m_szAppFolder)) {
      m_bAppFound = TRUE;
      break;
    }
  }

  // Keep the folder: cut the backslash and the file name off the path found. A path too short
  // to end in them is no hit.
  if (m_bAppFound) {
    size_t nFound = std::strlen(m_szAppFolder);
    size_t nName = std::strlen(szAppFileName);
    if (nFound > nName) {
      m_szAppFolder[nFound - nName - 1] = '\0';
    } else {
      m_bAppFound = FALSE;
      std::memset(m_szAppFolder, 0, sizeof m_szAppFolder);
    }
  }

  m_bDone = FALSE;

  // The install sequence runs on the first tick.
  m_nTimer = static_cast<UINT>(SetTimer(1, 1, nullptr));
  return TRUE;
}

void CPatchDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CPatchDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    // Centre the icon in the client rectangle.
    int cxIcon = GetSystemMetrics(SM_CXICON);
    int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    int x = (rect.Width() - cxIcon + 1) / 2;
    int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    return;
  }

  CPaintDC dc(this);
  COLORREF clrFace = GetSysColor(COLOR_BTNFACE);

  CFont font;
  font.CreateFont(14, 0, 0, 0, 400, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                  DEFAULT_QUALITY, 0, "MS Sans Serif");
  CFont *pOldFont = dc.SelectObject(&font);

  CString strStatus;
  LoadText(strStatus, m_bDone ? IDS_SETUP_ENDED : IDS_UPDATING);

  dc.SetBkColor(clrFace);
  dc.FillSolidRect(15, 10, 215, 30, clrFace);
  dc.TextOut(15, 10, strStatus);

  dc.SelectObject(pOldFont);
  Default();
  font.DeleteObject();
}

HCURSOR CPatchDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CPatchDlg::OnCancel() { CDialog::OnCancel(); }

BOOL CPatchDlg::LoadText(CString &str, UINT nID) {
  if (str.LoadString(nID)) return TRUE;
  HINSTANCE hCurrent = AfxGetResourceHandle();
  HINSTANCE hProgram = AfxGetInstanceHandle();
  if (hCurrent != hProgram) {
    AfxSetResourceHandle(hProgram);
    BOOL bLoaded = str.LoadString(nID);
    AfxSetResourceHandle(hCurrent);
    if (bLoaded) return TRUE;
  }
  const char *lpszFallback = FallbackText(nID);
  if (lpszFallback == nullptr) return FALSE;
  str = lpszFallback;
  return TRUE;
}
