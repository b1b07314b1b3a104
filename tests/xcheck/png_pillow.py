#!/usr/bin/env python3
"""Cross-checks of the PNG codecs against pngcheck, Pillow and libpng.

(a) every picture png_tool writes (depths 1/2/4/8, transparent, Adam7, 1 x 1,
    1 x 4096, 4096 x 1, random 256 colours) passes pngcheck, has the bit depth,
    PLTE and tRNS the writer promises, and decodes in Pillow to exactly the
    indices and palette png_tool dumped;
(b) PNGs that Pillow and libpng (netpbm's pnmtopng) write, in every colour type,
    bit depth and interlace, read with our reader to what Pillow reads: palette
    files to the same indices and palette, the others to the same colours where
    they hold at most 256, and above that with no more error than Pillow's own
    median cut, the same way on every read.

usage: png_pillow.py PNG_TOOL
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
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xcheck_dump import Dump  # noqa: E402

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="png_pillow.")
failures = []


def report(name, problems):
    if problems:
        failures.append(name)
        print("FAIL %s: %s" % (name, "; ".join(problems[:5])))
    else:
        print("ok   %s" % name)


def chunks(data):
    pos, out = 8, []
    while pos + 12 <= len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        out.append((data[pos + 4:pos + 8].decode("latin-1"), data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return out


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


# ---- (a) our files, judged by pngcheck and Pillow ----------------------------
cases = subprocess.check_output([tool, "cases"]).decode().split()
for case in cases:
    png, dump = "%s/%s.png" % (work, case), "%s/%s.dump" % (work, case)
    problems = []
    if run(tool, "write", case, png, dump).returncode != 0:
        report("write " + case, ["png_tool write failed"])
        continue
    d = Dump(dump)
    checked = run("pngcheck", "-q", png)
    if checked.returncode != 0:
        problems.append("pngcheck: " + checked.stdout.decode(errors="replace").strip())
    data = open(png, "rb").read()
    parts = chunks(data)
    types = [t for t, _ in parts]
    highest = max(d.pixels) if d.pixels else 0
    entries = max(d.colors_total, highest + 1, d.transparent + 1)
    depth = 1 if entries <= 2 else 2 if entries <= 4 else 4 if entries <= 16 else 8
    ihdr = parts[0][1]
    if ihdr[8] != depth or ihdr[9] != 3 or ihdr[12] != d.interlace:
        problems.append("IHDR depth %d type %d interlace %d" % (ihdr[8], ihdr[9], ihdr[12]))
    plte = dict(parts).get("PLTE", b"")
    if len(plte) != 3 * entries:
        problems.append("PLTE of %d entries, not %d" % (len(plte) // 3, entries))
    if d.transparent >= 0:
        if dict(parts).get("tRNS") != b"\xff" * d.transparent + b"\x00":
            problems.append("tRNS %r" % dict(parts).get("tRNS"))
    elif "tRNS" in types:
        problems.append("tRNS without a transparent colour")
    im = Image.open(png)
    im.load()
    if im.mode != "P" or im.size != (d.width, d.height):
        problems.append("Pillow: mode %s size %s" % (im.mode, im.size))
    elif im.tobytes() != d.pixels:
        problems.append("Pillow's indices differ")
    else:
        flat = im.getpalette()
        for i in range(entries):
            if tuple(flat[3 * i:3 * i + 3]) != d.palette[i]:
                problems.append("palette entry %d: Pillow %s, ours %s" % (i, flat[3 * i:3 * i + 3], d.palette[i]))
                break
    report("write %s (%dx%d, depth %d)" % (case, d.width, d.height, depth), problems)


# ---- (b) files of other writers, read here -------------------------------------
def expected_colours(path):
    """Per pixel (r, g, b), or None for fully transparent, as Pillow reads the file;
    16-bit samples by their high byte."""
    im = Image.open(path)
    im.load()
    if im.mode in ("I;16", "I;16B", "I"):
        values = list(im.getdata())
        return [(v >> 8,) * 3 for v in values], im.size
    if im.mode == "P" or im.mode == "L" and "transparency" in im.info or im.mode == "RGB" and "transparency" in im.info:
        im = im.convert("RGBA")
    if im.mode in ("RGBA", "LA"):
        rgba = im.convert("RGBA")
        return [None if p[3] == 0 else p[:3] for p in rgba.getdata()], im.size
    return [p[:3] for p in im.convert("RGB").getdata()], im.size


def check_reference(name, path):
    dump = path + ".dump"
    problems = []
    head = open(path, "rb").read(29)
    name += " [colour type %d, %d bits%s]" % (head[25], head[24], ", Adam7" if head[28] else "")
    if run(tool, "read", path, dump).returncode != 0:
        report("read " + name, ["our reader refused it"])
        return
    d = Dump(dump)
    src = Image.open(path)
    src.load()
    if (d.width, d.height) != src.size:
        problems.append("size %dx%d" % (d.width, d.height))
    elif src.mode == "P":
        # palette files: the very indices and palette
        if src.tobytes() != d.pixels:
            problems.append("indices differ")
        flat = src.getpalette()
        n = len(flat) // 3
        if d.colors_total != n:
            problems.append("colorsTotal %d, PLTE %d" % (d.colors_total, n))
        for i in range(min(n, d.colors_total)):
            if tuple(flat[3 * i:3 * i + 3]) != d.palette[i]:
                problems.append("palette entry %d" % i)
                break
        t = src.info.get("transparency")
        first_clear = t if isinstance(t, int) else (t.find(b"\x00") if isinstance(t, bytes) else -1)
        if first_clear != d.transparent:
            problems.append("transparent %d, expected %d" % (d.transparent, first_clear))
    else:
        want, _ = expected_colours(path)
        got = [None if i == d.transparent else d.palette[i] for i in d.pixels]
        distinct = len(set(want))
        if distinct <= 256:
            bad = [k for k in range(len(want)) if want[k] != got[k]]
            if bad:
                k = bad[0]
                problems.append("%d pixels differ, first (%d,%d): %s, not %s"
                                % (len(bad), k % d.width, k // d.width, got[k], want[k]))
        else:
            if d.colors_total > 256:
                problems.append("%d colours" % d.colors_total)
            err = 0
            for w, g in zip(want, got):
                if (w is None) != (g is None):
                    problems.append("transparency differs")
                    break
                if w is not None:
                    err += sum((a - b) ** 2 for a, b in zip(w, g))
            mse = err / len(want)
            # the bound: Pillow's own median cut (no dithering) of the same colours,
            # with a little room (it has other ways to break ties)
            ref = Image.new("RGB", src.size)
            ref.putdata([w or (0, 0, 0) for w in want])
            cut = ref.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).convert("RGB")
            bound = sum(sum((a - b) ** 2 for a, b in zip(p, q)) for p, q in zip(ref.getdata(), cut.getdata())) / len(want)
            if mse > max(1.25 * bound, bound + 2):
                problems.append("mean squared error %.2f, Pillow's median cut %.2f" % (mse, bound))
            again = path + ".again"
            run(tool, "read", path, again)
            if open(again, "rb").read() != open(dump, "rb").read():
                problems.append("a second read differs")
            name += " (%d colours, mean squared error %.2f, Pillow's median cut %.2f)" % (distinct, mse, bound)
    report("read " + name, problems)


rng = random.Random(12)
W, H = 29, 19


def gradient(w, h):
    return [((x * 255) // (w - 1), (y * 255) // (h - 1), ((x + y) * 97) % 256) for y in range(h) for x in range(w)]


few = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(40)]
few_pixels = [few[rng.randrange(40)] for _ in range(W * H)]
refs = []


def pillow(name, im, **kw):
    path = "%s/pillow-%s.png" % (work, name)
    im.save(path, "PNG", **kw)
    refs.append(("Pillow " + name, path))


for bits, colours in ((1, 2), (2, 4), (4, 16), (8, 256)):
    p = Image.new("P", (W, H))
    p.putpalette([rng.randrange(256) for _ in range(3 * colours)])
    p.putdata([rng.randrange(colours) for _ in range(W * H)])
    pillow("P-%dbit" % bits, p, bits=bits)
    if bits == 4:
        pillow("P-4bit-transparency", p, bits=4, transparency=bytes([255, 90, 0, 0]))
rgb = Image.new("RGB", (W, H))
rgb.putdata(few_pixels)
pillow("RGB-40-colours", rgb)
pillow("L", rgb.convert("L"))
pillow("1", rgb.convert("1"))
rgba = rgb.convert("RGBA")
rgba.putdata([p + ((0, 128, 255)[i % 3],) for i, p in enumerate(few_pixels)])
pillow("RGBA", rgba)
pillow("LA", rgba.convert("LA"))
many = Image.new("RGB", (64, 64))
many.putdata(gradient(64, 64))
pillow("RGB-many-colours", many)
grey16 = Image.new("I;16", (W, H))
grey16.putdata([(i * 2027) % 65536 for i in range(W * H)])
pillow("I16", grey16)

# libpng, through netpbm's pnmtopng: truecolour (forced), 16-bit grey and
# colour, alpha, palette, each plain and Adam7
if shutil.which("pnmtopng"):
    def pnm(path, w, h, maxval, channels, values):
        magic = b"P6" if channels == 3 else b"P5"
        fmt = ">H" if maxval > 255 else "B"
        body = b"".join(struct.pack(fmt, v) for v in values)
        with open(path, "wb") as f:
            f.write(b"%s\n%d %d\n%d\n" % (magic, w, h, maxval) + body)

    base = "%s/src" % work
    pnm(base + "-few.ppm", W, H, 255, 3, [c for p in few_pixels for c in p])
    pnm(base + "-many.ppm", 64, 64, 255, 3, [c for p in gradient(64, 64) for c in p])
    pnm(base + "-grey16.pgm", W, H, 65535, 1, [(i * 2027) % 65536 for i in range(W * H)])
    pnm(base + "-rgb16.ppm", W, H, 65535, 3, [(i * 40503) % 65536 for i in range(3 * W * H)])
    pnm(base + "-alpha.pgm", W, H, 255, 1, [(0, 255, 128)[i % 3] for i in range(W * H)])
    pnm(base + "-alpha16.pgm", W, H, 65535, 1, [(0, 65535, 30000)[i % 3] for i in range(W * H)])
    pnm(base + "-grey4.pgm", W, H, 15, 1, [(i * 7) % 16 for i in range(W * H)])
    pnm(base + "-grey2.pgm", W, H, 3, 1, [(i * 5) % 4 for i in range(W * H)])
    pnm(base + "-grey8.pgm", W, H, 255, 1, [(i * 37) % 256 for i in range(W * H)])
    pnm(base + "-three.ppm", W, H, 255, 3, [c for i in range(W * H) for c in few[i % 3]])
    pnm(base + "-twelve.ppm", W, H, 255, 3, [c for i in range(W * H) for c in few[(i * 5) % 12]])
    pnm(base + "-grey16b.pgm", W, H, 65535, 1, [(i * 3001) % 65536 for i in range(W * H)])
    with open(base + "-bits.pbm", "wb") as f:
        f.write(b"P4\n%d %d\n" % (W, H) + bytes(rng.randrange(256) for _ in range(((W + 7) // 8) * H)))
    jobs = [
        ("palette", base + "-few.ppm", []),
        ("truecolour", base + "-few.ppm", ["-force"]),
        ("truecolour-many-colours", base + "-many.ppm", ["-force"]),
        ("grey16", base + "-grey16.pgm", []),
        ("rgb16", base + "-rgb16.ppm", []),
        ("rgba", base + "-few.ppm", ["-force", "-alpha", base + "-alpha.pgm"]),
        ("palette-transparent", base + "-few.ppm", ["-transparent", "rgb:%02x/%02x/%02x" % few[0]]),
        ("rgba16", base + "-rgb16.ppm", ["-alpha", base + "-alpha16.pgm"]),
        ("grey-alpha", base + "-grey8.pgm", ["-alpha", base + "-alpha.pgm"]),
        ("grey-alpha16", base + "-grey16b.pgm", ["-alpha", base + "-alpha16.pgm"]),
        ("palette-3-colours", base + "-three.ppm", []),
        ("palette-12-colours", base + "-twelve.ppm", []),
        ("grey1", base + "-bits.pbm", []),
        ("grey2", base + "-grey2.pgm", []),
        ("grey4", base + "-grey4.pgm", []),
        ("grey8", base + "-grey8.pgm", []),
    ]
    for name, src, opts in jobs:
        for interlace in (False, True):
            path = "%s/libpng-%s%s.png" % (work, name, "-adam7" if interlace else "")
            args = ["pnmtopng"] + opts + (["-interlace"] if interlace else []) + [src]
            with open(path, "wb") as out:
                if subprocess.run(args, stdout=out, stderr=subprocess.DEVNULL).returncode != 0:
                    report("pnmtopng " + name, ["pnmtopng failed"])
                    continue
            refs.append(("libpng %s%s" % (name, ", Adam7" if interlace else ""), path))
else:
    print("note: pnmtopng (netpbm) not installed, libpng-written files not checked")

for name, path in refs:
    check_reference(name, path)

shutil.rmtree(work, ignore_errors=True)
print("%d checks failed" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
