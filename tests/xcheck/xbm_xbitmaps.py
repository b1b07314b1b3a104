#!/usr/bin/python3
"""Cross-check of the XBM reader (and the native writer and reader) against Pillow
and netpbm.

For every bitmap in the folder given (Debian's xbitmaps by default):
  * our reader turns it into a native file (xbm_tool xbm FILE); that file is
    parsed here from its layout: 7-byte header, 768-byte palette, pixels row by row;
  * Pillow decodes the same file, and so does netpbm's xbmtopbm;
  * our picture must agree with both pixel for pixel (a set bit is our index 1,
    black; a clear one our index 0, white), and the palette must be white, black;
  * the native file must come back byte for byte through our native reader and
    writer (xbm_tool native).

Files whose declaration is not on line 3 (xlogo11 has a blank third line) are
read like the others: the data begins after the declaration's brace. A file
whose first line is not a define (terminal, which opens with a comment block)
is refused by our reader and by Pillow; netpbm, which looks for the defines
anywhere, reads it, and that is reported, not counted as a failure.

Exit status 0 when everything agrees, 1 with details otherwise.
"""
import os
import subprocess
import sys

from PIL import Image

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


def netpbm_rows(path):
    """The picture as xbmtopbm reads it (1 = black), or None when it refuses the file."""
    done = subprocess.run(["xbmtopbm", path], capture_output=True)
    if done.returncode != 0:
        return None
    data = done.stdout
    fields = []
    i = 0
    while len(fields) < 3:  # P4, width, height, each after white space or a comment
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while j < len(data) and not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P4":
        raise ValueError("xbmtopbm wrote %r, not a raw PBM" % fields[0])
    w, h = int(fields[1]), int(fields[2])
    bits = data[i + 1:]
    per_row = (w + 7) // 8
    return w, h, [[(bits[y * per_row + x // 8] >> (7 - x % 8)) & 1 for x in range(w)] for y in range(h)]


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
    netpbm = netpbm_rows(path)
    if ours.returncode != 0 and theirs is None:
        note = " (netpbm reads it as %d x %d)" % netpbm[:2] if netpbm else ""
        return True, "%s: refused by us and Pillow%s" % (name, note)
    if ours.returncode != 0:
        return False, "%s: our reader refused it (%s), Pillow read %d x %d" % (
            name, ours.stderr.decode().strip(), theirs[0], theirs[1])
    try:
        width, height, count, transparent, palette, rows = parse_native(ours.stdout)
    except ValueError as e:
        return False, "%s: bad native output: %s" % (name, e)
    if theirs is None:
        return False, "%s: Pillow refused it, our reader gave %d x %d" % (name, width, height)
    if netpbm is None:
        return False, "%s: xbmtopbm refused it, our reader gave %d x %d" % (name, width, height)
    for who, other in (("Pillow", theirs), ("netpbm", netpbm)):
        if (width, height) != other[:2]:
            return False, "%s: size %d x %d, %s %d x %d" % (name, width, height, who, other[0], other[1])
    if count != 2 or transparent != 257 or palette[0] != (255, 255, 255) or palette[1] != (0, 0, 0) \
            or any(p != (0, 0, 0) for p in palette[2:]):
        return False, "%s: palette or header wrong (count %d, transparent %d)" % (name, count, transparent)

    back = subprocess.run([tool, "native"], input=ours.stdout, capture_output=True)
    if back.returncode != 0 or back.stdout != ours.stdout:
        return False, "%s: native file does not survive a read and a write" % name

    for who, other in (("Pillow", theirs), ("netpbm", netpbm)):
        diff = first_difference(rows, other[2])
        if diff:
            return False, "%s: differs from %s at %s" % (name, who, diff)
    return True, "%s: %d x %d identical to Pillow and netpbm" % (name, width, height)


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
