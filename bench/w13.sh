#!/usr/bin/env bash
# Workload W13: W7's 10,000 strings in DejaVu Sans at 13 px, through Pello's
# Perl API (bench/w13_pello.pl) and through Pillow's ImageDraw.text
# (bench/w13_pillow.py), crisp and antialiased. Both drivers run ROUNDS times
# in turn and each figure is the best of its rounds' medians; prints a table
# with the ratio Pillow / Pello (above 1: Pello is faster).
#   bash bench/w13.sh [RUNS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5} rounds=${2:-3}
bash "$top/tools/install-deps.sh" test
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" --target pello_perl >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 1; r <= rounds; r++)); do
  PERL5LIB="$top/build-release/perl:$top/lib" perl "$top/bench/w13_pello.pl" "$runs" >>"$out"
  /usr/bin/python3 "$top/bench/w13_pillow.py" "$runs" >>"$out"
done
/usr/bin/python3 - "$out" "$runs" "$rounds" <<'PY'
import sys
best, notes = {}, {}
for line in open(sys.argv[1]):
    name, wl, median, mn, runs, _bytes, note = line.rstrip("\n").split("\t")
    key = (name, wl)
    if key not in best or float(median) < best[key][0]:
        best[key] = (float(median), float(mn))
    notes[key] = note
print("W13, ms: best of %s rounds' medians of %s runs [min]\n" % (sys.argv[3], sys.argv[2]))
print("| workload | Pello | Pillow | Pillow / Pello |")
print("|---|---|---|---|")
for wl, what in (("W13", "crisp"), ("W13aa", "antialiased")):
    p, q = best.get(("Pello", wl)), best.get(("Pillow", wl))
    cell = lambda v: "%.1f [%.1f]" % v if v else "-"
    ratio = "%.1f" % (q[0] / p[0]) if p and q else "-"
    print("| %s (%s) | %s | %s | %s |" % (wl, what, cell(p), cell(q), ratio))
print()
for key in sorted(notes):
    print("%s %s: %s" % (key[0], key[1], notes[key]))
PY
