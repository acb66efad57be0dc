#!/usr/bin/python3
"""Checks the layering of the tree (README, "Architecture"):

  - the product (installer/, collab/) meets the platform only through the Windows headers: no
    header, name or switch of the host simulation, and no conditional on the target's system,
    processor or word size: one source means the same on every build;
  - the simulation (platform/hostwin) and the framework and ATL subsets (platform/afx,
    platform/atl) know no product: none of the names of the programs, modules, files, keys and
    outside components that the product and its peers define.

Prints every offending line and exits 1; exits 0 when the tree keeps to the layers.
"""
import os
import re
import sys

CODE = re.compile(r"(\.(c|cpp|h|idl|rc|rgs|def|cmake|py|sh)|CMakeLists\.txt)$")
# The product's sources; its build files name the platform's pieces (the host build links the
# simulation's runner), which is the build's business, not the code's.
SOURCES = re.compile(r"\.(c|cpp|h|idl|rc|rgs|def)$")

# The simulation's own headers and names; the Windows headers it also provides (windows.h and the
# like) are the platform's and may be included.
SIMULATION = re.compile(r'#\s*include\s*[<"]hostwin/|\bhostwin::|\bPW_HOSTWIN\b|\bhostwin_')

# A preprocessor conditional on what the build targets: system, processor, word size, runtime.
TARGET = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(?:(?!//|/\*).)*\b(" + "|".join([
    r"_WIN16", r"_WIN32", r"_WIN64", r"WIN32", r"_WINDOWS", r"__WINDOWS__", r"__MINGW32__",
    r"__MINGW64__", r"__CYGWIN__", r"__linux__", r"__linux", r"linux", r"__gnu_linux__", r"__unix__",
    r"__unix", r"unix", r"__APPLE__", r"__MACH__", r"__FreeBSD__", r"__x86_64__", r"__x86_64",
    r"__amd64__", r"__amd64", r"__i386__", r"__i386", r"i386", r"__i486__", r"__i586__", r"__i686__",
    r"_M_IX86", r"_M_X64", r"_M_AMD64", r"_X86_", r"_AMD64_", r"__aarch64__", r"__arm__", r"_M_ARM",
    r"_M_ARM64", r"__LP64__", r"_LP64", r"_ILP32", r"__ILP32__", r"__SIZEOF_POINTER__",
    r"__SIZEOF_LONG__", r"__WORDSIZE", r"__SSE2__", r"__AVX__", r"__AVX2__",
]) + r")\b")

# The product's programs, modules and contract; the scanning application, its maker and window;
# the payload files; the outside components (setup, button and resource libraries, extension
# object); the scanner's hardware ids; the stand-ins' key.
PRODUCT = re.compile("|".join([
    r"mepatch", r"cvkcollab", r"collaborat", r"pictora", r"corvane", r"kestrel", r"lexicon",
    r"cvkwiamd", r"cv74sti", r"cv7400", r"cvipcopy", r"cvbmset", r"patchkit", r"btnreg", r"resxlat",
    r"collabext", r"LS7400", r"VID_0C5E", r"patchwell", r"button manager",
]), re.I)

RULES = [
    # (folders, files, pattern, what a match means)
    (["installer", "collab"], SOURCES, SIMULATION, "the product uses the simulation"),
    (["installer", "collab"], SOURCES, TARGET, "the product's code depends on the target"),
    (["platform/hostwin"], CODE, PRODUCT, "the simulation names the product"),
    (["platform/afx", "platform/atl", "platform/idl"], CODE, PRODUCT, "the framework names the product"),
]


def files_under(root, rel, kind):
    path = os.path.join(root, rel)
    if os.path.isfile(path):
        yield rel
        return
    if not os.path.isdir(path):
        sys.exit(f"check_layers: no {rel} in {root}")
    for base, dirs, files in os.walk(path):
        dirs.sort()
        for name in sorted(files):
            if kind.search(name):
                yield os.path.relpath(os.path.join(base, name), root)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    bad = 0
    for folders, kind, pattern, what in RULES:
        for folder in folders:
            for rel in files_under(root, folder, kind):
                with open(os.path.join(root, rel), encoding="latin-1") as f:
                    for n, line in enumerate(f, 1):
                        if pattern.search(line):
                            print(f"{rel}:{n}: {what}: {line.strip()}")
                            bad += 1
    if bad:
        print(f"check_layers: {bad} line(s) break the layering")
        return 1
    print("check_layers: the layers keep to what each may use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
