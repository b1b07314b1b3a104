// Palette entries with alpha.
//
// Each slot carries an alpha beside its colour, 255 (opaque) unless a script
// sets it; the transparent index reads as 0 whatever its slot holds, so the
// two ways of saying "clear" never disagree. The colour functions of
// image.cpp ignore alpha exactly as they always have; the ...Alpha functions
// here compare colour and alpha together (squared distance over the four
// components for the nearest).
//
// Pictures with partial alpha into a palette (pelloImageCreateFromRGBAAlpha):
// with at most 256 distinct colours-with-alpha (every alpha-0 pixel counting
// as one "clear" colour) the palette is exactly those, in the order they first
// appear in row order, and the clear one is the transparent index. With more,
// the colours are reduced by the shared quantiser with every alpha below 128
// taken as clear and the rest as opaque, to 192 colours when pixels of partial
// alpha (1-254) are among them, so that 64 slots stay free. Each such pixel
// then gets an entry of its reduced colour at its
// alpha rounded to one of 15 levels (17, 34, ..., 238), or 5 levels
// (51 ... 204), or 2 (85, 170), the finest that the free slots hold. When not
// even the coarsest fits, the pixels keep the thresholded result.
//
// GIF holds no alpha but the one transparent index (pelloImageFlattenAlpha):
// entries below alpha 128 are folded into the transparent index (the
// image's, or else the lowest such entry becomes it), and entries from 128
// to 254 are laid over the matte colour in sRGB, as a browser composites a
// page, and become opaque. Pixels move to the folded index; the picture is
// otherwise unchanged.
#include "image_p.h"
#include "alpha_p.h"
#include "line_batch_p.h"
#include "pello.h"
#include "quantize.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

using pello_alpha::entry_alpha;

int pelloImageGetAlpha(const pelloImage *im, int color) noexcept
{
    if (color < 0 || color >= pelloMaxColors)
        return 255;
    return entry_alpha(im, color);
}

void pelloImageSetAlpha(pelloImage *im, int color, int a) noexcept
{
    if (color < 0 || color >= pelloMaxColors)
        return;
    im->alpha[color] = std::clamp(a, 0, 255);
}

int pelloImageColorAllocateAlpha(pelloImage *im, int r, int g, int b, int a) noexcept
{
    int c = pelloImageColorAllocate(im, r, g, b);
    if (c >= 0)
        im->alpha[c] = std::clamp(a, 0, 255);
    return c;
}

int pelloImageColorExactAlpha(pelloImage *im, int r, int g, int b, int a) noexcept
{
    for (int i = 0; i < im->colorsTotal; i++) {
        if (im->open[i])
            continue;
        if (im->red[i] == r && im->green[i] == g && im->blue[i] == b && entry_alpha(im, i) == a)
            return i;
    }
    return -1;
}

int pelloImageColorClosestAlpha(pelloImage *im, int r, int g, int b, int a) noexcept
{
    int ct = -1;
    std::int64_t best = 0;
    for (int i = 0; i < im->colorsTotal; i++) {
        if (im->open[i])
            continue;
        const std::int64_t dr = im->red[i] - std::int64_t{r}, dg = im->green[i] - std::int64_t{g},
                           db = im->blue[i] - std::int64_t{b}, da = entry_alpha(im, i) - std::int64_t{a};
        const std::int64_t d = dr * dr + dg * dg + db * db + da * da;
        if (ct == -1 || d < best) {
            best = d;
            ct = i;
        }
    }
    return ct;
}

int pelloImageHasPartialAlpha(const pelloImage *im) noexcept
{
    for (int i = 0; i < im->colorsTotal; i++)
        if (!im->open[i] && entry_alpha(im, i) < 255 && i != im->transparent)
            return 1;
    return 0;
}

namespace {

inline std::uint32_t rgba_key(const unsigned char *p)
{
    if (p[3] == 0)
        return 0;  // every clear pixel is one colour
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The exact palette when the picture has at most 256 colours-with-alpha.
bool exact_palette(const unsigned char *rgba, int w, int h, pelloImage *im)
{
    std::unordered_map<std::uint32_t, int> ids;
    ids.reserve(512);
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < n; i++) {
        const std::uint32_t key = rgba_key(rgba + 4 * i);
        if (ids.count(key))
            continue;
        if (ids.size() == pelloMaxColors)
            return false;
        const int id = static_cast<int>(ids.size());
        ids.emplace(key, id);
        const unsigned char *p = rgba + 4 * i;
        if (key == 0) {
            pelloImageColorAllocate(im, 0, 0, 0);
            im->alpha[id] = 0;
            im->transparent = id;
        } else {
            pelloImageColorAllocateAlpha(im, p[0], p[1], p[2], p[3]);
        }
    }
    int last_key = -1;
    std::uint32_t last = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const std::uint32_t key = rgba_key(rgba + 4 * (static_cast<std::size_t>(y) * w + x));
            if (last_key < 0 || key != last) {
                last = key;
                last_key = ids[key];
            }
            im->pixels[x][y] = static_cast<unsigned char>(last_key);
        }
    return true;
}

