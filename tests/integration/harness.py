"""Runs the real client under a private X server and session bus against the local stand-in.

Everything a test starts is stopped when the test ends. Paths come from the build through the
environment (set by CTest): QV_TEST_EXE, QV_EXE, QV_SERVICE_HOST, QV_STANDIN_CERT, QV_STANDIN_KEY,
QV_SOURCE_DIR.
"""
import base64
import json
import os
import queue
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
TEST_EXE = os.environ.get("QV_TEST_EXE", "")
EXE = os.environ.get("QV_EXE", "")
PLAIN_WM = os.environ.get("QV_PLAIN_WM", "")
SERVICE_HOST = os.environ.get("QV_SERVICE_HOST", "127.0.0.1:8443")
CERT = os.environ.get("QV_STANDIN_CERT", "")
KEY = os.environ.get("QV_STANDIN_KEY", "")
IDENTIFIER = "com.pinecourt.quorvale"
TITLE = "栖禾小筑"


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    """Polls until predicate() is truthy; returns its value or raises AssertionError."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # the thing polled may not exist yet
            last_error = e
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def process_tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def program(pid):
    """The file name of the program a process runs ("" once it has gone)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return ""


def sign_in(standin, client):
    """Signs in on the sign-in page as the phone would; returns once the workbench has loaded."""
    client.wait_loaded("/desktop-login")
    standin.scan_all()
    client.wait_loaded("/workbench")


