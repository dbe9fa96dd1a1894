"""Web notifications and permission prompts on the real engine: the host's own prompt above the
page (answered with real clicks), remembered notification answers, desktop notifications through
a recording org.freedesktop.Notifications service on the private bus, and clicks on them."""
import json
import os
import queue
import subprocess
import threading
import time

from harness import SERVICE_HOST, TITLE, ClientTestCase, wait_until
from tray_helpers import Watcher, close_window

SERVICE = f"https://{SERVICE_HOST}"
PAGE = "/notify/page.html"
DECISIONS = os.path.join(".local", "share", "com.pinecourt.quorvale", "site-permissions.json")


class NotificationService:
    """tests/integration/notification_service.py on the desktop's bus."""

    def __init__(self, desktop, markup=False):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notification_service.py")]
            + (["--markup"] if markup else []),
            env=desktop.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.next("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def next(self, kind, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the notification service saw no {kind}")
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if event["event"] == kind:
                return event

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdin.close()


class NotificationTestCase(ClientTestCase):
    window_manager = True

    def start(self, service=True, markup=False):
        if service and not getattr(self, "service", None):
            self.service = NotificationService(self.desktop, markup)
            self.addCleanup(self.service.stop)
        client = self.start_client()
        client.wait_loaded("/")  # whichever page the start shows
        client.command(f"NAVIGATE {SERVICE}{PAGE}")
        client.wait_loaded(PAGE)
        return client

    def bars(self, client):
        return json.loads(client.command("HOSTBARS"))

    def wait_prompt(self, client, *words):
        def prompt():
            for bar in self.bars(client):
                text = " ".join(bar["texts"])
                if all(w in text for w in words):
                    return bar
        return wait_until(prompt, what=f"the host's prompt naming {words}")

    def click(self, client, bar, label):
        # The bar may still be sliding in: its button's place must hold still before the click.
        def button_of(bars):
            for b in bars:
                if b["texts"] == bar["texts"]:
                    # Its buttons take no input for a moment after it appears.
                    return next(x for x in b["buttons"] if x["label"] == label and x["sensitive"])
        last = [None]

        def settled():
            now = button_of(self.bars(client))
            same = now is not None and now == last[0]
            last[0] = now
            return now if same else None
        button = wait_until(settled, interval=0.1, what="the prompt's buttons in place")
        x = button["x"] + button["width"] // 2
        y = button["y"] + button["height"] // 2
        self.desktop.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def log(self, client):
        return client.eval("window.log")

    def wait_log(self, client, entry):
        wait_until(lambda: entry in self.log(client), what=f"the page's log to hold {entry!r}")

    def assert_prompt_not_in_page(self, client):
        found = client.eval("""(() => {
            const all = [document.documentElement.innerText || ""];
            for (const f of document.querySelectorAll("iframe")) {
              try { all.push(f.contentDocument.documentElement.innerText); } catch (e) {}
            }
            const text = all.join(" ");
            return ["允许", "拒绝", "想要"].filter(w => text.includes(w))
                   .concat([...document.querySelectorAll("[id^=qv-permission], .qv-permission")].map(e => e.id));
        })()""")
        self.assertEqual(found, [], "the page finds nothing of the prompt")

    def decisions(self):
        with open(os.path.join(self.desktop.home, DECISIONS)) as f:
            return json.load(f)["notifications"]

    def restart(self, client):
        self.assertEqual(client.quit(), 0)
        return self.start()


class AllowTest(NotificationTestCase):
    def test_allow_show_click_and_restart(self):
        watcher = Watcher(self.desktop)  # a panel that shows the icon: closing hides the window
        self.addCleanup(watcher.stop)
        client = self.start()
        client.eval("ask()")
        bar = self.wait_prompt(client, SERVICE_HOST, "通知")
        self.assertEqual(sorted(b["label"] for b in bar["buttons"]), sorted(["允许", "拒绝"]))
        self.assert_prompt_not_in_page(client)
        self.click(client, bar, "允许")
        self.wait_log(client, "permission granted")
        wait_until(lambda: self.bars(client) == [], what="the prompt gone")
        self.assertEqual(self.decisions(), {SERVICE: "allow"})

        client.eval("notify('新订单', '订单 42 已到达'), true")
        note = self.service.next("notify")
        self.assertEqual((note["app_name"], note["summary"], note["body"]),
                         (TITLE, "新订单", "订单 42 已到达"))
        self.assertEqual(note["app_icon"], "com.pinecourt.quorvale")
        self.assertEqual(note["hints"]["desktop-entry"], "com.pinecourt.quorvale")
        w, h, stride, alpha, bits, channels, size = note["hints"]["image-data"]
        self.assertTrue(w > 0 and h > 0 and stride == 4 * w and alpha and bits == 8 and channels == 4)
        self.assertEqual(size, w * h * 4, "the program's own icon travels with it")
        self.assertIn("default", note["actions"])
        self.wait_log(client, "show 新订单")

        # The window is hidden in the tray; a click on the notification brings it back and the
        # page hears of it.
        close_window(self.desktop, client)
        self.service.send(f"CLICK {note['id']}")
        wait_until(lambda: client.window_state()["visible"], what="main revealed by the click")
        self.wait_log(client, "click 新订单")
        self.assertNotIn("close 新订单", self.log(client)[:self.log(client).index("click 新订单")])

        # The page closes its own notification: it leaves the desktop.
        client.eval("notify('第二条', ''), true")
        second = self.service.next("notify")
        client.eval("last.close()")
        self.assertEqual(self.service.next("close")["id"], second["id"])

        client = self.restart(client)
        self.assertEqual(client.eval("Notification.permission"), "granted")
        client.eval("ask()")
        self.wait_log(client, "permission granted")
        self.assertEqual(self.bars(client), [], "no prompt after a restart")
        client.eval("notify('重启后', '仍然可以'), true")
        self.assertEqual(self.service.next("notify")["summary"], "重启后")


