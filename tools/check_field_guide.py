#!/usr/bin/python3
"""Checks that the technician's field guide quotes every text the patch can show.

The texts are read from where the program takes them: the string tables of mepatch.exe and
resxlat.dll, the captions and control texts of mepatch.exe's dialogs (the progress bar's
window text is never shown), and the captions, fixed texts and fallback texts of the installer's
constant headers. An ampersand that marks a menu or button accelerator is not shown, so it is
dropped; a "%s" is filled in at run time, so only the text before it must stand in the guide.
Line breaks and runs of spaces in the guide count as one space.

It also checks what the guide says of the window and of the driver update against the program:
  - whether the window has a system menu (the style of dialog 102), which decides whether the
    About box can be reached;
  - with --runner (the host build of mepatch) and --machine (a scenario to run it on), against
    runs: which error code of a failed driver update brings which second box after "Adapter
    Error" (the guide names the code in each row, and the codes that bring one in the
    "Adapter Error" row), and which window of CV Pictora Pro stops the patch and which one the
    patch closes itself (the guide's precondition and step 7). Without a runner these are
    reported as not checked.

  check_field_guide.py GUIDE PATCH_FOLDER INSTALLER_SOURCE_FOLDER [--runner MEPATCH --machine DIR]
"""
import argparse
import shutil
import subprocess
import tempfile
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


def dialog_style(path, dialog_id):
    for rid, blob in resources(path, RT_DIALOG):
        if rid == dialog_id:
            return parse_dialog(blob)["style"]
    return None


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


WS_SYSMENU = 0x00080000
# Error codes a failed driver update can leave: none, the two the program names, the device-not-
# present code of the setup library, "device not connected", "access denied".
UPDATE_CODES = [0, 2, 1004, 0xE000020B, 1167, 5]
# As REGEDIT4 writes them in a value name: the backslash doubled.
HWIDS = ["USB\\\\VID_0C5E&PID_0917", "SCANNER\\\\LS7400STI"]
MSGBOX = re.compile(r'^\s*msgbox .*?caption="(.*?)" text="(.*)" -> \S+$')


def section(markdown, title):
    """The text of one '## title' section, spaces folded."""
    m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", markdown, re.M | re.S)
    return " ".join(m.group(1).split()) if m else ""


def table_rows(markdown):
    return [" ".join(line.split()) for line in markdown.splitlines() if line.startswith("|")]


class Runs:
    """Runs of the host program on scenarios made from a base machine (its answers to the prompts)."""

    def __init__(self, runner, machine):
        self.runner, self.machine = runner, os.path.abspath(machine)
        self.tmp = tempfile.mkdtemp(prefix="field-guide-")

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, name, settings, registry=""):
        """(message boxes as (caption, text), the report's text) of one run."""
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.ini"), "w") as f:
            f.write(f"base = {os.path.relpath(self.machine, folder)}\n" + "".join(f"{line}\n" for line in settings))
        with open(os.path.join(folder, "registry.reg"), "w") as f:
            f.write("REGEDIT4\n\n" + registry)
        report = os.path.join(self.tmp, name + ".report")
        rc = subprocess.run([self.runner, "--scenario", folder, "--report", report, "--quiet"]).returncode
        if rc >= 125 and rc != 255 or not os.path.exists(report):
            raise RuntimeError(f"the host program could not run scenario {name} (status {rc})")
        with open(report, encoding="latin-1") as f:
            text = f.read()
        boxes = [m.groups() for m in map(MSGBOX.match, text.splitlines()) if m]
        return boxes, text


def check_system_menu(guide, style):
    """The guide says whether the window has a system menu, as dialog 102's style has it."""
    window = section(guide, "Every message the patch can show")
    if style & WS_SYSMENU:
        ok = "system menu has" in window
        return [] if ok else ["the window has a system menu with the About box: the guide must say so"]
    bad = [claim for claim in ("system menu has", "from the system menu") if claim in window]
    out = [f"the window has no system menu, but the guide says {claim!r}" for claim in bad]
    if "has no system menu" not in window:
        out.append("the window has no system menu (dialog 102 lacks WS_SYSMENU): the guide must say 'has no system menu'")
    return out


