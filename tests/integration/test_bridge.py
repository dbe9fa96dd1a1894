"""The page-to-host bridge and the opener on the real engine: only the top frame of a local page in
the window main reaches the host's commands, what those commands answer, the opener's URL scope,
and links that ask for a new window. Hostile pages are the point.

The system's default handler is a recorder registered through the environment (a desktop entry
and mimeapps.list in the test's own XDG folders); the launch-at-login entry is watched with
inotify, so a read counts as much as a change."""
import ctypes
import json
import os
import struct
import subprocess
import sys
import time
import unittest
import urllib.parse

from harness import SERVICE_HOST, ClientTestCase, wait_until

SERVICE = f"https://{SERVICE_HOST}"
LOCAL = "qv://localhost"
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridge_pages")
FILE_MANAGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_manager.py")
IDENTIFIER = "com.pinecourt.quorvale"
ACL = "Command {} not allowed by ACL"
SCOPE = "Not allowed to open url {}"

# Negative checks wait this long for something that must not happen (the recorder, a Python
# process, starts in well under a second even on a loaded machine).
SETTLE = 2.0


class Inotify:
    """Every open, read, write, creation or removal in one folder, from the start on."""

    MASK = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200  # all file events
    NAMES = {0x1: "access", 0x2: "modify", 0x4: "attrib", 0x8: "close-write", 0x10: "close",
             0x20: "open", 0x40: "moved-from", 0x80: "moved-to", 0x100: "create", 0x200: "delete"}

    def __init__(self, folder):
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.MASK) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.seen = []

    def events(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return list(self.seen)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16: offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                kinds = [n for bit, n in self.NAMES.items() if mask & bit]
                self.seen.append((name, kinds))

    def close(self):
        os.close(self.fd)


class BridgeTestCase(ClientTestCase):
    def setUp(self):
        super().setUp()
        self.open_log = os.path.join(self.desktop.tmp, "opened.jsonl")
        self._install_default_handler()
        self.login_entry_dir = os.path.join(self.desktop.home, ".config", "autostart")
        self.login_entry = os.path.join(self.login_entry_dir, IDENTIFIER + ".desktop")
        self.token = 0

    def _install_default_handler(self):
        home = self.desktop.home
        recorder = os.path.join(self.desktop.tmp, "record_open.py")
        with open(recorder, "w") as f:
            f.write("import json, sys\n"
                    f"with open({self.open_log!r}, 'a') as log:\n"
                    "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        apps = os.path.join(home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "qv-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    f"Exec={sys.executable} {recorder} %u\n")
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for kind in ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                         "x-scheme-handler/tel", "x-scheme-handler/ftp", "x-scheme-handler/file",
                         "x-scheme-handler/weixin", "inode/directory", "text/plain"):
                f.write(f"{kind}=qv-test-opener.desktop\n")

    # -- the client ------------------------------------------------------------------------------
    def start(self, sign_in=False, env=None, **client):
        self.client = self.start_client(env={"QV_TEST_LOCAL_PAGES": os.path.join(PAGES, "local"), **(env or {})},
                                        **client)
        self.client.wait_loaded("/desktop-login")
        if sign_in:
            self.sign_in(self.client)
        # The setup hook switches launch at login on; everything after that is the pages' doing.
        wait_until(lambda: os.path.exists(self.login_entry), what="the launch-at-login entry")

    def js(self, script):
        return self.client.eval(script)

    def navigate(self, url, until="true"):
        """Loads url as the host would and waits for the new document to be complete."""
        self.token += 1
        self.js(f"window.__qvTestDoc = {self.token}")
        self.client.command("NAVIGATE " + url)
        self.client.wait_for(f"window.__qvTestDoc !== {self.token} && document.readyState === 'complete'"
                             f" && ({until})", timeout=30, what="the document of " + url)

    def invoke(self, cmd, args=None):
        """Asks the local probe page to call a command; returns its {ok, value | error}."""
        key = f"k{time.monotonic_ns()}"
        self.js(f"call({json.dumps(key)}, {json.dumps(cmd)}, {json.dumps(args)})")
        return self.client.wait_for(f"results[{json.dumps(key)}] !== 'pending' && results[{json.dumps(key)}]",
                                    what=cmd)

    def opened(self):
        if not os.path.exists(self.open_log):
            return []
        with open(self.open_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_opened(self, count):
        return wait_until(lambda: len(self.opened()) >= count and self.opened(), timeout=20,
                          what=f"{count} hand-overs to the default handler")

    def entry_state(self):
        st = os.stat(self.login_entry)
        with open(self.login_entry, "rb") as f:
            return st.st_ino, st.st_mtime_ns, st.st_size, f.read()

    def watch_login_entry(self):
        watch = Inotify(self.login_entry_dir)
        self.addCleanup(watch.close)
        return watch

    # -- real input ------------------------------------------------------------------------------
    def center(self, selector):
        r = self.js(f"(function () {{ var r = document.querySelector({json.dumps(selector)})"
                    ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        return round(r[0]), round(r[1])

    def click(self, selector, button=1, keys=()):
        """A real click (xdotool) on the element, with keys held down around it."""
        if not hasattr(self, "wid"):
            self.wid = self.client.x_window()
        # The client's own popups may cover main: it comes back on top first.
        self.desktop.x("xdotool", "windowraise", self.wid, check=False)
        x, y = self.center(selector)
        # The host's notices sit above the view and move it down inside the window.
        dx, dy = json.loads(self.client.command("VIEWORIGIN main"))
        args = ["xdotool", "mousemove", "--window", self.wid, str(x + dx), str(y + dy)]
        for key in keys:
            args += ["keydown", key]
        args += ["click", str(button)]
        for key in reversed(keys):
            args += ["keyup", key]
        self.desktop.x(*args)


class LocalPageTest(BridgeTestCase):
    def test_a_local_page_in_main_is_admitted_and_the_commands_answer(self):
        self.start()
        self.navigate(LOCAL + "/probe.html")
        watch = self.watch_login_entry()

        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"ok": True, "value": True})
        self.assertTrue(watch.events(), "the query reads the entry (and the watch sees reads)")
        self.assertEqual(self.invoke("plugin:autostart|disable"), {"ok": True, "value": None})
        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"ok": True, "value": False})
        self.assertEqual(self.invoke("plugin:autostart|enable"), {"ok": True, "value": None})
        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"ok": True, "value": True})
        self.assertTrue(os.path.exists(self.login_entry))

        for cmd, value in (("name", "栖禾小筑"), ("version", "1.3.0"), ("identifier", IDENTIFIER)):
            self.assertEqual(self.invoke("plugin:app|" + cmd), {"ok": True, "value": value})

        # Granted commands that nothing here answers, commands outside the grants, bad requests.
        refused = {
            "plugin:menu|new": "Command plugin:menu|new not found",
            "plugin:app|shell_version": "Command plugin:app|shell_version not found",
            "plugin:opener|open_path": ACL.format("plugin:opener|open_path"),
            "plugin:app|exit": ACL.format("plugin:app|exit"),
            "plugin:window|set_title": ACL.format("plugin:window|set_title"),
            "autostart|enable": ACL.format("autostart|enable"),
        }
        for cmd, text in refused.items():
            self.assertEqual(self.invoke(cmd, {"path": "/etc"}), {"ok": False, "error": text}, cmd)

    def test_open_url_hands_only_the_scope_to_the_default_handler_as_one_argument(self):
        self.start()
        self.navigate(LOCAL + "/probe.html")
        awkward = "https://example.invalid/a b?q=$(touch /tmp/qv-pwned)&x='y'\"z;w|v`id`#frag"
        handed = [awkward, "mailto:help@example.invalid?subject=%E4%BD%A0", "tel:+8610000000",
                  "HTTP://example.invalid/upper"]
        for url in handed:
            self.assertEqual(self.invoke("plugin:opener|open_url", {"url": url}),
                             {"ok": True, "value": None}, url)
        self.wait_opened(len(handed))

        for url in ("file:///etc/passwd", "FILE:///etc/passwd", "javascript:alert(1)",
                    "data:text/html,<script>alert(1)</script>", "ftp://example.invalid/",
                    "qv://localhost/probe.html", "https:", "http:/x", " https://example.invalid/",
                    "", "weixin://dl/chat"):
            self.assertEqual(self.invoke("plugin:opener|open_url", {"url": url}),
                             {"ok": False, "error": SCOPE.format(url)}, url)
        result = self.invoke("plugin:opener|open_url", {"href": "https://example.invalid/"})
        self.assertFalse(result["ok"])

        time.sleep(SETTLE)
        self.assertEqual(sorted(map(tuple, self.opened())),
                         sorted([(u,) for u in handed[:3]] + [("http://example.invalid/upper",)]))
        self.assertFalse(os.path.exists("/tmp/qv-pwned"))

    def test_reveal_item_in_dir_opens_its_folder(self):
        self.start()
        self.navigate(LOCAL + "/probe.html")
        folder = os.path.join(self.desktop.tmp, "a folder")
        os.makedirs(folder)
        item = os.path.join(folder, "item.txt")
        open(item, "w").close()
        self.assertEqual(self.invoke("plugin:opener|reveal_item_in_dir", {"path": item}),
                         {"ok": True, "value": None})
        self.assertEqual(self.wait_opened(1), [[folder]])  # GIO hands local files over as paths
        missing = self.invoke("plugin:opener|reveal_item_in_dir", {"path": item + ".missing"})
        self.assertFalse(missing["ok"])

    def test_reveal_waits_for_the_file_manager_without_holding_up_the_window(self):
        manager = subprocess.Popen(["/usr/bin/python3", FILE_MANAGER, "3"], env=self.desktop.env(),
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (manager.terminate(), manager.wait(10)))
        self.assertEqual(manager.stdout.readline().strip(), "READY")
        self.start()
        self.navigate(LOCAL + "/probe.html")
        item = os.path.join(self.desktop.tmp, "文件 1.txt")
        open(item, "w").close()
        self.js(f"call('slow', 'plugin:opener|reveal_item_in_dir', {json.dumps({'path': item})})")
        self.assertEqual(manager.stdout.readline().split(), ["SHOW", "file://" + urllib.parse.quote(item)])
        start = time.monotonic()
        self.assertEqual(self.js("results.slow"), "pending")  # the window answers meanwhile
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertEqual(self.client.wait_for("results.slow !== 'pending' && results.slow", timeout=20),
                         {"ok": True, "value": None})
        self.assertGreater(time.monotonic() - start, 1.5, "answered once the file manager has")
        self.assertEqual(self.opened(), [], "the file manager showed it; no folder opened")


