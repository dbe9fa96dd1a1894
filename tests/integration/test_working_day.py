"""A working day in the window on the real engine with real input (xdotool): the history keys and
the mouse's side buttons, quitting that asks a page with typed work first (退出 from the tray,
Ctrl+Q), Ctrl+W for popups and `main`, F11, and the page's own dialogs in the host's words."""
import json
import time

from harness import TITLE, wait_until
from test_new_windows import WindowsTestCase
from tray_helpers import Watcher, close_window

QUIT = "退出"
CHAIN = "/day/chain.html"
ORDER = "/day/order.html"
LEAVE_QUESTION = "要离开此页面吗？"


class WorkingDayTestCase(WindowsTestCase):
    def setUp(self):
        super().setUp()
        self.watcher = Watcher(self.desktop)
        self.addCleanup(self.watcher.stop)

    def begin(self):
        self.start(sign_in=True)
        self.item = self.watcher.wait_item()

    def open_page(self, path):
        self.client.command("NAVIGATE " + self.standin.base + path)
        self.client.wait_for(f"location.pathname + location.search === {json.dumps(path)} && "
                             "document.readyState === 'complete'", what=path)

    def keys(self, *keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)

    def page_point(self, label="main", x=None, y=None):
        """A point of a window's page in the window's own coordinates (clear of links by default)."""
        dx, dy = json.loads(self.client.command("VIEWORIGIN " + label))
        if x is None:
            x, y = self.eval_in(label, "[innerWidth - 40, innerHeight - 40]")
        return x + dx, y + dy

    def click_in(self, wid, point, button="1"):
        self.desktop.x("xdotool", "windowactivate", "--sync", wid, check=False)
        self.desktop.x("xdotool", "mousemove", "--window", wid, str(point[0]), str(point[1]), "click", button)

    def step(self):
        return self.js("location.search")

    def dialogs(self):
        """The host's dialogs on screen; none once the program has ended (an answer may end it)."""
        try:
            return json.loads(self.client.command("DIALOGS"))
        except (OSError, RuntimeError):
            if self.client.proc.poll() is not None:
                return []
            raise

    def wait_dialog(self):
        return wait_until(lambda: self.dialogs(), timeout=20, what="the host's dialog")[0]

    def press(self, label):
        """A real click on one of a dialog's buttons, once the window manager has placed it (a
        click at the place it was mapped can miss), until the dialog has gone."""
        def placed():
            first = self.dialogs()
            time.sleep(0.2)
            return first if first and first == self.dialogs() else None

        def click():
            shown = placed()
            if not shown:
                return not self.dialogs()
            [button] = [b for b in shown[0]["buttons"] if b["label"] == label]
            self.desktop.x("xdotool", "mousemove", str(button["x"] + button["width"] // 2),
                           str(button["y"] + button["height"] // 2), "click", "1")
            return self._gone_within(2)

        wait_until(click, timeout=20, interval=0.2, what=f"{label} to answer the dialog")

    def _gone_within(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.dialogs():
                return True
            time.sleep(0.1)
        return False


class HistoryTest(WorkingDayTestCase):
    def test_alt_arrows_and_the_side_buttons_walk_the_history(self):
        self.begin()
        self.open_page(CHAIN + "?n=1")
        for n in (2, 3):
            self.js(f"location.href = 'chain.html?n={n}'; true")
            self.client.wait_for(f"location.search === '?n={n}' && document.readyState === 'complete'")
        wid = self.client.x_window()
        self.click_in(wid, self.page_point())

        self.keys("alt+Left")

        self.client.wait_for("location.search === '?n=2'", what="Alt+Left to go back")
        self.click_in(wid, self.page_point(), button="8")
        self.client.wait_for("location.search === '?n=1'", what="the back button to go back")
        self.click_in(wid, self.page_point(), button="9")
        self.client.wait_for("location.search === '?n=2' && document.readyState === 'complete'",
                             what="the forward button to go forward")

        # A page that takes the key itself keeps it.
        self.js("window.__holdKeys = true; true")
        self.click_in(wid, self.page_point())
        self.keys("alt+Right")
        self.client.wait_for("window.__seen.indexOf('ArrowRight') >= 0", what="the page to see the key")
        time.sleep(0.5)  # what a navigation would need to begin
        self.assertEqual(self.step(), "?n=2")
        # A field that has no use for the key leaves it to the window.
        self.js("window.__holdKeys = false; true")
        x, y = self.js("(function () { var r = document.getElementById('field').getBoundingClientRect();"
                       " return [Math.round(r.left + 10), Math.round(r.top + r.height / 2)]; })()")
        self.click_in(wid, self.page_point(x=x, y=y))
        self.client.wait_for("document.activeElement.id === 'field'")
        self.keys("alt+Right")
        self.client.wait_for("location.search === '?n=3'", what="Alt+Right from the field")
        self.assertEqual(self.client.quit(), 0)

    def test_f11_toggles_full_screen(self):
        self.begin()
        wid = self.client.x_window()
        self.click_in(wid, self.page_point())

        def full_screen():
            return "_NET_WM_STATE_FULLSCREEN" in self.desktop.x("xprop", "-id", wid, "_NET_WM_STATE", check=False)

        self.keys("F11")
        wait_until(full_screen, what="full screen")
        self.keys("F11")
        wait_until(lambda: not full_screen(), what="back from full screen")


class QuitTest(WorkingDayTestCase):
    def type_order(self):
        self.open_page(ORDER)
        x, y = self.js("(function () { var r = document.getElementById('notes').getBoundingClientRect();"
                       " return [Math.round(r.left + 20), Math.round(r.top + 20)]; })()")
        self.click_in(self.client.x_window(), self.page_point(x=x, y=y))
        self.client.wait_for("document.activeElement.id === 'notes'")
        self.desktop.x("xdotool", "type", "--delay", "40", "half an order")
        self.client.wait_for("document.getElementById('notes').value === 'half an order'")

    def test_quit_asks_a_page_with_typed_work_and_keeps_the_program_until_it_lets_go(self):
        self.begin()
        self.type_order()
        close_window(self.desktop, self.client)  # to the tray, as at the end of a day

        self.item.click(QUIT)
        dialog = self.wait_dialog()
        self.assertEqual(dialog["title"], TITLE)
        self.assertIn(LEAVE_QUESTION, dialog["texts"])
        self.assertEqual(sorted(b["label"] for b in dialog["buttons"]), sorted(["留下", "离开"]))
        self.assertTrue(self.client.window_state()["visible"], "the window came forward with the question")
        self.assertIsNone(self.client.proc.poll(), "the program waits for the answer")

        # Staying keeps everything: the program, the page and its text.
        self.press("留下")
        wait_until(lambda: not self.dialogs(), what="the question answered")
        time.sleep(1)
        self.assertIsNone(self.client.proc.poll())
        self.assertEqual(self.js("document.getElementById('notes').value"), "half an order")

        # Asked again, leaving ends the program as a quit does.
        self.item.click(QUIT)
        self.wait_dialog()
        self.press("离开")
        self.assertEqual(self.client.wait(), 0)

    def test_quit_ends_at_once_when_no_page_asks(self):
        self.begin()
        self.client.wait_loaded("/workbench")
        started = time.monotonic()
        self.item.click(QUIT)
        self.assertEqual(self.client.wait(timeout=10), 0)
        self.assertLess(time.monotonic() - started, 5)

    def test_ctrl_q_quits_the_same_way(self):
        self.begin()
        self.type_order()
        self.keys("ctrl+q")
        dialog = self.wait_dialog()
        self.assertIn(LEAVE_QUESTION, dialog["texts"])
        self.press("离开")
        self.assertEqual(self.client.wait(), 0)

    def test_ctrl_q_ends_with_code_0_when_no_page_asks(self):
        self.begin()
        self.client.wait_loaded("/workbench")
        self.click_in(self.client.x_window(), self.page_point())
        self.keys("ctrl+q")
        self.assertEqual(self.client.wait(timeout=10), 0)


class CloseKeyTest(WorkingDayTestCase):
    def test_ctrl_w_closes_a_popup_and_leaves_main_in_the_tray(self):
        self.begin()
        self.navigate(self.standin.base + "/bridge/windows.html")
        before = self.popups()
        self.click("#same-blank")
        label = self.new_popup(before)
        self.wait_in(label, "document.readyState === 'complete' && document.title")
        title = self.eval_in(label, "document.title")
        popup_wid = wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name",
                                                      "^" + title + "$", check=False).split(),
                               what="the popup's window")[0]
        self.click_in(popup_wid, self.page_point(label))
        self.keys("ctrl+w")
        wait_until(lambda: label not in self.windows(), what="Ctrl+W to close the popup")
        self.assertTrue(self.client.window_state()["visible"], "main stays")

        # In main it is the close button: to the tray, the program running.
        self.click_in(self.client.x_window(), self.page_point())
        self.keys("ctrl+w")
        wait_until(lambda: not self.client.window_state()["visible"], what="Ctrl+W to hide main")
        self.assertIsNone(self.client.proc.poll())
        self.assertEqual(self.js("1 + 1"), 2)


class ScriptDialogTest(WorkingDayTestCase):
    def test_the_service_s_alert_is_titled_with_the_product(self):
        self.begin()
        self.client.wait_loaded("/workbench")
        self.js("setTimeout(function () { window.__confirmed = confirm('保存这份订单？'); }, 0); true")
        dialog = self.wait_dialog()
        self.assertEqual(dialog["title"], TITLE)
        self.assertEqual(dialog["texts"], ["保存这份订单？"])
        self.press("确定")
        self.client.wait_for("window.__confirmed === true", what="the page's confirm() answered")

    def test_the_selection_menu_has_no_untranslated_highlight_item(self):
        self.begin()
        self.open_page(CHAIN + "?n=1")
        # The heading's text selected, then a real right click on it.
        x, y = self.js("(function () { var h = document.getElementById('step');"
                       " getSelection().selectAllChildren(h); var r = h.getBoundingClientRect();"
                       " return [Math.round(r.left + 10), Math.round(r.top + r.height / 2)]; })()")
        self.click_in(self.client.x_window(), self.page_point(x=x, y=y), button="3")
        menus = wait_until(lambda: [m for m in json.loads(self.client.command("MENUS")) if m],
                           what="the context menu")
        texts = [t for m in menus for t in m]
        self.assertTrue(texts, menus)
        self.assertNotIn("Copy Link with Highlight", texts)
        self.keys("Escape")
