#!/usr/bin/python3
# Makes the seed corpora of the JPEG and WebP fuzz targets (fuzz/corpus/jpeg,
# fuzz/corpus/webp): small generated pictures written by Pillow and by
# libjpeg-turbo's and libwebp's own tools, each a few hundred bytes.
#   /usr/bin/python3 tools/make_photo_seeds.py
import io, os, subprocess, sys, tempfile
from PIL import Image

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
jdir = os.path.join(top, 'fuzz', 'corpus', 'jpeg')
wdir = os.path.join(top, 'fuzz', 'corpus', 'webp')

def picture(w, h, mode='RGB'):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x ^ y) * 37) & 255)
                for y in range(h) for x in range(w)])
    return im.convert(mode)

def exif_with(orientation):
    e = Image.Exif()
    e[0x0112] = orientation
    return e.tobytes()

notes = []
def put(folder, name, data, note):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
    notes.append((folder, name, note))

def save(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()

p = picture(20, 14)
put(jdir, 'ycc420-20x14.jpg', save(p, 'JPEG', quality=75), 'must read: Pillow YCbCr 4:2:0')
put(jdir, 'ycc444-20x14.jpg', save(p, 'JPEG', quality=90, subsampling=0), 'must read: YCbCr 4:4:4')
put(jdir, 'grey-20x14.jpg', save(p.convert('L'), 'JPEG', quality=80), 'must read: greyscale')
put(jdir, 'cmyk-adobe-20x14.jpg', save(p.convert('CMYK'), 'JPEG', quality=80), 'must read: CMYK, Adobe marker (inverted)')
put(jdir, 'progressive-20x14.jpg', save(p, 'JPEG', quality=80, progressive=True), 'must read: progressive')
put(jdir, 'exif-orient6-20x14.jpg', save(p, 'JPEG', quality=70, exif=exif_with(6)), 'must read: EXIF orientation 6')
put(jdir, 'exif-orient3-20x14.jpg', save(p, 'JPEG', quality=70, exif=exif_with(3)), 'must read: EXIF orientation 3')
with tempfile.TemporaryDirectory() as tmp:
    ppm = os.path.join(tmp, 'p.ppm')
    picture(40, 24).save(ppm)
    for name, args, note in [('arithmetic-40x24.jpg', ['-arithmetic'], 'must read: arithmetic coding (cjpeg)'),
                             ('restart-40x24.jpg', ['-restart', '1'], 'must read: a restart marker every row of blocks (cjpeg)'),
                             ('rgb-40x24.jpg', ['-rgb'], 'must read: RGB components, no colour transform (cjpeg)')]:
        out = subprocess.run(['cjpeg', '-quality', '80'] + args + [ppm], check=True, capture_output=True).stdout
        put(jdir, name, out, note)
whole = save(p, 'JPEG', quality=75)
put(jdir, 'truncated-20x14.jpg', whole[: len(whole) * 2 // 3], 'must fail: cut inside the entropy data')
huge = bytearray(whole)
i = huge.find(b'\xff\xc0')
huge[i + 5:i + 9] = bytes([0xff, 0xf0, 0xff, 0xf0])
put(jdir, 'huge-sof-20x14.jpg', bytes(huge), 'must fail: SOF says 65520 x 65520, over the limit')

q = picture(16, 12)
put(wdir, 'lossy-16x12.webp', save(q, 'WEBP', quality=70), 'must read: lossy (VP8)')
put(wdir, 'lossless-16x12.webp', save(q, 'WEBP', lossless=True), 'must read: lossless (VP8L)')
a = q.convert('RGBA')
a.putalpha(Image.linear_gradient('L').resize((16, 12)))
put(wdir, 'alpha-lossy-16x12.webp', save(a, 'WEBP', quality=70), 'must read: lossy with alpha (VP8X, ALPH)')
put(wdir, 'alpha-lossless-16x12.webp', save(a, 'WEBP', lossless=True), 'must read: lossless with alpha')
frames = [q, q.transpose(Image.FLIP_LEFT_RIGHT), q.rotate(180)]
put(wdir, 'animated-16x12.webp', save(frames[0], 'WEBP', save_all=True, append_images=frames[1:], duration=100, lossless=True),
    'must read: three frames (ANIM, ANMF): the first')
whole = save(q, 'WEBP', quality=70)
put(wdir, 'truncated-16x12.webp', whole[: len(whole) // 2], 'must fail: cut inside the VP8 data')

for folder in (jdir, wdir):
    with open(os.path.join(folder, 'SEEDS.txt'), 'w') as f:
        f.write('Seeds for the %s reader (made by tools/make_photo_seeds.py from generated pictures):\n'
                % ('JPEG' if folder == jdir else 'WebP'))
        for fo, name, note in notes:
            if fo == folder:
                f.write('%-30s %s\n' % (name, note))

# The Perl tests' photos (t/data): a 16 x 12 picture (192 pixels, so every
# decoded colour is kept) as PNG, JPEG and WebP, and a WebP with alpha.
tdir = os.path.join(top, 't', 'data')
os.makedirs(tdir, exist_ok=True)
small = picture(16, 12)
small.save(os.path.join(tdir, 'photo-16x12.png'))
small.save(os.path.join(tdir, 'photo-16x12.jpg'), quality=90)
small.save(os.path.join(tdir, 'photo-16x12.webp'), lossless=True)
clear = small.convert('RGBA')
clear.putalpha(Image.new('L', (16, 12), 255))
clear.paste((0, 0, 0, 0), (0, 0, 8, 12))
clear.save(os.path.join(tdir, 'photo-16x12-half-clear.webp'), lossless=True, exact=True)
frames = [small, small.transpose(Image.FLIP_LEFT_RIGHT)]
frames[0].save(os.path.join(tdir, 'photo-16x12-animated.webp'), save_all=True, append_images=frames[1:],
               duration=80, lossless=True)
picture(64, 48).save(os.path.join(tdir, 'photo-64x48.jpg'), quality=90, progressive=True)
