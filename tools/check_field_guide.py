#!/usr/bin/python3
"""Checks that the technician's field guide quotes every text the patch can show.

The texts are read from where the program takes them: the string tables of mepatch.exe and
resxlat.dll, the captions and control texts of mepatch.exe's dialogs (the progress bar's
window text is never shown), and the captions, fixed texts and fallback texts of the installer's
constant headers. An ampersand that marks a menu or button accelerator is not shown, so it is
dropped; a "%s" is filled in at run time, so only the text before it must stand in the guide.
Line breaks and runs of spaces in the guide count as one space.

  check_field_guide.py GUIDE PATCH_FOLDER INSTALLER_SOURCE_FOLDER
"""
import os
import re
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_check import parse_dialog, string_table  # noqa: E402

RT_STRING, RT_DIALOG = 6, 5
# The files of the copy steps, whose names follow the caption "Copy Error ".
COPIED = ("szWiaDriverFile", "szCollabFile", "szStiInfFile", "szCopyInfFile", "szVxdFile")


def resources(path, rtype):
    pe = pefile.PE(path)
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in root.entries if root else []:
        if t.id != rtype:
            continue
        for rid in t.directory.entries:
            for lang in rid.directory.entries:
                s = lang.data.struct
                yield rid.id, pe.get_data(s.OffsetToData, s.Size)


def strings_of(path):
    return string_table({(RT_STRING, block, 0x0409): blob for block, blob in resources(path, RT_STRING)}, 0x0409)


def dialog_texts(path):
    for _, blob in resources(path, RT_DIALOG):
        d = parse_dialog(blob)
        yield "dialog caption", d["caption"]
        for c in d["controls"]:
            if isinstance(c["text"], str) and c["text"] and c["class"] != "msctls_progress32":
                yield f"dialog {c['class']}", c["text"]


def constants(header, sections=None):
    """{name: text} of the `constexpr char szName[] = "...";` lines, within the given sections."""
    out, section = {}, None
    with open(header, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"// ---- (.+?) -+\s*$", line)
            if m:
                section = m.group(1)
                continue
            m = re.match(r'constexpr char (\w+)\[\] = "((?:[^"\\]|\\.)*)";', line)
            if m and (sections is None or section in sections):
                out[m.group(1)] = bytes(m.group(2), "utf-8").decode("unicode_escape")
    return out


def shown(text):
    text = re.sub(r"&(.)", r"\1", text)  # "&About" shows as "About"; "&&" as "&"
    return text.split("%s", 1)[0]


def main():
    guide_path, patch, installer = sys.argv[1:4]
    with open(guide_path, encoding="utf-8") as f:
        guide = " ".join(f.read().split())
    wanted = []
    for name in ("mepatch.exe", "resxlat.dll"):
        for sid, text in sorted(strings_of(os.path.join(patch, name)).items()):
            wanted.append((f"{name} string {sid}", text))
    wanted += [(f"mepatch.exe {where}", text) for where, text in dialog_texts(os.path.join(patch, "mepatch.exe"))]
    consts = constants(os.path.join(installer, "Constants.h"))
    shown_consts = constants(os.path.join(installer, "Constants.h"), {"Captions", "Fixed texts"})
    for name, text in shown_consts.items():
        if name == "szCaptionCopyError":
            wanted += [(f"{name} + {f}", text + consts[f]) for f in COPIED]
        else:
            wanted.append((name, text))
    wanted += list(constants(os.path.join(installer, "FallbackTexts.h")).items())

    missing = [(where, text) for where, text in wanted if " ".join(shown(text).split()) not in guide]
    for where, text in missing:
        print(f"FAIL {guide_path} does not quote {text!r} ({where})")
    print(f"{len(wanted) - len(missing)} of {len(wanted)} texts of the program quoted in {guide_path}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
