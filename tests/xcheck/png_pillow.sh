#!/usr/bin/env bash
# PNG codecs against independent tools: pngcheck, Pillow (python3-pil) and
# libpng (through netpbm's pnmtopng). $1 is the folder of the helper programs
# (it holds png_tool). Exits non-zero on any mismatch; see png_pillow.py for
# the checks.
set -euo pipefail
tools=${1:?usage: png_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/png_pillow.py" "$tools/png_tool"
