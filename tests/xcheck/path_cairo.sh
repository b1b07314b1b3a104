#!/usr/bin/env bash
# Paths filled and stroked against Cairo (Debian libcairo2-dev): Cairo's side
# is built here through pkg-config from path_cairo_tool.c. $1 is the folder of
# the helper programs (it holds path_tool). See path_cairo.py for what is
# measured and bounded.
set -euo pipefail
tools=${1:?usage: path_cairo.sh XCHECK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
pkg-config --exists cairo || { echo "path_cairo: needs Cairo (Debian libcairo2-dev; tools/install-deps.sh test)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/path_cairo_tool" "$here/path_cairo_tool.c" $(pkg-config --cflags --libs cairo) -lm
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/path_cairo.py" "$tools/path_tool" "$work/path_cairo_tool"
