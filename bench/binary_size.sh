#!/usr/bin/env bash
# Size of the program as built and stripped (a stripped copy; the build is left alone): the Linux
# launcher and module of a build tree and, when it has been built, the Windows executable in
# build/windows.
#   bench/binary_size.sh [BUILD_DIR]     default: build/linux
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$root" && realpath -m "${1:-${QV_BUILD_DIR:-build/linux}}")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

report() {  # label, file, strip tool
  local label="$1" file="$2" strip="$3"
  if [ ! -f "$file" ]; then
    printf '  %-8s %s not built\n' "$label" "$file"
    return
  fi
  if ! command -v "$strip" >/dev/null; then
    printf '  %-8s %s: %s not installed\n' "$label" "$file" "$strip"
    return
  fi
  "$strip" -o "$tmp/stripped" "$file"
  local built stripped
  built=$(stat -c %s "$file")
  stripped=$(stat -c %s "$tmp/stripped")
  printf '  %-8s stripped %9d bytes (%6.2f MiB)   as built %10d bytes   %s\n' "$label" "$stripped" \
    "$(awk -v b="$stripped" 'BEGIN { print b / 1048576 }')" "$built" "${file#"$root"/}"
}

echo "Binary size (stripped copy)"
report Linux "$build/quorvale-desktop" strip
report Linux "$build/quorvale-desktop-program.so" strip
report Windows "$root/build/windows/quorvale-desktop.exe" x86_64-w64-mingw32-strip
