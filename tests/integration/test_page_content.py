"""What the client puts into pages: the navigation capsule on every document of the main window,
and the packaged Fallback page on the local-content origin. Real engine, real pointer (xdotool)."""
import json
import os
import socket
import time
import unittest

from harness import SERVICE_HOST, SOURCE_DIR, ClientTestCase, wait_until

SERVICE = f"https://{SERVICE_HOST}"
LOCAL = "qv://localhost"
with open(os.path.join(SOURCE_DIR, "web", "nav_capsule.js"), encoding="utf-8") as f:
    CAPSULE_SCRIPT = f.read()
with open(os.path.join(SOURCE_DIR, "config", "app.json"), encoding="utf-8") as f:
    VERSION = json.load(f)["version"]

# The capsule's inline styles as designed; the engine normalises what it reports, so the page
# compares against an element given exactly these texts.
BAR_STYLE = ("position:fixed;left:18px;bottom:18px;z-index:2147483647;display:flex;gap:6px;"
             "padding:5px;border-radius:12px;background:rgba(255,255,255,.94);"
             "border:1px solid #e2e8f0;box-shadow:0 4px 16px rgba(15,23,42,.16);opacity:.66;"
             "transition:opacity .18s ease;user-select:none;-webkit-user-select:none;cursor:grab;")
BUTTON_STYLE = ("width:34px;height:30px;border:0;border-radius:8px;background:#fff;color:#334155;"
                "cursor:pointer;display:flex;align-items:center;justify-content:center;padding:0;")

BAR = "document.getElementById('qv-nav-bar')"
BACK = "[data-qv-nav-btn=back]"
FORWARD = "[data-qv-nav-btn=forward]"


