"""Office networks: behind a real proxy (Debian's tinyproxy, set through https_proxy) and on links
that fail the way office links do (a reset during the TLS handshake, a link that goes silent),
every failing load of the service ends on the program's own page with the right words, and the
window comes back by itself once the way is open again.

Run in a network namespace of its own (unshare -n): the proxy listens on 127.0.0.1:8888 and the
tests give the namespace a default route, so the system reports a network."""
import json
import os
import socket
import struct
import subprocess
import threading
import time
import unittest

import test_recovery
from harness import SERVICE_HOST, Standin, wait_until
from test_recovery import ON_ERROR_PAGE, default_route

SERVICE = f"https://{SERVICE_HOST}"
HOST, PORT = SERVICE_HOST.rsplit(":", 1)
PROXY_PORT = 8888
PROXY = f"http://127.0.0.1:{PROXY_PORT}"


class Tinyproxy:
    """Debian's tinyproxy on 127.0.0.1:8888, tunnelling to the service's port only."""

    def __init__(self, folder, extra=""):
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "tinyproxy.log")
        conf = os.path.join(folder, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(f"Port {PROXY_PORT}\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
                    f"ConnectPort {PORT}\nAllow 127.0.0.1\nLogLevel Connect\nLogFile \"{self.log}\"\n{extra}\n")
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            if self.proc.poll() is not None:
                raise RuntimeError(f"tinyproxy exited with {self.proc.returncode}")
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", PROXY_PORT)) == 0
        wait_until(listening, timeout=15, what="tinyproxy")

    def tunnels(self):
        """The CONNECT requests the proxy has seen."""
        try:
            with open(self.log, errors="replace") as f:
                return sum(1 for line in f if "CONNECT " + HOST in line)
        except OSError:
            return 0

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Relay:
    """A relay of our own on the service's address, in front of a stand-in on another port. Its
    mode says what it does with each new connection: "reset" (reads the client's first bytes,
    then resets the connection: during the TLS handshake), "silent" (takes it and never says a
    word) or "pass" (passes the bytes both ways)."""

    def __init__(self, upstream_port, mode):
        self.upstream_port, self.mode = upstream_port, mode
        self.connections = 0
        self.held = []
        self.listener = socket.create_server((HOST, int(PORT)))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def set_mode(self, mode):
        self.mode = mode
        held, self.held = self.held, []
        for conn in held:
            conn.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            if self.mode == "reset":
                try:
                    conn.settimeout(5)
                    conn.recv(64)
                except OSError:
                    pass
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
            elif self.mode == "silent":
                self.held.append(conn)
            else:
                threading.Thread(target=self._pass, args=(conn,), daemon=True).start()

    def _pass(self, conn):
        try:
            upstream = socket.create_connection((HOST, self.upstream_port), timeout=10)
        except OSError:
            conn.close()
            return
        upstream.settimeout(None)

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        threading.Thread(target=pump, args=(upstream, conn), daemon=True).start()
        pump(conn, upstream)

    def close(self):
        # Wakes the blocked accept, so the port is free for the next test.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(10)
        self.listener.close()
        self.set_mode("closed")


class OfficeNetworkTestCase(test_recovery.RecoveryTestCase):

    def setUp(self):
        if not default_route():
            # The namespace's own: without it the system reports no network at all.
            subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
            self.addCleanup(lambda: subprocess.run(["ip", "route", "del", "default", "dev", "lo"],
                                                   capture_output=True))
        super().setUp()

    def start_standin(self, listen=SERVICE_HOST):
        self.standin = Standin(os.path.join(self.desktop.tmp, "standin"), listen=listen)
        self.addCleanup(self.standin.close)
        return self.standin

    def start_proxy(self, extra=""):
        proxy = Tinyproxy(os.path.join(self.desktop.tmp, f"proxy-{time.monotonic_ns()}"), extra)
        self.addCleanup(proxy.close)
        return proxy

    def start_proxied_client(self):
        return self.start_client(env={"https_proxy": PROXY, "no_proxy": ""})

    def assert_retries_by_itself(self, page):
        self.assertRegex(page["note"], r"^\d+ 秒后自动重试$")
        self.assertIn("自动重新打开", page["detail"])


class ProxyTest(OfficeNetworkTestCase):

    def test_the_service_down_behind_the_proxy_gets_the_proxy_page_and_comes_back_by_itself(self):
        proxy = self.start_proxy()
        self.client = self.start_proxied_client()
        page = self.error_page("proxy")
        self.assertEqual(page["title"], "无法通过代理服务器连接到栖禾小筑")
        self.assertTrue(page["detail"].startswith("代理服务器的回答：500"), page["detail"])
        self.assertEqual(page["address"], SERVICE + "/desktop-login")
        self.assert_retries_by_itself(page)
        self.assertGreaterEqual(proxy.tunnels(), 1, "the load went through the proxy")
        self.start_standin()
        self.client.wait_loaded("/desktop-login", timeout=30)
        self.assertEqual(self.js("history.length"), 1)

    def test_the_proxy_refusing_the_site_and_later_allowing_it(self):
        self.start_standin()
        folder = os.path.join(self.desktop.tmp, "filter")
        os.makedirs(folder)
        with open(os.path.join(folder, "filter"), "w") as f:
            f.write(HOST + "\n")
        proxy = self.start_proxy(f'Filter "{folder}/filter"\nFilterURLs No\nFilterDefaultDeny No\n')
        self.client = self.start_proxied_client()
        page = self.error_page("proxy")
        self.assertTrue(page["detail"].startswith("代理服务器的回答：403 拒绝访问此网站"), page["detail"])
        self.assert_retries_by_itself(page)
        # IT lifts the filter: the next retry gets through.
        proxy.close()
        self.start_proxy()
        self.client.wait_loaded("/desktop-login", timeout=30)

    def test_the_proxy_down_is_said_to_be_the_proxy(self):
        self.start_standin()
        self.client = self.start_proxied_client()
        page = self.error_page("proxy")
        self.assertEqual(page["title"], "无法通过代理服务器连接到栖禾小筑")
        self.assertTrue(page["detail"].startswith("无法连接到代理服务器"), page["detail"])
        self.assert_retries_by_itself(page)
        self.start_proxy()
        self.client.wait_loaded("/desktop-login", timeout=30)


class ProxySignInTest(OfficeNetworkTestCase):

    def dialogs(self):
        return json.loads(self.client.command("DIALOGS"))

    def sign_in_dialog(self):
        try:
            found = wait_until(lambda: [d for d in self.dialogs() if d["title"] == "代理服务器登录"],
                               what="the proxy's sign-in dialog")
        except AssertionError as e:
            raise AssertionError(f"{e}; the window shows {self.js('location.href')}") from None
        self.assertEqual(len(found), 1)
        return found[0]

    def press(self, *keys):
        wid = wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name",
                                                "代理服务器登录", check=False).split(),
                         what="the dialog's window")[0]
        self.desktop.x("xdotool", "windowactivate", "--sync", wid)
        self.desktop.x("xdotool", "key", "--clearmodifiers", *keys)

    def sign_in(self, user, password):
        """Real keys into the dialog: each field by its mnemonic, then Enter."""
        for mnemonic, text in (("alt+u", user), ("alt+p", password)):
            self.press(mnemonic, "ctrl+a", "BackSpace")
            self.desktop.x("xdotool", "type", "--delay", "20", text)
        self.press("Return")

    def test_the_hosts_prompt_names_the_proxy_and_its_answer_opens_the_service(self):
        self.start_standin()
        proxy = self.start_proxy("BasicAuth alice secret\n")
        self.client = self.start_proxied_client()
        dialog = self.sign_in_dialog()
        self.assertTrue(dialog["modal"])
        self.assertIn(f"代理服务器 127.0.0.1:{PROXY_PORT} 需要用户名和密码", dialog["texts"])
        self.assertEqual([b["label"] for b in dialog["buttons"] if b["label"] in ("取消", "登录")],
                         ["取消", "登录"])
        self.sign_in("alice", "secret")
        self.client.wait_loaded("/desktop-login", timeout=30)
        self.assertEqual(self.dialogs(), [])
        # Every tunnel of the page went through with the one answer: no question again.
        self.client.command("NAVIGATE " + SERVICE + "/probe?n=after")
        self.client.wait_for("location.search === '?n=after' && document.readyState === 'complete'",
                             what="the next page")
        self.assertEqual(self.dialogs(), [])
        self.assertGreaterEqual(proxy.tunnels(), 1)

    def test_a_wrong_then_right_password(self):
        self.start_standin()
        proxy = self.start_proxy("BasicAuth alice secret\n")
        self.client = self.start_proxied_client()
        self.sign_in_dialog()
        self.sign_in("alice", "wrong")
        # Asked again, still naming the proxy (not the service), and saying why.
        wait_until(lambda: any("用户名或密码不正确，请重新输入。" in d["texts"] for d in self.dialogs()),
                   what="the question again after a wrong password")
        dialog = self.sign_in_dialog()
        self.assertIn(f"代理服务器 127.0.0.1:{PROXY_PORT} 需要用户名和密码", dialog["texts"])
        self.assertFalse([t for t in dialog["texts"] if SERVICE_HOST in t], dialog["texts"])
        self.sign_in("alice", "secret")
        self.client.wait_loaded("/desktop-login", timeout=30)
        self.assertEqual(self.dialogs(), [])
        # Only the proxy saw the wrong answer's tunnel: the service got the page once.
        self.assertEqual([e["path"] for e in self.standin.events() if e["path"] == "/desktop-login"],
                         ["/desktop-login"])
        self.assertGreaterEqual(proxy.tunnels(), 2)

    def test_cancel_ends_on_the_proxys_page(self):
        self.start_standin()
        self.start_proxy("BasicAuth alice secret\n")
        self.client = self.start_proxied_client()
        self.sign_in_dialog()
        self.press("Escape")
        page = self.error_page("proxy-sign-in")
        self.assertEqual(page["title"], "无法通过代理服务器连接到栖禾小筑")
        self.assertIn("需要用户名和密码", page["detail"])
        self.assertEqual(page["note"], "", "no question again by itself")
        time.sleep(3)
        self.assertEqual(self.dialogs(), [])
        self.assertTrue(self.js(ON_ERROR_PAGE))


