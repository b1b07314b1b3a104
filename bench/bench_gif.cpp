// GIF encoding and decoding of 1024 x 1024 pictures, in memory streams.
//   random:  256 colours, every pixel drawn at random (no long strings; the
//            string table fills and is cleared every few thousand pixels)
//   drawing: 16 colours in bands, rings and blocks (long runs, long strings)
// each plain and interlaced; and the pictures of the side-by-side workloads
// W1a and W1b (bench/peers_driver.pl), made by the same recipes:
//   lcg256:  256 colours, the top byte of a linear congruential generator
//   lines16: 16 colours, grid lines, rings and diagonal stripes
//   random16: 16 colours at random, by the recipe of bench/scaling's random16
// Throughput is reported in pixels per second. BM_GifEncodeSmall writes
// 256-colour pictures of a few small sizes, where the cost of a call shows.
// (Every iteration encodes the same picture, which the branch predictor
// partly learns at the small sizes: see codecs/README.md.)
#include "pello.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int side = 1024;

struct image_deleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

image_ptr random_picture(bool interlaced)
{
    image_ptr im(pelloImageCreate(side, side));
    std::mt19937 rng(1);
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256));
    for (int x = 0; x < side; x++)
        for (int y = 0; y < side; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % 256);
    pelloImageInterlace(im.get(), interlaced);
    return im;
}

image_ptr drawing_picture(bool interlaced)
{
    image_ptr im(pelloImageCreate(side, side));
    for (int i = 0; i < 16; i++)
        pelloImageColorAllocate(im.get(), 16 * i, 255 - 16 * i, (i * 97) % 256);
    for (int x = 0; x < side; x++)
        for (int y = 0; y < side; y++) {
            int dx = x - 400, dy = y - 600;
            int c = (y / 64) % 4;                                   // horizontal bands
            if (dx * dx + dy * dy < 300 * 300)
                c = 4 + (dx * dx + dy * dy) / (40 * 40) % 6;        // rings
            if (x > 700 && x < 950 && y > 100 && y < 400)
                c = 10 + ((x / 50) + (y / 50)) % 6;                 // blocks
            im->pixels[x][y] = static_cast<unsigned char>(c);
        }
    pelloImageInterlace(im.get(), interlaced);
    return im;
}

// Row by row from a generator of 32-bit numbers, as the side-by-side inputs are made.
image_ptr lcg_picture(bool interlaced)
{
    image_ptr im(pelloImageCreate(side, side));
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im.get(), i, (i * 37) & 255, 255 - i);
    std::uint32_t s = 1;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            s = s * 1664525u + 1013904223u;
            im->pixels[x][y] = static_cast<unsigned char>(s >> 24);
        }
    pelloImageInterlace(im.get(), interlaced);
    return im;
}

image_ptr lines_picture(bool interlaced)
{
    image_ptr im(pelloImageCreate(side, side));
    for (int i = 0; i < 16; i++)
        pelloImageColorAllocate(im.get(), i * 17, (i * 97) & 255, 255 - i * 17);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int c;
            if (x % 37 == 0 || y % 29 == 0) {
                c = 15;
            } else {
                int dx = x - 512, dy = y - 512, d2 = dx * dx + dy * dy;
                c = d2 < 90000 ? 8 + (d2 >> 12) % 7 : ((x + 2 * y) / 96) % 8;
            }
            im->pixels[x][y] = static_cast<unsigned char>(c);
        }
    pelloImageInterlace(im.get(), interlaced);
    return im;
}

image_ptr random16_picture(bool interlaced)
{
    image_ptr im(pelloImageCreate(side, side));
    for (int i = 0; i < 16; i++)
        pelloImageColorAllocate(im.get(), i * 17, (i * 97) & 255, 255 - i * 17);
    std::uint32_t s = 16;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            s = s * 1664525u + 1013904223u;
            im->pixels[x][y] = static_cast<unsigned char>((s >> 16) % 16);
        }
    pelloImageInterlace(im.get(), interlaced);
    return im;
}

image_ptr picture(int kind, bool interlaced)
{
    switch (kind) {
    case 0:
        return random_picture(interlaced);
    case 1:
        return drawing_picture(interlaced);
    case 2:
        return lcg_picture(interlaced);
    case 3:
        return lines_picture(interlaced);
    default:
        return random16_picture(interlaced);
    }
}

std::vector<unsigned char> encoded(const pelloImage *im)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    pelloImageGif(im, f);
    std::fclose(f);
    std::vector<unsigned char> out(buf, buf + size);
    std::free(buf);
    return out;
}

const char *label(int kind, bool interlaced)
{
    static const char *names[5][2] = {{"random256", "random256 interlaced"},
                                      {"drawing16", "drawing16 interlaced"},
                                      {"lcg256 (W1a)", "lcg256 interlaced"},
                                      {"lines16 (W1b)", "lines16 interlaced (W1c)"},
                                      {"random16", "random16 interlaced"}};
    return names[kind][interlaced ? 1 : 0];
}

void BM_GifEncode(benchmark::State &state)
{
    int kind = static_cast<int>(state.range(0));
    bool interlaced = state.range(1) != 0;
    image_ptr im = picture(kind, interlaced);
    // One growing buffer for all iterations: the stream, not the allocator, is measured.
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    for (auto _ : state) {
        std::rewind(f);
        pelloImageGif(im.get(), f);
        benchmark::DoNotOptimize(size);
    }
    std::fclose(f);
    state.counters["bytes"] = static_cast<double>(size);
    std::free(buf);
    state.SetItemsProcessed(state.iterations() * side * side);
    state.SetLabel(label(kind, interlaced));
}

void BM_GifDecode(benchmark::State &state)
{
    int kind = static_cast<int>(state.range(0));
    bool interlaced = state.range(1) != 0;
    std::vector<unsigned char> file = encoded(picture(kind, interlaced).get());
    for (auto _ : state) {
        FILE *f = fmemopen(file.data(), file.size(), "rb");
        pelloImage *im = pelloImageCreateFromGif(f);
        std::fclose(f);
        if (!im) {
            state.SkipWithError("the reader gave no image");
            break;
        }
        benchmark::DoNotOptimize(im->pixels[0][0]);
        pelloImageDestroy(im);
    }
    state.counters["bytes"] = static_cast<double>(file.size());
    state.SetItemsProcessed(state.iterations() * side * side);
    state.SetLabel(label(kind, interlaced));
}

void BM_GifEncodeSmall(benchmark::State &state)
{
    const int w = static_cast<int>(state.range(0));
    image_ptr im(pelloImageCreate(w, w));
    std::mt19937 rng(5);
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256));
    for (int x = 0; x < w; x++)
        for (int y = 0; y < w; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % 256);
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    for (auto _ : state) {
        std::rewind(f);
        pelloImageGif(im.get(), f);
        benchmark::DoNotOptimize(size);
    }
    std::fclose(f);
    std::free(buf);
    state.SetItemsProcessed(state.iterations() * w * w);
}

}  // namespace

BENCHMARK(BM_GifEncode)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifEncodeSmall)->Arg(64)->Arg(181)->Arg(182)->Arg(512)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
