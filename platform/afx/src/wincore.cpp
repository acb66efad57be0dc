// Command targets, windows, dialogs and controls: message maps over Win32 window procedures.
#include <afxwin.h>
#include <afxcmn.h>

#include <map>
#include <memory>

namespace {

// Framework objects by window handle. Permanent entries belong to live objects; temporary
// wrappers (FromHandle of a foreign window) stay until the program ends, like MFC's temporary map
// between idle times, which a program without a message loop of its own never reaches.
std::map<HWND, CWnd *> &PermanentMap() {
  static auto *map = new std::map<HWND, CWnd *>;
  return *map;
}
std::map<HWND, std::unique_ptr<CWnd>> &TemporaryMap() {
  static auto *map = new std::map<HWND, std::unique_ptr<CWnd>>;
  return *map;
}

void Attach(CWnd *pWnd, HWND hWnd) {
  pWnd->m_hWnd = hWnd;
  if (hWnd != nullptr) PermanentMap()[hWnd] = pWnd;
}

void Detach(CWnd *pWnd) {
  if (pWnd->m_hWnd == nullptr) return;
  auto it = PermanentMap().find(pWnd->m_hWnd);
  if (it != PermanentMap().end() && it->second == pWnd) PermanentMap().erase(it);
  pWnd->m_hWnd = nullptr;
}

// The message being handled, for CWnd::Default.
MSG g_currentMsg;

class CurrentMessage {
 public:
  CurrentMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) : m_saved(g_currentMsg) {
    g_currentMsg.hwnd = hWnd;
    g_currentMsg.message = message;
    g_currentMsg.wParam = wParam;
    g_currentMsg.lParam = lParam;
  }
  ~CurrentMessage() { g_currentMsg = m_saved; }
  CurrentMessage(const CurrentMessage &) = delete;
  CurrentMessage &operator=(const CurrentMessage &) = delete;

 private:
  MSG m_saved;
};

}  // namespace

// ---- CCmdTarget ----------------------------------------------------------------------------

const AFX_MSGMAP *CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY *CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const {
  for (const AFX_MSGMAP *pMap = GetMessageMap(); pMap != nullptr;
       pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY *pEntry = pMap->lpEntries; pEntry->nMessage != 0; ++pEntry) {
      if (pEntry->nMessage != nMessage) continue;
      if (nMessage == WM_COMMAND && (pEntry->nCode != nCode || nID < pEntry->nID || nID > pEntry->nLastID))
        continue;
      return pEntry;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
  const AFX_MSGMAP_ENTRY *pEntry = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
  if (pEntry == nullptr) return FALSE;
  pEntry->pfn(this, 0, 0);
  return TRUE;
}

// ---- CMenu -------------------------------------------------------------------------------

CMenu *CMenu::FromHandle(HMENU hMenu) {
  if (hMenu == nullptr) return nullptr;
  static auto *map = new std::map<HMENU, std::unique_ptr<CMenu>>;
  std::unique_ptr<CMenu> &pMenu = (*map)[hMenu];
  if (!pMenu) pMenu = std::make_unique<CMenu>(hMenu);
  return pMenu.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
  return ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}

// ---- CWnd --------------------------------------------------------------------------------

CWnd::~CWnd() {
  CWinApp *pApp = AfxGetApp();
  if (pApp != nullptr && pApp->m_pMainWnd == this) pApp->m_pMainWnd = nullptr;
  Detach(this);
}

CWnd *CWnd::FromHandle(HWND hWnd) {
  if (hWnd == nullptr) return nullptr;
  auto it = PermanentMap().find(hWnd);
  if (it != PermanentMap().end()) return it->second;
  std::unique_ptr<CWnd> &pWnd = TemporaryMap()[hWnd];
  if (!pWnd) {
    pWnd = std::make_unique<CWnd>();
    pWnd->m_hWnd = hWnd;
  }
  return pWnd.get();
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

// A synchronous redraw that names neither RDW_ALLCHILDREN nor RDW_NOCHILDREN paints the window
// alone when it does not clip its children (a dialog): its erase has just painted over them, and
// the platform leaves their WM_PAINT to the message loop. A handler that goes on working without
// one (the install sequence) would show a blank dialog. So the children's pending updates are
// painted at once too, after the window, as the next pass of a message loop would.
BOOL CWnd::RedrawWindow(LPCRECT lpRectUpdate, HRGN hrgnUpdate, UINT flags) {
  BOOL bDone = ::RedrawWindow(m_hWnd, lpRectUpdate, hrgnUpdate, flags);
  if (bDone && (flags & RDW_UPDATENOW) && !(flags & (RDW_ALLCHILDREN | RDW_NOCHILDREN)))
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  return bDone;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
  return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

CWnd *CWnd::GetParent() const { return CWnd::FromHandle(::GetParent(m_hWnd)); }

void CWnd::GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }

CMenu *CWnd::GetSystemMenu(BOOL bRevert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert)); }

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, static_cast<WPARAM>(bBigIcon), reinterpret_cast<LPARAM>(hIcon)));
}

