"""No dead ends: the window shows its own error page when the service cannot be reached, its
certificate is not trusted or the page process keeps dying, and comes back by itself: on its
retry schedule, at once when the network comes back, on F5 / Ctrl+R and when revealed.

Run in a network namespace of its own (the tests add and remove the default route to play the
network coming back)."""
import os
import re
import signal
import socket
import ssl
import subprocess
import threading
import time
import unittest

from harness import (SERVICE_HOST, TEST_EXE, ClientTestCase, Desktop, Standin, process_tree, program,
                     wait_until)

SERVICE = f"https://{SERVICE_HOST}"
ERROR_PAGE = "qv://localhost/error.html"
ON_ERROR_PAGE = f"location.href.startsWith('{ERROR_PAGE}') && document.readyState === 'complete'"
PAGE = """(function () {
  var t = function (id) { return document.getElementById(id).textContent; };
  return {kind: document.documentElement.getAttribute('data-kind'), title: t('title'),
          detail: t('detail'), address: t('address'), button: t('retry'), note: t('note'),
          elements: document.querySelectorAll('.box *').length, history: history.length};
})()"""


def default_route():
    return subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout.strip()


def page_processes(pid):
    return [p for p in process_tree(pid) if program(p) == "WebKitWebProcess"]


class RecoveryTestCase(ClientTestCase):
    """A desktop without the stand-in: each test starts the service when it wants it up."""

    window_manager = True

    def setUp(self):
        self.desktop = Desktop(window_manager=True)
        self.addCleanup(self.desktop.close)
        self.standin = None

    def start_standin(self):
        self.standin = Standin(os.path.join(self.desktop.tmp, "standin"))
        self.addCleanup(self.standin.close)
        return self.standin

    def js(self, script):
        return self.client.eval(script)

    def error_page(self, kind, timeout=30):
        self.client.wait_for(f"{ON_ERROR_PAGE} && document.documentElement.getAttribute('data-kind') === '{kind}'",
                             timeout=timeout, what=f"the error page ({kind})")
        return self.js(PAGE)

    def seconds_left(self):
        m = re.match(r"(\d+) 秒后自动重试", self.js("document.getElementById('note').textContent") or "")
        return int(m.group(1)) if m else None

    def wait_long_interval(self, at_least=8):
        """Waits until the next automatic attempt is at least `at_least` seconds away."""
        return wait_until(lambda: (self.seconds_left() or 0) >= at_least, timeout=60,
                          what=f"an interval of {at_least} s")

    def real_click(self, selector):
        wid = self.client.x_window()
        x, y = self.js(f"(function () {{ var r = document.querySelector('{selector}').getBoundingClientRect();"
                       " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()")
        self.desktop.x("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1")

    def key(self, *keys):
        """Real key presses into the main window, after a real click into its page (which gives
        the view the focus)."""
        wid = self.client.x_window()
        self.desktop.x("xdotool", "windowactivate", "--sync", wid)
        x, y = self.js("[innerWidth - 20, innerHeight - 20]")  # clear of links and the capsule
        self.desktop.x("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1")
        self.desktop.x("xdotool", "key", "--clearmodifiers", *keys)


