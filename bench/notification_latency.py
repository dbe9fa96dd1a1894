#!/usr/bin/python3
"""Time from a page's `new Notification()` to the desktop's notification service receiving it.

A recording org.freedesktop.Notifications service (tests/integration/notification_service.py)
on the private bus notes the wall-clock time at which each Notify call arrives; the page notes
performance.timeOrigin + performance.now() just before it creates the notification. The service
origin's answer is on file before the start, so no prompt is involved. The two clocks are the
same wall clock; the page's is coarsened by the engine to about a millisecond.

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/notification_latency.py [rounds]
"""
import json
import os
import statistics
import sys
import time

from benchenv import harness
from test_notifications import DECISIONS, NotificationService

# The engine fires "show" as soon as the program has taken the notification, before the desktop
# has it: a page that closed it then would withdraw it on the way. It is closed once it arrived.
SHOW = """(function (i) {
  window.__t = window.__t || {};
  window.__n = window.__n || {};
  var t0 = performance.timeOrigin + performance.now();
  var n = window.__n[i] = new Notification("测量 " + i, {body: "第 " + i + " 条"});
  n.onshow = function () { window.__t[i] = {sent: t0}; };
  return t0;
})(%d)"""
CLOSE = "window.__n[%d].close(), true"


def allow_notifications(home):
    """Puts the service origin's "allow" on file in the profile under home, so no prompt comes."""
    path = os.path.join(home, DECISIONS)
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        json.dump({"version": 1, "notifications": {f"https://{harness.SERVICE_HOST}": "allow"}}, f)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    desktop = harness.Desktop()
    standin = service = client = None
    try:
        allow_notifications(desktop.home)
        standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
        service = NotificationService(desktop)
        client = harness.Client(desktop)
        client.wait_loaded("/desktop-login")
        client.command(f"NAVIGATE https://{harness.SERVICE_HOST}/notify/page.html")
        client.wait_loaded("/notify/page.html")
        if client.eval("Notification.permission") != "granted":
            raise RuntimeError("the remembered answer did not reach the page")
        time.sleep(1)  # let the start settle
        to_service = []
        for i in range(rounds + 1):
            client.eval(SHOW % i)
            received = service.next("notify")["received"] * 1000
            stamps = client.wait_for(f"window.__t && window.__t[{i}]")
            client.eval(CLOSE % i)
            if i == 0:
                continue  # warm-up
            to_service.append(received - stamps["sent"])
        print("Page notification to the desktop's notification service:")
        print(f"  {'new Notification() -> service receives Notify':<50}"
              f" median {statistics.median(to_service):6.2f} ms"
              f"  (min {min(to_service):.2f}, max {max(to_service):.2f}, {len(to_service)} rounds)")
    finally:
        for part in (client, service, standin):
            if part:
                (part.stop if part is service else part.close)()
        desktop.close()


if __name__ == "__main__":
    main()
