"""New windows and links that leave the page, on the real engine with real input (xdotool): the
service's own windows open inside the client, signed in; links of other origins reach the
recorded default handler once per click and never without one; mailto: leaves the page where it
is."""
import json
import os
import sys
import time
import unittest

from harness import SERVICE_HOST, Standin, wait_until
from test_bridge import SETTLE, BridgeTestCase

SERVICE = f"https://{SERVICE_HOST}"
CAPSULE = "!!document.getElementById('qv-nav-bar')"


class WindowsTestCase(BridgeTestCase):
    window_manager = True  # a real close request on a popup (wmctrl -c)

    def click(self, selector, button=1, keys=()):
        # Popups open in front of main, centred on it: bring main back before clicking there.
        if not hasattr(self, "wid"):
            self.wid = self.client.x_window()
        self.desktop.x("xdotool", "windowactivate", "--sync", self.wid, check=False)
        wait_until(lambda: self.desktop.x("xdotool", "getactivewindow", check=False).strip() == self.wid,
                   timeout=10, what="main in front")
        super().click(selector, button=button, keys=keys)

    def windows(self):
        return json.loads(self.client.command("WINDOWS"))

    def popups(self):
        return [w for w in self.windows() if w.startswith("popup-")]

    def eval_in(self, label, script):
        import base64
        payload = self.client.command(f"EVALIN {label} " + base64.b64encode(script.encode()).decode())
        return json.loads(payload) if payload else None

    def wait_in(self, label, script, what=None):
        return wait_until(lambda: self.eval_in(label, script), timeout=30, interval=0.1, what=what or script)

    def new_popup(self, before):
        return wait_until(lambda: [p for p in self.popups() if p not in before], timeout=30,
                          what="a new client window")[0]

    def requests_for(self, path):
        return [e for e in self.standin.events() if e["path"] == path]


class ServiceWindowTest(WindowsTestCase):
    def test_the_service_s_own_new_windows_open_inside_the_client_signed_in(self):
        self.start(sign_in=True)
        self.navigate(SERVICE + "/bridge/windows.html")
        self.js("window.__qvTestDoc = 'windows'")

        opened = {}
        for via, selector, button in (("blank", "#same-blank", 1), ("middle", "#same-plain", 2),
                                      ("script", "#open-after-fetch", 1)):
            before = self.popups()
            self.click(selector, button=button)
            label = self.new_popup(before)
            opened[via] = label
            self.wait_in(label, f"location.search === '?via={via}' && document.readyState === 'complete'"
                                f" && {CAPSULE}", what=f"the {via} window with its capsule")
            [request] = self.requests_for(f"/bridge/opened.html?via={via}")
            self.assertTrue(request["signedIn"], f"the {via} window carries the session")
            # No bridge commands: the popup is a remote page (a script-opened one shares its
            # opener's page channel, which refuses remote pages).
            self.eval_in(label, "window.__ask = 'pending'; try { window.webkit.messageHandlers.qvBridge"
                                ".postMessage({cmd: 'plugin:app|name', args: {}}).then("
                                "function (v) { __ask = 'admitted ' + v; }, function (e) { __ask = e.message; });"
                                " } catch (e) { __ask = 'no channel'; } true")
            answer = self.wait_in(label, "window.__ask !== 'pending' && window.__ask")
            self.assertIn(answer, ("no channel", "Command plugin:app|name not allowed by ACL"))
        # window.open after a fetch got its window, and window.opener works both ways.
        self.assertEqual(self.js("window.__opened"), [True])
        self.assertEqual(self.js("window.__fromPopup"), "hello from script")
        self.assertTrue(self.eval_in(opened["script"], "window.__hasOpener"))
        self.assertEqual(self.js("window.__qvTestDoc"), "windows", "main stayed on its page")
        self.assertEqual(self.opened(), [], "nothing went to the default browser")

        # window.close() and the close button close popups; main and the process stay.
        self.eval_in(opened["script"], "window.close(); true")
        wait_until(lambda: opened["script"] not in self.windows(), what="window.close() to close it")
        self.desktop.x("wmctrl", "-c", "opened blank")
        wait_until(lambda: opened["blank"] not in self.windows(), what="the close button to close it")
        self.assertEqual(sorted(self.windows()), sorted(["main", opened["middle"]]))
        self.assertEqual(self.client.window_state("main")["visible"], True)
        self.assertEqual(self.js("1 + 1"), 2)
        self.assertIsNone(self.client.proc.poll())

        # Quitting closes them all.
        self.assertEqual(self.client.quit(), 0)


ON_ERROR_PAGE = ("location.href.startsWith('qv://localhost/error.html') && document.readyState === 'complete'"
                 " && document.documentElement.getAttribute('data-kind')")


