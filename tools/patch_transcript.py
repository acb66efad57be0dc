#!/usr/bin/python3
"""One transcript form for a run of mepatch on the host simulation and under Wine.

Both sides of a scenario are written in the same normalized form, so that `diff -u` shows any
difference:

  run:              progress range and positions, the status line when its text changes, every
                    message box (owner, flags, caption, text, answer), in order
  exit status:      the program's
  files:            created / changed / deleted, by the names on disk
  registry:         values set or deleted (the keys the patch touches)
  programs started: command line and show command
  windows closed:   class and title
  buttons registered, driver updates, restart

Normalizations (the real platform may legitimately differ there):
  - 8.3 names inside registry values are replaced by the long path they resolve to (Wine derives
    short names by its own hash rule); a REG_SZ whose text was so resolved shows its size as
    "(text + NUL)" when it was the short text's length plus one, else the size as stored.
  - file paths under C:\\WINDOWS are compared without case (C:\\windows\\inf on Wine), and so is
    the Windows folder at the start of a program started (%windir% expands to C:\\windows on Wine).
  - a driver update that succeeded is shown without its last-error code (undefined after
    success on Windows).

Commands:
  host REPORT WORK                  normalized form of the host runner's --report of a run
  report REPORT                     the host runner's --report with the installer's own section
  summary FORM                      one line in counted words of a normalized form (host or wine)
  snapshot DIR... > FILE            the files under unix folders, as "DRIVE-PATH<TAB>hash"
  shortpaths REGDUMP                the short paths in a regdump, one a line
  wine ...                          normalized form of a Wine run (see wine_report's arguments)
"""
import argparse
import hashlib
import os
import re
import sys


# Keys whose values the comparison covers on Wine (HKEY_LOCAL_MACHINE\...).
WATCHED_KEYS = ["Software\\Corvane", "Software\\Patchwell",
                "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"]

SHORT_PATH = re.compile(r'[A-Za-z]:\\[^\s"]*~[^\s"]*')


# ---- short names ----------------------------------------------------------------------------

def host_short_name(name):
    """The simulation's 8.3 rule without the number: (six-character base, extension)."""
    base, dot, ext = name.rpartition(".")
    if not dot:
        base, ext = name, ""
    valid = []
    for c in base:
        if c in " .":
            continue
        valid.append("_" if c in '+,;=[]"*/:<>?\\|' else c.upper())
    return "".join(valid)[:6], ext.replace(" ", "")[:3].upper()


def host_resolve(machine, short):
    """A short path on the simulated machine -> its long path (the on-disk names)."""
    drive, parts = short[:2], short[3:].split("\\")
    here, out = os.path.join(machine, drive[0].lower()), [drive]
    for part in parts:
        entries = sorted(os.listdir(here), key=str.lower)
        match = [e for e in entries if e.lower() == part.lower()]
        if not match and "~" in part:
            stem, _, ext = part.partition(".")
            prefix, _, number = stem.partition("~")
            same = [e for e in entries if host_short_name(e) == (prefix.upper(), ext.upper())]
            if number.isdigit() and 0 < int(number) <= len(same):
                match = [same[int(number) - 1]]
        if not match:
            return None
        out.append(match[0])
        here = os.path.join(here, match[0])
    return "\\".join(out)


def resolve_short(text, resolver):
    """Replaces every short path in text; returns (text, whether anything was replaced)."""
    changed = False

    def one(m):
        nonlocal changed
        long = resolver(m.group(0))
        if long is None:
            return m.group(0) + " (unresolved)"
        changed = True
        return long
    return SHORT_PATH.sub(one, text), changed


REG_SZ_LINE = re.compile(r'^(set .* = REG_SZ ")(.*)(" \()(\d+)( bytes\))$')
BUTTON_LINE = re.compile(r'^(\S+): (.*)$')


def normalize_registry(line, resolver):
    m = REG_SZ_LINE.match(line)
    if not m:
        return line
    text, changed = resolve_short(m.group(2), resolver)
    if text == m.group(2):
        return line
    if not changed:  # only unresolved paths: marked, size as stored
        return f'{m.group(1)}{text}{m.group(3)}{m.group(4)}{m.group(5)}'

    size = int(m.group(4))
    size_text = "(text + NUL)" if size == len(m.group(2).encode("latin-1")) + 1 else f"({size} bytes)"
    return f'{m.group(1)}{text}" {size_text}'


def normalize_file(line):
    verb, _, path = line.partition(" ")
    if path.lower().startswith("c:\\windows\\") or path.lower() == "c:\\windows":
        path = path.lower()
    return f"{verb} {path}"


