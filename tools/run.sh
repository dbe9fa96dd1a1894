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
  export NO_AT_BRIDGE=1 GTK_A11Y=none GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE=1
  exec 5< <(Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 4>&1 >/dev/null 2>&1 & echo "pid $!")
  read -r _ xvfb_pid <&5; pids+=("$xvfb_pid")
  read -r display_number <&5
  export DISPLAY=":$display_number"
  # A private session bus that starts no services of its own.
  cat > "$state/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$state/runtime</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
  exec 6< <(dbus-daemon --config-file "$state/bus.conf" --nofork --print-address 2>/dev/null & echo "pid $!")
  read -r _ bus_pid <&6; pids+=("$bus_pid")
  read -r DBUS_SESSION_BUS_ADDRESS <&6
  export DBUS_SESSION_BUS_ADDRESS
  "$build/quorvale-desktop" 2>/dev/null &
  pids+=($!)
  sleep 6
  import -display "$DISPLAY" -window root "$state/screenshot.png"
  echo "Screenshot of the client: $state/screenshot.png"
  exit 0
fi

"$build/quorvale-desktop"
