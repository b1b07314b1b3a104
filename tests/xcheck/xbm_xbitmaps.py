#!/usr/bin/python3
"""Cross-check of the XBM reader (and the native writer and reader) against Pillow.

For every bitmap in the folder given (Debian's xbitmaps by default):
  * our reader turns it into a native file (xbm_tool xbm FILE); that file is
    parsed here from its layout: 7-byte header, 768-byte palette, pixels row by row;
  * Pillow decodes the same file;
  * the two must agree pixel for pixel (Pillow's set bit, 255, is our index 1,
    black; its 0 is our index 0, white), and the palette must be white, black;
  * the native file must come back byte for byte through our native reader and
    writer (xbm_tool native).

One difference is expected and checked rather than excused: our reader starts
a data byte at every lower-case x after the third line, so a file whose array
declaration sits below line 3 and holds an x in its name (xlogo11) gains stray
bytes in front of its data. For such a file the expected picture is computed
from the file's own hex bytes with those stray bytes put in front, and the hex
bytes themselves are first checked against Pillow.

Exit status 0 when everything agrees, 1 with details otherwise.
"""
import os
import re
import subprocess
import sys

from PIL import Image

HEX_DIGITS = "0123456789abcdefABCDEF"


def parse_native(data):
    if len(data) < 775:
        raise ValueError("native file of %d bytes is shorter than its 775-byte prefix" % len(data))
    width = data[0] << 8 | data[1]
    height = data[2] << 8 | data[3]
    count = data[4]
    transparent = data[5] << 8 | data[6]
    palette = [tuple(data[7 + 3 * i:10 + 3 * i]) for i in range(256)]
    pixels = data[775:]
    if len(pixels) != width * height:
        raise ValueError("%d pixel bytes for %d x %d" % (len(pixels), width, height))
    rows = [list(pixels[y * width:(y + 1) * width]) for y in range(height)]
    return width, height, count, transparent, palette, rows


def pillow_rows(path):
    try:
        im = Image.open(path)
        im.load()
    except Exception:  # Pillow refuses the file
        return None
    w, h = im.size
    return w, h, [[1 if im.getpixel((x, y)) else 0 for x in range(w)] for y in range(h)]


def hex_pair_value(pair, previous):
    """The two characters after an x, read the way "%x" reads them."""
    s = pair.lstrip(" \t\n\v\f\r")
    sign = 1
    if s[:1] in ("+", "-"):
        sign = -1 if s[0] == "-" else 1
        s = s[1:]
    digits = ""
    for c in s:
        if c not in HEX_DIGITS:
            break
        digits += c
    if not digits:
        return previous
    return (sign * int(digits, 16)) & 0xFF


def render(data_bytes, width, height):
    per_row = (width + 7) // 8
    rows = []
    for y in range(height):
        row_bytes = data_bytes[y * per_row:(y + 1) * per_row]
        rows.append([(row_bytes[x // 8] >> (x % 8)) & 1 for x in range(width)])
    return rows


def expected_with_stray_bytes(text, width, height):
    """Rows our reader must give, or None when the file holds no stray x."""
    lines = text.split("\n", 3)
    if len(lines) < 4:
        return None, 0
    after_line3 = lines[3]
    brace = after_line3.find("{")
    if brace < 0:
        return None, 0
    prefix = after_line3[:brace]
    stray = []
    previous = 0
    i = prefix.find("x")
    while i >= 0:
        previous = hex_pair_value(prefix[i + 1:i + 3], previous)
        stray.append(previous)
        i = prefix.find("x", i + 3)
    if not stray:
        return None, 0
    data = [int(h, 16) for h in re.findall(r"0x([0-9a-fA-F]{1,2})", after_line3[brace:])]
    return (render(data, width, height), render(stray + data, width, height)), len(stray)


def first_difference(a, b):
    for y, (ra, rb) in enumerate(zip(a, b)):
        for x, (pa, pb) in enumerate(zip(ra, rb)):
            if pa != pb:
                return "(%d, %d): ours %d, expected %d" % (x, y, pa, pb)
    return None


def check(tool, path):
    name = os.path.basename(path)
    ours = subprocess.run([tool, "xbm", path], capture_output=True)
    theirs = pillow_rows(path)
    if ours.returncode != 0 and theirs is None:
        return True, "%s: refused by both" % name
    if ours.returncode != 0:
        return False, "%s: our reader refused it (%s), Pillow read %d x %d" % (
            name, ours.stderr.decode().strip(), theirs[0], theirs[1])
    try:
        width, height, count, transparent, palette, rows = parse_native(ours.stdout)
    except ValueError as e:
        return False, "%s: bad native output: %s" % (name, e)
    if theirs is None:
        return False, "%s: Pillow refused it, our reader gave %d x %d" % (name, width, height)
    if (width, height) != theirs[:2]:
        return False, "%s: size %d x %d, Pillow %d x %d" % (name, width, height, theirs[0], theirs[1])
    if count != 2 or transparent != 257 or palette[0] != (255, 255, 255) or palette[1] != (0, 0, 0) \
            or any(p != (0, 0, 0) for p in palette[2:]):
        return False, "%s: palette or header wrong (count %d, transparent %d)" % (name, count, transparent)

    back = subprocess.run([tool, "native"], input=ours.stdout, capture_output=True)
    if back.returncode != 0 or back.stdout != ours.stdout:
        return False, "%s: native file does not survive a read and a write" % name

    with open(path, encoding="latin-1") as f:
        text = f.read()
    quirk, stray = expected_with_stray_bytes(text, width, height)
    if quirk is None:
        diff = first_difference(rows, theirs[2])
        if diff:
            return False, "%s: differs from Pillow at %s" % (name, diff)
        return True, "%s: %d x %d identical" % (name, width, height)
    plain, shifted = quirk
    diff = first_difference(plain, theirs[2])
    if diff:
        return False, "%s: its hex bytes do not give Pillow's picture at %s" % (name, diff)
    diff = first_difference(rows, shifted)
    if diff:
        return False, "%s: differs from the expected shifted picture at %s" % (name, diff)
    return True, "%s: %d x %d as expected, Pillow's bytes behind %d stray byte(s) from the declaration" % (
        name, width, height, stray)


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    if not os.path.isdir(folder):
        print("no bitmaps in %s (is the xbitmaps package installed?)" % folder)
        return 1
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
    files = [f for f in files if os.path.isfile(f)]
    if not files:
        print("no bitmaps in %s" % folder)
        return 1
    failures = 0
    for path in files:
        ok, line = check(tool, path)
        print(("ok   " if ok else "FAIL ") + line)
        failures += not ok
    print("%d bitmaps, %d failures" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
