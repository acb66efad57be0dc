// The launch-name table: section names to language masks.
#include "LaunchTable.h"

DWORD ParseLanguageMask(LPCSTR lpszName) {
  const char *p = lpszName;
  if (*p == 'x') {
    ++p;
    // The character after the 'x' is skipped too, unless the name ends there.
    if (*p != '\0') ++p;
  }
  DWORD dwMask = 0;
  for (; *p != '\0'; ++p) {
    DWORD dwDigit = 0;
    if (*p >= '0' && *p <= '9')
      dwDigit = static_cast<DWORD>(*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      dwDigit = static_cast<DWORD>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      dwDigit = static_cast<DWORD>(*p - 'A' + 10);
    dwMask = dwMask * 16 + dwDigit;
  }
  return dwMask;
}
