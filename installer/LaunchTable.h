// The launch-name table "Lexicon.dat": launch names by system language.
//
// Sections "[mask]" name a language mask in hexadecimal; a section is selected when every bit of
// its mask is set in the system's default language. Entries are KEY="value". The reader works on
// any file type with the CFile reading members (GetLength, GetPosition, SeekToBegin, Read), so
// that it can be exercised on bytes in memory as well as on a file.
#pragma once

#include <windows.h>

#include <cstring>

// A language mask from a section name: hexadecimal digits, any other character counting as 0.
// A leading 'x' skips itself and the character after it.
DWORD ParseLanguageMask(LPCSTR lpszName);

// Whether a section with this mask applies to the language.
inline BOOL LanguageMaskSelects(DWORD dwMask, LANGID wLanguage) {
  return dwMask <= 0xFFFF && (wLanguage & dwMask) == dwMask;
}

// Reads one line: up to a line feed (consumed, not stored) or the end of the file. A line holds
// at most nBufferSize - 2 bytes; the byte that would exceed that is consumed and dropped and the
// rest of the physical line is the next line. Returns the count stored; the buffer ends in a zero.
template <class TFile>
UINT ReadTableLine(TFile &file, LPSTR lpszBuffer, UINT nBufferSize) {
  if (nBufferSize == 0) return 0;
  UINT nLimit = nBufferSize >= 2 ? nBufferSize - 2 : 0;
  UINT nCount = 0;
  char ch = 0;
  while (file.Read(&ch, 1) == 1) {
    if (ch == '\n') break;
    if (nCount >= nLimit) break;
    lpszBuffer[nCount++] = ch;
  }
  lpszBuffer[nCount] = '\0';
  return nCount;
}

// Finds the value of lpszKey in the table: the first selected section is searched, and after it
// the entries of every later section (the key scan does not stop at section headers). Returns 1
// with the value in lpszOutput (at most nOutputSize - 1 bytes), or -1 with lpszOutput unchanged.
template <class TFile>
int ScanLaunchTable(TFile &file, LANGID wLanguage, LPCSTR lpszKey, LPSTR lpszOutput, UINT nOutputSize) {
  char szLine[512];
  char szName[512];
  DWORD dwLength = file.GetLength();
  file.SeekToBegin();

  // A read that consumes nothing below the noted length means the file ended early: stop there.
  auto readLine = [&]() -> bool {
    DWORD dwBefore = file.GetPosition();
    ReadTableLine(file, szLine, sizeof szLine);
    return file.GetPosition() != dwBefore;
  };

  BOOL bSelected = FALSE;
  while (!bSelected && file.GetPosition() < dwLength) {
    if (!readLine()) return -1;
    if (szLine[0] != '[') continue;
    const char *pEnd = std::strchr(szLine + 1, ']');
    size_t nName = pEnd != nullptr ? static_cast<size_t>(pEnd - (szLine + 1)) : std::strlen(szLine + 1);
    std::memcpy(szName, szLine + 1, nName);
    szName[nName] = '\0';
    bSelected = LanguageMaskSelects(ParseLanguageMask(szName), wLanguage);
  }
  if (!bSelected) return -1;

  size_t nKey = std::strlen(lpszKey);
  while (file.GetPosition() < dwLength) {
    if (!readLine()) return -1;
    if (szLine[0] == ';') continue;
    const char *pEquals = std::strchr(szLine, '=');
    if (pEquals == nullptr) continue;
    size_t nLineKey = static_cast<size_t>(pEquals - szLine);
    std::memcpy(szName, szLine, nLineKey);
    szName[nLineKey] = '\0';
    if (nLineKey != nKey || std::memcmp(szName, lpszKey, nKey) != 0) continue;

    // The value runs from the first double quote to the next one, or to the end of the line.
    const char *pOpen = std::strchr(szLine, '"');
    if (pOpen == nullptr || nOutputSize == 0) continue;
    const char *pValue = pOpen + 1;
    const char *pClose = std::strchr(pValue, '"');
    size_t nValue = pClose != nullptr ? static_cast<size_t>(pClose - pValue) : std::strlen(pValue);
    if (nValue > nOutputSize - 1) nValue = nOutputSize - 1;
    std::memcpy(lpszOutput, pValue, nValue);
    lpszOutput[nValue] = '\0';
    return 1;
  }
  return -1;
}
