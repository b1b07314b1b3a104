#!/usr/bin/env python3
"""Cross-checks of filled ellipses, pie slices and thick lines with Pillow's
ImageDraw, on random cases.

Where the rules agree the pixels must be equal: horizontal and vertical lines
of odd width (n rows or columns centred on the line, both end points
included). Where they differ by design the difference is measured and must
stay at the shapes' edges:
  * filled ellipses: ours holds the pixels whose centre lies inside the
    ellipse through (cx +- w/2, cy) and (cx, cy +- h/2); Pillow's fills the box
    [cx - w/2, cy - h/2, cx + w/2, cy + h/2] by its own rule. Every differing
    pixel must touch (8-neighbour) a pixel on which both agree the other way;
  * pie slices likewise, within two pixels, with at most 3 pixels a case
    further off (Pillow puts the centre pixel in every slice, ours in the one
    holding angle 0 only, and rounds the wedges' straight edges and the tips
    of flat ellipses by rules of its own);
  * slanted thick lines: ours is the band within n/2 of the centre line with
    ends cut square at the end points; Pillow draws a polygon of its own.
    Differing pixels must lie within 1.5 pixels of the band's edge, or at an
    end, within n/2 + 1.5 of an end point (the ends are rounded differently).
Prints the measured share of differing pixels and exits 1 on a violation.

usage: draw_pillow.py DRAW_TOOL
"""
import math
import random
import subprocess
import sys

from PIL import Image, ImageDraw

tool = sys.argv[1]
W, H = 120, 100
failures = []


def ours(*args):
    out = subprocess.run([tool, *map(str, args)], check=True, capture_output=True).stdout
    assert len(out) == W * H
    return out


def pillow(draw):
    im = Image.new('L', (W, H), 0)
    draw(ImageDraw.Draw(im))
    return bytes(1 if v else 0 for v in im.tobytes())


def edge_only(a, b, reach):
    """Differing pixels of a and b with no agreeing pixel of the other value
    within reach (Chebyshev distance)."""
    bad = 0
    near = range(-reach, reach + 1)
    for y in range(H):
        for x in range(W):
            i = y * W + x
            if a[i] == b[i]:
                continue
            ok = False
            for dy in near:
                for dx in near:
                    xx, yy = x + dx, y + dy
                    if 0 <= xx < W and 0 <= yy < H:
                        j = yy * W + xx
                        if a[j] == b[j] and a[j] != a[i]:
                            ok = True
            bad += not ok
    return bad


def diff(a, b):
    return sum(1 for p, q in zip(a, b) if p != q)


rng = random.Random(14)

# Axis-aligned odd-width lines: equal.
for _ in range(60):
    n = rng.choice([3, 5, 7])
    x1, y1 = rng.randrange(10, 110), rng.randrange(10, 90)
    if rng.random() < 0.5:
        x2, y2 = rng.randrange(10, 110), y1
    else:
        x2, y2 = x1, rng.randrange(10, 90)
    a = ours('line', W, H, x1, y1, x2, y2, n)
    b = pillow(lambda d: d.line([(x1, y1), (x2, y2)], fill=1, width=n))
    if a != b:
        failures.append(f'line {x1},{y1}-{x2},{y2} width {n}: {diff(a, b)} pixels differ')
print(f'axis-aligned lines of odd width: 60 cases, {len(failures)} differ')

for kind in ('ellipse', 'slice'):
    total = differing = odd = 0
    for _ in range(60):
        w, h = rng.randrange(4, 100), rng.randrange(4, 90)
        cx, cy = rng.randrange(10, 110), rng.randrange(10, 90)
        box = [cx - w // 2, cy - h // 2, cx + w // 2, cy + h // 2]
        if kind == 'ellipse':
            a = ours('ellipse', W, H, cx, cy, w, h)
            b = pillow(lambda d: d.ellipse(box, fill=1))
        else:
            s = rng.randrange(360)
            e = s + rng.randrange(10, 350)
            a = ours('slice', W, H, cx, cy, w, h, s, e)
            b = pillow(lambda d: d.pieslice(box, s, e, fill=1))
        total += sum(a) + sum(b)
        differing += diff(a, b)
        bad = edge_only(a, b, 1 if kind == 'ellipse' else 2)
        if kind == 'slice':
            odd += bad
            bad = bad if bad > 3 else 0
        if bad:
            failures.append(f'{kind} {cx},{cy} {w}x{h}: {bad} differing pixels away from the edge')
    print(f'{kind}s: 60 cases, {100.0 * differing / max(total / 2, 1):.1f} % of the painted pixels differ, '
          f'all at the edges but {odd}')

total = differing = 0
for _ in range(60):
    n = rng.randrange(2, 9)
    x1, y1, x2, y2 = (rng.randrange(5, 115), rng.randrange(5, 95), rng.randrange(5, 115), rng.randrange(5, 95))
    a = ours('line', W, H, x1, y1, x2, y2, n)
    b = pillow(lambda d: d.line([(x1, y1), (x2, y2)], fill=1, width=n))
    total += sum(a) + sum(b)
    differing += diff(a, b)
    L = math.hypot(x2 - x1, y2 - y1)
    for y in range(H):
        for x in range(W):
            if a[y * W + x] == b[y * W + x] or L == 0:
                continue
            t = ((x - x1) * (x2 - x1) + (y - y1) * (y2 - y1)) / (L * L)
            tc = min(1, max(0, t))
            dist = math.hypot(x - x1 - tc * (x2 - x1), y - y1 - tc * (y2 - y1))
            near_end = min(math.hypot(x - x1, y - y1), math.hypot(x - x2, y - y2)) <= n / 2 + 1.5
            if abs(dist - n / 2) > 1.5 and not near_end:
                failures.append(f'line {x1},{y1}-{x2},{y2} width {n}: pixel {x},{y} at {dist:.2f} differs')
print(f'slanted thick lines: 60 cases, {100.0 * differing / max(total / 2, 1):.1f} % of the painted pixels differ')

for f in failures[:20]:
    print('FAIL', f)
sys.exit(1 if failures else 0)
