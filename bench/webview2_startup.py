"""Start-up of the Windows program's browser view, against the fake WebView2 engine, under Wine.

Runs the real program from the fake engine's folder (tests/fake-engine in the Windows build tree)
ROUNDS times and prints the median, minimum and maximum of the milliseconds from the process's
creation to the program's first call of the loader (the runtime's version query), to the
environment request (CreateCoreWebView2EnvironmentWithOptions), to the controller request and to
the controller handed over. The fake answers at once from the program's message loop, so the figures are the
program's own cost (plus Wine's process start), not an engine's.

    /usr/bin/python3 bench/webview2_startup.py [ROUNDS]     (QV_WIN_BUILD_DIR, default build/windows)

Run it alone: the program is single-instance, and a test running at the same time takes over.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import json

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("QV_WIN_BUILD_DIR", os.path.join(ROOT, "build", "windows")))
PREFIX = os.path.join(BUILD, "wine")
PROGRAM = os.path.join(BUILD, "tests", "fake-engine", "quorvale-desktop.exe")
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")
MARKS = [("version_query", "runtime version asked"),
         ("environment", "environment requested"),
         ("controller_requested", "controller requested"),
         ("controller_created", "controller handed over")]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def one_round(log):
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, QV_FAKE_WEBVIEW2_LOG=windows_path(log))
    program = subprocess.Popen([WINE_RUN, "--prefix", PREFIX, PROGRAM], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    figures = {}
    try:
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and "controller_created" not in figures:
            time.sleep(0.05)
            if not os.path.exists(log):
                continue
            with open(log, encoding="utf-8", errors="replace") as f:
                for line in f:
                    try:
                        event = json.loads(line)
                    except ValueError:
                        continue
                    figures.setdefault(event.get("event"), event.get("ms"))
    finally:
        # wine-run execs the program itself: this pid is the Windows process.
        program.send_signal(signal.SIGKILL)
        program.wait()
    if "controller_created" not in figures:
        raise RuntimeError("the program did not create its view within 90 s")
    time.sleep(0.5)  # the single-instance objects go with the process
    return figures


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    if not os.path.exists(PROGRAM):
        sys.exit(f"{PROGRAM} is missing: build the windows preset first")
    subprocess.run([WINE_RUN, "--prefix", PREFIX, "--prepare"], check=True)
    log = os.path.join(tempfile.gettempdir(), f"qv-wv2-startup-{os.getpid()}.jsonl")
    results = {key: [] for key, _ in MARKS}
    one_round(log)  # warms Wine's caches; not counted
    for _ in range(rounds):
        figures = one_round(log)
        for key, _ in MARKS:
            results[key].append(figures[key])
    os.remove(log)
    print(f"WebView2 view start-up against the fake engine, under Wine ({rounds} rounds)")
    for key, label in MARKS:
        values = results[key]
        print(f"  process start -> {label:24s} median {statistics.median(values):7.1f} ms"
              f"   min {min(values):7.1f}   max {max(values):7.1f}")


if __name__ == "__main__":
    main()
