#!/usr/bin/python3
"""Back and forward: from history.back() / history.forward() to the page shown again.

The client keeps no back/forward cache (a page it brought back would come without what the
window rules know of its frames), so every step loads the page anew. This measures what that
costs: two pages of the stand-in (the cacheable probe page), a step back and a step forward per
round, timed from the call to the document complete. Printed: median and min-max per direction,
and how many steps came back from the cache (the same document as before). Run it against
another build tree (QV_BUILD_DIR) to compare:
  QV_BUILD_DIR=build/linux bench/back_forward.py [rounds]
"""
import os
import statistics
import sys
import time

from benchenv import harness

SERVICE = "https://" + os.environ["QV_SERVICE_HOST"]


def shown(client, n):
    return client.eval(f"location.search === '?n={n}' && document.readyState === 'complete'")


def step(client, call, n):
    client.eval("window.__benchMark = 1, true")
    started = time.monotonic()
    client.eval(call + ", true")
    while not shown(client, n):
        time.sleep(0.002)
        if time.monotonic() - started > 30:
            raise RuntimeError(f"no page after {call}")
    took = time.monotonic() - started
    return took, client.eval("window.__benchMark === 1")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    desktop = harness.Desktop(window_manager=False)
    standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
    client = None
    try:
        client = harness.Client(desktop)
        client.wait_loaded("/desktop-login")
        for n in (1, 2):
            client.command(f"NAVIGATE {SERVICE}/probe?n={n}")
            harness.wait_until(lambda: shown(client, n), timeout=30, what=f"probe {n}")
        results = {"back": [], "forward": []}
        cached = {"back": 0, "forward": 0}
        for _ in range(rounds):
            for direction, call, n in (("back", "history.back()", 1), ("forward", "history.forward()", 2)):
                took, restored = step(client, call, n)
                results[direction].append(took * 1000)
                cached[direction] += restored
        for direction, xs in results.items():
            print(f"history.{direction}() -> page complete: median {statistics.median(xs):6.1f} ms "
                  f"(min {min(xs):.1f}, max {max(xs):.1f}, {len(xs)} steps, "
                  f"{cached[direction]} from the cache)")
    finally:
        if client:
            client.close()
        standin.close()
        desktop.close()


if __name__ == "__main__":
    main()
