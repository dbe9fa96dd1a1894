#!/usr/bin/env python3
"""Local stand-in for the 栖禾小筑 service: HTTPS on a loopback address, a QR-code sign-in whose
"scan" a person or a test completes, a persistent session cookie and a workbench.

Python standard library only. Run: standin.py --listen 127.0.0.1:8443 --cert C --key K --state DIR
"""
import argparse
import base64
import hashlib
import hmac
import html
import http.server
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse

SESSION_COOKIE = "qv_session"
SESSION_DAYS = 30


class State:
    """Signing key and the sign-in attempts (pending QR codes)."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        key_path = os.path.join(folder, "session.key")
        if not os.path.exists(key_path):
            fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(secrets.token_bytes(32))
        with open(key_path, "rb") as f:
            self.key = f.read()
        self.lock = threading.Lock()
        self.scanned = {}  # ticket -> user once the code was "scanned"
        self.events = []   # what the client did, for tests: (path, headers subset)

    def sign(self, user):
        name = base64.urlsafe_b64encode(user.encode()).decode().rstrip("=")
        mac = hmac.new(self.key, name.encode(), hashlib.sha256).hexdigest()
        return f"{name}.{mac}"

    def user_of(self, token):
        if not token or "." not in token:
            return None
        name, _, mac = token.rpartition(".")
        good = hmac.new(self.key, name.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(mac, good):
            return None
        return base64.urlsafe_b64decode(name + "=" * (-len(name) % 4)).decode(errors="replace")


PAGE = """<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>{title}</title>
<style>
body {{ font-family: "WenQuanYi Micro Hei", sans-serif; background: #f8f7f4; color: #3f3e3a;
       margin: 0; padding: 32px; }}
.card {{ max-width: 560px; margin: 40px auto; background: #fff; border-radius: 14px; padding: 28px;
        box-shadow: 0 4px 16px rgba(15,23,42,.08); }}
