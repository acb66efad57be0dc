#!/usr/bin/env python3
"""The patch folder as the field gets it: one archive with its checksums and the field guide, on
one diskette.

  patch_archive.py make FOLDER ARCHIVE --guide MD [--demo] [--samples DIR] [--sources DIR]
      writes ARCHIVE: every file of FOLDER, GUIDE.TXT (the field guide MD as a text that Windows
      Me's Notepad opens), for --demo README.TXT, and SHA256SUMS of them all; beside ARCHIVE it
      writes GUIDE.TXT and SHA256SUMS (of the archive and the guide), and removes every other
      mepatch-*.zip there. Without --demo it refuses (exit status 1) a folder that holds a sample
      or a stand-in: such an archive is no field release.
  patch_archive.py verify FOLDER ARCHIVE --guide MD [--samples DIR]
      checks both checksum files, that the archive holds exactly the folder's files and the texts
      above, the guide's conversion, the diskette fit, and the label: an archive whose name does
      not end in -demo.zip holds no sample and no stand-in, a -demo.zip one has its README.TXT.
  patch_archive.py classify FILE... [--samples DIR]
      prints each file that is a sample or a stand-in, with which; exit status 1 when any is.
  patch_archive.py guide MD OUT
      the field guide's conversion alone.

A file is a sample when it is a file of --samples (peers/samples) or begins with the samples'
"SAMPLE patch payload" line, and a stand-in when it carries the stand-ins' mark (PW_STANDIN_MARK
of peers/patchkit/include/standin_faults.h, compiled into every stand-in library).

Both make and verify fail when the archive's files do not fit one 1.44 MB diskette: FAT12 with
2847 data clusters of 512 bytes (1,457,664 bytes) and 224 root folder entries, each file taking
whole clusters and, for a name that is not a plain upper-case 8.3 one, the long-name entries of
Windows' VFAT besides its own. The archive is the same bytes for the same files: sorted names,
fixed attributes, and every file dated with the time of the sources: SOURCE_DATE_EPOCH when set,
otherwise the time of the last commit of --sources (git), otherwise 1980-01-01 (said so).
"""
import argparse
import calendar
import hashlib
import io
import os
import re
import subprocess
import sys
import textwrap
import time
import zipfile

CLUSTER = 512
DISKETTE_BYTES = 2847 * CLUSTER
ROOT_ENTRIES = 224
SUMS = "SHA256SUMS"
GUIDE = "GUIDE.TXT"
README = "README.TXT"
ZIP_FIRST_DAY = 315532800  # 1980-01-01, the first time a zip entry can carry
STANDIN_MARK = b"PATCHWELL STAND-IN"
SAMPLE_MARK = "SAMPLE patch payload"
# The machine's code page (US English Windows Me) and the line ends its Notepad reads; Notepad
# of Windows Me opens no file of 64 KB or more.
CODE_PAGE = "cp1252"
NOTEPAD_LIMIT = 64 * 1024
WIDTH = 76


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def folder_files(folder):
    names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
    out = []
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            out.append((n, f.read()))
    return out


def sums_text(files):
    return "".join(f"{sha256(data)}  {name}\n" for name, data in sorted(files))


