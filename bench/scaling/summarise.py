#!/usr/bin/python3
"""Tables of the scaling benchmark's lines (pello.pl and pillow.py format)."""
import sys
from collections import OrderedDict

rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1]) if l.strip()]
cases, sizes, res = OrderedDict(), OrderedDict(), {}
# A case run in several rounds keeps its best round's time, the largest peak
# any round saw, and every round's check.
for lib, case, size, ns, cps, peak, note in rows:
    cases[case] = 1; sizes[size] = 1
    new = (float(ns), float(cps), int(peak), note)
    old = res.get((lib, case, size))
    if old:
        best = new if new[0] < old[0] else old
        new = (best[0], best[1], max(old[2], new[2]), old[3] if 'DIFF' in old[3] else new[3])
    res[lib, case, size] = new

def px(size):
    w, h = map(int, size.split('x')); return w * h

print('| case | size | Pello ns/px | Pillow ns/px | Pillow / Pello | Pello calls/s | Pello peak added | of the picture |')
print('|---|---|---|---|---|---|---|---|')
for case in cases:
    for size in sizes:
        p, q = res.get(('Pello', case, size)), res.get(('Pillow', case, size))
        if not p: continue
        ratio = f'{q[0] / p[0]:.2f}' if q else '—'
        peak = f'{p[2] / 2**20:.2f} MiB' if p[2] >= 0 else '—'
        share = f'{100 * p[2] / px(size):.0f} %' if p[2] >= 0 else '—'
        print(f"| {case} | {size} | {p[0]:.2f} | {q[0]:.2f} | {ratio} | {p[1]:.0f} | {peak} | {share} |" if q else
              f"| {case} | {size} | {p[0]:.2f} | — | — | {p[1]:.0f} | {peak} | {share} |")
print()
print('| case | best size (Pello ns/px) | largest size (ns/px) | largest / best | slowest Pillow / Pello ratio |')
print('|---|---|---|---|---|')
most = max(px(s) for s in sizes)
for case in cases:
    mine = {s: res[('Pello', case, s)][0] for s in sizes if ('Pello', case, s) in res}
    best = min(mine, key=mine.get)
    # Of the sizes with the most pixels, the slower.
    largest = max((s for s in mine if px(s) == most), key=mine.get, default=max(sizes, key=px))
    ratios = [res[('Pillow', case, s)][0] / mine[s] for s in mine if ('Pillow', case, s) in res]
    print(f"| {case} | {best} ({mine[best]:.2f}) | {largest} ({mine.get(largest, float('nan')):.2f}) | "
          f"{mine.get(largest, float('nan')) / mine[best]:.2f} | {min(ratios):.2f} |")
print()
for lib, case, size in res:
    n = res[lib, case, size][3]
    if 'DIFF' in n: print(f'CHECK FAILED: {lib} {case} {size}: {n}')
