"""The host's own parts by keyboard and screen reader, on the real engine with real keys and
clicks (xdotool), read through the accessibility bus (AT-SPI) as a screen reader reads them: the
strips above the page are announced, take the focus only when the user is not typing, give it back
to the page, are reached with F6 and answered safely with Esc; a strip that a click made appear
takes no click or key at first and never comes up under the pointer; and the capsule's focus
ring stands out."""
import json
import os
import subprocess
import threading
import queue
import time

from harness import SERVICE_HOST, ClientTestCase, process_tree, wait_until

SERVICE = f"https://{SERVICE_HOST}"
PAGE = "/notify/keyboard.html"
PROBE = os.path.join(os.path.dirname(__file__), "atspi_probe.py")


class Probe:
    """tests/integration/atspi_probe.py: what a screen reader hears of the desktop."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen(["/usr/bin/python3", PROBE], env=desktop.env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.next(lambda e: e["event"] == "ready", "the probe's start")

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def next(self, wanted, what, timeout=20.0):
        """The next event that `wanted` accepts; the ones before it are passed over."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the screen reader heard no {what}")
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if wanted(event):
                return event

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def strips(self):
        self.proc.stdin.write("strips\n")
        self.proc.stdin.flush()
        return self.next(lambda e: e["event"] == "strips", "answer about the strips")["strips"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdin.close()


class KeyboardTestCase(ClientTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        # The accessibility bus of this private session, as a desktop session starts it.
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=self.desktop.env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_tree, launcher)
        wait_until(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.desktop.env(), capture_output=True).returncode == 0,
            what="the accessibility bus")
        self.probe = Probe(self.desktop)
        self.addCleanup(self.probe.stop)

    @staticmethod
    def stop_tree(proc):
        # The launcher's own bus daemon and registry go with it.
        for pid in reversed(process_tree(proc.pid)):
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        proc.wait(10)

    def start(self):
        # The accessibility bridge is on, as in a desktop session.
        client = self.start_client(env={"NO_AT_BRIDGE": "0", "GTK_A11Y": "atk"})
        client.wait_loaded("/")
        client.command(f"NAVIGATE {SERVICE}{PAGE}")
        client.wait_loaded(PAGE)
        self.client = client
        self.window = client.x_window()
        self.desktop.x("xdotool", "windowactivate", "--sync", self.window)
        return client

    def key(self, *keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", *keys)

    def bars(self):
        return json.loads(self.client.command("HOSTBARS"))

    def prompt(self):
        return wait_until(lambda: next((b for b in self.bars() if b["name"] == "qv-permission-prompt"), None),
                          interval=0.02, what="the permission prompt")

    def answerable(self):
        """The prompt once its buttons take input."""
        return wait_until(lambda: next((b for b in self.bars() if b["name"] == "qv-permission-prompt"
                                        and all(x["sensitive"] for x in b["buttons"])), None),
                          what="the prompt's buttons taking input")

    def log(self):
        return self.client.eval("window.log")

    def focus_in_strip(self, name_part):
        return lambda e: e["event"] == "focus" and e["strip"] is not None and name_part in e["strip"]

    @staticmethod
    def focus_in_page(e):
        return e["event"] == "focus" and e["strip"] is None

    def click_page(self):
        """A click on a blank part of the page: the page has the keyboard focus."""
        origin = self.view_origin()
        self.desktop.x("xdotool", "mousemove", "--sync", str(origin[0] + 400), str(origin[1] + 300),
                       "click", "1")

    def view_origin(self):
        info = self.desktop.x("xwininfo", "-id", self.window)
        x = int(info.split("Absolute upper-left X:")[1].split()[0])
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        return x, y


class StripKeyboardTest(KeyboardTestCase):
    def test_a_prompt_is_announced_takes_the_focus_and_gives_it_back_after_a_keyboard_answer(self):
        client = self.start()
        self.click_page()
        self.probe.drain()
        client.eval("where(), true")
        shown = self.probe.next(lambda e: e["event"] == "shown" and "位置" in e["name"], "announced prompt")
        self.assertEqual(shown["role"], "notification")
        self.assertIn(SERVICE_HOST, shown["name"], "named by its text")
        self.assertIn("F6", shown["description"], "says how to reach it")
        focus = self.probe.next(self.focus_in_strip("位置"), "focus in the prompt")
        self.assertEqual(focus["role"], "label", "the focus is on the question, on no answer")

        # Every push button of every showing strip has a name, the find strip's close too.
        self.answerable()
        strips = self.probe.strips()
        prompt = next(s for s in strips if "位置" in s["name"])
        self.assertEqual(prompt["buttons"], ["允许", "拒绝"], "tree order is screen order")

        # Tab goes through the prompt in screen order; Space answers the focused button.
        self.key("Tab")
        self.assertEqual(self.probe.next(self.focus_in_strip("位置"), "focus on 允许")["name"], "允许")
        self.key("Tab")
        moved = self.probe.next(lambda e: self.focus_in_strip("位置")(e) and e["name"] != "允许", "focus moving on")
        self.assertEqual(moved["name"], "拒绝")
        self.key("space")
        wait_until(lambda: "position error 1" in self.log(), what="the refusal")
        self.probe.next(self.focus_in_page, "the focus back in the page")
        # The page has the keys again: Ctrl+F right after opens find.
        self.key("ctrl+f")
        find = wait_until(lambda: next((b for b in self.bars() if b["name"] == "qv-find-strip"), None),
                          what="the find strip")
        self.probe.next(self.focus_in_strip("查找"), "the find entry focused")
        strips = self.probe.strips()
        finder = next(s for s in strips if s["name"] == "查找")
        self.assertTrue(finder["buttons"] and all(finder["buttons"]), finder)
        self.assertIn("关闭", finder["buttons"])
        self.assertTrue(find["buttons"])

    def test_f6_goes_round_page_and_strips_and_esc_gives_the_safe_answer(self):
        client = self.start()
        self.click_page()
        self.key("ctrl+f")
        self.probe.next(self.focus_in_strip("查找"), "the find entry focused")
        self.key("Escape")
        self.probe.next(self.focus_in_page, "Esc in the find strip: back in the page")
        wait_until(lambda: not any(b["name"] == "qv-find-strip" for b in self.bars()), what="find closed")
        self.key("ctrl+f")
        self.probe.next(self.focus_in_strip("查找"), "the find entry focused")
        self.key("F6")
        self.probe.next(self.focus_in_page, "F6 from the only strip: the page")
        client.eval("where(), true")
        self.prompt()
        self.probe.drain()
        self.key("F6")
        self.probe.next(self.focus_in_strip("查找"), "F6: the find strip (the top one)")
        self.key("F6")
        self.probe.next(self.focus_in_strip("位置"), "F6: the prompt")
        self.key("F6")
        self.probe.next(self.focus_in_page, "F6: round to the page")
        self.key("shift+F6")
        self.probe.next(self.focus_in_strip("位置"), "Shift+F6: back to the prompt")
        self.key("shift+F6")
        self.probe.next(self.focus_in_strip("查找"), "Shift+F6: the find strip")
        self.key("shift+F6")
        self.probe.next(self.focus_in_page, "Shift+F6: the page")
        self.key("shift+F6")
        self.probe.next(self.focus_in_strip("位置"), "Shift+F6: round to the prompt")
        self.answerable()
        self.key("Escape")
        wait_until(lambda: "position error 1" in self.log(), what="Esc refused")
        self.probe.next(self.focus_in_page, "the focus back in the page")
        self.assertFalse([b for b in self.bars() if b["name"] == "qv-permission-prompt"])

    def test_a_download_notice_is_reached_with_f6_and_closed_with_esc(self):
        folder = os.path.join(self.desktop.home, "下载")
        os.makedirs(folder)
        os.makedirs(os.path.join(self.desktop.home, ".config"), exist_ok=True)
        with open(os.path.join(self.desktop.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/下载"\n')
        client = self.start()
        link = client.eval("(r => [r.left + r.width / 2, r.top + r.height / 2])"
                           "(document.getElementById('file').getBoundingClientRect())")
        ox, oy = self.view_origin()
        self.desktop.x("xdotool", "mousemove", "--sync", str(ox + int(link[0])), str(oy + int(link[1])),
                       "click", "1")
        # Ended: its close button shows.
        wait_until(lambda: [b for b in self.bars() if any("keys.txt" in t for t in b["texts"])
                            and any(not x["label"] and x["sensitive"] for x in b["buttons"])],
                   what="the ended download's notice")
        shown = self.probe.next(lambda e: e["event"] == "shown" and "keys.txt" in e["name"], "announced notice")
        self.assertIn("F6", shown["description"])
        notice = next(s for s in self.probe.strips() if "keys.txt" in s["name"])
        self.assertTrue(notice["buttons"] and all(notice["buttons"]), notice)
        self.assertIn("关闭", notice["buttons"])
        self.probe.drain()
        self.key("F6")
        self.probe.next(self.focus_in_strip("keys.txt"), "F6: the notice")
        self.key("Escape")
        wait_until(lambda: not [b for b in self.bars() if any("keys.txt" in t for t in b["texts"])],
                   what="Esc closed the notice")
        self.probe.next(self.focus_in_page, "the focus back in the page")

    def test_typing_in_a_field_keeps_the_focus_and_answers_nothing(self):
        client = self.start()
        self.click_page()
        client.eval("document.getElementById('field').focus(), true")
        # The question comes while the user types.
        client.eval("setTimeout(where, 300), true")
        text = "abcdefghij klmnopqrs tuvwxyz"
        self.desktop.x("xdotool", "type", "--delay", "60", text + " ")
        self.key("Return")
        self.prompt()
        self.assertEqual(client.eval("document.getElementById('field').value"), text + " ")
        self.assertFalse([l for l in self.log() if l.startswith("position")], "nothing answered")
        self.assertTrue(client.eval("document.activeElement.id === 'field'"))
        # F6 reaches it all the same; answered, the focus goes back to the field that had it.
        self.probe.drain()
        self.key("F6")
        self.probe.next(self.focus_in_strip("位置"), "F6: the prompt")
        self.answerable()
        self.key("Escape")
        wait_until(lambda: "position error 1" in self.log(), what="Esc refused")
        wait_until(lambda: client.eval("document.activeElement.id === 'field' && document.hasFocus()"),
                   what="the field focused again")
        self.desktop.x("xdotool", "type", "--delay", "30", "again")
        wait_until(lambda: client.eval("document.getElementById('field').value").endswith("again"),
                   what="typing goes on in the field")


class StripGuardTest(KeyboardTestCase):
    """A strip that the page makes appear takes no input meant for the page."""

    def test_a_double_click_that_makes_the_page_ask_does_not_answer(self):
        client = self.start()
        corner = client.eval("(r => [r.left, r.top, r.width, r.height])"
                             "(document.getElementById('corner').getBoundingClientRect())")
        ox, oy = self.view_origin()
        # Near the button's right end: where the strip's buttons come once it pushes the page down.
        x, y = ox + int(corner[0] + corner[2] - 30), oy + int(corner[1] + corner[3] / 2)
        self.desktop.x("xdotool", "mousemove", "--sync", str(x), str(y))
        first = time.monotonic()
        self.desktop.x("xdotool", "click", "1")
        bar = self.prompt()
        self.desktop.x("xdotool", "click", "1")
        self.assertLess(time.monotonic() - first, 0.45, "the two clicks make a double-click")
        for b in bar["buttons"]:
            self.assertFalse(b["x"] <= x < b["x"] + b["width"] and b["y"] <= y < b["y"] + b["height"],
                             f"{b['label']} came up under the pointer")
        time.sleep(0.7)
        self.assertFalse([l for l in self.log() if l.startswith("position")], "nothing answered")
        self.assertTrue(self.bars(), "the prompt waits")

    def test_its_buttons_take_no_click_or_key_for_half_a_second(self):
        client = self.start()
        self.click_page()
        client.eval("where(), true")
        bar = self.prompt()
        allow = next(b for b in bar["buttons"] if b["label"] == "允许")
        self.assertFalse(allow["sensitive"])
        cx, cy = allow["x"] + allow["width"] // 2, allow["y"] + allow["height"] // 2
        self.desktop.x("xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1")
        self.key("Tab", "space")
        time.sleep(0.1)
        self.assertFalse([l for l in self.log() if l.startswith("position")], "nothing answered early")
        self.answerable()
        self.desktop.x("xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1")
        wait_until(lambda: [l for l in self.log() if l.startswith("position")],
                   what="a later click answering")


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


class CapsuleFocusTest(KeyboardTestCase):
    def shot(self, name):
        path = os.path.join(self.desktop.tmp, name + ".png")
        self.desktop.screenshot(path)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return lambda x, y: tuple(raw[(y * 1920 + x) * 3:(y * 1920 + x) * 3 + 3])

    def test_the_capsule_is_opaque_with_a_ring_of_three_to_one_while_focused(self):
        client = self.start()
        self.click_page()
        # Tab through the page to the capsule's first button, as a keyboard user goes.
        for _ in range(12):
            self.key("Tab")
            if client.eval("document.activeElement.getAttribute('data-qv-nav-btn') === 'back'"):
                break
        self.assertTrue(client.eval("document.activeElement.getAttribute('data-qv-nav-btn') === 'back'"))
        time.sleep(0.4)  # the opacity's transition
        rects = client.eval("""[document.getElementById('qv-nav-bar'),
            document.querySelector('[data-qv-nav-btn=back]'), document.querySelector('[data-qv-nav-btn=forward]')]
            .map(e => (r => [r.left, r.top, r.right, r.bottom])(e.getBoundingClientRect()))""")
        self.assertEqual(client.eval("document.getElementById('qv-nav-bar').style.opacity"), "1")
        focused = self.shot("focused")
        self.key("shift+Tab")
        wait_until(lambda: client.eval("!document.getElementById('qv-nav-bar').contains(document.activeElement)"),
                   what="focus back in the page")
        time.sleep(0.4)
        self.assertEqual(client.eval("document.getElementById('qv-nav-bar').style.opacity"), "0.66",
                         "the resting look")
        resting = self.shot("resting")
        ox, oy = self.view_origin()
        bar, back, forward = ([int(round(v)) for v in r] for r in rects)
        mid = oy + (back[1] + back[3]) // 2
        ring = (ox + back[0] - 3, mid)                          # the outline, 1 px off the button
        face = (ox + (forward[0] + forward[2]) // 2, oy + bar[1] + 3)  # the capsule's padding
        page = (ox + bar[2] + 40, mid)                         # the page beside the capsule
        ring_c, face_c, page_c = focused(*ring), focused(*face), focused(*page)
        against_face, against_page = contrast(ring_c, face_c), contrast(ring_c, page_c)
        print(f"capsule focus ring {ring_c} on face {face_c}: {against_face:.2f}:1, "
              f"on page {page_c}: {against_page:.2f}:1; resting ring place {resting(*ring)}")
        self.assertGreaterEqual(against_face, 3.0)
        self.assertGreaterEqual(against_page, 3.0)
        self.assertLess(contrast(resting(*ring), resting(*face)), 1.5, "no ring at rest")
