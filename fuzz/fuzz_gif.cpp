// Fuzz target for the GIF reader. Whatever the bytes, the reader must return
// an image or nothing, without touching memory it does not own. An image it
// returns must also survive the writer: written and read again, it gives back
// the same size, flags, colours and pixels (checked for images of up to
// 65536 pixels, to keep each run quick).
#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static void check_round_trip(const pelloImage *im)
{
    if (static_cast<long long>(im->sx) * im->sy > 65536)
        return;
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    if (!out)
        return;
    pelloImageGif(im, out);
    std::fclose(out);
    FILE *in = fmemopen(buf, size, "rb");
    pelloImage *back = in ? pelloImageCreateFromGif(in) : nullptr;
    if (in)
        std::fclose(in);
    if (!back || back->sx != im->sx || back->sy != im->sy || back->interlace != im->interlace ||
        back->transparent != im->transparent)
        std::abort();
    int highest = -1;
    for (int x = 0; x < im->sx && im->sy > 0; x++) {
        if (std::memcmp(back->pixels[x], im->pixels[x], static_cast<std::size_t>(im->sy)) != 0)
            std::abort();
        for (int y = 0; y < im->sy; y++)
            highest = im->pixels[x][y] > highest ? im->pixels[x][y] : highest;
    }
    // Read back, the palette ends at the highest index in use; every colour
    // the first read had is still there.
    if (back->colorsTotal != highest + 1)
        std::abort();
    for (int i = 0; i < im->colorsTotal; i++)
        if (back->red[i] != im->red[i] || back->green[i] != im->green[i] || back->blue[i] != im->blue[i])
            std::abort();
    pelloImageDestroy(back);
    std::free(buf);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // fmemopen wants a buffer even for an empty input
    FILE *in = fmemopen(copy.data(), size, "rb");
    if (!in)
        return 0;
    pelloImage *im = pelloImageCreateFromGif(in);
    std::fclose(in);
    if (!im)
        return 0;
    if (im->colorsTotal < 0 || im->colorsTotal > pelloMaxColors || im->sx < 0 || im->sy < 0 ||
        static_cast<long long>(im->sx) * im->sy > (1LL << 28))
        std::abort();
    check_round_trip(im);
    pelloImageDestroy(im);
    return 0;
}
