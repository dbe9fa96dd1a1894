"""Ctrl+F's find strip and Ctrl+P's print dialog in the real engine, with real key presses: the
host's own UI above the page, for the keys the page leaves alone."""
import json
import time
import unittest

from harness import ClientTestCase, wait_until

FIND_STRIP = "qv-find-strip"
LIST = "/find/list.html"


class FindAndPrintTestCase(ClientTestCase):
    window_manager = True  # focus follows activation, as on a desktop

    def start(self, path=LIST):
        self.client = self.start_client()
        self.sign_in(self.client)
        self.open_page(path)

    def open_page(self, path):
        self.client.command("NAVIGATE " + self.standin.base + path)
        self.client.wait_for(f"location.pathname + location.search === {json.dumps(path)} && "
                             "document.readyState === 'complete'", what=path)

    def js(self, script, window="main"):
        if window == "main":
            return self.client.eval(script)
        import base64
        return json.loads(self.client.command(f"EVALIN {window} " + base64.b64encode(script.encode()).decode()))

    def x_window(self, window="main"):
        if window == "main":
            return self.client.x_window()
        title = self.js("document.title", window)
        return wait_until(lambda: self.windows_named(title), what="the popup's window")[0]

    def windows_named(self, title):
        """The client's visible X windows with this title."""
        found = self.desktop.x("xdotool", "search", "--onlyvisible", "--pid", str(self.client.proc.pid),
                               check=False).split()
        return [w for w in found
                if self.desktop.x("xdotool", "getwindowname", w, check=False).rstrip("\n") == title]

    def click_page(self, window="main"):
        """A real click into the page (clear of links), which gives it the keyboard focus."""
        wid = self.x_window(window)
        self.desktop.x("xdotool", "windowactivate", "--sync", wid)
        dx, dy = json.loads(self.client.command("VIEWORIGIN " + window))
        x, y = self.js("[innerWidth - 40, innerHeight - 40]", window)
        self.desktop.x("xdotool", "mousemove", "--window", wid, str(x + dx), str(y + dy), "click", "1")
        return wid

    def keys(self, *keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)

    def type(self, text):
        self.desktop.x("xdotool", "type", "--clearmodifiers", "--delay", "60", text)

    def strip(self, window="main"):
        """The find strip as the host's bars describe it, or None when it is not shown."""
        bars = json.loads(self.client.command("HOSTBARS " + window))
        found = [b for b in bars if b["name"] == FIND_STRIP]
        return found[0] if found else None

    def strip_text(self, window="main"):
        strip = self.strip(window)
        return [t for t in strip["texts"] if t] if strip else None

    def wait_count(self, text, window="main"):
        return wait_until(lambda: self.strip_text(window) == [text], timeout=10,
                          what=f"the strip showing {text!r} (last: {self.strip_text(window)})")

    def selected_order(self, window="main"):
        """The list item the engine selected as the current match, and the selected text."""
        return self.js("(function () { var s = getSelection(); if (!s.rangeCount) return null;"
                       " var n = s.anchorNode; n = n.nodeType === 1 ? n : n.parentElement;"
                       " return [n.closest('li') && n.closest('li').id, String(s)]; })()", window)

    def print_dialogs(self):
        return self.windows_named("Print")  # GTK's own title in the tests' C locale


