#!/usr/bin/env python3
"""Crisp scalable text against Pillow.

For each case, face_tool draws the text with pelloImageText and Pillow draws
it with ImageDraw.text (fontmode "1", anchor "ls": the same baseline origin)
on an image of the same size; the pixels and the box (Pillow's textbbox) are
compared.

Two differences are known and allowed for, both from Pillow anchoring a line
by its glyphs' outline box rounded outward where FreeType's monochrome
bitmaps stand at their own bitmap_left/bitmap_top: a line holding a glyph
without hinting instructions whose outline top lies in the lower half of a
pixel row (the smiley below) is drawn one row higher, and a line whose first
glyph's outline starts less than half a pixel left of the origin ("W") is
drawn one column to the left (and with Pillow's default anchor "la", outside
Pillow's own box). Such a line is compared with our pixels moved the same
way, and must then match.

Tolerance: at most 1% of the inked pixels may differ, and each box edge by
one pixel. Measured on Debian 12 (FreeType 2.12.1, HarfBuzz 6.0.0, raqm
0.7.0, Pillow 9.4.0, which links the same FreeType and HarfBuzz): 0 pixels
and 0 box difference in every case. The margin is for a Pillow that bundles
a FreeType or HarfBuzz of another version (pip's wheels do): a change in
hinting or in the rounding of one scaled kerning value moves a glyph by one
pixel. A larger difference is a fault in the layout (missed kerning or
ligatures, wrong rounding of pen positions, glyphs hinted differently).

usage: face_pillow.py FACE_TOOL
Prints one line per case and exits 1 on any mismatch beyond the tolerance.
"""
import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont, features

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
tool = sys.argv[1]

CASES = [
    (13, "Hello, world"),
    (13, "AVAWAY To"),
    (13, "Wave"),                                            # a W starts the line
    (13, "WS*^Z[._h5L]y=w9V061"),                            # a string of the benchmark
    (13, "The quick brown fox jumps over the lazy dog 0123456789"),
    (9, "Kerning: AV Ty Wa Yo LT P."),
    (16, "AVAWAY To"),
    (24, "office ffi fl"),
    (13, "Gr\u00fc\u00dfe, \u00abcaf\u00e9\u00bb \u2014 na\u00efve"),
    (24, "\u03a9\u03bc\u03ad\u03b3\u03b1 \u0416\u0436"),   # Greek, Cyrillic
    (24, "\u2190\u2192 \u20ac"),                            # arrows, euro
    (24, "\u05e9\u05dc\u05d5\u05dd"),                         # Hebrew: right to left
    (24, "\u0645\u0631\u062d\u0628\u0627"),                   # Arabic: joining forms
    (20, "e\u0301 a\u0308 n\u0303"),                           # combining marks placed by GPOS
    (24, "\u263a"),                                          # a glyph without hinting
    (24, "\u03a9\u03bc\u03ad\u03b3\u03b1 \u0416\u0436 \u2190\u2192 \u263a \u20ac"),
    (40, "Typography"),
    (7, "small labels, 7 px"),
    (100, "Wg"),
]

if not os.path.exists(FONT):
    print("FAIL %s is not installed (Debian: fonts-dejavu-core)" % FONT)
    sys.exit(1)
if not features.check("raqm"):
    print("FAIL Pillow has no raqm layout (Debian: libraqm0): it would not apply the font's kerning")
    sys.exit(1)

failures = 0
worst = 0.0
for size, text in CASES:
    width, height = 20 + size * len(text), size * 3
    x, y = 5, size * 2
    out = subprocess.run([tool, FONT, str(size), str(width), str(height), str(x), str(y), text],
                         capture_output=True, check=True).stdout
    newline = out.index(b"\n")
    box = list(map(int, out[:newline].split()))
    ours = out[newline + 1:]

    font = ImageFont.truetype(FONT, size)
    im = Image.new("P", (width, height), 0)
    draw = ImageDraw.Draw(im)
    draw.fontmode = "1"
    draw.text((x, y), text, fill=1, font=font, anchor="ls")
    theirs = im.tobytes()
    bbox = draw.textbbox((x, y), text, font=font, anchor="ls")

    ink = sum(1 for p in theirs if p)
    # Our box: lower left, lower right, upper right, upper left; Pillow's: left, top, right, bottom.
    edges = (box[0], box[5], box[2], box[1])
    notes = []
    # Pillow anchors a line by its glyphs' outline box rounded outward, where
    # FreeType's monochrome bitmaps round to the nearest pixel edge:
    # (a) a line holding a glyph without hinting instructions (DejaVu's
    #     symbols) whose outline top lies in the lower half of a pixel row is
    #     drawn a row higher; Pillow's box top then lies a row above ours;
    # (b) a line whose first glyph's outline starts less than half a pixel
    #     left of the origin (W: -0.25 px at 13 px) is drawn a column to the
    #     left; Pillow's box then starts a column left of ours.
    # Such lines are compared with our pixels moved the same way.
    if bbox[1] == edges[1] - 1:
        ours = ours[width:] + bytes(width)
        edges = (edges[0], edges[1] - 1, edges[2], edges[3])
        notes.append("a row higher")
    if bbox[0] == edges[0] - 1:
        ours = b"".join(ours[r * width + 1:(r + 1) * width] + b"\0" for r in range(height))
        edges = (edges[0] - 1, edges[1], edges[2], edges[3])
        notes.append("a column to the left")
    note = " (Pillow draws this line %s)" % " and ".join(notes) if notes else ""
    differ = sum(1 for a, b in zip(theirs, ours) if (a != 0) != (b != 0))
    box_off = max(abs(a - b) for a, b in zip(edges, bbox))
    worst = max(worst, differ / max(ink, 1))
    ok = differ <= ink / 100 and box_off <= 1
    failures += not ok
    print("%s %3d px %-40r %4d of %5d ink pixels differ; box %s, Pillow %s%s" %
          ("ok  " if ok else "FAIL", size, text, differ, ink, edges, bbox, note))
print("largest difference: %.2f%% of the ink" % (100 * worst))
sys.exit(1 if failures else 0)