class PageTestCase(ClientTestCase):
    """One client on the sign-in page, with helpers that act as a person would."""

    def start(self, sign_in=False):
        self.client = self.start_client()
        self.client.wait_loaded("/desktop-login")
        if sign_in:
            self.sign_in(self.client)
        self.wait_capsule()
        self.wid = self.client.x_window()

    def js(self, script):
        return self.client.eval(script)

    def capsules(self):
        return self.js("document.querySelectorAll('#qv-nav-bar').length")

    def wait_capsule(self):
        self.client.wait_for(f"document.readyState === 'complete' && !!{BAR}", what="the capsule")

    def navigate(self, url, until="true"):
        """Loads url as the host would, then waits for another complete document where `until`."""
        self.mark_document()
        self.client.command("NAVIGATE " + url)
        self.wait_new_document(until)

    def mark_document(self):
        """Tags the current document, so that wait_new_document sees when another one shows
        (a fresh one, or one restored from the page cache with an older tag)."""
        self.token = getattr(self, "token", 0) + 1
        self.js(f"window.__qvTestDoc = {self.token}")

    def wait_new_document(self, until="true", timeout=30):
        self.client.wait_for(f"window.__qvTestDoc !== {self.token} && "
                             f"document.readyState === 'complete' && ({until})",
                             timeout=timeout, what="another document")

    def same_document(self):
        return self.js(f"window.__qvTestDoc === {self.token}")

    def rect(self, selector="#qv-nav-bar"):
        return self.js(f"(function () {{ var r = document.querySelector({json.dumps(selector)})"
                       ".getBoundingClientRect(); return {left: r.left, top: r.top, right: r.right,"
                       " bottom: r.bottom, width: r.width, height: r.height}; })()")

    def center(self, selector):
        r = self.rect(selector)
        return round(r["left"] + r["width"] / 2), round(r["top"] + r["height"] / 2)

    def pointer(self, *steps):
        """xdotool steps relative to the main window: ("move", x, y), ("down",), ("up",)."""
        args = ["xdotool"]
        for step in steps:
            if step[0] == "move":
                args += ["mousemove", "--window", self.wid, str(round(step[1])), str(round(step[2]))]
            elif step[0] == "down":
                args += ["mousedown", "1"]
            elif step[0] == "up":
                args += ["mouseup", "1"]
        self.desktop.x(*args)

    def releases(self):
        """How many button releases this document has seen (counted from the first call on)."""
        return self.js("(window.__qvTestUps || (window.__qvTestUps = {n: 0}, addEventListener("
                       "'mouseup', function () { __qvTestUps.n++; }, true), __qvTestUps)).n")

    def drag(self, x0, y0, x1, y1, steps=6):
        """Presses at (x0, y0), moves in steps to (x1, y1), releases; returns once the page has
        seen the release."""
        seen = self.releases()
        path = [("move", x0, y0), ("down",)]
        path += [("move", x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
                 for i in range(1, steps + 1)]
        self.pointer(*path, ("up",))
        wait_until(lambda: self.releases() > seen, what="the page to see the release")

    def padding(self):
        """A point on the capsule's left padding, clear of its rounded corners."""
        r = self.rect()
        return r["left"] + 2, r["top"] + r["height"] / 2

    def click(self, selector):
        x, y = self.center(selector)
        self.pointer(("move", x, y), ("down",), ("up",))


class CapsuleMountTest(PageTestCase):

    def test_one_capsule_as_designed_and_a_second_run_changes_nothing(self):
        self.start()
        self.assertEqual(self.capsules(), 1)
        look = self.js(f"""(function () {{
          var bar = {BAR}, ref = document.createElement('div'), bref = document.createElement('b');
          ref.style.cssText = {json.dumps(BAR_STYLE)};
          bref.style.cssText = {json.dumps(BUTTON_STYLE)};
          var buttons = Array.prototype.map.call(bar.children, function (b) {{
            var svg = b.firstElementChild;
            return {{tag: b.tagName, type: b.type, title: b.title, label: b.getAttribute('aria-label'),
                    kind: b.getAttribute('data-qv-nav-btn'), style: b.style.cssText === bref.style.cssText,
                    children: b.children.length,
                    svg: svg && [svg.namespaceURI, svg.getAttribute('width'), svg.getAttribute('height'),
                                 svg.getAttribute('viewBox'), svg.getAttribute('fill'),
                                 svg.getAttribute('stroke'), svg.getAttribute('stroke-width'),
                                 svg.getAttribute('stroke-linecap'), svg.getAttribute('stroke-linejoin')],
                    paths: svg && Array.prototype.map.call(svg.children,
                                                           function (p) {{ return p.getAttribute('d'); }})}};
          }});
          return {{parentIsBody: bar.parentNode === document.body, last: document.body.lastElementChild === bar,
                  tag: bar.tagName, version: bar.getAttribute('data-qv-nav'),
                  style: bar.style.cssText === ref.style.cssText, zIndex: bar.style.zIndex,
                  left: bar.style.left, bottom: bar.style.bottom, top: bar.style.top,
                  right: bar.style.right, opacity: bar.style.opacity, cursor: bar.style.cursor,
                  userSelect: getComputedStyle(bar).webkitUserSelect, buttons: buttons,
                  flag: window.__qvNavInstalled}};
        }})()""")
        svg = ["http://www.w3.org/2000/svg", "18", "18", "0 0 24 24", "none", "currentColor", "2.2",
               "round", "round"]
        self.assertEqual(look, {
            "parentIsBody": True, "last": True, "tag": "DIV", "version": VERSION, "style": True,
            "zIndex": "2147483647", "left": "18px", "bottom": "18px", "top": "", "right": "",
            "opacity": "0.66", "cursor": "grab", "userSelect": "none", "flag": True,
            "buttons": [
                {"tag": "BUTTON", "type": "button", "title": "返回上一页", "label": "返回上一页",
                 "kind": "back", "style": True, "children": 1, "svg": svg,
                 "paths": ["M19 12H5", "M12 19l-7-7 7-7"]},
                {"tag": "BUTTON", "type": "button", "title": "前进下一页", "label": "前进下一页",
                 "kind": "forward", "style": True, "children": 1, "svg": svg,
                 "paths": ["M5 12h14", "M12 5l7 7-7 7"]},
            ]})

        # Running the script again in this document: no second capsule, nothing rebuilt.
        before = self.js(f"{BAR}.__qvTestMark = 7; {BAR}.outerHTML")
        self.js(CAPSULE_SCRIPT)
        self.js(CAPSULE_SCRIPT)
        self.assertEqual(self.capsules(), 1)
        self.assertEqual(self.js(f"[{BAR}.__qvTestMark, {BAR}.outerHTML]"), [7, before])

    def test_hover_colours_and_opacity_follow_the_pointer(self):
        self.start()
        state = (f"(function () {{ var b = document.querySelector('{BACK}').style, "
                 f"f = document.querySelector('{FORWARD}').style; return [{BAR}.style.opacity, "
                 "b.backgroundColor, b.color, f.backgroundColor, f.color]; })()")
        rest = ["0.66", "rgb(255, 255, 255)", "rgb(51, 65, 85)", "rgb(255, 255, 255)", "rgb(51, 65, 85)"]
        self.assertEqual(self.js(state), rest)
        x, y = self.center(BACK)
        self.pointer(("move", x, y))
        amber = ["1", "rgb(254, 243, 199)", "rgb(146, 64, 14)", "rgb(255, 255, 255)", "rgb(51, 65, 85)"]
        wait_until(lambda: self.js(state) == amber, what="the hover colours")
        # Into the gap: the container is still under the pointer, the button is not.
        bar = self.rect()
        self.pointer(("move", self.rect(BACK)["right"] + 3, y))
        wait_until(lambda: self.js(state) == ["1"] + rest[1:], what="the button to cool down")
        self.pointer(("move", bar["right"] + 200, bar["top"] - 200))
        wait_until(lambda: self.js(state) == rest, what="the capsule at rest")

    def probe_load(self, url, counted):
        """Loads a probe page until the capsule's first run came after the probe's own script,
        which counts what the capsule does: the engine may run the first notification's script
        before the page's first script, and then the probe sees only the second run."""
        for _ in range(3):
            self.navigate(url)
            p = wait_until(lambda: (lambda p: p if p["capsuleAt"] is not None else None)(
                self.js("window.__probe")), timeout=30, what="the capsule on the probe")
            time.sleep(0.5)
            p = self.js("window.__probe")
            if counted(p):
                return p
        self.fail(f"the capsule's first run came before the page's script three times: {p}")

    def test_each_document_gets_two_runs_and_one_capsule(self):
        self.start()
        # The probe page counts reads of the window flag: both notifications reach the new
        # document, the first installs, the second finds the flag.
        p = self.probe_load(SERVICE + "/probe?flag=count&hold=400", lambda p: p["reads"] > 1)
        self.assertEqual(p["reads"], 2)
        self.assertEqual(self.capsules(), 1)

        # A page that set the flag itself before the script ran gets none.
        self.navigate(SERVICE + "/probe?flag=preset&hold=300")
        time.sleep(1.0)
        self.assertEqual(self.js("[document.querySelectorAll('#qv-nav-bar').length, window.__probe.errors]"),
                         [0, 0])

    def test_body_after_domcontentloaded_gets_the_capsule_on_the_next_tick(self):
        self.start()
        p = self.probe_load(SERVICE + "/probe?late=2000&ticks=1", lambda p: p["timers"] > 0)
        self.assertIsNotNone(p["bodyAt"])
        self.assertEqual(p["timers"], 1)
        self.assertGreaterEqual(p["capsuleAt"], p["bodyAt"])
        # The timer mounted it at its first tick after the body came, and stopped there.
        after_body = [t for t in p["tickAt"] if t >= p["bodyAt"]]
        self.assertEqual(len(after_body), 1, p)
        self.assertGreaterEqual(p["cleared"], after_body[0])
        self.assertGreaterEqual(p["capsuleAt"], after_body[0])
        self.assertEqual(p["tickAt"][-1], after_body[0])
        self.assertEqual(self.capsules(), 1)

    def test_timer_gives_up_after_61_ticks_and_the_listener_still_mounts(self):
        self.start()
        # The body arrives 14 s after the head: the timer gives up first, then DOMContentLoaded
        # comes and the listener builds the capsule.
        self.client.command("NAVIGATE " + SERVICE + "/probe?ticks=1&hold=14000")
        p = wait_until(lambda: (lambda p: p if p and p["cleared"] is not None else None)(
            self.js("window.__probe || null")), timeout=40, what="the timer to give up")
        self.assertEqual(p["ticks"], 61)
        self.assertEqual(p["timers"], 1)
        self.assertIsNone(p["capsuleAt"])
        p = wait_until(lambda: (lambda p: p if p["capsuleAt"] is not None else None)(
            self.js("window.__probe")), timeout=40, what="the capsule after DOMContentLoaded")
        self.assertGreaterEqual(p["capsuleAt"], p["dclAt"])
        self.assertEqual(p["ticks"], 61)
        self.assertEqual(self.capsules(), 1)


class CapsuleHistoryTest(PageTestCase):

    def test_clicks_at_the_ends_of_history_do_nothing_and_stay_in_the_capsule(self):
        self.start()
        self.mark_document()
        self.js("""window.__seen = {capture: 0, bubble: 0, errors: 0};
          window.addEventListener('click', function () { __seen.capture++; }, true);
          window.addEventListener('click', function () { __seen.bubble++; });
          document.addEventListener('click', function () { __seen.bubble++; });
          document.body.addEventListener('click', function () { __seen.bubble++; });
          window.addEventListener('error', function () { __seen.errors++; });
          window.addEventListener('unhandledrejection', function () { __seen.errors++; }); 1""")
        self.assertEqual(self.js("history.length"), 1)
        self.click(BACK)
        self.click(FORWARD)
        wait_until(lambda: self.js("__seen.capture") == 2, what="the two clicks")
        time.sleep(1.0)  # a history step would have replaced the document by now
        self.assertTrue(self.same_document())
        self.assertEqual(self.js("[location.pathname, history.length, __seen]"),
                         ["/desktop-login", 1, {"capture": 2, "bubble": 0, "errors": 0}])

    def test_back_and_forward_across_page_loads(self):
        self.start()
        self.navigate(SERVICE + "/probe?n=1")
        self.wait_capsule()
        self.js(f"{BAR}.__qvTestMark = 'first'")
        self.mark_document()
        self.click("#next")
        self.wait_new_document()
        self.assertEqual(self.js("location.search"), "?n=2")
        self.wait_capsule()

        self.mark_document()
        self.click(BACK)
        self.wait_new_document()
        self.assertEqual(self.js("location.search"), "?n=1")
        # The client keeps no back/forward cache (a page it restored would come back without what
        # the window rules know of its frames): the page, cacheable as it is, loads afresh with
        # one capsule of its own.
        self.wait_capsule()
        time.sleep(0.5)
        self.assertEqual(self.js(f"[window.__probe.shows, {BAR}.__qvTestMark || null]"), [[False], None])
        self.assertEqual(self.capsules(), 1)

        self.mark_document()
        self.click(FORWARD)
        self.wait_new_document()
        self.assertEqual(self.js("location.search"), "?n=2")
        time.sleep(0.5)
        self.assertEqual(self.capsules(), 1)

        # Pages the cache keeps out (no-store) load afresh, each with one capsule.
        self.mark_document()
        self.click(BACK)
        self.wait_new_document()
        self.mark_document()
        self.click(BACK)
        self.wait_new_document()
        self.assertEqual(self.js("location.pathname"), "/desktop-login")
        self.wait_capsule()
        time.sleep(0.5)
        self.assertEqual(self.capsules(), 1)

    def test_a_failed_load_leaves_one_capsule(self):
        self.start()
        # A loopback port that nothing listens on (the engine refuses low ports outright).
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.navigate(f"https://127.0.0.1:{port}/unreachable")
        wait_until(lambda: "127.0.0.1" in (self.js("document.body && document.body.innerText") or ""),
                   what="the error page")
        self.wait_capsule()
        time.sleep(0.5)
        self.assertEqual(self.capsules(), 1)
        self.mark_document()
        self.click(BACK)
        self.wait_new_document()
        self.assertEqual(self.js("location.pathname"), "/desktop-login")
        self.wait_capsule()
        self.assertEqual(self.capsules(), 1)


class CapsuleDragTest(PageTestCase):

    def test_drag_from_the_blank_area_only_clamped_to_the_viewport(self):
        self.start(sign_in=True)
        self.js(f"{BAR}.__qvTestMark = 'kept'")
        view = self.js(f"[innerWidth, innerHeight, {BAR}.offsetWidth, {BAR}.offsetHeight]")
        width, height, bar_w, bar_h = view
        r = self.rect()
        self.assertEqual((r["left"], height - r["bottom"]), (18, 18))

        # The 5 px padding: the capsule follows the pointer exactly and is anchored top-left.
        x, y = self.padding()
        self.drag(x, y, x + 300, y - 200)
        moved = self.rect()
        self.assertEqual((moved["left"], moved["top"]), (r["left"] + 300, r["top"] - 200))
        self.assertEqual(self.js(f"(function (s) {{ return [s.left, s.top, s.right, s.bottom, s.cursor]; }})({BAR}.style)"),
                         [f"{moved['left']:g}px", f"{moved['top']:g}px", "auto", "auto", "grab"])

        # The 6 px gap between the buttons.
        r = self.rect()
        gap_x = self.rect(BACK)["right"] + 3
        self.drag(gap_x, r["top"] + 20, gap_x - 100, r["top"] + 70)
        moved = self.rect()
        self.assertEqual((moved["left"], moved["top"]), (r["left"] - 100, r["top"] + 50))

        # Presses on a button, on its icon or beside it, never drag (forward at the last entry
        # does nothing when the click lands).
        button = self.rect(FORWARD)
        for x, y in (self.center(FORWARD), (button["left"] + 4, button["top"] + button["height"] / 2)):
            before = self.rect()
            self.drag(x, y, x + 150, y + 120)
            self.assertEqual(self.rect(), before)
        self.assertEqual(self.js("location.pathname"), "/workbench")

        # Past each edge: flush with it.
        x, y = self.padding()
        self.drag(x, y, width - 1, height - 1)
        self.assertEqual((self.rect()["left"], self.rect()["top"]), (width - bar_w, height - bar_h))
        x, y = self.padding()
        self.drag(x, y, 1, 1)
        self.assertEqual((self.rect()["left"], self.rect()["top"]), (0, 0))

        # A viewport smaller than the capsule (the page's innerWidth/innerHeight report one):
        # the upper bound is negative and the capsule stays at 0.
        x, y = self.padding()
        self.drag(x, y, x + 400, y + 300)
        self.assertEqual((self.rect()["left"], self.rect()["top"]), (400, 300))
        self.js("window.__size = [Object.getOwnPropertyDescriptor(window, 'innerWidth'),"
                " Object.getOwnPropertyDescriptor(window, 'innerHeight')];"
                "Object.defineProperty(window, 'innerWidth', {configurable: true, get: function () { return 40; }});"
                "Object.defineProperty(window, 'innerHeight', {configurable: true, get: function () { return 20; }}); 1")
        self.assertEqual(self.js("[innerWidth, innerHeight]"), [40, 20])
        x, y = self.padding()
        self.drag(x, y, x + 200, y + 200)
        self.assertEqual((self.rect()["left"], self.rect()["top"]), (0, 0))
        self.js("Object.defineProperty(window, 'innerWidth', __size[0]);"
                "Object.defineProperty(window, 'innerHeight', __size[1]); 1")
        self.assertEqual(self.js("innerWidth"), width)

        # Placed away from the page's links; resizing the window then leaves it where it is.
        x, y = self.padding()
        self.drag(x, y, x + 500, y + 400)
        placed = self.rect()
        self.assertEqual((placed["left"], placed["top"]), (500, 400))
        self.desktop.x("xdotool", "windowsize", self.wid, "1000", "700")
        wait_until(lambda: self.js("innerWidth") == 1000, what="the smaller window")
        self.assertEqual(self.rect(), placed)
        self.desktop.x("xdotool", "windowsize", self.wid, str(width), str(height))
        wait_until(lambda: self.js("innerWidth") == width, what="the window's size back")

        # A route change inside the page keeps the same capsule where it was.
        self.click("#route-a")
        wait_until(lambda: self.js("location.pathname") == "/workbench/route-a", what="the pushed route")
        self.assertEqual(self.js(f"{BAR}.__qvTestMark"), "kept")
        self.assertEqual(self.rect(), placed)
        self.assertEqual(self.capsules(), 1)

        # A full load starts again at the bottom-left corner.
        self.mark_document()
        self.click("#plain-link")
        self.wait_new_document()
        self.wait_capsule()
        self.assertEqual(self.js("location.pathname"), "/workbench/notes")
        r = self.rect()
        self.assertEqual((r["left"], self.js("innerHeight") - r["bottom"]), (18, 18))
        self.assertEqual(self.js(f"[{BAR}.style.top, {BAR}.style.bottom, {BAR}.__qvTestMark]"),
                         ["", "18px", None])


class FallbackPageTest(PageTestCase):

    def test_every_local_path_serves_the_page_which_replaces_itself_with_the_sign_in_page(self):
        self.start()
        self.js("history.replaceState({tag: 'first'}, ''); 1")
        self.navigate(LOCAL + "/", until="location.protocol === 'https:'")
        self.assertEqual(self.js("[location.href, history.length, history.state]"),
                         [SERVICE + "/desktop-login", 2, None])
        # Back skips the Fallback page: it left no history entry.
        self.mark_document()
        self.wait_capsule()
        self.click(BACK)
        self.wait_new_document()
        self.assertEqual(self.js("[location.href, history.state]"),
                         [SERVICE + "/desktop-login", {"tag": "first"}])
        self.mark_document()
        self.wait_capsule()
        self.click(FORWARD)
        self.wait_new_document()
        self.assertEqual(self.js("[location.href, history.state, history.length]"),
                         [SERVICE + "/desktop-login", None, 2])

        length = 2
        # Malformed escapes stay literal and find the page as well.
        for path in ("", "/index.html", "/icons/app-icon.png", "/missing.js", "/guide/", "/a/b/../c",
                     "/%E6%A0%96", "/50%", "/%zz", "/a%2", "/%"):
            with self.subTest(path=path):
                self.navigate(LOCAL + path, until="location.protocol === 'https:'")
                length += 1
                self.assertEqual(self.js("[location.href, history.length]"),
                                 [SERVICE + "/desktop-login", length])

    def test_another_host_of_the_local_scheme_is_a_load_error(self):
        self.start()
        for url in ("qv://elsewhere/", "qv://elsewhere/index.html"):
            with self.subTest(url=url):
                self.navigate(url)
                wait_until(lambda: "not" in (self.js("document.body && document.body.innerText") or ""),
                           what="the engine's error page")
                time.sleep(0.5)
                self.assertNotEqual(self.js("location.protocol"), "https:")
                self.assertEqual(self.js("document.querySelectorAll('.tip').length"), 0)
                self.assertEqual(self.capsules(), 1)

    def test_remote_pages_cannot_load_frame_or_open_local_content(self):
        self.start()
        self.js(f"""window.__local = {{}};
          fetch('{LOCAL}/').then(function () {{ __local.fetch = 'loaded'; }},
                                 function () {{ __local.fetch = 'refused'; }});
          ['{LOCAL}/', '{SERVICE}/probe/fallback'].forEach(function (src, i) {{
            var frame = document.createElement('iframe');
            frame.id = 'frame' + i;
            frame.src = src;
            document.body.appendChild(frame);
          }}); 1""")
        wait_until(lambda: self.js("__local.fetch"), what="the fetch")
        # The service's own copy loads in a frame (the frame works); the local one does not.
        wait_until(lambda: self.js("(function (d) { return d && !!d.querySelector('.tip'); })"
                                   "(document.getElementById('frame1').contentDocument)"),
                   what="the framed copy from the service")
        self.assertEqual(self.js("__local.fetch"), "refused")
        self.assertFalse(self.js("(function (f) { try { return !!(f.contentDocument && "
                                 "f.contentDocument.querySelector('.tip')); } catch (e) { return false; } })"
                                 "(document.getElementById('frame0'))"))
        self.mark_document()
        self.js(f"location.href = '{LOCAL}/'; 1")
        time.sleep(1.5)
        self.assertTrue(self.same_document())
        self.assertEqual(self.js("location.href"), SERVICE + "/desktop-login")

    def test_the_services_copy_shows_the_notice_and_stays(self):
        self.start()
        self.navigate(SERVICE + "/probe/fallback")
        time.sleep(1.5)
        page = self.js("""(function () {
          var css = function (sel, prop) { return getComputedStyle(document.querySelector(sel))[prop]; };
          var box = document.querySelector('.box'), img = box.children[0], tip = box.children[1];
          var body = Array.prototype.map.call(document.body.children, function (e) {
            return e.tagName + (e.className ? '.' + e.className : ''); });
          return {href: location.href, title: document.title,
                  lang: document.documentElement.lang, charset: document.characterSet,
                  viewport: document.querySelector('meta[name=viewport]').content,
                  body: body, img: [img.tagName, img.className, img.getAttribute('src'), img.alt],
                  tip: [tip.className, tip.textContent],
                  html: [css('html', 'marginTop'), css('html', 'height') === innerHeight + 'px'],
                  bodyStyle: [css('body', 'display'), css('body', 'alignItems'), css('body', 'justifyContent'),
                              css('body', 'backgroundColor'), css('body', 'color'), css('body', 'marginTop'),
                              css('body', 'fontFamily')],
                  boxAlign: css('.box', 'textAlign'),
                  logo: [css('.logo', 'width'), css('.logo', 'height'), css('.logo', 'borderTopLeftRadius'),
                         css('.logo', 'marginBottom')],
                  tipSize: css('.tip', 'fontSize')};
        })()""")
        self.assertEqual(page, {
            "href": SERVICE + "/probe/fallback", "title": "栖禾小筑", "lang": "zh-CN",
            "charset": "UTF-8", "viewport": "width=device-width, initial-scale=1.0",
            "body": ["DIV.box", "SCRIPT", "DIV"],  # the capsule comes last
            "img": ["IMG", "logo", "/icons/app-icon.png", "栖禾小筑"],
            "tip": ["tip", "正在进入栖禾小筑\u2026"],
            "html": ["0px", True],
            "bodyStyle": ["flex", "center", "center", "rgb(248, 247, 244)", "rgb(95, 94, 90)", "0px",
                          '-apple-system, "PingFang SC", "Microsoft YaHei", sans-serif'],
            "boxAlign": "center",
            "logo": ["72px", "72px", "50%", "16px"],
            "tipSize": "14px"})


class UnreachableServiceTest(PageTestCase):

    def test_the_programs_error_page_shows_and_the_fallback_page_is_not_used(self):
        self.standin.close()
        self.client = self.start_client()
        wait_until(lambda: "127.0.0.1" in (self.client.eval("document.body && document.body.innerText") or ""),
                   timeout=30, what="the error page")
        self.assertTrue(self.client.eval(f"location.href.startsWith('{LOCAL}/error.html#')"))
        time.sleep(2.0)
        self.assertEqual(self.client.eval("[document.querySelectorAll('.tip').length, "
                                          "document.querySelectorAll('#qv-nav-bar').length, history.length]"),
                         [0, 1, 1])


if __name__ == "__main__":
    unittest.main()