// The nearest opaque entry (not the transparent index) to a colour.
int nearest_opaque(const pelloImage *im, int r, int g, int b)
{
    int ct = -1, best = 0;
    for (int i = 0; i < im->colorsTotal; i++) {
        if (im->open[i] || i == im->transparent)
            continue;
        const int dr = im->red[i] - r, dg = im->green[i] - g, db = im->blue[i] - b;
        const int d = dr * dr + dg * dg + db * db;
        if (ct < 0 || d < best)
            best = d, ct = i;
    }
    return ct;
}

constexpr int kAlphaRoom = 64;  // slots kept for entries with alpha

bool reduced_palette(const unsigned char *rgba, int w, int h, pelloImage *im)
{
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<unsigned char> hard(rgba, rgba + 4 * n);
    bool partial = false;
    for (std::size_t i = 0; i < n; i++) {
        partial = partial || (hard[4 * i + 3] != 0 && hard[4 * i + 3] != 255);
        hard[4 * i + 3] = hard[4 * i + 3] < 128 ? 0 : 255;
    }
    // Room for the entries with alpha: the colours are reduced to
    // 256 - kAlphaRoom when some pixels are partly clear.
    pello_quantize::Options reduce;
    if (partial)
        reduce.colors = pelloMaxColors - kAlphaRoom;
    if (!pello_quantize::to_palette(hard.data(), w, h, im, reduce))
        return false;

    // Each partial pixel's base entry: its reduced colour.
    std::vector<short> base(n, -1);
    std::unordered_map<std::uint32_t, int> near;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const unsigned char *p = rgba + 4 * i;
            if (p[3] == 0 || p[3] == 255)
                continue;
            int c = im->pixels[x][y];
            if (c == im->transparent) {
                const std::uint32_t key = rgba_key(p) | 0xFF;
                auto it = near.find(key);
                if (it == near.end())
                    it = near.emplace(key, nearest_opaque(im, p[0], p[1], p[2])).first;
                c = it->second;
            }
            base[i] = static_cast<short>(c);
        }
    int free_slots = pelloMaxColors - im->colorsTotal;
    for (int i = 0; i < im->colorsTotal; i++)
        free_slots += im->open[i] != 0;
    for (int step : {17, 51, 85}) {
        std::unordered_map<int, int> pairs;  // base * 256 + level -> entry
        for (std::size_t i = 0; i < n; i++) {
            if (base[i] < 0)
                continue;
            const int level = (rgba[4 * i + 3] + step / 2) / step * step;
            if (level > 0 && level < 255)
                pairs.emplace(base[i] * 256 + level, -1);
        }
        if (static_cast<int>(pairs.size()) > free_slots)
            continue;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                if (base[i] < 0 || base[i] >= pelloMaxColors)
                    continue;
                const int b = base[i];
                const int level = (rgba[4 * i + 3] + step / 2) / step * step;
                if (level <= 0) {
                    if (im->transparent >= 0)
                        im->pixels[x][y] = static_cast<unsigned char>(im->transparent);
                    continue;
                }
                if (level >= 255) {
                    im->pixels[x][y] = static_cast<unsigned char>(b);
                    continue;
                }
                int &e = pairs[b * 256 + level];
                if (e < 0)
                    e = pelloImageColorAllocateAlpha(im, im->red[b], im->green[b], im->blue[b], level);
                if (e >= 0)
                    im->pixels[x][y] = static_cast<unsigned char>(e);
            }
        break;
    }
    return true;
}

}  // namespace

pelloImage *pelloImageCreateFromRGBAAlpha(const unsigned char *rgba, int w, int h) noexcept
{
    if (w < 1 || h < 1)
        return nullptr;
    try {
        pello_image_ptr im(pelloImageCreate(w, h));
        if (!im)
            return nullptr;
        if (!exact_palette(rgba, w, h, im.get())) {
            im.reset(pelloImageCreate(w, h));
            if (!im || !reduced_palette(rgba, w, h, im.get()))
                return nullptr;
        }
        return im.release();
    } catch (...) {
        return nullptr;
    }
}

pelloImage *pelloImageFlattenAlpha(const pelloImage *im, int matteR, int matteG, int matteB) noexcept
{
    pello_settle(im);
    if (!pelloImageHasPartialAlpha(im))
        return nullptr;
    pelloImage *flat = pelloImageDuplicate(im);
    if (!flat)
        return nullptr;
    int map[pelloMaxColors];
    for (int i = 0; i < pelloMaxColors; i++)
        map[i] = i;
    bool moved = false;
    for (int i = 0; i < flat->colorsTotal; i++) {
        if (flat->open[i] || i == flat->transparent)
            continue;
        const int a = flat->alpha[i];
        if (a < 128) {
            if (flat->transparent < 0 || flat->transparent >= pelloMaxColors)
                flat->transparent = i;
            else
                map[i] = flat->transparent, moved = true;
        } else if (a < 255) {
            flat->red[i] = (flat->red[i] * a + matteR * (255 - a) + 127) / 255;
            flat->green[i] = (flat->green[i] * a + matteG * (255 - a) + 127) / 255;
            flat->blue[i] = (flat->blue[i] * a + matteB * (255 - a) + 127) / 255;
        }
        flat->alpha[i] = 255;
    }
    if (moved)
        for (int x = 0; x < flat->sx; x++)
            for (int y = 0; y < flat->sy; y++)
                flat->pixels[x][y] = static_cast<unsigned char>(map[flat->pixels[x][y]]);
    return flat;
}
