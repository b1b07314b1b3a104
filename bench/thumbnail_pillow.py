#!/usr/bin/python3
# The thumbnail benchmark through Pillow: Image.thumbnail (which shrinks in the
# decoder through draft(), then resamples with Lanczos in RGB), quantize(256)
# (median cut, Pillow's default), written as PNG.
#   thumbnail_pillow.py IN.jpg OUT.png [RUNS]   prints the median and min ms of RUNS
import sys
import time
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
ms = []
for _ in range(runs):
    t = time.perf_counter()
    im = Image.open(src)
    im.thumbnail((200, 150), Image.LANCZOS)
    im.quantize(256).save(out)
    ms.append((time.perf_counter() - t) * 1000)
ms.sort()
print("%.2f\t%.2f" % (ms[(len(ms) - 1) // 2], ms[0]))
