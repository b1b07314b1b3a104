#!/usr/bin/env bash
# Thumbnails of a photo: a 4000 x 2700 quality-90 JPEG (bench/thumbnail_make.py)
# to a palette thumbnail within 200 x 150, side by side in one run:
#   Pello     newFromFile(fit => [200, 150]), save as PNG (bench/thumbnail_pello.pl)
#   Pillow    Image.thumbnail((200, 150)), quantize(256), save (bench/thumbnail_pillow.py)
#   vips      vipsthumbnail -s 200x150, a palette PNG ([palette]) and a truecolour one
# Two timings: each whole command as a user runs it (hyperfine: process start,
# interpreter and module loading included), and, for the two libraries, the
# thumbnail alone inside one process (median of RUNS). Quality: PSNR of each
# thumbnail against a truecolour Lanczos reduction of the full decode, in RGB
# and in linear light (bench/thumbnail_psnr.py); Pello's truecolour thumbnail
# before quantising (tests/xcheck/photo_tool) is measured too.
#   bash bench/thumbnail.sh [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-30}
bash "$top/tools/install-deps.sh" peers
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" --target pello_perl xcheck_photo_tool >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
photo=$work/photo.jpg
$py "$top/bench/thumbnail_make.py" "$photo"
export PERL5LIB="$top/build-release/perl:$top/lib"
pello="perl $top/bench/thumbnail_pello.pl $photo $work/pello.png"
pillow="$py $top/bench/thumbnail_pillow.py $photo $work/pillow.png"
vips_p="vipsthumbnail $photo -s 200x150 -o $work/vips-palette.png[palette]"
vips_t="vipsthumbnail $photo -s 200x150 -o $work/vips-truecolour.png"
echo "photo: $(stat -c %s "$photo") bytes, 4000 x 2700, quality 90; $(nproc) cores; vips $(vips --version)"
echo
hyperfine -N --warmup 3 --runs "$runs" --export-markdown "$work/cmd.md" \
  -n Pello "$pello" -n Pillow "$pillow" -n "vipsthumbnail (palette)" "$vips_p" \
  -n "vipsthumbnail (truecolour)" "$vips_t" >/dev/null
echo "Whole commands (hyperfine, $runs runs):"
echo
cat "$work/cmd.md"
echo
echo "The thumbnail inside one process, ms (median [min] of $runs):"
echo
echo "| | Pello | Pillow |"
echo "|---|---|---|"
p=$(perl "$top/bench/thumbnail_pello.pl" "$photo" "$work/pello.png" "$runs")
q=$($py "$top/bench/thumbnail_pillow.py" "$photo" "$work/pillow.png" "$runs")
printf '| thumbnail | %s [%s] | %s [%s] |\n' $(echo "$p" | cut -f1) $(echo "$p" | cut -f2) $(echo "$q" | cut -f1) $(echo "$q" | cut -f2)
echo
# Pello's truecolour thumbnail before quantising, for the part each step plays.
"$top/build-release/xcheck/photo_tool" fit jpeg "$photo" 1 200 150 >"$work/fit.rgba"
$py - "$work/fit.rgba" "$work/pello-truecolour.png" <<'PY'
import sys
import numpy as np
from PIL import Image
raw = open(sys.argv[1], "rb").read()
head, _, body = raw.partition(b"\n")
w, h = map(int, head.split())
Image.fromarray(np.frombuffer(body, np.uint8).reshape(h, w, 4)[:, :, :3]).save(sys.argv[2])
PY
echo "PSNR against the full decode reduced by Lanczos (dB):"
echo
echo "| thumbnail | size, mode | colours | vs RGB Lanczos | vs linear-light Lanczos |"
echo "|---|---|---|---|---|"
$py "$top/bench/thumbnail_psnr.py" "$photo" "$work/pello.png" "$work/pillow.png" \
  "$work/vips-palette.png" "$work/vips-truecolour.png" "$work/pello-truecolour.png" |
  sed "s#$work/##" | awk -F'\t' '{printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5}'
