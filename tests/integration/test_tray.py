"""The tray icon as a panel sees it: a StatusNotifierItem with the three-item dbusmenu, what each
item does, the autostart mark, and the icon coming back when the panel's watcher restarts; and a
desktop without any tray host, where closing minimises instead of hiding."""
import os
import struct
import subprocess
import time

from harness import IDENTIFIER, PLAIN_WM, TEST_EXE, TITLE, ClientTestCase, wait_until
from tray_helpers import Watcher, close_window

SHOW, LAUNCH_AT_LOGIN, QUIT, RESET = "显示栖禾小筑", "开机自启", "退出", "重置通知权限"


class TrayTest(ClientTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.watcher = Watcher(self.desktop)
        self.addCleanup(self.watcher.stop)
        self.login_entry_dir = os.path.join(self.desktop.home, ".config", "autostart")
        self.entry = os.path.join(self.login_entry_dir, IDENTIFIER + ".desktop")

    def test_item_menu_and_what_each_item_does(self):
        client = self.start_client()
        item = self.watcher.wait_item()
        props = item.props()
        self.assertEqual(props["Id"], IDENTIFIER + "-main-tray")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Title"], TITLE, "the name a panel shows for the program")
        self.assertFalse(props["ItemIsMenu"], "a primary click is the item's own")
        # The images by name in the theme path and as pixels (ARGB, one size each).
        for pixmap, size in ((props["IconPixmap"], None), (props["AttentionIconPixmap"], 48)):
            self.assertEqual(len(pixmap), 1)
            width, height, pixels = pixmap[0]
            self.assertEqual(len(pixels), 4 * width * height)
            if size:
                self.assertEqual((width, height), (size, size))
        image = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        with open(image, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(min(struct.unpack(">II", header[16:24])), 0)
        self.assertEqual(os.stat(props["IconThemePath"]).st_mode & 0o777, 0o700)

        menu = item.menu()
        self.assertEqual([(e["label"], e["kind"]) for e in menu],
                         [(SHOW, "plain"), (LAUNCH_AT_LOGIN, "check"), (QUIT, "plain"), (RESET, "plain")])
        for e in menu:
            self.assertTrue(e["visible"] and e["enabled"], e)
            self.assertFalse(e["shortcut"], e)
        # The first start switched launch at login on, and the mark says so.
        self.assertTrue(item.checked(LAUNCH_AT_LOGIN))
        self.assertTrue(os.path.exists(self.entry))

        item.click(LAUNCH_AT_LOGIN)
        wait_until(lambda: not os.path.exists(self.entry), what="the entry removed")
        wait_until(lambda: item.checked(LAUNCH_AT_LOGIN) is False, what="the mark cleared")
        item.click(LAUNCH_AT_LOGIN)
        wait_until(lambda: os.path.exists(self.entry), what="the entry written")
        wait_until(lambda: item.checked(LAUNCH_AT_LOGIN) is True, what="the mark set")

        client.wait_loaded("/desktop-login")
        close_window(self.desktop, client)
        item.click(SHOW)
        wait_until(lambda: client.window_state()["visible"], what="the window shown by show")
        # A panel's left click (primary activation) and middle click stand for the double click,
        # which the protocol has not.
        for reveal in (item.activate, item.secondary_activate):
            close_window(self.desktop, client)
            reveal()
            wait_until(lambda: client.window_state()["visible"], what=f"the window shown by {reveal.__name__}")

        # A panel that draws no menu asks the item to open its own where the user clicked.
        close_window(self.desktop, client)
        item.context_menu(200, 100)
        wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--pid", str(client.proc.pid),
                                          check=False).split(), what="the item's own menu")
        self.desktop.x("xdotool", "key", "Down", "Return")  # its first item, 显示栖禾小筑
        wait_until(lambda: client.window_state()["visible"], what="the window shown from the item's own menu")

        close_window(self.desktop, client)
        item.click(QUIT)
        self.assertEqual(client.wait(), 0)

    def test_mark_shows_the_state_after_a_failed_query_and_a_failed_toggle(self):
        # A file where the autostart folder belongs: every query and write fails (even for root).
        os.makedirs(os.path.dirname(self.login_entry_dir), exist_ok=True)
        with open(self.login_entry_dir, "w") as f:
            f.write("not a folder")
        client = self.start_client()
        item = self.watcher.wait_item()
        self.assertFalse(item.checked(LAUNCH_AT_LOGIN), "a failed query enables nothing and checks nothing")
        client.wait_loaded("/desktop-login")
        close_window(self.desktop, client)
        item.click(LAUNCH_AT_LOGIN)
        # Menu events are handled in order: once show has acted, the toggle has too.
        item.click(SHOW)
        wait_until(lambda: client.window_state()["visible"], what="the window shown")
        self.assertFalse(item.checked(LAUNCH_AT_LOGIN), "the mark after a failed toggle")
        with open(self.login_entry_dir) as f:
            self.assertEqual(f.read(), "not a folder")

        # Once the folder can be used, the same item switches launch at login on.
        os.remove(self.login_entry_dir)
        os.makedirs(self.login_entry_dir)
        item.click(LAUNCH_AT_LOGIN)
        wait_until(lambda: item.checked(LAUNCH_AT_LOGIN) is True, what="the mark set")
        self.assertTrue(os.path.exists(self.entry))

    def test_icon_registers_with_a_watcher_that_starts_or_restarts_later(self):
        self.watcher.stop()
        client = self.start_client()
        client.wait_loaded("/desktop-login")  # started while no panel listened
        self.watcher.start()
        self.assertEqual(len(self.watcher.wait_item().menu()), 4)
        self.watcher.stop()
        self.watcher.start()
        item = self.watcher.wait_item()
        self.assertEqual([e["label"] for e in item.menu()], [SHOW, LAUNCH_AT_LOGIN, QUIT, RESET])
        item.click(QUIT)
        self.assertEqual(client.wait(), 0)

    def test_icon_registered_again_when_the_watcher_left_it_unanswered(self):
        # The watcher leaves the first registration unanswered (busy at its start); the icon is
        # registered again a little later and works.
        self.watcher.stop()
        self.watcher = Watcher(self.desktop, "--ignore-first")
        client = self.start_client()
        ignored = self.watcher.next_line("IGNORED", timeout=60)
        item = self.watcher.wait_item()
        self.assertEqual([item.name, item.path], ignored)
        self.assertEqual([e["label"] for e in item.menu()], [SHOW, LAUNCH_AT_LOGIN, QUIT, RESET])
        item.click(QUIT)
        self.assertEqual(client.wait(), 0)


