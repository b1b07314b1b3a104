#!/usr/bin/env python3
"""Cross-checks of the everyday operations and palette alpha against Pillow
and pngcheck.

(a) rotated by angles that are not quarter turns, against Pillow's
    rotate(-degrees, expand=True) of the same picture in RGBA (our angles go
    clockwise on the screen, Pillow's counter-clockwise): the canvas sizes are
    equal, and the PSNR over premultiplied RGBA is printed and bounded per
    filter (nearest against NEAREST, triangle against BILINEAR, lanczos3 and
    box against BICUBIC and NEAREST; Pillow blends in sRGB, we in linear
    light, so the filtered ones differ along edges of contrast); the triangle
    filter, before its colours go into a palette, against Pillow's BILINEAR
    turn done in linear light on float channels: the same values wherever
    both are opaque, and the source's area as the sum of alpha;
(b) quarter turns, mirrors, crops and duplicates equal Pillow's transpose and
    crop of the same picture exactly;
(c) PNGs with partial alpha that we write read in Pillow to the same indices,
    colours and alphas; Pillow's palette PNGs with partial alpha (its
    transparency bytes) read with our reader to what Pillow reads;
(d) pngcheck passes every file written above.

usage: ops_pillow.py OPS_TOOL
Prints one line per check and exits 1 on any mismatch.
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="ops_pillow.")
failures = []
passes = []
written = []


def report(name, problems):
    if problems:
        failures.append(name)
        print("FAIL %s: %s" % (name, "; ".join(problems[:5])))
    else:
        passes.append(name)
        print("ok   %s" % name)


def path(name):
    return os.path.join(work, name)


def ours(*args):
    subprocess.check_call([tool] + [str(a) for a in args])


def premultiplied(im):
    px = im.convert("RGBA").load()
    w, h = im.size
    out = []
    for y in range(h):
        for x in range(w):
            r, g, b, a = px[x, y]
            out.append((r * a / 255.0, g * a / 255.0, b * a / 255.0, float(a)))
    return out


def psnr(a, b):
    se = sum((p - q) ** 2 for u, v in zip(a, b) for p, q in zip(u, v))
    mse = se / (4.0 * len(a))
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def our_rgba(png):
    """Our reader's picture: per pixel (index, r, g, b, a)."""
    lines = subprocess.check_output([tool, "rgba", png]).decode().split("\n")
    w, h = map(int, lines[0].split())
    return (w, h), [tuple(map(int, l.split())) for l in lines[1:1 + w * h]]


def pillow_palette_rgba(png):
    """Pillow's reading of a palette PNG: per pixel (index, r, g, b, a)."""
    im = Image.open(png)
    im.load()
    assert im.mode == "P", im.mode
    pal = im.getpalette()
    trns = im.info.get("transparency", b"")
    if isinstance(trns, int):
        trns = bytes([255] * trns + [0])
    w, h = im.size
    px = im.load()
    out = []
    for y in range(h):
        for x in range(w):
            i = px[x, y]
            a = trns[i] if i < len(trns) else 255
            out.append((i, pal[3 * i], pal[3 * i + 1], pal[3 * i + 2], a))
    return im.size, out


# ---- (a) any angle ------------------------------------------------------------------
src = path("source.png")
ours("source", src)
written.append(src)
pillow_src = Image.open(src).convert("RGBA")
bounds = {"nearest": ("NEAREST", 35.0), "triangle": ("BILINEAR", 26.0),
          "lanczos3": ("BICUBIC", 25.0), "box": ("NEAREST", 33.0)}


def to_linear(c):
    v = c / 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def to_srgb(v):
    v = min(max(v, 0.0), 1.0)
    return int(round(255 * (12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055)))


