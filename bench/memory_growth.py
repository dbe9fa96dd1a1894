#!/usr/bin/python3
"""Memory growth over a long session: PSS and private memory summed over all processes of the
program at the start, after 200 page loads and after 200 hide/reveal cycles, against the engine's
own MiniBrowser doing the same 200 loads (it has no tray, so no cycles). Growth is what matters.

The loads are a chain of stand-in pages that drives itself (each page loads the next one as a
link would, adding a history entry), so both browsers do exactly the same; the first page waits
a while, which is when the start is measured. Every measurement follows 5 s of idling. Hide and
reveal are the real ones: the window manager's close, then the tray menu's "show". The client is
the test executable (the program plus a control socket that is idle here), so it can be sent to
the chain; its chain also counts the pages that had exactly one capsule when they were left.
Runs alternate client and MiniBrowser, each with a fresh profile; medians with min-max.

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/memory_growth.py [rounds] [loads]
"""
import os
import statistics
import sys
import time
import urllib.parse

from benchenv import harness
from startup_memory import MINIBROWSER
from tray_helpers import Watcher, close_window  # noqa: E402

SHOW = "显示栖禾小筑"
IDLE = 5.0


def rollup_kib(pids):
    """{field: KiB} of /proc/PID/smaps_rollup summed over the processes (gone ones count 0)."""
    total = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    name, _, rest = line.partition(":")
                    if rest.rstrip().endswith(" kB"):
                        total[name] = total.get(name, 0) + int(rest.split()[0])
        except OSError:
            pass
    return total


def memory_kib(pids):
    """(PSS, private) summed over the processes. PSS shares each library page among everything
    that maps it, so other programs on the machine move it; private memory (USS) is what only
    these processes map and shows growth without most of that noise (its clean part, library
    pages, still turns shared while another engine process maps the same files)."""
    r = rollup_kib(pids)
    return r.get("Pss", 0), r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)


HOLD_MS = 9000  # the chain's first page waits this long: the start is measured inside it


def reports(standin, at):
    out = []
    for e in standin.events():
        url = urllib.parse.urlsplit(e["path"])
        if url.path == "/reliability/report":
            q = urllib.parse.parse_qs(url.query)
            if q.get("page") == ["chain"] and q.get("at") == [at]:
                out.append({k: v[0] for k, v in q.items()})
    return out


def run_chain(standin, tree_of, loads, start_chain):
    """Starts the chain, measures at its start and at its end; returns (start, after, report)."""
    starts, ends = len(reports(standin, "start")), len(reports(standin, "end"))
    start_chain()
    harness.wait_until(lambda: len(reports(standin, "start")) > starts, timeout=60,
                       what="the chain's first page")
    time.sleep(IDLE)
    at_start = memory_kib(tree_of())
    harness.wait_until(lambda: len(reports(standin, "end")) > ends, timeout=loads * 3 + 60,
                       interval=0.2, what="the chain's last page")
    time.sleep(IDLE)
    return at_start, memory_kib(tree_of()), reports(standin, "end")[-1]


def client_run(desktop, standin, watcher, home, loads, cycles):
    client = harness.Client(desktop, home=home)
    try:
        item = watcher.wait_item()
        client.wait_loaded("/desktop-login")
        chain = f"https://{harness.SERVICE_HOST}/reliability/chain.html?n={loads}&hold={HOLD_MS}"
        start, after_loads, end = run_chain(standin, lambda: harness.process_tree(client.proc.pid), loads,
                                            lambda: client.command("NAVIGATE " + chain))
        for i in range(cycles):
            close_window(desktop, client)
            item.click(SHOW)
            harness.wait_until(lambda: client.window_state()["visible"], what=f"the window shown ({i})")
        time.sleep(IDLE)
        after_cycles = memory_kib(harness.process_tree(client.proc.pid))
        if int(end["ones"]) != loads:
            print(f"  (client: only {end['ones']} of {loads} pages had exactly one capsule)")
        client.quit()
        return start, after_loads, after_cycles
    finally:
        client.close()


def minibrowser_run(desktop, standin, home, loads):
    import subprocess
    # One page before the chain's first, as the client has its sign-in page before it.
    chain = f"https://{harness.SERVICE_HOST}/reliability/chain.html?i=-1&n={loads}&hold={HOLD_MS}"
    proc = None

    def launch():
        nonlocal proc
        proc = subprocess.Popen([MINIBROWSER, "--ignore-tls-errors", chain], env=desktop.env(home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start, after_loads, _ = run_chain(standin, lambda: harness.process_tree(proc.pid), loads, launch)
        return start, after_loads
    finally:
        if proc:
            proc.terminate()
            proc.wait(10)


def summary(values):
    mib = [v / 1024 for v in values]
    return f"median {statistics.median(mib):7.1f} MiB  (min {min(mib):.1f}, max {max(mib):.1f})"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    cycles = loads
    desktop = harness.Desktop(window_manager=True)
    standin = watcher = None
    client = {"start": [], "loads": [], "cycles": []}
    mini = {"start": [], "loads": []}
    try:
        standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
        watcher = Watcher(desktop)
        for i in range(rounds):
            s, l, c = client_run(desktop, standin, watcher, os.path.join(desktop.tmp, f"client-{i}"), loads, cycles)
            client["start"].append(s)
            client["loads"].append(l)
            client["cycles"].append(c)
            s, l = minibrowser_run(desktop, standin, os.path.join(desktop.tmp, f"mini-{i}"), loads)
            mini["start"].append(s)
            mini["loads"].append(l)
    finally:
        if watcher:
            watcher.stop()
        if standin:
            standin.close()
        desktop.close()

    print(f"Memory growth: all processes after {IDLE:.0f} s idle, {rounds} alternating runs each")
    for kind, k in (("PSS", 0), ("private (USS)", 1)):
        def of(values):
            return [v[k] for v in values]

        def growth(after, before):
            return [a[k] - b[k] for a, b in zip(after, before)]
        print(f" {kind}")
        rows = [
            ("client, at start", of(client["start"])),
            (f"client, after {loads} page loads", of(client["loads"])),
            (f"client, after {cycles} hide/reveal cycles", of(client["cycles"])),
            ("MiniBrowser, at start", of(mini["start"])),
            (f"MiniBrowser, after {loads} page loads", of(mini["loads"])),
            (f"growth: client, {loads} page loads", growth(client["loads"], client["start"])),
            (f"growth: client, {cycles} hide/reveal cycles", growth(client["cycles"], client["loads"])),
            (f"growth: MiniBrowser, {loads} page loads", growth(mini["loads"], mini["start"])),
        ]
        for label, values in rows:
            print(f"  {label:<42} {summary(values)}")

if __name__ == "__main__":
    main()