class HostilePageTest(BridgeTestCase):
    """Pages of the service, frames inside a local page and documents racing a local load: none
    of them reaches a command, whatever they claim to be."""

    def assert_untouched(self, before, watch):
        self.assertEqual(watch.events(), [], "the launch-at-login entry was opened")
        self.assertEqual(self.entry_state(), before)
        self.assertEqual(self.opened(), [])

    def test_service_pages_get_the_refusal_and_launch_at_login_is_untouched(self):
        self.start(sign_in=True)
        before = self.entry_state()
        watch = self.watch_login_entry()

        # The workbench itself asks on the page's channel.
        self.js("window.__ask = null; window.webkit.messageHandlers.qvBridge.postMessage("
                "{cmd: 'plugin:autostart|is_enabled', args: {}, window: 'main', origin: 'qv://localhost'})"
                ".then(function (v) { __ask = {ok: true, value: v}; },"
                " function (e) { __ask = {ok: false, error: e.message}; }); true")
        self.assertEqual(self.client.wait_for("window.__ask"),
                         {"ok": False, "error": ACL.format("plugin:autostart|is_enabled")})
        self.assertEqual(self.js("typeof window.__qvInvoke + ' ' + typeof window.webkit.messageHandlers.qvLocalBridge"),
                         "undefined undefined")

        rounds = 40
        self.navigate(SERVICE + "/bridge/hostile.html?rounds=%d" % rounds)
        report = self.client.wait_for("window.__hostile.done && window.__hostile", timeout=60)
        time.sleep(SETTLE)
        print(f"\nservice page: {report['attempts']} attempts, {report['admitted']} admitted",
              file=sys.stderr)
        self.assertEqual(report["admitted"], 0, report["admittedWhat"])
        self.assertEqual(report["refusedWithText"], rounds * 3, report["texts"])
        self.assertEqual(report["otherFailures"], 0, report["texts"])
        self.assertEqual(report["eventReplies"], 0)
        self.assert_untouched(before, watch)

    def test_a_frame_of_another_origin_inside_a_local_page_is_refused(self):
        self.start()
        before = self.entry_state()
        watch = self.watch_login_entry()
        rounds = 40
        frame = SERVICE + "/bridge/hostile.html?rounds=%d" % rounds
        self.navigate(LOCAL + "/frame.html?src=" + urllib.parse.quote(frame, safe=""))
        report = self.client.wait_for("window.frameReport && window.frameReport.done && window.frameReport",
                                      timeout=60)
        time.sleep(SETTLE)
        print(f"\nframe in a local page: {report['attempts']} attempts, {report['admitted']} admitted",
              file=sys.stderr)
        self.assertEqual(report["admitted"], 0, report["admittedWhat"])
        self.assertEqual(report["refusedWithText"], rounds * 3, report["texts"])
        self.assertEqual(report["eventReplies"], 0)
        # The parent's document and helper are out of the frame's reach.
        self.assertGreaterEqual(report["blocked"], rounds * 3 * 2)
        self.assert_untouched(before, watch)

        # The local page around it still reaches the host.
        self.js("window.__own = null; __qvInvoke('plugin:app|name').then(function (v) { __own = v; }); true")
        self.assertEqual(self.client.wait_for("window.__own"), "栖禾小筑")

    def test_a_remote_page_posting_while_the_host_loads_a_local_page_is_refused(self):
        self.start()
        before = self.entry_state()
        watch = self.watch_login_entry()
        loads = 8
        for _ in range(loads):
            self.navigate(SERVICE + "/bridge/hostile.html?hammer=1")
            self.client.wait_for("window.__hostile.ticks > 30", what="the page to post")
            self.navigate(LOCAL + "/probe.html", until="location.protocol === 'qv:'")
        time.sleep(SETTLE)
        counts = [urllib.parse.parse_qs(urllib.parse.urlsplit(e["path"]).query)
                  for e in self.standin.events() if e["path"].startswith("/bridge/count")]
        attempts = sum(int(c["attempts"][0]) for c in counts)
        admitted = sum(int(c["admitted"][0]) for c in counts)
        print(f"\nracing a local load ({loads} loads, {len(counts)} reports): {attempts} attempts,"
              f" {admitted} admitted", file=sys.stderr)
        self.assertEqual(admitted, 0)
        self.assert_untouched(before, watch)


