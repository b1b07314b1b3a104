#!/usr/bin/python3
# Makes the thumbnail benchmark's photo: scikit-image's coffee (CC0) enlarged
# to 4000 x 2700 with a little grain (a fixed seed), as a quality-90 JPEG
# (Pillow, 4:2:0).   thumbnail_make.py OUT.jpg
import sys
import numpy as np
from PIL import Image
im = Image.open("/usr/lib/python3/dist-packages/skimage/data/coffee.png").convert("RGB")
big = np.asarray(im.resize((4000, 2700), Image.LANCZOS)).astype(np.float64)
big += np.random.default_rng(24).normal(0.0, 4.0, big.shape)
Image.fromarray(np.clip(np.round(big), 0, 255).astype(np.uint8)).save(sys.argv[1], quality=90)
