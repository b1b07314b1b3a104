// Fuzz target for the XBM reader. A bitmap that reads must be a two-colour
// image, white at index 0 and black at index 1, with no other pixel value.
// (A header with a negative size prints one line on standard error; that is
// the reader's own diagnostic, not a failure.)
#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // fmemopen wants a buffer even for an empty input
    FILE *in = fmemopen(copy.data(), size, "rb");
    if (!in)
        return 0;
    pelloImage *im = pelloImageCreateFromXbm(in);
    std::fclose(in);
    if (!im)
        return 0;
    if (im->sx <= 0 || im->sy <= 0 || im->colorsTotal != 2 || im->red[0] != 255 || im->green[0] != 255 ||
        im->blue[0] != 255 || im->red[1] != 0 || im->green[1] != 0 || im->blue[1] != 0)
        std::abort();
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            if (im->pixels[x][y] > 1)
                std::abort();
    pelloImageDestroy(im);
    return 0;
}
