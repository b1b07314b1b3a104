#!/usr/bin/env bash
# The everyday operations against Pillow: crop, mirror images and a quarter
# turn of a 1024 x 1024 palette picture, and a blended copy of 512 x 512 at
# opacity 0.5, through Pello's Perl API (bench/ops_pello.pl) and Pillow
# (bench/ops_pillow.py), on one thread each. Both drivers run ROUNDS times in
# turn and each figure is the best of its rounds' medians; prints a table with
# the ratio Pillow / Pello (above 1: Pello is faster).
#   bash bench/ops.sh [RUNS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$top/bench/against_pillow.sh" "${1:-7}" "${2:-3}" ops_pello.pl ops_pillow.py "Everyday operations" 3 \
  "crop|crop 768 x 768 of 1024 x 1024|3" "flip-h|mirror left to right|3" "flip-v|mirror top to bottom|3" \
  "rotate90|quarter turn|3" "rotate270|quarter turn back|3" \
  "blend|copyBlended 512 x 512 at 0.5 / blend + quantize|2"
