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
runs=${1:-7} rounds=${2:-3}
bash "$top/tools/install-deps.sh" test
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" --target pello_perl >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 1; r <= rounds; r++)); do
  PERL5LIB="$top/build-release/perl:$top/lib" perl "$top/bench/ops_pello.pl" "$runs" >>"$out"
  /usr/bin/python3 "$top/bench/ops_pillow.py" "$runs" >>"$out"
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
print("Everyday operations, ms: best of %s rounds' medians of %s runs [min]\n" % (sys.argv[3], sys.argv[2]))
print("| workload | Pello | Pillow | Pillow / Pello | goal |")
print("|---|---|---|---|---|")
for wl, what, goal in (("crop", "crop 768 x 768 of 1024 x 1024", 3), ("flip-h", "mirror left to right", 3),
                       ("flip-v", "mirror top to bottom", 3), ("rotate90", "quarter turn", 3),
                       ("rotate270", "quarter turn back", 3),
                       ("blend", "copyBlended 512 x 512 at 0.5 / blend + quantize", 2)):
    p, q = best.get(("Pello", wl)), best.get(("Pillow", wl))
    cell = lambda v: "%.3f [%.3f]" % v if v else "-"
    ratio = "%.1f" % (q[0] / p[0]) if p and q else "-"
    print("| %s (%s) | %s | %s | %s | %dx |" % (wl, what, cell(p), cell(q), ratio, goal))
print()
for key in sorted(notes):
    print("%s %s: %s" % (key[0], key[1], notes[key]))
PY
