"""The main window under a real window manager: closing hides it and keeps its page alive;
revealing it (tray show, middle click) brings it to the front with focus from any state."""
import subprocess

from harness import TITLE, ClientTestCase, wait_until
from tray_helpers import Watcher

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

    def active(self):
        out = self.desktop.x("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out else None

    def state(self):
        return self.client.window_state()

    def close(self):
        self.desktop.x("wmctrl", "-c", TITLE)
        wait_until(lambda: not self.state()["visible"], what="the window hidden")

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
        other = subprocess.Popen(["xmessage", "-geometry", "1900x1040+0+0", "in front"], env=self.desktop.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.kill)
        wait_until(lambda: self.active() not in (None, self.wid), what="the other window in front")
        self.item.secondary_activate()
        self.assert_in_front()

        self.desktop.x("xdotool", "windowminimize", str(self.wid))
        wait_until(lambda: self.state()["minimized"], what="minimised")
        self.item.click(SHOW)
        self.assert_in_front()

    def test_reveal_of_a_window_in_front_changes_nothing(self):
        self.desktop.x("wmctrl", "-i", "-r", str(self.wid), "-b", "add,maximized_vert,maximized_horz")
        maximized = lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in self.desktop.x("xprop", "-id", str(self.wid),
                                                                             "_NET_WM_STATE")
        wait_until(maximized, what="maximised")
        self.item.click(SHOW)
        self.item.click(SHOW)
        self.assert_in_front()
        self.assertTrue(maximized(), "still maximised")
