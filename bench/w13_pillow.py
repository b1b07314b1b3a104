#!/usr/bin/python3
"""W13, Pillow's side (Debian python3-pil with raqm): W7's 10,000 strings drawn
with ImageFont.truetype("DejaVuSans.ttf", 13) and ImageDraw.text, xy the
top-left (Pillow's default anchor "la"), on a 1024 x 1024 mode "P" image of
the W7 palette: fontmode "1" (crisp, W13), then antialiased (W13aa) into an
RGB image of the same colours, since Pillow's antialiased text on a palette
image mixes index numbers, not colours. The font is loaded once, outside the
timing; Pillow keeps no glyph cache of its own. Prints the drivers' lines:
  Pillow <TAB> workload <TAB> median_ms <TAB> min_ms <TAB> runs <TAB> 0 <TAB> note
usage: /usr/bin/python3 bench/w13_pillow.py [runs]"""
import hashlib, struct, sys, time
from PIL import Image, ImageDraw, ImageFont, features

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

s = 7
def rnd(n):
    global s
    s = (s * 1664525 + 1013904223) % 2**32
    return (s >> 16) % n
strings, record = [], b""
for _ in range(10000):
    x, y, c = rnd(900), rnd(1000), 1 + rnd(255)
    text = "".join(chr(32 + rnd(95)) for _ in range(20))
    strings.append(((x, y), text, c)); record += struct.pack("<3i", x, y, c) + text.encode()
inputs = ("W7 strings (text.bin sha256 verified)"
          if hashlib.sha256(record).hexdigest() == "c1f09c33e1ae7ff7d1f2c75082392f04ed9117ebd3d650378dda1a1431462bda"
          else "STRINGS DIFFER FROM W7")
palette = [v for i in range(256) for v in (i, (37 * i) & 255, 255 - i)]
font = ImageFont.truetype(FONT, 13)
layout = "raqm" if font.layout_engine == ImageFont.Layout.RAQM else "basic"

def med(v):
    v = sorted(v); n = len(v); return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2

for workload, mode in (("W13", "1"), ("W13aa", "L")):
    times = []
    for _ in range(RUNS):
        if mode == "1":
            im = Image.new("P", (1024, 1024), 0); im.putpalette(palette)
            ink = lambda c: c
        else:
            im = Image.new("RGB", (1024, 1024), tuple(palette[0:3]))
            ink = lambda c: tuple(palette[3 * c:3 * c + 3])
        d = ImageDraw.Draw(im); d.fontmode = mode
        t0 = time.perf_counter()
        for xy, text, c in strings:
            d.text(xy, text, fill=ink(c), font=font)
        times.append((time.perf_counter() - t0) * 1e3)
    if mode == "1":
        raw = im.tobytes()
        note = "%s; ImageDraw.text fontmode 1, %s layout; nonzero %d; sha256 %s" % (
            inputs, layout, len(raw) - raw.count(0), hashlib.sha256(raw).hexdigest()[:16])
    else:
        note = "%s; ImageDraw.text fontmode L into RGB, %s layout" % (inputs, layout)
    print("Pillow\t%s\t%.3f\t%.3f\t%d\t0\t%s" % (workload, med(times), min(times), RUNS, note), flush=True)
