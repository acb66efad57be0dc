#!/usr/bin/python3
"""Checks of tests/wine-patch/plan.py: what the Wine side cannot stage is refused with the reason,
never passed over; what it can is planned as the host runs it."""
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plan  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXAMPLE = os.path.join(ROOT, "examples", "machine")


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)


class Plan(unittest.TestCase):
    BASE = ["program = E:\\PATCH\\mepatch.exe", "windows = C:\\WINDOWS", "version = winme", "langid = 1033",
            "box = welcome | Setup | *", "answer = welcome: IDOK", "window = KestrelClass||closes-after-polls 2"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.dist = os.path.join(self.dir, "dist")
        write(os.path.join(self.dist, "resxlat.dll"))
        write(os.path.join(self.dir, "machine", "e", "PATCH", "mepatch.exe"), "sample")
        stimon = os.path.join("machine", "c", "WINDOWS", "SYSTEM", "STIMON.EXE")
        os.makedirs(os.path.dirname(os.path.join(self.dir, stimon)))
        shutil.copy(os.path.join(EXAMPLE, stimon), os.path.join(self.dir, stimon))

    def tearDown(self):
        self.tmp.cleanup()

    def run_plan(self, settings=(), registry="", files=None, replace=None):
        lines = [s for s in self.BASE if not replace or s.split(" = ")[0] not in replace] + list(settings)
        write(os.path.join(self.dir, "settings.ini"), "\n".join(lines) + "\n")
        write(os.path.join(self.dir, "registry.reg"), "REGEDIT4\n\n" + registry)
        for rel, text in (files or {}).items():
            write(os.path.join(self.dir, "machine", rel), text)
        refused, out = plan.plan(self.dir, EXAMPLE, root=True, dist=self.dist)
        return refused, dict(line.split("=", 1) for line in out if not line.startswith(("drive=", "missing=",
                                                                                          "readonly=", "cfile=")))

    def test_the_example_settings_are_planned_as_the_host_runs_them(self):
        refused, got = self.run_plan(registry='[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]\n'
                                              '"newdev.USB\\\\VID_0C5E&PID_0917"="ok"\n')
        self.assertEqual(refused, [])
        self.assertEqual(got, {"program": "E:\\PATCH\\mepatch.exe", "version": "winme", "locale": "en_US.UTF-8",
                               "pictora": "plain", "newdev": "real", "cwd": "E:\\PATCH"})

    def test_settings_the_wine_side_honours(self):
        cases = [
            (["langid = 1031"], ["langid"], ("locale", "de_DE.UTF-8")),
            (["version = win98se"], ["version"], ("version", "win98")),
            (["window = KestrelClass||never"], ["window"], ("pictora", "stubborn")),
            (["window = KestrelClass||never", "window = KestrelFrame|CV Pictora Pro|never"], ["window"],
             ("pictora", "runningstubborn")),
            (["window = none"], ["window"], ("pictora", "none")),
            (["window = KestrelClass|Untitled - CV Pictora|closes-after-polls 1"], ["window"],
             ("pictora-title", "Untitled - CV Pictora")),
            (["current-folder = C:\\"], [], ("cwd", "C:\\")),
        ]
        for settings, replace, (key, value) in cases:
            with self.subTest(settings=settings):
                refused, got = self.run_plan(settings, replace=replace)
                self.assertEqual(refused, [])
                self.assertEqual(got[key], value)
        refused, got = self.run_plan(registry='[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]\n'
                                              '"newdev.USB\\\\VID_0C5E&PID_0917"="fail 1004"\n'
                                              '"btnreg.RefreshSTIMON"="fail"\n')
        self.assertEqual((refused, got["newdev"]), ([], "standin"))

    def test_what_the_wine_side_cannot_stage_is_refused_with_the_reason(self):
        cases = [
            ({"settings": ["later-setting = 1"]}, "does not stage this setting"),
            ({"settings": ["current-folder = D:\\"]}, "not a drive of the machine"),
            ({"settings": ["windows = D:\\WIN"], "replace": ["windows"]}, "prefix's Windows folder"),
            ({"settings": ["langid = 1078"], "replace": ["langid"]}, "no Unix locale"),
            ({"settings": ["program = C:\\mepatch.exe"], "replace": ["program"]}, "drive of the run"),
            ({"settings": ["program = E:\\PATCH\\setup.exe"], "replace": ["program"]}, "has no setup.exe"),
            ({"settings": [], "replace": ["program"]}, "no program"),
            ({"settings": ["window = Other|Untitled|never"], "replace": ["window"]}, "only the scanning"),
            ({"settings": ["window = KestrelFrame|CV Pictora Pro|never"], "replace": ["window"]}, "without KestrelClass"),
            ({"registry": '[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]\n"CopyFileA.cv74sti.inf"="fail"\n'},
             "real Win32 call cannot be made to fail"),
            ({"registry": '[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]\n"GetWindowsDirectoryA"="fail"\n'},
             "real Win32 call cannot be made to fail"),
            ({"registry": '[HKEY_LOCAL_MACHINE\\Software\\Stand-ins]\n"other.Thing"="fail"\n'}, "no stand-in"),
            ({"files": {"e/PATCH/resxlat.dll": "HOSTWIN-MODULE libmarkedtexts.so\n"}}, "does not make"),
            ({"files": {"c/WINDOWS/SYSTEM/kernel32.dll": "changed"}}, "differs from the example machine's"),
        ]
        for kwargs, why in cases:
            with self.subTest(kwargs=kwargs):
                refused, _ = self.run_plan(**kwargs)
                self.assertTrue(any(why in r for r in refused), refused)
                for rel in (kwargs.get("files") or {}):
                    os.remove(os.path.join(self.dir, "machine", rel))


if __name__ == "__main__":
    unittest.main()
