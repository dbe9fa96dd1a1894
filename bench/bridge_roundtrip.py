#!/usr/bin/python3
"""Round trip of the page-to-host bridge, measured with the page's own clock.

A page awaits one command after the other: the promise settles when the host's answer is back in
the page. Batches of sequential calls are timed with performance.now() (its resolution is coarse)
and divided. Printed per case: the median per call over batches, with min-max.

Cases: on a local page (the top frame of qv://localhost in the window main) an admitted command
the host answers from the context (app name), an admitted one that reads the launch-at-login
entry (autostart is_enabled), one refused by the permission check (the open-path command); on a
service page, a command on the page's own channel, refused as every remote request is.

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/bridge_roundtrip.py [batches]
"""
import json
import os
import statistics
import sys
import time

from benchenv import ROOT, harness

PER_BATCH = 200

# send(cmd) returns the promise of one request; every call must settle the way `expect` says.
RUN = """(function (send, cmd, batches, perBatch, expect) {
  window.__bench = null;
  var times = [], failures = 0;
  function one() { return send(cmd).then(function () { return true; }, function () { return false; }); }
  function batch(left, loop, t0) {
    if (loop === perBatch) {
      times.push((performance.now() - t0) / perBatch);
      if (left === 1) { window.__bench = {times: times, failures: failures}; return; }
      return batch(left - 1, 0, performance.now());
    }
    one().then(function (ok) {
      if (ok !== expect) failures++;
      batch(left, loop + 1, t0);
    });
  }
  one().then(function () { batch(batches, 0, performance.now()); });  // a warm-up call first
  return true;
})(%s, %s, %d, %d, %s)"""

LOCAL_SEND = "function (cmd) { return window.__qvInvoke(cmd, {}); }"
PAGE_SEND = "function (cmd) { return window.webkit.messageHandlers.qvBridge.postMessage({cmd: cmd, args: {}}); }"


def measure(client, send, cmd, batches, expect):
    client.eval(RUN % (send, json.dumps(cmd), batches, PER_BATCH, "true" if expect else "false"))
    result = client.wait_for("window.__bench", timeout=300)
    if result["failures"]:
        raise RuntimeError(f"{cmd}: {result['failures']} calls settled the wrong way")
    return result["times"]


def report(label, times):
    print(f"  {label:<58} median {statistics.median(times) * 1000:7.1f} us"
          f"  (min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f}, {len(times)} x {PER_BATCH} calls)")


def main():
    batches = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    desktop = harness.Desktop()
    standin = None
    client = None
    try:
        standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
        client = harness.Client(desktop, env={
            "QV_TEST_LOCAL_PAGES": os.path.join(ROOT, "tests", "integration", "bridge_pages", "local")})
        client.wait_loaded("/desktop-login")
        time.sleep(1)  # let the start settle (setup hook, tray)
        print("Bridge round trip per call (page's clock, sequential awaits):")

        client.command("NAVIGATE qv://localhost/probe.html")
        client.wait_for("location.protocol === 'qv:' && document.readyState === 'complete' && !!window.__qvInvoke")
        report("local page, admitted: plugin:app|name",
               measure(client, LOCAL_SEND, "plugin:app|name", batches, True))
        report("local page, admitted: plugin:autostart|is_enabled",
               measure(client, LOCAL_SEND, "plugin:autostart|is_enabled", batches, True))
        report("local page, refused: plugin:opener|open_path",
               measure(client, LOCAL_SEND, "plugin:opener|open_path", batches, False))

        client.command(f"NAVIGATE https://{harness.SERVICE_HOST}/desktop-login")
        client.wait_loaded("/desktop-login")
        report("service page, refused: plugin:autostart|is_enabled",
               measure(client, PAGE_SEND, "plugin:autostart|is_enabled", batches, False))
    finally:
        if client:
            client.close()
        if standin:
            standin.close()
        desktop.close()


if __name__ == "__main__":
    main()