class ServiceComesBackTest(RecoveryTestCase):

    def test_the_login_page_appears_by_itself_and_back_never_reaches_the_error_page(self):
        self.client = self.start_client()
        page = self.error_page("unreachable")
        self.assertEqual(page["title"], "无法连接到栖禾小筑")
        self.assertIn("自动重新打开", page["detail"])
        self.assertEqual(page["address"], SERVICE + "/desktop-login")
        self.assertEqual(page["button"], "重试")
        self.assertRegex(page["note"], r"^\d+ 秒后自动重试$")
        self.assertEqual(page["history"], 1)
        # The page has no way into the host's commands.
        self.js("""window.__replies = 0;
          document.addEventListener('qv-bridge-reply', function () { __replies++; });
          document.dispatchEvent(new CustomEvent('qv-bridge-call', {detail: JSON.stringify(
            {id: 1, cmd: 'plugin:app|version', args: {}})})); 1""")
        time.sleep(1)
        self.assertEqual(self.js("__replies"), 0, "the bridge answered the error page")
        # For a screen reader: the title is a heading in an alert, announced on arrival; the
        # countdown is told once in a polite live region while the visible one ticks.
        self.assertEqual(self.js("""(function () { var t = document.getElementById('title');
          return [t.tagName, t.parentElement.getAttribute('role')]; })()"""), ["H1", "alert"])
        self.assertEqual(self.js("""(function () { var s = document.getElementById('status');
          return [s.getAttribute('role'), s.getAttribute('aria-live'),
                  document.getElementById('note').getAttribute('aria-hidden')]; })()"""),
                         ["status", "polite", "true"])
        self.assertRegex(self.js("document.getElementById('status').textContent"), r"^\d+ 秒后自动重试$")
        self.wait_long_interval(4)
        self.js("""window.__spoken = 0; window.__ticks = 0;
          new MutationObserver(function () { __spoken++; }).observe(document.getElementById('status'),
            {childList: true, characterData: true, subtree: true});
          new MutationObserver(function () { __ticks++; }).observe(document.getElementById('note'),
            {childList: true, characterData: true, subtree: true}); 1""")
        time.sleep(2.2)
        self.assertEqual(self.js("[__spoken, __ticks >= 2]"), [0, True])

        self.wait_long_interval(4)
        self.js("window.__qvTestDoc = 'error'")
        left = self.seconds_left()
        started = time.monotonic()
        self.start_standin()
        self.client.wait_loaded("/desktop-login", timeout=left + 10)
        took = time.monotonic() - started
        self.assertLess(took, left + 5, "the next retry brought the page")
        # In place of the error page: nothing to go back to.
        self.assertEqual(self.js("[history.length, location.href]"), [1, SERVICE + "/desktop-login"])
        self.client.wait_for("!!document.querySelector('[data-qv-nav-btn=back]')", what="the capsule")
        self.js("window.__qvTestDoc = 'login'")
        self.real_click("[data-qv-nav-btn=back]")
        time.sleep(1.5)
        self.assertEqual(self.js("[window.__qvTestDoc, location.href]"), ["login", SERVICE + "/desktop-login"])
        self.assertEqual([e["path"] for e in self.standin.events() if e["path"] == "/desktop-login"],
                         ["/desktop-login"])

    def test_a_failed_link_comes_back_in_place_and_back_goes_to_the_page_before(self):
        self.start_standin()
        self.client = self.start_client()
        self.client.wait_loaded("/desktop-login")
        self.standin.close()
        self.client.command("NAVIGATE " + SERVICE + "/probe?n=later")
        page = self.error_page("unreachable")
        self.assertEqual(page["address"], SERVICE + "/probe?n=later")
        self.assertEqual(page["history"], 2)
        self.start_standin()
        self.client.wait_for("location.pathname === '/probe' && document.readyState === 'complete'",
                             timeout=30, what="the page once the service is back")
        self.assertEqual(self.js("history.length"), 2)
        self.js("history.back(); 1")
        self.client.wait_loaded("/desktop-login")

    def test_http_error_answers_are_the_services_own_pages(self):
        self.start_standin()
        self.client = self.start_client()
        self.client.wait_loaded("/desktop-login")
        self.client.command("NAVIGATE " + SERVICE + "/no-such-page")
        self.client.wait_for("location.pathname === '/no-such-page' && document.readyState === 'complete'",
                             what="the service's answer")
        time.sleep(1)
        self.assertEqual(self.js("[location.href, document.body.innerText.indexOf('没有这个页面') >= 0]"),
                         [SERVICE + "/no-such-page", True])

    def test_the_address_is_shown_as_text(self):
        self.client = self.start_client()
        self.error_page("unreachable")
        address = SERVICE + "/a?b=<i>x</i>&retry=0&kind=crashed#'\"><img src=x onerror=alert(1)>"
        self.client.command("NAVIGATE " + address)
        self.client.wait_for(f"{ON_ERROR_PAGE} && document.getElementById('address').textContent.indexOf('/a?') > 0",
                             what="the error page for the odd address")
        page = self.js(PAGE)
        self.assertEqual(page["kind"], "unreachable")
        self.assertEqual(page["elements"], 8, "no element came with the address")
        shown = page["address"]
        self.assertTrue(shown.startswith(SERVICE + "/a?b="), shown)
        self.assertIn("&retry=0&kind=crashed#", shown)


