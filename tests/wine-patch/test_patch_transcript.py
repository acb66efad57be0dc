#!/usr/bin/python3
"""Checks of tools/patch_transcript.py: the normalizations must hide only what they claim to."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import patch_transcript as pt  # noqa: E402


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)


class ShortNames(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        m = self.machine = self.tmp.name
        for name in ["CV Pictora Pro.exe", "CV Pictorial.exe", "cvipcopy.exe"]:
            write(os.path.join(m, "d", "Program Files", "CV Pictora Pro", name))
        os.makedirs(os.path.join(m, "d", "Program Data"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_host_rule_resolves_by_number_in_directory_order(self):
        cases = [
            ("D:\\PROGRA~1\\CVPICT~1\\CVPICT~1.EXE", "D:\\Program Data\\CV Pictora Pro\\CV Pictora Pro.exe"),
            ("D:\\PROGRA~2\\CVPICT~1\\CVPICT~1.EXE", "D:\\Program Files\\CV Pictora Pro\\CV Pictora Pro.exe"),
            ("D:\\PROGRA~2\\CVPICT~1\\CVPICT~2.EXE", "D:\\Program Files\\CV Pictora Pro\\CV Pictorial.exe"),
            ("D:\\progra~2\\cvpict~1\\cvipcopy.exe", "D:\\Program Files\\CV Pictora Pro\\cvipcopy.exe"),
            ("D:\\PROGRA~3\\x.exe", None),
            ("D:\\PROGRA~2\\CVPICT~1\\CVPICT~1.DLL", None),
        ]
        # "Program Data" has no folder of that name: only the first case's folder must exist.
        os.makedirs(os.path.join(self.machine, "d", "Program Data", "CV Pictora Pro"))
        write(os.path.join(self.machine, "d", "Program Data", "CV Pictora Pro", "CV Pictora Pro.exe"))
        for short, long in cases:
            with self.subTest(short=short):
                self.assertEqual(pt.host_resolve(self.machine, short), long)

    def test_registry_size_is_kept_unless_it_is_the_short_text_plus_nul(self):
        resolver = {"D:\\PROGRA~1\\a.exe": "D:\\Program Files\\a.exe"}.get
        base = 'set HKEY_LOCAL_MACHINE\\Software\\X "v" = REG_SZ "D:\\PROGRA~1\\a.exe 7" '
        self.assertEqual(pt.normalize_registry(base + "(20 bytes)", resolver),
                         'set HKEY_LOCAL_MACHINE\\Software\\X "v" = REG_SZ "D:\\Program Files\\a.exe 7" (text + NUL)')
        # Stored without its terminating zero: the size stays visible and differs.
        self.assertTrue(pt.normalize_registry(base + "(19 bytes)", resolver).endswith("(19 bytes)"))
        # An unresolvable short path is marked, never passed off as resolved.
        self.assertIn("(unresolved)", pt.normalize_registry(base.replace("PROGRA~1", "PROGRA~9") + "(20 bytes)",
                                                             resolver))
        # Values without short paths are untouched.
        plain = 'set HKEY_LOCAL_MACHINE\\Software\\X "v" = REG_SZ "CV Copy" (8 bytes)'
        self.assertEqual(pt.normalize_registry(plain, resolver), plain)


class WineSide(unittest.TestCase):
    def test_file_changes_and_ignored_names(self):
        with tempfile.TemporaryDirectory() as tmp:
            before, after = os.path.join(tmp, "b"), os.path.join(tmp, "a")
            write(before, "C:\\windows\\inf\\sti.inf\t1\nD:\\gone.txt\t2\nD:\\same\t3\nD:\\log\\pictora.log\t4\n")
            write(after, "C:\\windows\\inf\\sti.inf\t9\nD:\\same\t3\nD:\\new\tdir\nD:\\log\\pictora.log\t5\n"
                         "C:\\harness\\boxes.txt\t6\n")
            got = pt.file_changes(before, after, [r"^C:\\harness\\", r"\\pictora\.log$"])
        self.assertEqual(sorted(got), ["changed C:\\windows\\inf\\sti.inf", "created D:\\new (folder)",
                                       "deleted D:\\gone.txt"])

    def test_buttons_registered_are_the_values_the_run_set_as_on_the_host(self):
        key = "HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons"
        kept = f'{key}\\CV7400c_COPY "LaunchName" = REG_SZ "CV Copy" (8 bytes)'
        with tempfile.TemporaryDirectory() as tmp:
            before, after = os.path.join(tmp, "b"), os.path.join(tmp, "a")
            write(before, kept + "\n")
            write(after, kept + f'\n{key}\\CV7400c_SCAN "LaunchName" = REG_SZ "CV Pictora Pro" (15 bytes)\n')
            changes, values = pt.registry_changes(before, after)
        # A button an earlier run registered and this one left as it was is no registration of this run.
        self.assertEqual(pt.buttons_registered(values), ['CV7400c_SCAN: LaunchName="CV Pictora Pro"'])
        self.assertEqual(pt.buttons_registered(pt.report_values(changes)),
                         pt.buttons_registered(values))

    def test_run_comes_from_the_programs_thread_and_status_changes_only(self):
        relay = [
            '0030:Call user32.SendMessageA(00010020,00000402,00000063,00000000) ret=7bc00000',
            '0024:Call user32.SendMessageA(00010022,00000401,00000000,00fa0000) ret=00401000',
            '0024:Call gdi32.TextOutA(00000010,0000000f,0000000a,00440000 "Updating...",0000000b) ret=00401000',
            '0024:Call gdi32.TextOutA(00000010,0000000f,0000000a,00440000 "Updating...",0000000b) ret=00401000',
            '0024:Call user32.MessageBoxA(00010020,00440000 "Hello",00440010 "Setup",00000041) ret=00401000',
            '0024:Call user32.SendMessageA(00010022,00000402,00000001,00000000) ret=00401000',
            '0024:Call gdi32.TextOutA(00000010,0000000f,0000000a,00440000 "Setup is complete. x",00000012) ret=0',
        ]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "relay.log")
            write(path, "\n".join(relay) + "\n")
            run = pt.relay_run(path, ['owner=dialog flags=0x41 caption="Setup" text="Hello" -> IDOK', "second"])
        self.assertEqual(run, ["progress range 0..250", 'status "Updating..."',
                               'msgbox owner=dialog flags=0x41 caption="Setup" text="Hello" -> IDOK',
                               "progress pos 1", 'status "Setup is complete."', "msgbox second"])


class HostSide(unittest.TestCase):
    def test_report_sections_and_run(self):
        report = "\n".join([
            "program E:\\PATCH\\mepatch.exe", "run:", "  progress range 0..250",
            '  msgbox owner=dialog flags=0x41 caption="Setup" text="a:" -> IDCANCEL', "changes:",
            "  files: none", "  registry:", '    set HKEY_LOCAL_MACHINE\\Software\\X "v" = REG_DWORD 0x00000001',
            "  libraries loaded:", '    "E:\\PATCH\\resxlat.dll" -> E:\\PATCH\\resxlat.dll', "  restart: none",
            "exit status: 0"]) + "\n"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "r")
            write(path, report)
            got = pt.host_report(path, tmp)
        self.assertEqual(got.splitlines()[:6], [
            "run:", "  progress range 0..250", '  msgbox owner=dialog flags=0x41 caption="Setup" text="a:" -> IDCANCEL',
            "exit status: 0", "files: none", "registry:"])
        self.assertIn('  set HKEY_LOCAL_MACHINE\\Software\\X "v" = REG_DWORD 0x00000001', got)


    def test_only_the_windows_folder_of_a_program_started_loses_its_case(self):
        got = pt.normalized_sections({"programs started": [
            '"C:\\windows\\system\\STIMON.EXE -q" show=8', '"D:\\windows\\x.exe" show=1',
            '"C:\\WINDOWSX\\y.exe" show=1', '""C:\\windows\\SYSTEM\\STIMON.EXE" -q" show=8',
            '""D:\\windows\\x.exe" -q" show=8', '"""C:\\windows\\x.exe" show=8']},
            lambda p: None)["programs started"]
        self.assertEqual(got, ['"C:\\WINDOWS\\system\\STIMON.EXE -q" show=8', '"D:\\windows\\x.exe" show=1',
                               '"C:\\WINDOWSX\\y.exe" show=1', '""C:\\WINDOWS\\SYSTEM\\STIMON.EXE" -q" show=8',
                               '""D:\\windows\\x.exe" -q" show=8', '"""C:\\windows\\x.exe" show=8'])


