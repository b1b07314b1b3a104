#!/usr/bin/env bash
# The photo readers and the resampler against Pillow (python3-pil) on
# scikit-image's sample photos (python3-skimage; public domain and CC0). $1 is
# the folder of the helper programs (it holds photo_tool). Exits non-zero on
# any mismatch; see photo_pillow.py for the checks.
set -euo pipefail
tools=${1:?usage: photo_pillow.sh XCHECK_DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/photo_pillow.py" "$tools/photo_tool"
