#!/usr/bin/python3
"""How the Wine side stages a scenario as the host run loaded it (host-work/scenario/: one folder
without a base, settings in their canonical form), or why it cannot.

    plan.py LOADED EXAMPLE [--dist DIR[:DIR...]] [--root]   (DIRs: the Windows builds of the modules)
    plan.py shorts REGISTRY MACHINE   the 8.3 paths in a registry.reg: "short<TAB>long" (host rule)
    plan.py rewrite REGISTRY MAP      registry.reg with the short paths of MAP replaced

prints one `key=value` line per item for tests/wine-patch/machine.sh and exits 0, or prints
`refused: <why>` lines and exits 1. A setting the Wine side cannot honour is refused, never
passed over: the comparison must not call two runs the same that ran on different machines.

    program=E:\\PATCH\\mepatch.exe    the patch, from the build's patch folder
    drive=d                           a drive of the machine other than C: (a folder of the run)
    locale=de_DE.UTF-8                LANG and LC_ALL of the run (the system's language)
    version=win98                     the prefix's Windows version for the run
    cwd=C:\\                          the run's current folder (current-folder, else the program's)
    pictora=plain|stubborn|running|runningstubborn|none   the scanning application's windows (fixture modes)
    pictora-title=TEXT                the title of its KestrelClass window (empty without the line)
    newdev=real|standin               Wine's driver update on the SetupAPI device, or the stand-in
    missing=C:\\WINDOWS\\SYSTEM\\STIMON.EXE   a program the run must not find
    readonly=E:\\PATCH\\cv74sti.inf     a file with the read-only attribute
    cfile=WINDOWS\\inf\\cv74sti.inf     a file of C: the prefix's own C: lacks, copied in for the run
"""
import os
import re
import sys

# The Unix locales of the system languages the Wine side can set (LANG/LC_ALL are read by Wine
# whether or not the host has the locale installed).
LOCALES = {
    0x0409: "en_US", 0x0809: "en_GB", 0x0407: "de_DE", 0x0807: "de_CH", 0x0C07: "de_AT",
    0x040C: "fr_FR", 0x080C: "fr_BE", 0x0C0C: "fr_CA", 0x0410: "it_IT", 0x0C0A: "es_ES",
    0x040A: "es_ES", 0x0413: "nl_NL", 0x0416: "pt_BR", 0x0816: "pt_PT", 0x041D: "sv_SE",
    0x0406: "da_DK", 0x0414: "nb_NO", 0x040B: "fi_FI", 0x0415: "pl_PL", 0x0405: "cs_CZ",
    0x040E: "hu_HU", 0x0419: "ru_RU", 0x0408: "el_GR", 0x041F: "tr_TR", 0x0411: "ja_JP",
    0x0412: "ko_KR", 0x0804: "zh_CN", 0x0404: "zh_TW",
}
# The host's versions as Wine names them (winecfg -v). Wine has one Windows 98, 4.10.2222.
VERSIONS = {"win95": "win95", "win98": "win98", "win98se": "win98", "winme": "winme", "winnt4": "nt40",
            "win2000": "win2k", "winxp": "winxp"}
# Calls of the simulated platform that a staged value makes fail: a real Win32 call cannot be
# made to fail under Wine.
PLATFORM_FAULTS = {n.lower() for n in [
    "GetWindowsDirectoryA", "GetSystemDirectoryA", "GetModuleFileNameA", "GetShortPathNameA",
    "SearchTreeForFile", "FindFirstFileA", "CreateFileA", "CopyFileA", "LoadLibraryA", "WinExec",
    "RegOpenKeyExA", "RegQueryValueExA", "RegSetValueExA"]}
STAND_INS = {"newdev", "patchkit", "btnreg"}
# The example machine's driver result, which Wine's own newdev gives on the SetupAPI device.
REAL_NEWDEV = {"newdev.usb\\vid_0c5e&pid_0917": "ok"}
PROGRAMS = {"mepatch.exe"}  # what the build's patch folder runs
STIMON = "windows\\system\\stimon.exe"


def settings(path):
    out = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            key, sep, value = line.rstrip("\r\n").partition(" = ")
            if sep:
                out.append((key, value))
    return out


