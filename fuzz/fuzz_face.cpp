// Fuzz target for the font face loader and the text it draws. The input is a
// font file; its length picks the size (8 to 31 pixels). A face that loads
// lays out and draws a few strings (kerning pairs, a ligature, a newline,
// characters beyond Latin-1 and one no font has) crisp, antialiased, a quarter
// turn and 30 degrees turned, on a small image. What must hold: no pixel
// index beyond the palette, crisp plain text paints only its colour, the
// palette never grows past 256 slots, and every box holds the origin.
#include "pello.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kText[] = "AVAWAY To fi\n\xce\xa9\xd0\x96\xe2\x98\xba\xf4\x8f\xbf\xbd caf\xe9";

void check_box(const int *box, int x, int y)
{
    int lox = box[0], hix = box[0], loy = box[1], hiy = box[1];
    for (int k = 1; k < 4; k++) {
        lox = box[2 * k] < lox ? box[2 * k] : lox;
        hix = box[2 * k] > hix ? box[2 * k] : hix;
        loy = box[2 * k + 1] < loy ? box[2 * k + 1] : loy;
        hiy = box[2 * k + 1] > hiy ? box[2 * k + 1] : hiy;
    }
    if (x < lox - 1 || x > hix + 1 || y < loy - 1 || y > hiy + 1)
        std::abort();
}

void check_image(const pelloImage *im, bool two_colours)
{
    if (im->colorsTotal > pelloMaxColors)
        std::abort();
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            if (im->pixels[x][y] >= (two_colours ? 2 : im->colorsTotal))
                std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    char reason[pelloFaceReasonSize];
    pelloFace *face = pelloFaceCreateFromMemory(data, size, 8 + static_cast<int>(size % 24), 0, reason);
    if (!face) {
        if (std::strlen(reason) == 0)
            std::abort();  // a failure always says why
        return 0;
    }
    pelloImage *im = pelloImageCreate(64, 40);
    pelloImageColorAllocate(im, 255, 255, 255);
    pelloImageColorAllocate(im, 0, 0, 0);
    int box[8];
    pelloFaceMeasure(face, kText, sizeof kText - 1, 0, 0, box);
    check_box(box, 0, 0);
    pelloImageText(im, face, 4, 20, kText, sizeof kText - 1, 1, 0, 0, box);
    check_box(box, 4, 20);
    pelloImageText(im, face, 30, 30, kText, sizeof kText - 1, 1, 90, 0, box);
    check_box(box, 30, 30);
    check_image(im, true);
    pelloImageColorAllocate(im, 200, 40, 40);
    pelloImageText(im, face, 2, 36, kText, sizeof kText - 1, 2, 30, 1, box);
    check_box(box, 2, 36);
    pelloImageText(im, face, 60, 10, kText, sizeof kText - 1, 1, 180, 1, box);
    check_image(im, false);
    pelloImageDestroy(im);
    pelloFaceDestroy(face);
    return 0;
}
