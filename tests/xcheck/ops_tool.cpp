// Helper for ops_pillow.py: the everyday operations and palette alpha, with
// PNG in and out.
//   ops_tool source OUT.png            a palette picture to turn (smooth shading
//                                      under shapes, a transparent index)
//   ops_tool rotate IN.png DEGREES FILTER OUT.png   FILTER: nearest box triangle lanczos3
//   ops_tool rotate-rgba IN.png DEGREES FILTER OUT.raw   the same before the palette:
//                                      "w h\n" and the RGBA bytes row by row
//   ops_tool op IN.png NAME OUT.png    NAME: crop flipped-h flipped-v rot90 rot180 rot270 duplicate
//   ops_tool alpha-cases               the names of the partial-alpha pictures
//   ops_tool alpha NAME OUT.png        one of them written
//   ops_tool rgba IN.png               the picture as we read it: "w h", then
//                                      one line "index r g b a" per pixel, row by row
#include "pello.h"
#include "tool_support.h"
#include "transform_p.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using pello_xcheck::image_ptr;

namespace {

image_ptr read_png(const char *path)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    image_ptr im(pelloImageCreateFromPng(f));
    std::fclose(f);
    return im;
}

bool write_png(const pelloImage *im, const char *path)
{
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const int ok = pelloImagePng(im, f, -1);
    return std::fclose(f) == 0 && ok;
}

image_ptr source()
{
    const int w = 61, h = 37;
    image_ptr im(pelloImageCreate(w, h));
    // A 6 x 6 x 6 colour cube, then shading by position through it.
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 6; g++)
            for (int b = 0; b < 6; b++)
                pelloImageColorAllocate(im.get(), r * 51, g * 51, b * 51);
    const int clear = pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorTransparent(im.get(), clear);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++) {
            const int r = x * 6 / w, g = y * 6 / h, b = (x + y) % 6;
            im->pixels[x][y] = static_cast<unsigned char>(r * 36 + g * 6 + b / 3);
        }
    pelloImageFilledRectangle(im.get(), 8, 6, 25, 20, 5 * 36);
    pelloImageFilledEllipse(im.get(), 42, 20, 22, 18, 5 * 6 + 5);
    pelloImageFilledRectangle(im.get(), 50, 2, 58, 8, clear);
    return im;
}

struct alpha_case {
    const char *name;
    std::function<image_ptr()> make;
};

