#!/usr/bin/python3
"""Checks built Windows binaries against what Windows Me and their callers need.

Every file: machine i386, the expected kind (GUI/console program or DLL), subsystem version
4.0, loadable on 9x (a program at an image base of at least 0x400000, a DLL relocatable), and
imports only from DLLs of the allow-list (only the functions listed there, by name) or from our
own DLLs (--own). Files named in the expectation file are also checked for their exports,
resources, string table, icon groups, dialog templates and version block.

  pe_check.py [--allow tools/win-me-imports.txt] [--expect tools/pe-expect.json]
              [--role product|test] [--own patchkit.dll ...] FILE...

--role test keeps the structural checks but not the allow-list: test programs run under Wine
only. --list-imports prints the import table instead of checking. --symbols DIR also checks a
released binary: no debug sections of its own, and a .gnu_debuglink naming DIR/<file>.debug with
that file's CRC, a file that holds the debug information (line tables included). Exit status 1
on any failure.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINDRES = "i686-w64-mingw32-windres"
SUBSYSTEMS = {"gui": 2, "console": 3}
RESOURCE_TYPES = {name[3:]: value for name, value in pefile.RESOURCE_TYPE.items()
                  if isinstance(name, str) and name.startswith("RT_")}
VERSION_FIXED_FIELDS = ("FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
                        "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype")


def load_allow_list(path):
    """{dll (lower case): set of function names}"""
    allowed, section = {}, None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip().lower()
                allowed.setdefault(section, set())
            elif section is None or " " in line:
                raise SystemExit(f"{path}:{number}: malformed line: {raw.rstrip()}")
            else:
                allowed[section].add(line)
    return allowed


def parse_int(value):
    return int(value, 0) if isinstance(value, str) else value


class Checker:
    def __init__(self, path, expect, allowed, own, role):
        self.path, self.expect, self.allowed, self.own, self.role = path, expect, allowed, own, role
        self.errors = []
        self.pe = pefile.PE(path)

    def fail(self, message):
        self.errors.append(message)

    # --- structure -----------------------------------------------------------------------------
    def kind(self):
        if "kind" in self.expect:
            return self.expect["kind"]
        if self.path.lower().endswith(".dll"):
            return "dll"
        return "gui"

    def check_structure(self):
        fh, oh = self.pe.FILE_HEADER, self.pe.OPTIONAL_HEADER
        if fh.Machine != 0x14C:
            self.fail(f"machine 0x{fh.Machine:04x}, expected 0x014c (i386)")
        kind = self.kind()
        is_dll = bool(fh.Characteristics & 0x2000)
        if kind == "dll":
            if not is_dll:
                self.fail("not a DLL")
            if oh.Subsystem != SUBSYSTEMS["gui"]:
                self.fail(f"DLL subsystem {oh.Subsystem}, expected 2")
            reloc = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
            if reloc.Size == 0:
                self.fail("DLL without base relocations: 9x could not load it at another base")
        else:
            if is_dll:
                self.fail("a DLL where a program was expected")
            if oh.Subsystem != SUBSYSTEMS[kind]:
                self.fail(f"subsystem {oh.Subsystem}, expected {SUBSYSTEMS[kind]} ({kind})")
            if oh.ImageBase < 0x400000:
                self.fail(f"image base 0x{oh.ImageBase:x}: 9x loads programs at 0x400000 or above only")
        version = (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)
        if version != (4, 0):
            self.fail(f"subsystem version {version[0]}.{version[1]}, expected 4.0")

    # --- imports -------------------------------------------------------------------------------
    def imports(self):
        """[(dll, name or None, ordinal or None)] from the import and delay-import tables."""
        found = []
        for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
            for entry in getattr(self.pe, attr, []):
                dll = entry.dll.decode("ascii", "replace")
                for imp in entry.imports:
                    name = imp.name.decode("ascii", "replace") if imp.name else None
                    found.append((dll, name, None if name else imp.ordinal))
        return found

    def check_imports(self):
        reported = set()
        for dll, name, ordinal in self.imports():
            key = dll.lower()
            if key in self.own:
                continue
            if self.role == "test":
                continue
            if key not in self.allowed:
                if key not in reported:
                    self.fail(f"imports from {dll}, which is neither an allowed system DLL nor ours")
                    reported.add(key)
            elif name is None:
                self.fail(f"imports {dll} ordinal {ordinal}: system DLL ordinals differ between versions")
            elif name not in self.allowed[key]:
                self.fail(f"imports {dll}!{name}, not on the Windows Me allow-list")
        for dll in self.expect.get("imports_dlls", []):
            if dll.lower() not in {d.lower() for d, _, _ in self.imports()}:
                self.fail(f"does not import {dll}")

    # --- exports -------------------------------------------------------------------------------
    def check_exports(self):
        if "exports" not in self.expect:
            return
        table = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        actual = []
        if table is not None:
            actual = [(s.name.decode("ascii", "replace") if s.name else None, s.ordinal)
                      for s in table.symbols]
        wanted = [(e["name"], e["ordinal"]) for e in self.expect["exports"]]
        if sorted(actual, key=lambda e: e[1]) != sorted(wanted, key=lambda e: e[1]):
            self.fail(f"exports {actual}, expected exactly {wanted}")

    # --- resources -----------------------------------------------------------------------------
    def resources(self):
        """{(type, id, lang): bytes} with numeric types and ids as ints, named ones as str."""
        out = {}
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        if root is None:
            return out

        def key(entry):
            return str(entry.name) if entry.name is not None else entry.id

        for rtype in root.entries:
            for rid in rtype.directory.entries:
                for lang in rid.directory.entries:
                    data = lang.data.struct
                    blob = self.pe.get_data(data.OffsetToData, data.Size)
                    out[(key(rtype), key(rid), lang.id)] = blob
        return out

    @staticmethod
    def resource_type(name):
        if isinstance(name, int):
            return name
        return RESOURCE_TYPES.get(name.upper(), name)

    def check_resources(self):
        res = self.resources()
        lang = parse_int(self.expect.get("language", 0x0409))
        for type_name, ids in self.expect.get("resources", {}).items():
            rtype = self.resource_type(type_name)
            for rid in ids:
                rid = parse_int(rid) if not isinstance(rid, str) or rid[:1].isdigit() else rid
                if (rtype, rid, lang) not in res:
                    self.fail(f"no resource {type_name} {rid} in language 0x{lang:04x}")
        if self.expect.get("resources_exact"):
            wanted = set()
            for type_name, ids in self.expect.get("resources", {}).items():
                for rid in ids:
                    rid = parse_int(rid) if not isinstance(rid, str) or rid[:1].isdigit() else rid
                    wanted.add((self.resource_type(type_name), rid, lang))
            for extra in sorted(set(res) - wanted, key=str):
                if extra[0] == RESOURCE_TYPES["STRING"] or extra[0] == RESOURCE_TYPES["ICON"]:
                    continue  # string blocks and icon images are checked by content below
                self.fail(f"unexpected resource {extra}")
        # A file that carries some resources in other languages on purpose names them.
        also = {parse_int(x) for x in self.expect.get("other_languages", [])}
        for rtype, rid, rlang in res:
            if rlang != lang and rlang not in also:
                self.fail(f"resource {rtype} {rid} in language 0x{rlang:04x}, expected 0x{lang:04x}")
        for spec, size in self.expect.get("resource_sizes", {}).items():
            type_name, rid = spec.split("/")
            blob = res.get((self.resource_type(type_name), int(rid), lang))
            if blob is not None and len(blob) != size:
                self.fail(f"resource {spec} is {len(blob)} bytes, expected {size}")
        self.check_strings(res, lang)
        self.check_icon_groups(res, lang)
        self.check_dialogs(res, lang)
        self.check_version(res, lang)

    def check_strings(self, res, lang):
        wanted = {int(k): v for k, v in self.expect.get("strings", {}).items()}
        if "strings_from" in self.expect:
            wanted = strings_of_script(os.path.join(ROOT, self.expect["strings_from"]), lang)
        if not wanted:
            return
        actual = string_table(res, lang)
        if self.expect.get("strings_exact") and set(actual) != set(wanted):
            self.fail(f"string ids {sorted(actual)}, expected exactly {sorted(wanted)}")
        for sid, text in wanted.items():
            if actual.get(sid) != text:
                self.fail(f"string {sid} is {actual.get(sid)!r}, expected {text!r}")

    def check_icon_groups(self, res, lang):
        for gid, images in self.expect.get("icon_groups", {}).items():
            blob = res.get((RESOURCE_TYPES["GROUP_ICON"], int(gid), lang))
            if blob is None:
                self.fail(f"no icon group {gid}")
                continue
            _, _, count = struct.unpack_from("<HHH", blob, 0)
            actual = []
            for i in range(count):
                w, h, colours, _, _, _, _, image_id = struct.unpack_from("<BBBBHHIH", blob, 6 + 14 * i)
                image = res.get((RESOURCE_TYPES["ICON"], image_id, lang), b"")
                # The image's own header counts, whatever the group entry claims.
                bits = struct.unpack_from("<H", image, 14)[0] if len(image) >= 16 else None
                actual.append([w or 256, h or 256, colours, bits])
            if actual != images:
                self.fail(f"icon group {gid} holds {actual} (width, height, colours, bits), expected {images}")

    def check_dialogs(self, res, lang):
        for did, wanted in self.expect.get("dialogs", {}).items():
            blob = res.get((RESOURCE_TYPES["DIALOG"], int(did), lang))
            if blob is None:
                self.fail(f"no dialog {did}")
                continue
            try:
                actual = parse_dialog(blob)
            except (struct.error, UnicodeDecodeError) as e:
                self.fail(f"dialog {did} unreadable: {e}")
                continue
            for field, value in wanted.items():
                if field == "controls":
                    if len(actual["controls"]) != len(value):
                        self.fail(f"dialog {did} has {len(actual['controls'])} controls, expected {len(value)}")
                    for index, (got, exp) in enumerate(zip(actual["controls"], value)):
                        for cfield, cvalue in exp.items():
                            if got.get(cfield) != normalise(cvalue):
                                self.fail(f"dialog {did} control {index} {cfield} is {show(got.get(cfield))}, "
                                          f"expected {show(normalise(cvalue))}")
                elif actual.get(field) != normalise(value):
                    self.fail(f"dialog {did} {field} is {show(actual.get(field))}, expected {show(normalise(value))}")

    def check_version(self, res, lang):
        wanted = self.expect.get("version")
        if not wanted:
            return
        if (RESOURCE_TYPES["VERSION"], 1, lang) not in res:
            self.fail(f"no version resource 1 in language 0x{lang:04x}")
            return
        fixed = self.pe.VS_FIXEDFILEINFO[0] if getattr(self.pe, "VS_FIXEDFILEINFO", None) else None
        for field, value in wanted.get("fixed", {}).items():
            if field not in VERSION_FIXED_FIELDS:
                raise SystemExit(f"expectation: unknown fixed version field {field}")
            got = getattr(fixed, field, None)
            if got != parse_int(value):
                self.fail(f"version {field} is {show(got)}, expected {show(parse_int(value))}")
        tables, translations = [], []
        for info in getattr(self.pe, "FileInfo", []) or []:
            for block in info:
                if getattr(block, "Key", b"") == b"StringFileInfo":
                    tables.extend(block.StringTable)
                elif getattr(block, "Key", b"") == b"VarFileInfo":
                    for var in block.Var:
                        translations.extend(var.entry.values())
        names = [t.LangID.decode("ascii", "replace") for t in tables]
        if names != [wanted["string_table"]]:
            self.fail(f"version string tables {names}, expected [{wanted['string_table']!r}]")
        if tables:
            keys = [(k.decode("utf-8", "replace"), v.decode("utf-8", "replace"))
                    for k, v in tables[0].entries.items()]
            exp = [tuple(kv) for kv in wanted["strings"]]
            if keys != exp:
                self.fail(f"version strings {keys}, expected exactly, in order, {exp}")
        if "translation" in wanted:
            exp = "0x%04x 0x%04x" % tuple(parse_int(v) for v in wanted["translation"])
            if [t.lower() for t in translations] != [exp]:
                self.fail(f"version translation {translations}, expected [{exp!r}]")

    # --- release: stripped, debug information beside ----------------------------------------------
    def section_names(self):
        """Section names, long ones ("/4") read from the COFF string table as the linker wrote them."""
        fh = self.pe.FILE_HEADER
        strings = fh.PointerToSymbolTable + fh.NumberOfSymbols * 18
        names = []
        for section in self.pe.sections:
            name = section.Name.rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and name[1:].isdigit() and fh.PointerToSymbolTable:
                raw = self.pe.__data__[strings + int(name[1:]):strings + int(name[1:]) + 256]
                name = raw.split(b"\0", 1)[0].decode("ascii", "replace")
            names.append((name, section))
        return names

    def check_symbols(self, symbols_dir):
        sections = dict(self.section_names())
        debug = sorted(n for n in sections if n.startswith(".debug") or n.startswith(".zdebug"))
        if debug:
            self.fail(f"debug sections left in the binary: {', '.join(debug)}")
        link = sections.get(".gnu_debuglink")
        if link is None:
            self.fail("no .gnu_debuglink")
            return
        data = link.get_data()[:link.Misc_VirtualSize]
        name = data.split(b"\0", 1)[0].decode("ascii", "replace")
        crc_at = (len(name) + 1 + 3) & ~3
        (crc,) = struct.unpack_from("<I", data, crc_at)
        if name != os.path.basename(self.path) + ".debug":
            self.fail(f".gnu_debuglink names {name!r}, expected {os.path.basename(self.path) + '.debug'!r}")
        path = os.path.join(symbols_dir, name)
        try:
            with open(path, "rb") as f:
                blob = f.read()
        except OSError as e:
            self.fail(f"no debug information beside: {e}")
            return
        if zlib.crc32(blob) & 0xFFFFFFFF != crc:
            self.fail(f"{path} does not have the CRC that .gnu_debuglink gives (0x{crc:08x})")
        kept = dict(Checker(path, {}, self.allowed, self.own, self.role).section_names())
        for wanted in (".debug_info", ".debug_line"):
            if wanted not in kept:
                self.fail(f"{path} has no {wanted}")

    def run(self):
        self.check_structure()
        self.check_imports()
        self.check_exports()
        self.check_resources()
        return self.errors


def string_table(res, lang):
    """{id: text} of the string blocks among resources {(type, name, lang): bytes}."""
    actual = {}
    for (rtype, block, rlang), blob in res.items():
        if rtype != RESOURCE_TYPES["STRING"] or rlang != lang:
            continue
        offset = 0
        for index in range(16):
            (length,) = struct.unpack_from("<H", blob, offset)
            offset += 2
            if length:
                actual[(block - 1) * 16 + index] = blob[offset:offset + 2 * length].decode("utf-16-le")
            offset += 2 * length
    return actual


def strings_of_script(rc, lang):
    """The string table that the resource compiler makes of a resource script: the texts stand in
    the .rc alone, and the binary must carry exactly them."""
    rc = os.path.abspath(rc)
    folder = os.path.dirname(rc)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "strings.res")
        subprocess.run([WINDRES, "-O", "res", "-I", folder, "-i", rc, "-o", out], cwd=folder, check=True)
        with open(out, "rb") as f:
            data = f.read()
    res, at = {}, 0

    def name(at):
        (first,) = struct.unpack_from("<H", data, at)
        if first == 0xFFFF:
            return struct.unpack_from("<H", data, at + 2)[0], at + 4
        end = at
        while struct.unpack_from("<H", data, end)[0]:
            end += 2
        return data[at:end].decode("utf-16-le"), end + 2

    while at < len(data):
        size, header = struct.unpack_from("<II", data, at)
        rtype, p = name(at + 8)
        rid, p = name(p)
        p = (p + 3) & ~3
        (rlang,) = struct.unpack_from("<H", data, p + 6)
        res[(rtype, rid, rlang)] = data[at + header:at + header + size]
        at = (at + header + size + 3) & ~3
    return string_table(res, lang)


def normalise(value):
    return parse_int(value) if isinstance(value, str) and value.lower().startswith("0x") else value


def show(value):
    return f"0x{value:08x}" if isinstance(value, int) and value > 0xFFFF else repr(value)


def parse_dialog(blob):
    """DLGTEMPLATE or DLGTEMPLATEEX -> dict with the fields a resource script sets."""
    pos = 0

    def u16():
        nonlocal pos
        (v,) = struct.unpack_from("<H", blob, pos)
        pos += 2
        return v

    def s16():
        nonlocal pos
        (v,) = struct.unpack_from("<h", blob, pos)
        pos += 2
        return v

    def u32():
        nonlocal pos
        (v,) = struct.unpack_from("<I", blob, pos)
        pos += 4
        return v

    def sz_or_ord():
        nonlocal pos
        first = u16()
        if first == 0xFFFF:
            return u16()
        chars = []
        while first != 0:
            chars.append(first)
            first = u16()
        return "".join(map(chr, chars))

    def align():
        nonlocal pos
        pos = (pos + 3) & ~3

    d = {}
    extended = struct.unpack_from("<HH", blob, 0) == (1, 0xFFFF)
    d["extended"] = extended
    if extended:
        pos = 8  # dlgVer, signature, helpID
        d["exstyle"], d["style"] = u32(), u32()
    else:
        d["style"], d["exstyle"] = u32(), u32()
    count = u16()
    d["x"], d["y"], d["cx"], d["cy"] = s16(), s16(), s16(), s16()
    d["menu"], d["class"], d["caption"] = sz_or_ord(), sz_or_ord(), sz_or_ord()
    if d["style"] & 0x40:  # DS_SETFONT
        d["pointsize"] = u16()
        if extended:
            d["weight"] = u16()
            italic_charset = u16()
            d["italic"], d["charset"] = italic_charset & 0xFF, italic_charset >> 8
        d["font"] = sz_or_ord()
    controls = []
    for _ in range(count):
        align()
        c = {}
        if extended:
            pos += 4  # helpID
            c["exstyle"], c["style"] = u32(), u32()
        else:
            c["style"], c["exstyle"] = u32(), u32()
        c["x"], c["y"], c["cx"], c["cy"] = s16(), s16(), s16(), s16()
        c["id"] = struct.unpack("<i", struct.pack("<I", u32()))[0] if extended else s16()
        cls = sz_or_ord()
        builtin = {0x80: "button", 0x81: "edit", 0x82: "static", 0x83: "listbox", 0x84: "scrollbar",
                   0x85: "combobox"}
        c["class"] = builtin.get(cls, cls) if isinstance(cls, int) else cls.lower()
        c["text"] = sz_or_ord()
        extra = u16()
        pos += extra
        controls.append(c)
    d["controls"] = controls
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--allow", default=os.path.join(HERE, "win-me-imports.txt"))
    ap.add_argument("--expect", default=os.path.join(HERE, "pe-expect.json"))
    ap.add_argument("--role", choices=("product", "test"), default="product")
    ap.add_argument("--own", action="append", default=["patchkit.dll", "btnreg.dll"],
                    help="a DLL of ours that may be imported from (repeatable)")
    ap.add_argument("--list-imports", action="store_true")
    ap.add_argument("--symbols", metavar="DIR", help="released binaries: stripped, debug information in DIR")
    args = ap.parse_args()

    allowed = load_allow_list(args.allow)
    expectations = {}
    if os.path.exists(args.expect):
        with open(args.expect, encoding="utf-8") as f:
            expectations = {k.lower(): v for k, v in json.load(f).items() if not k.startswith("//")}
    own = {d.lower() for d in args.own}

    failed = 0
    for path in args.files:
        name = os.path.basename(path).lower()
        try:
            checker = Checker(path, expectations.get(name, {}), allowed, own, args.role)
        except (OSError, pefile.PEFormatError) as e:
            print(f"FAIL {path}: {e}")
            failed += 1
            continue
        if args.list_imports:
            for dll, func, ordinal in checker.imports():
                print(f"{path}: {dll}!{func if func else '#%d' % ordinal}")
            continue
        errors = checker.run()
        if args.symbols:
            checker.check_symbols(args.symbols)
        if errors:
            failed += 1
            print(f"FAIL {path}")
            for e in errors:
                print(f"  - {e}")
        else:
            detail = " (specific expectations)" if name in expectations else ""
            print(f"PASS {path}{detail}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
