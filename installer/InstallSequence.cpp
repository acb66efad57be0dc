// mepatch: the install sequence, run once from the dialog's first timer tick.
#include "PatchDlg.h"

#include <newdev.h>
#include <patchkit.h>

#include "Constants.h"

namespace {

// Loads the resource library from the program's own folder, never through the library search
// path: a library of that name planted in the current or another folder is not picked up.
HINSTANCE LoadResourceLibrary() {
  char szPath[512] = {};
  DWORD dwLen = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
  if (dwLen == 0 || dwLen >= sizeof szPath) return nullptr;
  char *pSlash = std::strrchr(szPath, '\\');
  if (pSlash == nullptr) return nullptr;
  size_t nFolder = static_cast<size_t>(pSlash + 1 - szPath);
  if (nFolder + sizeof szResourceLibrary > sizeof szPath) return nullptr;
  std::memcpy(pSlash + 1, szResourceLibrary, sizeof szResourceLibrary);
  return LoadLibraryA(szPath);
}

// The monitor's command line into lpszCommand (nSize bytes, zero-filled by the caller). Only a
// non-empty text counts as read: a REG_SZ as it stands, a REG_EXPAND_SZ once expanded. Any
// other type, or an empty text, is unreadable: its bytes are no command line.
BOOL ReadMonitorCommand(LPSTR lpszCommand, DWORD nSize) {
  char szRead[512] = {};
  if (nSize < 2 || nSize > sizeof szRead) return FALSE;
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szRunServicesKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return FALSE;
  DWORD dwType = REG_NONE;
  // One byte short of the room, so that what was read always ends in a zero.
  DWORD dwRead = nSize - 1;
  LONG lResult = RegQueryValueExA(hKey, szMonitorValue, nullptr, &dwType, reinterpret_cast<BYTE *>(szRead), &dwRead);
  RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS || szRead[0] == '\0') return FALSE;
  if (dwType == REG_SZ) {
    std::memcpy(lpszCommand, szRead, std::strlen(szRead) + 1);
    return TRUE;
  }
  if (dwType != REG_EXPAND_SZ) return FALSE;
  DWORD dwExpanded = ExpandEnvironmentStringsA(szRead, lpszCommand, nSize);
  if (dwExpanded == 0 || dwExpanded > nSize) {
    std::memset(lpszCommand, 0, nSize);
    return FALSE;
  }
  return lpszCommand[0] != '\0';
}

}  // namespace

