// CString's resource loading.
#include <afxwin.h>

#include <vector>

BOOL CString::LoadString(UINT nID) {
  m_str.clear();
  HINSTANCE hInst = AfxGetResourceHandle();
  if (hInst == nullptr) return FALSE;
  // LoadStringA truncates to the buffer; grow until the text fits with room to spare.
  for (int nSize = 256; nSize <= 65536; nSize *= 2) {
    std::vector<char> buf(static_cast<size_t>(nSize));
    int nLen = ::LoadStringA(hInst, nID, buf.data(), nSize);
    if (nLen <= 0) return FALSE;
    if (nLen < nSize - 1) {
      m_str.assign(buf.data(), static_cast<size_t>(nLen));
      return TRUE;
    }
  }
  return FALSE;
}