class PopupErrorPageTest(WindowsTestCase):
    """A popup whose page fails shows the error page and comes back by itself; once closed it
    never tries again."""

    def error_popup(self):
        before = self.popups()
        self.click("#same-blank")
        label = self.new_popup(before)
        self.assertEqual(self.wait_in(label, ON_ERROR_PAGE, what=f"the error page in {label}"),
                         "unreachable")
        self.assertEqual(self.eval_in(label, "document.getElementById('address').textContent"),
                         SERVICE + "/bridge/opened.html?via=blank")
        return label

    def test_a_failed_popup_shows_the_error_page_and_a_closed_one_stops(self):
        self.start(sign_in=True)
        self.navigate(SERVICE + "/bridge/windows.html")
        self.standin.close()

        closed = self.error_popup()
        self.eval_in(closed, "document.title = 'closed popup'; true")
        self.desktop.x("wmctrl", "-c", "closed popup")
        wait_until(lambda: closed not in self.windows(), what="the close button to close it")
        kept = self.error_popup()

        self.standin = Standin(os.path.join(self.desktop.tmp, "standin"))
        self.addCleanup(self.standin.close)
        self.wait_in(kept, "location.search === '?via=blank' && document.readyState === 'complete'",
                     what="the open popup's page once the service is back")
        time.sleep(9)  # past the closed popup's next two retries, had it kept its timer
        self.assertEqual(len(self.requests_for("/bridge/opened.html?via=blank")), 1,
                         "only the open popup asked again")
        self.assertEqual(self.eval_in(kept, "history.length"), 1, "the page took the error page's place")


class PopupGeometryTest(WindowsTestCase):
    def geometry(self, name):
        wid = wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name", name,
                                                check=False).split(), what=f"the window {name!r}")[0]
        out = self.desktop.x("xdotool", "getwindowgeometry", "--shell", wid)
        values = dict(line.split("=", 1) for line in out.split())
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def test_a_popup_takes_the_size_it_asked_for_centred_on_main_and_its_page_s_title(self):
        self.start()
        self.navigate(SERVICE + "/bridge/windows.html")
        self.click("#open-sized")
        label = self.new_popup([])
        self.wait_in(label, "document.readyState === 'complete'")
        popup = wait_until(lambda: (lambda g: g if (g["WIDTH"], g["HEIGHT"]) == (520, 430) else None)(
            self.geometry("opened sized")), what="the requested size")
        main = self.geometry("栖禾小筑")
        for axis, size in (("X", "WIDTH"), ("Y", "HEIGHT")):
            self.assertAlmostEqual(popup[axis] + popup[size] / 2, main[axis] + main[size] / 2,
                                   delta=60, msg=f"centred on main ({popup} in {main})")


class ExternalLinkTest(WindowsTestCase):
    def assert_opened(self, expected):
        if expected:
            wait_until(lambda: len(self.opened()) >= len(expected), timeout=20, what=str(expected[-1:]))
        time.sleep(SETTLE)
        self.assertEqual(self.opened(), [[u] for u in expected])

    def test_foreign_links_go_to_the_default_browser_once_and_only_from_a_click(self):
        self.start()
        # Without a gesture: a timer clicking a target=_blank link, a timer calling window.open.
        for timer in ("click", "open"):
            self.navigate(SERVICE + "/bridge/links.html?timer=" + timer)
            self.client.wait_for("window.__timerDone")
        self.assert_opened([])
        self.assertEqual(self.popups(), [])

        self.navigate(SERVICE + "/bridge/windows.html")
        self.click("#foreign-blank")
        self.assert_opened(["https://example.invalid/foreign"])
        self.assertEqual(self.popups(), [])

    def test_one_click_that_asks_for_many_opens_gets_one_launch_and_one_popup(self):
        self.start()
        self.navigate(SERVICE + "/bridge/windows.html")
        self.click("#many")
        self.assert_opened(["https://example.invalid/many-1"])
        time.sleep(SETTLE)
        print(f"\none click asking for 3 link windows and 20 window.open calls: "
              f"{len(self.opened())} launch, {len(self.popups())} popup", file=sys.stderr)
        self.assertLessEqual(len(self.popups()), 1)
        self.assertEqual(self.js("window.__opened.filter(function (x) { return x; }).length"),
                         len(self.popups()))

    def test_a_plain_click_on_mailto_calls_the_handler_and_the_page_stays(self):
        self.start()
        self.navigate(SERVICE + "/bridge/windows.html")
        self.js("window.__qvTestDoc = 'windows'")
        href = self.js("location.href")
        self.click("#mail")
        self.assert_opened(["mailto:help@example.invalid"])
        self.assertEqual(self.js("location.href"), href)
        self.assertEqual(self.js("window.__qvTestDoc"), "windows", "the page was not replaced")
        self.assertEqual(self.popups(), [])


if __name__ == "__main__":
    unittest.main()
