// The application-framework subset that the installer uses, written over the Win32 API.
//
// Class and member names follow MFC 4.2 so that the program reads as it would against the real
// framework. Message maps are tables of typed thunks: each ON_WM_* entry calls the handler with the
// signature written next to its macro, so a handler with the wrong signature does not compile.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef afx_msg
#define afx_msg
#endif
#ifndef AFXAPI
#define AFXAPI
#endif
#ifndef ASSERT
#define ASSERT(f) ((void)0)
#endif
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif
#ifndef TRACE
#define TRACE(...) ((void)0)
#endif
typedef LPCSTR LPCTSTR;
typedef LPSTR LPTSTR;

#define ID_HELP 0xE146

class CCmdTarget;
class CWnd;
class CWinApp;
class CDataExchange;

// ---- Module state ------------------------------------------------------------------------

struct AFX_MODULE_STATE {
  CWinApp *m_pCurrentWinApp = nullptr;
  HINSTANCE m_hCurrentInstanceHandle = nullptr;
  // Where numbered texts are loaded from; the program switches it to a resource library.
  HINSTANCE m_hCurrentResourceHandle = nullptr;
  LPCSTR m_lpszCurrentAppName = nullptr;
};

AFX_MODULE_STATE *AFXAPI AfxGetModuleState();
CWinApp *AFXAPI AfxGetApp();
CWnd *AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);
void AFXAPI AfxEnableControlContainer(void *pSiteFactory = nullptr);
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

// ---- Simple values -----------------------------------------------------------------------

class CRect : public RECT {
 public:
  CRect() { left = top = right = bottom = 0; }
  CRect(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};

class CString {
 public:
  CString() = default;
  CString(LPCSTR psz) : m_str(psz ? psz : "") {}
  CString(const CString &) = default;
  CString &operator=(const CString &) = default;
  CString &operator=(LPCSTR psz) {
    m_str = psz ? psz : "";
    return *this;
  }
  CString &operator+=(LPCSTR psz) {
    if (psz) m_str += psz;
    return *this;
  }
  CString &operator+=(const CString &s) {
    m_str += s.m_str;
    return *this;
  }
  friend CString operator+(const CString &a, LPCSTR b) {
    CString r(a);
    r += b;
    return r;
  }
  operator LPCSTR() const { return m_str.c_str(); }
  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  // Loads a numbered text from the current resource module (AfxGetResourceHandle). FALSE, with
  // the string emptied, when there is no such module or it has no text of that number.
  BOOL LoadString(UINT nID);

 private:
  std::string m_str;
};

// ---- Command targets and message maps ------------------------------------------------------

typedef LRESULT (*AFX_PMSG)(CCmdTarget *pTarget, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the table
  UINT nCode;     // WM_COMMAND notification code
  UINT nID;       // WM_COMMAND first and last id
  UINT nLastID;
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP *(*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY *lpEntries;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP *GetThisMessageMap();   \
  virtual const AFX_MSGMAP *GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP *theClass::GetThisMessageMap() {                              \
    using ThisClass [[maybe_unused]] = theClass;                                 \
    using TheBaseClass = baseClass;                                              \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                             \
  {0, 0, 0, 0, nullptr}                                                               \
  }                                                                                   \
  ;                                                                                   \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                 \
  }

// afx_msg void memberFxn();
#define ON_COMMAND(id, memberFxn)                                            \
  {WM_COMMAND, 0, (UINT)(id), (UINT)(id), [](CCmdTarget *pTarget, WPARAM, LPARAM) -> LRESULT { \
     (static_cast<ThisClass *>(pTarget)->memberFxn)();                       \
     return 0;                                                               \
   }},
// afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
#define ON_WM_SYSCOMMAND()                                                          \
  {WM_SYSCOMMAND, 0, 0, 0, [](CCmdTarget *pTarget, WPARAM wParam, LPARAM lParam) -> LRESULT { \
     static_cast<ThisClass *>(pTarget)->OnSysCommand(static_cast<UINT>(wParam), lParam); \
     return 0;                                                                      \
   }},
// afx_msg void OnPaint();
#define ON_WM_PAINT()                                                      \
  {WM_PAINT, 0, 0, 0, [](CCmdTarget *pTarget, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass *>(pTarget)->OnPaint();                         \
     return 0;                                                             \
   }},
// afx_msg void OnTimer(UINT nIDEvent);
#define ON_WM_TIMER()                                                            \
  {WM_TIMER, 0, 0, 0, [](CCmdTarget *pTarget, WPARAM wParam, LPARAM) -> LRESULT { \
     static_cast<ThisClass *>(pTarget)->OnTimer(static_cast<UINT>(wParam));      \
     return 0;                                                                   \
   }},
// afx_msg HCURSOR OnQueryDragIcon();
#define ON_WM_QUERYDRAGICON()                                                      \
  {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget *pTarget, WPARAM, LPARAM) -> LRESULT { \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass *>(pTarget)->OnQueryDragIcon()); \
   }},

