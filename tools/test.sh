#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the Linux program (unit tests and real
# engine tests under a private Xvfb and session bus) and the Windows program under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh

echo "== Linux build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux --output-on-failure

if [ -x tools/test-windows.sh ]; then
  echo "== Windows build and tests (Wine)"
  tools/test-windows.sh
fi