void CPatchDlg::SetProgress(int nPos) {
  m_progress.SetPos(nPos);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CPatchDlg::FatalStop(UINT nIDText, LPCSTR lpszCaption) {
  LoadText(m_strMessage, nIDText);
  MessageBox(m_strMessage, lpszCaption, MB_OK | MB_ICONHAND);
  // Deliberately nothing is undone: what was installed so far stays installed.
  exit(-1);
}

void CPatchDlg::CopyPatchFile(CPatchkit &kit, LPCSTR lpszFileName, LPCSTR lpszDestination) {
  if (kit.CopyNonProtectedFile(lpszFileName, m_szSourceFolder, lpszDestination, nullptr) != 0) {
    CString strCaption(szCaptionCopyError);
    strCaption += lpszFileName;
    FatalStop(IDS_COPY_ERROR, strCaption);
  }
}

void CPatchDlg::OnTimer(UINT) {
  // One run only: no further tick, not even inside the message boxes' own loops.
  KillTimer(m_nTimer);

  // From here on numbered texts come from the resource library (a failed load included).
  HINSTANCE hResources = LoadResourceLibrary();
  AfxGetModuleState()->m_hCurrentResourceHandle = hResources;

  // The setup library answers the system checks and makes the copies.
  CPatchkit kit;

  // Welcome prompt: Cancel ends the patch before anything is changed.
  LoadText(m_strMessage, IDS_WELCOME);
  if (MessageBox(m_strMessage, szCaptionSetup, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL) exit(0);

  // Notice that the driver is not signed.
  LoadText(m_strMessage, IDS_NO_SIGNATURE);
  MessageBox(m_strMessage, szCaptionSetup, MB_OK);

  // The checks begin.
  BeginWaitCursor();
  m_progress.SetPos(1);

  // The patch is for Windows Me only.
  if (kit.IsWindowsME() == 0) FatalStop(IDS_SETUP_ENDED, szCaptionOsError);

  // The scanning application must have been found on a drive.
  SetProgress(20);
  if (!m_bAppFound) FatalStop(IDS_FATAL_ERROR, szCaptionInvalidPath);

  // The application must not be running (a window with its title is open).
  SetProgress(40);
  if (kit.IsLumiscanRunning(szAppName) != 0) FatalStop(IDS_APP_RUNNING, szCaptionSetupError);

  // The patch's own folder, without its trailing separator: the copies' source.
  SetProgress(60);
  if (kit.GetExecutionPath(m_szSourceFolder, nullptr) != 0) FatalStop(IDS_FATAL_ERROR, szCaptionInvalidPath);
  size_t nSource = std::strlen(m_szSourceFolder);
  if (nSource > 0) m_szSourceFolder[nSource - 1] = '\0';

  // Windows folders; a Windows folder too long to take "\system" counts as none.
  SetProgress(100);
  UINT nWinLen = GetWindowsDirectoryA(m_szWinFolder, sizeof m_szWinFolder);
  if (nWinLen == 0 || nWinLen + sizeof szSystemSubfolder > sizeof m_szWinFolder)
    FatalStop(IDS_COPY_ERROR, szCaptionWinDir);
  std::memcpy(m_szInfFolder, m_szWinFolder, nWinLen);
  std::memcpy(m_szInfFolder + nWinLen, szInfSubfolder, sizeof szInfSubfolder);
  std::memcpy(m_szSystemFolder, m_szWinFolder, nWinLen);
  std::memcpy(m_szSystemFolder + nWinLen, szSystemSubfolder, sizeof szSystemSubfolder);

  // Stop the still-image monitor. The read leaves room for " -q" and the terminating zero:
  // a command line too long for that is treated as unreadable.
  SetProgress(160);
  char szMonitor[512];
  std::memset(szMonitor, 0, sizeof szMonitor);
  size_t nMonitorLen = 0;
  BOOL bMonitorRead = ReadMonitorCommand(szMonitor, sizeof szMonitor - sizeof szMonitorQuietSwitch + 1);
  if (bMonitorRead) {
    nMonitorLen = std::strlen(szMonitor);
    std::strcat(szMonitor, szMonitorQuietSwitch);
    WinExec(szMonitor, SW_SHOWNA);
  }
  Sleep(dwMonitorStopPause);

  // The two libraries into the scanning application's folder.
  CopyPatchFile(kit, szWiaDriverFile, m_szAppFolder);
  SetProgress(180);
  CopyPatchFile(kit, szCollabFile, m_szAppFolder);

  // Start the monitor again with its own command line.
  SetProgress(190);
  if (bMonitorRead) {
    szMonitor[nMonitorLen] = '\0';
    WinExec(szMonitor, SW_SHOWNORMAL);
  }
  Sleep(dwMonitorRestartPause);

  // Setup information files and the device driver.
  CopyPatchFile(kit, szStiInfFile, m_szInfFolder);
  SetProgress(200);
  CopyPatchFile(kit, szCopyInfFile, m_szInfFolder);
  SetProgress(210);
  CopyPatchFile(kit, szVxdFile, m_szSystemFolder);

  // Close the scanning application's window and wait, for a bounded time, until it is gone.
  SetProgress(220);
  HWND hAppWnd = FindWindowA(szAppWindowClass, szAppWindowTitle);
  if (hAppWnd != nullptr) {
    ::PostMessageA(hAppWnd, WM_CLOSE, 0, 0);
    for (int nPoll = 0; nPoll < nWindowPollLimit && FindWindowA(szAppWindowClass, szAppWindowTitle) != nullptr;
         ++nPoll)
      Sleep(dwWindowPollPause);
  }

  // The scanner's four buttons launch the new software.
  RegisterButtons();

  // Driver update from the patch folder's setup information file.
  CWnd *pParent = GetParent();
  HWND hOwner = pParent != nullptr ? pParent->m_hWnd : nullptr;
  BOOL bUpdated = FALSE;
  DWORD dwUpdateError = ERROR_FILENAME_EXCED_RANGE;
  if (std::strlen(m_szSourceFolder) + sizeof szDriverInfFile <= sizeof m_szSourceFolder) {
    std::strcat(m_szSourceFolder, szDriverInfFile);
    bUpdated = UpdateDriverForPlugAndPlayDevicesA(hOwner, szUsbHardwareId, m_szSourceFolder, INSTALLFLAG_FORCE, nullptr);
    if (!bUpdated)
      bUpdated =
          UpdateDriverForPlugAndPlayDevicesA(hOwner, szScannerHardwareId, m_szSourceFolder, INSTALLFLAG_FORCE, nullptr);
    // Taken at once: the message box below may change the thread's last error.
    if (!bUpdated) dwUpdateError = GetLastError();
  }
  if (!bUpdated) {
    LoadText(m_strMessage, IDS_FATAL_ERROR);
    MessageBox(m_strMessage, szCaptionAdapterError, MB_OK | MB_ICONHAND);
    LPCSTR lpszReason = nullptr;
    switch (dwUpdateError) {
      case 0: lpszReason = szDeviceNotConnected; break;
      case ERROR_FILE_NOT_FOUND: lpszReason = szFileNotFound; break;
      case ERROR_INVALID_FLAGS: lpszReason = szInvalidFlag; break;
      default: break;
    }
    if (lpszReason != nullptr) MessageBox(lpszReason, szCaptionSetupError, MB_OK | MB_ICONHAND);
    exit(-1);
  }

  // Completion.
  m_progress.SetPos(250);
  m_bDone = TRUE;
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EndWaitCursor();

  // Restart prompt. The library is released once; texts then come from the program again.
  LoadText(m_strMessage, IDS_RESTART);
  if (MessageBox(m_strMessage, szCaptionSetup, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
    if (hResources != nullptr) {
      FreeLibrary(hResources);
      hResources = nullptr;
      AfxSetResourceHandle(AfxGetInstanceHandle());
    }
    ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0);
  }
  if (hResources != nullptr) {
    FreeLibrary(hResources);
    hResources = nullptr;
    AfxSetResourceHandle(AfxGetInstanceHandle());
  }
  CDialog::OnOK();
}
