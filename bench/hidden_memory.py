#!/usr/bin/python3
"""Memory while the window waits hidden in the tray, against memory while it is shown.

The client (the test executable, so it can be driven) starts with a fresh profile on a desktop
with a tray host and a recording notification service, signs in as the phone would and shows the
workbench; the service origin's notification answer is on file, so no prompt comes. After 5 s of
idling it is measured shown; then the window manager's close hides it to the tray, and it is
measured again at 10 s, 30 s, 1 min, 2 min and 5 min hidden (the marks past the hidden time are
cut; its end is always measured). Memory is PSS, private memory (USS) and its dirty part summed
over all the client's processes, and split into the UI, web and network processes. The dirty part
(what the processes wrote: heaps, caches, JIT code) is the one figure that another program on the
machine cannot move: PSS and the clean private pages change whenever another engine process maps
the same libraries, as during a benchmark of another program. At the end, still hidden,
the page shows a notification: the time until the notification service receives it is printed,
and a notification that never arrives fails the run, since a hidden page that can no longer
notify makes the figure worthless.

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/hidden_memory.py [rounds] [seconds hidden]     default: 1 300
"""
import os
import statistics
import sys
import time

from benchenv import harness
from memory_growth import IDLE, rollup_kib
from notification_latency import SHOW, allow_notifications
from test_notifications import NotificationService
from tray_helpers import Watcher, close_window

MARKS = (10, 30, 60, 120, 300)  # seconds hidden
PARTS = {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}
NOTIFY_WAIT = 20.0
KINDS = ("PSS", "private", "dirty")


def marks_within(hidden):
    return [m for m in MARKS if m < hidden] + [hidden]


def by_part(client_pid):
    """{part: (PSS, private)} over the client's processes; a helper that is none of the three
    (a sandbox's, say) is shown as "other" so that the parts add up to the whole."""
    groups = {"UI": [], "web": [], "network": []}
    for p in harness.process_tree(client_pid):
        part = "UI" if p == client_pid else PARTS.get(harness.program(p), "other")
        groups.setdefault(part, []).append(p)
    return {part: measure(pids) for part, pids in groups.items()}


def measure(pids):
    """(PSS, private, private dirty) in KiB, as KINDS names them."""
    r = rollup_kib(pids)
    return r.get("Pss", 0), r.get("Private_Clean", 0) + r.get("Private_Dirty", 0), r.get("Private_Dirty", 0)


def total(split):
    return tuple(sum(v[k] for v in split.values()) for k in range(len(KINDS)))


def notify_from_page(client, service):
    """Milliseconds from the page's new Notification() to the service receiving it, or None."""
    sent = client.eval(SHOW % 0)
    try:
        received = service.next("notify", timeout=NOTIFY_WAIT)["received"] * 1000
    except AssertionError:
        return None
    return received - sent


def one_round(desktop, standin, watcher, service, home, hidden):
    allow_notifications(home)
    client = harness.Client(desktop, home=home)
    try:
        watcher.wait_item()  # the tray icon is up, so closing hides instead of minimising
        harness.sign_in(standin, client)
        if client.eval("Notification.permission") != "granted":
            raise RuntimeError("the remembered notification answer did not reach the page")
        time.sleep(IDLE)
        shown = by_part(client.proc.pid)
        close_window(desktop, client)
        hidden_at = time.monotonic()
        samples = []
        for mark in marks_within(hidden):
            time.sleep(max(0.0, hidden_at + mark - time.monotonic()))
            samples.append((mark, by_part(client.proc.pid)))
        if client.window_state()["visible"]:
            raise RuntimeError("the window came back by itself while it waited hidden")
        latency = notify_from_page(client, service)
        client.quit()
        return {"shown": shown, "hidden": samples, "notify_ms": latency}
    finally:
        client.close()


def mib(values):
    values = [v / 1024 for v in values]
    if len(values) == 1:
        return f"{values[0]:7.1f} MiB"
    return f"{statistics.median(values):7.1f} MiB (min {min(values):.1f}, max {max(values):.1f})"


def mark_name(seconds):
    return f"{seconds // 60} min" if seconds % 60 == 0 else f"{seconds} s"


def report(results, hidden):
    rounds = len(results)
    print("Memory hidden in the tray: all processes, signed in on the workbench, "
          + (f"{rounds} runs, medians" if rounds > 1 else "1 run"))
    rows = [(f"shown, after {IDLE:.0f} s idle", [r["shown"] for r in results])]
    for i, mark in enumerate(marks_within(hidden)):
        rows.append((f"hidden {mark_name(mark)}", [r["hidden"][i][1] for r in results]))
    for label, splits in rows:
        columns = zip(*(total(s) for s in splits))
        print(f"  {label:<24} " + "   ".join(f"{kind} {mib(v)}" for kind, v in zip(KINDS, columns)))
    ratios = [statistics.median(total(r["hidden"][-1][1])[k] / total(r["shown"])[k] * 100 for r in results)
              for k in range(len(KINDS))]
    print(f"  {'hidden ' + mark_name(hidden) + ' / shown':<24} "
          + "     ".join(f"{kind} {ratio:7.1f} %" for kind, ratio in zip(KINDS, ratios)))
    parts = sorted({p for r in results for s in (r["shown"], r["hidden"][-1][1]) for p in s},
                   key=lambda p: ("UI", "web", "network", "other").index(p))
    print(f"  By process, {' / '.join(KINDS)} (MiB{', medians' if rounds > 1 else ''}):")
    for label, splits in (rows[0], rows[-1]):
        cells = []
        for part in parts:
            values = [statistics.median(s.get(part, (0,) * len(KINDS))[k] for s in splits) / 1024
                      for k in range(len(KINDS))]
            cells.append(f"{part} " + " / ".join(f"{v:5.1f}" for v in values))
        print(f"    {label:<22} " + "   ".join(cells))
    latency = [r["notify_ms"] for r in results]
    print(f"  Notification from the page after {mark_name(hidden)} hidden: arrived"
          + (f" in all {rounds} runs" if rounds > 1 else "")
          + f", new Notification() -> service receives Notify {statistics.median(latency):.1f} ms"
          + (f" (min {min(latency):.1f}, max {max(latency):.1f})" if rounds > 1 else ""))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    hidden = int(sys.argv[2]) if len(sys.argv) > 2 else MARKS[-1]
    if rounds < 1 or hidden < 1:
        sys.exit("usage: hidden_memory.py [rounds >= 1] [seconds hidden >= 1]")
    desktop = harness.Desktop(window_manager=True)
    standin = watcher = service = None
    results = []
    try:
        standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
        watcher = Watcher(desktop)
        service = NotificationService(desktop)
        for i in range(rounds):
            result = one_round(desktop, standin, watcher, service, os.path.join(desktop.tmp, f"client-{i}"), hidden)
            if result["notify_ms"] is None:
                print(f"Memory hidden in the tray: the hidden page's notification did not reach the notification "
                      f"service within {NOTIFY_WAIT:.0f} s (run {i + 1}); no figures", file=sys.stderr)
                return 1
            results.append(result)
    finally:
        if service:
            service.stop()
        if watcher:
            watcher.stop()
        if standin:
            standin.close()
        desktop.close()
    report(results, hidden)
    return 0


if __name__ == "__main__":
    sys.exit(main())
