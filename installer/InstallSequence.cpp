// mepatch: the install sequence, run once from the dialog's first timer tick.
#include "PatchDlg.h"

#include <newdev.h>
#include <patchkit.h>

#include "Constants.h"

namespace {

// Loads the resource library from the folders the platform searches for a bare name, in its
// order, but without the current folder (and the search path): a library of that name planted
// there is never picked up. The program's own folder, then the system folder, then the Windows
// folder; the next is tried only when the library is not in one (a file there that does not load
// ends the search, as in the platform's own). Null when none holds it, with the platform's error.
HINSTANCE LoadResourceLibrary() {
  char szFolder[512];
  for (int nFolder = 0; nFolder < 3; ++nFolder) {
    std::memset(szFolder, 0, sizeof szFolder);
    DWORD dwLen = 0;
    if (nFolder == 0) {
      dwLen = GetModuleFileNameA(nullptr, szFolder, sizeof szFolder);
      char *pSlash = dwLen < sizeof szFolder ? std::strrchr(szFolder, '\\') : nullptr;
      dwLen = pSlash != nullptr ? static_cast<DWORD>(pSlash - szFolder) : 0;
    } else if (nFolder == 1) {
      dwLen = GetSystemDirectoryA(szFolder, sizeof szFolder);
    } else {
      dwLen = GetWindowsDirectoryA(szFolder, sizeof szFolder);
    }
    // A folder that is unknown, or too long to name the library in, holds none.
    if (dwLen == 0 || dwLen + 1 + sizeof szResourceLibrary > sizeof szFolder) continue;
    if (szFolder[dwLen - 1] != '\\') szFolder[dwLen++] = '\\';
    std::memcpy(szFolder + dwLen, szResourceLibrary, sizeof szResourceLibrary);
    HINSTANCE hLibrary = LoadLibraryA(szFolder);
    if (hLibrary != nullptr) return hLibrary;
    // Not there: Windows 9x says ERROR_DLL_NOT_FOUND, NT ERROR_MOD_NOT_FOUND.
    DWORD dwError = GetLastError();
    if (dwError != ERROR_MOD_NOT_FOUND && dwError != ERROR_DLL_NOT_FOUND && dwError != ERROR_FILE_NOT_FOUND &&
        dwError != ERROR_PATH_NOT_FOUND)
      return nullptr;
  }
  return nullptr;
}

// The monitor's command line into lpszCommand (nSize bytes of room, its terminating zero
// included; zero-filled by the caller). Only a non-empty text counts as read: a REG_SZ as it
// stands, a REG_EXPAND_SZ once expanded. Any other type, an empty text or one that leaves no room
// for its zero is unreadable: its bytes are no command line.
BOOL ReadMonitorCommand(LPSTR lpszCommand, DWORD nSize) {
  char szRead[512] = {};
  if (nSize < 2 || nSize > sizeof szRead) return FALSE;
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szRunServicesKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return FALSE;
  DWORD dwType = REG_NONE;
  DWORD dwRead = nSize;
  LONG lResult = RegQueryValueExA(hKey, szMonitorValue, nullptr, &dwType, reinterpret_cast<BYTE *>(szRead), &dwRead);
  RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS || dwRead > nSize) return FALSE;
  // A value stored without its zero fills the room to the end: then it does not fit.
  const void *pZero = std::memchr(szRead, '\0', dwRead);
  size_t nLen = pZero != nullptr ? static_cast<size_t>(static_cast<const char *>(pZero) - szRead) : dwRead;
  if (nLen == 0 || nLen >= nSize) return FALSE;
  szRead[nLen] = '\0';
  if (dwType == REG_SZ) {
    std::memcpy(lpszCommand, szRead, nLen + 1);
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

  // Stop the still-image monitor. The read leaves room for " -q": the command line may take
  // every other byte of the buffer with its zero; a longer one is treated as unreadable.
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