class FindStripTest(FindAndPrintTestCase):

    def test_twelve_matches_counted_stepped_through_and_closed(self):
        self.start()
        self.click_page()
        self.keys("ctrl+f")
        wait_until(self.strip, timeout=10, what="the find strip")
        self.type("quince")
        # Case-insensitive: every spelling counts, the first match is the current one.
        self.wait_count("第 1 / 12 项")
        self.assertEqual(self.selected_order(), ["order-5", "quince"])
        top = self.js("scrollY")

        # Enter: the next match, far down the list, so the page scrolls to it.
        self.keys("Return")
        self.wait_count("第 2 / 12 项")
        self.assertEqual(self.selected_order(), ["order-10", "QUINCE"])
        wait_until(lambda: self.js("scrollY") > top, timeout=5, what="the page scrolling")
        # The count follows the engine's own steps, forward and back, wrapping at the ends.
        steps = [
            (["shift+Return"], "第 1 / 12 项", "order-5"),
            (["shift+Return"], "第 12 / 12 项", "order-60"),
            (["Return"], "第 1 / 12 项", "order-5"),
            (["F3", "F3"], "第 3 / 12 项", "order-15"),
            (["shift+F3"], "第 2 / 12 项", "order-10"),
        ]
        for keys, count, order in steps:
            self.keys(*keys)
            self.wait_count(count)
            self.assertEqual(self.selected_order()[0], order, f"after {keys}")

        # The strip is the host's: nothing of it is in the page, and its typing never reached it.
        html = self.js("document.documentElement.outerHTML")
        for text in ("第 2 / 12 项", "12 项", "上一个", "下一个", "在页面中查找"):
            self.assertNotIn(text, html)
        self.assertEqual([k for k in self.js("__keys") if k.lower() in "quince"], [],
                         "the page saw the strip's typing")
        self.assertEqual(self.js("document.querySelectorAll('input, iframe').length"), 0)

        # Text that is nowhere on the page.
        self.keys("ctrl+a")
        self.type("zzzq")
        self.wait_count("无匹配")

        self.keys("Escape")
        wait_until(lambda: self.strip() is None, timeout=10, what="the strip to close")
        # The keys reach the page again.
        self.keys("q")
        wait_until(lambda: self.js("__keys").count("q") == 1, timeout=5, what="the page's key")

    def test_reopened_strip_searches_again_and_a_new_page_or_its_button_closes_it(self):
        self.start()
        self.click_page()
        self.keys("ctrl+f")
        wait_until(self.strip, timeout=10, what="the find strip")
        self.type("quince")
        self.wait_count("第 1 / 12 项")
        self.keys("Return", "Return")
        self.wait_count("第 3 / 12 项")

        # The close button, clicked for real.
        button = wait_until(lambda: [b for b in self.strip()["buttons"] if b["label"] is None
                                     or b["label"] == ""], what="the close button")[0]
        self.desktop.x("xdotool", "mousemove", str(button["x"] + button["width"] // 2),
                       str(button["y"] + button["height"] // 2), "click", "1")
        wait_until(lambda: self.strip() is None, timeout=10, what="the strip to close")

        # Opened again: the same text, searched from the top again.
        self.click_page()
        self.keys("ctrl+f")
        self.wait_count("第 1 / 12 项")
        self.assertEqual(self.selected_order(), ["order-5", "quince"])

        # A click in the page moves the engine's starting point: the next step searches anew
        # rather than counting from a place that is no longer the current one.
        self.click_page()
        self.keys("F3")
        self.wait_count("第 1 / 12 项")
        self.assertEqual(self.selected_order()[0], "order-5")

        # A new page closes it.
        self.open_page(LIST + "?again")
        wait_until(lambda: self.strip() is None, timeout=10, what="the strip to close")

    def test_a_page_that_takes_the_keys_keeps_them(self):
        self.start("/find/prevent.html")
        self.click_page()
        self.keys("ctrl+f")
        self.client.wait_for("__taken.length === 1", what="the page's own Ctrl+F")
        self.keys("ctrl+p")
        self.client.wait_for("__taken.length === 2", what="the page's own Ctrl+P")
        time.sleep(1)  # a strip or dialog would have shown by now
        self.assertIsNone(self.strip())
        self.assertEqual(self.print_dialogs(), [])
        self.assertEqual(self.js("__taken"), ["f", "p"])

    def test_not_on_the_error_page(self):
        self.start()
        self.standin.close()  # the service is gone: the next page is the program's error page
        self.client.command("NAVIGATE " + self.standin.base + LIST)
        self.client.wait_for("location.protocol === 'qv:' && document.readyState === 'complete'",
                             what="the error page")
        self.click_page()
        self.keys("ctrl+f", "ctrl+p")
        time.sleep(1.5)
        self.assertIsNone(self.strip())
        self.assertEqual(self.print_dialogs(), [])

    def test_in_a_popup_of_the_service(self):
        self.start()
        self.click_page()
        wid = self.client.x_window()
        dx, dy = json.loads(self.client.command("VIEWORIGIN main"))
        x, y = self.js("(function () { var r = document.getElementById('popup').getBoundingClientRect();"
                       " return [Math.round(r.left + 5), Math.round(r.top + r.height / 2)]; })()")
        self.desktop.x("xdotool", "mousemove", "--window", wid, str(x + dx), str(y + dy), "click", "1")
        wait_until(lambda: "popup-1" in json.loads(self.client.command("WINDOWS")), what="the popup")
        wait_until(lambda: self.js("document.readyState === 'complete' && location.search === '?popup'",
                                   "popup-1"), what="the popup's page")
        self.click_page("popup-1")
        self.keys("ctrl+f")
        wait_until(lambda: self.strip("popup-1"), timeout=10, what="the popup's find strip")
        self.type("QUINCE")
        self.wait_count("第 1 / 12 项", "popup-1")
        self.keys("Return")
        self.wait_count("第 2 / 12 项", "popup-1")
        self.assertEqual(self.selected_order("popup-1")[0], "order-10")
        self.assertIsNone(self.strip("main"))


class PrintTest(FindAndPrintTestCase):

    def test_ctrl_p_opens_the_print_dialog(self):
        self.start()
        self.click_page()
        self.keys("ctrl+p")
        dialog = wait_until(self.print_dialogs, timeout=20, what="the print dialog")[0]
        # Left without printing: the program and its page carry on.
        self.desktop.x("xdotool", "windowactivate", "--sync", dialog, check=False)
        self.desktop.x("xdotool", "key", "Escape")
        wait_until(lambda: self.print_dialogs() == [], timeout=10, what="the dialog to close")
        self.assertEqual(self.js("document.getElementById('order-5').textContent"), "订单 5：quince 果园直送")
        # And Ctrl+P works again afterwards.
        self.click_page()
        self.keys("ctrl+p")
        wait_until(self.print_dialogs, timeout=20, what="the print dialog again")
        self.desktop.x("xdotool", "key", "Escape")
        wait_until(lambda: self.print_dialogs() == [], timeout=10, what="the dialog to close")


if __name__ == "__main__":
    unittest.main()
