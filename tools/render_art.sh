#!/bin/sh
# Regenerates the committed artwork from its SVG sources: the splash logo, the icon PNGs, the
# Windows .ico and the raw RGBA window icon. Run by hand after editing an SVG; the build only
# reads the committed files. Needs rsvg-convert (librsvg2-bin), g++ and zlib1g-dev.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wmissing-declarations \
    "$root/tools/pack_art.cpp" -o "$work/pack_art" -lz

# rsvg-convert adds ancillary chunks (bKGD) and may split the image data; pack_art keeps
# IHDR, one IDAT and IEND.
render() { # svg size out
    rsvg-convert --width "$2" --height "$2" --format png "$1" --output "$work/raw.png"
    "$work/pack_art" png "$work/raw.png" "$3"
}

render "$root/assets/logo-mark.svg" 152 "$root/assets/logo-mark.png"

for size in 16 24 32 48 64 256; do
    render "$root/icons/icon.svg" "$size" "$root/icons/${size}x${size}.png"
done

# The executable's icon group lists 32 first, then the rest from small to large.
"$work/pack_art" ico "$root/icons/icon.ico" \
    "$root/icons/32x32.png" "$root/icons/16x16.png" "$root/icons/24x24.png" \
    "$root/icons/48x48.png" "$root/icons/64x64.png" "$root/icons/256x256.png"

"$work/pack_art" rgba "$root/icons/32x32.png" "$root/icons/icon.rgba"
