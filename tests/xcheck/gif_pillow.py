#!/usr/bin/env python3
"""Cross-checks of the GIF codecs against Pillow and giflib's gif2rgb.

(a) every picture gif_tool writes decodes in Pillow (and in gif2rgb, where
    installed) to exactly the palette indices and colours gif_tool dumped;
(b) GIFs that Pillow writes (plain, interlaced, transparent, with local colour
    tables, with several frames, re-cut into one-byte sub-blocks) read with our
    reader to the indices and colours Pillow gives for their first frame.

usage: gif_pillow.py GIF_TOOL
Prints one line per check and exits 1 on any mismatch.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xcheck_dump import Dump  # noqa: E402

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="gif_pillow.")
failures = []


def report(name, problems):
    if problems:
        failures.append(name)
        print("FAIL %s: %s" % (name, "; ".join(problems[:5])))
    else:
        print("ok   %s" % name)


def pillow_first_frame(path):
    """Size, indices, per-index colours and transparency as Pillow reads them."""
    im = Image.open(path)
    im.seek(0)
    im.load()
    if im.mode not in ("P", "L"):
        raise ValueError("Pillow gave mode %s" % im.mode)
    indices = im.tobytes()
    flat = im.getpalette() if im.mode == "P" else None
    if flat is None:  # greyscale: index i is (i, i, i)
        flat = [v for i in range(256) for v in (i, i, i)]
    palette = [tuple(flat[3 * i:3 * i + 3]) for i in range(len(flat) // 3)]
    return im.size, indices, palette, im.info.get("transparency")


def gif_blocks(data):
    """The positions of a GIF's parts: screen flags, global table span, and for
    each image its descriptor offset and data span (code size to terminator)."""
    pos = 13
    flags = data[10]
    gct = (pos, pos + (3 << ((flags & 7) + 1)) if flags & 0x80 else pos)
    pos = gct[1]
    images = []
    while data[pos] != 0x3B:
        if data[pos] == 0x21:
            pos += 2
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
        elif data[pos] == 0x2C:
            desc = pos
            pos += 10
            if data[desc + 9] & 0x80:
                pos += 3 << ((data[desc + 9] & 7) + 1)
            start = pos
            pos += 1
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            images.append((desc, start, pos))
        else:
            raise ValueError("unexpected byte %02X at %d" % (data[pos], pos))
    return gct, images


def compare(expected, got):
    """expected/got: (size, indices, colour of index i, transparent)."""
    (esize, eidx, epal, etr), (gsize, gidx, gpal, gtr) = expected, got
    problems = []
    if esize != gsize:
        return ["size %s, expected %s" % (gsize, esize)]
    if eidx != gidx:
        at = next(i for i in range(len(eidx)) if eidx[i] != gidx[i])
        problems.append("first index difference at pixel (%d, %d): %d, expected %d"
                        % (at % esize[0], at // esize[0], gidx[at], eidx[at]))
    for i in sorted(set(eidx)):
        if i >= len(gpal) or epal[i] != gpal[i]:
            problems.append("colour of index %d: %s, expected %s"
                            % (i, gpal[i] if i < len(gpal) else None, epal[i]))
    if etr != gtr:
        problems.append("transparent %s, expected %s" % (gtr, etr))
    return problems


def dump_as_expected(d):
    return ((d.width, d.height), d.pixels, d.palette,
            d.transparent & 0xFF if d.transparent >= 0 else None)


# ---- (a) what we write, read by Pillow and gif2rgb --------------------------

gif2rgb = shutil.which("gif2rgb")
cases = subprocess.run([tool, "cases"], check=True, capture_output=True, text=True).stdout.split()
for name in cases:
    gif = os.path.join(work, name + ".gif")
    dmp = os.path.join(work, name + ".dump")
    subprocess.run([tool, "write", name, gif, dmp], check=True)
    d = Dump(dmp)
    try:
        problems = compare(dump_as_expected(d), pillow_first_frame(gif))
    except Exception as e:  # Pillow refused the file
        problems = ["Pillow: %r" % e]
    with open(gif, "rb") as f:
        data = f.read()
    _, images = gif_blocks(data)
    if bool(data[images[0][0] + 9] & 0x40) != bool(d.interlace):
        problems.append("interlace flag")
    if name.startswith("palette256"):  # every colour of the palette, used or not
        try:
            got = pillow_first_frame(gif)[2]
            if got[:256] != d.palette[:256]:
                problems.append("%d palette entries came through, not all 256"
                                % next(i for i in range(256) if i >= len(got) or got[i] != d.palette[i]))
        except Exception as e:
            problems.append("Pillow: %r" % e)
    report("pillow reads ours: " + name, problems)

    if gif2rgb:
        rgb = os.path.join(work, name + ".rgb")
        run = subprocess.run([gif2rgb, "-1", "-o", rgb, gif], capture_output=True)
        problems = []
        if run.returncode != 0:
            problems.append("gif2rgb failed: %s" % run.stderr.decode(errors="replace").strip())
        else:
            with open(rgb, "rb") as f:
                got = f.read()
            want = b"".join(bytes(d.palette[i]) for i in d.pixels)
            if got != want:
                at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                          min(len(got), len(want)))
                problems.append("RGB differs from byte %d (%d bytes, expected %d)"
                                % (at, len(got), len(want)))
        report("gif2rgb reads ours: " + name, problems)

# ---- (b) what Pillow writes, read by us ------------------------------------

rng = random.Random(5)


def random_p(w, h, colours):
    im = Image.new("P", (w, h))
    im.putpalette([rng.randrange(256) for _ in range(3 * colours)])
    im.putdata([rng.randrange(colours) for _ in range(w * h)])
    return im


def drawing(w, h, colours):
    im = Image.new("P", (w, h))
    im.putpalette([(37 * i + k * 91) % 256 for i in range(colours) for k in range(3)])
    im.putdata([((x // 7) ^ (y // 5)) % colours for y in range(h) for x in range(w)])
    return im


def saved(im, **options):
    b = io.BytesIO()
    im.save(b, "GIF", **options)
    return b.getvalue()


def global_to_local(data):
    """The same file with the global colour table moved into the first image."""
    (gs, ge), images = gif_blocks(data)
    if ge == gs:
        raise ValueError("no global table")
    table, bits = data[gs:ge], data[10] & 7
    desc = images[0][0] - (ge - gs)
    out = bytearray(data[:10] + bytes([data[10] & 0x70]) + data[11:13] + data[ge:])
    out[desc + 9] |= 0x80 | bits
    return bytes(out[:desc + 10] + table + out[desc + 10:])


def one_byte_blocks(data):
    """The same file with the first image's data in sub-blocks of one byte."""
    _, images = gif_blocks(data)
    _, start, end = images[0]
    payload, pos = bytearray(), start + 1
    while data[pos]:
        payload += data[pos + 1:pos + 1 + data[pos]]
        pos += data[pos] + 1
    blocks = b"".join(bytes([1, b]) for b in payload)
    return data[:start + 1] + blocks + b"\x00" + data[end:]


