#!/usr/bin/env bash
# Reads every X11 bitmap of the xbitmaps package with our XBM reader, with
# Pillow and with netpbm's xbmtopbm, and compares them pixel for pixel; also
# round-trips each result through the native format. $1 is the folder of the helper programs.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/xbm_xbitmaps.py" "$1/xbm_tool" "${XBITMAPS_DIR:-/usr/include/X11/bitmaps}"
