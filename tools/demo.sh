#!/usr/bin/env bash
# Builds Pello and runs the demo: draws a gallery of images into gallery/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target pello_perl
PERL5LIB="$top/build/perl:$top/lib" perl examples/demo.pl "${1:-gallery}"
