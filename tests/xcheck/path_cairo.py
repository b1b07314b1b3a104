#!/usr/bin/env python3
"""The paths' coverage against Cairo's.

path_tool (Pello) and path_cairo_tool (Cairo, default antialiasing) draw the
same scenes, made here from a fixed seed: polygons that cross themselves,
filled by both rules; curves, ellipses, pie slices and rounded rectangles;
polylines stroked with every join and cap at several widths, closed outlines
and dashes. For each kind of scene the check reports the mean coverage
difference per pixel (over the pixels either side covers) and the share of
those pixels more than a quarter apart, and fails when either passes its
bound. The two rasterisers differ by design in the last bits (Pello keeps 16
levels, Cairo 256; Cairo samples rows, Pello integrates areas), so the
bounds leave room for that and nothing more. (Measured when they were set:
mean 0.006 / 0.007 / 0.008 / 0.003 / 0.013 / 0.014 / 0.019 and far shares
0.06 / 0.15 / 0 / 0 / 0.17 / 0.56 / 1.5 per cent, in the order of BOUNDS.)

Usage: path_cairo.py PATH_TOOL CAIRO_TOOL
"""
import random
import subprocess
import sys

W, H = 64, 48


def polygon(rng, n, lo, hi):
    pts = [(rng.uniform(lo, hi), rng.uniform(lo, hi) * H / W) for _ in range(n)]
    return 'M %.3f %.3f ' % pts[0] + ' '.join('L %.3f %.3f' % p for p in pts[1:]) + ' Z'


def scenes():
    rng = random.Random(23)
    out = []
    for rule in ('nonzero', 'evenodd'):
        for _ in range(24):
            out.append(('fill %s' % rule, '%d %d fill %s ; %s' % (W, H, rule, polygon(rng, rng.randint(3, 10), -4, W + 4))))
    for _ in range(16):
        x0, y0 = rng.uniform(2, 20), rng.uniform(30, 44)
        c = ' '.join('%.3f' % rng.uniform(0, 60) for _ in range(4))
        out.append(('curves', '%d %d fill nonzero ; M %.3f %.3f C %s %.3f %.3f Q %.3f %.3f %.3f %.3f Z' % (
            W, H, x0, y0, c, rng.uniform(40, 62), rng.uniform(2, 44), rng.uniform(0, 64), rng.uniform(0, 48),
            x0 + 5, y0 - 3)))
        out.append(('ellipses and slices', '%d %d fill nonzero ; E %.3f %.3f %.3f %.3f' % (
            W, H, rng.uniform(20, 44), rng.uniform(15, 33), rng.uniform(6, 60), rng.uniform(6, 44))))
        cx, cy, s = rng.uniform(20, 44), rng.uniform(15, 33), rng.uniform(0, 360)
        out.append(('ellipses and slices', '%d %d fill nonzero ; M %.3f %.3f A %.3f %.3f %.3f %.3f %.3f %.3f Z' % (
            W, H, cx, cy, cx, cy, rng.uniform(10, 60), rng.uniform(10, 44), s, s + rng.uniform(5, 355))))
        out.append(('ellipses and slices', '%d %d fill nonzero ; R %.3f %.3f %.3f %.3f %.3f' % (
            W, H, rng.uniform(2, 20), rng.uniform(2, 16), rng.uniform(40, 62), rng.uniform(30, 46), rng.uniform(0, 12))))
    for join in ('miter', 'round', 'bevel'):
        for cap in ('butt', 'round', 'square'):
            for width in (1, 2.5, 6):
                pts = [(rng.uniform(6, 58), rng.uniform(6, 42)) for _ in range(rng.randint(2, 5))]
                cmds = 'M %.3f %.3f ' % pts[0] + ' '.join('L %.3f %.3f' % p for p in pts[1:])
                out.append(('strokes', '%d %d stroke %g %s %s 10 0 0 ; %s' % (W, H, width, join, cap, cmds)))
    for _ in range(8):
        out.append(('closed strokes', '%d %d stroke %g round butt 10 0 0 ; %s' % (
            W, H, rng.choice((1, 3, 5)), polygon(rng, rng.randint(3, 6), 6, 58))))
        # Dashes with square caps wider than their gaps: the caps overlap,
        # and where overlapping pieces share an edge their areas add up.
        out.append(('dashed', '%d %d stroke %g miter square 10 2 %g %g %g ; M 5 %.3f L 59 %.3f' % (
            W, H, rng.choice((1, 2, 4)), rng.uniform(2, 8), rng.uniform(1, 5), rng.uniform(0, 6),
            rng.uniform(5, 43), rng.uniform(5, 43))))
    return out


def run(tool, lines):
    data = subprocess.run([tool], input=('\n'.join(lines) + '\n').encode(), stdout=subprocess.PIPE, check=True).stdout
    assert len(data) == len(lines) * W * H, (tool, len(data))
    return [data[i * W * H:(i + 1) * W * H] for i in range(len(lines))]


# Bounds per kind: mean difference (coverage 0-1) over the covered pixels,
# and the share of those pixels more than a quarter apart.
BOUNDS = {'fill nonzero': (0.010, 0.003), 'fill evenodd': (0.012, 0.005), 'curves': (0.012, 0.002),
          'ellipses and slices': (0.006, 0.001), 'strokes': (0.020, 0.005),
          'closed strokes': (0.020, 0.010), 'dashed': (0.030, 0.030)}


def main():
    pello_tool, cairo_tool = sys.argv[1], sys.argv[2]
    sc = scenes()
    kinds = [k for k, _ in sc]
    lines = [l for _, l in sc]
    ours, theirs = run(pello_tool, lines), run(cairo_tool, lines)
    stats = {}
    for kind, a, b in zip(kinds, ours, theirs):
        s = stats.setdefault(kind, [0, 0.0, 0])
        for p, q in zip(a, b):
            if p or q:
                s[0] += 1
                d = abs(p - q) / 255
                s[1] += d
                s[2] += d > 0.25
    failed = False
    for kind, (n, total, far) in stats.items():
        mean, share = total / max(n, 1), far / max(n, 1)
        bound_mean, bound_share = BOUNDS[kind]
        ok = mean <= bound_mean and share <= bound_share
        failed |= not ok
        print('%-26s %6d pixels  mean difference %.4f (bound %.3f)  more than 1/4 apart %.4f%% (bound %.2f%%)  %s' % (
            kind, n, mean, bound_mean, 100 * share, 100 * bound_share, 'ok' if ok else 'FAILED'))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
