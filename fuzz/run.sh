#!/usr/bin/env bash
# Runs every libFuzzer target (or those named) for SECONDS each.
#   fuzz/run.sh SECONDS [NAME...]      e.g. fuzz/run.sh 60 gif
# Builds with clang into build-fuzz/. New inputs go to a scratch folder, never
# into the committed seed corpus. A crash leaves its input in
# build-fuzz/artifacts/NAME/ and makes the script fail: copy it into
# fuzz/regressions/NAME/ with a note, and fix the reader.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [NAME...]}
shift
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLO_FUZZ_BUILD:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DPELLO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then
  set -- $(cd "$top/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
fi
status=0
for name in "$@"; do
  work="$build/corpus/$name"; art="$build/artifacts/$name/"
  mkdir -p "$work" "$art"
  echo "fuzzing $name for ${seconds}s"
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 -artifact_prefix="$art" "$work" "$top/fuzz/corpus/$name" \
       >"$build/fuzz-$name.log" 2>&1; then
    echo "fuzz_$name found a failure; see $build/fuzz-$name.log and $art" >&2
    tail -n 30 "$build/fuzz-$name.log" >&2
    status=1
  else
    grep -E '^#[0-9]+.*DONE' "$build/fuzz-$name.log" | tail -n 1 || true
  fi
done
exit $status
