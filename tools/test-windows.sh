#!/usr/bin/env bash
# Builds the Windows program (preset `windows`, mingw-w64) and runs its tests under Wine, in the
# build's own Wine prefix with a private X server; stops that prefix's servers at the end, pass
# or fail.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

prefix="$root/build/windows/wine"
cmake --preset windows >/dev/null
nice -n 5 cmake --build --preset windows -j2

trap 'tools/wine-run --prefix "$prefix" --stop' EXIT
# The prefix and its servers come up outside ctest, so no Wine process holds ctest's output.
tools/wine-run --prefix "$prefix" --prepare
# A test that fails is run once more before it counts as failed: under Wine on a loaded machine a
# test program now and then dies at start with nothing printed, or its program's start never
# completes. A fault of the program fails both times; ctest's log keeps the first failure.
ctest --preset windows -j2 --repeat until-pass:2
