"""Launch at login on Linux: the XDG autostart entry the program keeps, read back the way a
desktop session reads it."""
import os
import shutil

from gi.repository import GLib

from harness import IDENTIFIER, TEST_EXE, TITLE, ClientTestCase


def exec_argv(entry_path):
    """The command a session runs for the entry: the string value, %% as %, the quoting rules."""
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(entry_path, GLib.KeyFileFlags.NONE)
    exec_line = keyfile.get_string("Desktop Entry", "Exec")
    ok, argv = GLib.shell_parse_argv(exec_line.replace("%%", "%"))
    return keyfile, argv


class LaunchAtLoginTest(ClientTestCase):
    def setUp(self):
        super().setUp()
        self.entry = os.path.join(self.desktop.home, ".config", "autostart", IDENTIFIER + ".desktop")

    def run_once(self, exe=None):
        client = self.start_client(exe=exe)
        client.wait_loaded("/desktop-login")
        self.assertEqual(client.quit(), 0)

    def write_entry(self, text):
        os.makedirs(os.path.dirname(self.entry), exist_ok=True)
        with open(self.entry, "w") as f:
            f.write(text)

    def test_entry_starts_the_program_from_an_awkward_path(self):
        folder = os.path.join(self.desktop.tmp, 'my "apps" $HOME `id` 100% back\\slash')
        os.makedirs(folder)
        exe = os.path.join(folder, "quorvale desktop")
        shutil.copy(TEST_EXE, exe)
        self.run_once(exe)
        keyfile, argv = exec_argv(self.entry)
        self.assertEqual(argv, [exe])
        self.assertEqual(keyfile.get_string("Desktop Entry", "Type"), "Application")
        self.assertEqual(keyfile.get_string("Desktop Entry", "Name"), TITLE)
        self.assertNotIn("Hidden", keyfile.get_keys("Desktop Entry")[0])

    def test_switched_off_entry_is_switched_on_at_the_next_start(self):
        for switch in ("Hidden=true", "X-GNOME-Autostart-enabled=false"):
            with self.subTest(switch):
                self.write_entry(f"[Desktop Entry]\nType=Application\nName=old\nExec=/old/place/qv\n{switch}\n")
                self.run_once()
                keyfile, argv = exec_argv(self.entry)
                self.assertEqual(argv, [TEST_EXE])
                self.assertNotIn(switch.split("=")[0], keyfile.get_keys("Desktop Entry")[0])

    def test_entry_of_another_install_is_left_alone(self):
        text = "[Desktop Entry]\nType=Application\nName=栖禾小筑\nExec=/opt/elsewhere/quorvale-desktop\n"
        self.write_entry(text)
        self.run_once()
        with open(self.entry) as f:
            self.assertEqual(f.read(), text)
