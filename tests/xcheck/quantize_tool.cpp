// Helper of the quantiser's cross-check (quantize_pngquant.sh) and benchmark
// (bench/quantize.sh):
//   quantize_tool IN.rgba W H OUT.rgba [colors=N] [dither] [repeat=K]
//                 [bits=B] [rounds=R] [oklab]
// reads W x H RGBA pixels (4 bytes each, row order), turns them into a
// palette image with pello_quantize::to_palette and writes the image's
// pixels back as RGBA (alpha 0 for the transparent slot, 255 otherwise).
// bits, rounds and oklab choose another way of choosing the palette (for
// measuring the alternatives); repeat runs the whole reduction K times.
// Prints "ms=T colors=C": T the fastest run's milliseconds, C the palette's
// size.
//   quantize_tool png IN.png OUT.png [repeat=K]
// reads a PNG with pelloImageCreateFromPng (a truecolour file is quantised
// as above, with the default options) and writes it with pelloImagePng:
// what a user turning a photo into a palette PNG runs. Prints the same.
#include "quantize_p.h"
#include "tool_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int png_to_png(int argc, char **argv)
{
    int repeat = 1;
    if (argc == 5 && std::strncmp(argv[4], "repeat=", 7) == 0)
        repeat = std::max(1, std::atoi(argv[4] + 7));
    else if (argc != 4)
        return 1;
    std::FILE *in = std::fopen(argv[2], "rb");
    if (!in)
        return 1;
    std::vector<unsigned char> bytes;
    for (int c; (c = std::fgetc(in)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    double best = 1e300;
    int colors = 0;
    for (int r = 0; r < repeat; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        pello_xcheck::image_ptr im(pelloImageCreateFromPngPtr(static_cast<int>(bytes.size()), bytes.data()));
        std::FILE *out = std::fopen(argv[3], "wb");
        if (!im || !out || !pelloImagePng(im.get(), out, -1) || std::fclose(out) != 0) {
            std::fprintf(stderr, "quantize_tool: cannot turn %s into %s\n", argv[2], argv[3]);
            return 2;
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        colors = im->colorsTotal;
    }
    std::printf("ms=%.3f colors=%d\n", best, colors);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "png") == 0) {
        const int status = png_to_png(argc, argv);
        if (status == 1)
            std::fprintf(stderr, "usage: quantize_tool png IN.png OUT.png [repeat=K]\n");
        return status;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: quantize_tool IN.rgba W H OUT.rgba [colors=N] [dither] [repeat=K] "
                             "[bits=B] [rounds=R] [oklab]\n");
        return 1;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    pello_quantize::Options options;
    pello_quantize::detail::tuning how;
    int repeat = 1;
    for (int i = 5; i < argc; i++) {
        const std::string a = argv[i];
        if (a.rfind("colors=", 0) == 0)
            options.colors = std::atoi(a.c_str() + 7);
        else if (a == "dither")
            options.dither = true;
        else if (a.rfind("repeat=", 0) == 0)
            repeat = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("bits=", 0) == 0)
            how.histogram_bits = std::atoi(a.c_str() + 5);
        else if (a.rfind("rounds=", 0) == 0)
            how.rounds = std::atoi(a.c_str() + 7);
        else if (a == "oklab")
            how.oklab = true;
        else {
            std::fprintf(stderr, "quantize_tool: unknown option %s\n", argv[i]);
            return 1;
        }
    }
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<unsigned char> rgba(4 * n);
    std::FILE *in = std::fopen(argv[1], "rb");
    if (!in || std::fread(rgba.data(), 1, rgba.size(), in) != rgba.size()) {
        std::fprintf(stderr, "quantize_tool: cannot read %zu bytes from %s\n", rgba.size(), argv[1]);
        return 1;
    }
    std::fclose(in);
    pello_xcheck::image_ptr im;
    double best = 1e300;
    for (int r = 0; r < repeat; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        im.reset(pelloImageCreate(w, h));
        if (!im || !pello_quantize::detail::to_palette_tuned(rgba.data(), w, h, im.get(), options, how)) {
            std::fprintf(stderr, "quantize_tool: out of memory\n");
            return 2;
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::vector<unsigned char> out(4 * n);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int k = im->pixels[x][y];
            unsigned char *p = &out[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                         static_cast<std::size_t>(x))];
            p[0] = static_cast<unsigned char>(im->red[k]);
            p[1] = static_cast<unsigned char>(im->green[k]);
            p[2] = static_cast<unsigned char>(im->blue[k]);
            p[3] = k == im->transparent ? 0 : 255;
        }
    std::FILE *o = std::fopen(argv[4], "wb");
    if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size()) {
        std::fprintf(stderr, "quantize_tool: cannot write %s\n", argv[4]);
        return 1;
    }
    std::fclose(o);
    std::printf("ms=%.3f colors=%d\n", best, im->colorsTotal);
    return 0;
}