class NetworkSignalTest(RecoveryTestCase):

    def setUp(self):
        if default_route():
            self.skipTest("needs a network namespace without a default route (unshare -n)")
        super().setUp()
        self.addCleanup(lambda: subprocess.run(["ip", "route", "del", "default", "dev", "lo"],
                                               capture_output=True))

    def test_the_network_coming_back_retries_at_once(self):
        self.client = self.start_client()
        self.error_page("unreachable")
        self.wait_long_interval(8)
        self.start_standin()
        time.sleep(1.0)
        left = self.seconds_left()
        self.assertIsNotNone(left, "still on the error page: the timer is not due")
        self.assertTrue(self.js(ON_ERROR_PAGE))
        signalled = time.monotonic()
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        self.client.wait_loaded("/desktop-login", timeout=left)
        took = time.monotonic() - signalled
        self.assertLess(took, min(3, left - 1), "loaded on the signal, not on the timer")
        self.assertEqual(self.js("history.length"), 1)


    def test_a_burst_of_network_signals_gives_at_most_one_retry_per_two_seconds(self):
        self.client = self.start_client()
        self.error_page("unreachable")
        self.wait_long_interval(8)
        # In place of the service: a listener that takes each connection and never answers, so
        # every attempt is counted (the next one replaces it).
        host, port = SERVICE_HOST.rsplit(":", 1)
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, int(port)))
        listener.listen(64)
        listener.settimeout(0.1)
        accepted, held, stop = [], [], threading.Event()

        def serve():
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    continue
                except OSError:
                    return
                accepted.append(time.monotonic())
                held.append(conn)
        server = threading.Thread(target=serve, daemon=True)
        server.start()

        def close():
            # The port is free again before the next test's client looks for the service.
            stop.set()
            server.join()
            listener.close()
            for conn in held:
                conn.close()
        self.addCleanup(close)

        began = time.monotonic()
        # The network comes back every 0.4 s for three seconds.
        while time.monotonic() - began < 3:
            subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
            time.sleep(0.2)
            subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=True)
            time.sleep(0.2)
        time.sleep(0.5)
        # Attempts: connections more than 0.15 s apart (one attempt may open more than one).
        times = [t for t in accepted if t >= began]
        attempts = [t for i, t in enumerate(times) if i == 0 or t - times[i - 1] > 0.15]
        self.assertGreaterEqual(len(attempts), 1, "the network coming back retries")
        self.assertLessEqual(len(attempts), 2, f"attempts at {[round(t - began, 2) for t in attempts]}")
        if len(attempts) == 2:
            self.assertGreaterEqual(attempts[1] - attempts[0], 1.9)


