// CFile over Win32 file handles, and CFileException.
#include <afxwin.h>

CFile::~CFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) Close();
}

// Opens for reading, sharing nothing (the framework's compatibility mode is exclusive), what
// the program asks; any other mode is refused as an invalid parameter.
BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError) {
  HANDLE hFile = INVALID_HANDLE_VALUE;
  if (nOpenFlags == modeRead)
    hFile = ::CreateFileA(lpszFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  else
    ::SetLastError(ERROR_INVALID_PARAMETER);
  if (hFile == INVALID_HANDLE_VALUE) {
    if (pError != nullptr) {
      pError->m_lOsError = static_cast<LONG>(::GetLastError());
      pError->m_cause = CFileException::OsErrorToException(pError->m_lOsError);
      pError->m_strFileName = lpszFileName;
    }
    return FALSE;
  }
  m_hFile = hFile;
  return TRUE;
}

DWORD CFile::GetPosition() const { return ::SetFilePointer(m_hFile, 0, nullptr, FILE_CURRENT); }

DWORD CFile::GetLength() const {
  DWORD dwSize = ::GetFileSize(m_hFile, nullptr);
  return dwSize == INVALID_FILE_SIZE ? 0 : dwSize;
}

LONG CFile::Seek(LONG lOff, UINT nFrom) {
  return static_cast<LONG>(::SetFilePointer(m_hFile, lOff, nullptr, static_cast<DWORD>(nFrom)));
}

UINT CFile::Read(void *lpBuf, UINT nCount) {
  if (nCount == 0) return 0;
  DWORD dwRead = 0;
  if (!::ReadFile(m_hFile, lpBuf, nCount, &dwRead, nullptr)) return 0;
  return static_cast<UINT>(dwRead);
}

void CFile::Close() {
  if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

int CFileException::OsErrorToException(LONG lOsError) {
  switch (lOsError) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND: return badPath;
    case ERROR_ACCESS_DENIED: return accessDenied;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    default: return generic;
  }
}

BOOL CFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT *pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  if (lpszError == nullptr || nMaxError == 0) return FALSE;
  DWORD dwLen = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(m_lOsError), 0, lpszError, nMaxError, nullptr);
  if (dwLen == 0) {
    std::snprintf(lpszError, nMaxError, "Error %ld", static_cast<long>(m_lOsError));
    return TRUE;
  }
  // On success the text, with its zero, fitted the buffer: FormatMessageA fails rather than cut it.
  // System texts end in a line break, which a message box would show as an empty line.
  while (dwLen > 0 && (lpszError[dwLen - 1] == '\n' || lpszError[dwLen - 1] == '\r' || lpszError[dwLen - 1] == ' '))
    --dwLen;
  lpszError[dwLen] = '\0';
  return TRUE;
}