class Desktop:
    """A private X server (and optionally a window manager), session bus and home folders."""

    def __init__(self, window_manager=False, bus=True, home=None):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="qv-test-")
        self.home = home or os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.display = self._start_xvfb()
        self.bus_address = self._start_bus() if bus else None
        if window_manager:
            self.start_window_manager(window_manager if isinstance(window_manager, str) else "openbox")

    def _start_xvfb(self):
        r, w = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(proc)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        return ":" + number.decode().strip()

    def _start_bus(self):
        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={self.tmp}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>""")
        proc = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        return address

    def start_window_manager(self, kind="openbox"):
        """openbox, or "plain": tests/support/plain_wm.cpp, which focuses only on request and
        reports activations and startup notifications (read them with wm_line)."""
        if kind == "plain":
            proc = subprocess.Popen([PLAIN_WM], env=self.env(), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            self.procs.append(proc)
            self.wm_lines = queue.Queue()
            threading.Thread(target=lambda: [self.wm_lines.put(l.split(" ", 1)) for l in proc.stdout],
                             daemon=True).start()
            self.wm_line("READY")
            return
        proc = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0,
                   what="the window manager")

    def wm_line(self, kind, timeout=20.0):
        """The rest of the plain window manager's next line of this kind."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                words = self.wm_lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"the window manager reported no {kind}")
            if words[0].strip() == kind:
                return words[1].rstrip("\n") if len(words) > 1 else ""

    def env(self, home=None):
        home = home or self.home
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
            "MESA_SHADER_CACHE_DISABLE": "true",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def x(self, *args, check=True):
        """Runs an X tool (xdotool, xwininfo, wmctrl, ...) on this display; returns its stdout."""
        out = subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError(f"{args} failed: {out.stderr}")
        return out.stdout

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       env=self.env(), check=True, timeout=30)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Standin:
    """The local stand-in service on the build's service host (or on `listen`: another origin
    that the client trusts the same way, as long as the host is the same)."""

    def __init__(self, state_dir, listen=SERVICE_HOST):
        self.state_dir = state_dir
        # Written by the stand-in once it listens: a server of somebody else's on the same port
        # makes ours fail loudly instead of being talked to by mistake.
        self.ready_file = state_dir.rstrip("/") + ".ready"
        if os.path.exists(self.ready_file):  # left by an earlier stand-in on the same state
            os.unlink(self.ready_file)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "standin", "standin.py"),
             "--listen", listen, "--cert", CERT, "--key", KEY, "--state", state_dir,
             "--ready-file", self.ready_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.base = f"https://{listen}"
        self._ssl = ssl.create_default_context(cafile=CERT)
        self._exit_text = None
        wait_until(self._listening, timeout=15, what="the stand-in")

    def _listening(self):
        if self.proc.poll() is not None:
            if self._exit_text is None:
                self._exit_text = self.proc.stderr.read().decode(errors="replace").strip()
            raise RuntimeError("stand-in exited: " + self._exit_text.splitlines()[-1:][0]
                               if self._exit_text else "stand-in exited")
        return os.path.exists(self.ready_file)

    def request(self, path, method="GET"):
        req = urllib.request.Request(self.base + path, method=method)
        with urllib.request.urlopen(req, context=self._ssl, timeout=10) as r:
            return r.read()

    def scan_all(self):
        """Completes the QR sign-in that the page is waiting for, as the phone would."""
        self.request("/dev/scan-all", method="POST")

    def events(self):
        return json.loads(self.request("/dev/events"))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Client:
    """One process of the client (the test executable unless told otherwise)."""

    def __init__(self, desktop, exe=None, env=None, home=None, args=(), control=True):
        self.desktop = desktop
        self.control_path = os.path.join(desktop.tmp, f"control-{time.monotonic_ns()}.sock") if control else None
        full_env = desktop.env(home)
        if self.control_path:
            full_env["QV_TEST_CONTROL"] = self.control_path
        full_env.update(env or {})
        self.proc = subprocess.Popen([exe or TEST_EXE, *args], env=full_env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=desktop.tmp)
        self._sock = None

    # -- the control channel (test executable only) ----------------------------------------
    def _connect(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"client exited with {self.proc.returncode}: {self.stderr_text()}")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.control_path)
        except OSError:
            s.close()
            raise
        s.settimeout(90)
        self._sock = s
        self._file = s.makefile("rb")
        return True

    def command(self, line):
        if self._sock is None:
            wait_until(self._connect, timeout=30, what="the client's control socket")
        self._sock.sendall(line.encode() + b"\n")
        reply = self._file.readline().decode().rstrip("\n")
        if not reply:
            raise RuntimeError("control channel closed")
        status, _, payload = reply.partition(" ")
        if status != "OK":
            raise RuntimeError(payload)
        return payload

    def eval(self, script):
        """Runs a script in the main window's page; returns its value (JSON-decoded)."""
        payload = self.command("EVAL " + base64.b64encode(script.encode()).decode())
        return json.loads(payload) if payload else None

    def wait_for(self, script, timeout=20.0, what=None):
        return wait_until(lambda: self.eval(script), timeout=timeout, interval=0.1, what=what or script)

    def window_state(self, label="main"):
        return json.loads(self.command("WINDOW " + label))

    def url(self):
        return self.eval("location.href")

    def wait_loaded(self, path_prefix, timeout=30.0):
        """Waits until the page at a path of the service has finished loading."""
        return self.wait_for(f"location.pathname.startsWith({json.dumps(path_prefix)}) && "
                             "document.readyState === 'complete'", timeout=timeout)

    def quit(self, code=0):
        self.command(f"QUIT {code}")
        return self.wait()

    # -- the process -----------------------------------------------------------------------
    def wait(self, timeout=30):
        try:
            self.proc.wait(timeout)
        finally:
            if self._sock:
                self._sock.close()
                self._sock = None
        return self.proc.returncode

    def stderr_text(self):
        if self.proc.poll() is None:
            return ""
        return self.proc.stderr.read().decode(errors="replace")

    def x_window(self):
        """The X id of the main window (visible ones only, as xdotool sees them)."""
        out = wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--pid",
                                                str(self.proc.pid), "--name", TITLE, check=False).split(),
                         what="the main window")
        return out[0]

    def kill(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(10)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.quit()
            except Exception:
                pass
        if self.proc.poll() is None:
            self.kill()
        if self._sock:
            self._sock.close()


class ClientTestCase(unittest.TestCase):
    """A test with its own desktop, stand-in and (on demand) clients, all stopped afterwards."""

    window_manager = False

    def setUp(self):
        self.desktop = Desktop(window_manager=self.window_manager)
        self.addCleanup(self.desktop.close)
        self.standin = Standin(os.path.join(self.desktop.tmp, "standin"))
        self.addCleanup(self.standin.close)

    def start_client(self, **kwargs):
        client = Client(self.desktop, **kwargs)
        self.addCleanup(client.close)
        return client

    def sign_in(self, client):
        sign_in(self.standin, client)
