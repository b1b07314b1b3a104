#!/usr/bin/env bash
# The pictures of the photo documentation: scikit-image's chelsea (CC0, from
# Debian's python3-skimage) as a JPEG, read whole (docs/images/photo.png), and
# its thumbnails without and with dithering and through copyResized, side by
# side at twice their size (docs/images/thumbnails.png). Run by
# tools/doc-pictures.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
$py -c "
from PIL import Image
Image.open('/usr/lib/python3/dist-packages/skimage/data/chelsea.png').convert('RGB').save('$work/chelsea.jpg', quality=90)
"
PERL5LIB="$top/build/perl:$top/lib" perl "$top/examples/thumbnails.pl" "$work/chelsea.jpg" "$work"
mkdir -p "$top/docs/images"
cp "$work/photo.png" "$top/docs/images/photo.png"
$py - "$work" "$top/docs/images/thumbnails.png" <<'PY'
import sys
from PIL import Image
work, out = sys.argv[1], sys.argv[2]
tiles = [Image.open("%s/%s.png" % (work, n)).convert("RGB") for n in ("thumb", "thumb-dither", "thumb-copy")]
w, h = tiles[0].size
gap = 8
sheet = Image.new("RGB", (3 * 2 * w + 2 * gap, 2 * h), (255, 255, 255))
for i, t in enumerate(tiles):
    sheet.paste(t.resize((2 * w, 2 * h), Image.NEAREST), (i * (2 * w + gap), 0))
sheet.save(out, optimize=True)
PY