def diskette_use(files):
    """(bytes taken in whole clusters, problems)"""
    used = sum((len(data) + CLUSTER - 1) // CLUSTER * CLUSTER for _, data in files)
    problems = []
    if used > DISKETTE_BYTES:
        problems.append(f"the folder takes {used:,} bytes of a diskette's {DISKETTE_BYTES:,}")
    entries = sum(1 + root_long_name_entries(name) for name, _ in files)
    if entries > ROOT_ENTRIES:
        problems.append(f"the files take {entries} root folder entries, a diskette has {ROOT_ENTRIES}")
    return used, problems


def root_long_name_entries(name):
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    if name == name.upper() and 0 < len(stem) <= 8 and len(ext) <= 3 and " " not in name:
        return 0
    return (len(name) + 12) // 13


# ---- what a file is ---------------------------------------------------------------------------

def sample_hashes(samples):
    if not samples or not os.path.isdir(samples):
        return {}
    out = {}
    for name, data in folder_files(samples):
        out[sha256(data)] = name
    return out


def classify(data, known_samples):
    """'sample', 'stand-in' or None."""
    if sha256(data) in known_samples or data.lstrip(b"; \t").startswith(SAMPLE_MARK.encode()):
        return "sample"
    if STANDIN_MARK in data:
        return "stand-in"
    return None


def not_the_makers(files, samples):
    known = sample_hashes(samples)
    return [(name, kind) for name, data in files for kind in [classify(data, known)] if kind]


# ---- the time of the sources ------------------------------------------------------------------

def source_time(sources):
    """(seconds since 1970, where from)"""
    if os.environ.get("SOURCE_DATE_EPOCH", "").strip():
        return int(os.environ["SOURCE_DATE_EPOCH"]), "SOURCE_DATE_EPOCH"
    if sources:
        try:
            out = subprocess.run(["git", "-C", sources, "log", "-1", "--format=%ct"], capture_output=True,
                                 text=True, check=True).stdout.strip()
            if out:
                return int(out), "the last commit"
        except (OSError, subprocess.CalledProcessError, ValueError):
            pass
    return ZIP_FIRST_DAY, "no commit and no SOURCE_DATE_EPOCH: the first day a zip can date"


def day_text(epoch):
    return time.strftime("%d %B %Y", time.gmtime(max(epoch, ZIP_FIRST_DAY))).lstrip("0")


# ---- the field guide as a text of the machine -------------------------------------------------

def inline(text):
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", text)
    text = text.replace("**", "").replace("`", "")
    return text.replace("\u2026", "...").replace("\u2013", "-").replace("\u2014", "-")


def wrap(text, first, rest):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def table_rows(lines):
    rows = []
    for l in lines:
        cells = [c.strip() for c in l.strip().strip("|").split("|")]
        if all(re.fullmatch(r":?-+:?", c) for c in cells):
            continue
        rows.append(cells)
    return rows


def render_table(lines):
    rows = table_rows(lines)
    head, body = rows[0], rows[1:]
    out = []
    for row in body:
        for i, cell in enumerate(row):
            label = head[i] if i < len(head) and head[i] else ""
            text = f"{label}: {cell}" if label else cell
            out += wrap(text, "  * " if i == 0 else "    ", "      " if i else "      ")
        out.append("")
    return out[:-1]


def guide_lines(md):
    lines, out, i = md.splitlines(), [], 0

    def blank():
        if out and out[-1] != "":
            out.append("")
    while i < len(lines):
        l = lines[i]
        if l.startswith("```"):
            blank()
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append("    " + lines[i].rstrip())
                i += 1
            i += 1
            blank()
            continue
        m = re.match(r"^(#+)\s+(.*)$", l)
        if m:
            blank()
            title = inline(m.group(2))
            out.append(title.upper() if len(m.group(1)) == 1 else title)
            out.append(("=" if len(m.group(1)) <= 2 else "-") * len(title))
            out.append("")
            i += 1
            continue
        if l.lstrip().startswith("|"):
            block = []
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                block.append(lines[i])
                i += 1
            blank()
            out += render_table(block)
            blank()
            continue
        m = re.match(r"^(\s*)(- |\d+\. )(.*)$", l)
        if m:
            text, i = m.group(3), i + 1
            while i < len(lines) and lines[i].startswith(" ") and lines[i].strip() and \
                    not re.match(r"^\s*(- |\d+\. )", lines[i]):
                text += " " + lines[i].strip()
                i += 1
            marker = m.group(2)
            out += wrap(text, "  " + marker, "  " + " " * len(marker))
            continue
        if not l.strip():
            blank()
            i += 1
            continue
        text, i = l.strip(), i + 1
        while i < len(lines) and lines[i].strip() and not re.match(r"^(#|```|\s*\||\s*- |\s*\d+\. )", lines[i]):
            text += " " + lines[i].strip()
            i += 1
        out += wrap(text, "", "")
    while out and out[-1] == "":
        out.pop()
    return out


def to_machine_text(lines):
    """Lines -> the bytes Windows Me's Notepad shows: code page 1252, CRLF line ends."""
    data = "".join(l.rstrip() + "\r\n" for l in lines).encode(CODE_PAGE)
    if len(data) >= NOTEPAD_LIMIT:
        raise ValueError(f"the text takes {len(data):,} bytes; Notepad of Windows Me opens less than {NOTEPAD_LIMIT:,}")
    return data


def guide_text(md_path, heading):
    with open(md_path, encoding="utf-8") as f:
        md = f.read()
    return to_machine_text(heading + guide_lines(md))


def guide_heading(demo, epoch):
    lines = [f"Release of {day_text(epoch)}: every file of this release carries that date."]
    if demo:
        lines = ["DEMONSTRATION ARCHIVE: NOT FOR A CUSTOMER'S MACHINE (see README.TXT).", ""] + lines
    return lines + [""]


def readme_text(archive_name, files, samples, epoch):
    kinds = dict(not_the_makers(files, samples))
    para = [
        f"{archive_name} was built without the scanner maker's files. In their place it holds "
        "samples (text files that say so and install nothing) and stand-ins of the maker's "
        "libraries, written for testing:",
        None,
        "Installed on a real machine, it would put a text file where the still-image library "
        "belongs and register no button with the Button Manager (the stand-in button library "
        "only records the calls under HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons). Use it to "
        "see the patch at work on a test machine; the stand-ins in it read no staged faults.",
        "The field release is built from the maker's files: the build's setting PW_MAKER_DIR "
        "names the folder that holds them, and that archive's name has no -demo.",
        f"Release of {day_text(epoch)}. GUIDE.TXT is the technician's field guide.",
    ]
    lines = ["DEMONSTRATION ARCHIVE: NOT FOR A CUSTOMER'S MACHINE", ""]
    for p in para:
        if p is None:
            lines += [f"  {name:<14} {kinds[name]}" for name, _ in files if name in kinds]
        else:
            lines += textwrap.wrap(p, WIDTH, break_long_words=False, break_on_hyphens=False)
        lines.append("")
    return to_machine_text(lines[:-1])


def zip_bytes(files, epoch):
    when = time.gmtime(max(epoch, ZIP_FIRST_DAY))[:6]
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in sorted(files):
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 0  # MS-DOS attributes: a plain file
            info.external_attr = 0
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    return buf.getvalue()


def is_demo(archive):
    return os.path.basename(archive).endswith("-demo.zip")


def archive_files(folder, archive, guide, samples, epoch):
    """The files the archive holds, SHA256SUMS but."""
    files = folder_files(folder)
    demo = is_demo(archive)
    extra = [(GUIDE, guide_text(guide, guide_heading(demo, epoch)))]
    if demo:
        extra.append((README, readme_text(os.path.basename(archive), files, samples, epoch)))
    return files, extra


def make(a):
    epoch, origin = source_time(a.sources)
    if a.demo != is_demo(a.archive):
        sys.exit(f"{a.archive}: a demonstration archive's name ends in -demo.zip, a field release's does not")
    files, extra = archive_files(a.folder, a.archive, a.guide, a.samples, epoch)
    if not a.demo:
        wrong = not_the_makers(files, a.samples)
        if wrong:
            # An archive of that name from an earlier build no longer stands for this folder.
            release = os.path.dirname(os.path.abspath(a.archive))
            for old in (a.archive, os.path.join(release, SUMS)):
                if os.path.exists(old):
                    os.remove(old)
            sys.exit("no field release: " + ", ".join(f"{n} is a {k}" for n, k in wrong) +
                     " (the maker's folder must hold the maker's own files)")
    everything = files + extra
    used, problems = diskette_use(everything)
    if problems:
        sys.exit("patch folder: " + "; ".join(problems))
    everything.append((SUMS, sums_text(everything).encode("ascii")))
    data = zip_bytes(everything, epoch)
    release = os.path.dirname(os.path.abspath(a.archive))
    for old in os.listdir(release):
        if old.startswith("mepatch-") and old.endswith(".zip") and old != os.path.basename(a.archive):
            os.remove(os.path.join(release, old))
    with open(a.archive, "wb") as f:
        f.write(data)
    guide = dict(extra)[GUIDE]
    with open(os.path.join(release, GUIDE), "wb") as f:
        f.write(guide)
    with open(os.path.join(release, SUMS), "w", encoding="ascii", newline="\n") as f:
        f.write(sums_text([(os.path.basename(a.archive), data), (GUIDE, guide)]))
    label = "demonstration archive (samples and stand-ins)" if a.demo else "field release"
    print(f"{a.archive}: {label}, {len(everything) - 1} files dated {day_text(epoch)} ({origin}), "
          f"{used:,} of a diskette's {DISKETTE_BYTES:,} bytes ({DISKETTE_BYTES - used:,} free)")


def verify(a):
    errors = []
    with open(a.archive, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        inside = {i.filename: z.read(i) for i in infos}
    dates = {i.date_time for i in infos}
    epoch = calendar.timegm(tuple(min(dates)) + (0, 0, 0)) if dates else ZIP_FIRST_DAY
    if len(dates) > 1:
        errors.append(f"the archive's files carry {len(dates)} different dates")
    files, extra = archive_files(a.folder, a.archive, a.guide, a.samples, epoch)
    everything = files + extra
    used, problems = diskette_use(everything)
    errors += problems
    release = os.path.dirname(os.path.abspath(a.archive))
    beside_guide = os.path.join(release, GUIDE)
    guide = dict(extra)[GUIDE]
    if not os.path.isfile(beside_guide) or open(beside_guide, "rb").read() != guide:
        errors.append(f"{beside_guide} is not the field guide's conversion")
    with open(os.path.join(release, SUMS), encoding="ascii") as f:
        if f.read() != sums_text([(os.path.basename(a.archive), data), (GUIDE, guide)]):
            errors.append(f"{release}/{SUMS} does not list the archive and {GUIDE} with their checksums")
    wanted = dict(everything)
    if set(inside) != set(wanted) | {SUMS}:
        errors.append(f"the archive holds {sorted(inside)}, expected {sorted(wanted)} (and {SUMS})")
    for name, content in wanted.items():
        if name in inside and inside[name] != content:
            errors.append(f"{name} in the archive differs from the folder's or its conversion")
    if inside.get(SUMS, b"").decode("ascii", "replace") != sums_text(everything):
        errors.append(f"{SUMS} inside the archive does not list its files with their checksums")
    for name in (GUIDE, README):
        if name in inside:
            errors += [f"{name}: {p}" for p in machine_text_problems(inside[name])]
    wrong = not_the_makers(files, a.samples)
    if not is_demo(a.archive) and wrong:
        errors.append("named as a field release, but " + ", ".join(f"{n} is a {k}" for n, k in wrong))
    for e in errors:
        print("FAIL", e)
    if not errors:
        print(f"{a.archive}: {'demonstration archive' if is_demo(a.archive) else 'field release'}; "
              f"checksums inside and beside agree; files dated {day_text(epoch)}; "
              f"{used:,} of {DISKETTE_BYTES:,} diskette bytes")
    return 1 if errors else 0


def machine_text_problems(data):
    out = []
    if b"\n" in data.replace(b"\r\n", b"") or b"\r" in data.replace(b"\r\n", b""):
        out.append("a line end other than CRLF")
    try:
        data.decode(CODE_PAGE)
    except UnicodeDecodeError:
        out.append("not code page 1252 text")
    if re.search(rb"[\x00-\x08\x0b\x0c\x0e-\x1f]", data):
        out.append("control characters")
    if len(data) >= NOTEPAD_LIMIT:
        out.append(f"{len(data):,} bytes, too large for Notepad of Windows Me")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("make", "verify"):
        p = sub.add_parser(name)
        p.add_argument("folder")
        p.add_argument("archive")
        p.add_argument("--guide", required=True, help="the field guide (Markdown)")
        p.add_argument("--samples", help="the folder of the sample payload files")
        p.add_argument("--sources", help="the source tree, whose last commit dates the files")
        if name == "make":
            p.add_argument("--demo", action="store_true", help="a demonstration archive of samples and stand-ins")
    p = sub.add_parser("classify")
    p.add_argument("files", nargs="+")
    p.add_argument("--samples")
    p = sub.add_parser("guide")
    p.add_argument("md")
    p.add_argument("out")
    a = ap.parse_args()
    if a.cmd == "make":
        make(a)
        return 0
    if a.cmd == "verify":
        return verify(a)
    if a.cmd == "guide":
        epoch, _ = source_time(None)
        with open(a.out, "wb") as f:
            f.write(guide_text(a.md, guide_heading(False, epoch)))
        return 0
    files = []
    for path in a.files:
        with open(path, "rb") as f:
            files.append((path, f.read()))
    wrong = not_the_makers(files, a.samples)
    for name, kind in wrong:
        print(f"{name}: {kind}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
