"""Nothing is lost and nobody gets in, under abuse: the sign-in outlives a killed program, the
window keeps exactly one capsule and keeps answering through many page loads and hide/reveal
cycles, a storm of launches leaves one instance, and hostile service pages neither reach a command
nor bring anything down.

QV_SOAK_ROUNDS sets the soak's page loads and hide/reveal cycles (200 each by default, under a
minute here)."""
import os
import signal
import statistics
import subprocess
import sys
import time
import unittest
import urllib.parse

from harness import (EXE, SERVICE_HOST, TEST_EXE, TITLE, Client, ClientTestCase, process_tree,
                     wait_until)
from test_bridge import SETTLE, BridgeTestCase
from tray_helpers import Watcher, close_window

SERVICE = f"https://{SERVICE_HOST}"
SHOW, QUIT = "显示栖禾小筑", "退出"
SOAK_ROUNDS = int(os.environ.get("QV_SOAK_ROUNDS", "200"))
CAPSULES = "document.querySelectorAll('#qv-nav-bar').length"


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class SignInSurvivesKillTest(ClientTestCase):
    def test_sign_in_survives_a_killed_program_and_a_killed_process_tree(self):
        # Quitting and starting again is covered with the foundation tests; here nothing gets to
        # shut down: SIGKILL right after the workbench shows.
        for case in ("the program's process", "every process of the program"):
            with self.subTest(case=case):
                home = os.path.join(self.desktop.tmp, "home-" + str(len(case)))
                first = self.start_client(home=home)
                self.sign_in(first)
                tree = process_tree(first.proc.pid)
                self.assertGreater(len(tree), 1, "the engine's helper processes")
                for pid in (tree if case.startswith("every") else tree[:1]):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                first.wait()
                wait_until(lambda: not any(alive(p) for p in tree), timeout=30,
                           what="the engine's processes gone")

                again = self.start_client(home=home)
                again.wait_loaded("/workbench")  # straight on, no QR code
                self.assertEqual(again.quit(), 0)


