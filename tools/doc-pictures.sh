#!/usr/bin/env bash
# Makes the pictures of the documentation: runs the demo and turns each GIF it
# draws into docs/images/NAME.png, scaled up twice with square pixels (the
# animations, NAME-anim.gif, stay GIFs; the PNGs with alpha, NAME-alpha.png,
# are scaled the same way and keep their alpha). Needs ImageMagick's convert (Debian:
# imagemagick) and gifsicle.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target pello_perl >/dev/null
PERL5LIB="$top/build/perl:$top/lib" perl "$top/examples/demo.pl" "$work" >/dev/null
mkdir -p "$top/docs/images"
for gif in "$work"/*.gif; do
  name=$(basename "$gif" .gif)
  case $name in
    *-anim) gifsicle -O2 --scale 2 "$gif" -o "$top/docs/images/$name.gif"; continue ;;  # animations stay GIFs
  esac
  convert "$gif" -scale 200% -strip "$top/docs/images/$name.png"
done
for png in "$work"/*-alpha.png; do
  convert "$png" -scale 200% -strip "$top/docs/images/$(basename "$png")"
done

bash "$top/tools/photo_pictures.sh"
ls "$top/docs/images"
