#!/usr/bin/env bash
# GIF codecs against independent decoders and encoders: Pillow (python3-pil)
# and, where installed, giflib's gif2rgb. $1 is the folder of the helper
# programs (it holds gif_tool). Exits non-zero on any mismatch; see
# gif_pillow.py for the checks.
set -euo pipefail
tools=${1:?usage: gif_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/gif_pillow.py" "$tools/gif_tool"
