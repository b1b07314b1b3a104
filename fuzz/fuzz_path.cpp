// Fuzz target for paths: the bytes are a program of path commands and a
// drawing with its options, run on a small image. Coordinates come from the
// bytes as anything from tiny fractions to far outside the image (and the
// occasional NaN or infinity, which the builders ignore); widths, miter
// limits and dash patterns likewise. Whatever the program, drawing must
// leave an image whose pixels are all palette entries in use, with no more
// than 256 of them, and must stay within the clip rectangle. The same
// drawing gathered (pelloImageFillPathLater, pelloImageStrokePathLater) and
// flushed, its batch cut into stripes on two threads, must leave the same
// pixels and palette.
#include "pello.h"
#include "tuning_p.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t *p;
    std::size_t n;
    std::uint8_t byte()
    {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    // A coordinate: mostly within a few images of the origin, sometimes huge.
    double number()
    {
        std::uint8_t k = byte();
        std::int16_t v = static_cast<std::int16_t>(byte() | byte() << 8);
        switch (k & 7) {
        case 0:
            return v / 256.0;
        case 1:
            return v * 1e6;
        case 2:
            return k & 8 ? std::numeric_limits<double>::infinity() : std::nan("");
        case 3:
            return v * 1e-6;
        default:
            return v / 64.0;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool once = [] {
        pelloSetThreads(2);
        pello_tuning.path_split_items = 1;
        return true;
    }();
    (void)once;
    Reader r{data, size};
    pelloImage *im = pelloImageCreate(37, 23), *later = pelloImageCreate(37, 23);
    pelloPath *path = pelloPathCreate();
    if (!im || !later || !path)
        std::abort();
    int colours = 1 + r.byte();
    int clip = r.byte() & 1;
    for (pelloImage *each : {im, later}) {
        for (int i = 0; i < colours; i++)
            pelloImageColorAllocate(each, (i * 37) & 255, (i * 91) & 255, (i * 53) & 255);
        for (int x = 0; x < each->sx; x++)
            for (int y = 0; y < each->sy; y++)
                each->pixels[x][y] = static_cast<unsigned char>((x + 3 * y) % colours);
        if (clip)
            pelloImageSetClip(each, 5, 4, 30, 18);
    }
    for (int step = 0; step < 64 && r.n; step++) {
        double v[6];
        std::uint8_t op = r.byte();
        for (double &x : v)
            x = r.number();
        switch (op % 9) {
        case 0: pelloPathMoveTo(path, v[0], v[1]); break;
        case 1: pelloPathLineTo(path, v[0], v[1]); break;
        case 2: pelloPathCurveTo(path, v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case 3: pelloPathQuadTo(path, v[0], v[1], v[2], v[3]); break;
        case 4: pelloPathArc(path, v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case 5: pelloPathEllipse(path, v[0], v[1], v[2], v[3]); break;
        case 6: pelloPathRoundedRectangle(path, v[0], v[1], v[2], v[3], v[4]); break;
        case 7: pelloPathClose(path); break;
        default: break;
        }
    }
    std::uint8_t how = r.byte();
    int color = how & 16 ? pelloStyled : r.byte() % colours;
    if (color == pelloStyled) {
        const int style[] = {1 % colours, pelloTransparent, 0};
        pelloImageSetStyle(im, style, 3);
        pelloImageSetStyle(later, style, 3);
    }
    if (how & 1) {
        pelloFillOptions o{how & 2 ? pelloRuleEvenOdd : pelloRuleNonzero, how & 4 ? 0 : 1};
        pelloImageFillPath(im, path, color, &o);
        pelloImageFillPathLater(later, path, color, &o);
        pelloImageFillPathLater(later, path, color, nullptr);  // a second one waits behind it...
        pelloImageFillPath(im, path, color, nullptr);         // ...as it was painted here
    } else {
        std::vector<double> dash(r.byte() % 5);
        for (double &d : dash)
            d = std::fabs(r.number());
        pelloStrokeOptions o;
        pelloStrokeOptionsInit(&o);
        o.width = std::fmod(std::fabs(r.number()), 64.0);
        o.join = r.byte() % 3;
        o.cap = r.byte() % 3;
        o.miterLimit = 1 + std::fabs(r.number());
        o.dash = dash.empty() ? nullptr : dash.data();
        o.dashCount = static_cast<int>(dash.size());
        o.dashOffset = r.number();
        o.antialias = how & 4 ? 0 : 1;
        pelloImageStrokePath(im, path, color, &o);
        pelloImageStrokePathLater(later, path, color, &o);
    }
    pelloImageFlush(later);
    if (later->colorsTotal != im->colorsTotal)
        std::abort();
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            if (later->pixels[x][y] != im->pixels[x][y])
                std::abort();
    if (im->colorsTotal > pelloMaxColors)
        std::abort();
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++) {
            int p = im->pixels[x][y];
            if (p >= im->colorsTotal && p != 0)
                std::abort();
            if (clip && p != (x + 3 * y) % colours && (x < 5 || x > 30 || y < 4 || y > 18))
                std::abort();
        }
    pelloPathDestroy(path);
    pelloImageDestroy(im);
    pelloImageDestroy(later);
    return 0;
}
