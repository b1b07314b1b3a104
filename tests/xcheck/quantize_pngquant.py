"""Our quantiser against pngquant on the photos of tests/data/photos.

Each photo, decoded to RGB by Pillow, is quantised to 256 colours without
dithering by ours (quantize_tool) and by `pngquant --nofs 256`; the PSNR of
each against the photo (over all pixels and channels) is printed with their
difference. Fails when ours is below pngquant's by more than 0.2 dB on
average or by more than 1 dB on any photo. Also checks, on every photo, that
ours keeps to 256 colours, gives the same pixels on a second run, and with
dithering gives a result no farther from the photo once both are slightly
blurred in linear light (as seen from a step away) than the undithered one.

usage: quantize_pngquant.py QUANTIZE_TOOL
"""
import glob
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageChops

MEAN_BOUND, WORST_BOUND = -0.2, -1.0


def psnr(a, b):
    hist = ImageChops.difference(a, b).histogram()
    se = sum(count * (v % 256) ** 2 for v, count in enumerate(hist))
    mse = se / (3 * a.size[0] * a.size[1])
    return 10 * math.log10(255 * 255 / mse) if mse else 99.0


def seen(im, sigma=1.5):
    """The picture as a viewer a step away sees it: linear light, each channel
    averaged over a Gaussian of the given sigma (edges repeated)."""
    v = np.asarray(im, dtype=np.float64) / 255
    v = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    r = int(math.ceil(3 * sigma))
    k = np.exp(-np.arange(-r, r + 1) ** 2 / (2 * sigma * sigma))
    k /= k.sum()
    for axis in (0, 1):
        pad = [(0, 0)] * 3
        pad[axis] = (r, r)
        p = np.pad(v, pad, mode="edge")
        n = v.shape[axis]
        v = sum(k[i] * np.take(p, range(i, i + n), axis=axis) for i in range(2 * r + 1))
    return v


def rms(a, b):
    return float(np.sqrt(np.mean((a - b) ** 2)))


def ours(tool, work, im, *options):
    w, h = im.size
    src, out = os.path.join(work, "in.rgba"), os.path.join(work, "out.rgba")
    with open(src, "wb") as f:
        f.write(im.convert("RGBA").tobytes())
    said = subprocess.run([tool, src, str(w), str(h), out] + list(options),
                          check=True, capture_output=True, text=True).stdout
    colours = int(said.split()[1][len("colors="):])
    with open(out, "rb") as f:
        data = f.read()
    return Image.frombytes("RGBA", (w, h), data).convert("RGB"), colours, data


def main():
    tool = sys.argv[1]
    if not shutil.which("pngquant"):
        print("FAIL pngquant is not installed (bash tools/install-deps.sh test)")
        return 1
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    photos = sorted(glob.glob(os.path.join(top, "tests/data/photos/*.jpg")))
    failures = 0
    diffs = []
    with tempfile.TemporaryDirectory() as work:
        for path in photos:
            name = os.path.basename(path)[:-4]
            im = Image.open(path).convert("RGB")
            mine, colours, data = ours(tool, work, im)
            _, _, again = ours(tool, work, im)
            png, quant = os.path.join(work, name + ".png"), os.path.join(work, name + "-pq.png")
            im.save(png, compress_level=1)
            subprocess.run(["pngquant", "--nofs", "--force", "--output", quant, "256", png], check=True)
            theirs = Image.open(quant).convert("RGB")
            a, b = psnr(im, mine), psnr(im, theirs)
            diffs.append(a - b)
            problems = []
            if colours > 256:
                problems.append("%d colours" % colours)
            if again != data:
                problems.append("a second run differs")
            if a - b < WORST_BOUND:
                problems.append("more than %.1f dB below pngquant" % -WORST_BOUND)
            dithered, _, _ = ours(tool, work, im, "dither")
            want = seen(im)
            flat_far, dither_far = rms(want, seen(mine)), rms(want, seen(dithered))
            if dither_far > flat_far:
                problems.append("dithered is seen farther from the photo than undithered")
            failures += bool(problems)
            print("%s %s: ours %.2f dB, pngquant %.2f dB, %+.2f; seen blurred (RMS, linear light): "
                  "undithered %.5f, dithered %.5f%s"
                  % ("FAIL" if problems else "ok  ", name, a, b, a - b, flat_far, dither_far,
                     "".join(": " + p for p in problems)))
    mean = sum(diffs) / len(diffs)
    ok = mean >= MEAN_BOUND
    failures += not ok
    print("%s mean difference %+.2f dB (bound %+.1f), worst %+.2f dB (bound %+.1f) over %d photos"
          % ("ok  " if ok else "FAIL", mean, MEAN_BOUND, min(diffs), WORST_BOUND, len(diffs)))
    print("%d checks failed" % failures if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
