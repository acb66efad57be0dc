#!/usr/bin/env python3
"""The patch folder as the field gets it: one archive with its checksums, on one diskette.

  patch_archive.py make FOLDER ARCHIVE     writes ARCHIVE (a zip of every file of FOLDER plus
                                           SHA256SUMS of them) and SHA256SUMS beside ARCHIVE
  patch_archive.py verify FOLDER ARCHIVE   checks both checksum files, that the archive holds
                                           exactly the folder's files, and the diskette fit

Both fail (exit status 1) when the folder does not fit one 1.44 MB diskette: FAT12 with 2847
data clusters of 512 bytes (1,457,664 bytes) and 224 root folder entries, each file taking
whole clusters and, for a name that is not a plain upper-case 8.3 one, the long-name entries of
Windows' VFAT besides its own. The archive is the same bytes for the same files: sorted names, fixed times
(SOURCE_DATE_EPOCH, or 1980-01-01) and attributes.
"""
import hashlib
import io
import os
import sys
import time
import zipfile

CLUSTER = 512
DISKETTE_BYTES = 2847 * CLUSTER
ROOT_ENTRIES = 224
SUMS = "SHA256SUMS"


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
    return "".join(f"{sha256(data)}  {name}\n" for name, data in files)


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


def zip_bytes(files):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))  # 1980-01-01, zip's first day
    when = time.gmtime(max(epoch, 315532800))[:6]
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 0  # MS-DOS attributes: a plain file
            info.external_attr = 0
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    return buf.getvalue()


def make(folder, archive):
    files = folder_files(folder)
    used, problems = diskette_use(files)
    if problems:
        sys.exit("patch folder: " + "; ".join(problems))
    files.append((SUMS, sums_text(files).encode("ascii")))
    data = zip_bytes(files)
    with open(archive, "wb") as f:
        f.write(data)
    with open(os.path.join(os.path.dirname(os.path.abspath(archive)), SUMS), "w", encoding="ascii", newline="\n") as f:
        f.write(f"{sha256(data)}  {os.path.basename(archive)}\n")
    print(f"{archive}: {len(files) - 1} files, {used:,} of a diskette's {DISKETTE_BYTES:,} bytes "
          f"({DISKETTE_BYTES - used:,} free)")


def verify(folder, archive):
    errors = []
    files = folder_files(folder)
    used, problems = diskette_use(files)
    errors += problems
    with open(archive, "rb") as f:
        data = f.read()
    beside = os.path.join(os.path.dirname(os.path.abspath(archive)), SUMS)
    with open(beside, encoding="ascii") as f:
        if f.read() != f"{sha256(data)}  {os.path.basename(archive)}\n":
            errors.append(f"{beside} does not name the archive with its checksum")
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        inside = {i.filename: z.read(i) for i in z.infolist()}
    wanted = dict(files)
    if set(inside) != set(wanted) | {SUMS}:
        errors.append(f"the archive holds {sorted(inside)}, the folder {sorted(wanted)} (and {SUMS})")
    for name, content in wanted.items():
        if inside.get(name) != content:
            errors.append(f"{name} in the archive differs from the folder's")
    if inside.get(SUMS, b"").decode("ascii", "replace") != sums_text(files):
        errors.append(f"{SUMS} inside the archive does not list the folder's files with their checksums")
    for e in errors:
        print("FAIL", e)
    if not errors:
        print(f"{archive}: checksums inside and beside agree; {used:,} of {DISKETTE_BYTES:,} diskette bytes")
    return 1 if errors else 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("make", "verify"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
        return 0
    return verify(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
