// Blended copies: a rectangle of one image laid over another at an opacity.
//
// Each destination pixel in the rectangle (clipped to both images and to the
// destination's clip rectangle) becomes the source pixel's colour, at its
// entry's alpha times the opacity, over the destination pixel's colour at its
// alpha (Porter and Duff's "over"), computed in linear light:
//   a = as + ad (1 - as),   C = (Cs as + Cd ad (1 - as)) / a
// and brought back to sRGB and to a byte of alpha. The result is matched in
// the destination's palette with its alpha (pello_alpha::match: exact, else a
// new entry while one is free, else the nearest). A source alpha of 0 (its
// transparent index, an entry of alpha 0, or opacity 0) leaves the pixel as it
// was; a fully opaque source pixel takes the source colour exactly.
//
// The result depends only on the two indices, so it is worked out once per
// pair, the first time the pair is met; pixels are visited column by column,
// top to bottom, and that order decides which new entries come first. Matching
// only finds, allocates, or (once the palette is full and so no longer
// changes) takes the nearest, so an answer once found stays the answer.
#include "image_p.h"
#include "alpha_p.h"
#include "clip_p.h"
#include "filters_p.h"
#include "line_batch_p.h"
#include "pello.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The lowest index of the least (r, g, b, a) distance to the given colour
// over the 256 entries; masked entries (mask all ones below the sign bit)
// never win. Written for the compiler to vectorise, for AVX2 where the
// machine has it.
__attribute__((target_clones("avx2", "default"))) int nearest_entry(const int *er, const int *eg, const int *eb,
                                                                     const int *ea, const int *mask, int r, int g,
                                                                     int b, int a, int &distance)
{
    int d[pelloMaxColors];
    for (int i = 0; i < pelloMaxColors; i++) {
        const int dr = er[i] - r, dg = eg[i] - g, db = eb[i] - b, da = ea[i] - a;
        d[i] = (dr * dr + dg * dg + db * db + da * da) | mask[i];
    }
    int least = d[0];
    for (int i = 1; i < pelloMaxColors; i++)
        least = std::min(least, d[i]);
    distance = least;
    for (int i = 0; i < pelloMaxColors; i++)
        if (d[i] == least)
            return i;
    return 0;
}

// The destination's palette as the matching reads it, kept beside the image
// as entries are allocated: one pass of squared distances over colour and
// alpha finds the exact entry (distance 0, the lowest such) or the nearest,
// which is what pello_alpha::match finds by its three scans: exact, else a
// new entry, else the nearest. Used only while every component lies in
// 0-255 (the distances then fit 32 bits); otherwise match itself is called.
class palette_view {
public:
    explicit palette_view(pelloImage *im) : im_(im)
    {
        usable_ = true;
        for (int i = 0; i < pelloMaxColors; i++) {
            load(i);
            if (mask_[i] == 0)
                for (int c : {im->red[i], im->green[i], im->blue[i]})
                    usable_ = usable_ && c >= 0 && c <= 255;
        }
        count_free();
    }

    int match(int r, int g, int b, int a)
    {
        if (!usable_ || ((r | g | b) & ~255) != 0)
            return pello_alpha::match(im_, r, g, b, a);
        if (a == 0 && im_->transparent >= 0 && im_->transparent < pelloMaxColors)
            return im_->transparent;
        int distance;
        int best = nearest_entry(r_, g_, b_, a_, mask_, r, g, b, a, distance);
        if (distance == kMasked)
            best = -1;  // no entry in use
        if (best >= 0 && distance == 0)
            return best;
        if (free_ > 0) {
            const int c = pelloImageColorAllocateAlpha(im_, r, g, b, a);
            if (c >= 0) {
                load(c);
                count_free();
                return c;
            }
        }
        return best;
    }

private:
    static constexpr int kMasked = 0x7FFFFFFF;

    void load(int i)
    {
        r_[i] = im_->red[i], g_[i] = im_->green[i], b_[i] = im_->blue[i];
        a_[i] = pello_alpha::entry_alpha(im_, i);
        mask_[i] = i < im_->colorsTotal && !im_->open[i] ? 0 : kMasked;
        if (mask_[i])
            r_[i] = g_[i] = b_[i] = a_[i] = 0;
    }

