#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the source format, the Linux program (unit
# tests and real engine tests under a private Xvfb and session bus), the core's fuzz targets and
# the Windows program under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh

# First, as it takes seconds: every C++ file as the repository's .clang-format writes it.
echo "== Source format"
find src tests bench tools -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \
  -o -name '*.hpp' \) -print0 | xargs -0 clang-format --dry-run -Werror

echo "== Linux build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux
# The real-engine tests run in a network namespace of their own when we may make one (as root):
# the stand-in's fixed port is then theirs alone, and the recovery tests can play the network
# going away and coming back with the default route.
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  unshare -n sh -c 'ip link set lo up && exec ctest --preset linux --output-on-failure'
else
  ctest --preset linux --output-on-failure
fi

echo "== Fuzz targets (short runs)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz --output-on-failure

if [ -x tools/test-windows.sh ]; then
  echo "== Windows build and tests (Wine)"
  tools/test-windows.sh
fi
