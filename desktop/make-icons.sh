#!/usr/bin/env bash
# Draws the program's PNG icons from its SVG, at the sizes desktops ask the
# hicolor theme for. The PNGs are committed: building needs no SVG renderer.
# Needs rsvg-convert (Debian librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" pomeli.svg --output "pomeli-$size.png"
done
