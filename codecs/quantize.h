// Colour pictures into palette images: the reduction shared by readers of
// formats that store colours rather than indexes (see quantize.cpp).
#ifndef PELLO_CODECS_QUANTIZE_H
#define PELLO_CODECS_QUANTIZE_H

#include "pello.h"

namespace pello_quantize {

// Fills `im` (sized w x h, no colours yet) from w * h RGBA pixels in row
// order. Alpha 0 is the one transparent colour; other alpha is ignored.
// False when memory runs out.
bool to_palette(const unsigned char *rgba, int w, int h, pelloImage *im) noexcept;

// What the reduction is asked for.
struct Options {
    int colors = 256;                     // 2..256
    bool dither = false;                  // error diffusion
    const pelloImage *palette = nullptr;  // map to this image's palette instead of choosing one
};
bool to_palette(const unsigned char *rgba, int w, int h, pelloImage *im, const Options &options) noexcept;

}  // namespace pello_quantize

#endif
