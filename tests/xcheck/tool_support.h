// Shared by the cross-check helper programs (gif_tool, png_tool): an owning
// image pointer, seeded random test pictures, the table of named cases, and
// the dump both write for the Python side to compare.
// A dump is "PDMP", then width, height, colorsTotal, transparent and interlace
// as 32-bit little-endian integers, then 256 palette entries of red, green and
// blue (low bytes), then the pixel indices row by row.
#ifndef PELLO_TESTS_XCHECK_TOOL_SUPPORT_H
#define PELLO_TESTS_XCHECK_TOOL_SUPPORT_H

#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace pello_xcheck {

struct image_deleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

inline image_ptr random_picture(int w, int h, int colours, unsigned seed)
{
    image_ptr im(pelloImageCreate(w, h));
    std::mt19937 rng(seed);
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256));
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % unsigned(colours));
    return im;
}

struct picture_case {
    std::string name;
    std::function<image_ptr()> make;
};

inline void put_int(std::FILE *f, int v)
{
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; i++)
        std::fputc(static_cast<int>((u >> (8 * i)) & 0xFF), f);
}

inline bool dump(const pelloImage *im, const char *path)
{
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    std::fputs("PDMP", f);
    put_int(f, im->sx);
    put_int(f, im->sy);
    put_int(f, im->colorsTotal);
    put_int(f, im->transparent);
    put_int(f, im->interlace);
    for (int i = 0; i < 256; i++) {
        std::fputc(im->red[i] & 0xFF, f);
        std::fputc(im->green[i] & 0xFF, f);
        std::fputc(im->blue[i] & 0xFF, f);
    }
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++)
            std::fputc(pelloImageGetPixel(im, x, y), f);
    return std::fclose(f) == 0;
}

}  // namespace pello_xcheck

#endif