class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget &) = delete;
  CCmdTarget &operator=(const CCmdTarget &) = delete;

  // Finds the handler of a message in this object's map chain; null when there is none.
  const AFX_MSGMAP_ENTRY *FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
  // Runs the map's WM_COMMAND handler for the id; FALSE when the map has none.
  virtual BOOL OnCmdMsg(UINT nID, int nCode);

  void BeginWaitCursor();
  void EndWaitCursor();

 protected:
  static const AFX_MSGMAP *GetThisMessageMap();
  virtual const AFX_MSGMAP *GetMessageMap() const;
};

// ---- Windows -----------------------------------------------------------------------------

class CMenu {
 public:
  CMenu() = default;
  explicit CMenu(HMENU hMenu) : m_hMenu(hMenu) {}
  // A framework-owned object for the handle, alive until the program ends; null for a null handle.
  static CMenu *FromHandle(HMENU hMenu);
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);
  HMENU m_hMenu = nullptr;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The permanent object of a framework window, or a temporary one for any other handle.
  static CWnd *FromHandle(HWND hWnd);

  int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, HRGN hrgnUpdate = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);
  BOOL IsIconic() const;
  CWnd *GetParent() const;
  void GetClientRect(LPRECT lpRect) const;
  CMenu *GetSystemMenu(BOOL bRevert) const;
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);

  // The default processing of the message being handled.
  LRESULT Default();

  HWND m_hWnd = nullptr;

 protected:
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  // Dispatches one message through the map chain; FALSE when no entry handles it.
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

  friend class CDialog;
  friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
};

class CDataExchange {
 public:
  CDataExchange(CWnd *pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd *m_pDlgWnd;
};

// Binds a framework object to a dialog control (once: a bound object keeps its window).
void AFXAPI DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl);

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
  ~CDialog() override = default;

  virtual INT_PTR DoModal();
  void EndDialog(int nResult);
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

 protected:
  virtual void DoDataExchange(CDataExchange *pDX);
  INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_nIDHelp;
  CWnd *m_pParentWnd;

 private:
  friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short nLower, short nUpper);
  int SetPos(int nPos);
};

// ---- GDI ---------------------------------------------------------------------------------

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject &) = delete;
  CGdiObject &operator=(const CGdiObject &) = delete;
  BOOL DeleteObject();
  HGDIOBJ m_hObject = nullptr;
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                  BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                  BYTE nQuality, BYTE nPitchAndFamily, LPCSTR lpszFacename);
  // A framework-owned object for a font handle that the program does not own.
  static CFont *FromHandle(HFONT hFont);
};

class CDC {
 public:
  CDC() = default;
  virtual ~CDC() = default;
  CDC(const CDC &) = delete;
  CDC &operator=(const CDC &) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  CFont *SelectObject(CFont *pFont);
  COLORREF SetBkColor(COLORREF crColor);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
  BOOL TextOut(int x, int y, LPCSTR lpszString, int nCount);
  BOOL TextOut(int x, int y, const CString &str);
  BOOL DrawIcon(int x, int y, HICON hIcon);
  HDC m_hDC = nullptr;
};

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd *pWnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps;

 protected:
  HWND m_hWnd;
};

// ---- Files -------------------------------------------------------------------------------

class CFileException {
 public:
  enum { none, generic, fileNotFound, badPath, tooManyOpenFiles, accessDenied, invalidFile, removeCurrentDir,
         directoryFull, badSeek, hardIO, sharingViolation, lockViolation, diskFull, endOfFile };
  CFileException() = default;
  // The platform's description of the failure, without a trailing line end.
  BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT *pnHelpContext = nullptr) const;
  static int OsErrorToException(LONG lOsError);

  int m_cause = none;
  LONG m_lOsError = 0;
  CString m_strFileName;
};

class CFile {
 public:
  // The subset reads files: modeRead (sharing nothing) is the one mode Open takes.
  enum OpenFlags { modeRead = 0x0000 };
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };

  CFile() = default;
  virtual ~CFile();
  CFile(const CFile &) = delete;
  CFile &operator=(const CFile &) = delete;

  // FALSE with the platform's error in pError when the file cannot be opened or the mode is not
  // modeRead (ERROR_INVALID_PARAMETER).
  virtual BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError = nullptr);
  virtual DWORD GetPosition() const;
  virtual DWORD GetLength() const;
  virtual LONG Seek(LONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  // Reads up to nCount bytes; 0 at the end of the file or on a read error.
  virtual UINT Read(void *lpBuf, UINT nCount);
  virtual void Close();

  HANDLE m_hFile = INVALID_HANDLE_VALUE;
};

// ---- Application -------------------------------------------------------------------------

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitApplication();
  virtual BOOL InitInstance();
  virtual int ExitInstance();

  BOOL Enable3dControls();
  HICON LoadIcon(UINT nIDResource) const;
  HCURSOR LoadStandardCursor(LPCSTR lpszCursorName) const;
  // nCode 1 shows the wait cursor, -1 restores the one before.
  virtual void DoWaitCursor(int nCode);

  LPCSTR m_pszAppName;
  HINSTANCE m_hInstance = nullptr;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = 0;
  CWnd *m_pMainWnd = nullptr;

 protected:
  afx_msg void OnHelp();

 private:
  int m_nWaitCursorCount = 0;
  HCURSOR m_hcurWaitCursorRestore = nullptr;

  DECLARE_MESSAGE_MAP()
};
