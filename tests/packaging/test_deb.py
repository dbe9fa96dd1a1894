"""The Linux package: what the .deb holds and declares, that it installs into an empty root and
comes out again cleanly, that Debian's checkers accept it, and that the installed program starts
with its own icon.

Environment (set by CTest): QV_BUILD_DIR (a configured and built tree), QV_SOURCE_DIR, and the
integration harness's variables for the start-up check.
"""
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import sysconfig
import tempfile
import unittest

import images

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "integration"))
import harness  # noqa: E402  (the integration tests' desktop and stand-in)

BUILD_DIR = os.environ.get("QV_BUILD_DIR", "")
APP_ID = "com.pinecourt.quorvale"
PACKAGE = "quorvale-desktop"
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)
# The program proper, which the launcher in usr/bin loads for a first launch.
MODULE = f"usr/lib/{sysconfig.get_config_var('MULTIARCH')}/quorvale-desktop/quorvale-desktop-program.so"
EXPECTED_FILES = {
    "usr/bin/quorvale-desktop",
    MODULE,
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    "usr/share/man/man1/quorvale-desktop.1.gz",
    "usr/share/doc/quorvale-desktop/copyright",
    "usr/share/doc/quorvale-desktop/changelog.gz",
    "usr/share/lintian/overrides/quorvale-desktop",
} | {f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in THEME_SIZES}
# Libraries the program is built on; the computed dependencies must name their packages.
REQUIRED_DEPENDS = ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libglib2.0-0")


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, timeout=300, **kwargs).stdout


class DebPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("QV_BUILD_DIR is not set")
        cls.tmp = tempfile.mkdtemp(prefix="qv-deb-")
        out = os.path.join(cls.tmp, "out")
        run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out,
            "-D", f"CPACK_OUTPUT_FILE_PREFIX={out}", cwd=BUILD_DIR)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.fields = {}
        for line in run("dpkg-deb", "--field", cls.deb).splitlines():
            if line and not line.startswith(" "):
                key, _, value = line.partition(":")
                cls.fields[key] = value.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_control_fields(self):
        self.assertEqual(self.fields["Package"], PACKAGE)
        self.assertEqual(self.fields["Version"], "1.3.0")
        self.assertEqual(self.fields["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertEqual(os.path.basename(self.deb), f"{PACKAGE}_1.3.0_{self.fields['Architecture']}.deb")

    def test_dependencies_are_computed_from_the_program(self):
        depends = [d.strip().split(" ")[0] for d in self.fields["Depends"].split(",")]
        for name in REQUIRED_DEPENDS:
            self.assertIn(name, depends)
        self.assertFalse([d for d in depends if d.endswith("-dev")], depends)
        # Each dependency is a package this system's archive knows (and has installed).
        for name in depends:
            status = run("dpkg-query", "-W", "-f=${Status}", name)
            self.assertEqual(status, "install ok installed", name)

    def test_contents_are_exactly_the_program_and_its_desktop_files(self):
        listing = run("dpkg-deb", "--contents", self.deb).splitlines()
        files = {}
        for line in listing:
            perms, _owner, _size, _date, _time, path = line.split(None, 5)
            if not perms.startswith("d"):
                files[path.removeprefix("./")] = perms
        self.assertEqual(set(files), EXPECTED_FILES)
        self.assertEqual(files["usr/bin/quorvale-desktop"], "-rwxr-xr-x")
        for path, perms in files.items():
            if path != "usr/bin/quorvale-desktop":
                self.assertEqual(perms, "-rw-r--r--", path)

    def test_installs_into_an_empty_root_and_removes_cleanly(self):
        root = os.path.join(self.tmp, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        for name in ("status", "available"):
            open(os.path.join(admin, name), "w").close()
        dpkg = ["dpkg", f"--root={root}", "--log=/dev/null"]
        # The empty root has none of the libraries; the dependencies are checked above.
        run(*dpkg, "--force-depends", "--install", self.deb)
        self.assertIn("Status: install ok installed", run(*dpkg, "--status", PACKAGE))

        for path in EXPECTED_FILES:
            self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        binary = os.path.join(root, "usr/bin/quorvale-desktop")
        self.assertTrue(os.stat(binary).st_mode & stat.S_IXOTH)
        for path in (binary, os.path.join(root, MODULE)):
            self.assertNotIn(b".debug_info", run_bytes("readelf", "-S", path), f"{path} is not stripped")

        desktop = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
        run("desktop-file-validate", desktop)
        entry = read_desktop_entry(desktop)
        self.assertEqual(entry["Name"], "栖禾小筑")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Exec"].split()[0], "quorvale-desktop")
        self.assertIn("Network", entry["Categories"].split(";"))
        run("appstreamcli", "validate", "--no-net", os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml"))

        for n in THEME_SIZES:
            png = images.read_png(os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
            self.assertEqual((png.width, png.height, png.is_rgba8), (n, n, True), n)

        run(*dpkg, "--purge", PACKAGE)
        left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "usr")) for f in fs]
        self.assertEqual(left, [])

    def test_lintian_finds_no_fault(self):
        if not shutil.which("lintian"):
            self.fail("lintian is not installed")
        out = subprocess.run(["lintian", "--no-tag-display-limit", self.deb], capture_output=True,
                             text=True, timeout=300)
        tags = {line.split()[2] for line in out.stdout.splitlines() if line[:2] in ("E:", "W:")}
        if "<" not in self.fields["Maintainer"]:
            # The maintainer's e-mail address is a release setting (QV_PACKAGE_MAINTAINER); without
            # it the Maintainer field and the changelog trailer are incomplete, and nothing else.
            tags -= {"malformed-contact", "syntax-error-in-debian-changelog"}
        self.assertEqual(tags, set(), out.stdout)


def run_bytes(*args):
    return subprocess.run(list(args), check=True, capture_output=True, timeout=60).stdout


def read_desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, _, value = line.rstrip("\n").partition("=")
                entry[key] = value
    return entry


class InstalledProgramStartsTest(harness.ClientTestCase):
    """The installed program (not the build tree's) starts, opens the service's sign-in page in
    its window, which the desktop entry's StartupWMClass names and which carries the application
    icon as its window icon."""

    def setUp(self):
        if not BUILD_DIR or os.environ.get("QV_STANDIN", "OFF").upper() not in ("ON", "1", "TRUE", "YES"):
            self.skipTest("needs a build for the stand-in (QV_STANDIN)")
        super().setUp()

    def test_starts_with_its_window_and_icon(self):
        root = os.path.join(self.desktop.tmp, "installed")
        run("cmake", "--install", BUILD_DIR, "--prefix", os.path.join(root, "usr"), "--strip")
        client = self.start_client(exe=os.path.join(root, "usr", "bin", "quorvale-desktop"), control=False)
        wid = client.x_window()
        harness.wait_until(lambda: any(e["path"].startswith("/desktop-login") for e in self.standin.events()),
                           timeout=30, what="the sign-in page request")
        self.assertIsNone(client.proc.poll())

        # Docks match the window to the desktop entry by its WM_CLASS.
        entry = read_desktop_entry(os.path.join(root, "usr", "share", "applications", f"{APP_ID}.desktop"))
        wm_class = self.desktop.x("xprop", "-id", wid, "WM_CLASS")
        self.assertIn(f'"{entry["StartupWMClass"]}"', wm_class)

        expected = images.read_png(os.path.join(SOURCE_DIR, "icons", "win", "icon-48.png"))
        self.assertEqual(window_icons(self.desktop, wid).get((48, 48)), argb_from_rgba(expected.rgba()))
        client.kill(signal.SIGTERM)  # it has no test control channel to quit through


def window_icons(desktop, wid):
    """{(width, height): ARGB words} from the window's _NET_WM_ICON property."""
    out = desktop.x("xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON")
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return icons


def argb_from_rgba(rgba):
    return [struct.unpack(">I", bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])))[0]
            for i in range(0, len(rgba), 4)]


if __name__ == "__main__":
    unittest.main()
