"""Files dragged onto the window from another program (a real XDND drag under Xvfb): a page's
upload area receives them, a drop anywhere else leaves the page where it is, and the window
reports each drop of files as its drag-and-drop event."""
import base64
import json
import os
import subprocess
import time
import urllib.parse

from harness import ClientTestCase, wait_until

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drop_pages")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
PAGE = "qv://localhost/drop.html"


class DropTest(ClientTestCase):
    def setUp(self):
        super().setUp()
        self.file = os.path.join(self.desktop.tmp, "上传 me.txt")
        with open(self.file, "w", encoding="utf-8") as f:
            f.write("栖禾 dropped")
        self.client = self.start_client(env={"QV_TEST_LOCAL_PAGES": PAGES})
        self.client.wait_loaded("/desktop-login")

    def start_source(self):
        uri = "file://" + urllib.parse.quote(self.file)
        proc = subprocess.Popen(["/usr/bin/python3", SOURCE, uri], env=self.desktop.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(10)))
        self.assertEqual(proc.stdout.readline().strip(), "READY")
        return proc

    def geometry(self):
        wid = self.client.x_window()
        out = self.desktop.x("xdotool", "getwindowgeometry", "--shell", wid)
        g = dict(line.split("=") for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def drag_to(self, x, y):
        """Presses on the drag source, moves in steps to (x, y) and releases, as a hand would."""
        def xdo(*args):
            self.desktop.x("xdotool", *map(str, args))

        xdo("mousemove", 100, 60)
        time.sleep(0.2)
        xdo("mousedown", 1)
        for step in range(1, 6):  # past GTK's drag threshold, still over the source
            xdo("mousemove", 100 + 4 * step, 60 + 4 * step)
            time.sleep(0.05)
        for step in range(1, 11):
            xdo("mousemove", 120 + (x - 120) * step // 10, 80 + (y - 80) * step // 10)
            time.sleep(0.05)
        for dx in (1, -1, 1):  # the target answers motion with its status before the drop
            xdo("mousemove", x + dx, y)
            time.sleep(0.15)
        xdo("mouseup", 1)

    def drops(self):
        return [[base64.b64decode(p).decode() for p in paths]
                for paths in json.loads(self.client.command("DROPS main"))]

    def test_upload_area_gets_the_file_and_a_drop_elsewhere_navigates_nowhere(self):
        self.assertEqual(self.drops(), [])  # recording from here on
        self.client.command("NAVIGATE " + PAGE)
        self.client.wait_for("location.href === %s && document.readyState === 'complete'" % json.dumps(PAGE))
        self.start_source()
        x, y, width, height = self.geometry()

        self.drag_to(x + width // 4, y + height // 2)
        dropped = self.client.wait_for("window.__dropped.length && window.__dropped[0].text !== null && "
                                       "window.__dropped", what="the file in the upload area")
        self.assertEqual(dropped, [{"name": "上传 me.txt", "size": len("栖禾 dropped".encode()),
                                    "text": "栖禾 dropped"}])
        wait_until(lambda: self.drops() == [[self.file]], what="the drop reported as the window's event")

        self.drag_to(x + 3 * width // 4, y + height // 2)
        wait_until(lambda: len(self.drops()) == 2, what="the second drop reported")
        time.sleep(1.0)  # a navigation would have started by now
        self.assertEqual(self.client.url(), PAGE)
        self.assertEqual(self.client.eval("window.__dropped.length"), 1, "the same document, nothing more")
        self.assertEqual(self.drops(), [[self.file], [self.file]])

    def test_drop_on_a_service_page_leaves_it(self):
        self.start_source()
        self.drops()
        x, y, width, height = self.geometry()
        before = self.client.url()
        marker = self.client.eval("window.__qvMarker = Math.random()")
        self.drag_to(x + width // 2, y + height // 2)
        wait_until(lambda: self.drops() == [[self.file]], what="the drop reported")
        time.sleep(1.0)
        self.assertEqual(self.client.url(), before)
        self.assertEqual(self.client.eval("window.__qvMarker"), marker, "the page was not replaced")
