#!/usr/bin/env bash
# Draws the 48x48 button images of the main window and the secondary windows with ImageMagick
# and writes them to store/images/. The PNGs are committed; run this again only to change them.
set -euo pipefail
OUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../store/images" && pwd)"

# icon <name> <disc colour> <draw primitives for a white glyph>
icon() {
  local name="$1" colour="$2"
  shift 2
  convert -size 48x48 xc:none \
    -fill "$colour" -stroke none -draw "circle 24,24 24,2" \
    -fill white -stroke white "$@" \
    -strip "PNG32:$OUT/$name.png"
}

icon back "#4a6fa5" -strokewidth 0 -draw "polygon 11,24 25,12 25,20 37,20 37,28 25,28 25,36"
icon subtitle "#5c6770" -strokewidth 0 \
  -draw "roundrectangle 9,14 39,34 3,3" -fill "#5c6770" -stroke "#5c6770" \
  -draw "rectangle 13,22 22,25" -draw "rectangle 25,22 35,25" \
  -draw "rectangle 13,28 28,31"
icon play "#2e8b57" -strokewidth 0 -draw "polygon 18,12 37,24 18,36"
icon record "#c0392b" -strokewidth 0 -draw "circle 24,24 24,13"
icon pause "#d4881f" -strokewidth 0 -draw "rectangle 15,13 21,35" -draw "rectangle 27,13 33,35"
icon reset "#7d5ba6" -fill none -strokewidth 4 -draw "arc 12,12 36,36 0,260" \
  -fill white -strokewidth 0 -draw "polygon 21,5 32,12 21,19"
icon apply "#2e8b57" -fill none -strokewidth 5 -draw "polyline 13,25 21,33 35,16"
icon cancel "#c0392b" -fill none -strokewidth 5 -draw "line 16,16 32,32" -draw "line 32,16 16,32"
icon next "#4a6fa5" -strokewidth 0 -draw "polygon 37,24 23,12 23,20 11,20 11,28 23,28 23,36"
echo "images written to $OUT"
