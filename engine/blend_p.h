// blend_p.h - antialiased painting into a palette: a colour laid over a pixel
// at a share of its coverage becomes the palette entry for the blend (an exact
// match, else a newly allocated slot while any is free, else the nearest).
// Antialiased text (engine/face.cpp) paints through it. Private to the engine.
#ifndef PELLO_ENGINE_BLEND_P_H
#define PELLO_ENGINE_BLEND_P_H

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
// over the pixel's colour. A pixel of the transparent colour has no colour to
// blend with: 4/8 or more takes the colour, less leaves it. The caller has
// clipped the pixel and gives only plain palette colours.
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
        p.reserve(4 * pelloMaxColors + 1);
        p.push_back(im->colorsTotal);
        for (int i = 0; i < pelloMaxColors; i++) {
            p.push_back(im->red[i]);
            p.push_back(im->green[i]);
            p.push_back(im->blue[i]);
            p.push_back(im->open[i]);
        }
        return p;
    }

    // The palette as this call leaves it, for the next call to compare.
    void done(BlendMemo &m) { m.palette = palette_of(im); }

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
        if (cur == im->transparent) {
            if (eighths >= 4)
                px = static_cast<unsigned char>(color & 0xFF);
            return;
        }
        short &m = memo[cur * 8 + eighths];
        if (m < 0) {
            int w = eighths, v = 8 - eighths;
            int br = (r * w + im->red[cur] * v + 4) / 8;
            int bg = (g * w + im->green[cur] * v + 4) / 8;
            int bb = (b * w + im->blue[cur] * v + 4) / 8;
            int c = pelloImageColorExact(im, br, bg, bb);
            if (c < 0)
                c = pelloImageColorAllocate(im, br, bg, bb);
            if (c < 0)
                c = pelloImageColorClosest(im, br, bg, bb);
            m = static_cast<short>(c < 0 ? cur : c);
        }
        px = static_cast<unsigned char>(m);
    }
};

}  // namespace pello_blend

#endif
