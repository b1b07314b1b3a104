// Writing and reading a 1024 x 1024 image in the native format, through
// memory streams so that only the codec's own work is measured. The
// byte-at-a-time variants do what the plain format description says (one
// stream call per byte) and show what the buffered codec saves.
#include "pello.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int side = 1024;
// Header bytes before the pixels: two for each side, one for the colour count, two for the
// transparent index and 3 x 256 = 768 for the palette, 775 in all. With 1024 x 1024 pixels the
// file takes 1049351 bytes.
constexpr std::size_t file_size = 775 + static_cast<std::size_t>(side) * side;

// The fixed seed gives every benchmark the same picture. All 256 palette slots are requested
// first, so that any random byte can serve as a pixel. The caller destroys the image.
pelloImage *random_image()
{
    pelloImage *im = pelloImageCreate(side, side);
    std::mt19937 rng(7);
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im, rng() & 0xFF, rng() & 0xFF, rng() & 0xFF);
    for (int x = 0; x < side; x++)
        for (int y = 0; y < side; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng());
    return im;
}

std::vector<char> native_file(const pelloImage *im)
{
    // The spare byte leaves room for the null that fmemopen may add when the stream is flushed;
    // the resize below drops it again.
    std::vector<char> buf(file_size + 1);
    FILE *out = fmemopen(buf.data(), buf.size(), "wb");
    pelloImagePello(im, out);
    // Closing flushes the stream, so buf is complete only after this.
    std::fclose(out);
    buf.resize(file_size);
    return buf;
}

void write_bytewise(const pelloImage *im, FILE *out)
{
    // High byte first: 1024 goes out as 4, 0.
    auto word = [out](int v) {
        std::putc((v >> 8) & 0xFF, out);
        std::putc(v & 0xFF, out);
    };
    word(im->sx);
    word(im->sy);
    // One byte holds the count, so 256 is written as 0.
    std::putc(im->colorsTotal & 0xFF, out);
    // -1 has no unsigned form, so 257, beyond every palette index, marks an image without a
    // transparent colour.
    word(im->transparent == -1 ? 257 : im->transparent);
    // Unused slots are written too, which keeps the pixels at a fixed offset.
    for (int i = 0; i < pelloMaxColors; i++) {
        std::putc(im->red[i] & 0xFF, out);
        std::putc(im->green[i] & 0xFF, out);
        std::putc(im->blue[i] & 0xFF, out);
    }
    // The file runs row by row while the array is indexed by column first, so the inner loop
    // changes column at every byte.
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++)
            std::putc(im->pixels[x][y], out);
}

void BM_WriteNative(benchmark::State &state)
{
    pelloImage *im = random_image();
    std::vector<char> buf(file_size + 1);
    for (auto _ : state) {
        FILE *out = fmemopen(buf.data(), buf.size(), "wb");
        pelloImagePello(im, out);
        // Inside the timed loop, because buffered bytes may reach buf only here.
        std::fclose(out);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_size));
    pelloImageDestroy(im);
}
BENCHMARK(BM_WriteNative);

void BM_WriteNativeBytewise(benchmark::State &state)
{
    pelloImage *im = random_image();
    std::vector<char> buf(file_size + 1);
    for (auto _ : state) {
        FILE *out = fmemopen(buf.data(), buf.size(), "wb");
        write_bytewise(im, out);
        std::fclose(out);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_size));
    pelloImageDestroy(im);
}
BENCHMARK(BM_WriteNativeBytewise);

void BM_ReadNative(benchmark::State &state)
{
    pelloImage *src = random_image();
    std::vector<char> file = native_file(src);
    pelloImageDestroy(src);
    for (auto _ : state) {
        // A new stream for each iteration starts again at byte 0.
        FILE *in = fmemopen(file.data(), file.size(), "rb");
        pelloImage *im = pelloImageCreateFromPello(in);
        std::fclose(in);
        if (!im)
            state.SkipWithError("read failed");
        pelloImageDestroy(im);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_size));
}
BENCHMARK(BM_ReadNative);

void BM_ReadNativeBytewise(benchmark::State &state)
{
    pelloImage *src = random_image();
    std::vector<char> file = native_file(src);
    pelloImageDestroy(src);
    for (auto _ : state) {
        FILE *in = fmemopen(file.data(), file.size(), "rb");
        // Two statements, since the order of two getc calls within one expression is unspecified
        // and the high byte must come first.
        int w = std::getc(in) << 8;
        w |= std::getc(in);
        int h = std::getc(in) << 8;
        h |= std::getc(in);
        pelloImage *im = pelloImageCreate(w, h);
        im->colorsTotal = std::getc(in);
        int t = std::getc(in) << 8;
        t |= std::getc(in);
        // Undoes the writer's mapping of -1 to 257.
        im->transparent = t == 257 ? -1 : t;
        for (int i = 0; i < pelloMaxColors; i++) {
            im->red[i] = std::getc(in);
            im->green[i] = std::getc(in);
            im->blue[i] = std::getc(in);
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                im->pixels[x][y] = static_cast<unsigned char>(std::getc(in));
        std::fclose(in);
        pelloImageDestroy(im);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_size));
}
BENCHMARK(BM_ReadNativeBytewise);

}  // namespace

BENCHMARK_MAIN();
