"""The main window under a real window manager: closing hides it and keeps its page alive;
revealing it (tray show, middle click) brings it to the front with focus from any state, also
under a window manager that gives the focus only on request."""
import subprocess

from harness import ClientTestCase, wait_until
from tray_helpers import OtherWindow, Watcher, active_window, close_window

SHOW = "显示栖禾小筑"


class PresentationTest(ClientTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.watcher = Watcher(self.desktop)
        self.addCleanup(self.watcher.stop)
        self.client = self.start_client()
        self.item = self.watcher.wait_item()
        self.client.wait_loaded("/desktop-login")
        self.wid = int(self.client.x_window())
        wait_until(lambda: self.active() == self.wid, what="the new window focused")
        self.other = OtherWindow(self.desktop)
        self.addCleanup(self.other.close)

    def active(self):
        return active_window(self.desktop)

    def state(self):
        return self.client.window_state()

    def close(self):
        close_window(self.desktop, self.client)
        self.other.bring_to_front()

    def assert_in_front(self):
        wait_until(lambda: self.state()["visible"] and not self.state()["minimized"], what="the window restored")
        wait_until(lambda: self.active() == self.wid, what="the window in front with focus")

    def test_close_hides_and_show_brings_back_the_same_page(self):
        marker = self.client.eval("window.__qvMarker = Math.random(); [__qvMarker, performance.timeOrigin]")
        self.close()
        self.assertIsNone(self.client.proc.poll(), "the process lives on")
        self.item.click(SHOW)
        self.assert_in_front()
        self.assertEqual(self.client.eval("[window.__qvMarker, performance.timeOrigin]"), marker,
                         "the same document, not reloaded")

        self.desktop.x("xdotool", "key", "alt+F4")  # to the focused window, through the window manager
        wait_until(lambda: not self.state()["visible"], what="the window hidden by Alt+F4")
        self.other.bring_to_front()
        self.item.secondary_activate()
        self.assert_in_front()
        self.assertEqual(self.client.eval("[window.__qvMarker, performance.timeOrigin]"), marker)

    def test_minimised_then_closed_comes_back_restored(self):
        self.desktop.x("xdotool", "windowminimize", str(self.wid))
        wait_until(lambda: self.state()["minimized"], what="minimised")
        self.close()
        self.item.click(SHOW)
        self.assert_in_front()

    def test_reveal_from_behind_another_window_and_from_minimised(self):
        self.other.bring_to_front()
        self.item.secondary_activate()
        self.assert_in_front()

        self.desktop.x("xdotool", "windowminimize", str(self.wid))
        wait_until(lambda: self.state()["minimized"], what="minimised")
        self.other.bring_to_front()
        self.item.click(SHOW)
        self.assert_in_front()

    def test_reveal_of_a_window_in_front_changes_nothing(self):
        self.desktop.x("wmctrl", "-i", "-r", str(self.wid), "-b", "add,maximized_vert,maximized_horz")
        maximized = lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in self.desktop.x("xprop", "-id", str(self.wid),
                                                                             "_NET_WM_STATE")
        wait_until(maximized, what="maximised")
        self.desktop.x("xdotool", "windowactivate", str(self.wid))
        wait_until(lambda: self.active() == self.wid, what="the window in front")
        self.item.click(SHOW)
        self.item.click(SHOW)
        self.assert_in_front()
        self.assertTrue(maximized(), "still maximised")


class RevealUnderAStrictWindowManagerTest(ClientTestCase):
    """Under a window manager that focuses nothing on map or restore, only on request (as
    desktops with focus-stealing prevention do): revealing still leaves the window focused."""

    window_manager = "plain"

    def focused(self):
        out = self.desktop.x("xdotool", "getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None

    def test_minimised_window_revealed_from_the_tray_has_the_focus(self):
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        client = self.start_client()
        item = watcher.wait_item()
        client.wait_loaded("/desktop-login")
        wid = int(client.x_window())
        other = subprocess.Popen(["xmessage", "another program"], env=self.desktop.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        other_wid = int(wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--classname",
                                                          "xmessage", check=False).split(), what="xmessage")[0])

        for reveal in (lambda: item.click(SHOW), item.secondary_activate):
            self.desktop.x("xdotool", "windowminimize", str(wid))
            wait_until(lambda: client.window_state()["minimized"], what="minimised")
            self.desktop.x("xdotool", "windowfocus", str(other_wid))
            wait_until(lambda: self.focused() == other_wid, what="the other window focused")
            reveal()
            wait_until(lambda: not client.window_state()["minimized"], what="restored")
            wait_until(lambda: self.focused() == wid, what="the revealed window focused")
            window, source, when = self.desktop.wm_line("ACTIVATE").split()
            self.assertEqual((int(window, 16), source), (wid, "1"))
            self.assertNotEqual(when, "0", "asked with a time, not 'now, whoever asks'")
