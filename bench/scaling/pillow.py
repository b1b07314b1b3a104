#!/usr/bin/python3
"""Pillow's side of the scaling benchmark, the same cases as pello.pl:
GIF encode (to memory, optimize=False) and decode (from memory, the GIF
Pello wrote, so both decode the same file) of the random and the drawn
16-colour pictures (several of each size, taken in turn, see gen.c), a fill of the whole picture with one index (paste), and a
nearest-neighbour resize to half the size.  Prints lines in pello.pl's format.
Usage: /usr/bin/python3 pillow.py DATA_DIR WxH..."""
import io, re, sys, time
from PIL import Image

DATA, sizes = sys.argv[1], sys.argv[2:]

def med(v):
    s = sorted(v); n = len(s); return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2

def status():
    out = {}
    with open('/proc/self/status') as f:
        for line in f:
            m = re.match(r'(\w+):\s+(\d+) kB', line)
            if m: out[m.group(1)] = int(m.group(2)) * 1024
    return out

def peak_of(work):
    before = status()['VmRSS']
    with open('/proc/self/clear_refs', 'w') as f: f.write('5\n')
    result = work()
    return status()['VmHWM'] - before

def timing(pixels, work):
    calls = min(2000, max(1, int(2e6 / pixels)))
    batches = 3 if pixels > 16e6 else 5
    work()
    per = []
    for _ in range(batches):
        t0 = time.perf_counter()
        for _ in range(calls): work()
        per.append((time.perf_counter() - t0) / calls)
    return med(per)

pal = open(f'{DATA}/pal16.bin', 'rb').read()
for size in sizes:
    w, h = map(int, size.split('x')); pixels = w * h
    def report(case, work, note):
        t = timing(pixels, work); peak = peak_of(work)
        print(f"Pillow\t{case}\t{size}\t{t * 1e9 / pixels:.3f}\t{1 / t:.1f}\t{peak}\t{note}", flush=True)
    for kind in ('random16', 'drawing16'):
        # Several pictures of this size (gen.c), taken in turn as pello.pl does.
        everything = open(f'{DATA}/{kind}_{size}.raw', 'rb').read()
        raws = [everything[v * pixels:(v + 1) * pixels] for v in range(len(everything) // pixels)]
        ims = []
        for raw in raws:
            im = Image.frombytes('P', (w, h), raw); im.putpalette(pal); ims.append(im)
        gifs = [open(f'{DATA}/pello_{kind}_{size}.{v}.gif', 'rb').read() for v in range(len(raws))]
        n = len(ims); turn = [0]
        def next_of(items):
            turn[0] += 1; return items[turn[0] % n]
        def save(im):
            buf = io.BytesIO(); im.save(buf, 'GIF', optimize=False); return buf
        def enc():
            return save(next_of(ims))
        ok = True
        for im, raw in zip(ims, raws):
            back = Image.open(io.BytesIO(save(im).getvalue())); back.load(); ok = ok and back.tobytes() == raw
        report(f'encode {kind}', enc, f"{len(save(ims[0]).getvalue())} B; roundtrip {'ok' if ok else 'DIFFERS'}; {n} pictures in turn")
        def load(gif):
            d = Image.open(io.BytesIO(gif)); d.load(); return d
        def dec():
            return load(next_of(gifs))
        ok = all(load(gif).tobytes() == raw for gif, raw in zip(gifs, raws))
        report(f'decode {kind}', dec, f"Pello's GIF; pixels {'verified' if ok else 'DIFFER'}; {n} pictures in turn")
        if kind == 'random16':
            # The copy first: the fill paints a picture over with one index.
            dw, dh = (w + 1) // 2, (h + 1) // 2
            report('copyResized', lambda: next_of(ims).resize((dw, dh), Image.NEAREST), f'resize to {dw}x{dh}, NEAREST; {n} pictures in turn')
            im = ims[0]
            k = [0]
            def fill():
                k[0] += 1; im.paste(1 + k[0] % 15, (0, 0, w, h)); return 0
            report('fill', fill, 'paste of one index over the whole picture')