std::vector<alpha_case> alpha_cases()
{
    return {
        {"ramp", [] {
             // 16 entries of one red at alphas 0, 17, ..., 255 (no transparent index).
             image_ptr im(pelloImageCreate(16, 3));
             for (int i = 0; i < 16; i++)
                 pelloImageColorAllocateAlpha(im.get(), 255, 40, 0, i * 17);
             for (int x = 0; x < 16; x++)
                 for (int y = 0; y < 3; y++)
                     im->pixels[x][y] = static_cast<unsigned char>(x);
             return im;
         }},
        {"trimmed", [] {
             // Partial alphas first, opaque entries after: tRNS stops early.
             image_ptr im = pello_xcheck::random_picture(23, 11, 40, 5);
             pelloImageSetAlpha(im.get(), 1, 100);
             pelloImageSetAlpha(im.get(), 6, 3);
             pelloImageColorTransparent(im.get(), 4);
             return im;
         }},
        {"badge", [] {
             // Soft corners and half-clear text over a clear background.
             image_ptr im(pelloImageCreate(40, 20));
             const int clear = pelloImageColorAllocate(im.get(), 0, 0, 0);
             pelloImageColorTransparent(im.get(), clear);
             const int fill = pelloImageColorAllocate(im.get(), 30, 90, 200);
             pelloImageFilledRectangle(im.get(), 2, 2, 37, 17, fill);
             const int soft = pelloImageColorAllocateAlpha(im.get(), 30, 90, 200, 96);
             for (int c : {0, 1})
                 for (int k = 0; k < 2; k++) {
                     pelloImageSetPixel(im.get(), c ? 37 : 2, k ? 17 : 2, soft);
                 }
             const int ink = pelloImageColorAllocateAlpha(im.get(), 255, 255, 255, 180);
             pelloImageString(im.get(), pelloFontSmall, 6, 4, "Pello", ink);
             return im;
         }},
        {"all-256", [] {
             image_ptr im = pello_xcheck::random_picture(32, 32, 256, 9);
             for (int i = 0; i < 256; i++)
                 pelloImageSetAlpha(im.get(), i, (i * 37) % 256);
             return im;
         }},
    };
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "source" && argc == 3)
        return write_png(source().get(), argv[2]) ? 0 : 1;
    if (cmd == "rotate" && argc == 6) {
        image_ptr im = read_png(argv[2]);
        const std::string f = argv[4];
        const int filter = f == "nearest" ? pelloFilterNearest : f == "box" ? pelloFilterBox
                           : f == "lanczos3"                   ? pelloFilterLanczos3
                                                               : pelloFilterTriangle;
        if (!im)
            return 2;
        image_ptr out(pelloImageRotated(im.get(), std::atof(argv[3]), filter, -1));
        return out && write_png(out.get(), argv[5]) ? 0 : 1;
    }
    if (cmd == "rotate-rgba" && argc == 6) {
        image_ptr im = read_png(argv[2]);
        if (!im)
            return 2;
        const std::string f = argv[4];
        const int filter = f == "box" ? pelloFilterBox : f == "lanczos3" ? pelloFilterLanczos3 : pelloFilterTriangle;
        std::vector<unsigned char> rgba;
        int w, h;
        if (!pello_turned_rgba(im.get(), std::atof(argv[3]), filter, -1, rgba, w, h))
            return 1;
        std::FILE *out = std::fopen(argv[5], "wb");
        if (!out)
            return 1;
        std::fprintf(out, "%d %d\n", w, h);
        std::fwrite(rgba.data(), 1, rgba.size(), out);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    if (cmd == "op" && argc == 5) {
        image_ptr im = read_png(argv[2]);
        if (!im)
            return 2;
        const std::string op = argv[3];
        image_ptr out(op == "crop"        ? pelloImageCrop(im.get(), -3, 5, 40, 40)
                      : op == "flipped-h" ? pelloImageFlipped(im.get(), 1)
                      : op == "flipped-v" ? pelloImageFlipped(im.get(), 0)
                      : op == "rot90"     ? pelloImageRotated(im.get(), 90, pelloFilterNearest, -1)
                      : op == "rot180"    ? pelloImageRotated(im.get(), 180, pelloFilterNearest, -1)
                      : op == "rot270"    ? pelloImageRotated(im.get(), 270, pelloFilterNearest, -1)
                                          : pelloImageDuplicate(im.get()));
        return out && write_png(out.get(), argv[4]) ? 0 : 1;
    }
    if (cmd == "alpha-cases" && argc == 2) {
        for (const alpha_case &c : alpha_cases())
            std::printf("%s\n", c.name);
        return 0;
    }
    if (cmd == "alpha" && argc == 4) {
        for (const alpha_case &c : alpha_cases())
            if (argv[2] == std::string(c.name))
                return write_png(c.make().get(), argv[3]) ? 0 : 1;
        return 1;
    }
    if (cmd == "rgba" && argc == 3) {
        image_ptr im = read_png(argv[2]);
        if (!im)
            return 2;
        std::printf("%d %d\n", im->sx, im->sy);
        for (int y = 0; y < im->sy; y++)
            for (int x = 0; x < im->sx; x++) {
                const int c = im->pixels[x][y];
                std::printf("%d %d %d %d %d\n", c, im->red[c], im->green[c], im->blue[c], pelloImageGetAlpha(im.get(), c));
            }
        return 0;
    }
    std::fprintf(stderr, "usage: see the top of ops_tool.cpp\n");
    return 1;
}
