#!/usr/bin/env bash
# The scaling benchmark: Pello (through its Perl API) and Pillow side by side
# on the same pictures at sizes from 32 x 32 to 16384 x 4096 (bench/scaling/).
# Prints, for each case, the time per pixel at every size for both, Pillow's
# time over Pello's, calls per second, how far the largest size's time per
# pixel is from the best size's, and the resident peak one call adds.
# SCALING_ROUNDS (3) sets how many times each size is run.
#   bash bench/scaling.sh [WxH...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(32x32 100x30 181x181 512x512 2048x2048 8192x8192 16384x4096)
bash "$top/tools/install-deps.sh" peers
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j8 --target pello_perl >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
gcc -O2 -o "$dir/gen" "$top/bench/scaling/gen.c"
"$dir/gen" "$dir" "${sizes[@]}"
echo "load before: $(uptime)"
# Each size in rounds, Pello then Pillow in each; the tables keep each one's
# best round, as the peers' harness does: this machine drifts between two
# speeds, and a process may run at either.
rounds=${SCALING_ROUNDS:-3}
for size in "${sizes[@]}"; do
  for ((round = 1; round <= rounds; round++)); do
    PERL5LIB="$top/build/perl:$top/lib" perl "$top/bench/scaling/pello.pl" "$dir" "$size"
    /usr/bin/python3 "$top/bench/scaling/pillow.py" "$dir" "$size"
  done
done >"$dir/results.tsv"
echo "rounds: $rounds (each figure the best round's)"
echo "load after: $(uptime)"
/usr/bin/python3 "$top/bench/scaling/summarise.py" "$dir/results.tsv"
