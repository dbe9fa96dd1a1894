#!/usr/bin/python3
"""Recovery latency: from the service coming back to its page shown in the window.

Each round starts the client while nothing listens on the service's port, so the window shows
its error page and retries on its schedule (2 s doubling to 60 s). After a random wait of 3-20 s
the stand-in starts; "page shown" is the first poll that finds the sign-in page loaded. Two
modes alternate: without a network signal (only the timer brings the page back) and with one
(the default route is added as soon as the service listens, which the system reports as the
network coming back). Printed: median and min-max per mode.

It runs in a network namespace of its own with loopback only (it adds and removes the default
route there); started outside one, it starts itself again inside one (unshare -n, as root):
  QV_BUILD_DIR=build/linux bench/recovery_latency.py [rounds]
"""
import os
import random
import statistics
import subprocess
import sys
import time

from benchenv import harness

SHOWN = "location.pathname === '/desktop-login' && document.readyState === 'complete'"
ERROR = "location.href.startsWith('qv://localhost/error.html') && document.readyState === 'complete'"


def route(action):
    subprocess.run(["ip", "route", action, "default", "dev", "lo"], capture_output=True)


def one_round(with_signal, wait):
    desktop = harness.Desktop(window_manager=False)
    standin = client = None
    try:
        client = harness.Client(desktop)
        harness.wait_until(lambda: client.eval(ERROR), timeout=60, what="the error page")
        time.sleep(wait)
        standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
        back = time.monotonic()
        if with_signal:
            route("add")
        while not client.eval(SHOWN):
            time.sleep(0.01)
            if time.monotonic() - back > 90:
                raise RuntimeError("the page did not come back")
        return time.monotonic() - back
    finally:
        route("del")
        if client:
            client.close()
        if standin:
            standin.close()
        desktop.close()


def main():
    if subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout.strip():
        if os.environ.get("QV_RECOVERY_BENCH_NS"):
            sys.exit("the network namespace has a default route")
        os.environ["QV_RECOVERY_BENCH_NS"] = "1"
        script = " ".join(["exec", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", "ip link set lo up && " + script])
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 6
    rng = random.Random(12)
    results = {False: [], True: []}
    for i in range(rounds):
        wait = rng.uniform(3, 20)
        for with_signal in (False, True):
            results[with_signal].append(one_round(with_signal, wait))
            print(f"round {i + 1}: service back after {wait:4.1f} s, "
                  f"{'with' if with_signal else 'without'} signal: {results[with_signal][-1]:.2f} s",
                  file=sys.stderr, flush=True)
    for with_signal, label in ((False, "timer only"), (True, "network signal")):
        xs = results[with_signal]
        print(f"service back -> page shown, {label:14}: median {statistics.median(xs):6.2f} s "
              f"(min {min(xs):.2f}, max {max(xs):.2f}, {len(xs)} rounds)")


if __name__ == "__main__":
    main()
