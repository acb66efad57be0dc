#!/usr/bin/env python3
"""What a Windows binary is made of, from the linker's map (build/win32/<folder>/<target>.map).

  map_sizes.py MAP [--members] [--top N]

Sums the sizes of the input sections that the link placed (code, data, unwind tables,
resources; not debug sections) per library, or per object file of each library with
--members, largest first.
"""
import argparse
import collections
import re

PLACED = re.compile(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$")


def sizes(path, members):
    out = collections.Counter()
    section = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if re.match(r"^ \.\S+$", line):  # a long section name: its numbers follow on the next line
                section = line.strip()
                continue
            m = PLACED.match(line)
            if not m:
                section = None
                continue
            name = m.group(1) or section
            section = None
            if not name or name.startswith(".debug") or int(m.group(2), 16) == 0:
                continue
            source = re.sub(r".*/", "", m.group(4))
            out[source if members else re.sub(r"\(.*", "", source)] += int(m.group(3), 16)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("map")
    ap.add_argument("--members", action="store_true")
    ap.add_argument("--top", type=int, default=20)
    args = ap.parse_args()
    table = sizes(args.map, args.members)
    print(f"{sum(table.values()):8d}  total")
    for name, size in table.most_common(args.top):
        print(f"{size:8d}  {name}")


if __name__ == "__main__":
    main()
