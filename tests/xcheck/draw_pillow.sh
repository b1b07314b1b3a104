#!/usr/bin/env bash
# Filled ellipses, pie slices and thick lines against Pillow's ImageDraw
# (python3-pil). $1 is the folder of the helper programs (it holds
# draw_tool). See draw_pillow.py for what must agree and what is measured.
set -euo pipefail
tools=${1:?usage: draw_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/draw_pillow.py" "$tools/draw_tool"