    // Slots colorAllocate could still hand out: freed ones and those never used.
    void count_free()
    {
        free_ = pelloMaxColors - im_->colorsTotal;
        for (int i = 0; i < im_->colorsTotal; i++)
            free_ += im_->open[i] != 0;
    }

    pelloImage *im_;
    bool usable_;
    int free_ = 0;
    int r_[pelloMaxColors], g_[pelloMaxColors], b_[pelloMaxColors], a_[pelloMaxColors], mask_[pelloMaxColors];
};

int blend_pair(palette_view &view, const pelloImage *dst, const pelloImage *src, int si, int di, double opacity)
{
    const double as = pello_alpha::entry_alpha(src, si) / 255.0 * opacity;
    if (as <= 0)
        return di;
    const double ad = pello_alpha::entry_alpha(dst, di) / 255.0;
    const double a = as + ad * (1 - as);
    const int ab = static_cast<int>(a * 255.0 + 0.5);
    if (ab == 0)
        return di;
    int r, g, b;
    if (as >= 1) {
        r = src->red[si], g = src->green[si], b = src->blue[si];
    } else {
        using pello_filters::to_linear;
        auto mix = [&](int cs, int cd) {
            return pello_filters::to_srgb((to_linear(cs) * as + to_linear(cd) * ad * (1 - as)) / a);
        };
        r = mix(src->red[si], dst->red[di]);
        g = mix(src->green[si], dst->green[di]);
        b = mix(src->blue[si], dst->blue[di]);
    }
    return view.match(r, g, b, ab);
}

}  // namespace

void pelloImageCopyBlended(pelloImage *dst, const pelloImage *src, int dstX, int dstY, int srcX, int srcY,
                           int w, int h, double opacity) noexcept
{
    pello_settle(dst);
    pello_settle(src);
    if (!dst || !src || w <= 0 || h <= 0 || !(opacity > 0))
        return;
    opacity = std::min(opacity, 1.0);
    // The rectangle in destination terms, clipped to the destination's paint
    // box and to where the source has pixels.
    const pello_box box = pello_paint_box(dst);
    const long long ox = static_cast<long long>(srcX) - dstX, oy = static_cast<long long>(srcY) - dstY;
    const long long x1 = std::max({static_cast<long long>(dstX), box.x1, -ox});
    const long long y1 = std::max({static_cast<long long>(dstY), box.y1, -oy});
    const long long x2 = std::min({static_cast<long long>(dstX) + w - 1, box.x2, src->sx - 1 - ox});
    const long long y2 = std::min({static_cast<long long>(dstY) + h - 1, box.y2, src->sy - 1 - oy});
    if (x1 > x2 || y1 > y2)
        return;
    try {
        // A copy of an image onto itself reads the source as it was.
        pello_image_ptr copy;
        const pelloImage *from = src;
        long long fx = ox, fy = oy;
        if (src == dst) {
            copy.reset(pelloImageCrop(src, static_cast<int>(x1 + ox), static_cast<int>(y1 + oy),
                                      static_cast<int>(x2 - x1 + 1), static_cast<int>(y2 - y1 + 1)));
            if (!copy)
                return;
            from = copy.get();
            fx = -x1, fy = -y1;
        }
        std::vector<short> answer(static_cast<std::size_t>(pelloMaxColors) * pelloMaxColors, -1);
        palette_view view(dst);
        for (long long x = x1; x <= x2; x++) {
            unsigned char *out = dst->pixels[x];
            const unsigned char *in = from->pixels[x + fx] + fy;
            for (long long y = y1; y <= y2; y++) {
                const int si = in[y], di = out[y];
                short &m = answer[static_cast<std::size_t>(si) * pelloMaxColors + static_cast<std::size_t>(di)];
                if (m < 0)
                    m = static_cast<short>(blend_pair(view, dst, from, si, di, opacity));
                out[y] = static_cast<unsigned char>(m);
            }
        }
    } catch (...) {
        // Without memory for the answers nothing is painted.
    }
}
