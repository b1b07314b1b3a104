"""The quantiser against pngquant and Pillow on the photos of tests/data/photos.

usage: quantize.py QUANTIZE_TOOL ROUNDS [--methods]

For each photo (decoded to RGB by Pillow): our quantiser to 256 colours without
dithering (quantize_tool, the reduction alone, in the process), the same photo
as a PNG read and written back as a palette PNG through Pello's own codecs,
pngquant --nofs 256 (the whole program, PNG in and out; as installed, on all
the threads its OpenMP takes, and on one), and Pillow's quantize(256) (median
cut, no dithering, in the process). Each time is the best of ROUNDS runs; PSNR
is over all pixels and the three channels.

--methods prints instead the table of ways of choosing the palette (Wu alone,
Wu and k-means over cells of 6 or 7 bits, in RGB or Oklab, numbers of rounds).
"""
import glob
import math
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def psnr(a, b):
    """PSNR of b against a (RGB images of one size), over all pixels and channels."""
    hist = ImageChops.difference(a, b).histogram()
    se = sum(count * (v % 256) ** 2 for v, count in enumerate(hist))
    mse = se / (3 * a.size[0] * a.size[1])
    return 10 * math.log10(255 * 255 / mse) if mse else 99.0


def best_of(rounds, fn):
    best = None
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        ms = (time.perf_counter() - t) * 1000
        best = ms if best is None or ms < best else best
    return best


def photos():
    for path in sorted(glob.glob(os.path.join(TOP, "tests/data/photos/*.jpg"))):
        yield os.path.basename(path)[:-4], Image.open(path).convert("RGB")


class Ours:
    def __init__(self, tool, work):
        self.tool, self.work = tool, work

    def run(self, im, rounds, *options):
        """Our quantiser on im: (RGB result, best ms of the reduction)."""
        w, h = im.size
        src, out = os.path.join(self.work, "in.rgba"), os.path.join(self.work, "out.rgba")
        with open(src, "wb") as f:
            f.write(im.convert("RGBA").tobytes())
        said = subprocess.run([self.tool, src, str(w), str(h), out, "repeat=%d" % rounds] + list(options),
                              check=True, capture_output=True, text=True).stdout
        ms = float(said.split()[0][3:])
        with open(out, "rb") as f:
            got = Image.frombytes("RGBA", (w, h), f.read()).convert("RGB")
        return got, ms

    def png(self, png, rounds):
        out = os.path.join(self.work, "ours.png")
        said = subprocess.run([self.tool, "png", png, out, "repeat=%d" % rounds],
                              check=True, capture_output=True, text=True).stdout
        return Image.open(out).convert("RGB"), float(said.split()[0][3:])


def pngquant(png, out, rounds, threads=None):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    cmd = ["pngquant", "--nofs", "--force", "--output", out, "256", png]
    ms = best_of(rounds, lambda: subprocess.run(cmd, check=True, env=env))
    return Image.open(out).convert("RGB"), ms


