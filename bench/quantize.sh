#!/usr/bin/env bash
# The quantiser on the photos of tests/data/photos: PSNR and time against
# pngquant --nofs 256 and Pillow's quantize in one run (bench/quantize.py),
# then the table of ways of choosing the palette that codecs/quantize.cpp
# cites. Builds the helper in build-release.
#   bash bench/quantize.sh [ROUNDS]     ROUNDS: runs per figure, best kept (default 7)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
bash "$top/tools/install-deps.sh" test
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build-release" -j"$(nproc)" --target xcheck_quantize_tool >/dev/null
tool=$top/build-release/xcheck/quantize_tool
/usr/bin/python3 "$top/bench/quantize.py" "$tool" "$rounds"
echo
/usr/bin/python3 "$top/bench/quantize.py" "$tool" "$rounds" --methods