class LinkTest(OfficeNetworkTestCase):
    """The stand-in on the next port, behind a relay of ours on the service's address."""

    UPSTREAM = int(PORT) + 1

    def start_relay(self, mode):
        self.start_standin(f"{HOST}:{self.UPSTREAM}")
        relay = Relay(self.UPSTREAM, mode)
        self.addCleanup(relay.close)
        return relay

    def test_a_reset_during_the_handshake_is_a_network_failure_retried_by_itself(self):
        relay = self.start_relay("reset")
        self.client = self.start_client()
        page = self.error_page("handshake")
        self.assertEqual(page["title"], "无法与栖禾小筑建立安全连接")
        self.assertNotIn("证书", page["title"] + page["detail"])
        self.assert_retries_by_itself(page)
        # Retried by itself, and still the same page (not the certificate's) while it lasts.
        seen = relay.connections
        wait_until(lambda: relay.connections > seen, timeout=10, what="a retry")
        time.sleep(1)
        self.assertEqual(self.js("document.documentElement.getAttribute('data-kind')"), "handshake")
        relay.set_mode("pass")
        self.client.wait_loaded("/desktop-login", timeout=30)

    def test_a_silent_link_gets_the_timeout_page_and_comes_back_by_itself(self):
        relay = self.start_relay("silent")
        self.client = self.start_client()
        started = time.monotonic()
        page = self.error_page("timeout", timeout=45)
        print(f"\ntimeout page after {time.monotonic() - started:.1f} s", flush=True)
        self.assertEqual(page["title"], "连接栖禾小筑超时")
        self.assert_retries_by_itself(page)
        relay.set_mode("pass")
        self.client.wait_loaded("/desktop-login", timeout=45)


if __name__ == "__main__":
    unittest.main()