def linear_bilinear(im, degrees):
    """Pillow's BILINEAR rotation done in linear light, premultiplied: each
    channel a float image, turned, then divided by the turned alpha."""
    rgba = im.convert("RGBA")
    w, h = rgba.size
    px = list(rgba.getdata())
    planes = []
    for k in range(3):
        f = Image.new("F", (w, h))
        f.putdata([to_linear(p[k]) * p[3] / 255.0 for p in px])
        planes.append(f)
    a = Image.new("F", (w, h))
    a.putdata([p[3] / 255.0 for p in px])
    planes.append(a)
    turned = [p.rotate(-degrees, resample=Image.BILINEAR, expand=True) for p in planes]
    data = [list(t.getdata()) for t in turned]
    out = Image.new("RGBA", turned[0].size)
    pixels = []
    for r, g, b, al in zip(*data):
        if al <= 0.5 / 255:
            pixels.append((0, 0, 0, 0))
        else:
            pixels.append((to_srgb(r / al), to_srgb(g / al), to_srgb(b / al), int(round(min(al, 1.0) * 255))))
    out.putdata(pixels)
    return out
for degrees in (7, 30, 45, -60, 100, 200.5):
    for name, (theirs, least) in bounds.items():
        out = path("rot_%s_%s.png" % (name, degrees))
        ours("rotate", src, degrees, name, out)
        written.append(out)
        mine = Image.open(out)
        want = pillow_src.rotate(-degrees, resample=getattr(Image, theirs), expand=True)
        problems = []
        if mine.size != want.size:
            problems.append("size %s, Pillow %s" % (mine.size, want.size))
        else:
            value = psnr(premultiplied(mine), premultiplied(want))
            print("     rotated(%s, %s) against Pillow's %s: PSNR %.1f dB" % (degrees, name, theirs, value))
            if value < least:
                problems.append("PSNR %.1f dB below %.1f" % (value, least))
        if name == "triangle" and not problems:
            # The resampling itself, before the palette: against Pillow's
            # bilinear turn done in linear light.
            raw = path("rot_%s.raw" % degrees)
            ours("rotate-rgba", src, degrees, "triangle", raw)
            with open(raw, "rb") as f:
                head = f.readline().split()
                rgba = Image.frombytes("RGBA", (int(head[0]), int(head[1])), f.read())
            reference = list(linear_bilinear(pillow_src, degrees).getdata())
            # Pillow's turn ends the picture where a pixel centre leaves it;
            # ours fades the edge over the kernel. So the inside (opaque in
            # both) is compared value for value, the edge by the area it
            # covers, which a turn keeps.
            before = list(rgba.getdata())
            inside = [k for k, (p, q) in enumerate(zip(before, reference)) if p[3] == 255 and q[3] == 255]
            value = psnr([before[k] for k in inside], [reference[k] for k in inside])
            print("     rotated(%s, triangle) before the palette against Pillow's BILINEAR in linear light,"
                  " %d opaque pixels: PSNR %.1f dB" % (degrees, len(inside), value))
            if value < 50.0:
                problems.append("PSNR before the palette %.1f dB below 50.0" % value)
            ours_cover = sum(p[3] for p in before) / 255.0
            their_cover = sum(p[3] for p in reference) / 255.0
            area = sum(p[3] for p in pillow_src.getdata()) / 255.0  # a turn keeps the area
            print("     coverage %.1f pixels, Pillow's %.1f, the source's %.1f" % (ours_cover, their_cover, area))
            if abs(ours_cover - area) > 0.005 * area:
                problems.append("coverage %.1f, not the source's %.1f" % (ours_cover, area))
            mine_rgba = list(mine.convert("RGBA").getdata())
            value = psnr([mine_rgba[k] for k in inside], [reference[k] for k in inside])
            print("     rotated(%s, triangle) in its palette, the same pixels: PSNR %.1f dB" % (degrees, value))
            if value < 30.0:
                problems.append("PSNR in the palette %.1f dB below 30.0" % value)
        report("rotated %s %s" % (degrees, name), problems)