def normalize_program(line):
    # The command line's program may be quoted itself: ""C:\windows\system\x.exe" -q".
    return re.sub(r'^"("?)c:\\windows\\', lambda m: '"' + m.group(1) + 'C:\\WINDOWS\\', line, flags=re.IGNORECASE)


def normalize_driver(line):
    return re.sub(r" -> TRUE err=\S+$", " -> TRUE", line)


SECTIONS = ["files", "registry", "programs started", "windows closed", "buttons registered", "driver updates",
            "restart"]


def host_layout(program, run, status, sections):
    """The host runner's report layout, for a run that is shown rather than compared."""
    out = [f"program {program}", "run:"] + [f"  {r}" for r in run] + ["changes:"]
    for title in SECTIONS:
        items = sections.get(title, [])
        out.append(f"  {title}:" + ("" if items else " none"))
        out += [f"    {i}" for i in items]
    out.append(f"exit status: {status}")
    return "\n".join(out) + "\n"


def form(run, status, sections):
    out = ["run:"] + [f"  {b}" for b in run] + [f"exit status: {status}"]
    for title in SECTIONS:
        items = sections.get(title, [])
        out.append(f"{title}:" + ("" if items else " none"))
        out += [f"  {i}" for i in items]
    return "\n".join(out) + "\n"


def normalized_sections(sections, resolver):
    s = dict(sections)
    s["files"] = sorted(normalize_file(x) for x in s.get("files", []))
    s["registry"] = sorted(normalize_registry(x, resolver) for x in s.get("registry", []))
    s["buttons registered"] = [resolve_short(x, resolver)[0] for x in s.get("buttons registered", [])]
    s["driver updates"] = [normalize_driver(x) for x in s.get("driver updates", [])]
    s["programs started"] = [normalize_program(x) for x in s.get("programs started", [])]
    return s


# ---- the run in words ------------------------------------------------------------------------

MSGBOX_LINE = re.compile(r'^owner=\S+ flags=(0x[0-9a-f]+) caption="(.*?)" text="(.*)" -> (\S+)$')
RESTART_TEXT = "The computer must be shut down and restarted"


def parse_form(text):
    """A normalized form -> (run lines, exit status, {section: lines})."""
    run, status, sections, current = [], None, {}, None
    for line in text.splitlines():
        if line == "run:":
            current = "run"
        elif line.startswith("exit status: "):
            status, current = line[len("exit status: "):], None
        elif not line.startswith(" ") and ":" in line:
            current = line.split(":")[0]
            sections[current] = []
        elif line.startswith("  ") and current == "run":
            run.append(line[2:])
        elif line.startswith("  ") and current:
            sections[current].append(line[2:])
    return run, status, sections


def counted(n, one, many):
    return f"{n} {one if n == 1 else many}"


def summary(text):
    """What the run did, in counted words: "5 files copied, 2 Button Manager values written, ..."."""
    run, status, s = parse_form(text)
    boxes = [m for m in map(MSGBOX_LINE.match, (r[len("msgbox "):] for r in run if r.startswith("msgbox "))) if m]
    out = []
    if status == "-1" and boxes:
        # The stop's own box; a box of the reason may follow it ("Adapter Error", then why).
        stops = [b for b in boxes if b.group(1) == "0x10" and b.group(2) != "Setup Error"] or boxes[-1:]
        stop = stops[-1]
        out.append(f'stopped by the box "{stop.group(2)}": "{stop.group(3)}"')
        boxes = boxes[:boxes.index(stop)]
    if boxes and boxes[0].group(4) == "IDCANCEL":
        out.append("cancelled at the welcome prompt")
    copied = [f for f in s.get("files", []) if f.startswith(("created ", "changed "))]
    out.append(counted(len(copied), "file copied", "files copied"))
    started = s.get("programs started", [])
    if started:
        out.append("still-image monitor " + ("stopped and restarted" if len(started) == 2 else
                                             counted(len(started), "start", "starts")))
    closed = s.get("windows closed", [])
    if closed:
        out.append("application window closed")
    values = [r for r in s.get("registry", []) if r.startswith("set ") and "\\Corvane\\Button Manager\\" in r]
    out.append(counted(len(values), "Button Manager value written", "Button Manager values written"))
    buttons = [b for b in s.get("buttons registered", []) if not b.startswith("Refreshes=")]
    out.append(counted(len(buttons), "button registered", "buttons registered"))
    drivers = s.get("driver updates", [])
    if drivers:
        out.append("driver updated" if drivers[-1].endswith("-> TRUE") else "driver not updated")
    problems = [b for b in boxes if b.group(2) == "Setup Error" and b.group(1) == "0x10"]
    if problems:
        out.append(counted(len(problems), "problem reported", "problems reported"))
    restart = [b for b in boxes if b.group(3).startswith(RESTART_TEXT)]
    if s.get("restart"):
        out.append("restart forced")
    elif restart:
        out.append("restart declined" if restart[-1].group(4) == "IDNO" else "restart answered " + restart[-1].group(4))
    out.append(f"exit status {status}")
    return ", ".join(out) + "\n"


