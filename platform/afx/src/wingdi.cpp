// Device contexts and GDI objects.
#include <afxwin.h>

#include <map>
#include <memory>

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  BOOL bResult = ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return bResult;
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                       BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                       BYTE nQuality, BYTE nPitchAndFamily, LPCSTR lpszFacename) {
  HFONT hFont = ::CreateFontA(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline, cStrikeOut,
                              nCharSet, nOutPrecision, nClipPrecision, nQuality, nPitchAndFamily, lpszFacename);
  m_hObject = hFont;
  return hFont != nullptr;
}

namespace {
// A wrapper that does not own its font: the handle belongs to whoever selected it before.
class CTempFont : public CFont {
 public:
  explicit CTempFont(HFONT hFont) { m_hObject = hFont; }
  ~CTempFont() override { m_hObject = nullptr; }
};
}  // namespace

CFont *CFont::FromHandle(HFONT hFont) {
  if (hFont == nullptr) return nullptr;
  static auto *map = new std::map<HFONT, std::unique_ptr<CFont>>;
  std::unique_ptr<CFont> &pFont = (*map)[hFont];
  if (!pFont) pFont = std::make_unique<CTempFont>(hFont);
  return pFont.get();
}

CFont *CDC::SelectObject(CFont *pFont) {
  HGDIOBJ hOld = ::SelectObject(m_hDC, pFont != nullptr ? pFont->m_hObject : nullptr);
  return CFont::FromHandle(static_cast<HFONT>(hOld));
}

COLORREF CDC::SetBkColor(COLORREF crColor) { return ::SetBkColor(m_hDC, crColor); }

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  ::SetBkColor(m_hDC, clr);
  RECT rect = {x, y, x + cx, y + cy};
  ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

BOOL CDC::TextOut(int x, int y, LPCSTR lpszString, int nCount) { return ::TextOutA(m_hDC, x, y, lpszString, nCount); }

BOOL CDC::TextOut(int x, int y, const CString &str) { return TextOut(x, y, str, str.GetLength()); }

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

CPaintDC::CPaintDC(CWnd *pWnd) : m_hWnd(pWnd->m_hWnd) {
  std::memset(&m_ps, 0, sizeof m_ps);
  m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
