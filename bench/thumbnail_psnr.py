#!/usr/bin/python3
# PSNR of thumbnails against truecolour Lanczos reductions of the full decode:
# Pillow's Lanczos in RGB, and the same in linear light.
#   thumbnail_psnr.py PHOTO.jpg THUMB.png...   prints "name<TAB>size<TAB>colours<TAB>rgb<TAB>linear"
import math
import sys
import numpy as np
from PIL import Image

def to_linear(a):
    v = a.astype(np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)

def to_srgb(v):
    v = np.clip(v, 0.0, 1.0)
    return np.clip(np.round(np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055) * 255), 0, 255)

def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)

full = Image.open(sys.argv[1]).convert("RGB")
lin = to_linear(np.asarray(full))
for path in sys.argv[2:]:
    t = Image.open(path)
    colours = len(t.convert("RGB").getcolors(1 << 24))
    mode = t.mode
    t = np.asarray(t.convert("RGB"))
    size = (t.shape[1], t.shape[0])
    rgb_ref = np.asarray(full.resize(size, Image.LANCZOS))
    lin_ref = to_srgb(np.dstack([np.asarray(Image.fromarray(lin[:, :, c].astype(np.float32), "F").resize(size, Image.LANCZOS))
                                 for c in range(3)]))
    print("%s\t%dx%d %s\t%d\t%.2f\t%.2f" % (path, size[0], size[1], mode, colours, psnr(t, rgb_ref), psnr(t, lin_ref)))
