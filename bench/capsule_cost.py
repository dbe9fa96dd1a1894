#!/usr/bin/python3
"""Cost of the navigation capsule script inside a page, measured with the page's own clock.

On the stand-in's workbench (a typical signed-in page) the script text from web/ is run with an
indirect eval, as the host's evaluation runs it: parse, guard, build and append the capsule.
Each round takes the capsule away and clears the window flag first; a batch of rounds is timed
with performance.now() (its resolution is coarse) and divided. Printed: the median over batches
with min-max, for a full run (the first notification of a document) and for a run that finds the
flag set (the second notification).

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/capsule_cost.py [batches]
"""
import json
import os
import statistics
import sys

from benchenv import ROOT, harness

ROUNDS = 200

BATCH = """(function (src, rounds, full) {
  var run = function (text) { (0, eval)(text); };
  // Each full run leaves a mousemove and a mouseup listener on the document; the next round
  // takes them away again, so every run meets a document as a fresh page has it.
  var add = document.addEventListener, left = [];
  document.addEventListener = function (type, fn, options) {
    left.push([type, fn, options]);
    return add.call(document, type, fn, options);
  };
  var t0 = performance.now();
  for (var i = 0; i < rounds; i++) {
    if (full) {
      var bar = document.getElementById('qv-nav-bar');
      if (bar) bar.remove();
      delete window.__qvNavInstalled;
      while (left.length) {
        var l = left.pop();
        document.removeEventListener(l[0], l[1], l[2]);
      }
    }
    run(src);
  }
  var t1 = performance.now();
  document.addEventListener = add;
  if (!document.getElementById('qv-nav-bar')) throw new Error('no capsule');
  return (t1 - t0) / rounds * 1000;
})(%s, %d, %s)"""


def main():
    batches = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    with open(os.path.join(ROOT, "web", "nav_capsule.js"), encoding="utf-8") as f:
        script = f.read()
    desktop = harness.Desktop()
    standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
    client = harness.Client(desktop)
    try:
        client.wait_loaded("/desktop-login")
        standin.scan_all()
        client.wait_loaded("/workbench")
        client.wait_for("!!document.getElementById('qv-nav-bar')")
        nodes = client.eval("document.getElementsByTagName('*').length")
        # Warm-up: the first runs also pay for compiling and for the first layout.
        client.eval(BATCH % (json.dumps(script), 20, "true"))
        results = {}
        for name, full in (("full run (parse, guard, mount)", "true"), ("run with the flag set", "false")):
            samples = [client.eval(BATCH % (json.dumps(script), ROUNDS, full)) for _ in range(batches)]
            results[name] = samples
        print(f"capsule script: {len(script.encode())} bytes; page: /workbench, {nodes} elements")
        print(f"{batches} batches of {ROUNDS} runs, microseconds per run (median, min-max):")
        for name, samples in results.items():
            print(f"  {name:32s} {statistics.median(samples):7.1f}  ({min(samples):.1f}-{max(samples):.1f})")
    finally:
        client.close()
        standin.close()
        desktop.close()


if __name__ == "__main__":
    main()
