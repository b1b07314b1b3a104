#!/usr/bin/python3
"""Everyday operations, Pillow's side (Debian python3-pil), on the pictures of
bench/ops_pello.pl made the same way in mode "P" with the same palette:
crop((128, 128, 896, 896)), transpose(FLIP_LEFT_RIGHT), transpose(FLIP_TOP_BOTTOM),
rotate(90) and rotate(-90) (quarter turns: Pillow's transpose); and Image.blend of the two
512 x 512 pictures as RGB at 0.5 followed by quantize(256), which is how a
Pillow user gets a blended palette picture. Each run times 200 calls (10 blends) and
divides; prints the drivers' lines:
  Pillow <TAB> workload <TAB> median_ms <TAB> min_ms <TAB> runs <TAB> 0 <TAB> note
usage: /usr/bin/python3 bench/ops_pillow.py [runs]"""
import math, sys, time
import PIL
from PIL import Image

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
REPS = 200  # calls a run for the operations (10 for the blends)
palette = [v for i in range(256) for v in (i, (37 * i) & 255, 255 - i)]


def picture(size, kind):
    im = Image.new("P", (size, size))
    im.putpalette(palette)
    data = []
    for y in range(size):
        for x in range(size):
            if kind == "rings":
                c = (int(math.sqrt((x - size / 3) ** 2 + (y - size / 2) ** 2) / 3) + (40 if x > y else 0)) & 255
            else:
                c = int((x + 2 * y) / 5) & 255
            data.append(c)
    im.putdata(data)
    return im


def med(v):
    v = sorted(v); n = len(v); return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def report(workload, note, times):
    print("Pillow\t%s\t%.4f\t%.4f\t%d\t0\t%s" % (workload, med(times), min(times), len(times), note))


big = picture(1024, "rings")
big.load()
ops = {
    "crop": lambda: big.crop((128, 128, 896, 896)),
    "flip-h": lambda: big.transpose(Image.FLIP_LEFT_RIGHT),
    "flip-v": lambda: big.transpose(Image.FLIP_TOP_BOTTOM),
    "rotate90": lambda: big.rotate(90),
    "rotate270": lambda: big.rotate(-90),
}
for workload in ("crop", "flip-h", "flip-v", "rotate90", "rotate270"):
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        for _ in range(REPS):
            out = ops[workload]()
            out.load()  # crop is lazy in some versions: count the pixels' copy
        times.append((time.perf_counter() - t0) * 1000 / REPS)
    report(workload, "Pillow %s, mode P 1024 x 1024; %d calls a run" % (PIL.__version__, REPS), times)

src = picture(512, "rings").convert("RGB")
dst = picture(512, "stripes").convert("RGB")
times = []
for _ in range(RUNS):
    t0 = time.perf_counter()
    for _ in range(10):
        out = Image.blend(dst, src, 0.5).quantize(256)
    times.append((time.perf_counter() - t0) * 1000 / 10)
report("blend", "Image.blend of RGB at 0.5, then quantize(256) (median cut); %d colours" % len(out.getcolors(256)),
       times)
