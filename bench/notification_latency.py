#!/usr/bin/python3
"""Time from a page's `new Notification()` to the desktop's notification service receiving it.

A recording org.freedesktop.Notifications service (tests/integration/notification_service.py)
on the private bus notes the wall-clock time at which each Notify call arrives; the page notes
performance.timeOrigin + performance.now() just before it creates the notification. The service
origin's answer is on file before the start, so no prompt is involved. Also printed: the time
until the page's own `show` event (the page's clock), which includes the service's reply.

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

SHOW = """(function (i) {
  window.__t = window.__t || {};
  var t0 = performance.timeOrigin + performance.now();
  var n = new Notification("测量 " + i, {body: "第 " + i + " 条"});
  n.onshow = function () { window.__t[i] = {sent: t0, shown: performance.timeOrigin + performance.now()}; n.close(); };
  return t0;
})(%d)"""


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    desktop = harness.Desktop()
    standin = service = client = None
    try:
        path = os.path.join(desktop.home, DECISIONS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"version": 1, "notifications": {f"https://{harness.SERVICE_HOST}": "allow"}}, f)
        standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
        service = NotificationService(desktop)
        client = harness.Client(desktop)
        client.wait_loaded("/desktop-login")
        client.command(f"NAVIGATE https://{harness.SERVICE_HOST}/notify/page.html")
        client.wait_loaded("/notify/page.html")
        if client.eval("Notification.permission") != "granted":
            raise RuntimeError("the remembered answer did not reach the page")
        time.sleep(1)  # let the start settle
        to_service, to_show = [], []
        for i in range(rounds + 1):
            client.eval(SHOW % i)
            received = service.next("notify")["received"] * 1000
            stamps = client.wait_for(f"window.__t && window.__t[{i}]")
            if i == 0:
                continue  # warm-up
            to_service.append(received - stamps["sent"])
            to_show.append(stamps["shown"] - stamps["sent"])
        print("Page notification to the desktop's notification service:")
        for label, times in (("new Notification() -> service receives Notify", to_service),
                             ("new Notification() -> page's show event", to_show)):
            print(f"  {label:<50} median {statistics.median(times):6.2f} ms"
                  f"  (min {min(times):.2f}, max {max(times):.2f}, {len(times)} rounds)")
    finally:
        for part in (client, service, standin):
            if part:
                (part.stop if part is service else part.close)()
        desktop.close()


if __name__ == "__main__":
    main()
