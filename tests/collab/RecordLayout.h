// Compile-time proof of the contract's record layouts. Included by a translation unit built for
// the 32-bit Windows target (compile only) and by the host tests: the host differs only in the
// width of the pointer member tagTransformMap::palette.
#pragma once
#include <windows.h>
#include <cstddef>
#include "Collaboration.h"


#define COLLAB_CHECK(rec, size, align)                          \
  static_assert(sizeof(rec) == (size), #rec " size");           \
  static_assert(alignof(rec) == (align), #rec " alignment")
#define COLLAB_AT(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field)

COLLAB_CHECK(tagTrect, 16, 4);
COLLAB_AT(tagTrect, t, 0);
COLLAB_AT(tagTrect, l, 4);
COLLAB_AT(tagTrect, b, 8);
COLLAB_AT(tagTrect, r, 12);

COLLAB_CHECK(tagTColor, 8, 2);
COLLAB_AT(tagTColor, index, 0);
COLLAB_AT(tagTColor, r, 2);
COLLAB_AT(tagTColor, g, 4);
COLLAB_AT(tagTColor, b, 6);

COLLAB_CHECK(tagThtPalette, 2050, 2);
COLLAB_AT(tagThtPalette, colors, 2);

COLLAB_CHECK(tagTPixel, 24, 4);
COLLAB_AT(tagTPixel, y, 4);
COLLAB_AT(tagTPixel, original, 8);
COLLAB_AT(tagTPixel, mapped, 16);

COLLAB_CHECK(tagPOINT, 8, 4);
COLLAB_AT(tagPOINT, y, 4);

COLLAB_CHECK(tagTtoneMap, 8224, 8);
COLLAB_AT(tagTtoneMap, map, 2);
COLLAB_AT(tagTtoneMap, gammaFormula, 8196);
COLLAB_AT(tagTtoneMap, containsGammaCurve, 8200);
COLLAB_AT(tagTtoneMap, theGamma, 8208);
COLLAB_AT(tagTtoneMap, monotonic, 8216);
COLLAB_AT(tagTtoneMap, dirty, 8217);

COLLAB_CHECK(tagTransformMap, 104, 8);
COLLAB_AT(tagTransformMap, bytesPerPlane, 52);
COLLAB_AT(tagTransformMap, isProxy, 56);
COLLAB_AT(tagTransformMap, blackIsZero, 57);
COLLAB_AT(tagTransformMap, proxyScale, 64);
COLLAB_AT(tagTransformMap, deviceRect, 72);
COLLAB_AT(tagTransformMap, upsideDown, 88);
COLLAB_AT(tagTransformMap, rotationAngle, 92);
COLLAB_AT(tagTransformMap, palette, 96);
static_assert(sizeof(((tagTransformMap *)nullptr)->palette) == sizeof(void *), "palette is a plain pointer");

COLLAB_CHECK(tagINVTABLE, 4100, 2);
COLLAB_AT(tagINVTABLE, size, 2);
COLLAB_AT(tagINVTABLE, out_arr, 4);

COLLAB_CHECK(tagPALETTEENTRY, 4, 1);
COLLAB_AT(tagPALETTEENTRY, peFlags, 3);

COLLAB_CHECK(tagLOGPALETTE, 8, 2);
COLLAB_AT(tagLOGPALETTE, palNumEntries, 2);
COLLAB_AT(tagLOGPALETTE, palPalEntry, 4);

// The scalar widths the type library records.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(HRESULT) == 4, "32-bit integers");
static_assert(sizeof(OLECHAR) == 2, "OLECHAR is UTF-16");