class SoakTest(ClientTestCase):
    window_manager = True

    def test_page_loads_and_hide_reveal_cycles_keep_one_capsule_and_the_program_answering(self):
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        client = self.start_client()
        item = watcher.wait_item()
        self.sign_in(client)
        client.x_window()
        answers = []

        def ask(script):
            start = time.monotonic()
            value = client.eval(script)
            answers.append(time.monotonic() - start)
            return value

        def one_capsule(where):
            wait_until(lambda: ask(f"document.readyState === 'complete' && {CAPSULES} > 0"),
                       what=f"the capsule on {where}")
            self.assertEqual(ask(CAPSULES), 1, where)

        # Service pages with and without the page cache, and the local Fallback page (which
        # forwards to the sign-in page and so to the workbench).
        urls = [SERVICE + "/workbench/notes", SERVICE + "/probe?n=1", SERVICE + "/workbench",
                SERVICE + "/probe?n=2", "qv://localhost/"]
        one_capsule("the workbench")
        for i in range(SOAK_ROUNDS):
            url = urls[i % len(urls)]
            self.assertEqual(ask(CAPSULES), 1, "the previous page, later on")
            ask(f"window.__soak = {i}")
            client.command("NAVIGATE " + url)
            wait_until(lambda: ask(f"window.__soak !== {i} && location.protocol === 'https:'"),
                       timeout=30, what=f"load {i} ({url})")
            one_capsule(f"load {i} ({url})")

        # Hidden and shown again, mostly from the tray, every fifth time by a second launch: the
        # same document comes back, with its one capsule.
        ask("window.__kept = 'soak'")
        launches = []
        for i in range(SOAK_ROUNDS):
            close_window(self.desktop, client)
            if i % 5 == 4:
                launches.append(subprocess.run([TEST_EXE], env=self.desktop.env(), timeout=60,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode)
            else:
                item.click(SHOW)
            wait_until(lambda: client.window_state()["visible"], what=f"the window shown ({i})")
            self.assertEqual(ask(f"[window.__kept, {CAPSULES}]"), ["soak", 1], f"cycle {i}")
        self.assertEqual(launches, [0] * (SOAK_ROUNDS // 5))

        ms = sorted(a * 1000 for a in answers)
        print(f"\nsoak: {SOAK_ROUNDS} loads, {SOAK_ROUNDS} hide/reveal cycles, {len(ms)} evaluations; "
              f"answer median {statistics.median(ms):.1f} ms, max {ms[-1]:.1f} ms", file=sys.stderr)
        item.click(QUIT)
        self.assertEqual(client.wait(), 0)


class LaunchStormTest(ClientTestCase):
    def test_twenty_launches_at_once_leave_one_instance(self):
        # The shipped program, as a desktop's autostart and an impatient user would start it.
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        launches = [Client(self.desktop, exe=EXE, control=False) for _ in range(20)]
        for c in launches:
            self.addCleanup(c.kill)
        wait_until(lambda: sum(c.proc.poll() is not None for c in launches) >= 19, timeout=120,
                   what="nineteen launches ended")
        time.sleep(SETTLE)
        ended = [c for c in launches if c.proc.poll() is not None]
        self.assertEqual([c.proc.returncode for c in ended], [0] * 19,
                         [c.stderr_text() for c in ended if c.proc.returncode])
        (survivor,) = [c for c in launches if c.proc.poll() is None]

        item = watcher.wait_item()
        wait_until(lambda: any(e["path"] == "/desktop-login" for e in self.standin.events()),
                   what="the sign-in page requested")
        windows = wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name", TITLE,
                                                    check=False).split(), what="the window")
        self.assertEqual(len(windows), 1)
        self.assertEqual(self.desktop.x("xdotool", "getwindowpid", windows[0]).strip(), str(survivor.proc.pid))
        # One window, one tray icon, one page load: the others never got that far.
        self.assertEqual([e["path"] for e in self.standin.events() if e["path"] == "/desktop-login"],
                         ["/desktop-login"])
        with self.assertRaises(AssertionError):
            watcher.wait_item(timeout=SETTLE)
        item.click(QUIT)
        self.assertEqual(survivor.wait(), 0)


class HostilePageTest(BridgeTestCase):
    """Service pages that abuse the bridge or fight the capsule. Whatever they do, the program
    stays up and answering, no command is admitted (the launch-at-login entry is neither opened
    nor changed, the default handler is never called), and the next page is served as usual."""

    def assert_unharmed(self, before, watch):
        self.assertIsNone(self.client.proc.poll(), self.client.stderr_text())
        self.assertEqual(self.js("1 + 1"), 2)
        self.assertEqual(watch.events(), [], "the launch-at-login entry was opened")
        self.assertEqual(self.entry_state(), before)
        self.assertEqual(self.opened(), [])
        self.navigate(SERVICE + "/desktop-login", until=f"{CAPSULES} === 1")
        self.assertEqual(self.js(CAPSULES), 1)

    def test_a_flood_of_malformed_and_forged_requests_from_the_page_and_its_frames(self):
        self.start()
        before = self.entry_state()
        watch = self.watch_login_entry()
        self.navigate(SERVICE + "/reliability/flood.html?count=1500")
        report = self.client.wait_for("window.__flood.done && window.__flood", timeout=180,
                                      what="the flood to settle")
        frames = report.pop("frames")
        print(f"\nflood: top frame and blank frame {report['posted']} requests "
              f"({report['unsendable']} of them values the engine cannot send), frames: " +
              ", ".join(f"{k} {v['posted']}" for k, v in sorted(frames.items())), file=sys.stderr)
        for name, r in [("top", report)] + sorted(frames.items()):
            with self.subTest(frame=name):
                self.assertEqual(r["admitted"], 0, r["admittedWhat"])
                self.assertLessEqual(r["refused"] + r["threw"], r["posted"])
                self.assertGreater(r["refused"], 1000, r["texts"])
        # The document's own copy of a refusal: the ACL text for a command name it sent.
        self.assertIn("Command plugin:autostart|disable not allowed by ACL", report["texts"])

        # Leaving the page while it posts again.
        self.navigate(SERVICE + "/workbench/notes")
        time.sleep(SETTLE)
        beacons = [urllib.parse.parse_qs(urllib.parse.urlsplit(e["path"]).query)
                   for e in self.standin.events() if e["path"].startswith("/reliability/report?page=flood")]
        self.assertTrue(beacons, "the page and its frames report as they go")
        self.assertEqual({b["admitted"][0] for b in beacons}, {"0"})
        self.assert_unharmed(before, watch)

    def test_pages_that_fight_the_capsule(self):
        self.start()
        before = self.entry_state()
        watch = self.watch_login_entry()
        # mode: (capsules the page may end with, what its counters must show). The script's first
        # run comes with the document's first bytes and may run before or after the page's own
        # head script: a page that takes the flag over may find a capsule already on its way.
        cases = {
            "flag-throws": ({0, 1}, lambda p: p["reads"] >= 1),
            "flag-lies": ({1}, lambda p: p["reads"] >= 1),  # runs get past the flag, one mounts
            "flag-frozen": ({0, 1}, lambda p: True),
            "remove": ({0}, lambda p: p["removed"] == 1),  # taken out once, never put back
            "history": ({1}, lambda p: p["replaced"] is True),
        }
        for mode, (capsules, counters) in cases.items():
            with self.subTest(mode=mode):
                self.navigate(SERVICE + "/reliability/capsule.html?mode=" + mode)
                time.sleep(SETTLE)  # both runs of the script, and any timer it left, are over
                page = self.js("window.__page")
                self.assertIn(self.js(CAPSULES), capsules, page)
                self.assertTrue(counters(page), page)
                if mode == "history":
                    # Real clicks on both buttons: they reach the page's history, which throws;
                    # nothing navigates and nothing escapes into the page.
                    self.js(f"window.__qvTestDoc = '{mode}'")
                    self.click("[data-qv-nav-btn=back]")
                    self.click("[data-qv-nav-btn=forward]")
                    wait_until(lambda: self.js("window.__page.historyUses") >= 2, what="both clicks")
                    time.sleep(SETTLE)
                    self.assertEqual(self.js("window.__qvTestDoc"), mode)
                    page = self.js("window.__page")
                self.assertEqual(page["errors"], 0, "an error escaped into the page")
        self.assert_unharmed(before, watch)


if __name__ == "__main__":
    unittest.main()
