#!/usr/bin/env bash
# Rotations, crops, mirror images and palette alpha against Pillow
# (python3-pil) and pngcheck. $1 is the folder of the helper programs (it
# holds ops_tool). Exits non-zero on any mismatch; see ops_pillow.py.
set -euo pipefail
tools=${1:?usage: ops_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/ops_pillow.py" "$tools/ops_tool"
