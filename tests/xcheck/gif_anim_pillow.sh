#!/usr/bin/env bash
# Animated GIFs against Pillow's ImageSequence, giflib's giftext and gifsicle;
# $1 is the folder of the helper programs (it holds gif_anim_tool). Exits
# non-zero on any mismatch; see gif_anim_pillow.py for the checks.
set -euo pipefail
tools=${1:?usage: gif_anim_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/gif_anim_pillow.py" "$tools/gif_anim_tool"
