#!/usr/bin/env bash
# Runs a Pello driver and a Pillow driver in turn, ROUNDS times, and prints a
# table of each workload's best median (the best of its rounds' medians, with
# that round's minimum) and the ratio Pillow / Pello (above 1: Pello is
# faster), then each driver's notes. The drivers print the peers' lines,
#   NAME <TAB> workload <TAB> median_ms <TAB> min_ms <TAB> runs <TAB> bytes <TAB> note
# Used by ops.sh and w13.sh:
#   bash bench/against_pillow.sh RUNS ROUNDS PELLO_DRIVER PILLOW_DRIVER TITLE DIGITS ROW...
# PELLO_DRIVER and PILLOW_DRIVER are files of bench/; DIGITS the decimals of the
# figures; each ROW is "workload|what it is|goal", the goal (a ratio) left
# empty on every row for a table without a goal column.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=$1 rounds=$2 pello=$3 pillow=$4 title=$5 digits=$6
shift 6
bash "$top/tools/install-deps.sh" test
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" --target pello_perl >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 1; r <= rounds; r++)); do
  PERL5LIB="$top/build-release/perl:$top/lib" perl "$top/bench/$pello" "$runs" >>"$out"
  /usr/bin/python3 "$top/bench/$pillow" "$runs" >>"$out"
done
/usr/bin/python3 - "$out" "$runs" "$rounds" "$title" "$digits" "$@" <<'PY'
import sys
path, runs, rounds, title, digits = sys.argv[1:6]
rows = [row.split("|") for row in sys.argv[6:]]
best, notes = {}, {}
for line in open(path):
    name, wl, median, mn, _runs, _bytes, note = line.rstrip("\n").split("\t")
    key = (name, wl)
    if key not in best or float(median) < best[key][0]:
        best[key] = (float(median), float(mn))
    notes[key] = note
goals = any(goal for _, _, goal in rows)
print("%s, ms: best of %s rounds' medians of %s runs [min]\n" % (title, rounds, runs))
print("| workload | Pello | Pillow | Pillow / Pello |" + (" goal |" if goals else ""))
print("|---|---|---|---|" + ("---|" if goals else ""))
for wl, what, goal in rows:
    p, q = best.get(("Pello", wl)), best.get(("Pillow", wl))
    cell = lambda v: "%.*f [%.*f]" % (int(digits), v[0], int(digits), v[1]) if v else "-"
    ratio = "%.1f" % (q[0] / p[0]) if p and q else "-"
    print("| %s (%s) | %s | %s | %s |" % (wl, what, cell(p), cell(q), ratio) + (" %sx |" % goal if goals else ""))
print()
for key in sorted(notes):
    print("%s %s: %s" % (key[0], key[1], notes[key]))
PY
