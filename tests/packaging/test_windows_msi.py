"""The Windows Installer package, run under Wine in a prefix of its own with a desktop: a silent
per-machine install (Program Files, the Start-menu shortcut, the entry in Programs and Features
with the product's icon and version) that warns in its log without a WebView2 Runtime, the
installed program starting, a newer package (or the same version built again) replacing the
older one (and an older one refusing to replace it), and a silent uninstall that removes the files and the program's launch-at-login
entries while the users' browser profiles and every other Run value stay.

Environment (set by CTest): QV_MSI, the package; QV_MSI_STAGING, the folder it was built from (the
test builds a newer package from a copy of it, as the build does); QV_PROGRAM and
QV_WEBVIEW2_LOADER, the program and the loader the NSIS installer ships; QV_FAKE_ENGINE_LOADER,
the tests' WebView2Loader.dll, which the installed program is started against; QV_START_URL, the
address the program opens; QV_SOURCE_DIR.
"""
import json
import os
import re
import shutil
import subprocess
import time
import unittest

from windows_prefix import (APP_ID, APPROVAL_KEY, EXE, HIVES, LOADER, PRODUCT, RUN_KEY,
                            UNINSTALL_ROOT, Wine, sha256)

PRODUCTS_KEY = r"Software\Classes\Installer\Products"
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
NO_RUNTIME_WARNING = "WebView2 Runtime is not installed on this computer"
ERROR_INSTALL_FAILURE = 1603
# The product code Windows Installer names to a package it removes for an upgrade.
UPGRADING_PRODUCT = "{5B0E3C2A-7F0D-4C59-9E0B-2A6C1F7E9D41}"


class MsiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.msi = os.environ.get("QV_MSI", "")
        if not cls.msi:
            raise unittest.SkipTest("QV_MSI is not set")
        cls.wine = Wine(desktop=True)

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()

    def msiexec(self, *args):
        """Runs msiexec silently with a full log; (exit code, the log's text)."""
        log = os.path.join(self.wine.tmp, "msiexec.log")
        if os.path.exists(log):
            os.remove(log)
        code = self.wine.run("msiexec", *args, "/qn", "/l*v", self.wine.windows(log))
        with open(log, "rb") as f:
            return code, f.read().decode("latin-1")

    def products(self):
        """{product code: its entry in Programs and Features} of every installed package of ours."""
        tree = self.wine.reg_tree("HKLM", UNINSTALL_ROOT) or {}
        prefix = UNINSTALL_ROOT.lower() + "\\"
        return {key[len(prefix):].upper(): values for key, values in tree.items()
                if key.startswith(prefix) and values.get("DisplayName") == PRODUCT}

    def only_product(self):
        products = self.products()
        self.assertEqual(len(products), 1, products)
        return next(iter(products.items()))

    def log_property(self, log, name):
        m = re.search(rf"^Property\(S\): {name} = (.*?)\r?$", log, re.M)
        self.assertIsNotNone(m, name)
        return m.group(1)

    def unix(self, windows_path):
        self.assertTrue(windows_path.upper().startswith("C:\\"), windows_path)
        return self.wine.unix(*[p for p in windows_path[3:].split("\\") if p])

    def build_package(self, version):
        """A package of the same product (with a product code of its own) at that version, built
        from a copy of the build's staging folder by the build's own script."""
        staging = os.path.join(self.wine.tmp, "staging-" + version)
        shutil.copytree(os.environ["QV_MSI_STAGING"], staging)
        out = os.path.join(self.wine.tmp, f"newer-{version}.msi")
        script = os.path.join(os.environ["QV_SOURCE_DIR"], "packaging", "windows", "build-msi.sh")
        subprocess.run(["sh", script, staging, version, PRODUCT, out], check=True, timeout=300,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return out

    def assert_files(self, folder):
        self.assertEqual(sorted(os.listdir(folder)), sorted([EXE, LOADER]))
        # The same files as the NSIS installer's.
        if os.environ.get("QV_PROGRAM"):
            self.assertEqual(sha256(os.path.join(folder, EXE)), sha256(os.environ["QV_PROGRAM"]))
        if os.environ.get("QV_WEBVIEW2_LOADER"):
            self.assertEqual(sha256(os.path.join(folder, LOADER)),
                             sha256(os.environ["QV_WEBVIEW2_LOADER"]))

    def start_installed_program(self, folder, exe_windows):
        """Starts the installed program against the tests' engine loader until it has opened its
        page and switched launch at login on; then ends it."""
        fake = os.environ.get("QV_FAKE_ENGINE_LOADER", "")
        if not fake:
            return
        shutil.copyfile(fake, os.path.join(folder, LOADER))
        log = os.path.join(self.wine.tmp, "engine.jsonl")
        program = self.wine.start(exe_windows, env={"QV_FAKE_WEBVIEW2_LOG": self.wine.windows(log)})
        try:
            start_url = os.environ.get("QV_START_URL", "https://127.0.0.1:8443/desktop-login")
            deadline = time.monotonic() + 90
            opened = enabled = False
            while time.monotonic() < deadline and not (opened and enabled):
                self.assertIsNone(program.poll(), "the installed program ended")
                if not opened and os.path.exists(log):
                    with open(log, encoding="utf-8", errors="replace") as f:
                        events = [json.loads(line) for line in f if line.strip().endswith("}")]
                    opened = any(e.get("event") == "navigation_completed" and
                                 e.get("url") == start_url for e in events)
                if opened and not enabled:
                    run = {**(self.wine.reg_values("HKLM", RUN_KEY) or {}),
                           **(self.wine.reg_values("HKCU", RUN_KEY) or {})}
                    enabled = run.get(PRODUCT) == f'"{exe_windows}" '
                time.sleep(0.3)
            self.assertTrue(opened, "the installed program never opened " + start_url)
            self.assertTrue(enabled, "the installed program never switched launch at login on")
        finally:
            program.kill()
            program.wait(60)
            program.stdin.close()

    def test_install_start_upgrade_uninstall(self):
        folder = self.wine.unix("Program Files", PRODUCT)
        exe_windows = rf"C:\Program Files\{PRODUCT}\{EXE}"

        # Without a runtime: a warning in the log, and the installation all the same.
        code, log = self.msiexec("/i", self.wine.windows(self.msi))
        self.assertEqual(code, 0, log[-3000:])
        self.assertIn(NO_RUNTIME_WARNING, log)
        self.assert_files(folder)
        self.assertEqual(self.log_property(log, "ALLUSERS"), "1")
        # Where Windows Installer puts the Start menu of a per-machine package (every user's on
        # Windows; Wine resolves it to the installing user's).
        shortcut = os.path.join(self.unix(self.log_property(log, "ProgramMenuFolder")),
                                PRODUCT + ".lnk")
        with open(shortcut, "rb") as f:
            self.assertIn(EXE.encode("utf-16-le"), f.read(), "the shortcut does not start the program")
        first_code, entry = self.only_product()
        self.assertEqual(entry["DisplayVersion"], "1.3.0")
        self.assertEqual(entry["Publisher"], "pinecourt")
        self.assertEqual(entry["InstallLocation"].rstrip("\\"), rf"C:\Program Files\{PRODUCT}")
        self.assertEqual(entry["UninstallString"].upper(), f"MSIEXEC.EXE /X{first_code}")
        published = [v for v in (self.wine.reg_tree("HKLM", PRODUCTS_KEY) or {}).values()
                     if v.get("ProductName") == PRODUCT]
        self.assertEqual(len(published), 1)
        with open(os.path.join(os.environ["QV_SOURCE_DIR"], "icons", "icon.ico"), "rb") as f:
            with open(self.unix(published[0]["ProductIcon"]), "rb") as icon:
                self.assertEqual(icon.read(), f.read(), "Programs and Features shows another icon")

        # The same version built again replaces the installed package rather than joining it.
        code, log = self.msiexec("/i", self.wine.windows(self.build_package("1.3.0")))
        self.assertEqual(code, 0, log[-3000:])
        rebuilt_code, entry = self.only_product()
        self.assertNotEqual(rebuilt_code, first_code)
        self.assert_files(folder)

        # The program writes its own Run entry; the user's and the approval values are what it
        # writes elsewhere; "Other" belongs to another program.
        self.start_installed_program(folder, exe_windows)
        entries = {}
        for hive in HIVES:
            entries[(hive, RUN_KEY)] = {PRODUCT: f'"{exe_windows}" ', "Other": r'"C:\other.exe"'}
            entries[(hive, APPROVAL_KEY)] = {PRODUCT: b"\x02" + b"\x00" * 11}
        # A runtime now, as the 32-bit view of the machine's registry has it.
        entries[("HKLM", r"SOFTWARE\WOW6432Node" + "\\" + WEBVIEW2_CLIENT)] = {"pv": "120.0.2210.91"}
        self.wine.import_reg(entries)

        # A newer package replaces the older one, files and all (the loader is the shipped one
        # again).
        newer = self.build_package("1.3.1")
        code, log = self.msiexec("/i", self.wine.windows(newer))
        self.assertEqual(code, 0, log[-3000:])
        self.assertNotIn(NO_RUNTIME_WARNING, log)
        newer_code, entry = self.only_product()
        self.assertNotEqual(newer_code, rebuilt_code)
        self.assertEqual(entry["DisplayVersion"], "1.3.1")
        self.assert_files(folder)

        # The older package refuses to replace the newer.
        code, log = self.msiexec("/i", self.wine.windows(self.msi))
        # The exit code as Unix keeps it: its low byte.
        self.assertEqual(code, ERROR_INSTALL_FAILURE & 0xFF)
        self.assertIn("Property(S): WIX_DOWNGRADE_DETECTED = " + newer_code, log)
        self.assertEqual(self.only_product()[1]["DisplayVersion"], "1.3.1")

        # Removed on the way to an upgrade, the package keeps launch at login: the program comes
        # back where the Run entry points. Windows Installer tells that removal so
        # (UPGRADINGPRODUCTCODE); Wine's upgrade above does not, so the entries are written again
        # and the removal is run as Windows runs it.
        self.wine.import_reg(entries)
        code, log = self.msiexec("/x", newer_code, "UPGRADINGPRODUCTCODE=" + UPGRADING_PRODUCT)
        self.assertEqual(code, 0, log[-3000:])
        self.assertFalse(os.path.exists(folder))
        for hive in HIVES:
            self.assertEqual(self.wine.reg_values(hive, RUN_KEY).get(PRODUCT), f'"{exe_windows}" ')
            self.assertIn(PRODUCT, self.wine.reg_values(hive, APPROVAL_KEY))

        code, log = self.msiexec("/i", self.wine.windows(newer))
        self.assertEqual(code, 0, log[-3000:])
        newer_code = self.only_product()[0]
        profile = os.path.join(self.wine.local_appdata, APP_ID, "EBWebView", "Default")
        os.makedirs(profile)
        with open(os.path.join(profile, "Cookies"), "wb") as f:
            f.write(b"signed in")

        code, log = self.msiexec("/x", newer_code)
        self.assertEqual(code, 0, log[-3000:])
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.isdir(folder) else "")
        self.assertFalse(os.path.exists(shortcut))
        self.assertEqual(self.products(), {})
        for hive in HIVES:
            run_values = self.wine.reg_values(hive, RUN_KEY)
            self.assertNotIn(PRODUCT, run_values, hive)
            self.assertEqual(run_values.get("Other"), r'"C:\other.exe"', hive)
            self.assertNotIn(PRODUCT, self.wine.reg_values(hive, APPROVAL_KEY) or {}, hive)
        self.assertTrue(os.path.isfile(os.path.join(profile, "Cookies")))


if __name__ == "__main__":
    unittest.main()
