"""The tray icon in a real panel from Debian: xfce4-panel's status tray, a StatusNotifier host.
A left click on the icon brings the hidden window back (the panel's primary activation stands
for the double click of the notification area), the panel names the program 栖禾小筑, its menu
acts (also after the panel restarts), and a notification shown while the window is hidden
changes what the panel shows until the window comes back. Where no StatusNotifier host listens,
a plain XEmbed tray (Debian's trayer) shows the icon, which then behaves as the Windows
notification area does: a double click brings the window back, a single click does nothing."""
import json
import os
import time

from harness import IDENTIFIER, SERVICE_HOST, TITLE, ClientTestCase, wait_until
from test_notifications import DECISIONS, NotificationService
from tray_helpers import Item, Panel, XEmbedTray, close_window

SERVICE = f"https://{SERVICE_HOST}"
SHOW, LAUNCH_AT_LOGIN, QUIT = 0, 1, 2  # places in the menu


def red_badge(pixels):
    """Pixels of the attention image's red badge (the plain icon is orange and brown)."""
    return sum(1 for r, g, b in pixels if r > 180 and g < 90 and b < 90)


def allow_notifications(test):
    """The service's notifications allowed before the start, and a notification service on the
    desktop's bus, which the test answers."""
    path = os.path.join(test.desktop.home, DECISIONS)
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        json.dump({"version": 1, "notifications": {SERVICE: "allow"}}, f)
    service = NotificationService(test.desktop)
    test.addCleanup(service.stop)
    return service


def check_attention(test, tray, client, service, reveal):
    """A notification shown while the window is hidden changes the tray's image; the window
    brought back by `reveal` turns it back."""
    client.command(f"NAVIGATE {SERVICE}/notify/page.html")
    client.wait_loaded("/notify/page.html")
    test.assertEqual(red_badge(tray.pixels()), 0)
    close_window(test.desktop, client)
    client.eval("notify('新订单', ''), true")
    service.next("notify")
    wait_until(lambda: red_badge(tray.pixels()) > 10, what="the attention image in the tray")
    reveal()
    wait_until(lambda: client.window_state()["visible"], what="the window back")
    wait_until(lambda: red_badge(tray.pixels()) == 0, what="the plain icon again")


class PanelTrayTest(ClientTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.panel = Panel(self.desktop)
        self.addCleanup(self.panel.stop)

    def start_with_icon(self):
        client = self.start_client()
        # Registered with the panel's own watcher, and drawn.
        entry = wait_until(self.panel.items, timeout=30, what="the icon registered with the panel")[0]
        name, path = entry.split("/", 1)
        item = Item(self.desktop, name, "/" + path)
        client.wait_loaded("/")
        self.wait_drawn()
        return client, item

    def wait_drawn(self):
        wait_until(self.panel.items, timeout=30, what="the icon registered with the panel")
        wait_until(self.panel.drawn, what="the icon drawn in the panel")

    def test_click_reveals_the_window_the_panel_names_it_and_the_menu_acts(self):
        client, item = self.start_with_icon()
        props = item.props()
        self.assertEqual(props["Title"], TITLE, "the name the panel shows on hover")
        self.assertFalse(props["ItemIsMenu"], "a left click is the panel's primary activation")

        # A left click (primary activation) and a middle click (secondary) bring it back.
        for button in (1, 2):
            close_window(self.desktop, client)
            self.panel.click_icon(button)
            wait_until(lambda: client.window_state()["visible"], what=f"the window back after a click of {button}")

        close_window(self.desktop, client)
        self.panel.choose(SHOW)
        wait_until(lambda: client.window_state()["visible"], what="the window back by the menu")

        entry = os.path.join(self.desktop.home, ".config", "autostart", IDENTIFIER + ".desktop")
        self.assertTrue(os.path.exists(entry))
        self.panel.choose(LAUNCH_AT_LOGIN)
        wait_until(lambda: not os.path.exists(entry), what="launch at login off from the panel's menu")

        # The panel restarts: the icon is back in it, and its menu still acts.
        self.panel.stop()
        self.panel.start()
        self.wait_drawn()
        self.panel.choose(QUIT)
        self.assertEqual(client.wait(), 0)

    def test_attention_shows_in_the_panel_until_the_window_is_back(self):
        service = allow_notifications(self)
        client, _ = self.start_with_icon()
        check_attention(self, self.panel, client, service, reveal=self.panel.click_icon)


class XEmbedTrayTest(ClientTestCase):
    window_manager = True

    def start_with_icon(self):
        self.tray = XEmbedTray(self.desktop)
        self.addCleanup(self.tray.stop)
        client = self.start_client()
        client.wait_loaded("/")
        wait_until(self.tray.drawn, what="the icon in the XEmbed tray")
        return client

    def test_double_click_reveals_a_single_click_does_nothing_and_the_right_button_opens_the_menu(self):
        client = self.start_with_icon()
        tray = self.tray

        close_window(self.desktop, client)
        tray.click_icon()
        time.sleep(0.5)
        self.assertFalse(client.window_state()["visible"], "a single click brings nothing back")
        # (The right button's first release opens the menu, which takes the second click.)
        for button in (1, 2):
            tray.click_icon(button, repeat=2)
            wait_until(lambda: client.window_state()["visible"], what=f"the window back after a double click of {button}")
            close_window(self.desktop, client)

        tray.choose(SHOW)
        wait_until(lambda: client.window_state()["visible"], what="the window back by the menu")
        tray.choose(QUIT)
        self.assertEqual(client.wait(), 0)

    def test_attention_changes_the_image_until_the_window_is_back(self):
        service = allow_notifications(self)
        client = self.start_with_icon()
        check_attention(self, self.tray, client, service, reveal=lambda: self.tray.click_icon(repeat=2))
