// blend_p.h - antialiased painting into a palette: a colour laid over a pixel
// at a share of its coverage becomes the palette entry for the blend (an exact
// match, else a newly allocated slot while any is free, else the nearest).
// Antialiased text (engine/face.cpp) paints through it in eighths of coverage,
// paths (engine/path.cpp) in sixteenths. Entries with alpha blend as colours
// over colours (LevelBlender::blend). Private to the engine.
#ifndef PELLO_ENGINE_BLEND_P_H
#define PELLO_ENGINE_BLEND_P_H

#include "alpha_p.h"
#include "palette_match.h"
#include "pello.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pello_blend {

// Blended colours, remembered by the painted colour, the pixel's colour and
// the level of coverage (Levels steps). Matching only ever finds, allocates or
// falls back to the nearest colour, and a colour found or allocated stays the
// answer while the palette changes no other way, so remembered answers give
// the same picture as matching every pixel afresh. The memo outlasts a call
// as long as the palette it was made for: each call compares the image's
// palette with the one the last call left, and starts a new generation of
// answers when they differ (another image, or colours the script changed).
// A painted colour's answers are cleared when it is first used in a
// generation, so a new generation costs nothing until it is used.
// The answers of one painted colour lie pixel colour by pixel colour, each
// one's levels together, a byte each: the colour plus one, wrapping, so that
// 0 means not known yet, or colour 255 when the answer's bit in known says it
// is known. A lookup is then one load in a table of a byte an answer, small
// enough to stay in the cache beside the image.
template <int Levels>
struct BlendMemoOf {
    std::vector<unsigned char> answer;  // [painted colour][pixel colour][level]: colour + 1 (mod 256)
    std::vector<std::uint32_t> known;   // [painted colour][pixel colour]: bit per level set when known
    std::vector<unsigned> stamp;   // per painted colour: the generation its answers hold for
    unsigned generation = 0;       // 0: no palette recorded yet
    std::vector<int> palette;      // the palette the answers hold for
};

// Paints one colour's coverage, pixel by pixel, through a memo: Levels/Levels
// takes the colour, 1 to Levels - 1 the blend over the pixel's colour (blend
// below). The caller has clipped the pixel and gives only plain palette
// colours.
template <int Levels>
struct LevelBlender {
    pelloImage *im;
    int color;
    int r, g, b;
    bool allocated = false;  // this call allocated a colour
    unsigned char *answer;  // this colour's part of the memo
    std::uint32_t *known;
    static_assert(Levels <= 32);

    LevelBlender(pelloImage *image, int c, BlendMemoOf<Levels> &m) : im(image), color(c)
    {
        int k = c & 0xFF;
        r = im->red[k], g = im->green[k], b = im->blue[k];
        if (m.generation == 0 || !same_palette(m.palette, im)) {
            record_palette(m.palette, im);
            if (++m.generation == 0)
                m.generation = 1;
            m.stamp.assign(pelloMaxColors, 0);
        }
        if (m.answer.empty()) {
            m.answer.assign(std::size_t(pelloMaxColors) * pelloMaxColors * Levels, 0);
            m.known.assign(std::size_t(pelloMaxColors) * pelloMaxColors, 0);
        }
        answer = &m.answer[std::size_t(k) * pelloMaxColors * Levels];
        known = &m.known[std::size_t(k) * pelloMaxColors];
        if (m.stamp[std::size_t(k)] != m.generation) {
            std::fill(answer, answer + std::size_t(Levels) * pelloMaxColors, static_cast<unsigned char>(0));
            std::fill(known, known + pelloMaxColors, std::uint32_t(0));
            m.stamp[std::size_t(k)] = m.generation;
        }
    }

    // The palette as the memo keeps it: the count and the transparent index,
    // then the five arrays.
    static constexpr std::size_t kRecord = 2 + 5 * std::size_t(pelloMaxColors);

    static bool same_palette(const std::vector<int> &p, const pelloImage *im)
    {
        constexpr std::size_t n = sizeof(int) * pelloMaxColors;
        return p.size() == kRecord && p[0] == im->colorsTotal && p[1] == im->transparent &&
               std::memcmp(&p[2], im->red, n) == 0 && std::memcmp(&p[2 + pelloMaxColors], im->green, n) == 0 &&
               std::memcmp(&p[2 + 2 * pelloMaxColors], im->blue, n) == 0 &&
               std::memcmp(&p[2 + 3 * pelloMaxColors], im->open, n) == 0 &&
               std::memcmp(&p[2 + 4 * pelloMaxColors], im->alpha, n) == 0;
    }

