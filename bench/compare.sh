#!/usr/bin/env bash
# Runs the side-by-side comparison: giflib, Pillow and Imager on the fixed
# workloads W1-W7, and Pello's driver on the same inputs, in one run; prints a
# table with the ratio "fastest peer / Pello" (above 1: Pello is faster).
# Every driver runs ROUNDS times in turn (3 unless given), each figure its
# best round's: more rounds give every program more chances at this
# machine's faster speed.
#   bash bench/compare.sh [RUNS [ROUNDS]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
rounds=${2:-3}
peers=${PELLO_PEERS:-$top/../shared/peers}
bash "$top/tools/install-deps.sh" peers
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target pello_perl >/dev/null
bash "$peers/run.sh" -n "$runs" -r "$rounds" -- env PERL5LIB="$top/build/perl:$top/lib" \
  perl "$top/bench/peers_driver.pl" "$runs"
