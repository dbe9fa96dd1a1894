"""One instance per user: a second launch hands its directory, command line and startup id to the
running instance over the private socket, which brings its window forward; the launch ends with
0, also when the running instance is hung or out of descriptors."""
import base64
import fcntl
import os
import resource
import socket
import struct
import subprocess
import sys
import time

from harness import EXE, IDENTIFIER, TEST_EXE, TITLE, Client, ClientTestCase, wait_until
from tray_helpers import OtherWindow, Watcher, active_window, close_window

FORMAT_NUL = 1543


def read_frame(conn, timeout=20):
    conn.settimeout(timeout)
    data = b""
    while len(data) < 8 or len(data) < 8 + struct.unpack(">I", data[4:8])[0]:
        chunk = conn.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed after {len(data)} bytes")
        data += chunk
    fmt, length = struct.unpack(">II", data[:8])
    return fmt, data[8:8 + length]


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise AssertionError(f"connection closed after {len(data)} of {size} bytes")
        data += chunk
    return data


class SingleInstanceTest(ClientTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.desktop.runtime, IDENTIFIER)
        self.lock = os.path.join(self.folder, IDENTIFIER + "-sim")
        self.socket = self.lock + ".sock"
        self.log = os.path.join(self.desktop.tmp, "handovers.log")
        self.entry = os.path.join(self.desktop.home, ".config", "autostart", IDENTIFIER + ".desktop")

    def launch(self, *args, env=None, cwd=None, timeout=30, exe=TEST_EXE):
        """A second launch; returns (exit code, seconds)."""
        full = self.desktop.env()
        full.update(env or {})
        start = time.monotonic()
        proc = subprocess.run([exe, *args], env=full, cwd=cwd or self.desktop.tmp, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return proc.returncode, time.monotonic() - start

    def handovers(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [base64.b64decode(line).split(b"\0") for line in f.read().split()]

    def start_first(self):
        first = self.start_client(env={"QV_TEST_HANDOVER_LOG": self.log})
        first.wait_loaded("/desktop-login")
        return first

    def test_second_launch_hands_over_and_ends_before_showing_anything(self):
        watcher = Watcher(self.desktop)  # a panel that shows the icon: closing hides the window
        self.addCleanup(watcher.stop)
        first = self.start_first()
        wid = int(first.x_window())
        other = OtherWindow(self.desktop)
        self.addCleanup(other.close)
        os.remove(self.entry)  # a second launch must not touch launch at login

        # The test variant, and the program as shipped (whose launcher hands over before it loads
        # the program proper).
        args = ["--flag", "a|b|c", "栖禾 小筑", ""]
        for exe in (TEST_EXE, EXE):
            with self.subTest(exe=os.path.basename(exe)):
                close_window(self.desktop, first)
                other.bring_to_front()
                code, _ = self.launch(*args, cwd=self.folder, exe=exe)
                self.assertEqual(code, 0)
                wait_until(lambda: first.window_state()["visible"], what="the hidden window shown")
                wait_until(lambda: active_window(self.desktop) == wid, what="the window in front")
                self.assertEqual(self.handovers()[-1], [self.folder.encode(), exe.encode(), *(a.encode() for a in args)])
        self.assertEqual(len(self.handovers()), 2)
        self.assertFalse(os.path.exists(self.entry))

        # Without a display, any attempt at a window would end the launch with 101.
        env = self.desktop.env()
        del env["DISPLAY"]
        proc = subprocess.run([TEST_EXE], env=env, timeout=30, capture_output=True)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        wait_until(lambda: len(self.handovers()) == 3, what="the third hand-over")
        self.assertEqual(first.quit(), 0)

    def test_lock_without_socket_ends_the_launch_after_about_a_second(self):
        os.makedirs(self.folder, mode=0o700)
        fd = os.open(self.lock, os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX)
        code, seconds = self.launch()
        self.assertEqual(code, 0)
        self.assertGreaterEqual(seconds, 0.9, "40 looks, 25 ms apart")
        self.assertLess(seconds, 15)

    def test_killed_instance_leaves_the_next_launch_starting_normally(self):
        first = self.start_first()
        first.kill()
        self.assertTrue(os.path.exists(self.socket), "a stale socket is left behind")
        again = self.start_first()
        again.x_window()
        code, _ = self.launch("x")
        self.assertEqual(code, 0)
        wait_until(lambda: len(self.handovers()) == 1, what="the hand-over to the new instance")
        self.assertEqual(again.quit(), 0)

    def test_ten_simultaneous_launches_leave_one_instance(self):
        clients = [Client(self.desktop) for _ in range(10)]
        for c in clients:
            self.addCleanup(c.close)
        wait_until(lambda: sum(c.proc.poll() is not None for c in clients) >= 9, timeout=60,
                   what="nine launches ended")
        ended = [c for c in clients if c.proc.poll() is not None]
        self.assertEqual([c.proc.returncode for c in ended], [0] * 9)
        (survivor,) = [c for c in clients if c.proc.poll() is None]
        survivor.wait_loaded("/desktop-login")
        self.assertEqual(len(self.desktop.x("xdotool", "search", "--onlyvisible", "--name", TITLE).split()), 1)
        self.assertEqual(survivor.quit(), 0)


class HandOverWireTest(ClientTestCase):
    """The test plays the running instance and checks what a real launch sends."""

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.desktop.runtime, IDENTIFIER)
        os.makedirs(self.folder, mode=0o700)
        self.lock_fd = os.open(os.path.join(self.folder, IDENTIFIER + "-sim"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, self.lock_fd)
        fcntl.flock(self.lock_fd, fcntl.LOCK_EX)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(self.listener.close)
        self.listener.bind(os.path.join(self.folder, IDENTIFIER + "-sim.sock"))
        self.listener.listen(4)
        self.listener.settimeout(20)

    def launch(self, *args):
        proc = subprocess.Popen([TEST_EXE, *args], env=self.desktop.env(), cwd=self.desktop.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def test_launch_sends_format_1543_and_waits_for_the_answer(self):
        proc = self.launch("a|b", "c\nd", "\u00e9")
        conn, _ = self.listener.accept()
        with conn:
            creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            self.assertEqual(struct.unpack("3i", creds)[0], proc.pid)
            fmt, payload = read_frame(conn)
            self.assertEqual(fmt, FORMAT_NUL)
            self.assertEqual(payload.split(b"\0"),
                             [self.desktop.tmp.encode(), TEST_EXE.encode(), b"a|b", b"c\nd", "\u00e9".encode()])
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "the launch waits until the instance has handled it")
            conn.sendall(b"\x01")
            self.assertEqual(proc.wait(10), 0)

    def test_launch_passes_its_startup_id_and_activation_token(self):
        startup_id, token = "launcher-4711 qv_TIME123456", "wl\u00e9-token/7"
        env = self.desktop.env()
        env.update(DESKTOP_STARTUP_ID=startup_id, XDG_ACTIVATION_TOKEN=token)
        proc = subprocess.Popen([TEST_EXE, "x"], env=env, cwd=self.desktop.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        conn, _ = self.listener.accept()
        with conn:
            conn.settimeout(20)
            fmt, word = struct.unpack(">II", read_exact(conn, 8))
            self.assertEqual((fmt, word >> 31), (FORMAT_NUL, 1), "the startup id and token follow")
            payload = read_exact(conn, word & 0x7FFFFFFF)
            self.assertEqual(payload.split(b"\0")[1:], [TEST_EXE.encode(), b"x"])
            fields = [read_exact(conn, struct.unpack(">I", read_exact(conn, 4))[0]) for _ in range(2)]
            self.assertEqual(fields, [startup_id.encode(), token.encode()])
            conn.sendall(b"\x01")
            self.assertEqual(proc.wait(10), 0)

    def test_instance_that_never_accepts_ends_the_launch_after_ten_seconds(self):
        # A hung first instance: its backlog full, nothing accepted.
        self.listener.close()
        path = os.path.join(self.folder, IDENTIFIER + "-sim.sock")
        os.unlink(path)
        hung = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(hung.close)
        hung.bind(path)
        hung.listen(0)
        waiting = []
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(path)
            except BlockingIOError:
                s.close()
                break
            waiting.append(s)
            self.addCleanup(s.close)
        start = time.monotonic()
        proc = self.launch()
        self.assertEqual(proc.wait(40), 0)
        self.assertGreaterEqual(time.monotonic() - start, 9.0)
        self.assertLess(time.monotonic() - start, 20.0)

    def test_unanswered_hand_over_ends_after_ten_seconds(self):
        proc = self.launch()
        conn, _ = self.listener.accept()
        with conn:
            read_frame(conn)
            start = time.monotonic()
            self.assertEqual(proc.wait(40), 0)
            self.assertGreaterEqual(time.monotonic() - start, 9.0)


class ActivationTest(ClientTestCase):
    """The running instance presents its window with what the second launch's launcher gave it,
    under a window manager that focuses only on request and reports what it was asked."""

    window_manager = "plain"

    def test_startup_id_reaches_the_present_call_and_the_notification_ends(self):
        first = self.start_client()
        first.wait_loaded("/desktop-login")
        wid = first.x_window()
        self.desktop.x("xdotool", "windowminimize", wid)
        wait_until(lambda: first.window_state()["minimized"], what="minimised")

        env = self.desktop.env()
        env.update(DESKTOP_STARTUP_ID="launcher-4711_TIME123456", XDG_ACTIVATION_TOKEN="wayland-only")
        code = subprocess.run([TEST_EXE], env=env, timeout=30, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        self.assertEqual(code, 0)
        window, source, when = self.desktop.wm_line("ACTIVATE").split()
        self.assertEqual((int(window, 16), source, when), (int(wid), "1", "123456"),
                         "presented with the launch's time")
        self.assertIn('"launcher-4711_TIME123456"', self.desktop.x("xprop", "-id", wid, "_NET_STARTUP_ID"))
        self.assertEqual(self.desktop.wm_line("STARTUP"), 'remove: ID="launcher-4711_TIME123456"')
        wait_until(lambda: not first.window_state()["minimized"], what="restored")

        # Nothing to bring forward (the window is in front already): the launch still ends.
        wait_until(lambda: self.desktop.x("xdotool", "getwindowfocus").strip() == wid, what="focused")
        env["DESKTOP_STARTUP_ID"] = "launcher-4712_TIME123999"
        subprocess.run([TEST_EXE], env=env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(self.desktop.wm_line("STARTUP"), 'remove: ID="launcher-4712_TIME123999"')
        self.assertEqual(first.quit(), 0)


class AcceptFailureTest(ClientTestCase):
    def cpu_seconds(self, pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_out_of_descriptors_backs_off_and_later_launches_are_answered(self):
        log = os.path.join(self.desktop.tmp, "handovers.log")
        first = self.start_client(env={"QV_TEST_HANDOVER_LOG": log})
        first.wait_loaded("/desktop-login")
        first.window_state()  # the control connection is open before the limit
        pid = first.proc.pid
        path = os.path.join(self.desktop.runtime, IDENTIFIER, IDENTIFIER + "-sim.sock")
        open_now = len(os.listdir(f"/proc/{pid}/fd"))
        _, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_now + 3, hard))
        flood = []
        for _ in range(12):  # silent connections: a few accepted, the rest wait in the backlog
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(path)
            except BlockingIOError:
                s.close()
                break
            flood.append(s)
        time.sleep(0.5)
        self.assertGreater(len(flood), 3, "more connections than descriptors left")
        before = self.cpu_seconds(pid)
        time.sleep(3.0)
        used = self.cpu_seconds(pid) - before
        print(f"\nCPU while out of descriptors: {used:.2f} s in 3 s", file=sys.stderr)
        # Spinning takes a whole core (0.6 s of the 3 even with this machine loaded 6 times over);
        # backing off takes about 0.01 s.
        self.assertLess(used, 0.2, f"{used:.2f} s of CPU in 3 s while out of descriptors")

        for s in flood:
            s.close()
        # Descriptors free again: the listener, which kept its source, answers the next launch.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (1024, hard))
        code = subprocess.run([TEST_EXE, "after"], env=self.desktop.env(), timeout=30,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        self.assertEqual(code, 0)
        wait_until(lambda: os.path.exists(log), what="the hand-over handled")
        with open(log) as f:
            self.assertEqual(base64.b64decode(f.read()).split(b"\0")[-1], b"after")
        self.assertEqual(first.quit(), 0)


CONNECT_AS = r"""
import ctypes, os, socket, sys
uid = int(sys.argv[3])
os.setresuid(0, uid, 0)                 # the peer credentials carry this user ...
ctypes.CDLL(None).setfsuid(0)           # ... while the files stay reachable for the test
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(20)
try:
    s.sendall(bytes.fromhex(sys.argv[2]))
    sys.stdout.write("answer " + s.recv(1).hex())
except (BrokenPipeError, ConnectionResetError):  # closed by the instance, maybe mid-send
    sys.stdout.write("answer ")
"""


class OtherUserTest(ClientTestCase):
    def test_connection_from_another_user_is_ignored(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to connect as another user")
        log = os.path.join(self.desktop.tmp, "handovers.log")
        first = self.start_client(env={"QV_TEST_HANDOVER_LOG": log})
        first.wait_loaded("/desktop-login")
        sock = os.path.join(self.desktop.runtime, IDENTIFIER, IDENTIFIER + "-sim.sock")
        payload = b"/d\0/p\0from-nobody"
        frame = struct.pack(">II", FORMAT_NUL, len(payload)) + payload

        def connect_as(uid):
            out = subprocess.run(["/usr/bin/python3", "-c", CONNECT_AS, sock, frame.hex(), str(uid)],
                                 capture_output=True, text=True, timeout=30)
            return out.stdout or out.stderr

        self.assertEqual(connect_as(65534), "answer ")  # closed unanswered
        self.assertFalse(os.path.exists(log))
        self.assertEqual(connect_as(os.geteuid()), "answer 01")  # the same user is heard
        with open(log) as f:
            self.assertEqual(base64.b64decode(f.read()), payload)
        self.assertEqual(first.quit(), 0)