class InstallerSection(unittest.TestCase):
    """The buttons the library recorded, read the same way from a host report and a Wine dump."""
    KEY = "HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons"
    REPORT = "\n".join([
        "program E:\\PATCH\\mepatch.exe", "run:", "changes:", "  files: none", "  registry:",
        f'    set {KEY} "Refreshes" = REG_DWORD 0x00000001',
        f'    set {KEY}\\B "Extra" = REG_SZ "x" (2 bytes)',
        f'    set {KEY}\\B "LaunchName" = REG_SZ "CV Copy" (8 bytes)',
        f'    set {KEY}\\B "LaunchKind" = REG_DWORD 0x00000002',
        '    set HKEY_LOCAL_MACHINE\\Software\\Other\\B "LaunchKind" = REG_DWORD 0x00000009',
        "  windows closed: none", "  driver updates: none", "  restart: none", "exit status: 0"]) + "\n"
    WANT = ['B: LaunchKind=2 LaunchName="CV Copy" Extra="x"', "Refreshes=1"]

    def test_host_report_and_wine_dump_give_the_same_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "r")
            write(path, self.REPORT)
            lines = pt.host_report(path, tmp).splitlines()
            shown = pt.installer_report(path).splitlines()
            dump = os.path.join(tmp, "dump")
            write(dump, "".join(f'{l[len("    set "):]}\n' for l in self.REPORT.splitlines() if l.startswith("    set ")))
            _, values = pt.registry_changes(None, dump)
        at = lines.index("buttons registered:")
        self.assertEqual(lines[at + 1:at + 3], ["  " + w for w in self.WANT])
        self.assertEqual(lines[at + 3], "driver updates: none")
        self.assertEqual(pt.buttons_registered(values), self.WANT)
        # The main job's view: the report as it is, the section just before the driver updates.
        at = shown.index("  buttons registered:")
        self.assertEqual(shown[:at], self.REPORT.splitlines()[:at])
        self.assertEqual(shown[at + 1:], ["    " + w for w in self.WANT] + self.REPORT.splitlines()[at:])