def compare(ours, work, rounds):
    rows = []
    for name, im in photos():
        png = os.path.join(work, name + ".png")
        im.save(png, compress_level=1)
        q, q_ms = ours.run(im, rounds)
        p2p, p2p_ms = ours.png(png, rounds)
        pq, pq_ms = pngquant(png, os.path.join(work, "pq.png"), rounds)
        _, pq1_ms = pngquant(png, os.path.join(work, "pq1.png"), rounds, threads=1)
        pil = im.quantize(256, dither=Image.Dither.NONE).convert("RGB")
        pil_ms = best_of(rounds, lambda: im.quantize(256, dither=Image.Dither.NONE))
        rows.append((name, "%dx%d" % im.size, psnr(im, q), psnr(im, p2p), psnr(im, pq), psnr(im, pil),
                     q_ms, p2p_ms, pq_ms, pq1_ms, pil_ms))
    print("256 colours, no dithering; PSNR in dB, times in ms (best of %d)\n" % rounds)
    print("| photo | size | Pello | pngquant | Pello - pngquant | Pillow | Pello quantise | Pello PNG to PNG "
          "| pngquant | pngquant, 1 thread | Pillow |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for r in rows:
        name, size, q, p2p, pq, pil, q_ms, p2p_ms, pq_ms, pq1_ms, pil_ms = r
        print("| %s | %s | %.2f | %.2f | %+.2f | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f |" % (
            name, size, q, pq, q - pq, pil, q_ms, p2p_ms, pq_ms, pq1_ms, pil_ms))
    n = len(rows)
    mean = [sum(r[i] for r in rows) / n for i in range(2, 11)]
    print("| mean | | %.2f | %.2f | %+.2f | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f |" % (
        mean[0], mean[2], mean[0] - mean[2], mean[3], mean[4], mean[5], mean[6], mean[7], mean[8]))
    total = [sum(r[i] for r in rows) for i in range(6, 11)]
    print("\nTime over all photos: pngquant / Pello quantise %.1fx (one thread: %.1fx); "
          "pngquant / Pello PNG to PNG %.1fx (one thread: %.1fx); Pillow / Pello quantise %.1fx" % (
              total[2] / total[0], total[3] / total[0], total[2] / total[1], total[3] / total[1],
              total[4] / total[0]))
    print("\nworst Pello - pngquant: %+.2f dB; PNG to PNG PSNR equals the quantiser's: %s" % (
        min(r[2] - r[4] for r in rows), all(abs(r[2] - r[3]) < 1e-9 for r in rows)))


METHODS = [
    ("Wu alone, 5-bit histogram", ["rounds=0", "bits=5"]),
    ("Wu alone, 6-bit histogram", ["rounds=0"]),
    ("Wu (5-bit) + 8 k-means rounds", ["rounds=8", "bits=5"]),
    ("Wu (6-bit) + 1 round", ["rounds=1"]),
    ("Wu (6-bit) + 2 rounds", ["rounds=2"]),
    ("Wu (6-bit) + 3 rounds (the default)", ["rounds=3"]),
    ("Wu (6-bit) + 4 rounds", ["rounds=4"]),
    ("Wu (6-bit) + 8 rounds", ["rounds=8"]),
    ("Wu (6-bit) + 3 rounds, Oklab means", ["rounds=3", "oklab"]),
    ("Wu (6-bit) + 8 rounds, Oklab means", ["rounds=8", "oklab"]),
    ("the default, dithered (for its time)", ["dither"]),
]


def methods(ours, work, rounds):
    pics = list(photos())
    ref = []
    for name, im in pics:
        png = os.path.join(work, name + ".png")
        im.save(png, compress_level=1)
        ref.append(psnr(im, pngquant(png, os.path.join(work, "pq.png"), 1)[0]))
    print("Ways of choosing 256 colours: PSNR (dB) on the %d photos, difference from pngquant --nofs 256,"
          " reduction time (ms, best of %d)\n" % (len(pics), rounds))
    print("| method | mean PSNR | mean - pngquant | worst - pngquant | mean ms |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for label, options in METHODS:
        got = [ours.run(im, rounds, *options) for _, im in pics]
        db = [psnr(im, q) for (_, im), (q, _) in zip(pics, got)]
        diff = [d - r for d, r in zip(db, ref)]
        print("| %s | %.2f | %+.2f | %+.2f | %.1f |" % (label, sum(db) / len(db), sum(diff) / len(diff), min(diff),
                                                      sum(ms for _, ms in got) / len(got)))
    print("| pngquant --nofs 256 | %.2f | | | |" % (sum(ref) / len(ref)))
    pil = [psnr(im, im.quantize(256, dither=Image.Dither.NONE).convert("RGB")) for _, im in pics]
    print("| Pillow quantize(256), median cut | %.2f | %+.2f | %+.2f | |" % (
        sum(pil) / len(pil), sum(p - r for p, r in zip(pil, ref)) / len(pil), min(p - r for p, r in zip(pil, ref))))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, rounds = sys.argv[1], int(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        ours = Ours(tool, work)
        if "--methods" in sys.argv[3:]:
            methods(ours, work, rounds)
        else:
            compare(ours, work, rounds)


if __name__ == "__main__":
    main()
