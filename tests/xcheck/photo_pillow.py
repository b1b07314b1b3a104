#!/usr/bin/env python3
"""Cross-checks of the JPEG and WebP readers and of resampling against Pillow.

The photos are scikit-image's samples as Debian installs them (python3-skimage):
astronaut and rocket (public domain, NASA and SpaceX), coffee and chelsea (CC0).
Each is written by Pillow (libjpeg-turbo, libwebp) in the forms the readers
take, and then:

(a) JPEG: YCbCr 4:2:0 and 4:4:4, progressive, greyscale, CMYK (Adobe) and an
    arithmetic-coded file (cjpeg) decode, before quantising, to exactly
    Pillow's RGB pixels;
(b) orientations 1-8 (an Exif APP1 segment) give exactly Pillow's
    ImageOps.exif_transpose, and orient 0 the stored pixels;
(c) the decoder's own shrinking for a fit box gives exactly Pillow's draft()
    at the same scale;
(d) WebP: lossy, lossless, with alpha (colour compared where alpha > 0) and
    the first frame of an animation decode exactly as Pillow decodes them;
(e) fit: the fitted truecolour picture (DCT-scaled decode, Lanczos 3 in linear
    light) is within a PSNR bound of Pillow's Lanczos of the full decode in
    RGB, and of the same Lanczos done in linear light;
(f) resampled: a 256-colour image resampled with lanczos3, triangle and box is
    within a PSNR bound of Pillow's LANCZOS, BILINEAR and BOX of its RGB
    pixels at the same size, reduced and enlarged.

usage: photo_pillow.py PHOTO_TOOL
Prints one line per check and exits 1 on any mismatch.
"""
import io
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageOps

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="photo_pillow.")
failures = []
data_dir = "/usr/lib/python3/dist-packages/skimage/data"
names = ["astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg"]


def report(name, problems, note=""):
    if problems:
        failures.append(name)
        print("FAIL %s: %s" % (name, "; ".join(problems[:5])))
    else:
        print("ok   %s%s" % (name, note))


def run(*args):
    out = subprocess.run([tool] + [str(a) for a in args], check=True, capture_output=True).stdout
    head, _, body = out.partition(b"\n")
    w, h = map(int, head.split())
    return np.frombuffer(body, dtype=np.uint8).reshape(h, w, 4)


def save(im, name, fmt, **kw):
    path = os.path.join(work, name)
    im.save(path, fmt, **kw)
    return path


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def to_linear(a):
    v = a.astype(np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def to_srgb(v):
    v = np.clip(v, 0.0, 1.0)
    s = np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)
    return np.clip(np.round(s * 255.0), 0, 255).astype(np.uint8)


def linear_lanczos(rgb, size):
    """Pillow's Lanczos on each channel in linear light (mode F)."""
    lin = to_linear(np.asarray(rgb))
    chans = [np.asarray(Image.fromarray(lin[:, :, c].astype(np.float32), "F").resize(size, Image.LANCZOS))
             for c in range(3)]
    return to_srgb(np.dstack(chans))


def same(ours, theirs, what):
    if ours.shape != theirs.shape:
        return ["%s: size %s, Pillow %s" % (what, ours.shape[1::-1], theirs.shape[1::-1])]
    d = np.abs(ours.astype(int) - theirs.astype(int))
    if d.max():
        return ["%s: %d pixels differ, by up to %d" % (what, int((d.max(axis=2) > 0).sum()), int(d.max()))]
    return []


photos = {}
for n in names:
    path = os.path.join(data_dir, n)
    if not os.path.exists(path):
        print("FAIL the sample photo %s is missing: bash tools/install-deps.sh test installs python3-skimage" % path)
        sys.exit(1)
    photos[n.split(".")[0]] = Image.open(path).convert("RGB")

# (a) JPEG forms, decoded exactly as Pillow decodes them.
for key, im in photos.items():
    problems = []
    forms = [
        ("ycc420", im, dict(quality=90)),
        ("ycc444", im, dict(quality=95, subsampling=0)),
        ("progressive", im, dict(quality=85, progressive=True)),
        ("grey", im.convert("L"), dict(quality=90)),
        ("cmyk", im.convert("CMYK"), dict(quality=90)),
    ]
    for form, src, kw in forms:
        path = save(src, "%s-%s.jpg" % (key, form), "JPEG", **kw)
        ours = run("decode", "jpeg", path, 0, 0, 0)
        if ours[:, :, 3].min() != 255:
            problems.append("%s: alpha not 255" % form)
        problems += same(ours[:, :, :3], np.asarray(Image.open(path).convert("RGB")), form)
    ppm = save(im, key + ".ppm", "PPM")
    arith = os.path.join(work, key + "-arith.jpg")
    with open(arith, "wb") as f:
        subprocess.run(["cjpeg", "-quality", "85", "-arithmetic", ppm], check=True, stdout=f)
    problems += same(run("decode", "jpeg", arith, 0, 0, 0)[:, :, :3],
                     np.asarray(Image.open(arith).convert("RGB")), "arithmetic")
    report("jpeg decode %s (4:2:0, 4:4:4, progressive, grey, CMYK, arithmetic)" % key, problems)

