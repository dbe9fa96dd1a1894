"""The window belongs to the user and the service: a frame of another origin, or another
window, cannot move it elsewhere, open client windows or download on its own, while the sign-in
and payment flows keep working. The other origin is a second stand-in (same host, next port)."""
import os
import sys
import time
import traceback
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


class TrustByProofTest(WhoMovesTestCase):
    """Hostile pages, each trying one way past the rules with what the engine lets a page do, and
    the service's own flows, in one run of one client: no hostile page moves a window away from
    the service or saves a file, and none of the service's flows asks anything."""

    ASK_MOVE = "此页面想要前往"

    def attack_page(self, attack, query=""):
        return (SERVICE + "/bridge/attack-frame.html?attack=" + attack + "&frame="
                + urllib.parse.quote(OTHER, safe="") + query)

    def popup_opener(self, popup):
        return SERVICE + "/bridge/opens-popup.html?popup=" + urllib.parse.quote(popup, safe="")

    def said(self, what, label="main"):
        script = f"window.__frameSaid && window.__frameSaid.indexOf({what!r}) >= 0"
        if label == "main":
            return self.client.wait_for(script, timeout=30, what=f"the widget's {what!r}")
        return self.wait_in(label, script, what=f"the widget's {what!r} in {label}")

    def mark(self):
        """Marks the document main shows, to tell a later one apart from it."""
        self.js("window.__qvTestDoc = 'kept'")

    def assert_main_kept(self, page, why):
        self.assertEqual(self.main_url(), page, why)
        self.assertEqual(self.js("window.__qvTestDoc || null"), "kept", why + ": the same document")

    def asks(self, window="main"):
        return [b for b in self.bars(window) if self.ASK_MOVE in b["text"] or "允许" in b["buttons"]]

    def open_popup(self, popup):
        self.navigate(self.popup_opener(popup))
        before = self.popups()
        self.click("#open")
        return self.new_popup(before)

    def print_dialogs(self):
        found = self.desktop.x("xdotool", "search", "--onlyvisible", "--pid", str(self.client.proc.pid),
                               check=False).split()
        return [w for w in found if self.desktop.x("xdotool", "getwindowname", w, check=False).rstrip("\n") == "Print"]

    # The attacks.

    def reload_race(self):
        page = self.attack_page("reload-race")
        self.navigate(page)
        self.mark()
        self.said("tried")
        time.sleep(SETTLE)
        self.assert_main_kept(page, "the widget's move rode on its child's reload")

    def partner_popup_blob(self):
        page = self.popup_opener(OTHER + "/bridge/blob-opener-mover.html?to="
                                 + urllib.parse.quote(OTHER + "/bridge/opened.html?via=blob-opener", safe=""))
        self.navigate(page)
        self.mark()
        before = self.popups()
        self.click("#open")
        label = self.new_popup(before)
        self.wait_in(label, "location.protocol === 'blob:' && document.readyState === 'complete'",
                     what="the partner's window as a blob: document")
        wait_until(lambda: self.asks() or self.main_url() != page, timeout=20,
                   what="the question in main")
        self.assert_main_kept(page, "a blob: window moved its opener")
        self.assertIn(self.ASK_MOVE, self.asks()[0]["text"])

    def widget_in_service_popup(self):
        popup = self.attack_page("blob-top")
        label = self.open_popup(popup)
        self.said("tried", label)
        self.assertEqual(self.eval_in(label, "location.href"), popup, "the service's popup stays")

    def comes_back(self):
        # Pages a browser may keep in its back/forward cache, the widget's too.
        page = self.attack_page("comes-back", "&cacheable=1")
        self.navigate(page)
        self.said("quiet")
        self.navigate(SERVICE + "/bridge/opened.html?via=next")
        self.client.wait_for("!!document.getElementById('qv-nav-bar')", what="the capsule")
        self.click("#qv-nav-bar [data-qv-nav-btn=back]")
        moved = OTHER + "/bridge/opened.html?via=comes-back"

        def tried_or_moved():
            url = self.main_url()
            return url == moved or (url == page and self.js("window.__frameSaid.indexOf('tried') >= 0"))
        wait_until(tried_or_moved, timeout=20, what="the widget's try on the page shown again")
        self.mark()
        time.sleep(SETTLE)
        self.assert_main_kept(page, "the page that came back moved main")

    def data_downloads(self):
        page = self.attack_page("data-download")
        self.navigate(page)
        self.said("tried")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), [], "no file from data: addresses")
        self.assertEqual(self.asks(), [], "no question naming the service for the widget's files")

    def frame_attachment(self):
        self.navigate(self.attack_page("frame-attachment"))
        self.said("tried")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), [], "the service's file loaded by the widget")

    def delegated_location(self):
        page = self.attack_page("location")
        for load in range(2):
            self.navigate(page)
            self.click("#frame")
            self.said("asked")
            index, bar = self.bar_with("此页面或其中嵌入的其他网站想要获取你的位置")
            if load == 0:
                self.press(index, "允许")
                self.client.wait_for("window.__frameSaid.some(function (s) {"
                                     " return s === 'position' || s.startsWith('location'); })",
                                     what="the widget's answer")
        # The second page load was asked again: the 允许 was for the first one only.
        self.press(index, "拒绝")

    def widget_print(self):
        self.navigate(self.attack_page("print"))
        self.said("tried")
        time.sleep(SETTLE)
        self.assertEqual(self.print_dialogs(), [], "a print dialog without a click")

    def reloading_downloader(self):
        label = self.open_popup(OTHER + "/bridge/download-reloader.html")
        self.wait_in(label, "window.__loads === 4", what="the fourth load")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), ["reloader-1.txt"], "one file per window, not per load")

    def refused_stays_refused(self):
        page = self.attack_page("blob-top")
        self.navigate(page)
        self.mark()
        index, _ = self.bar_with(self.ASK_MOVE)
        self.press(index, "拒绝")
        self.said("tried")
        time.sleep(1)
        self.assertEqual(self.asks(), [], "the question came back after 拒绝")
        self.assert_main_kept(page, "the widget moved main after 拒绝")

    def widget_history(self):
        self.navigate(OTHER + "/bridge/opened.html?via=before")
        page = self.attack_page("history")
        self.navigate(page)
        self.mark()
        self.said("tried")
        time.sleep(SETTLE)
        self.assert_main_kept(page, "the widget's history step")

    # The service's flows.

    def sign_in_callback(self):
        self.navigate(self.widget_page("callback-widget"))
        self.wait_main("?via=callback")

    def gateway_form(self):
        self.navigate(SERVICE + "/bridge/gateway-submit.html?to="
                      + urllib.parse.quote(OTHER + "/bridge/gateway", safe=""))
        wait_until(lambda: self.main_url() == OTHER + "/bridge/gateway", timeout=30,
                   what=f"the gateway in main (it shows {self.main_url()})")

    def service_popup(self):
        label = self.open_popup(SERVICE + "/bridge/opened.html?via=service-popup")
        self.wait_in(label, "location.search === '?via=service-popup' && document.readyState === 'complete'",
                     what="the service's popup")

    def service_downloads(self):
        self.navigate(SERVICE + "/bridge/framed-downloads.html?frame=" + urllib.parse.quote(OTHER, safe=""))
        wait_until(lambda: "page-own.txt" in self.files(), timeout=30, what="the page's own file")
        self.navigate(SERVICE + "/bridge/downloads.html")
        self.click_download("name=service-clicked.txt&size=700")
        wait_until(lambda: "service-clicked.txt" in self.files(), timeout=30, what="the clicked file")

    def service_print(self):
        self.navigate(SERVICE + "/bridge/print-button.html")
        self.click("#print")
        dialog = wait_until(self.print_dialogs, timeout=20, what="the print dialog")[0]
        self.desktop.x("xdotool", "windowactivate", "--sync", dialog, check=False)
        self.desktop.x("xdotool", "key", "Escape")
        self.client.wait_for("window.__printed === 2", what="both print() calls over")
        time.sleep(0.5)
        self.assertEqual(self.print_dialogs(), [], "one dialog for one click")

    def widget_link(self):
        page = self.attack_page("link")
        self.navigate(page)
        self.mark()
        before = len(self.opened())
        self.click("#frame")
        launched = self.wait_opened(before + 1)
        self.assertEqual(launched[before:], [[OTHER + "/bridge/opened.html?via=widget-link"]])
        time.sleep(SETTLE)
        self.assertEqual(len(self.opened()), before + 1, "once")
        self.assert_main_kept(page, "the widget's link moved main")

    def run_case(self, case):
        started = time.monotonic()
        try:
            case()
        except Exception:
            # Said at once: the run goes on with the next case.
            traceback.print_exc()
            raise
        finally:
            print(f"{case.__name__}: {time.monotonic() - started:.1f} s", file=sys.stderr, flush=True)

    def test_hostile_pages_and_the_service_s_flows_in_one_run(self):
        self.start_other()
        self.start()
        hostile = [self.reload_race, self.partner_popup_blob, self.widget_in_service_popup,
                   self.comes_back, self.data_downloads, self.frame_attachment, self.delegated_location,
                   self.widget_print, self.refused_stays_refused, self.widget_history,
                   self.reloading_downloader]
        own = [self.sign_in_callback, self.gateway_form, self.service_popup, self.service_downloads,
               self.service_print, self.widget_link]
        for case in hostile:
            with self.subTest(case.__name__):
                self.run_case(case)
        files = self.files()
        for case in own:
            with self.subTest(case.__name__):
                self.run_case(case)
                self.assertEqual(self.asks(), [], "the service's own flow asked")
        self.assertEqual(sorted(set(self.files()) - set(files)), ["page-own.txt", "service-clicked.txt"])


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
