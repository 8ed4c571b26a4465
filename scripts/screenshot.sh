#!/bin/sh
# Renews docs/screenshot.png, the README's picture of the window with an eye being corrected:
# the program runs on a virtual X display (Xvfb), so no desktop is needed.
# Usage: scripts/screenshot.sh [build folder] [WIDTHxHEIGHT]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size=${2:-1280x800}
cmake --build "$build" --target irismender-screenshot >/dev/null
# A folder of a few portraits, as a user's pictures folder would hold them.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Pictures/Portraits"
for n in 1 3 4; do cp "$root/tests/data/eyes/photos/sample_$n.jpg" "$tmp/Pictures/Portraits/portrait-$n.jpg"; done
HOME="$tmp" xvfb-run -a -s "-screen 0 ${size}x24" \
  "$build/app/irismender-screenshot" "$tmp/Pictures/Portraits/portrait-1.jpg" 249 91 "$root/docs/screenshot.png"
echo "$root/docs/screenshot.png"