class Summary(unittest.TestCase):
    """The main job's last line: what the run did, counted from the transcript."""
    BOX = 'msgbox owner=dialog flags={} caption="{}" text="{}" -> {}'
    WELCOME = BOX.format("0x41", "Setup", "This program updates your CV Scanning Software.", "IDOK")
    RESTART = BOX.format("0x44", "Setup", "The computer must be shut down and restarted for this change to take "
                         "effect.", "IDNO")

    def form(self, run, status, **sections):
        return pt.form(run, status, {k.replace("_", " "): v for k, v in sections.items()})

    def test_a_complete_run(self):
        text = self.form([self.WELCOME, "progress pos 250", self.RESTART], "0",
                         files=["created D:\\A\\cvkwiamd.dll", "changed D:\\A\\cvkcollab.dll", "deleted C:\\x"],
                         registry=['set HKEY_LOCAL_MACHINE\\Software\\Corvane\\Button Manager\\Registered '
                                   'Applications "CV Copy" = REG_SZ "x" (2 bytes)',
                                   'set HKEY_LOCAL_MACHINE\\Software\\Patchwell\\Buttons "Refreshes" = REG_DWORD 1'],
                         programs_started=['"S -q" show=8', '"S" show=1'],
                         windows_closed=['class="KestrelClass" title=""'],
                         buttons_registered=["CV7400c_COPY: LaunchKind=2", "CV7400c_FAX: LaunchKind=1", "Refreshes=1"],
                         driver_updates=['hwid="A" -> FALSE err=?', 'hwid="B" -> TRUE'])
        self.assertEqual(pt.summary(text), "2 files copied, still-image monitor stopped and restarted, application "
                         "window closed, 1 Button Manager value written, 2 buttons registered, driver updated, "
                         "restart declined, exit status 0\n")

    def test_a_stop_names_its_own_box_not_the_reason_after_it(self):
        problem = self.BOX.format("0x10", "Setup Error", "Error adding registry.", "IDOK")
        stop = self.BOX.format("0x10", "Adapter Error", "Fatal Error. Setup is unable to continue", "IDOK")
        reason = self.BOX.format("0x10", "Setup Error", "Device not connected.", "IDOK")
        text = self.form([self.WELCOME, problem, problem, stop, reason], "-1",
                         driver_updates=['hwid="A" -> FALSE err=?'])
        self.assertEqual(pt.summary(text), 'stopped by the box "Adapter Error": "Fatal Error. Setup is unable to '
                         'continue", 0 files copied, 0 Button Manager values written, 0 buttons registered, driver '
                         'not updated, 2 problems reported, exit status -1\n')

    def test_cancel_and_a_forced_restart(self):
        cancel = self.BOX.format("0x41", "Setup", "This program updates your CV Scanning Software.", "IDCANCEL")
        self.assertTrue(pt.summary(self.form([cancel], "0")).startswith("cancelled at the welcome prompt, 0 files"))
        forced = self.form([self.WELCOME, self.RESTART.replace("IDNO", "IDYES")], "0", restart=["flags=6"])
        self.assertIn("restart forced, exit status 0", pt.summary(forced))


if __name__ == "__main__":
    unittest.main()