def interlaced_flag(data):
    _, images = gif_blocks(data)
    return bool(data[images[0][0] + 9] & 0x40)


frames = [random_p(61, 47, 200), drawing(61, 47, 16), random_p(61, 47, 5)]
pillow_files = {
    "plain 256 colours": saved(random_p(97, 61, 256), interlace=False),
    "plain 16-colour drawing": saved(drawing(128, 96, 16), interlace=False),
    "two colours": saved(random_p(50, 3, 2)),
    "1x1": saved(random_p(1, 1, 2)),
    "tall strip": saved(random_p(1, 700, 40)),
    "interlaced": saved(random_p(90, 70, 64), interlace=True),
    "interlaced drawing": saved(drawing(300, 201, 16), interlace=True),
    "transparent": saved(random_p(40, 30, 20), transparency=7),
    "several frames": saved(frames[0], save_all=True, append_images=frames[1:]),
    "several frames, transparent": saved(frames[1], save_all=True, append_images=[frames[0]],
                                         transparency=3),
}
pillow_files["local colour table"] = global_to_local(pillow_files["plain 16-colour drawing"])
pillow_files["local colour table, several frames"] = global_to_local(pillow_files["several frames"])
pillow_files["one-byte sub-blocks"] = one_byte_blocks(pillow_files["plain 256 colours"])
if not interlaced_flag(pillow_files["interlaced"]):
    failures.append("setup")
    print("FAIL setup: Pillow did not write an interlaced file")

for name, data in pillow_files.items():
    gif = os.path.join(work, "pillow-%s.gif" % name.replace(" ", "_").replace(",", ""))
    dmp = gif[:-4] + ".dump"
    with open(gif, "wb") as f:
        f.write(data)
    expected = pillow_first_frame(gif)
    run = subprocess.run([tool, "read", gif, dmp])
    if run.returncode != 0:
        report("we read Pillow's: " + name, ["our reader gave no image (exit %d)" % run.returncode])
        continue
    d = Dump(dmp)
    problems = compare(expected, dump_as_expected(d))
    if bool(d.interlace) != interlaced_flag(data):
        problems.append("interlace %d" % d.interlace)
    report("we read Pillow's: " + name, problems)

shutil.rmtree(work)
if failures:
    print("%d check(s) failed: %s" % (len(failures), ", ".join(failures)))
    sys.exit(1)
print("all GIF cross-checks passed")