LRESULT CWnd::Default() { return DefWindowProc(g_currentMsg.message, g_currentMsg.wParam, g_currentMsg.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  UINT nID = LOWORD(wParam);
  int nCode = HIWORD(wParam);
  if (OnCmdMsg(nID, nCode)) return TRUE;
  // Commands that the window does not handle go on to the application, as in MFC's routing.
  CWinApp *pApp = AfxGetApp();
  return pApp != nullptr && pApp->OnCmdMsg(nID, nCode);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult) {
  *pResult = 0;
  if (message == WM_COMMAND) return OnCommand(wParam, lParam);
  const AFX_MSGMAP_ENTRY *pEntry = FindMessageEntry(message, 0, 0);
  if (pEntry == nullptr) return FALSE;
  *pResult = pEntry->pfn(this, wParam, lParam);
  return TRUE;
}

// ---- Dialogs -----------------------------------------------------------------------------

void AFXAPI DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl) {
  if (rControl.m_hWnd != nullptr) return;
  Attach(&rControl, ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC));
}

CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

INT_PTR CDialog::DoModal() {
  // Templates may hold common controls (progress bars): their window classes must exist first.
  static const bool bCommonControls = (::InitCommonControls(), true);
  (void)bCommonControls;

  // Without a parent the dialog is owned by the main window, when that is another live window.
  HWND hWndParent = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
  if (hWndParent == nullptr) {
    CWnd *pMainWnd = AfxGetMainWnd();
    if (pMainWnd != nullptr && pMainWnd != this) hWndParent = pMainWnd->m_hWnd;
  }
  INT_PTR nResult = ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDHelp), hWndParent, AfxDlgProc,
                                      reinterpret_cast<LPARAM>(this));
  Detach(this);
  return nResult;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange *) {}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

INT_PTR CDialog::DialogProc(UINT message, WPARAM wParam, LPARAM lParam) {
  CurrentMessage current(m_hWnd, message, wParam, lParam);
  if (message == WM_INITDIALOG) return OnInitDialog();
  if (message == WM_NCDESTROY) {
    Detach(this);
    return FALSE;
  }
  LRESULT lResult = 0;
  if (!OnWndMsg(message, wParam, lParam, &lResult)) return FALSE;
  // A dialog procedure returns this message's result itself; for the others TRUE means handled.
  if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(lResult);
  return TRUE;
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog *pDlg = nullptr;
  if (message == WM_INITDIALOG) {
    pDlg = reinterpret_cast<CDialog *>(lParam);
    Attach(pDlg, hWnd);
  } else {
    auto it = PermanentMap().find(hWnd);
    // Messages that arrive before WM_INITDIALOG (WM_SETFONT) get the default processing.
    if (it == PermanentMap().end()) return FALSE;
    pDlg = static_cast<CDialog *>(it->second);
  }
  return pDlg->DialogProc(message, wParam, lParam);
}

// ---- Controls ----------------------------------------------------------------------------

void CProgressCtrl::SetRange(short nLower, short nUpper) {
  SendMessage(PBM_SETRANGE, 0, static_cast<LPARAM>(MAKELONG(nLower, nUpper)));
}

int CProgressCtrl::SetPos(int nPos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos), 0)); }
