#!/bin/bash
# The glyph sheets of the four built-in fonts: font_sheet writes one PGM per
# font; each must exist with the header and size its font's metrics give.
#   bash font_sheet.sh XCHECK_DIR
set -u
tools=${1:?usage: font_sheet.sh XCHECK_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$tools/font_sheet" "$out" sheet 4 || { echo "font_sheet failed"; exit 1; }
"$tools/font_sheet" "$out" sample 1 || { echo "font_sheet sample failed"; exit 1; }

fail=0
# name nchars w h
while read -r name nchars w h; do
    file="$out/font-$name-sheet.pgm"
    rows=$(( (nchars + 15) / 16 ))
    width=$(( 16 * w * 4 + 17 ))
    height=$(( rows * h * 4 + rows + 1 ))
    header="P5
$width $height
255"
    if [ ! -f "$file" ]; then
        echo "FAIL $name: $file missing"; fail=1; continue
    fi
    got_header=$(head -n 3 "$file")
    if [ "$got_header" != "$header" ]; then
        echo "FAIL $name: header '$got_header', want '$header'"; fail=1; continue
    fi
    want_size=$(( ${#header} + 1 + width * height ))
    got_size=$(stat -c %s "$file")
    if [ "$got_size" -ne "$want_size" ]; then
        echo "FAIL $name: $got_size bytes, want $want_size"; fail=1; continue
    fi
    sample="$out/pello-font-$name.pgm"
    if [ ! -s "$sample" ] || [ "$(head -c 2 "$sample")" != "P5" ]; then
        echo "FAIL $name: no text sample"; fail=1; continue
    fi
    echo "ok $name: ${width}x${height}"
done <<'TABLE'
small 96 6 12
large 96 8 16
mediumbold 128 7 13
tiny 128 5 8
TABLE

if [ "$fail" -ne 0 ]; then
    exit 1
fi
exit 0
