"""A page's notification to the tray balloon in the Windows program, against the fake engine, under Wine.

Runs bench/notification_balloon_bench.cpp (built as tests/notification_balloon_bench.exe in the
Windows build tree), which starts the test variant of the program with the service's notifications
granted, raises ROUNDS notifications through the fake WebView2 engine and prints the median,
minimum and maximum of the milliseconds from the engine's NotificationReceived to the program's
Shell_NotifyIconW call for the balloon (and to that call's return: Wine's own notification area).
The fake raises the event from the program's message loop, so the figures are the program's own
cost: the view's handler, the host's rules and the balloon.

    /usr/bin/python3 bench/webview2_notification_latency.py [ROUNDS]   (QV_WIN_BUILD_DIR, default build/windows)

Run it alone: the program is single-instance, and a test running at the same time takes over.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("QV_WIN_BUILD_DIR", os.path.join(ROOT, "build", "windows")))
PREFIX = os.path.join(BUILD, "wine")
BENCH = os.path.join(BUILD, "tests", "notification_balloon_bench.exe")
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")


def main():
    rounds = sys.argv[1] if len(sys.argv) > 1 else "30"
    if not os.path.exists(BENCH):
        sys.exit(f"{BENCH} is missing: build the windows preset first")
    subprocess.run([WINE_RUN, "--prefix", PREFIX, "--prepare"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"Page notification to tray balloon, fake engine under Wine ({rounds} notifications)")
    done = subprocess.run([WINE_RUN, "--prefix", PREFIX, BENCH, rounds], stdin=subprocess.DEVNULL,
                          timeout=600)
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
