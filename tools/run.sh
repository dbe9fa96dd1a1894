#!/usr/bin/env bash
# Builds the client for the local stand-in and runs it against it. The client's state (browser
# profile, launch-at-login entry) stays in build/linux/run-state, away from your own session.
#   tools/run.sh             a window on your display
#   tools/run.sh --headless  no display: runs under Xvfb and saves a screenshot
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
headless=0
[ "${1:-}" = "--headless" ] && headless=1

bash tools/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null

build="$root/build/linux"
state="$build/run-state"
host="$(sed -n 's/^QV_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")"
mkdir -p "$state/home" "$state/runtime"
chmod 700 "$state/runtime"

if [ "$headless" -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display here, so the client's window cannot be shown."
  echo "Run it headless instead (under Xvfb, saving a screenshot):  tools/run.sh --headless"
  exit 1
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

/usr/bin/python3 tools/standin/standin.py --listen "$host" --cert "$build/standin/cert.pem" \
  --key "$build/standin/key.pem" --state "$state/standin" &
pids+=($!)

export HOME="$state/home" XDG_DATA_HOME="$state/home/.local/share" \
  XDG_CONFIG_HOME="$state/home/.config" XDG_CACHE_HOME="$state/home/.cache" \
  XDG_RUNTIME_DIR="$state/runtime"
echo "Stand-in service: https://$host/  (sign in with the page's 模拟扫码 button)"

if [ "$headless" -eq 1 ]; then
  export DISPLAY=:97 NO_AT_BRIDGE=1 GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE=1
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  dbus-run-session -- "$build/quorvale-desktop" &
  pids+=($!)
  sleep 6
  import -display "$DISPLAY" -window root "$state/screenshot.png"
  echo "Screenshot of the client: $state/screenshot.png"
  exit 0
fi

"$build/quorvale-desktop"