class LinkClickTest(BridgeTestCase):
    """Real clicks (xdotool) on links of the service's workbench, of another service page and of a
    local page."""

    def assert_opened(self, expected):
        wait_until(lambda: len(self.opened()) >= len(expected), timeout=20, what=str(expected[-1:]))
        time.sleep(SETTLE)  # and not twice
        self.assertEqual(self.opened(), [[u] for u in expected])

    def popups(self):
        return [w for w in json.loads(self.client.command("WINDOWS")) if w.startswith("popup-")]

    def test_workbench_links_that_want_a_new_window(self):
        """Links of other origins go to the default handler once; the service's own open in a
        window of the client's (test_new_windows.py looks at those windows closely)."""
        self.start(sign_in=True)
        self.js("window.__qvTestDoc = 'workbench'")
        expected, popups = [], 0
        for selector, keys, url in (
                ("#external-link", (), "https://example.invalid/"),
                ("#blank-link", (), None),
                ("#plain-link", ("ctrl",), None),
                ("#plain-link", ("shift",), None),
                ("#mail-link", ("ctrl",), "mailto:help@example.invalid")):
            self.click(selector, keys=keys)
            if url:
                expected.append(url)
                self.assert_opened(expected)
            else:
                popups += 1
                wait_until(lambda: len(self.popups()) == popups, what=f"popup {popups} for {selector} {keys}")
        # Alt held, or the secondary button: the host opens nothing. (Meta cannot be pressed
        # here: Xvfb's keymap gives no key the modifier that pages see as metaKey.)
        self.click("#external-link", keys=("alt",))
        self.click("#external-link", button=3)
        self.desktop.x("xdotool", "key", "Escape")
        time.sleep(SETTLE)
        self.assertEqual(self.opened(), [[u] for u in expected])
        self.assertEqual(len(self.popups()), popups)
        self.assertEqual(self.js("window.__qvTestDoc"), "workbench", "the window stayed")

        # A middle click asks for a new window as well.
        self.click("#plain-link", button=2)
        wait_until(lambda: len(self.popups()) == popups + 1, what="the middle click's popup")
        self.assertEqual(self.js("window.__qvTestDoc"), "workbench")

        # A plain click navigates the window.
        self.click("#plain-link")
        self.client.wait_loaded("/workbench/notes")
        time.sleep(SETTLE)
        self.assertEqual(self.opened(), [[u] for u in expected])

    def test_popups_without_a_click_other_schemes_and_cancelled_clicks_open_nothing(self):
        self.start()
        for timer in ("open", "click"):  # window.open, and a click on a target=_blank link
            self.navigate(SERVICE + "/bridge/links.html?timer=" + timer)
            self.client.wait_for("window.__timerDone")
        self.js("window.__qvTestDoc = 'links'")
        self.click("#ftp-link")
        self.click("#custom-link", keys=("ctrl",))
        self.click("#page-cancels")
        self.click("#aux-cancels", button=2)
        time.sleep(SETTLE)
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.js("window.__qvTestDoc"), "links", "the window stayed")

        self.assertEqual(self.popups(), [])

        # window.open from a real click is the user's choice: a window of another origin that
        # the page's script talks to opens in a popup of the client's (sign-in, payment).
        self.click("#open-button")
        wait_until(lambda: len(self.popups()) == 1, what="the popup")
        time.sleep(SETTLE)
        self.assertEqual(self.opened(), [])

    def test_local_page_links_go_through_the_link_click_script_once(self):
        self.start()
        self.navigate(LOCAL + "/probe.html")
        self.js("window.__qvTestDoc = 'probe'")
        self.click("#blank-link")
        self.assert_opened(["https://example.invalid/local-blank"])
        self.click("#plain-link", keys=("shift",))
        self.assert_opened(["https://example.invalid/local-blank", "https://example.invalid/local-plain"])
        self.click("#blank-link", keys=("alt",))
        self.click("#ftp-link")
        time.sleep(SETTLE)
        self.assertEqual(len(self.opened()), 2)
        # The script cancelled the two it handed over, and only those.
        self.assertEqual(self.js("clicks"), [True, True, False, False])
        self.assertEqual(self.js("window.__qvTestDoc"), "probe")
        self.click("#local-link")
        self.client.wait_for("location.search === '?next=1' && document.readyState === 'complete'")


if __name__ == "__main__":
    unittest.main()
