// Fuzz target for the quantiser (codecs/quantize.cpp), which every reader of
// truecolour files feeds with the pixels it decoded. The input is:
//   byte 0      width - 1 (the height is what the pixels fill, at least 1)
//   byte 1      bit 0: dither; bit 1: map to a palette given below;
//               bit 2: the pixels are one byte each, naming one of 16 colours
//               made from the next bytes (so that few-colour pictures and
//               fully transparent runs come often)
//   byte 2      colors - 2 when no palette is given
//   palette     (bit 1) a count n - 1, n RGB triples, then a transparent
//               index (255: none) and a byte whose bits free slots 0-7
//   colours     (bit 2) 16 RGBA quadruples
//   the rest    the pixels: RGBA quadruples, or (bit 2) one byte each
// Every result must keep to its palette: at most `colors` entries when none
// is given, the given palette as it is otherwise, every pixel on a slot in
// use, the transparent slot exactly on the fully transparent pixels (when
// there is one), and the same image from a second run.
#include "pello.h"
#include "quantize.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct reader {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    bool take(std::size_t n) { return at + n <= size ? (at += n, true) : false; }
    int byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    reader in{data, size};
    const int w = in.byte() + 1;
    const int flags = in.byte();
    pello_quantize::Options options;
    options.colors = in.byte() + 2;
    options.dither = flags & 1;
    pelloImage *given = nullptr;
    if (flags & 2) {
        given = pelloImageCreate(1, 1);
        if (!given)
            return 0;
        const int n = in.byte() + 1;
        for (int i = 0; i < n; i++) {
            const int r = in.byte(), g = in.byte(), b = in.byte();
            pelloImageColorAllocate(given, r, g, b);
        }
        const int clear = in.byte();
        pelloImageColorTransparent(given, clear < given->colorsTotal ? clear : -1);
        const int freed = in.byte();
        for (int i = 0; i < 8 && i < given->colorsTotal; i++)
            if (freed >> i & 1)
                pelloImageColorDeallocate(given, i);
        options.palette = given;
    }
    std::uint8_t colours[16][4] = {};
    if (flags & 4)
        for (auto &c : colours)
            for (auto &v : c)
                v = static_cast<std::uint8_t>(in.byte());
    const std::size_t left = size - std::min(size, in.at);
    const std::size_t per_pixel = (flags & 4) ? 1 : 4;
    const int h = std::max<int>(1, static_cast<int>(left / per_pixel / static_cast<std::size_t>(w)));
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> rgba(4 * n, 0);
    for (std::size_t i = 0; i < n; i++) {
        if (flags & 4) {
            std::memcpy(&rgba[4 * i], colours[in.byte() & 15], 4);
        } else {
            for (int c = 0; c < 4; c++)
                rgba[4 * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(in.byte());
        }
    }
    // A palette with no slot in use is as none; one whose only slot in use
    // is the transparent one gives every pixel that slot.
    int in_use = 0, clear_in_use = -1;
    if (given)
        for (int i = 0; i < given->colorsTotal; i++)
            if (given->open[i] == 0) {
                in_use++;
                if (i == given->transparent)
                    clear_in_use = i;
            }
    if (in_use == 0)
        given = nullptr;
    const bool only_clear = given && in_use == 1 && clear_in_use >= 0;
    pelloImage *a = pelloImageCreate(w, h), *b = pelloImageCreate(w, h);
    if (a && b && pello_quantize::to_palette(rgba.data(), w, h, a, options) &&
        pello_quantize::to_palette(rgba.data(), w, h, b, options)) {
        if (a->colorsTotal < 1 || a->colorsTotal > pelloMaxColors)
            std::abort();
        if (given) {
            if (a->colorsTotal != given->colorsTotal || a->transparent != given->transparent)
                std::abort();
            for (int i = 0; i < given->colorsTotal; i++)
                if (a->red[i] != given->red[i] || a->green[i] != given->green[i] || a->blue[i] != given->blue[i] ||
                    a->open[i] != given->open[i])
                    std::abort();
        } else if (a->colorsTotal > options.colors) {
            std::abort();
        }
        const int clear_slot = given ? clear_in_use : a->transparent;
        for (int x = 0; x < w; x++)
            for (int y = 0; y < h; y++) {
                const int k = a->pixels[x][y];
                const bool clear = rgba[4 * (static_cast<std::size_t>(y) * w + x) + 3] == 0;
                if (k >= a->colorsTotal || a->open[k] != 0)
                    std::abort();
                if (clear_slot >= 0 && !only_clear && (k == clear_slot) != clear)
                    std::abort();
                if (b->pixels[x][y] != k)
                    std::abort();
            }
        for (int i = 0; i < a->colorsTotal; i++)
            if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i])
                std::abort();
    }
    pelloImageDestroy(a);
    pelloImageDestroy(b);
    pelloImageDestroy(const_cast<pelloImage *>(options.palette));
    return 0;
}
