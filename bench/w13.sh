#!/usr/bin/env bash
# Workload W13: W7's 10,000 strings in DejaVu Sans at 13 px, through Pello's
# Perl API (bench/w13_pello.pl) and through Pillow's ImageDraw.text
# (bench/w13_pillow.py), crisp and antialiased. Both drivers run ROUNDS times
# in turn and each figure is the best of its rounds' medians; prints a table
# with the ratio Pillow / Pello (above 1: Pello is faster).
#   bash bench/w13.sh [RUNS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$top/bench/against_pillow.sh" "${1:-5}" "${2:-3}" w13_pello.pl w13_pillow.py W13 1 \
  "W13|crisp|" "W13aa|antialiased|"