class RevealTest(RecoveryTestCase):

    def test_a_second_launch_retries_at_once(self):
        self.client = self.start_client()
        self.error_page("unreachable")
        self.wait_long_interval(8)
        self.start_standin()
        left = self.seconds_left()
        self.assertGreaterEqual(left, 5)
        launched = time.monotonic()
        self.assertEqual(subprocess.run([TEST_EXE], env=self.desktop.env(), timeout=60,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode, 0)
        self.client.wait_loaded("/desktop-login", timeout=left)
        self.assertLess(time.monotonic() - launched, left - 1, "loaded on the reveal, not on the timer")


class ReloadKeysTest(RecoveryTestCase):

    def loads(self, path):
        return sum(1 for e in self.standin.events() if e["path"] == path)

    def test_f5_and_ctrl_r_reload_and_retry_on_the_error_page(self):
        self.start_standin()
        self.client = self.start_client()
        self.client.wait_loaded("/desktop-login")
        self.client.command("NAVIGATE " + SERVICE + "/probe?n=keys")
        self.client.wait_for("location.search === '?n=keys' && document.readyState === 'complete'",
                             what="the probe page")
        self.assertEqual(self.loads("/probe?n=keys"), 1)
        for count, keys in ((2, ["F5"]), (3, ["ctrl+r"]), (4, ["ctrl+R"])):
            self.js("window.__qvTestDoc = 'before'")
            self.key(*keys)
            wait_until(lambda: self.loads("/probe?n=keys") == count, what=f"{keys} to reload")
            self.client.wait_for("window.__qvTestDoc !== 'before' && document.readyState === 'complete'",
                                 what="the reloaded document")
        self.assertEqual(self.js("history.length"), 2)

        # On the error page the keys retry at once.
        for keys in (["F5"], ["ctrl+r"]):
            with self.subTest(keys=keys):
                self.standin.close()
                self.client.command("NAVIGATE " + SERVICE + "/probe?n=again")
                self.error_page("unreachable")
                self.wait_long_interval(8)
                self.start_standin()
                left = self.seconds_left()
                pressed = time.monotonic()
                self.key(*keys)
                self.client.wait_for("location.search === '?n=again' && document.readyState === 'complete'",
                                     timeout=left, what="the page after the key")
                self.assertLess(time.monotonic() - pressed, left - 1, "loaded on the key, not on the timer")


class CertificateTest(RecoveryTestCase):
    """A server on the service's address with a certificate of its own, which the build does
    not trust. It counts the connections the client opens and the requests it gets through."""

    def start_impostor(self):
        folder = os.path.join(self.desktop.tmp, "impostor")
        os.makedirs(folder)
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        host = SERVICE_HOST.rpartition(":")[0]
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", f"/CN={host}", "-addext", f"subjectAltName=IP:{host}",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        listener = socket.create_server((host, int(SERVICE_HOST.rpartition(":")[2])))
        self.connections, self.requests = 0, 0

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                self.connections += 1
                try:
                    with context.wrap_socket(conn, server_side=True) as tls:
                        tls.settimeout(5)
                        if tls.recv(1):
                            self.requests += 1
                except (OSError, ssl.SSLError):
                    conn.close()
        thread = threading.Thread(target=serve, daemon=True)
        thread.start()

        def stop():
            # Wakes the blocked accept, so the port is free for the next test.
            listener.shutdown(socket.SHUT_RDWR)
            thread.join(10)
            listener.close()
        self.addCleanup(stop)

    def test_an_untrusted_certificate_is_explained_and_never_bypassed(self):
        self.start_impostor()
        self.client = self.start_client()
        page = self.error_page("certificate")
        self.assertEqual(page["title"], "服务的证书不受信任")
        self.assertIn("连接已停止", page["detail"])
        self.assertEqual(page["address"], SERVICE + "/desktop-login")
        self.assertEqual(page["button"], "重试")
        self.assertEqual(page["note"], "", "no automatic retry")
        # No loop: nothing more reaches the server while the page waits for the user.
        seen = self.connections
        time.sleep(8)
        self.assertEqual(self.connections, seen)
        # The user asks: one more attempt, the same answer, still no way through.
        self.js("window.__qvTestDoc = 'cert'")
        self.real_click("#retry")
        wait_until(lambda: self.connections > seen, what="the retry's connection")
        time.sleep(2)
        self.assertTrue(self.js(ON_ERROR_PAGE))
        self.assertEqual(self.js("document.documentElement.getAttribute('data-kind')"), "certificate")
        self.key("F5")
        wait_until(lambda: self.connections > seen + 1, what="F5's connection")
        time.sleep(2)
        self.assertTrue(self.js(ON_ERROR_PAGE))
        self.assertEqual(self.requests, 0, "a request went through the untrusted connection")


class CrashTest(RecoveryTestCase):

    def kill_page_process(self):
        procs = wait_until(lambda: page_processes(self.client.proc.pid), what="the page process")
        for pid in procs:
            os.kill(pid, signal.SIGKILL)
        return procs

    def test_a_killed_page_process_comes_back_and_a_crash_loop_shows_the_crash_page(self):
        self.start_standin()
        self.client = self.start_client()
        self.sign_in(self.client)
        self.js("window.__qvTestDoc = 'before'")

        killed = self.kill_page_process()
        started = time.monotonic()
        self.client.wait_loaded("/workbench", timeout=15)  # still signed in: no login page
        print(f"\nback after a kill in {time.monotonic() - started:.2f} s", flush=True)
        self.assertNotIn(self.js("window.__qvTestDoc || null"), ["before"])
        self.assertFalse(set(killed) & set(page_processes(self.client.proc.pid)))

        # A second kill within the minute: the crash page, not another reload.
        self.kill_page_process()
        page = self.error_page("crashed", timeout=15)
        self.assertEqual(page["title"], "页面意外停止运行")
        self.assertEqual(page["address"], SERVICE + "/workbench")
        self.assertEqual(page["note"], "")
        time.sleep(3)
        self.assertTrue(self.js(ON_ERROR_PAGE), "no reload loop")

        self.real_click("#retry")
        self.client.wait_loaded("/workbench", timeout=15)
        # The window answers real input: a click on a link of the workbench.
        self.client.wait_for("!!document.getElementById('plain-link')", what="the workbench's links")
        self.real_click("#plain-link")
        self.client.wait_loaded("/workbench/notes", timeout=15)


if __name__ == "__main__":
    unittest.main()
