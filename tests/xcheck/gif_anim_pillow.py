#!/usr/bin/env python3
"""Cross-checks of the animated GIF writer and reader against Pillow's
ImageSequence, giflib's giftext and gifsicle.

(a) every animation gif_anim_tool writes (plain and optimised) parses in
    giftext with the same number of images, and decodes in Pillow to the same
    number of frames, the same durations and the same composited pixels as
    our reader gives taking every image as a frame;
(b) animations that Pillow writes (disposals 0-3, transparency, local
    palettes) and that gifsicle rewrites (--disposal background / previous,
    -O2, -O3) read with our reader to the frames Pillow composites.

Where the rules differ: our canvas starts transparent and "background"
disposal clears to transparent, as browsers show it; Pillow paints the
background colour there. Pixels that we show transparent and Pillow shows
opaque are counted, not failed; every pixel that both show opaque must match,
and no pixel that Pillow shows transparent may be opaque here.

usage: gif_anim_pillow.py GIF_ANIM_TOOL
Prints one line per check and exits 1 on any mismatch.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageSequence

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="gif_anim_pillow.")
failures = []


def report(name, problems, note=""):
    if problems:
        failures.append(name)
        print("FAIL %s: %s" % (name, "; ".join(problems[:5])))
    else:
        print("ok   %s%s" % (name, note))


def ours(path):
    """Frames as our reader gives them, every image a frame."""
    dump = path + ".dump"
    rc = subprocess.run([tool, "read", path, dump]).returncode
    if rc != 0:
        return None
    with open(dump, "rb") as f:
        data = f.read()
    assert data[:4] == b"ADMP"
    w, h, n = struct.unpack("<3i", data[4:16])
    frames, at = [], 16
    for _ in range(n):
        delay, disposal = struct.unpack("<2i", data[at:at + 8])
        at += 8
        frames.append((delay, data[at:at + 4 * w * h]))
        at += 4 * w * h
    return w, h, frames


def pillow(path):
    im = Image.open(path)
    frames = []
    for frame in ImageSequence.Iterator(im):
        rgba = frame.convert("RGBA")
        frames.append((frame.info.get("duration", 0), rgba.tobytes()))
    return im.size, frames


def compare(name, path):
    got = ours(path)
    if got is None:
        report(name, ["our reader read nothing"])
        return
    w, h, our_frames = got
    (pw, ph), pil_frames = pillow(path)
    problems = []
    if (w, h) != (pw, ph):
        problems.append("screen %dx%d, Pillow %dx%d" % (w, h, pw, ph))
    if len(our_frames) != len(pil_frames):
        problems.append("%d frames, Pillow %d" % (len(our_frames), len(pil_frames)))
    painted = 0
    for i, ((delay, a), (duration, b)) in enumerate(zip(our_frames, pil_frames)):
        if delay * 10 != duration:
            problems.append("frame %d: delay %d, Pillow duration %d" % (i, delay, duration))
        for p in range(0, min(len(a), len(b)), 4):
            if a[p + 3] and b[p + 3]:
                if a[p:p + 3] != b[p:p + 3]:
                    problems.append("frame %d pixel %d,%d: %s, Pillow %s"
                                    % (i, p // 4 % w, p // 4 // w, tuple(a[p:p + 3]), tuple(b[p:p + 3])))
                    break
            elif a[p + 3] and not b[p + 3]:
                problems.append("frame %d pixel %d,%d: opaque here, transparent in Pillow" % (i, p // 4 % w, p // 4 // w))
                break
            elif b[p + 3]:
                painted += 1
    note = " (%d pixels transparent here, background colour in Pillow)" % painted if painted else ""
    report(name, problems, note)


def giftext_images(path):
    if not shutil.which("giftext"):
        return None
    out = subprocess.run(["giftext", path], capture_output=True, text=True)
    if out.returncode != 0:
        return -1
    return sum(1 for line in out.stdout.splitlines() if line.startswith("Image #"))


# (a) written here
cases = subprocess.run([tool, "cases"], capture_output=True, text=True, check=True).stdout.split()
for case in cases:
    for optimize in (0, 1):
        path = os.path.join(work, "%s-%d.gif" % (case, optimize))
        subprocess.run([tool, "write", case, str(optimize), path], check=True)
        name = "pello %s%s" % (case, " optimised" if optimize else "")
        compare(name + " / Pillow", path)
        images = giftext_images(path)
        if images is not None:
            got = ours(path)
            expected = len(got[2]) if got else -2
            report(name + " / giftext", [] if images == expected else ["giftext %d images, ours %d" % (images, expected)])


# (b) written by Pillow and gifsicle
def pillow_frames(n, size, local, transparent):
    frames = []
    for k in range(n):
        im = Image.new("P", size, 0)
        pal = []
        for c in range(8):
            pal += [(c * 37 + (k * 50 if local else 0)) % 256, (c * 91) % 256, (c * 53) % 256]
        im.putpalette(pal)
        d = ImageDraw.Draw(im)
        d.rectangle([k * 3 % size[0], 2, k * 3 % size[0] + 5, 8], fill=2 + k % 5)
        d.line([0, size[1] - 1 - k, size[0] - 1, k], fill=7)
        if transparent:
            d.rectangle([1, size[1] // 2, size[0] // 3, size[1] - 2], fill=1)
        frames.append(im)
    return frames


for disposal in (0, 1, 2, 3):
    for local in (False, True):
        for transparent in (False, True):
            frames = pillow_frames(8, (30, 20), local, transparent)
            path = os.path.join(work, "pillow-d%d-%s-%s.gif" % (disposal, "local" if local else "global",
                                                                "t" if transparent else "o"))
            extra = {"transparency": 1} if transparent else {}
            frames[0].save(path, save_all=True, append_images=frames[1:], duration=[40, 50, 60, 70] * 2,
                           disposal=disposal, loop=0, **extra)
            compare("Pillow %s" % os.path.basename(path), path)

if shutil.which("gifsicle"):
    source = os.path.join(work, "pillow-d1-global-t.gif")
    plain = os.path.join(work, "moving-square-16-0.gif")
    for args in (["--disposal=background"], ["--disposal=previous"], ["-O2"], ["-O3"],
                 ["--disposal=background", "-O2"], ["--disposal=previous", "-O2"]):
        for src in (source, plain):
            path = os.path.join(work, "gifsicle%s-%s" % ("".join(args), os.path.basename(src)))
            subprocess.run(["gifsicle"] + args + [src, "-o", path], check=True)
            compare("gifsicle %s %s" % (" ".join(args), os.path.basename(src)), path)

shutil.rmtree(work)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
