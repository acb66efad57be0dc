// mepatch: the progress dialog, which holds all state of the installer and runs the install
// sequence from its timer, and the About box.
#pragma once

#include "StdAfx.h"
#include "res/resource.h"

class CPatchDlg : public CDialog {
 public:
  enum { IDD = IDD_PATCH_DIALOG };

  explicit CPatchDlg(CWnd *pParent = nullptr);

  CProgressCtrl m_progress;
  HICON m_hIcon;
  UINT m_nTimer;
  char m_szAppFolder[512];     // the scanning application's folder, no trailing backslash
  char m_szSourceFolder[512];  // the folder the patch runs from
  char m_szInfFolder[512];
  char m_szWinFolder[512];
  char m_szSystemFolder[512];
  char m_szShortFolder[256];   // 8.3 form of m_szAppFolder
  char m_szCommand[512];       // a scanner button's command line
  char m_szLaunchName[128];
  CString m_strMessage;        // the text last loaded by number for a message box
  BOOL m_bAppFound;
  BOOL m_bDone;                // the install sequence has completed

  // Install sequence.
  void SetProgress(int nPos);
  void FatalStop(UINT nIDText, LPCSTR lpszCaption);

  // Button registration and the launch-name table.
  void RegisterButtons();
  int AddRegisteredApplication(LPCSTR lpszValueName, LPCSTR lpszPath);
  int BuildShortCommand(LPCSTR lpszFolder, LPCSTR lpszFileName, LPSTR lpszOutput, UINT nOutputSize);
  int LookupLaunchName(LPCSTR lpszKey, LPSTR lpszOutput, UINT nOutputSize);

  // Loads a numbered text from the current resource module; a text that module lacks comes from
  // the program's own table, and texts 3 and 26, which only the library holds, from the built-in
  // fallbacks, so that no message box is ever left without its text.
  static BOOL LoadText(CString &str, UINT nID);

 protected:
  virtual void DoDataExchange(CDataExchange *pDX);
  virtual BOOL OnInitDialog();
  virtual void OnCancel();

  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg void OnTimer(UINT nIDEvent);
  afx_msg HCURSOR OnQueryDragIcon();

 private:
  void CopyPatchFile(class CPatchkit &kit, LPCSTR lpszFileName, LPCSTR lpszDestination);
  void ShowSetupError(LPCSTR lpszText);
  void RegisterButton(BOOL bReady, int nLaunchKind, LPCSTR lpszRegistration, LPCSTR lpszEventGuid, LPCSTR lpszFailure);

  DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
 public:
  enum { IDD = IDD_ABOUTBOX };
  CAboutDlg();

 protected:
  virtual void DoDataExchange(CDataExchange *pDX);

  DECLARE_MESSAGE_MAP()
};
