"""The service's alerts on the real engine: its pages sound without a click (shown, minimised,
hidden in the tray) while other sites' pages keep the engine's rule, and a notification shown
while the window is out of sight sets the tray icon to "needs attention" until the window comes
back.

Xvfb has no sound card; the engine still plays into a sink that discards the sound, so "it
plays" is what the page can see: play() resolves, the element's currentTime advances and the
AudioContext is "running" (a refused one stays "suspended")."""
import base64
import functools
import http.server
import json
import os
import threading
import time

from harness import SERVICE_HOST, ClientTestCase, wait_until
from test_notifications import DECISIONS, NotificationService
from tray_helpers import Watcher, close_window

SERVICE = f"https://{SERVICE_HOST}"
SOUND = f"{SERVICE}/notify/sound.html"
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notify_pages")


class OtherSite:
    """The same pages from another origin (plain http on a port of its own)."""

    def __init__(self):
        handler = functools.partial(QuietHandler, directory=PAGES)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class SoundTest(ClientTestCase):
    window_manager = True

    @staticmethod
    def eval_in(client, label, script):
        payload = client.command(f"EVALIN {label} " + base64.b64encode(script.encode()).decode())
        return json.loads(payload) if payload else None

    def sound(self, client, label="main"):
        return json.loads(self.eval_in(client, label, "JSON.stringify(window.sound || null)") or "null")

    def open(self, client, url):
        client.eval("window.__qvLeft = true")  # marks the document being left
        client.command(f"NAVIGATE {url}")
        wait_until(lambda: client.eval("!window.__qvLeft && !!window.sound && "
                                       "document.readyState === 'complete'"), what=f"{url} loaded")

    def settled(self, client, key="context", label="main"):
        return wait_until(lambda: (lambda s: s if s and key in s and "play" in s else None)(
            self.sound(client, label)), what="the page's sound settled")

    def assert_plays(self, state, what):
        self.assertEqual(state["play"], "ok", what)
        self.assertEqual(state["context"], "running", what)

    def assert_refused(self, state, what):
        self.assertEqual(state["play"], "NotAllowedError", what)
        self.assertEqual(state["context"], "suspended", what)

    def advances(self, client):
        """How far the element's clock moved in one second of wall time (read by the host: the
        page's own timers may be slowed while it is hidden)."""
        first = client.eval("alertAudio.currentTime")
        time.sleep(1.0)
        now, length = client.eval("[alertAudio.currentTime, alertAudio.duration]")
        return (now - first) % length  # the tone loops

    def click(self, client, selector):
        """A real click (xdotool) on the element of main's page."""
        wid = client.x_window()
        self.desktop.x("xdotool", "windowactivate", "--sync", wid, check=False)
        x, y = client.eval(f"(r => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)])"
                           f"(document.querySelector({json.dumps(selector)}).getBoundingClientRect())")
        dx, dy = json.loads(client.command("VIEWORIGIN main"))
        self.desktop.x("xdotool", "mousemove", "--window", wid, str(x + dx), str(y + dy), "click", "1")

    def test_service_page_sounds_without_a_click_shown(self):
        client = self.start_client()
        client.wait_loaded("/desktop-login")
        self.open(client, SOUND)
        self.assert_plays(self.settled(client), "shown")
        self.assertGreater(self.advances(client), 0.5, "the sound goes on")

    def test_service_page_sounds_hidden_in_the_tray_and_minimised(self):
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        client = self.start_client()
        watcher.wait_item()
        client.wait_loaded("/desktop-login")
        close_window(self.desktop, client)
        self.open(client, SOUND)  # loaded and sounding while nobody can see it
        self.assert_plays(self.settled(client), "hidden in the tray")
        moved = self.advances(client)
        ticks = self.sound(client)["ticks"]
        time.sleep(2.0)
        rate = (self.sound(client)["ticks"] - ticks) / 2.0
        print(f"hidden in the tray: audio clock +{moved:.2f} s per s, 100 ms timer {rate:.1f}/s")
        self.assertGreater(moved, 0.5, "the sound goes on while hidden")

        watcher.stop()  # no tray host: closing minimises
        wait_until(lambda: client.window_state()["visible"], what="the window put back minimised")
        client.command(f"NAVIGATE {SERVICE}/desktop-login")
        client.wait_loaded("/desktop-login")
        wait_until(lambda: client.window_state()["minimized"], what="minimised")
        self.open(client, SOUND)
        self.assert_plays(self.settled(client), "minimised")
        moved = self.advances(client)
        print(f"minimised: audio clock +{moved:.2f} s per s")
        self.assertGreater(moved, 0.5, "the sound goes on while minimised")

    def start_with_another_site(self):
        other = OtherSite()
        self.addCleanup(other.close)
        client = self.start_client()
        client.wait_loaded("/desktop-login")
        return client, other

    def test_other_sites_keep_the_engines_rule(self):
        client, other = self.start_with_another_site()
        self.open(client, f"{other.origin}/sound.html")
        self.assert_refused(self.settled(client), "another site's page")

        # A frame of the service inside another site's page gains that page nothing.
        self.open(client, f"{other.origin}/sound.html?frame={SOUND}?quiet")
        self.assert_refused(self.settled(client), "another site's page around the service's frame")

        # The service's page again: it sounds, the other site's page before it changed nothing.
        self.open(client, SOUND)
        self.assert_plays(self.settled(client), "the service after another site")

    def test_a_popup_that_went_to_another_site_is_refused(self):
        client, other = self.start_with_another_site()
        self.open(client, f"{SOUND}?quiet&opener={SOUND}")
        self.click(client, "#open")  # the service's own popup, opened by the user
        label = wait_until(lambda: next((w for w in json.loads(client.command("WINDOWS"))
                                         if w != "main"), None), what="the popup")
        self.assert_plays(self.settled(client, label=label), "the service's popup")
        # The popup's page moves itself to another site. The request reaches the program without
        # a Referer, so nothing proves the move is the page's own: the popup asks first, and the
        # user lets it go.
        self.eval_in(client, label, f"location.href = {json.dumps(other.origin + '/sound.html')}; true")
        wait_until(lambda: any("此页面想要前往" in b["text"]
                               for b in json.loads(client.command("BARS " + label))),
                   what="the popup's question")
        client.command(f"PRESS {label} 0 允许")
        wait_until(lambda: (self.sound(client, label) or {}).get("origin") == other.origin,
                   what="the popup on the other site")
        self.assert_refused(self.settled(client, label=label), "another site's page in the popup")


