"""The client starts, shows the service in its window, keeps the sign-in, and ends as it should."""
import os
import re
import shutil
import subprocess
import unittest

from harness import EXE, IDENTIFIER, TEST_EXE, TITLE, Client, ClientTestCase, Desktop, wait_until


class WindowTest(ClientTestCase):
    def test_window_as_configured(self):
        client = self.start_client()
        client.wait_loaded("/desktop-login")
        self.assertEqual(client.eval("[location.protocol, location.host]"),
                         ["https:", os.environ["QV_SERVICE_HOST"]])
        self.assertEqual(client.eval("[innerWidth, innerHeight]"), [1280, 820])

        wid = client.x_window()
        info = self.desktop.x("xwininfo", "-id", wid)
        geometry = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(\d+)", info)}
        # Inner area 1280 x 820, centred on the 1920 x 1080 screen.
        self.assertEqual((geometry["Width"], geometry["Height"]), (1280, 820))
        self.assertEqual((geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"]),
                         ((1920 - 1280) // 2, (1080 - 820) // 2))
        hints = self.desktop.x("xprop", "-id", wid, "WM_NORMAL_HINTS", "_NET_WM_NAME")
        self.assertIn("program specified minimum size: 960 by 640", hints)
        self.assertNotIn("maximum size", hints)
        self.assertIn(f'"{TITLE}"', hints)


class ResizeTest(ClientTestCase):
    window_manager = True

    def test_window_manager_keeps_the_minimum_and_allows_growing(self):
        client = self.start_client()
        client.wait_loaded("/desktop-login")
        wid = client.x_window()
        self.desktop.x("xdotool", "windowsize", wid, "500", "300")
        wait_until(lambda: client.eval("[innerWidth, innerHeight]") == [960, 640], what="the minimum size")
        self.desktop.x("xdotool", "windowsize", wid, "1800", "1000")
        wait_until(lambda: client.eval("[innerWidth, innerHeight]") == [1800, 1000], what="a larger size")


class SignInTest(ClientTestCase):
    def test_sign_in_survives_quit_and_restart_but_not_another_user(self):
        first = self.start_client()
        self.sign_in(first)
        self.assertEqual(first.quit(), 0)
        profile = os.path.join(self.desktop.home, ".local", "share", IDENTIFIER)
        self.assertTrue(os.path.exists(os.path.join(profile, "cookies.sqlite")))

        again = self.start_client()
        again.wait_loaded("/workbench")  # straight on, no QR code
        self.assertEqual(again.quit(), 0)

        other_home = os.path.join(self.desktop.tmp, "other-user")
        other = self.start_client(home=other_home)
        other.wait_loaded("/desktop-login")
        self.assertTrue(other.eval("!!document.getElementById('qr')"))
        self.assertEqual(other.quit(), 0)


class ExitCodeTest(unittest.TestCase):
    """Each fatal start-up failure ends with 101 and one line; quit ends with 0."""

    def setUp(self):
        self.desktop = Desktop(bus=True)
        self.addCleanup(self.desktop.close)

    def run_client(self, fail):
        client = Client(self.desktop, env={"QV_TEST_FAIL": fail}, control=False)
        self.addCleanup(client.close)
        code = client.wait(timeout=120)
        return code, client.stderr_text()

    def test_fatal_paths(self):
        cases = {
            "thread": "unable to create thread with 8MiB stack: ",
            "context": "error: the generated application context failed during creation: ",
            "build": "error while building the application: ",
            "window": "error while running the application setup: ",
            "setup": "error while running the application setup: missing icon",
        }
        for fail, line in cases.items():
            with self.subTest(fail=fail):
                code, err = self.run_client(fail)
                self.assertEqual(code, 101, err)
                ours = [l for l in err.splitlines() if l.startswith(line)]
                self.assertEqual(len(ours), 1, err)
                if fail in ("thread", "context", "build"):  # nothing else has run yet
                    self.assertEqual(err.strip(), ours[0])

    def test_no_display_is_a_fatal_start_up_failure(self):
        env = self.desktop.env()
        env.pop("DISPLAY")
        out = subprocess.run([EXE], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 101)
        self.assertIn("error while running the application setup", out.stderr)

    def test_a_launcher_without_its_program_says_what_is_missing(self):
        # The launcher loads the program proper only for a first launch: copied alone, it has
        # nothing to load, and says where it looked.
        alone = os.path.join(self.desktop.tmp, "alone")
        os.makedirs(alone)
        shutil.copy2(EXE, alone)
        out = subprocess.run([os.path.join(alone, os.path.basename(EXE))], env=self.desktop.env(),
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 101)
        self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
        self.assertIn("quorvale-desktop-program.so is missing from " + alone, out.stderr)


if __name__ == "__main__":
    unittest.main()