# (b) orientations.
im = photos["chelsea"].crop((0, 0, 301, 200))
problems = []
for o in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = o
    path = save(im, "orient%d.jpg" % o, "JPEG", quality=90, exif=exif.tobytes())
    pil = Image.open(path)
    stored = np.asarray(pil.convert("RGB"))
    shown = np.asarray(ImageOps.exif_transpose(pil).convert("RGB"))
    problems += same(run("decode", "jpeg", path, 1, 0, 0)[:, :, :3], shown, "orientation %d" % o)
    problems += same(run("decode", "jpeg", path, 0, 0, 0)[:, :, :3], stored, "orientation %d kept" % o)
report("jpeg orientations 1-8 (Exif), applied and kept", problems)

# (c) DCT scaling against Pillow's draft.
problems = []
for key, im in photos.items():
    path = save(im, key + "-draft.jpg", "JPEG", quality=90)
    w, h = im.size
    for denom in (2, 4, 8):
        fit = (w // denom // 4, h // denom // 4)  # the decoder leaves four times the fit: 1/denom
        ours = run("decode", "jpeg", path, 0, fit[0], fit[1])
        pil = Image.open(path)
        pil.draft("RGB", (4 * fit[0], 4 * fit[1]))
        theirs = np.asarray(pil.convert("RGB"))
        problems += same(ours[:, :, :3], theirs, "%s at 1/%d" % (key, denom))
report("jpeg DCT scaling for fit = Pillow's draft (1/2, 1/4, 1/8)", problems)

# (d) WebP.
for key, im in photos.items():
    problems = []
    rgba = im.convert("RGBA")
    alpha = Image.linear_gradient("L").resize(im.size)
    rgba.putalpha(alpha.point(lambda v: 0 if v < 40 else v))
    frames = [im, im.transpose(Image.FLIP_LEFT_RIGHT)]
    forms = [
        ("lossy", im, dict(quality=80)),
        ("lossless", im, dict(lossless=True)),
        ("alpha-lossy", rgba, dict(quality=80)),
        ("alpha-lossless", rgba, dict(lossless=True)),
        ("animated", frames[0], dict(save_all=True, append_images=frames[1:], duration=50, quality=80)),
    ]
    for form, src, kw in forms:
        path = save(src, "%s-%s.webp" % (key, form), "WEBP", **kw)
        ours = run("decode", "webp", path, 0, 0, 0)
        theirs = np.asarray(Image.open(path).convert("RGBA"))
        if ours.shape != theirs.shape:
            problems.append("%s: size differs" % form)
            continue
        if not np.array_equal(ours[:, :, 3], theirs[:, :, 3]):
            problems.append("%s: alpha differs" % form)
        seen = theirs[:, :, 3] > 0
        problems += same(ours[:, :, :3][seen][None], theirs[:, :, :3][seen][None], form)
    report("webp decode %s (lossy, lossless, alpha, first frame)" % key, problems)

# (e) fit against Pillow's Lanczos of the full decode.
problems = []
notes = []
for key, im in photos.items():
    for fmt, kind in (("JPEG", "jpeg"), ("WEBP", "webp")):
        path = save(im, key + "-fit." + kind, fmt, quality=90)
        full = Image.open(path).convert("RGB")
        for box in ((200, 150), (97, 64)):
            ours = run("fit", kind, path, 0, box[0], box[1])[:, :, :3]
            size = (ours.shape[1], ours.shape[0])
            expect = full.copy()
            expect.thumbnail(box, Image.LANCZOS, reducing_gap=None)
            if size != expect.size:
                problems.append("%s %s %s: size %s, Pillow's thumbnail %s" % (key, kind, box, size, expect.size))
                continue
            p_rgb = psnr(ours, np.asarray(full.resize(size, Image.LANCZOS)))
            p_lin = psnr(ours, linear_lanczos(full, size))
            notes.append("%.1f/%.1f" % (p_rgb, p_lin))
            if p_rgb < 27.0 or p_lin < 40.0:
                problems.append("%s %s %s: PSNR %.1f dB (RGB Lanczos), %.1f dB (linear)" % (key, kind, box, p_rgb, p_lin))
report("fit within a box: PSNR against Pillow's Lanczos (RGB >= 27 dB, linear >= 40 dB)", problems,
       " [" + " ".join(notes) + "]")

# (f) resampled palette images against Pillow's filters in RGB.
problems = []
notes = []
pal = photos["astronaut"].quantize(256).convert("RGB")
path = save(pal.quantize(256, dither=Image.NONE), "palette.png", "PNG")
rgb = Image.open(path).convert("RGB")
for fid, fname, pfilter in ((3, "lanczos3", Image.LANCZOS), (2, "triangle", Image.BILINEAR), (1, "box", Image.BOX)):
    for size in ((160, 120), (700, 650)):
        ours = run("resampled", path, size[0], size[1], fid, 256)[:, :, :3]
        p_rgb = psnr(ours, np.asarray(rgb.resize(size, pfilter)))
        notes.append("%s %dx%d %.1f" % (fname, size[0], size[1], p_rgb))
        if p_rgb < 28.0:
            problems.append("%s to %s: PSNR %.1f dB" % (fname, size, p_rgb))
report("resampled: PSNR against Pillow's filters in RGB >= 28 dB", problems, " [" + ", ".join(notes) + "]")

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all photo checks passed")
