#!/usr/bin/python3
"""Start-up time and memory of the client against the engine's own MiniBrowser.

Both load the stand-in's sign-in page; runs alternate and the medians (with min-max) are printed,
plus the client/MiniBrowser ratio. Time: exec to the page's load event (seen by the stand-in as
the page's beacon). Memory: PSS summed over the UI, web and network processes once the page has
been idle for 5 s.

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/startup_memory.py [rounds]
"""
import os
import statistics
import sys
import time

from benchenv import harness

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"



def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except OSError:
            pass
    return total


def one_run(desktop, standin, argv, env):
    import subprocess
    before = len([e for e in standin.events() if e["path"] == "/dev/loaded"])
    start = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def loaded():
            hits = [e for e in standin.events() if e["path"] == "/dev/loaded"]
            return hits[before:] and hits[before]["time"]
        t = harness.wait_until(loaded, timeout=60, interval=0.01, what="the page's load")
        elapsed = t - start
        time.sleep(5)
        memory = pss_kib(harness.process_tree(proc.pid))
    finally:
        proc.terminate()
        proc.wait(10)
    return elapsed, memory


def summary(values, unit, scale=1.0):
    v = [x * scale for x in values]
    return f"median {statistics.median(v):8.1f} {unit}  (min {min(v):.1f}, max {max(v):.1f})"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    desktop = harness.Desktop()
    standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
    url = f"https://{harness.SERVICE_HOST}/desktop-login"
    results = {"client": ([], []), "MiniBrowser": ([], [])}
    try:
        for i in range(rounds):
            for name in ("client", "MiniBrowser"):
                home = os.path.join(desktop.tmp, f"{name}-{i}")
                env = desktop.env(home)
                argv = [harness.EXE] if name == "client" else [MINIBROWSER, "--ignore-tls-errors", url]
                t, m = one_run(desktop, standin, argv, env)
                results[name][0].append(t)
                results[name][1].append(m)
    finally:
        standin.close()
        desktop.close()
    print(f"Start-up and memory, {rounds} alternating runs each (fresh profile every run)")
    for name, (times, mem) in results.items():
        print(f"  {name:12s} exec->load: {summary(times, 'ms', 1000)}")
        print(f"  {name:12s} PSS idle 5s: {summary(mem, 'MiB', 1 / 1024)}")
    ct, mt = results["client"][0], results["MiniBrowser"][0]
    cm, mm = results["client"][1], results["MiniBrowser"][1]
    print(f"  ratio client/MiniBrowser start-up (medians): {statistics.median(ct) / statistics.median(mt):.3f}")
    print(f"  difference client-MiniBrowser PSS (medians): {(statistics.median(cm) - statistics.median(mm)) / 1024:+.1f} MiB")


if __name__ == "__main__":
    main()