# ---- host side ------------------------------------------------------------------------------

SET_LINE = re.compile(r'^set (HKEY_[^"]*?) "(.*?)" = (.*)$')


def report_values(registry):
    """The values a host report's registry section says were set: {(key, name): value text}."""
    return {(m.group(1), m.group(2)): m.group(3) for m in map(SET_LINE.match, registry) if m}


def installer_report(report):
    """The host runner's report as it stands, with the installer's section before the driver
    updates, as the main job shows a run."""
    with open(report, encoding="latin-1") as f:
        lines = f.read().splitlines()
    registry, current = [], None
    for line in lines:
        if line.startswith("  ") and not line.startswith("    "):
            current = line.strip().split(":")[0]
        elif line.startswith("    ") and current == "registry":
            registry.append(line[4:])
    buttons = buttons_registered(report_values(registry))
    section = ["  buttons registered:" + ("" if buttons else " none")] + [f"    {b}" for b in buttons]
    at = next((i for i, l in enumerate(lines) if l.startswith("  driver updates:")), len(lines))
    return "\n".join(lines[:at] + section + lines[at:]) + "\n"


def host_report(report, work):
    run, status, sections, current, in_run = [], None, {}, None, False
    with open(report, encoding="latin-1") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line in ("run:", "changes:"):
                in_run = line == "run:"
            elif in_run and line.startswith("  "):
                run.append(line[2:])
            elif line.startswith("exit status: "):
                status = line[len("exit status: "):]
            elif line.startswith("  ") and not line.startswith("    ") and line.rstrip().endswith(":") or \
                    re.match(r"^  [a-z ]+: none$", line):
                current = line.strip().split(":")[0]
                sections[current] = []
            elif line.startswith("    ") and current:
                sections[current].append(line[4:])
    sections["buttons registered"] = buttons_registered(report_values(sections.get("registry", [])))
    machine = os.path.join(work, "machine")
    return form(run, status, normalized_sections(sections, lambda p: host_resolve(machine, p)))


# ---- Wine side ------------------------------------------------------------------------------

