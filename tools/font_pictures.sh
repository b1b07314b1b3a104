#!/bin/bash
# Draws the pictures of the four built-in fonts for the documentation:
# docs/fonts/pello-font-{small,large,mediumbold,tiny}.png, each the font's
# name, the printable ASCII range and, for MediumBold and Tiny, the
# line-drawing codes 1-31 and a box made of them, drawn by the engine itself
# (the xcheck helper font_sheet) and magnified three times.
#
#   tools/font_pictures.sh [BUILD_DIR]    (default: build)
#
# The helper is configured and built in BUILD_DIR as needed. Needs CMake and
# ImageMagick's convert.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
scale=3

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" >/dev/null
fi
cmake --build "$build" --target xcheck_font_sheet >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/xcheck/font_sheet" "$tmp" sample "$scale"

mkdir -p "$repo/docs/fonts"
for name in small large mediumbold tiny; do
    # No timestamps or other metadata, so that unchanged fonts give unchanged files.
    convert "$tmp/pello-font-$name.pgm" -strip -define png:exclude-chunks=date,time \
        -type Bilevel "$repo/docs/fonts/pello-font-$name.png"
    echo "wrote docs/fonts/pello-font-$name.png"
done
