#!/usr/bin/env python3
"""Gives a type library made by widl a fixed creation time.

widl writes the time of the run into the library's custom data twice: as text ("Created by WIDL
version N at <ctime>") and as a 32-bit time_t (a VT_UI4 value). Two builds of one commit would
differ there and only there. Both become SOURCE_DATE_EPOCH (the epoch when unset), in the same
sizes, so that no offset in the library moves.

  tlb-fixed-time.py FILE.tlb
"""
import calendar
import os
import re
import struct
import sys
import time

VT_UI4 = b"\x13\x00"


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    stamp = re.compile(rb"(Created by WIDL version [0-9.]+ at )([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})")
    found = stamp.findall(data)
    if len(found) != 1:
        sys.exit(f"{path}: expected one widl creation time, found {len(found)}")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    fixed = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(epoch)).encode("ascii")
    if len(fixed) != len(found[0][1]):
        sys.exit(f"{path}: the fixed time {fixed!r} is not as long as widl's {found[0][1]!r}")
    data = stamp.sub(lambda m: m.group(1) + fixed, data)

    # The time_t: the one VT_UI4 value within a day of the text's time (which is local time).
    when = calendar.timegm(time.strptime(found[0][1].decode("ascii"), "%a %b %d %H:%M:%S %Y"))
    near = [m.start() for m in re.finditer(re.escape(VT_UI4), data)
            if m.start() + 6 <= len(data) and abs(struct.unpack_from("<I", data, m.start() + 2)[0] - when) <= 90000]
    if len(near) != 1:
        sys.exit(f"{path}: expected one widl time_t, found {len(near)}")
    data = data[:near[0] + 2] + struct.pack("<I", epoch) + data[near[0] + 6:]
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
