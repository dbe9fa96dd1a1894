"""The window belongs to the user and the service: a frame of another origin, or another
window, cannot move it elsewhere, open client windows or download on its own, while the sign-in
and payment flows keep working. The other origin is a second stand-in (same host, next port)."""
import os
import time
import unittest
import urllib.parse

from harness import Standin, wait_until
from test_downloads import OTHER, OTHER_HOST, SERVICE, DownloadTestCase
from test_new_windows import WindowsTestCase

SETTLE = 2.0


class WhoMovesTestCase(DownloadTestCase, WindowsTestCase):
    window_manager = True

    def start_other(self):
        other = Standin(os.path.join(self.desktop.tmp, "other-standin"), listen=OTHER_HOST)
        self.addCleanup(other.close)
        return other

    def widget_page(self, widget):
        return (SERVICE + "/bridge/framed-widget.html?widget=" + widget + "&frame="
                + urllib.parse.quote(OTHER, safe=""))

    def main_url(self):
        return self.client.url()

    def wait_main(self, search):
        self.client.wait_for(f"location.pathname === '/bridge/opened.html' && location.search === '{search}'"
                             " && document.readyState === 'complete'", timeout=30,
                             what=f"main on opened.html{search}")


class ForeignFrameTest(WhoMovesTestCase):
    def test_a_never_clicked_frame_opens_nothing_downloads_nothing_and_cannot_move_main(self):
        self.start_other()
        self.start()
        page = self.widget_page("hostile-widget")
        self.navigate(page)
        self.client.wait_for("window.__frameSaid.indexOf('done') >= 0", timeout=40,
                             what="the widget's tries")
        said = self.js("window.__frameSaid")
        time.sleep(SETTLE)
        self.assertEqual(self.windows(), ["main"], f"no client window (the widget said {said})")
        for i in range(3):
            self.assertIn(f"tried {i} null", said, "the page gets null for the windows it wanted")
        self.assertEqual(self.files(), [], "no file")
        self.assertEqual(self.main_url(), page, "main still shows the service page")
        self.assertEqual(self.js("document.getElementById('frame') !== null"), True)
        self.assertEqual(self.opened(), [], "nothing went to the default browser without a click")

        # A real click on the widget's target=_blank link: the default browser, once.
        self.click("#frame")
        launched = self.wait_opened(1)
        self.assertEqual(launched, [[OTHER + "/bridge/opened.html?via=frame-click"]])
        time.sleep(SETTLE)
        self.assertEqual(len(self.opened()), 1)
        self.assertEqual(self.windows(), ["main"])
        self.assertEqual(self.main_url(), page)

    def test_a_sign_in_frame_sends_main_to_the_service_without_a_click(self):
        self.start_other()
        self.start()
        self.navigate(self.widget_page("callback-widget"))
        self.wait_main("?via=callback")
        self.assertTrue(self.main_url().startswith(SERVICE + "/bridge/opened.html"))


class ServicePageTest(WhoMovesTestCase):
    def test_the_service_page_submits_a_gateway_form_by_script_after_a_request(self):
        self.start_other()
        self.start()
        self.navigate(SERVICE + "/bridge/gateway-submit.html?to="
                      + urllib.parse.quote(OTHER + "/bridge/gateway", safe=""))
        wait_until(lambda: self.main_url() == OTHER + "/bridge/gateway", timeout=30,
                   what=f"the gateway in main (it shows {self.main_url()})")
        self.client.wait_for("document.title === 'gateway'", what="the gateway's page")

    def test_five_opens_without_a_gesture_give_one_client_window(self):
        self.start()
        self.navigate(SERVICE + "/bridge/opens-five.html")
        self.client.wait_for("window.__opened.length === 5", what="the page's five opens")
        time.sleep(SETTLE)
        self.assertEqual(len(self.popups()), 1, self.windows())
        self.assertEqual(self.js("window.__opened"), [True, False, False, False, False])


class OtherWindowTest(WhoMovesTestCase):
    def open_mover(self, to):
        popup = OTHER + "/bridge/opener-mover.html?to=" + urllib.parse.quote(to, safe="")
        page = SERVICE + "/bridge/opens-popup.html?popup=" + urllib.parse.quote(popup, safe="")
        self.navigate(page)
        self.js("window.__qvTestDoc = 'mover'")
        before = self.popups()
        self.click("#open")
        label = self.new_popup(before)
        self.wait_in(label, "window.__moved === 'asked'", what="the popup's move of its opener")
        return page

    def test_a_foreign_popup_moves_main_only_to_the_service(self):
        self.start_other()
        self.start()
        page = self.open_mover(OTHER + "/bridge/opened.html?via=opener")
        time.sleep(SETTLE)
        self.assertEqual(self.main_url(), page, "main stays on the service page")
        self.assertEqual(self.js("window.__qvTestDoc"), "mover", "the same document")

        self.open_mover(SERVICE + "/bridge/opened.html?via=to-service")
        self.wait_main("?via=to-service")


class ForeignErrorPageTest(WhoMovesTestCase):
    def test_a_failing_foreign_address_gets_the_plain_page_and_no_retry_by_itself(self):
        self.start()
        address = OTHER + "/bridge/opened.html?via=down"
        self.client.command("NAVIGATE " + address)
        self.client.wait_for("location.href.startsWith('qv://localhost/error.html') && "
                             "document.documentElement.getAttribute('data-kind') === 'foreign'",
                             timeout=30, what="the plain error page")
        page = self.js("""(function () {
          var t = function (id) { return document.getElementById(id).textContent; };
          var shown = function (id) { return !document.getElementById(id).hidden; };
          return {title: t('title'), detail: t('detail'), address: t('address'), note: t('note'),
                  retry: shown('retry') && t('retry'), home: shown('home') && t('home')};
        })()""")
        self.assertEqual(page, {"title": "无法打开此网页", "detail": "", "address": address, "note": "",
                                "retry": "重试", "home": "返回栖禾小筑"})
        # The site comes up: nothing tries it again by itself.
        other = self.start_other()
        time.sleep(6)
        self.assertTrue(self.js("location.href.startsWith('qv://localhost/error.html')"))
        self.assertEqual([e for e in other.events() if not e["path"].startswith("/dev/")], [])
        # The way back to the service.
        self.click("#home")
        self.client.wait_loaded("/desktop-login")


if __name__ == "__main__":
    unittest.main()