class NoTrayHostTest(ClientTestCase):
    """A desktop where nothing shows tray icons (no StatusNotifierWatcher, no XEmbed tray)."""

    window_manager = True

    def request_close(self, client):
        wait_until(lambda: subprocess.run(["wmctrl", "-c", TITLE], env=self.desktop.env(),
                                          capture_output=True).returncode == 0, what="the window manager's close")

    def test_close_minimises_until_a_host_appears_and_the_window_comes_back_when_it_goes(self):
        client = self.start_client()
        client.wait_loaded("/desktop-login")
        state = client.window_state

        self.request_close(client)
        wait_until(lambda: state()["minimized"], what="the window minimised")
        self.assertTrue(state()["visible"], "still on the taskbar")
        self.request_close(client)  # a second close of the minimised window changes nothing
        time.sleep(0.5)
        self.assertTrue(state()["visible"] and state()["minimized"])

        # A second launch restores it.
        code = subprocess.run([TEST_EXE], env=self.desktop.env(), timeout=30,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        self.assertEqual(code, 0)
        wait_until(lambda: state()["visible"] and not state()["minimized"], what="the window restored")

        # A panel starts: the icon registers and close hides again.
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        item = watcher.wait_item()
        self.assertEqual([e["label"] for e in item.menu()], [SHOW, LAUNCH_AT_LOGIN, QUIT, RESET])
        close_window(self.desktop, client)

        # The panel goes while the window is hidden: the window is put back on the taskbar.
        watcher.stop()
        wait_until(lambda: state()["visible"] and state()["minimized"], what="the window shown minimised")

        # An XEmbed system tray (where the program's XEmbed icon goes) counts as a host too.
        tray = subprocess.Popen([PLAIN_WM, "--system-tray"], env=self.desktop.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: tray.poll() is None and (tray.kill(), tray.wait()))
        self.assertEqual(tray.stdout.readline().strip(), "READY")
        close = ["wmctrl", "-c", TITLE]  # until the program has heard of the tray, it minimises
        wait_until(lambda: (subprocess.run(close, env=self.desktop.env(), capture_output=True),
                            not state()["visible"])[1],
                   what="hidden again")
        tray.kill()
        tray.wait()
        wait_until(lambda: state()["visible"] and state()["minimized"], what="shown minimised again")

        self.assertEqual(client.quit(), 0)
        said = client.stderr_text()
        self.assertEqual(said.count("关闭窗口时改为最小化"), 1, said)
