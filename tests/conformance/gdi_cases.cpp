// gdi32 inside a window's painting: fonts, objects, colours, text, icons.
#include "conform.h"

namespace conform {

// Checks gdi32 on the device context of a window being painted: it makes a font, reads its
// description back, selects it, sets background colours and draws text and an icon. The order at
// the end matters, since the old font goes back into dc before the new one is deleted.
void gdi_paint_cases(HDC dc) {
  covers("CreateFontA");
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
  ok(font != nullptr, "a font");
  covers("GetObjectA");
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  ok(GetObjectA(font, sizeof lf, &lf) == sizeof lf, "the whole LOGFONTA");
  ok(lf.lfHeight == -11 && lf.lfWeight == FW_BOLD && std::strcmp(lf.lfFaceName, "MS Sans Serif") == 0,
     "as it was made: %ld %ld %s", static_cast<long>(static_cast<long>(lf.lfHeight)), static_cast<long>(static_cast<long>(lf.lfWeight)), lf.lfFaceName);
  covers("SelectObject");
  HGDIOBJ old = SelectObject(dc, font);
  ok(old != nullptr, "returns the font it replaces");
  // This swap takes the font out again, so it is selected once more below for the drawing.
  ok(SelectObject(dc, old) == font, "and the one selected");
  SelectObject(dc, font);
  covers("SetBkColor");
  // Has to be the first SetBkColor on dc, because white is the colour of a context that nobody has
  // changed.
  COLORREF was = SetBkColor(dc, RGB(1, 2, 3));
  ok(was == RGB(255, 255, 255), "the default background is white (0x%06lx)", static_cast<unsigned long>(was));
  ok(SetBkColor(dc, RGB(4, 5, 6)) == RGB(1, 2, 3), "returns the colour it replaces");
  covers("TextOutA");
  ok(TextOutA(dc, 2, 2, "Text", 4), "draws text");
  covers("ExtTextOutA");
  RECT r = {0, 0, 50, 20};
  ok(ExtTextOutA(dc, 2, 2, ETO_OPAQUE, &r, "Text", 4, nullptr), "draws text over its rectangle");
  covers("DrawIcon");
  ok(DrawIcon(dc, 0, 0, LoadIconA(nullptr, IDI_APPLICATION)), "draws the system icon");
  SelectObject(dc, old);
  covers("DeleteObject");
  ok(DeleteObject(font), "deletes the font");
  ok(!DeleteObject(nullptr), "NULL: FALSE");
}

}  // namespace conform
