// Colour pictures into palette images: the reduction shared by readers of
// formats that store colours rather than indexes (see quantize.cpp).
#ifndef PELLO_CODECS_QUANTIZE_H
#define PELLO_CODECS_QUANTIZE_H

#include "pello.h"

namespace pello_quantize {

struct Options {
    int colors = 256;                     // 2..256: most palette entries to choose
    bool dither = false;                  // error diffusion when mapping
    const pelloImage *palette = nullptr;  // map to this image's palette (its entries in use) instead of choosing one
};

// Fills `im` (sized w x h, no colours yet) from w * h RGBA pixels in row
// order. Alpha 0 is the one transparent colour; other alpha is ignored
// (opaque). A picture with at most `colors` colours (the transparent one
// included) is kept exactly, unless a palette is given. With a palette that
// has no slot in use, one is chosen as if none were given. False when memory
// runs out.
bool to_palette(const unsigned char *rgba, int w, int h, pelloImage *im, const Options &options) noexcept;
bool to_palette(const unsigned char *rgba, int w, int h, pelloImage *im) noexcept;  // default Options

}  // namespace pello_quantize

#endif