def staged(reg_path):
    """The values of HKLM\\Software\\Stand-ins in a REGEDIT4 file: {lower-case name: text}."""
    values, inside = {}, False
    if not os.path.exists(reg_path):
        return values
    with open(reg_path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("["):
                inside = line.lower() == "[hkey_local_machine\\software\\stand-ins]"
            elif inside and line.startswith('"') and '"="' in line:
                name, _, text = line[1:].partition('"="')
                values[name.replace("\\\\", "\\").lower()] = text[:-1].replace("\\\\", "\\")
    return values


def files_under(root):
    """{lower-case Windows-style relative path: host path} of the files below root."""
    out = {}
    for base, _, names in os.walk(root):
        for n in names:
            host = os.path.join(base, n)
            out[os.path.relpath(host, root).replace("/", "\\").lower()] = host
    return out


def windows_rel(root, host):
    return os.path.relpath(host, root).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def plan(loaded, example, root, dist=None):
    refused, out = [], []
    machine = os.path.join(loaded, "machine")
    # A module marker stands for a library of the host build: under Wine it is the Windows build
    # of that library, which must exist.
    built = None
    if dist:
        built = set()
        for d in dist.split(os.pathsep):
            built |= {n.lower() for n in os.listdir(d)} if os.path.isdir(d) else set()
    for rel, host in sorted(files_under(machine).items()):
        with open(host, "rb") as f:
            head = f.read(200).split(b"\n")[0].decode("latin-1")
        if head.startswith("HOSTWIN-MODULE "):
            lib = head[len("HOSTWIN-MODULE "):].strip()
            dll = lib[3:-3] + ".dll" if lib.startswith("lib") and lib.endswith(".so") else ""
            if built is not None and dll.lower() not in built:
                refused.append(f"{rel[0].upper()}:\\{windows_rel(os.path.join(machine, rel[0]), host)}: "
                               f"a module of the host build ({lib}) that the Windows build does not make")
    drives = sorted(d for d in os.listdir(machine) if os.path.isdir(os.path.join(machine, d)))
    out += [f"drive={d}" for d in drives if d != "c"]
    windows = "c:\\windows"
    pictora_windows = []
    cwd = None
    for key, value in settings(os.path.join(loaded, "settings.ini")):
        if key == "program":
            drive, name = value[:1].lower(), value.rsplit("\\", 1)[-1].lower()
            if drive == "c" or drive not in drives:
                refused.append(f"program = {value}: the patch runs from a drive of the run's own (D: to Z:), "
                               "not from the prefix's C:")
            elif name not in PROGRAMS:
                refused.append(f"program = {value}: the build's patch folder has no {name}")
            else:
                out.append(f"program={value}")
        elif key == "windows":
            if value.lower().rstrip("\\") != windows:
                refused.append(f"windows = {value}: the prefix's Windows folder is C:\\windows")
        elif key == "version":
            out.append(f"version={VERSIONS[value]}")
        elif key == "langid":
            locale = LOCALES.get(int(value, 0))
            if locale is None:
                refused.append(f"langid = {int(value, 0):#06x}: no Unix locale known for that language")
            else:
                out.append(f"locale={locale}.UTF-8")
        elif key == "current-folder":
            cwd = value
            if value[:1].lower() != "c" and value[:1].lower() not in drives:
                refused.append(f"current-folder = {value}: not a drive of the machine")
        elif key in ("answer", "box"):
            pass  # msgdriver reads them from the settings
        elif key == "window":
            if value != "none":
                pictora_windows.append(value)
        elif key == "missing-program":
            out.append(f"missing={value}")
        elif key == "readonly":
            out.append(f"readonly={value}")
        else:
            refused.append(f"{key} = {value}: the Wine side does not stage this setting")
    programs = [line[len("program="):] for line in out if line.startswith("program=")]
    if not programs and not any(r.startswith("program") for r in refused):
        refused.append("no program: the Wine side runs the patch named by `program`")
    if programs:
        folder = programs[0].rsplit("\\", 1)[0]
        out.append("cwd=" + (cwd or (folder + "\\" if len(folder) == 2 else folder)))

    # The scanning application's windows: the fixture shows KestrelClass, with an empty title or
    # the one given (closing on WM_CLOSE, or never with "stubborn"), and, "running", a window
    # titled "CV Pictora Pro"; a later close after some polls is a close.
    main = [w for w in pictora_windows if w.split("|")[0] == "KestrelClass" and w.split("|")[1] != "CV Pictora Pro"]
    titled = [w for w in pictora_windows if w.split("|")[1] == "CV Pictora Pro" and w.endswith("|never")
              and w not in main]
    others = [w for w in pictora_windows if w not in main and w not in titled]
    for w in others:
        refused.append(f"window = {w}: the Wine side shows only the scanning application's windows "
                       "(one of class KestrelClass; one titled \"CV Pictora Pro\" that never closes)")
    if titled and not main:
        refused.append("window: a window titled \"CV Pictora Pro\" without KestrelClass is not staged on Wine")
    if len(main) > 1 or len(titled) > 1:
        refused.append("window: the Wine side shows each of the application's windows once")
    mode = "none"
    if main:
        mode = ("running" if titled else "") + ("stubborn" if main[0].endswith("|never") else "")
        if main[0].split("|")[1]:
            out.append(f"pictora-title={main[0].split('|')[1]}")
    out.append(f"pictora={mode or 'plain'}")

    # Staged behaviour: the stand-ins read it under Wine too; the platform's own calls cannot fail.
    values = staged(os.path.join(loaded, "registry.reg"))
    for name, text in sorted(values.items()):
        head = name.split(".", 1)[0]
        if head in PLATFORM_FAULTS:
            refused.append(f"Stand-ins \"{name}\" = \"{text}\": a real Win32 call cannot be made to fail under Wine "
                           "(host only)")
        elif head not in STAND_INS:
            refused.append(f"Stand-ins \"{name}\": no stand-in under Wine reads it")
    newdev = {n: t.lower() for n, t in values.items() if n.startswith("newdev.")}
    out.append("newdev=" + ("real" if newdev == REAL_NEWDEV else "standin"))

    # C: is the prefix's own: the example machine's Windows folder stands for Wine's; other
    # files of C: are copied in for the run.
    ours = files_under(os.path.join(example, "machine", "c"))
    if "c" in drives:
        for rel, host in sorted(files_under(os.path.join(machine, "c")).items()):
            if rel in ours:
                if rel != STIMON and read(host) != read(ours[rel]):
                    refused.append(f"C:\\{rel}: differs from the example machine's; the prefix's own Windows "
                                   "folder stands for it")
            else:
                out.append(f"cfile={windows_rel(os.path.join(machine, 'c'), host)}")
        if STIMON not in files_under(os.path.join(machine, "c")):
            out.append("missing=C:\\WINDOWS\\SYSTEM\\STIMON.EXE")
    if root and any(line.startswith("readonly=") for line in out):
        out.append("immutable=1")  # as root, Wine writes over a file without write permission
    return refused, out


SHORT_PATH = re.compile(r'[A-Za-z]:\\\\[^\s"]*~[^\s"]*')


def reg_shorts(reg, machine):
    """The 8.3 paths in a REGEDIT4 file's strings (backslashes doubled), with the long paths the
    simulation's rule gives them on the machine: "short<TAB>long" lines."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
    import patch_transcript as pt  # noqa: E402
    with open(reg, encoding="latin-1") as f:
        text = f.read()
    out = []
    for m in sorted(set(SHORT_PATH.findall(text))):
        long = pt.host_resolve(machine, m.replace("\\\\", "\\"))
        if long:
            out.append(f"{m.replace(chr(92) * 2, chr(92))}\t{long}")
    return out


def reg_rewrite(reg, mapping):
    """The REGEDIT4 file with each short path of the mapping ("old<TAB>new") replaced."""
    with open(reg, encoding="latin-1") as f:
        text = f.read()
    with open(mapping, encoding="latin-1") as f:
        for line in f:
            old, _, new = line.rstrip("\r\n").partition("\t")
            if old and new:
                text = text.replace(old.replace("\\", "\\\\"), new.replace("\\", "\\\\"))
    return text


def main():
    if sys.argv[1:2] == ["shorts"]:
        print("\n".join(reg_shorts(sys.argv[2], sys.argv[3])))
        return 0
    if sys.argv[1:2] == ["rewrite"]:
        sys.stdout.write(reg_rewrite(sys.argv[2], sys.argv[3]))
        return 0
    args = [a for a in sys.argv[1:] if a != "--root"]
    dist = None
    if "--dist" in args:
        i = args.index("--dist")
        dist = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    refused, out = plan(args[0], args[1], "--root" in sys.argv, dist)
    for r in refused:
        print(f"refused: {r}")
    if refused:
        return 1
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