class DenyTest(NotificationTestCase):
    def test_deny_is_remembered(self):
        client = self.start()
        client.eval("ask()")
        self.click(client, self.wait_prompt(client, SERVICE_HOST, "通知"), "拒绝")
        self.wait_log(client, "permission denied")
        client = self.restart(client)
        # The engine shows a refused notification permission to pages as "default" (it never
        # tells a page it was refused); asking is answered at once, without a prompt.
        self.assertIn(client.eval("Notification.permission"), ("denied", "default"))
        client.eval("ask()")
        self.wait_log(client, "permission denied")
        self.assertEqual(self.bars(client), [])

    def test_reset_from_the_tray_asks_again(self):
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        client = self.start()
        item = watcher.wait_item()
        client.eval("ask()")
        self.click(client, self.wait_prompt(client, "通知"), "拒绝")
        self.wait_log(client, "permission denied")
        item.click("重置通知权限")
        wait_until(lambda: self.decisions() == {}, what="the answer forgotten on file")
        client = self.restart(client)
        self.assertEqual(client.eval("Notification.permission"), "default")
        client.eval("ask()")
        self.wait_prompt(client, "通知")

    def test_hidden_window_asks_once_shown(self):
        watcher = Watcher(self.desktop)
        self.addCleanup(watcher.stop)
        client = self.start()
        item = watcher.wait_item()
        close_window(self.desktop, client)
        client.eval("ask()")
        time.sleep(1.0)  # time enough for a prompt that should not come
        self.assertEqual(self.bars(client), [], "nothing asked while hidden")
        self.assertEqual(self.log(client), [])
        item.click("显示栖禾小筑")
        self.click(client, self.wait_prompt(client, "通知"), "允许")
        self.wait_log(client, "permission granted")


class RefusedTest(NotificationTestCase):
    def test_another_origin_is_refused_without_a_prompt(self):
        pages = os.path.join(self.desktop.tmp, "local-pages")
        os.makedirs(pages)
        with open(os.path.join(pages, "asks.html"), "w") as f:
            f.write("<!doctype html><meta charset=utf-8><script>window.log=[];"
                    "Notification.requestPermission().then(p => log.push('permission ' + p));"
                    "</script>")
        self.service = NotificationService(self.desktop)
        self.addCleanup(self.service.stop)
        client = self.start_client(env={"QV_TEST_LOCAL_PAGES": pages})
        client.wait_loaded("/desktop-login")
        client.command("NAVIGATE qv://localhost/asks.html")
        client.wait_for("location.href === 'qv://localhost/asks.html' && window.log && window.log.length > 0")
        self.assertEqual(self.log(client), ["permission denied"])
        self.assertEqual(self.bars(client), [])

    def test_a_frame_of_another_origin_does_not_borrow_the_services_answer(self):
        path = os.path.join(self.desktop.home, DECISIONS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"version": 1, "notifications": {SERVICE: "allow"}}, f)
        client = self.start()
        self.assertEqual(client.eval("Notification.permission"), "granted")
        client.command(f"NAVIGATE {SERVICE}/notify/framed.html")
        client.wait_loaded("/notify/framed.html")
        wait_until(lambda: any(e.startswith("frame error") or e.startswith("frame shown")
                               for e in self.log(client)), what="the frame's notification settled")
        self.assertIn("frame asked denied", self.log(client))
        self.assertEqual(self.bars(client), [])
        self.assertTrue(self.service.events.empty(), "nothing reached the desktop")

    def test_no_notification_service_denies_and_the_page_goes_on(self):
        client = self.start(service=False)
        client.eval("ask()")
        self.wait_log(client, "permission denied")
        self.assertEqual(self.bars(client), [])
        before = int(client.eval("document.getElementById('alive').textContent"))
        wait_until(lambda: int(client.eval("document.getElementById('alive').textContent")) > before,
                   what="the page's own timer running")
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, DECISIONS)),
                         "nothing remembered")

    def test_granted_page_without_a_service_hears_its_notification_fail(self):
        path = os.path.join(self.desktop.home, DECISIONS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"version": 1, "notifications": {SERVICE: "allow"}}, f)
        client = self.start(service=False)
        client.eval("notify('无人接收', ''), true")
        wait_until(lambda: "close 无人接收" in self.log(client) or "error 无人接收" in self.log(client),
                   what="the page told its notification went nowhere")
        before = int(client.eval("document.getElementById('alive').textContent"))
        wait_until(lambda: int(client.eval("document.getElementById('alive').textContent")) > before,
                   what="the page's own timer running")

    def test_location_denied_with_a_real_click(self):
        client = self.start(service=False)
        client.eval("where()")
        bar = self.wait_prompt(client, SERVICE_HOST, "位置")
        self.assert_prompt_not_in_page(client)
        self.click(client, bar, "拒绝")
        self.wait_log(client, "position error 1")
        client.eval("where()")
        wait_until(lambda: self.log(client).count("position error 1") == 2, what="the second refusal")
        self.assertEqual(self.bars(client), [], "answered for the rest of this run")


