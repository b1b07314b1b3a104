#!/usr/bin/python3
"""Pillow's ImageDraw on the chart workloads W10-W12 (bench/charts.md), in the
peers' driver format.  Usage: /usr/bin/python3 pillow_charts.py [runs]   (inside
a folder holding data/lines.bin, as the peers' run.sh makes it)"""
import struct, sys, time
from PIL import Image, ImageDraw

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
W = H = 1024
def med(v):
    s = sorted(v); n = len(s); return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2

def bench(wl, setup, work, post, peer='Pillow'):
    ts = []
    for _ in range(RUNS):
        ctx = setup()
        t0 = time.perf_counter(); work(ctx); ts.append((time.perf_counter() - t0) * 1e3)
    print(f"{peer}\t{wl}\t{med(ts):.3f}\t{min(ts):.3f}\t{RUNS}\t0\t{post(ctx)}", flush=True)

p256 = bytes(v for i in range(256) for v in (i, (37 * i) & 255, 255 - i))
def canvas():
    im = Image.new('P', (W, H), 0); im.putpalette(p256); return im
def nonzero(im): return im.width * im.height - im.histogram()[0]

raw = open('data/lines.bin', 'rb').read()
L = struct.unpack(f'<{len(raw) // 4}i', raw)
lines = [((L[i], L[i + 1]), (L[i + 2], L[i + 3]), L[i + 4]) for i in range(0, len(L), 5)]

def w10(im):
    d = ImageDraw.Draw(im)
    for a, b, c in lines: d.line([a, b], fill=c, width=3)
bench('W10', canvas, w10, lambda im: f'line(width=3); nonzero {nonzero(im)}')

s = 11
def rnd(n):
    global s
    s = (s * 1664525 + 1013904223) % 4294967296
    return (s >> 16) % n
slices = []
for _ in range(1000):
    cx, cy = rnd(1024), rnd(1024)
    rx, ry = 10 + rnd(191), 10 + rnd(191)
    start = rnd(360); end = start + 1 + rnd(359)
    slices.append(([cx - rx, cy - ry, cx + rx, cy + ry], start, end, 1 + rnd(255)))
def w11(im):
    d = ImageDraw.Draw(im)
    for box, a, b, c in slices: d.pieslice(box, a, b, fill=c)
bench('W11', canvas, w11, lambda im: f'pieslice; nonzero {nonzero(im)}')

def w12(im):   # one call for all segments: draw_lines joins them, so one call each
    dr = Image.core.draw(im.im, 0)
    for a, b, _c in lines: dr.draw_lines((a, b), 1, 1)
bench('W12', canvas, w12, lambda im: f'core draw_lines, colour 1; nonzero {nonzero(im)}', peer='Pillow-core')
