// mepatch: the Button Manager's values, the scanner's four buttons and the launch-name lookup.
#include "PatchDlg.h"

#include <btnreg.h>

#include "Constants.h"
#include "LaunchTable.h"

namespace {

// folder + "\" + name into a buffer of nSize; FALSE (buffer emptied) when it does not fit.
BOOL JoinPath(LPSTR lpszPath, size_t nSize, LPCSTR lpszFolder, LPCSTR lpszName) {
  int nLen = std::snprintf(lpszPath, nSize, "%s\\%s", lpszFolder, lpszName);
  if (nLen < 0 || static_cast<size_t>(nLen) >= nSize) {
    lpszPath[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

// A button's numeric argument; FALSE when the command line has no room left for it.
BOOL AppendArgument(LPSTR lpszCommand, size_t nSize, LPCSTR lpszArgument) {
  size_t nLen = std::strlen(lpszCommand);
  size_t nArg = std::strlen(lpszArgument);
  if (nLen + nArg >= nSize) return FALSE;
  std::memcpy(lpszCommand + nLen, lpszArgument, nArg + 1);
  return TRUE;
}

}  // namespace

void CPatchDlg::ShowSetupError(LPCSTR lpszText) { MessageBox(lpszText, szCaptionSetupError, MB_OK | MB_ICONHAND); }

// A button whose launch name was not found or whose command line was not built is not
// registered: it would bind the button to no name, another button's name or the wrong program.
void CPatchDlg::RegisterButton(BOOL bReady, int nLaunchKind, LPCSTR lpszRegistration, LPCSTR lpszEventGuid,
                               LPCSTR lpszFailure) {
  if (!bReady || RegisterWIALaunchApp(nLaunchKind, m_szLaunchName, m_szCommand, lpszRegistration, lpszEventGuid) == 0)
    ShowSetupError(lpszFailure);
}

void CPatchDlg::RegisterButtons() {
  char szPath[512];

  // The Button Manager's values for the scanning and the copy application. A launch name
  // that was not found is never written: the value would land under the key's default value or
  // under another application's name.
  BOOL bPath = JoinPath(szPath, sizeof szPath, m_szAppFolder, szAppFileName);
  BOOL bName = LookupLaunchName(szLaunchScanKey, m_szLaunchName, sizeof m_szLaunchName) == 1;
  if (!bPath || !bName || AddRegisteredApplication(m_szLaunchName, szPath) == -1) ShowSetupError(szErrorAddingRegistry);

  bPath = JoinPath(szPath, sizeof szPath, m_szAppFolder, szCopyFileName);
  BOOL bCopyName = LookupLaunchName(szLaunchCopyKey, m_szLaunchName, sizeof m_szLaunchName) == 1;
  if (!bPath || !bCopyName || AddRegisteredApplication(m_szLaunchName, szPath) == -1)
    ShowSetupError(szErrorAddingRegistry);

  // Button command lines use 8.3 names. A short form that did not fit counts as none; without
  // one no command line can be built.
  DWORD dwShort = GetShortPathNameA(m_szAppFolder, m_szShortFolder, sizeof m_szShortFolder);
  BOOL bShort = dwShort != 0 && dwShort < sizeof m_szShortFolder;
  if (!bShort) ShowSetupError(szErrorConvertingPath);

  // Copy: the launch name is still the one looked up for the copy application.
  BOOL bCommand = bShort && BuildShortCommand(m_szShortFolder, szCopyFileName, m_szCommand, sizeof m_szCommand) == 1;
  RegisterButton(bCopyName && bCommand, nLaunchKindApplication, szCopyRegistration, szCopyEventGuid, szCopyButtonError);

  // Scan: the application itself.
  bCommand = bShort && BuildShortCommand(m_szShortFolder, szAppFileName, m_szCommand, sizeof m_szCommand) == 1;
  bName = LookupLaunchName(szLaunchScanKey, m_szLaunchName, sizeof m_szLaunchName) == 1;
  RegisterButton(bName && bCommand, nLaunchKindApplication, szScanRegistration, szScanEventGuid, szScanButtonError);

  // E-mail and Fax: one program with its argument. A command line with no room for the
  // argument would start the wrong function: that button is reported as not registered.
  bCommand = bShort && BuildShortCommand(m_szShortFolder, szButtonSetFileName, m_szCommand, sizeof m_szCommand) == 1;
  bName = LookupLaunchName(szLaunchMailKey, m_szLaunchName, sizeof m_szLaunchName) == 1;
  bCommand = bCommand && AppendArgument(m_szCommand, sizeof m_szCommand, szMailArgument);
  RegisterButton(bName && bCommand, nLaunchKindSetting, szMailRegistration, szMailEventGuid, szMailButtonError);

  bCommand = bShort && BuildShortCommand(m_szShortFolder, szButtonSetFileName, m_szCommand, sizeof m_szCommand) == 1;
  bName = LookupLaunchName(szLaunchFaxKey, m_szLaunchName, sizeof m_szLaunchName) == 1;
  bCommand = bCommand && AppendArgument(m_szCommand, sizeof m_szCommand, szFaxArgument);
  RegisterButton(bName && bCommand, nLaunchKindSetting, szFaxRegistration, szFaxEventGuid, szFaxButtonError);

  // The still-image monitor is told to pick up the new registrations.
  if (RefreshSTIMON() == 0) ShowSetupError(szRefreshError);
}

int CPatchDlg::AddRegisteredApplication(LPCSTR lpszValueName, LPCSTR lpszPath) {
  char szText[2 + 512 + 1];
  int nLen = std::snprintf(szText, sizeof szText, "\"%s\"", lpszPath);
  if (nLen < 0 || static_cast<size_t>(nLen) >= sizeof szText) return -1;

  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szButtonManagerKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return -1;
  LONG lResult = RegSetValueExA(hKey, lpszValueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(szText),
                                static_cast<DWORD>(nLen + 1));
  RegCloseKey(hKey);
  return lResult == ERROR_SUCCESS ? 1 : -1;
}

int CPatchDlg::BuildShortCommand(LPCSTR lpszFolder, LPCSTR lpszFileName, LPSTR lpszOutput, UINT nOutputSize) {
  char szFolder[512];
  size_t nFolder = std::strlen(lpszFolder);
  if (nFolder + 2 > sizeof szFolder) return -1;
  std::memcpy(szFolder, lpszFolder, nFolder + 1);
  if (nFolder == 0 || szFolder[nFolder - 1] != '\\') {
    szFolder[nFolder++] = '\\';
    szFolder[nFolder] = '\0';
  }

  char szSearch[512 + MAX_PATH];
  std::snprintf(szSearch, sizeof szSearch, "%s%s", szFolder, lpszFileName);
  WIN32_FIND_DATAA findData;
  HANDLE hFind = FindFirstFileA(szSearch, &findData);
  if (hFind == INVALID_HANDLE_VALUE) return -1;
  FindClose(hFind);

  // A name that already is an 8.3 name has no alternate name: it is its own short form.
  LPCSTR lpszShortName = findData.cAlternateFileName[0] != '\0' ? findData.cAlternateFileName : findData.cFileName;
  if (nFolder + std::strlen(lpszShortName) >= nOutputSize) return -1;
  std::snprintf(lpszOutput, nOutputSize, "%s%s", szFolder, lpszShortName);
  return 1;
}

int CPatchDlg::LookupLaunchName(LPCSTR lpszKey, LPSTR lpszOutput, UINT nOutputSize) {
  LANGID wLanguage = GetSystemDefaultLangID();

  // The table lies beside the files the patch copies, in the program's own folder, whatever
  // folder the program was started from. Before that folder is known, or when a path to it does
  // not fit, the bare name is all there is.
  char szTable[sizeof m_szSourceFolder + sizeof szLaunchTableFile];
  if (m_szSourceFolder[0] == '\0' || !JoinPath(szTable, sizeof szTable, m_szSourceFolder, szLaunchTableFile))
    std::memcpy(szTable, szLaunchTableFile, sizeof szLaunchTableFile);

  CFile file;
  CFileException error;
  if (!file.Open(szTable, CFile::modeRead, &error)) {
    char szError[1024];
    error.GetErrorMessage(szError, sizeof szError);
    char szMessage[sizeof szError + sizeof szOpenFailedFormat];
    std::snprintf(szMessage, sizeof szMessage, szOpenFailedFormat, szError);
    ShowSetupError(szMessage);
    return -1;
  }

  int nResult = ScanLaunchTable(file, wLanguage, lpszKey, lpszOutput, nOutputSize);
  file.Close();
  return nResult;
}
