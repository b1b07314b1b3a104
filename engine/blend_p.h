// blend_p.h - antialiased painting into a palette: a colour laid over a pixel
// at a share of its coverage becomes the palette entry for the blend (an exact
// match, else a newly allocated slot while any is free, else the nearest).
// Antialiased text (engine/face.cpp) paints through it. Entries with alpha
// blend as colours over colours (Blender::blend). Private to the engine.
#ifndef PELLO_ENGINE_BLEND_P_H
#define PELLO_ENGINE_BLEND_P_H

#include "alpha_p.h"
#include "pello.h"

#include <cstddef>
#include <vector>

namespace pello_blend {

// Blended colours, remembered by the text colour, the pixel's colour and the
// eighths of coverage. Matching only ever finds, allocates or falls back to
// the nearest colour, and a colour found or allocated stays the answer while
// the palette changes no other way, so remembered answers give the same
// picture as matching every pixel afresh. The memo lives with the face and
// outlasts a call as long as the palette it was made for: each call compares
// the image's palette with the one the last call left, and starts a new memo
// when they differ (another image, or colours the script changed).
struct BlendMemo {
    std::vector<short> answer;  // [text colour][pixel colour][eighths], -1: not yet
    std::vector<int> palette;   // the palette the answers hold for
};

// Paints one colour's coverage, pixel by pixel, through a BlendMemo: coverage
// 0..255 is rounded to eighths; 8/8 takes the colour, 1/8 to 7/8 the blend
// over the pixel's colour (blend below). The caller has clipped the pixel
// and gives only plain palette colours.
struct Blender {
    pelloImage *im;
    int color;
    int r, g, b;
    short *memo;  // this text colour's part of the memo

    Blender(pelloImage *image, int c, BlendMemo &m) : im(image), color(c)
    {
        int k = c & 0xFF;
        r = im->red[k], g = im->green[k], b = im->blue[k];
        std::vector<int> now = palette_of(im);
        if (m.answer.empty() || now != m.palette) {
            m.answer.assign(std::size_t(pelloMaxColors) * pelloMaxColors * 8, -1);
            m.palette = std::move(now);
        }
        memo = &m.answer[std::size_t(k) * pelloMaxColors * 8];
    }

    static std::vector<int> palette_of(const pelloImage *im)
    {
        std::vector<int> p;
        p.reserve(5 * pelloMaxColors + 2);
        p.push_back(im->colorsTotal);
        p.push_back(im->transparent);
        for (int i = 0; i < pelloMaxColors; i++) {
            p.push_back(im->red[i]);
            p.push_back(im->green[i]);
            p.push_back(im->blue[i]);
            p.push_back(im->open[i]);
            p.push_back(im->alpha[i]);
        }
        return p;
    }

    // The palette as this call leaves it, for the next call to compare.
    void done(BlendMemo &m) { m.palette = palette_of(im); }

    // The blending rule: the entry for this colour laid at a share w / total
    // (0 < w < total) of its coverage over palette entry cur.
    //  * Both opaque: the mean of the two colours in sRGB weighted by the
    //    shares, rounded, matched as pello_match_color matches (exact, else a
    //    new entry, else the nearest), alpha not considered.
    //  * Otherwise Porter and Duff's "over" in sRGB, premultiplied: the colour
    //    at its alpha times the share over the pixel's colour at its alpha
    //    (the transparent index has alpha 0, so text over it keeps its
    //    colour and takes the share as its alpha), matched with its alpha
    //    (pello_alpha::match).
    int blend(int cur, int w, int total) const
    {
        const int k = color & 0xFF;
        const int at = pello_alpha::entry_alpha(im, k), ap = pello_alpha::entry_alpha(im, cur);
        if (at == 255 && ap == 255) {
            const int v = total - w, half = total / 2;
            int br = (r * w + im->red[cur] * v + half) / total;
            int bg = (g * w + im->green[cur] * v + half) / total;
            int bb = (b * w + im->blue[cur] * v + half) / total;
            int c = pelloImageColorExact(im, br, bg, bb);
            if (c < 0)
                c = pelloImageColorAllocate(im, br, bg, bb);
            if (c < 0)
                c = pelloImageColorClosest(im, br, bg, bb);
            return c < 0 ? cur : c;
        }
        const double as = at / 255.0 * w / total, ad = ap / 255.0 * (1 - as);
        const double a = as + ad;
        const int ab = static_cast<int>(a * 255.0 + 0.5);
        if (ab == 0)
            return cur;
        auto mix = [&](int cs, int cd) { return static_cast<int>((cs * as + cd * ad) / a + 0.5); };
        const int c = pello_alpha::match(im, mix(r, im->red[cur]), mix(g, im->green[cur]), mix(b, im->blue[cur]), ab);
        return c < 0 ? cur : c;
    }

    void paint(int x, int y, int cover)
    {
        int eighths = (cover * 8 + 127) / 255;
        if (eighths == 0)
            return;
        unsigned char &px = im->pixels[x][y];
        if (eighths == 8) {
            px = static_cast<unsigned char>(color & 0xFF);
            return;
        }
        int cur = px;
        short &m = memo[cur * 8 + eighths];
        if (m < 0)
            m = static_cast<short>(blend(cur, eighths, 8));
        px = static_cast<unsigned char>(m);
    }
};

}  // namespace pello_blend

#endif