# ---- (b) exact moves ----------------------------------------------------------------
pil_p = Image.open(src)
moves = {
    "rot90": pil_p.transpose(Image.ROTATE_270),   # Pillow's 270 is counter-clockwise 270: clockwise 90
    "rot180": pil_p.transpose(Image.ROTATE_180),
    "rot270": pil_p.transpose(Image.ROTATE_90),
    "flipped-h": pil_p.transpose(Image.FLIP_LEFT_RIGHT),
    "flipped-v": pil_p.transpose(Image.FLIP_TOP_BOTTOM),
    "duplicate": pil_p.copy(),
}
for name, want in moves.items():
    out = path("%s.png" % name)
    ours("op", src, name, out)
    written.append(out)
    mine = Image.open(out)
    problems = []
    if mine.size != want.size or list(mine.getdata()) != list(want.getdata()):
        problems.append("pixels differ")
    report(name, problems)
# Pillow's crop reads outside as 0; ours as the transparent index: compare inside.
out = path("crop.png")
ours("op", src, "crop", out)
written.append(out)
mine = Image.open(out)
transparent = Image.open(src).info["transparency"]
want = pil_p.crop((-3, 5, 37, 45))
problems = []
mp, wp = mine.load(), want.load()
for y in range(40):
    for x in range(40):
        inside = 0 <= x - 3 < pil_p.size[0] and 0 <= y + 5 < pil_p.size[1]
        expect = wp[x, y] if inside else transparent
        if mp[x, y] != expect:
            problems.append("(%d, %d): %d, not %d" % (x, y, mp[x, y], expect))
report("crop", problems)

# ---- (c) partial alpha both ways -----------------------------------------------------
for case in subprocess.check_output([tool, "alpha-cases"]).decode().split():
    out = path("alpha_%s.png" % case)
    ours("alpha", case, out)
    written.append(out)
    (size, mine), (psize, theirs) = our_rgba(out), pillow_palette_rgba(out)
    problems = []
    if size != psize:
        problems.append("size")
    for k, (m, t) in enumerate(zip(mine, theirs)):
        # The transparent index reads as alpha 0 in both; its colour is the slot's.
        if m != t:
            problems.append("pixel %d: ours %s, Pillow %s" % (k, m, t))
            break
    report("Pillow reads our %s" % case, problems)

rng = random.Random(25)
for n, (w, h) in enumerate(((1, 1), (17, 9), (64, 33))):
    colours = [rng.randrange(2, 257) for _ in range(1)][0]
    im = Image.new("P", (w, h))
    im.putpalette([rng.randrange(256) for _ in range(3 * colours)])
    im.putdata([rng.randrange(colours) for _ in range(w * h)])
    alphas = bytes(rng.choice((0, 255, rng.randrange(256))) for _ in range(rng.randrange(1, colours + 1)))
    png = path("pillow_%d.png" % n)
    im.save(png, transparency=alphas)
    (size, mine), (psize, theirs) = our_rgba(png), pillow_palette_rgba(png)
    problems = []
    for k, (m, t) in enumerate(zip(mine, theirs)):
        if m[0] != t[0] or m[4] != t[4] or (m[1:4] != t[1:4]):
            problems.append("pixel %d: ours %s, Pillow %s" % (k, m, t))
            break
    report("we read Pillow's %dx%d with %d alphas" % (w, h, len(alphas)), problems)

# ---- (d) pngcheck ---------------------------------------------------------------------
pngcheck = shutil.which("pngcheck")
if not pngcheck:
    report("pngcheck", ["pngcheck is not installed"])
else:
    bad = [f for f in written
           if subprocess.run([pngcheck, "-q", f], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode]
    report("pngcheck on %d files" % len(written), ["%s fails" % os.path.basename(f) for f in bad])

shutil.rmtree(work)
print("%d passed, %d failed" % (len(passes), len(failures)))
sys.exit(1 if failures else 0)
