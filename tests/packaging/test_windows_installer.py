"""The Windows installer, run under Wine in a prefix of its own: silent installs per user and per
machine, the uninstaller removing the program, its shortcut and its launch-at-login entries while
keeping the browser profile unless asked, and both refusing to run while the program does.

Environment (set by CTest): QV_INSTALLER, the installer to test; QV_PROGRAM, the program it
packages; QV_BUILT_PROGRAM, the build's program that copy was made from; QV_MUTEX_HOLDER, a Windows program that holds the client's single-instance mutex while
its standard input stays open (run with the argument "hold"); QV_WEBVIEW2_LOADER, the WebView2Loader.dll the installer
ships beside the program.
"""
import contextlib
import os
import re
import shutil
import time
import unittest

from windows_prefix import (APP_ID, APPROVAL_KEY, EXE, HIVES, LOADER, PRODUCT, RUN_KEY,
                            UNINSTALL_KEY, Wine, resources, sha256)


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.installer = os.environ.get("QV_INSTALLER", "")
        if not cls.installer:
            raise unittest.SkipTest("QV_INSTALLER is not set")
        cls.wine = Wine()

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()

    def install(self, *args):
        code = self.wine.run(self.wine.windows(self.installer), "/S", *args)
        self.wine.wait_idle()
        return code

    def uninstall(self, hive, *extra):
        """Runs the uninstaller the way the system's uninstall list would, silently."""
        command = self.wine.reg_values(hive, UNINSTALL_KEY)["UninstallString"]
        m = re.fullmatch(r'"([^"]+)"(.*)', command)
        self.assertIsNotNone(m, command)
        code = self.wine.run(m.group(1), *m.group(2).split(), "/S", *extra)
        self.wine.wait_idle()
        return code

    def launch_at_login_written(self, hives, exe_windows_path):
        """The entries the program writes when it switches launch at login on, plus a foreign
        Run value that must survive."""
        entries = {}
        for hive in hives:
            entries[(hive, RUN_KEY)] = {PRODUCT: f'"{exe_windows_path}" ', "Other": r'"C:\other.exe"'}
            entries[(hive, APPROVAL_KEY)] = {PRODUCT: b"\x02" + b"\x00" * 11}
        self.wine.import_reg(entries)
        for hive in hives:
            self.assertIn(PRODUCT, self.wine.reg_values(hive, RUN_KEY))

    def make_profile(self):
        profile = os.path.join(self.wine.local_appdata, APP_ID, "EBWebView", "Default")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "Cookies"), "wb") as f:
            f.write(b"signed in")
        return os.path.join(self.wine.local_appdata, APP_ID)

    def assert_installed(self, folder, shortcut, hive):
        exe = os.path.join(folder, EXE)
        self.assertTrue(os.path.isfile(exe), exe)
        if os.environ.get("QV_PROGRAM"):
            self.assertEqual(sha256(exe), sha256(os.environ["QV_PROGRAM"]))
        if os.environ.get("QV_BUILT_PROGRAM"):
            # The shipped copy is stripped; it keeps every resource of the build (icon group,
            # version record, manifest) byte for byte.
            self.assertEqual(resources(exe), resources(os.environ["QV_BUILT_PROGRAM"]))
        self.assertTrue(os.path.isfile(os.path.join(folder, "uninstall.exe")))
        # The engine's loader, which the program loads from its own folder only.
        loader = os.path.join(folder, LOADER)
        self.assertTrue(os.path.isfile(loader), loader)
        if os.environ.get("QV_WEBVIEW2_LOADER"):
            self.assertEqual(sha256(loader), sha256(os.environ["QV_WEBVIEW2_LOADER"]))
        with open(shortcut, "rb") as f:
            self.assertIn(EXE.encode("utf-16-le"), f.read(), "the shortcut does not start the program")
        entry = self.wine.reg_values(hive, UNINSTALL_KEY)
        self.assertEqual(entry["DisplayName"], PRODUCT)
        self.assertEqual(entry["DisplayVersion"], "1.3.0")
        other = "HKLM" if hive == "HKCU" else "HKCU"
        self.assertIsNone(self.wine.reg_values(other, UNINSTALL_KEY))

    def assert_removed(self, folder, shortcut):
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.isdir(folder) else folder)
        self.assertFalse(os.path.exists(shortcut))
        for hive in HIVES:
            self.assertIsNone(self.wine.reg_values(hive, UNINSTALL_KEY))
            run_values = self.wine.reg_values(hive, RUN_KEY) or {}
            self.assertNotIn(PRODUCT, run_values, hive)
            self.assertNotIn(PRODUCT, self.wine.reg_values(hive, APPROVAL_KEY) or {}, hive)

    def test_per_user_install_and_uninstall_keeps_the_profile(self):
        folder = os.path.join(self.wine.local_appdata, "Programs", PRODUCT)
        shortcut = self.wine.unix("users", self.wine.user, "AppData", "Roaming", "Microsoft", "Windows",
                                  "Start Menu", "Programs", PRODUCT + ".lnk")
        self.assertEqual(self.install("/CurrentUser"), 0)
        self.assert_installed(folder, shortcut, "HKCU")

        exe = rf"C:\users\{self.wine.user}\AppData\Local\Programs\{PRODUCT}\{EXE}"
        self.launch_at_login_written(("HKCU", "HKLM"), exe)
        profile = self.make_profile()

        self.assertEqual(self.uninstall("HKCU"), 0)
        self.assert_removed(folder, shortcut)
        for hive in HIVES:
            self.assertIn("Other", self.wine.reg_values(hive, RUN_KEY), hive)
        self.assertTrue(os.path.isfile(os.path.join(profile, "EBWebView", "Default", "Cookies")))
        shutil.rmtree(profile)

    def test_per_machine_install_and_uninstall_removing_the_profile(self):
        folder = self.wine.unix("Program Files", PRODUCT)
        shortcut = self.wine.unix("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                  PRODUCT + ".lnk")
        self.assertEqual(self.install("/AllUsers"), 0)
        self.assert_installed(folder, shortcut, "HKLM")

        self.launch_at_login_written(("HKLM",), rf"C:\Program Files\{PRODUCT}\{EXE}")
        profile = self.make_profile()

        self.assertEqual(self.uninstall("HKLM", "/RemoveProfile"), 0)
        self.assert_removed(folder, shortcut)
        self.assertFalse(os.path.exists(profile))
        self.assertTrue(os.path.isdir(self.wine.local_appdata))

    def test_neither_runs_while_the_program_does(self):
        holder_exe = os.environ.get("QV_MUTEX_HOLDER", "")
        if not holder_exe:
            self.skipTest("QV_MUTEX_HOLDER is not set")
        folder = os.path.join(self.wine.local_appdata, "Programs", PRODUCT)
        folder_windows = rf"C:\users\{self.wine.user}\AppData\Local\Programs\{PRODUCT}"
        # While the holder runs, the prefix never goes idle: these calls wait for their own
        # process only. The uninstaller runs in place (_?=) so that its exit code is its own.
        with self.running_program(holder_exe):
            self.assertEqual(self.wine.run(self.wine.windows(self.installer), "/S", "/CurrentUser"), 2)
        self.assertFalse(os.path.exists(folder))

        self.assertEqual(self.install("/CurrentUser"), 0)
        with self.running_program(holder_exe):
            code = self.wine.run(folder_windows + r"\uninstall.exe", "/S", "/CurrentUser",
                                 "_?=" + folder_windows)
            self.assertEqual(code, 2)
        self.assertTrue(os.path.isfile(os.path.join(folder, EXE)))
        self.assertIsNotNone(self.wine.reg_values("HKCU", UNINSTALL_KEY))

        self.assertEqual(self.uninstall("HKCU"), 0)
        self.assertFalse(os.path.exists(folder))

    def test_installs_without_the_webview2_runtime(self):
        # Wine has no runtime: the warning (a message box, skipped by a silent run) must not stop
        # the installation.
        folder = os.path.join(self.wine.local_appdata, "Programs", PRODUCT)
        self.assertEqual(self.install("/CurrentUser"), 0)
        self.assertTrue(os.path.isfile(os.path.join(folder, EXE)))
        self.assertTrue(os.path.isfile(os.path.join(folder, LOADER)))
        self.assertEqual(self.uninstall("HKCU"), 0)
        self.assertFalse(os.path.exists(folder))

    @contextlib.contextmanager
    def running_program(self, holder_exe):
        holder = self.wine.start(self.wine.windows(holder_exe), "hold")
        try:
            self.assertTrue(self.wait_for_mutex(holder_exe), "the holder never took the mutex")
            yield
        finally:
            holder.stdin.close()
            holder.wait(120)
            self.wine.wait_idle()

    def wait_for_mutex(self, holder_exe):
        """True once the holder's mutex exists, as a probe sees it."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.wine.run(self.wine.windows(holder_exe), "probe") == 3:
                return True
            time.sleep(0.2)
        return False

if __name__ == "__main__":
    unittest.main()
