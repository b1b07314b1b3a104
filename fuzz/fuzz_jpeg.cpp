// Fuzz target for the JPEG reader. Whatever the bytes, the reader must return
// an image or nothing with a reason, without touching memory it does not own,
// and an image it returns must be what the options ask: each input is read
// as stored and as shown (EXIF orientation), at full size and within a fit
// box (which makes the decoder shrink by its DCT scaling), with at most the
// colours asked for. The limits are lower than the public entry point's, so
// that a forged header cannot make a run allocate gigabytes.
#include "jpeg_read_p.h"
#include "pello.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(const pelloImage *im, const char *why, const pelloPhotoOptions &o)
{
    if (!im) {
        if (!why[0])
            std::abort();  // a failure always says why
        return;
    }
    if (im->sx < 1 || im->sy < 1 || im->colorsTotal < 1 || im->colorsTotal > o.colors)
        std::abort();
    if (o.fitWidth > 0 && (im->sx > o.fitWidth || im->sy > o.fitHeight))
        std::abort();
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            if (im->pixels[x][y] >= im->colorsTotal)
                std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t pick = size ? data[size - 1] : 0;
    pelloPhotoOptions o;
    pelloPhotoOptionsInit(&o);
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            o.fitWidth = 1 + (pick & 31);
            o.fitHeight = 1 + (pick >> 3 & 31);
            o.orient = pick & 1;
            o.colors = 2 + (pick % 63);
        }
        char why[256] = "";
        pelloImage *im = pello_jpeg::read(data, size, o, why, sizeof why, 1LL << 22, 256L << 20);
        check(im, why, o);
        pelloImageDestroy(im);
    }
    return 0;
}
