#!/usr/bin/env bash
# Scalable text against Pillow's ImageFont.truetype + ImageDraw.text in
# fontmode "1" (python3-pil with its raqm layout, Debian libraqm0) on DejaVu
# Sans (fonts-dejavu-core). $1 is the folder of the helper programs (it holds
# face_tool). Exits non-zero on any mismatch; see face_pillow.py.
set -euo pipefail
tools=${1:?usage: face_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/face_pillow.py" "$tools/face_tool"