class LimitsTest(NotificationTestCase):
    """What a granted page can put on the desktop: its text as text, a few at a time."""

    MARKUP = "<b>粗体</b> & <a href='https://other.example/'>链接</a>"

    def granted(self, markup):
        path = os.path.join(self.desktop.home, DECISIONS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"version": 1, "notifications": {SERVICE: "allow"}}, f)
        return self.start(markup=markup)

    def test_markup_reaches_a_markup_server_as_text(self):
        client = self.granted(markup=True)
        client.eval(f"notify('<i>标题</i>', {json.dumps(self.MARKUP)}), true")
        note = self.service.next("notify")
        self.assertEqual(note["summary"], "<i>标题</i>", "the title is never markup")
        self.assertEqual(note["body"], "&lt;b&gt;粗体&lt;/b&gt; &amp; &lt;a href=&apos;"
                         "https://other.example/&apos;&gt;链接&lt;/a&gt;")

    def test_a_plain_server_gets_the_text_as_written_cut_short(self):
        client = self.granted(markup=False)
        client.eval(f"notify('长' + '标'.repeat(300), {json.dumps(self.MARKUP)} + '文'.repeat(1000)), true")
        note = self.service.next("notify")
        self.assertEqual(note["body"][:len(self.MARKUP)], self.MARKUP)
        self.assertLessEqual(len(note["summary"]), 100)
        self.assertLessEqual(len(note["body"]), 400)
        self.assertTrue(note["summary"].endswith("…") and note["body"].endswith("…"))

    def test_a_flood_gets_a_few_through_and_a_tag_replaces(self):
        client = self.granted(markup=False)
        client.eval("for (let i = 0; i < 100; i++) notify('第' + i + '条', ''); true")
        wait_until(lambda: sum(e.startswith("close ") or e.startswith("error ")
                               for e in self.log(client)) >= 95,
                   what="the dropped ones closed for the page")
        time.sleep(1.0)  # time enough for any that should not come
        through = []
        while not self.service.events.empty():
            event = self.service.events.get()
            if event["event"] == "notify":
                through.append(event["summary"])
        self.assertEqual(through, [f"第{i}条" for i in range(5)], "a few, the first ones")
        self.assertEqual(client.eval("document.title"), "通知测试", "the page is unharmed")

    def test_a_tag_takes_its_namesakes_place(self):
        client = self.granted(markup=False)
        client.eval("new Notification('进度 1', {tag: 'progress'}), true")
        first = self.service.next("notify")
        client.eval("new Notification('进度 2', {tag: 'progress'}), true")
        self.assertEqual(self.service.next("close")["id"], first["id"])
        self.assertEqual(self.service.next("notify")["summary"], "进度 2")


class DamagedFileTest(NotificationTestCase):
    def test_damaged_file_is_kept_and_reported(self):
        path = os.path.join(self.desktop.home, DECISIONS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("{damaged")
        client = self.start()
        client.eval("ask()")
        self.click(client, self.wait_prompt(client, "通知"), "允许")
        self.wait_log(client, "permission granted")
        with open(path + ".damaged") as f:
            self.assertEqual(f.read(), "{damaged")
        with open(path) as f:
            self.assertEqual(json.load(f)["notifications"], {SERVICE: "allow"})
        self.assertEqual(client.quit(), 0)
        self.assertIn("site-permissions.json: damaged", client.stderr_text())
