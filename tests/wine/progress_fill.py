#!/usr/bin/python3
"""How far a progress bar in a screenshot is filled.

  progress_fill.py IMAGE LEFT TOP RIGHT BOTTOM [--expect POS/MAX]

LEFT TOP RIGHT BOTTOM: the bar's window rectangle on the screen (wintool childrect). Inside its
one-pixel border, the middle row is read: the filled part is the run of coloured pixels (the
highlight colour; neither white nor a grey of the face or the frame) from the left edge. Prints
"filled F of W pixels (P %)". With --expect, fails (status 1) unless the filled width is the
position's share of the width to within two pixels, or when the bar shows nothing at all (an
unpainted bar has no border either: its frame must be there).
"""
import argparse
import subprocess
import sys


def read_row(image, left, top, width, y):
    """RGB triples of one row of the screenshot, read through ImageMagick as a binary PPM."""
    ppm = subprocess.run(["convert", image, "-crop", f"{width}x1+{left}+{y}", "+repage", "-depth", "8", "ppm:-"],
                         check=True, capture_output=True).stdout
    # Header: "P6", width, height, maxval, each followed by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    data = ppm[pos + 1:]
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def coloured(rgb):
    return max(rgb) - min(rgb) > 40


def grey(rgb):
    return max(rgb) - min(rgb) <= 8


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("rect", nargs=4, type=int)
    ap.add_argument("--expect")
    a = ap.parse_args()
    left, top, right, bottom = a.rect
    y = (top + bottom) // 2
    row = read_row(a.image, left, top, right - left, y)
    if len(row) != right - left:
        print(f"FAIL the screenshot has no row {y} from {left} to {right}")
        return 1
    inner = row[1:-1]
    filled = 0
    while filled < len(inner) and coloured(inner[filled]):
        filled += 1
    width = len(inner)
    print(f"{a.image}: filled {filled} of {width} pixels ({100.0 * filled / width:.1f} %)")
    if not a.expect:
        return 0
    pos, top_pos = (int(x) for x in a.expect.split("/"))
    want = width * pos / top_pos
    frame = row[0]
    rest = inner[filled:]
    if not grey(frame) or frame == inner[-1]:
        print(f"FAIL no frame at the bar's left edge (pixel {frame}, inside {inner[-1]}): the bar is not painted")
        return 1
    if any(coloured(p) for p in rest):
        print("FAIL coloured pixels right of the filled part: not one bar")
        return 1
    if abs(filled - want) > 2:
        print(f"FAIL expected {want:.0f} pixels filled for position {pos} of {top_pos}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
