"""Downloads on the real engine: which ones start, the names they get in the Downloads folder
(never replacing a file), what is left after a failure, the host's notices, which live outside
the page, and the desktop notification at a download's end while the window is in the tray.
The Downloads folder is the XDG one of the test's home ("下载")."""
import hashlib
import json
import os
import shutil
import time
import unittest
import urllib.parse

from harness import SERVICE_HOST, TITLE, Standin, wait_until
from test_bridge import SETTLE, BridgeTestCase
from test_notifications import NotificationService
from tray_helpers import Watcher, close_window

SERVICE = f"https://{SERVICE_HOST}"
# Another origin for frames: the same host (so the client trusts its certificate the same way),
# another port.
OTHER_HOST = SERVICE_HOST.rsplit(":", 1)[0] + ":" + str(int(SERVICE_HOST.rsplit(":", 1)[1]) + 1)
OTHER = f"https://{OTHER_HOST}"


def expected_bytes(name, size):
    """What the stand-in sends for /dl/attachment?name=NAME&size=SIZE."""
    head = (name + "\n").encode()
    pattern = hashlib.sha256(head).digest()
    return (head + pattern * (size // len(pattern) + 1))[:size]


class DownloadTestCase(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.desktop.home, "下载")
        os.makedirs(self.folder)
        config = os.path.join(self.desktop.home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/下载"\n')

    def files(self):
        return sorted(os.listdir(self.folder))

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def bars(self, window="main"):
        return json.loads(self.client.command("BARS " + window))

    def press(self, index, button, window="main"):
        self.client.command(f"PRESS {window} {index} {button}")

    def bar_with(self, text):
        """Waits for a notice whose text holds `text`; answers (index, bar)."""
        def find():
            for i, bar in enumerate(self.bars()):
                if text in bar["text"]:
                    return (i, bar)
            return None
        return wait_until(find, timeout=30, what=f"a notice with {text!r} (have {self.bars()})")

    def click_download(self, query):
        """A real click on a link to /dl/attachment?QUERY."""
        self.js(f"document.getElementById('clicked').href = '/dl/attachment?' + {json.dumps(query)}; true")
        self.click("#clicked")

    def assert_page_sees_no_notice(self):
        page = self.js("document.documentElement.outerHTML + Array.from(document.querySelectorAll('iframe'))"
                       ".map(function (f) { try { return f.contentDocument.documentElement.outerHTML; }"
                       " catch (e) { return ''; } }).join('')")
        for word in ("打开所在文件夹", "允许", "拒绝", "已下载", "下载失败"):
            self.assertNotIn(word, page)


class AdmissionTest(DownloadTestCase):
    def test_four_downloads_without_a_gesture_one_lands_the_rest_wait_for_the_answer(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html?four=1")
        _, prompt = self.bar_with("允许")
        self.assertIn("拒绝", prompt["buttons"])
        self.client.wait_for("window.__started.length === 4", what="the page's four attempts")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), ["script-clicked.txt"])
        self.assertEqual(self.read("script-clicked.txt"), expected_bytes("script-clicked.txt", 1000))
        index, prompt = self.bar_with("允许")
        for name in ("hidden-frame.txt", "blob.txt", "top-level.txt"):
            self.assertIn(name, prompt["text"])
        self.assert_page_sees_no_notice()

        self.press(index, "允许")
        wait_until(lambda: len([f for f in self.files() if not f.endswith(".part")]) == 4, timeout=30,
                   what=f"four files (have {self.files()})")
        self.assertEqual(self.files(), ["blob.txt", "hidden-frame.txt", "script-clicked.txt", "top-level.txt"])
        self.assertEqual(self.read("hidden-frame.txt"), expected_bytes("hidden-frame.txt", 1100))
        self.assertEqual(self.read("top-level.txt"), expected_bytes("top-level.txt", 1200))
        self.assertEqual(self.read("blob.txt"), b"made by the page\n")
        self.assertFalse([b for b in self.bars() if "允许" in b["buttons"]], "the prompt went")

    def test_refusing_leaves_only_the_first(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html?four=1")
        self.client.wait_for("window.__started.length === 4", what="the page's four attempts")
        index, _ = self.bar_with("允许")
        wait_until(lambda: "top-level.txt" in self.bars()[index]["text"], what="the last one to wait")
        self.press(index, "拒绝")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), ["script-clicked.txt"])


class NamesAndNoticesTest(DownloadTestCase):
    def test_a_taken_name_gets_a_free_one_and_both_files_keep_their_bytes(self):
        mine = b"the user's own file\n"
        with open(os.path.join(self.folder, "orders.xlsx"), "wb") as f:
            f.write(mine)
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        for n in (1, 2):
            self.click_download("name=orders.xlsx&size=70000")
            wait_until(lambda: f"orders ({n}).xlsx" in self.files(), what=f"orders ({n}).xlsx")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), ["orders (1).xlsx", "orders (2).xlsx", "orders.xlsx"])
        self.assertEqual(self.read("orders.xlsx"), mine)
        for n in (1, 2):
            self.assertEqual(self.read(f"orders ({n}).xlsx"), expected_bytes("orders.xlsx", 70000))
        index, bar = self.bar_with("已下载 “orders (2).xlsx”")
        self.assertEqual(sorted(bar["buttons"]), sorted(["打开", "打开所在文件夹", "close"]))
        self.assert_page_sees_no_notice()
        self.press(index, "打开所在文件夹")
        self.assertEqual(self.wait_opened(1), [[self.folder]])

        # A Chinese name stays as it is, and 打开 hands the file to its default application.
        self.click_download("name=" + "季度报表 2024.txt")
        index, bar = self.bar_with("已下载 “季度报表 2024.txt”")
        self.assertEqual(self.read("季度报表 2024.txt"), expected_bytes("季度报表 2024.txt", 2048))
        self.press(index, "打开")
        self.assertEqual(self.wait_opened(2)[1], [os.path.join(self.folder, "季度报表 2024.txt")])

    def test_a_name_with_slashes_and_dots_lands_as_one_safe_file_and_programs_get_only_their_folder(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        home_before = sorted(os.listdir(self.desktop.home))
        self.click_download("name=" + "../../.config/autostart/evil.desktop")
        wait_until(lambda: [f for f in self.files() if not f.endswith(".part")], what="the file")
        time.sleep(SETTLE)
        [name] = self.files()
        self.assertNotIn("/", name)
        self.assertFalse(name.startswith("."), name)
        self.assertEqual(self.read(name), expected_bytes("../../.config/autostart/evil.desktop", 2048))
        self.assertEqual(sorted(os.listdir(self.desktop.home)), home_before)
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, ".config", "autostart", "evil.desktop")))
        _, bar = self.bar_with("已下载")
        self.assertEqual(sorted(bar["buttons"]), sorted(["打开所在文件夹", "close"]),
                         "a desktop entry runs a program")

        self.click_download("name=setup.exe")
        _, bar = self.bar_with("已下载 “setup.exe”")
        self.assertEqual(sorted(bar["buttons"]), sorted(["打开所在文件夹", "close"]))

    def test_invisible_and_direction_characters_and_device_names_never_reach_the_folder(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        invisible = set("\u202e\u2066\u2069\u200f\u200b\ufeff\u200d")
        # The engine itself puts "_" for some of these before the name reaches the client.
        cases = [("invoice\u202etxt.exe", "txt.exe"), ("\u2066report\u2069\u200f\u200b.pdf", ".pdf"),
                 ("\ufeffnotes\u200d.txt", ".txt"), ("COM\u00b9.txt", "_COM\u00b9.txt")]
        for suggested, ends in cases:
            with self.subTest(ends):
                before = set(self.files())
                self.click_download("name=" + urllib.parse.quote(suggested))
                wait_until(lambda: [f for f in set(self.files()) - before if not f.endswith(".part")],
                           what=f"the file (have {self.files()})")
                [name] = set(self.files()) - before
                self.assertTrue(name.endswith(ends), name)
                self.assertFalse(invisible & set(name), ascii(name))
                self.assertEqual(self.read(name), expected_bytes(suggested, 2048))
                self.bar_with(f"已下载 “{name}”")

    def test_a_window_opened_for_a_file_downloads_it_and_goes(self):
        self.start()
        self.navigate(SERVICE + "/bridge/windows.html")
        self.click("#open-export")
        wait_until(lambda: "export.csv" in self.files(), what="the exported file")
        self.assertEqual(self.read("export.csv"), expected_bytes("export.csv", 5000))
        wait_until(lambda: json.loads(self.client.command("WINDOWS")) == ["main"],
                   what="the empty popup to close")
        self.bar_with("已下载 “export.csv”")

    def test_a_failed_download_leaves_no_file_under_its_name_and_says_so(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        self.js("document.getElementById('clicked').href = '/dl/broken?name=broken.bin'; true")
        self.click("#clicked")
        index, bar = self.bar_with("失败")
        self.assertIn("broken.bin", bar["text"])
        self.assertIn("重试", bar["buttons"])
        time.sleep(SETTLE)
        self.assertEqual(self.files(), [], "neither the final name nor a partial file")
        self.assert_page_sees_no_notice()

    def test_retry_is_the_users_even_for_a_download_the_page_started_on_its_own(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html?broken=1")
        index, _ = self.bar_with("失败")
        self.press(index, "重试")
        wait_until(lambda: len([e for e in self.standin.events() if e["path"].startswith("/dl/broken")]) == 2,
                   what="the second request")
        self.bar_with("失败")
        time.sleep(SETTLE)
        self.assertFalse([b for b in self.bars() if "允许" in b["buttons"]], "no question: the user asked")
        self.assertEqual(len([e for e in self.standin.events() if e["path"].startswith("/dl/broken")]), 2)


class FileProblemTest(DownloadTestCase):
    """Folders that cannot take a file: the download fails at once with the cause, nothing is
    left behind, and the window keeps answering."""

    def use_folder(self, folder):
        with open(os.path.join(self.desktop.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
        self.folder = folder

    def fails_with(self, cause, query=None):
        """Clicks a download (when given) and waits for its failure notice, which names the
        cause; checks that the window answers at once."""
        if query:
            self.click_download(query)
        index, bar = self.bar_with("失败")
        self.assertIn("：" + cause, bar["text"])
        self.assertNotIn("连接中断", bar["text"])
        started = time.monotonic()
        self.assertEqual(self.js("6 * 7"), 42)
        self.assertLess(time.monotonic() - started, 5, "the window answers at once")
        return index, bar

    def test_a_folder_whose_path_leaves_no_room_for_the_name(self):
        # The folder itself fits under PATH_MAX; "<name>.part" in it does not.
        deep = self.desktop.home
        while len(deep) < 4060:
            deep = os.path.join(deep, "d" * min(200, 4060 - len(deep) - 1))
        os.makedirs(deep)
        self.use_folder(deep)
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        self.fails_with("文件名或路径太长", "name=" + "季" * 60 + ".pdf&size=4096")
        self.assertEqual(os.listdir(deep), [])

    def test_a_folder_without_permission(self):
        # Tests run as root, whom no folder refuses: the file steps are told to fail as a
        # folder closed to the user does.
        self.start(env={"QV_TEST_DOWNLOAD_FS": "no-permission"})
        self.navigate(SERVICE + "/bridge/downloads.html")
        _, bar = self.fails_with("没有写入下载文件夹的权限", "name=report.pdf&size=4096")
        self.assertIn("重试", bar["buttons"])
        time.sleep(SETTLE)
        self.assertEqual(self.files(), [])

    def test_a_full_disk(self):
        # The Downloads folder is a small file system of its own, in the client's own mount
        # namespace; the test sees it through the client's /proc root.
        script = (f"mount -t tmpfs -o size=256k qv-small '{self.folder}' && exec \"$0\"")
        self.start(exe="unshare", args=["-m", "--propagation", "private", "sh", "-c", script,
                                        os.environ["QV_TEST_EXE"]])
        seen = f"/proc/{self.client.proc.pid}/root{self.folder}"
        wait_until(lambda: os.path.ismount(seen), what="the small folder")
        self.navigate(SERVICE + "/bridge/downloads.html")
        self.fails_with("磁盘空间不足", "name=big.bin&size=2000000")
        time.sleep(SETTLE)
        self.assertEqual(os.listdir(seen), [], "what arrived is gone")
        # Room again: the next one lands.
        self.click_download("name=small.txt&size=1000")
        self.bar_with("已下载 “small.txt”")
        self.assertEqual(os.listdir(seen), ["small.txt"])

    def test_a_folder_removed_mid_download(self):
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        self.click_download("name=slow.bin&size=640000&chunk_ms=300")
        # Mid-download: our "slow.bin.part" is there (the engine may write beside it into a
        # ".wkdownload" of its own until it renames that over ours).
        wait_until(lambda: "slow.bin.part" in self.files(), what=f"the partial file (have {self.files()})")
        shutil.rmtree(self.folder)
        self.fails_with("下载文件夹不存在")
        time.sleep(SETTLE)
        self.assertFalse(os.path.exists(self.folder) and os.listdir(self.folder))

    def test_a_final_move_that_fails_keeps_the_complete_file_and_retry_moves_it(self):
        self.start(env={"QV_TEST_DOWNLOAD_FS": "move-once"})
        self.navigate(SERVICE + "/bridge/downloads.html")
        self.click_download("name=orders.xlsx&size=70000")
        index, bar = self.bar_with("未能改为这个名称")
        self.assertIn("文件正被其他程序占用", bar["text"])
        self.assertIn("“orders.xlsx.part”", bar["text"])
        self.assertNotIn("没有保存", bar["text"])
        self.assertEqual(sorted(bar["buttons"]), sorted(["重试", "打开所在文件夹", "close"]))
        self.assertEqual(self.files(), ["orders.xlsx.part"])
        self.assertEqual(self.read("orders.xlsx.part"), expected_bytes("orders.xlsx", 70000))
        self.press(index, "打开所在文件夹")
        self.assertEqual(self.wait_opened(1), [[self.folder]])
        self.press(index, "重试")
        self.bar_with("已下载 “orders.xlsx”")
        self.assertEqual(self.files(), ["orders.xlsx"])
        self.assertEqual(self.read("orders.xlsx"), expected_bytes("orders.xlsx", 70000))


class ForeignFrameTest(DownloadTestCase):
    def test_a_frame_of_another_origin_downloads_only_after_a_click_on_it(self):
        other = Standin(os.path.join(self.desktop.tmp, "other-standin"), listen=OTHER_HOST)
        self.addCleanup(other.close)
        self.start()
        self.navigate(SERVICE + "/bridge/framed-downloads.html?frame=" + urllib.parse.quote(OTHER, safe=""))
        # The frame's four tries on its own (its a[download], a blob, a nested frame, its own
        # navigation): no file, no question, only the notices that they were stopped. They do
        # not use up the page's own download without a gesture, which it starts after them.
        self.client.wait_for("window.__frameSaid.indexOf('done') >= 0", timeout=30,
                             what=f"the frame's tries (it said {self.js('window.__frameSaid')})")
        # The engine did ask for them (the blob needs no request).
        for name in ("frame-anchor.txt", "frame-nested.txt", "frame-navigated.txt"):
            wait_until(lambda: [e for e in other.events() if name in e["path"]], what=f"the request for {name}")
        wait_until(lambda: "page-own.txt" in self.files(), what=f"the page's own download (have {self.files()})")
        time.sleep(SETTLE)
        self.assertEqual(self.files(), ["page-own.txt"])
        self.assertEqual(self.read("page-own.txt"), expected_bytes("page-own.txt", 800))
        refused = [b for b in self.bars() if "page-own.txt" not in b["text"]]
        self.assertTrue(refused, "the stopped downloads are told")
        for bar in refused:
            self.assertIn("已阻止", bar["text"])
            self.assertEqual(bar["buttons"], ["close"])
        self.assert_page_sees_no_notice()

        # A real click in the frame is the user's: that download starts.
        self.click("#frame")
        wait_until(lambda: "frame-clicked.txt" in self.files(), what=f"the clicked download (have {self.files()})")
        self.assertEqual(self.read("frame-clicked.txt"), expected_bytes("frame-clicked.txt", 1500))
        time.sleep(SETTLE)
        self.assertEqual(self.files(), ["frame-clicked.txt", "page-own.txt"])


class ContextMenuTest(DownloadTestCase):
    def test_the_menus_download_of_a_link_to_another_origin_is_the_users(self):
        other = Standin(os.path.join(self.desktop.tmp, "other-standin"), listen=OTHER_HOST)
        self.addCleanup(other.close)
        self.start()
        self.navigate(SERVICE + "/bridge/downloads.html")
        link = OTHER + "/dl/attachment?name=menu.txt&size=900"
        self.js(f"document.getElementById('clicked').href = {json.dumps(link)}; true")
        self.click("#clicked", button=3)
        time.sleep(1.5)  # the user reads the menu
        # Open, open in a new window, download the linked file.
        self.desktop.x("xdotool", "key", "Down", "Down", "Down", "Return")
        wait_until(lambda: "menu.txt" in self.files(), what=f"the chosen download (have {self.files()}, {self.bars()})")
        self.assertEqual(self.read("menu.txt"), expected_bytes("menu.txt", 900))


class HiddenWindowTest(DownloadTestCase):
    window_manager = True  # closing the window is the window manager's request

    def test_the_end_of_a_download_in_the_tray_is_a_desktop_notification_that_reveals_main(self):
        watcher = Watcher(self.desktop)  # a panel that shows the icon: closing hides the window
        self.addCleanup(watcher.stop)
        service = NotificationService(self.desktop)
        self.addCleanup(service.stop)
        self.start()
        # (address, notification title, file name, whether it lands)
        cases = [("/dl/attachment?name=" + urllib.parse.quote("季度报表.xlsx") + "&size=70000",
                  "下载完成", "季度报表.xlsx", True),
                 ("/dl/broken?name=" + urllib.parse.quote("坏掉的文件.bin"), "下载失败", "坏掉的文件.bin", False)]
        for address, title, name, lands in cases:
            with self.subTest(name):
                self.navigate(SERVICE + "/bridge/downloads.html")
                close_window(self.desktop, self.client)
                self.js(f"location.href = {json.dumps(address)}; true")
                note = service.next("notify", timeout=30)
                self.assertEqual((note["app_name"], note["summary"]), (TITLE, title))
                self.assertIn(name, note["body"])
                self.assertIn("default", note["actions"], "a click on it is heard")
                self.assertEqual(name in self.files(), lands)
                self.assertFalse(self.client.window_state()["visible"], "it stays in the tray until clicked")
                service.send(f"CLICK {note['id']}")
                wait_until(lambda: self.client.window_state()["visible"], what="main revealed by the click")

        # With the window shown, its own notice says it: nothing goes to the desktop.
        self.click_download("name=shown.txt")
        self.bar_with("已下载 “shown.txt”")
        time.sleep(SETTLE)
        while not service.events.empty():
            self.assertNotEqual(service.events.get()["event"], "notify")


if __name__ == "__main__":
    unittest.main()