class AttentionTest(ClientTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        path = os.path.join(self.desktop.home, DECISIONS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"version": 1, "notifications": {SERVICE: "allow"}}, f)
        self.service = NotificationService(self.desktop)
        self.addCleanup(self.service.stop)
        self.watcher = Watcher(self.desktop)
        self.addCleanup(self.watcher.stop)
        self.client = self.start_client()
        self.item = self.watcher.wait_item()
        self.client.wait_loaded("/")
        self.client.command(f"NAVIGATE {SERVICE}/notify/page.html")
        self.client.wait_loaded("/notify/page.html")

    def status(self):
        return str(self.item.props()["Status"])

    def notify(self, title):
        self.client.eval(f"notify({json.dumps(title)}, ''), true")
        return self.service.next("notify")

    def test_notification_out_of_sight_asks_for_attention_until_revealed(self):
        props = self.item.props()
        self.assertEqual(str(props["Status"]), "Active")
        name = str(props["AttentionIconName"])
        self.assertTrue(name, "an attention image is named")
        self.assertTrue(os.path.isfile(os.path.join(str(props["IconThemePath"]), name + ".png")))

        # In front: the user sees the page, nothing more is asked.
        wait_until(lambda: self.client.window_state()["active"], what="the window in front")
        self.notify("在眼前")
        time.sleep(0.5)
        self.assertEqual(self.status(), "Active")

        close_window(self.desktop, self.client)
        self.assertEqual(self.status(), "Active", "hiding alone asks nothing")
        note = self.notify("新订单")
        wait_until(lambda: self.status() == "NeedsAttention", what="the tray asking for attention")
        self.item.click("显示栖禾小筑")
        wait_until(lambda: self.status() == "Active", what="attention taken back on reveal")

        # Hidden again: the notification's own click brings the window back and ends it too.
        close_window(self.desktop, self.client)
        note = self.notify("新消息")
        wait_until(lambda: self.status() == "NeedsAttention", what="asking again")
        self.service.send(f"CLICK {note['id']}")
        wait_until(lambda: self.client.window_state()["visible"], what="revealed by the click")
        wait_until(lambda: self.status() == "Active", what="attention taken back by the click")
