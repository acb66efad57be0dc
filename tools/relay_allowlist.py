#!/usr/bin/python3
"""Checks a Wine relay trace against the Windows Me allow-list: every call that one of the given
binaries made into a system DLL (its return address inside that binary's image) must be a
function listed for that DLL in tools/win-me-imports.txt. This also covers what a binary finds
with GetProcAddress, which its import table does not show.

  relay_allowlist.py [--allow tools/win-me-imports.txt] --binary FILE... -- TRACE...

The traces come from WINEDEBUG=+relay,+loaddll (the load lines give each binary's address, per
thread: every process loads its program at the same address). Wine's DLLs forward some exports
to others (kernel32's InitializeCriticalSection is ntdll's RtlInitializeCriticalSection), and the
trace names the function that runs: a listed function's forwarding target counts as listed, as
Wine's own export tables give it (--wine-dlls).
Exit status 1 when a call falls outside the list, or when no call of the binaries was seen.
"""
import argparse
import collections
import os
import re
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_check import load_allow_list  # noqa: E402

LOADED = re.compile(r'^([0-9a-f]+):.*Loaded L"(?:[^"]*\\)?([^"\\]+)" at ([0-9A-Fa-f]+): native')
CALL = re.compile(r"^([0-9a-f]+):Call ([\w.-]+)\.(\w+)\(.*\) ret=([0-9a-f]+)")
WINE_DLLS = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def with_forwarders(allowed, wine_dlls):
    """The allow-list plus what its functions forward to in Wine's DLLs."""
    forwards = {}
    def exports_of(dll):
        if dll not in forwards:
            forwards[dll] = {}
            path = os.path.join(wine_dlls, dll)
            if os.path.exists(path):
                pe = pefile.PE(path, fast_load=True)
                pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
                for e in getattr(pe, "DIRECTORY_ENTRY_EXPORT", None).symbols if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []:
                    if e.name and e.forwarder:
                        target, _, func = e.forwarder.decode("ascii").rpartition(".")
                        forwards[dll][e.name.decode("ascii")] = (target.lower() + ".dll", func)
        return forwards[dll]
    out = {dll: set(funcs) for dll, funcs in allowed.items()}
    for dll, funcs in allowed.items():
        for func in funcs:
            here = (dll, func)
            for _ in range(5):
                here = exports_of(here[0]).get(here[1])
                if here is None:
                    break
                out.setdefault(here[0], set()).add(here[1])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--allow", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "win-me-imports.txt"))
    ap.add_argument("--wine-dlls", default=WINE_DLLS)
    ap.add_argument("--binary", nargs="+", required=True)
    ap.add_argument("traces", nargs="+")
    args = ap.parse_args()
    allowed = with_forwarders(load_allow_list(args.allow), args.wine_dlls)
    sizes = {os.path.basename(b).lower(): pefile.PE(b, fast_load=True).OPTIONAL_HEADER.SizeOfImage for b in args.binary}

    seen = collections.Counter()
    outside = collections.Counter()
    for trace in args.traces:
        ranges = collections.defaultdict(list)  # thread: [(start, end, binary)] loaded by it so far
        with open(trace, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = LOADED.search(line)
                if m:
                    name = m.group(2).lower()
                    if name in sizes:
                        base = int(m.group(3), 16)
                        ranges[m.group(1)].append((base, base + sizes[name], name))
                    continue
                m = CALL.search(line)
                if not m:
                    continue
                thread, dll, func, ret = m.group(1), m.group(2).lower(), m.group(3), int(m.group(4), 16)
                caller = next((n for start, end, n in reversed(ranges[thread]) if start <= ret < end), None)
                if caller is None:
                    continue
                dll = dll if dll.endswith(".dll") or "." in dll else dll + ".dll"
                seen[caller] += 1
                if func not in allowed.get(dll, set()):
                    outside[(caller, f"{dll}!{func}")] += 1
    for (caller, call), n in sorted(outside.items()):
        print(f"FAIL {caller} called {call} ({n} times), which is not on the Windows Me allow-list")
    for name in sorted(sizes):
        print(f"{name}: {seen[name]} calls into system DLLs traced")
    if not seen:
        print("FAIL no call of the binaries in the traces")
    return 1 if outside or not seen else 0


if __name__ == "__main__":
    sys.exit(main())