def check_driver_codes(guide, runs, reasons):
    """Each second box after "Adapter Error" names, in its row, the code that brings it."""
    second = {}  # code -> text of the box after "Adapter Error", or None
    for code in UPDATE_CODES:
        staged = "".join(f'"newdev.{hwid}"="fail {code}"\n' for hwid in HWIDS)
        boxes, _ = runs.run(f"driver-{code:x}", [],
                            "[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]\n" + staged)
        captions = [c for c, _ in boxes]
        if "Adapter Error" not in captions:
            return [f"a driver update failing with code {code} showed no \"Adapter Error\" box: {boxes}"]
        after = boxes[captions.index("Adapter Error") + 1:]
        second[code] = after[0][1] if after else None
    out = []
    rows = table_rows(guide)
    with_box = sorted(c for c, t in second.items() if t is not None)
    adapter = [r for r in rows if '| "Adapter Error" |' in r]
    listed = ", ".join(str(c) for c in with_box[:-1]) + f" and {with_box[-1]}" if len(with_box) > 1 else str(with_box[0])
    claim = f"one more box follows only for the error codes {listed}"
    if not adapter or claim not in adapter[0]:
        out.append(f'the "Adapter Error" row must say "{claim}" (runs: {second})')
    for text in reasons:
        codes = [c for c, t in second.items() if t == text]
        row = [r for r in rows if f'| "{text}" |' in r]
        if not row:
            out.append(f'no row for "{text}"')
            continue
        named = sorted(int(c) for c in re.findall(r"error code (\d+)", row[0]))
        if named != codes:
            out.append(f'the row of "{text}" names the codes {named}; runs show it for {codes}')
    return out


def check_running_window(guide, runs, running_text):
    """The titled window stops the patch; the untitled one it closes itself (step 7)."""
    out = []
    boxes, _ = runs.run("titled-window", ["window = KestrelClass||never", "window = KestrelFrame|CV Pictora Pro|never"])
    if ("Setup Error", running_text) not in boxes:
        out.append(f"a window titled \"CV Pictora Pro\" did not stop the run: {boxes}")
    _, report = runs.run("untitled-window", ["window = KestrelClass||closes-after-polls 2"])
    if 'class="KestrelClass" title=""' not in report or "exit status: 0" not in report:
        out.append("the run with CV Pictora Pro's untitled window open did not close it and end normally")
    need = section(guide, "What you need")
    steps = section(guide, "What the patch does to the machine")
    if "CV Pictora Pro closed**" in need or 'window titled "CV Pictora Pro"' not in need:
        out.append('the precondition must name the window titled "CV Pictora Pro" (the patch closes the other one)')
    step7 = re.search(r"\b7\. (.*?) 8\. ", steps)
    if not step7 or "without a title" not in step7.group(1):
        out.append("step 7 must say that the patch closes the window without a title")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("guide")
    ap.add_argument("patch")
    ap.add_argument("installer")
    ap.add_argument("--runner")
    ap.add_argument("--machine")
    a = ap.parse_args()
    guide_path, patch, installer = a.guide, a.patch, a.installer
    with open(guide_path, encoding="utf-8") as f:
        markdown = f.read()
    guide = " ".join(markdown.split())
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

    wrong = check_system_menu(markdown, dialog_style(os.path.join(patch, "mepatch.exe"), 102))
    if a.runner and a.machine:
        runs = Runs(a.runner, a.machine)
        try:
            reasons = [consts[n] for n in ("szDeviceNotConnected", "szFileNotFound", "szInvalidFlag")]
            wrong += check_driver_codes(markdown, runs, reasons)
            running = constants(os.path.join(installer, "FallbackTexts.h"))["szFallbackAppRunning"]
            wrong += check_running_window(markdown, runs, running)
        finally:
            runs.close()
        checked = "the system menu, the driver update's codes and the application's windows, against runs"
    else:
        checked = "the system menu (no runner given: the driver update's codes and the windows are not checked)"
    for why in wrong:
        print(f"FAIL {guide_path}: {why}")
    print(f"checked {checked}: {'wrong' if wrong else 'as the program does'}")
    return 1 if missing or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