.qr {{ display: block; margin: 16px auto; }}
button {{ font-size: 15px; padding: 8px 18px; border-radius: 8px; border: 1px solid #d6cfc2;
         background: #fef3c7; cursor: pointer; }}
nav a {{ margin-right: 14px; }}
</style></head>
<body>{body}</body></html>
"""


def qr_svg(ticket):
    """A QR-code-like picture derived from the ticket (not a real QR code)."""
    digest = hashlib.sha256(ticket.encode()).digest() * 2
    n = 21
    corners = [(0, 0), (n - 7, 0), (0, n - 7)]
    cells = []
    for y in range(n):
        for x in range(n):
            corner = next(((cx, cy) for cx, cy in corners if cx <= x < cx + 7 and cy <= y < cy + 7), None)
            if corner:
                lx, ly = x - corner[0], y - corner[1]
                on = lx in (0, 6) or ly in (0, 6) or (2 <= lx <= 4 and 2 <= ly <= 4)
            else:
                bit = y * n + x
                on = (digest[bit // 8 % len(digest)] >> (bit % 8)) & 1
            if on:
                cells.append(f'<rect x="{x}" y="{y}" width="1" height="1"/>')
    return (f'<svg class="qr" id="qr" width="210" height="210" viewBox="-1 -1 {n + 2} {n + 2}" '
            f'shape-rendering="crispEdges"><rect x="-1" y="-1" width="{n + 2}" height="{n + 2}" '
            f'fill="#fff"/><g fill="#222">{"".join(cells)}</g></svg>')


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "QuorvaleStandin/1"
    protocol_version = "HTTP/1.1"

    # -- helpers ---------------------------------------------------------------------------
    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):  # quiet unless asked
        if self.server.verbose:
            sys.stderr.write("standin: " + fmt % args + "\n")

    def cookies(self):
        jar = {}
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name:
                jar[name] = value
        return jar

    def user(self):
        return self.state.user_of(self.cookies().get(SESSION_COOKIE))

    def send(self, status, body, content_type="text/html; charset=utf-8", headers=(), store=False):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        if not store:
            self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def redirect(self, location, headers=()):
        self.send(302, "", headers=[("Location", location), *headers])

    def page(self, title, body, status=200, headers=()):
        self.send(status, PAGE.format(title=html.escape(title), body=body), headers=headers)

    def record(self):
        signed_in = self.user() is not None
        with self.state.lock:
            self.state.events.append({"path": self.path, "method": self.command,
                                      "time": time.time(), "signedIn": signed_in})

    # -- routes ----------------------------------------------------------------------------
    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        route = ROUTES_GET.get(url.path)
        if route:
            return route(self, query)
        prefix_routes = [r for r in PREFIX_ROUTES_GET if url.path.startswith(r)]
        if prefix_routes:
            return PREFIX_ROUTES_GET[prefix_routes[0]](self, url.path, query)
        self.page("404", "<div class='card'>没有这个页面</div>", status=404)

    def do_POST(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        route = ROUTES_POST.get(url.path)
        if route:
            return route(self, body)
        self.send(404, "not found", "text/plain")

    # -- pages -----------------------------------------------------------------------------
    def desktop_login(self, query):
        if self.user():
            return self.redirect("/workbench")
        ticket = secrets.token_urlsafe(12)
        body = f"""<div class="card" id="login">
<h2>微信扫码登录</h2>
<p>请使用微信扫描二维码登录栖禾小筑。</p>
{qr_svg(ticket)}
<p style="text-align:center"><button id="scan" type="button">模拟扫码（本地替身）</button></p>
<p style="color:#888;font-size:12px">本页由本地替身服务提供，仅用于开发和测试。</p>
</div>
<script>
(function () {{
  var ticket = {json.dumps(ticket)};
  function finish() {{ location.replace("/workbench"); }}
  document.getElementById("scan").addEventListener("click", function () {{
    fetch("/dev/scan?ticket=" + encodeURIComponent(ticket), {{method: "POST"}}).then(poll);
  }});
  // As a real sign-in page does: poll until the phone confirmed the scan.
  function poll() {{
    fetch("/api/login-status?ticket=" + encodeURIComponent(ticket), {{method: "POST"}})
      .then(function (r) {{ return r.json(); }})
      .then(function (s) {{ if (s.signedIn) finish(); else setTimeout(poll, 500); }})
      .catch(function () {{ setTimeout(poll, 1000); }});
  }}
  poll();
  // Lets benchmarks see when the page has loaded, in any browser.
  addEventListener("load", function () {{ navigator.sendBeacon("/dev/loaded"); }});
}})();
</script>"""
        self.page("栖禾小筑 · 登录", body)

    def workbench(self, query):
        user = self.user()
        if not user:
            return self.redirect("/desktop-login")
        body = f"""<nav id="nav">
<a id="plain-link" href="/workbench/notes">笔记</a>
<a id="blank-link" href="https://{self.server.public_host}/workbench/blank-target" target="_blank">新窗口打开</a>
<a id="external-link" href="https://example.invalid/" target="_blank">外部网站</a>
<a id="mail-link" href="mailto:help@example.invalid">邮件</a>
<a id="tel-link" href="tel:+8610000000">电话</a>
<a id="late-link" href="/late-body">晚到的页面</a>
<a id="logout" href="/logout">退出登录</a>
</nav>
<div class="card">
<h2 id="who">工作台 · {html.escape(user)}</h2>
<p>欢迎回来。</p>
<p><button id="route-a" type="button" onclick="history.pushState({{r:'a'}}, '', '/workbench/route-a'); document.getElementById('route').textContent='a'">路由 A</button>
<button id="route-b" type="button" onclick="history.pushState({{r:'b'}}, '', '/workbench/route-b'); document.getElementById('route').textContent='b'">路由 B</button>
当前路由：<span id="route">-</span></p>
<div style="height:1600px"></div>
</div>"""
        self.page("栖禾小筑 · 工作台", body)

    def workbench_sub(self, path, query):
        if not self.user():
            return self.redirect("/desktop-login")
        name = html.escape(path.rsplit("/", 1)[-1])
        self.page("栖禾小筑 · " + name, f"<div class='card'><h2 id='sub'>{name}</h2>"
                  f"<a id='home' href='/workbench'>返回工作台</a></div>")

    def late_body(self, query):
        """A document whose body exists only some time after DOMContentLoaded."""
        delay = int(query.get("delay", ["2000"])[0])
        text = f"""<!DOCTYPE html><html><head><meta charset="UTF-8"><title>late</title>
<script>
document.addEventListener("DOMContentLoaded", function () {{
  var body = document.body;
  if (body) document.documentElement.removeChild(body);
  window.__bodyRemovedAt = performance.now();
  setTimeout(function () {{
    var b = document.createElement("body");
    b.innerHTML = "<p id='late'>late body</p>";
    document.documentElement.appendChild(b);
    window.__bodyAddedAt = performance.now();
  }}, {delay});
}}, true);
</script></head><body></body></html>"""
        self.send(200, text)

    def probe(self, query):
        """A page that watches what the client's injected script does to it: whether the script
        finds the window flag, its retry timer's ticks, when the capsule appears, page-cache
        restores. flag=preset|count, ticks=1, hold=ms (the body comes that much later),
        late=ms (the document has no body until ms after DOMContentLoaded)."""
        flag = query.get("flag", [""])[0]
        hold = int(query.get("hold", ["0"])[0])
        late = int(query.get("late", ["0"])[0])
        ticks = query.get("ticks", [""])[0] == "1"
        head = f"""<!DOCTYPE html><html><head><meta charset="UTF-8"><title>probe</title><script>
(function () {{
  var p = window.__probe = {{reads: 0, ticks: 0, tickAt: [], timers: 0, cleared: null,
                             capsuleAt: null, bodyAt: null, dclAt: null, shows: [], errors: 0}};
  var flag = {json.dumps(flag)};
  if (flag === "preset") window.__qvNavInstalled = true;
  if (flag === "count") {{
    var value;
    Object.defineProperty(window, "__qvNavInstalled", {{configurable: true,
      get: function () {{ p.reads++; return value; }}, set: function (v) {{ value = v; }}}});
  }}
  if ({json.dumps(ticks)}) {{
    var setI = window.setInterval, clearI = window.clearInterval, id = null;
    window.setInterval = function (fn, ms) {{
      if (ms !== 150) return setI.apply(window, arguments);
      p.timers++;
      id = setI.call(window, function () {{
        p.ticks++;
        p.tickAt.push(performance.now());
        return fn.apply(this, arguments);
      }}, ms);
      return id;
    }};
    window.clearInterval = function (which) {{
      if (which === id) p.cleared = performance.now();
      return clearI.call(window, which);
    }};
  }}
  new MutationObserver(function () {{
    if (p.capsuleAt === null && document.getElementById("qv-nav-bar")) p.capsuleAt = performance.now();
  }}).observe(document, {{childList: true, subtree: true}});
  document.addEventListener("DOMContentLoaded", function () {{ p.dclAt = performance.now(); }}, true);
  addEventListener("pageshow", function (e) {{ p.shows.push(e.persisted); }});
  addEventListener("error", function () {{ p.errors++; }});
  var late = {late};
  if (late) {{
    // No body until `late` ms after DOMContentLoaded: the parser's body is taken out in the
    // same task that inserts it, before any timer can see it.
    var keepOut = new MutationObserver(function () {{
      if (document.body) document.documentElement.removeChild(document.body);
    }});
    keepOut.observe(document, {{childList: true, subtree: true}});
  }}
  if (late) document.addEventListener("DOMContentLoaded", function () {{
    keepOut.disconnect();
    if (document.body) document.documentElement.removeChild(document.body);
    setTimeout(function () {{
      var body = document.createElement("body");
      body.innerHTML = "<p id='late'>late body</p>";
      document.documentElement.appendChild(body);
      p.bodyAt = performance.now();
    }}, late);
  }}, true);
}})();
</script>"""
        rest = """</head><body><p id="probe">probe</p><a id="next" href="/probe?n=2">next</a>
<div style="height:1600px"></div></body></html>"""
        first, second = head.encode(), rest.encode()
        # Cacheable on purpose (unlike the other pages): back and forward may restore it from
        # the page cache.
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(first) + len(second)))
        self.end_headers()
        self.wfile.write(first)
        self.wfile.flush()
        if hold:
            time.sleep(hold / 1000)
        self.wfile.write(second)

    def fallback_copy(self, query):
        """The client's packaged Fallback page (QV_STANDIN_FALLBACK_PAGE), served by the service."""
        path = os.environ.get("QV_STANDIN_FALLBACK_PAGE")
        if not path:
            return self.send(404, "QV_STANDIN_FALLBACK_PAGE not set", "text/plain")
        with open(path, "rb") as f:
            self.send(200, f.read())

    def logout(self, query):
        self.redirect("/desktop-login",
                      headers=[("Set-Cookie", f"{SESSION_COOKIE}=; Path=/; Max-Age=0; Secure; HttpOnly")])

    def scan(self, body):
        """Completes the 'scan' of a pending sign-in (what the phone would do)."""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        ticket = query.get("ticket", [""])[0]
        user = query.get("user", ["测试用户"])[0]
        if not ticket:
            return self.send(400, json.dumps({"error": "ticket required"}), "application/json")
        with self.state.lock:
            self.state.scanned[ticket] = user
        self.send(200, json.dumps({"ok": True}), "application/json")

    def login_status(self, body):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        ticket = query.get("ticket", [""])[0]
        with self.state.lock:
            user = self.state.scanned.pop(ticket, None)
            if not user and self.state.scan_everything:
                user = "测试用户"
        if not user:
            return self.send(200, json.dumps({"signedIn": False}), "application/json")
        cookie = (f"{SESSION_COOKIE}={self.state.sign(user)}; Path=/; Max-Age={SESSION_DAYS * 86400}; "
                  "Secure; HttpOnly; SameSite=Lax")
        self.send(200, json.dumps({"signedIn": True}), "application/json",
                  headers=[("Set-Cookie", cookie)])

    def scan_all(self, body):
        """Test helper: completes every pending sign-in (the test does not know the ticket)."""
        with self.state.lock:
            self.state.scan_everything = True
        self.send(200, json.dumps({"ok": True}), "application/json")

    def bridge_page(self, path, query):
        """Pages of the host-bridge tests (tests/integration/bridge_pages/remote/NAME.html);
        @SERVICE@ in them becomes this service's origin. ?cacheable=1: a page that a browser may
        keep in its back/forward cache."""
        name = path[len("/bridge/"):]
        folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                              "integration", "bridge_pages", "remote")
        file = os.path.join(folder, name)
        if not name.endswith(".html") or "/" in name or name.startswith(".") or not os.path.isfile(file):
            return self.page("404", "<div class='card'>没有这个页面</div>", status=404)
        with open(file, encoding="utf-8") as f:
            self.send(200, f.read().replace("@SERVICE@", "https://" + self.server.public_host),
                      store="cacheable" in query)

    def test_page(self, path, prefix, folder):
        """A page of one test group's folder (tests/integration/FOLDER/NAME.html) at PREFIX+NAME."""
        name = path[len(prefix):]
        folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                              "integration", folder)
        file = os.path.join(folder, name)
        if not name.endswith(".html") or "/" in name or name.startswith(".") or not os.path.isfile(file):
            return self.page("404", "<div class='card'>没有这个页面</div>", status=404)
        with open(file, "rb") as f:
            self.send(200, f.read())

    def reliability_page(self, path, query):
        """Hostile and soak pages of the reliability tests and benchmarks."""
        return self.test_page(path, "/reliability/", "reliability_pages")

    def notify_page(self, path, query):
        """Pages of the notification and permission tests."""
        return self.test_page(path, "/notify/", "notify_pages")

    def find_page(self, path, query):
        """Pages of the find-in-page and printing tests."""
        return self.test_page(path, "/find/", "find_pages")

    def day_page(self, path, query):
        """Pages of the working-day tests (history keys, quitting with typed work)."""
        return self.test_page(path, "/day/", "day_pages")

    # -- downloads -------------------------------------------------------------------------
    @staticmethod
    def download_bytes(name, size):
        """The bytes a download of `name` carries: the name, then a pattern, `size` bytes in all."""
        head = (name + "\n").encode()
        pattern = hashlib.sha256(head).digest()
        body = (head + pattern * (size // len(pattern) + 1))[:size]
        return body

    def attachment(self, query):
        """An attachment: ?name=NAME (sent as the file name as it is, slashes and dots too),
        &size=BYTES, &inline=1 for a type the browser cannot show but no attachment header,
        &chunk_ms=MS to send it in 64 KiB pieces that far apart."""
        name = query.get("name", ["file.bin"])[0]
        size = int(query.get("size", ["2048"])[0])
        chunk_ms = int(query.get("chunk_ms", ["0"])[0])
        body = self.download_bytes(name, size)
        quoted = urllib.parse.quote(name, safe="")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Disposition", f"attachment; filename*=UTF-8''{quoted}")
        self.end_headers()
        if self.command == "HEAD":
            return
        for i in range(0, len(body), 65536):
            self.wfile.write(body[i:i + 65536])
            self.wfile.flush()
            if chunk_ms:
                time.sleep(chunk_ms / 1000)

    def broken_attachment(self, query):
        """An attachment whose connection closes mid-body: ?name=NAME, half of `size` is sent."""
        name = query.get("name", ["broken.bin"])[0]
        size = int(query.get("size", ["400000"])[0])
        body = self.download_bytes(name, size)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Disposition",
                         f"attachment; filename*=UTF-8''{urllib.parse.quote(name, safe='')}")
        self.end_headers()
        self.wfile.write(body[:size // 2])
        self.wfile.flush()
        time.sleep(0.3)
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def events(self, query):
        with self.state.lock:
            data = json.dumps(self.state.events)
        self.send(200, data, "application/json")


ROUTES_GET = {
    "/": lambda h, q: h.redirect("/desktop-login"),
    "/desktop-login": Handler.desktop_login,
    "/workbench": Handler.workbench,
    "/late-body": Handler.late_body,
    "/probe": Handler.probe,
    "/probe/fallback": Handler.fallback_copy,
    "/logout": Handler.logout,
    "/dev/events": Handler.events,
    "/dl/attachment": Handler.attachment,
    "/dl/broken": Handler.broken_attachment,
}
PREFIX_ROUTES_GET = {
    "/workbench/": Handler.workbench_sub,
    "/bridge/": Handler.bridge_page,
    "/reliability/": Handler.reliability_page,
}
# Notification and permission tests.
PREFIX_ROUTES_GET["/notify/"] = Handler.notify_page
# Find in page and printing tests.
PREFIX_ROUTES_GET["/find/"] = Handler.find_page
# History keys and buttons, quitting with typed work.
PREFIX_ROUTES_GET["/day/"] = Handler.day_page
ROUTES_POST = {
    "/dev/scan": Handler.scan,
    "/api/login-status": Handler.login_status,
    "/dev/scan-all": Handler.scan_all,
    "/dev/loaded": lambda h, body: h.send(204, ""),
    "/bridge/count": lambda h, body: h.send(204, ""),  # the request itself is the record
    # A payment gateway's landing for a form the page submitted.
    "/bridge/gateway": lambda h, body: h.send(200, "<!DOCTYPE html><title>gateway</title><p>gateway</p>"),
    "/reliability/report": lambda h, body: h.send(204, ""),  # the request itself is the record
}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True, help="host:port on a loopback address")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--state", required=True, help="folder for the session signing key")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--ready-file", help="written once the server listens")
    args = parser.parse_args(argv)

    host, _, port = args.listen.rpartition(":")
    if not host.startswith("127.") and host not in ("localhost", "[::1]", "::1"):
        parser.error("the stand-in listens on loopback addresses only")
    if ":" in host:  # an IPv6 literal ([::1]:8443)
        Server.address_family = socket.AF_INET6
    server = Server((host.strip("[]"), int(port)), Handler)
    server.state = State(args.state)
    server.state.scan_everything = False
    server.verbose = args.verbose
    server.public_host = args.listen
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write(str(os.getpid()))
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
