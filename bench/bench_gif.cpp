// GIF encoding and decoding of 1024 x 1024 pictures, in memory streams.
//   random:  256 colours, every pixel drawn at random (no long strings; the
//            string table fills and is cleared every few thousand pixels)
//   drawing: 16 colours in bands, rings and blocks (long runs, long strings)
// each plain and interlaced. Throughput is reported in pixels per second.
#include "pello.h"

#include <benchmark/benchmark.h>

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

image_ptr picture(int kind, bool interlaced)
{
    return kind == 0 ? random_picture(interlaced) : drawing_picture(interlaced);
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
    static const char *names[2][2] = {{"random256", "random256 interlaced"},
                                      {"drawing16", "drawing16 interlaced"}};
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

}  // namespace

BENCHMARK(BM_GifEncode)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
