#!/bin/sh
# Renders every packaged icon from icons/icon.svg. The outputs are committed so that a build
# needs no image tools; rerun this after changing the drawing and commit what it writes.
#
#   tools/make-icons.sh [OUTPUT-FOLDER]   (default: icons/ itself)
#
# Needs: rsvg-convert (librsvg2-bin), icotool (icoutils), png2icns (icnsutils).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
svg="$root/icons/icon.svg"
icons="${1:-$root/icons}"

for tool in rsvg-convert icotool png2icns; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-icons: $tool not found" >&2; exit 1; }
done
[ -f "$svg" ] || { echo "make-icons: $svg not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

render() {  # size, output: 8-bit RGBA PNG of the drawing at size x size
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png "$svg" -o "$2"
}

# The executable's icon group: 32-bit images, one file per size.
mkdir -p "$icons/win"
for n in 16 24 32 48 64 256; do
  render "$n" "$icons/win/icon-$n.png"
done

render 32 "$icons/32x32.png"
render 128 "$icons/128x128.png"
render 256 "$icons/128x128@2x.png"

# Every .ico entry stays a 32-bit PNG (-r); without it icotool may reduce colours.
set --
for n in 16 24 32 48 64 256; do
  set -- "$@" -r "$icons/win/icon-$n.png"
done
icotool -c -o "$tmp/icon.ico" "$@"
mv "$tmp/icon.ico" "$icons/icon.ico"

# png2icns picks the icon type from each image's size.
render 512 "$tmp/icns-512.png"
png2icns "$tmp/icon.icns" "$icons/win/icon-16.png" "$icons/win/icon-32.png" \
  "$icons/win/icon-48.png" "$icons/128x128.png" "$icons/128x128@2x.png" "$tmp/icns-512.png" >/dev/null
mv "$tmp/icon.icns" "$icons/icon.icns"

# The tray's "needs attention" image: the application icon with a red badge in its upper right
# corner, at the tray image's size (the same as win/icon-48.png).
sed 's|</svg>|  <circle cx="196" cy="60" r="54" fill="#d93025" stroke="#ffffff" stroke-width="14"/>\n</svg>|' \
  "$svg" >"$tmp/attention.svg"
rsvg-convert --width 48 --height 48 --keep-aspect-ratio --format png "$tmp/attention.svg" \
  -o "$icons/tray-attention-48.png"

echo "make-icons: wrote {32x32,128x128,128x128@2x}.png, icon.ico, icon.icns, win/icon-*.png," \
  "tray-attention-48.png in $icons"