    static void record_palette(std::vector<int> &p, const pelloImage *im)
    {
        constexpr std::size_t n = sizeof(int) * pelloMaxColors;
        p.resize(kRecord);
        p[0] = im->colorsTotal;
        p[1] = im->transparent;
        std::memcpy(&p[2], im->red, n);
        std::memcpy(&p[2 + pelloMaxColors], im->green, n);
        std::memcpy(&p[2 + 2 * pelloMaxColors], im->blue, n);
        std::memcpy(&p[2 + 3 * pelloMaxColors], im->open, n);
        std::memcpy(&p[2 + 4 * pelloMaxColors], im->alpha, n);
    }

    // The palette as this call leaves it, for the next call to compare (only
    // a colour this call allocated can have changed it).
    void done(BlendMemoOf<Levels> &m)
    {
        if (allocated)
            record_palette(m.palette, im);
    }

    // The pixel at level 0 .. Levels of coverage.
    void paint_level(int x, int y, int level)
    {
        if (level <= 0)
            return;
        unsigned char &px = im->pixels[x][y];
        if (level >= Levels) {
            px = static_cast<unsigned char>(color & 0xFF);
            return;
        }
        px = blend_of(px, level);
    }

    // Where the answer for pixel colour cur at a level lies in answer.
    static std::size_t slot(int cur, int level) { return std::size_t(cur) * Levels + std::size_t(level); }

    // The colour of a pixel of colour cur at level 1 .. Levels - 1.
    unsigned char blend_of(int cur, int level)
    {
        const unsigned char m = answer[slot(cur, level)];
        if (m != 0) [[likely]]
            return static_cast<unsigned char>(m - 1);
        return find(cur, level);
    }

    // The answer stored as 0: colour 255 if known, else found now.
    [[gnu::noinline]] unsigned char find(int cur, int level)
    {
        std::uint32_t &k = known[std::size_t(cur)];
        const std::uint32_t bit = std::uint32_t(1) << level;
        if (k & bit)
            return 255;
        const int c = blend(cur, level, Levels);
        answer[slot(cur, level)] = static_cast<unsigned char>(c + 1);  // 255 wraps to 0
        k |= bit;
        return static_cast<unsigned char>(c);
    }

    // The blending rule: the entry for this colour laid at a share w / total
    // (0 < w < total) of its coverage over palette entry cur.
    //  * Both opaque: the mean of the two colours in sRGB weighted by the
    //    shares, rounded, matched as colours are matched (exact, else a new
    //    entry, else the nearest), alpha not considered.
    //  * Otherwise Porter and Duff's "over" in sRGB, premultiplied: the colour
    //    at its alpha times the share over the pixel's colour at its alpha
    //    (the transparent index has alpha 0, so a colour laid over it keeps
    //    its colour and takes the share as its alpha), matched with its alpha
    //    (pello_alpha::match).
    int blend(int cur, int w, int total)
    {
        const int k = color & 0xFF;
        const int at = pello_alpha::entry_alpha(im, k), ap = pello_alpha::entry_alpha(im, cur);
        if (at == 255 && ap == 255) {
            const int v = total - w, half = total / 2;
            int br = (r * w + im->red[cur] * v + half) / total;
            int bg = (g * w + im->green[cur] * v + half) / total;
            int bb = (b * w + im->blue[cur] * v + half) / total;
            bool added = false;
            const int c = pello_match_color(im, br, bg, bb, &added);
            allocated |= added;
            return c < 0 ? cur : c;
        }
        const double as = at / 255.0 * w / total, ad = ap / 255.0 * (1 - as);
        const double a = as + ad;
        const int ab = static_cast<int>(a * 255.0 + 0.5);
        if (ab == 0)
            return cur;
        auto mix = [&](int cs, int cd) { return static_cast<int>((cs * as + cd * ad) / a + 0.5); };
        allocated = true;  // matching with alpha may allocate: the palette is recorded again
        const int c = pello_alpha::match(im, mix(r, im->red[cur]), mix(g, im->green[cur]), mix(b, im->blue[cur]), ab);
        return c < 0 ? cur : c;
    }
};

// Text's blending: coverage 0..255 rounded to eighths.
using BlendMemo = BlendMemoOf<8>;

struct Blender : LevelBlender<8> {
    Blender(pelloImage *image, int c, BlendMemo &m) : LevelBlender<8>(image, c, m) {}

    void paint(int x, int y, int cover) { paint_level(x, y, (cover * 8 + 127) / 255); }
};

// Paths' blending: coverage in sixteenths.
constexpr int kPathLevels = 16;
using PathMemo = BlendMemoOf<kPathLevels>;
using PathBlender = LevelBlender<kPathLevels>;

}  // namespace pello_blend

#endif
