#!/usr/bin/env bash
# The quantiser against pngquant (Debian's pngquant, run as a judge, never
# linked): each photo of tests/data/photos quantised to 256 colours without
# dithering by ours (quantize_tool) and by pngquant --nofs 256, PSNR compared.
# $1 is the folder of the helper programs. Exits non-zero when ours is more
# than 0.2 dB worse on average or 1 dB worse on any photo; see
# quantize_pngquant.py.
set -euo pipefail
tools=${1:?usage: quantize_pngquant.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/quantize_pngquant.py" "$tools/quantize_tool"