def snapshot(dirs):
    """DRIVE=unixdir ... -> lines "D:\\path<TAB>hash" (folders: "<TAB>dir")."""
    out = []
    for arg in dirs:
        drive, _, top = arg.partition("=")
        for base, folders, files in os.walk(top):
            folders.sort()
            rel = os.path.relpath(base, top)
            prefix = drive + ":" + ("" if rel == "." else "\\" + rel.replace("/", "\\"))
            for d in folders:
                if not os.path.islink(os.path.join(base, d)):
                    out.append(f"{prefix}\\{d}\tdir")
            for name in sorted(files):
                p = os.path.join(base, name)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                h = hashlib.sha1()
                with open(p, "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        h.update(chunk)
                out.append(f"{prefix}\\{name}\t{h.hexdigest()}")
    return out


def read_lines(path, encoding="latin-1"):
    if not path or not os.path.exists(path):
        return []
    with open(path, encoding=encoding) as f:
        return [l.rstrip("\r\n") for l in f if l.strip()]


def file_changes(before, after, ignore):
    def load(p):
        d = {}
        for l in read_lines(p, "utf-8"):
            name, _, h = l.rpartition("\t")
            d[name] = h
        return d
    b, a = load(before), load(after)
    skip = [re.compile(x, re.I) for x in ignore]

    def ignored(n):
        return any(r.search(n) for r in skip)
    out = []
    for n, h in a.items():
        if ignored(n):
            continue
        if n not in b:
            out.append(f"created {n}" + (" (folder)" if h == "dir" else ""))
        elif h != "dir" and b[n] != h:
            out.append(f"changed {n}")
    for n, h in b.items():
        if n not in a and not ignored(n):
            out.append(f"deleted {n}" + (" (folder)" if h == "dir" else ""))
    return out


DUMP_LINE = re.compile(r'^(HKEY_LOCAL_MACHINE\\.*?) "(.*?)" = (.*)$')


def registry_changes(before, after):
    def load(p):
        d = {}
        for l in read_lines(p):
            m = DUMP_LINE.match(l)
            if m:
                d[(m.group(1), m.group(2))] = m.group(3)
        return d
    b, a = load(before), load(after)
    changed = {(k, n): v for (k, n), v in a.items() if b.get((k, n)) != v}
    out = [f'set {k} "{n}" = {v}' for (k, n), v in changed.items()]
    out += [f'deleted {k} "{n}"' for (k, n) in b if (k, n) not in a]
    # The values set, as the host report's registry section holds them: one reading of both.
    return out, changed


def buttons_registered(values):
    """The installer's own section of a run, from the registry values {(key, name): value text}
    after it: what the button library recorded. One reading for the host runner's report and for
    the Wine run's registry dump."""
    key = "HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons"
    order = ["LaunchKind", "LaunchName", "CommandLine", "EventGUID"]
    by_name, refreshes = {}, None

    def plain(v):
        m = re.match(r'^REG_DWORD 0x([0-9a-f]{8})$', v)
        if m:
            return str(int(m.group(1), 16))
        m = re.match(r'^REG_SZ "(.*)" \(\d+ bytes\)$', v)
        return f'"{m.group(1)}"' if m else v
    for (k, n), v in values.items():
        if k == key and n == "Refreshes":
            refreshes = plain(v)
        if k.startswith(key + "\\"):
            by_name.setdefault(k[len(key) + 1:], {})[n] = plain(v)
    out = []
    for name in sorted(by_name):
        vals = by_name[name]
        line = name + ":"
        for o in order:
            if o in vals:
                line += f" {o}={vals.pop(o)}"
        for n in sorted(vals):
            line += f" {n}={vals[n]}"
        out.append(line)
    if refreshes is not None:
        out.append(f"Refreshes={refreshes}")
    return out


RELAY_STR = r'(".*?(?<!\\)"|NULL)'
RELAY_DRIVER = re.compile(r'^([0-9a-f]{4}):Call newdev\.UpdateDriverForPlugAndPlayDevicesA\([0-9a-f]{8},[0-9a-f]{8} '
                          + RELAY_STR + r',[0-9a-f]{8} ' + RELAY_STR + r',([0-9a-f]{8}),')
RELAY_DRIVER_RET = re.compile(r'^([0-9a-f]{4}):Ret  newdev\.UpdateDriverForPlugAndPlayDevicesA\(\) retval=([0-9a-f]{8})')
RELAY_MSGBOX = re.compile(r'^([0-9a-f]{4}):Call user32\.MessageBox(?:Ex)?A\(')
RELAY_SEND = re.compile(r'^([0-9a-f]{4}):Call user32\.SendMessageA\(([0-9a-f]{8}),([0-9a-f]{8}),([0-9a-f]{8}),([0-9a-f]{8})\)')
RELAY_TEXT = re.compile(r'^([0-9a-f]{4}):Call gdi32\.TextOutA\([0-9a-f]{8},[0-9a-f]{8},[0-9a-f]{8},[0-9a-f]{8} '
                        + RELAY_STR + r',([0-9a-f]{8})\)')
RELAY_RESTART = re.compile(r'^[0-9a-f]{4}:Call user32\.ExitWindowsEx\(([0-9a-f]{8}),')


def relay_text(q):
    if q == "NULL":
        return ""
    body, out, i = q[1:-1], "", 0
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            out += {"n": "\n", "r": "\r", "t": "\t"}.get(body[i + 1], body[i + 1])
            i += 2
        else:
            out += body[i]
            i += 1
    return out


def relay_events(relay):
    drivers, restarts, pending = [], [], {}
    for l in read_lines(relay):
        m = RELAY_DRIVER.match(l)
        if m:
            pending[m.group(1)] = (relay_text(m.group(2)), relay_text(m.group(3)), int(m.group(4), 16))
            continue
        m = RELAY_DRIVER_RET.match(l)
        if m and m.group(1) in pending:
            hwid, inf, flags = pending.pop(m.group(1))
            ok = int(m.group(2), 16) != 0
            # The last error of a failed call is not in the trace: failures are staged with the
            # stand-in, whose own log has it.
            drivers.append(f'hwid="{hwid}" inf="{inf}" flags={flags} -> ' + ("TRUE" if ok else "FALSE err=?"))
            continue
        m = RELAY_RESTART.match(l)
        if m:
            restarts.append(f"flags={int(m.group(1), 16)}")
    return drivers, restarts


def quote(text):
    """The host report's quoting of a text."""
    out = ""
    for c in text:
        out += {"\"": "\\\"", "\r": "\\r", "\n": "\\n", "\t": "\\t"}.get(c, c)
    return f'"{out}"'


def relay_run(relay, boxes):
    """The run as the program's own thread made it: PBM_SETRANGE / PBM_SETPOS sent to the
    progress bar, the status line's TextOutA (when its text changes), and the message boxes
    (filled in from the driver's merged transcript, in order)."""
    lines = read_lines(relay)
    # The program's thread: the one that shows the first message box.
    thread = next((m.group(1) for m in map(RELAY_MSGBOX.match, lines) if m), None)
    run, status, n = [], None, 0
    for l in lines:
        m = RELAY_MSGBOX.match(l)
        if m and m.group(1) == thread:
            run.append("msgbox " + (boxes[n] if n < len(boxes) else "(no transcript line)"))
            n += 1
            continue
        m = RELAY_SEND.match(l)
        if m and m.group(1) == thread:
            msg, wp, lp = int(m.group(3), 16), int(m.group(4), 16), int(m.group(5), 16)
            if msg == 0x401:
                run.append(f"progress range {lp & 0xFFFF}..{lp >> 16}")
            elif msg == 0x402:
                run.append(f"progress pos {wp}")
            continue
        m = RELAY_TEXT.match(l)
        if m and m.group(1) == thread:
            text = relay_text(m.group(2))[:int(m.group(3), 16)]
            if text != status:
                status = text
                run.append("status " + quote(text))
    run += ["msgbox " + b for b in boxes[n:]]  # boxes the trace missed show as a difference
    return run


def wine_report(a):
    boxes, status = [], None
    for l in read_lines(a.boxes):
        if l.startswith("exit="):
            status = l[len("exit="):]
        else:
            boxes.append(l)
    run = relay_run(a.relay, boxes)
    sections = {"files": file_changes(a.files_before, a.files_after, a.ignore or [])}
    reg, values = registry_changes(a.reg_before, a.reg_after)
    sections["registry"] = reg
    started = []
    for l in read_lines(a.stimon):
        m = re.match(r'^start args=".*?" show=(\d+) cmdline="(.*)"$', l)
        if not m:
            sys.exit(f"patch_transcript: unexpected stimon.log line {l!r}")
        started.append(f'"{m.group(2)}" show={m.group(1)}')
    sections["programs started"] = started
    closes = read_lines(a.pictora).count("WM_CLOSE")
    sections["windows closed"] = ['class="KestrelClass" title=""'] * closes
    sections["buttons registered"] = buttons_registered(values)
    drivers, restarts = relay_events(a.relay)
    sections["driver updates"] = read_lines(a.newdev) + drivers
    sections["restart"] = restarts
    longmap = {}
    for l in read_lines(a.longmap):
        short, _, long = l.partition("\t")
        longmap[short] = long
    if a.layout == "host":
        sections["files"].sort()
        sections["registry"].sort()
        return host_layout(a.program, run, status, sections)
    return form(run, status, normalized_sections(sections, lambda p: longmap.get(p)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("host")
    p.add_argument("report")
    p.add_argument("work")
    p = sub.add_parser("report")
    p.add_argument("report")
    p = sub.add_parser("summary")
    p.add_argument("form")
    p = sub.add_parser("snapshot")
    p.add_argument("dirs", nargs="+", help="DRIVE=unixdir")
    p = sub.add_parser("shortpaths")
    p.add_argument("regdump")
    p = sub.add_parser("wine")
    for opt in ["boxes", "files-before", "files-after", "reg-before", "reg-after", "stimon", "pictora",
                "newdev", "relay", "longmap"]:
        p.add_argument("--" + opt)
    p.add_argument("--ignore", action="append", help="regular expression of file names not compared")
    p.add_argument("--layout", choices=["compare", "host"], default="compare",
                   help="host: the host runner's report layout with the values as they are")
    p.add_argument("--program", default="E:\\PATCH\\mepatch.exe")
    a = ap.parse_args()
    if a.cmd == "host":
        sys.stdout.write(host_report(a.report, a.work))
    elif a.cmd == "report":
        sys.stdout.write(installer_report(a.report))
    elif a.cmd == "summary":
        with open(a.form, encoding="latin-1") as f:
            sys.stdout.write(summary(f.read()))
    elif a.cmd == "snapshot":
        sys.stdout.write("".join(l + "\n" for l in snapshot(a.dirs)))
    elif a.cmd == "shortpaths":
        seen = []
        for l in read_lines(a.regdump):
            for m in SHORT_PATH.finditer(l):
                if m.group(0) not in seen:
                    seen.append(m.group(0))
        sys.stdout.write("".join(s + "\n" for s in seen))
    elif a.cmd == "wine":
        sys.stdout.write(wine_report(a))


if __name__ == "__main__":
    main()
