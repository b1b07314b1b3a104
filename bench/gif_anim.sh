#!/usr/bin/env bash
# The animated GIF benchmark: a 200-frame 320 x 240 moving chart of 16
# colours (bench/bench_gif_anim.cpp), written with and without optimisation
# and read back; the sizes gifsicle -O2 and -O3 reach on the unoptimised file
# and the time they take; the time Pillow's ImageSequence takes to composite
# the same files. Prints one table.
#   bash bench/gif_anim.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
bash "$top/tools/install-deps.sh" peers
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target bench_gif_anim >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_gif_anim" --write "$work" >/dev/null
gifsicle -O2 "$work/plain.gif" -o "$work/gifsicle-O2.gif"
gifsicle -O3 "$work/plain.gif" -o "$work/gifsicle-O3.gif"
ms() {  # mean milliseconds of a command, from hyperfine
  hyperfine -N -w 2 -r "${RUNS:-10}" --export-json "$work/t.json" "$1" >/dev/null 2>&1
  /usr/bin/python3 -c "import json; print('%.1f' % (1000 * json.load(open('$work/t.json'))['results'][0]['mean']))"
}
pillow_ms() {  # mean milliseconds for Pillow to composite every frame of $1
  /usr/bin/python3 - "$1" <<'PY'
import sys, time
from PIL import Image, ImageSequence
best = []
for run in range(5):
    t = time.perf_counter()
    im = Image.open(sys.argv[1])
    n = 0
    for frame in ImageSequence.Iterator(im):
        frame.load()
        n += 1
    best.append(time.perf_counter() - t)
assert n == 200, n
print('%.1f' % (1000 * sorted(best)[len(best) // 2]))
PY
}
bench_ms() {  # mean milliseconds of one of our benchmarks
  "$build/bench/bench_gif_anim" --benchmark_filter="$1" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median/ {printf "%.1f\n", $3}'
}
size() { stat -c %s "$1"; }
write_plain=$(bench_ms 'BM_AnimWrite/optimize:0$')
write_opt=$(bench_ms 'BM_AnimWrite/optimize:1$')
read_plain=$(bench_ms 'BM_AnimRead/optimized:0$')
read_opt=$(bench_ms 'BM_AnimRead/optimized:1$')
gifsicle2=$(ms "gifsicle -O2 $work/plain.gif -o $work/x.gif")
gifsicle3=$(ms "gifsicle -O3 $work/plain.gif -o $work/x.gif")
pillow_plain=$(pillow_ms "$work/plain.gif")
pillow_opt=$(pillow_ms "$work/optimised.gif")
echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
printf '%-42s %10s %12s %10s\n' "200 frames 320x240, 16 colours" "bytes" "ms (total)" "ms/frame"
row() { printf '%-42s %10s %12s %10s\n' "$1" "$2" "$3" "$(/usr/bin/python3 -c "print('%.3f' % ($3 / 200))")"; }
row "Pello write, optimize => 0" "$(size "$work/plain.gif")" "$write_plain"
row "Pello write, optimize => 1" "$(size "$work/optimised.gif")" "$write_opt"
row "gifsicle -O2 on the unoptimised file" "$(size "$work/gifsicle-O2.gif")" "$gifsicle2"
row "gifsicle -O3 on the unoptimised file" "$(size "$work/gifsicle-O3.gif")" "$gifsicle3"
row "Pello read (composite), unoptimised file" "-" "$read_plain"
row "Pello read (composite), optimised file" "-" "$read_opt"
row "Pillow ImageSequence, unoptimised file" "-" "$pillow_plain"
row "Pillow ImageSequence, optimised file" "-" "$pillow_opt"
/usr/bin/python3 - "$write_opt" "$gifsicle2" "$read_opt" "$pillow_opt" "$(size "$work/optimised.gif")" "$(size "$work/gifsicle-O2.gif")" <<'PY'
import sys
w, g, r, p, so, sg = map(float, sys.argv[1:])
print("optimised size / gifsicle -O2 size: %.4f (target <= 1)" % (so / sg))
print("gifsicle -O2 time / optimised write time: %.2f (target >= 5)" % (g / w))
print("Pillow read time / Pello read time (optimised file): %.2f (target >= 1.5)" % (p / r))
PY
