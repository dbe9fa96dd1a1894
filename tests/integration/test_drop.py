"""Files dragged onto the window from another program (a real XDND drag under Xvfb): an upload
area of the service's page receives them, a drop anywhere else leaves the page where it is, and
the window reports each drop of files as its drag-and-drop event.

The upload area is a file input, as sites build them: WebKitGTK 2.50 hands a file dropped from
another program to a file input, but leaves the drop event's dataTransfer.files empty (measured
with a bare WebKitWebView too)."""
import base64
import json
import os
import subprocess
import time
import urllib.parse

from harness import ClientTestCase, wait_until

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")

UPLOAD_AREA = """
(function () {
  document.body.insertAdjacentHTML("beforeend",
    '<input type="file" id="qv-test-upload" multiple style="position:fixed;left:0;top:0;width:50%;' +
    'height:100%;z-index:10;background:#cde">');
  const area = document.getElementById("qv-test-upload");
  window.__dropped = [];
  window.__dropEvents = 0;
  area.addEventListener("drop", () => { window.__dropEvents += 1; });
  area.addEventListener("change", () => {
    for (const file of area.files) {
      const entry = {name: file.name, size: file.size, text: null};
      window.__dropped.push(entry);
      file.text().then((t) => { entry.text = t; }, (e) => { entry.text = "error: " + e; });
    }
  });
  return true;
})()
"""


class DropTest(ClientTestCase):
    def setUp(self):
        super().setUp()
        self.file = os.path.join(self.desktop.tmp, "上传 me.txt")
        with open(self.file, "w", encoding="utf-8") as f:
            f.write("栖禾 dropped")
        # A local page of the program's own origin, which (unlike the service's) the engine would
        # let a drop replace with a file.
        pages = os.path.join(self.desktop.tmp, "pages")
        os.makedirs(pages)
        with open(os.path.join(pages, "plain.html"), "w") as f:
            f.write("<!DOCTYPE html><meta charset='utf-8'><title>plain</title><p>a local page</p>")
        self.client = self.start_client(env={"QV_TEST_LOCAL_PAGES": pages})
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
        page = self.client.url()
        self.assertTrue(self.client.eval(UPLOAD_AREA))
        self.start_source()
        x, y, width, height = self.geometry()

        self.drag_to(x + width // 4, y + height // 2)
        dropped = self.client.wait_for("window.__dropped.length && window.__dropped[0].text !== null && "
                                       "window.__dropped", what="the file in the upload area")
        self.assertEqual(dropped, [{"name": "上传 me.txt", "size": len("栖禾 dropped".encode()),
                                    "text": "栖禾 dropped"}])
        wait_until(lambda: self.drops() == [[self.file]], what="the drop reported as the window's event")

        self.drag_to(x + 3 * width // 4, y + height // 2)  # on the page itself, which takes no drops
        wait_until(lambda: len(self.drops()) == 2, what="the second drop reported")
        time.sleep(1.0)  # a navigation would have started by now
        self.assertEqual(self.client.url(), page)
        self.assertEqual(self.client.eval("[window.__dropped.length, window.__dropEvents]"), [1, 1],
                         "the same document, nothing more")
        self.assertEqual(self.drops(), [[self.file], [self.file]])

    def test_drop_on_a_local_page_leaves_it(self):
        self.drops()
        page = "qv://localhost/plain.html"
        self.client.command("NAVIGATE " + page)
        self.client.wait_for(f"location.href === {json.dumps(page)} && document.readyState === 'complete'")
        marker = self.client.eval("window.__qvMarker = Math.random()")
        self.start_source()
        x, y, width, height = self.geometry()
        self.drag_to(x + width // 2, y + height // 2)
        wait_until(lambda: self.drops() == [[self.file]], what="the drop reported")
        time.sleep(1.0)
        self.assertEqual(self.client.url(), page)
        self.assertEqual(self.client.eval("window.__qvMarker"), marker, "the page was not replaced")
