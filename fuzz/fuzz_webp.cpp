// Fuzz target for the WebP reader. Whatever the bytes, the reader must return
// an image or nothing with a reason, without touching memory it does not own;
// an image it returns is what the options ask: each input is read at full
// size and within a fit box (which lets libwebp's scaler shrink first), with
// at most the colours asked for. The pixel limit is lower than the public
// entry point's, so that a forged header cannot make a run allocate
// gigabytes.
#include "pello.h"
#include "webp_read_p.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t pick = size ? data[size - 1] : 0;
    pelloPhotoOptions o;
    pelloPhotoOptionsInit(&o);
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            o.fitWidth = 1 + (pick & 15);
            o.fitHeight = 1 + (pick >> 4);
            o.colors = 2 + (pick % 31);
        }
        char why[256] = "";
        pelloImage *im = pello_webp::read(data, size, o, why, sizeof why, 1LL << 22);
        if (!im) {
            if (!why[0])
                std::abort();
            continue;
        }
        if (im->sx < 1 || im->sy < 1 || im->colorsTotal < 1 || im->colorsTotal > o.colors ||
            (o.fitWidth > 0 && (im->sx > o.fitWidth || im->sy > o.fitHeight)))
            std::abort();
        for (int x = 0; x < im->sx; x++)
            for (int y = 0; y < im->sy; y++)
                if (im->pixels[x][y] >= im->colorsTotal)
                    std::abort();
        pelloImageDestroy(im);
    }
    return 0;
}
