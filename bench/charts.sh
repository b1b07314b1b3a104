#!/usr/bin/env bash
# The chart workloads W10-W12 (bench/charts.md): Pillow's ImageDraw and Pello
# in turn, ROUNDS times, on the peers' generated lines; prints each driver's
# best median and the ratios the targets are stated in. Pello's W3 and W12
# come from bench/peers_driver.pl, whose timed W3 work ends with flush, so
# that the lines line gathers are all drawn inside it.
#   bash bench/charts.sh [RUNS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5} rounds=${2:-3}
peers=${PELLO_PEERS:-$top/../shared/peers}
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-release" -j8 --target pello_perl >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$peers"/gen.c "$peers"/common.h "$work"/
cp "$peers"/giflib_bench.c "$work"/
(cd "$work" && mkdir -p data out && gcc -O2 -o gen gen.c && ./gen >/dev/null &&
  gcc -O2 -o giflib_bench giflib_bench.c -lgif && ./giflib_bench 1 >/dev/null)  # the reference GIFs the driver reads
for ((r = 1; r <= rounds; r++)); do
  (cd "$work" && /usr/bin/python3 "$top/bench/pillow_charts.py" "$runs")
  (cd "$work" && PEERS_DATA=$work/data PERL5LIB="$top/build-release/perl:$top/lib" \
     perl "$top/bench/peers_driver.pl" "$runs" '^W(3|1[0-2])$')
done | /usr/bin/python3 -c '
import sys
best = {}
notes = {}
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    if len(f) < 7: continue
    k = (f[0], f[1]); m = float(f[2])
    if k not in best or m < best[k]: best[k] = m; notes[k] = f[6]
for k in sorted(best, key=lambda k: (k[1], k[0])):
    print(f"{k[1]:5} {k[0]:12} {best[k]:10.1f} ms  {notes[k]}")
def r(a, b):
    return f"{best[a] / best[b]:.2f}x" if a in best and b in best else "-"
print("W10: Pillow / Pello", r(("Pillow", "W10"), ("Pello", "W10")), "(target >= 1.5x)")
print("W11: Pillow / Pello", r(("Pillow", "W11"), ("Pello", "W11")), "(target >= 1.5x)")
print("W12: Pello W3 / Pello W12", r(("Pello", "W3"), ("Pello", "W12")), "(target >= 3x)")
'
