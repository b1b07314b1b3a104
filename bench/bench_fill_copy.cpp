// Fills and copies over large pictures.
//
// Each fill benchmark also reports peak_heap_bytes: the most heap memory one
// fill held at a time besides the picture, which is the fill's stack of
// suspended scans (16 bytes each). This program's allocation functions count it.
#include "copy_p.h"
#include "pello.h"
#include "support/heap_counter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <vector>


namespace {

struct ImageDeleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using ImagePtr = std::unique_ptr<pelloImage, ImageDeleter>;

ImagePtr open_picture(int size)
{
    return ImagePtr(pelloImageCreate(size, size));
}

// Walls of index 1 on every row and column that is a multiple of 8, cutting
// the picture into 7 x 7 cells; one opening in the wall between two cells for
// a random spanning tree of the cells, so every cell is reachable, plus one in
// ten of the other walls.
ImagePtr maze_picture(int size)
{
    ImagePtr im(pelloImageCreate(size, size));
    for (int x = 0; x < size; x++)
        for (int y = 0; y < size; y++)
            if (x % 8 == 0 || y % 8 == 0)
                im->pixels[x][y] = 1;
    const int cells = (size - 1) / 8;
    std::vector<int> parent(static_cast<std::size_t>(cells * cells));
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int c) {
        while (parent[c] != c)
            c = parent[c] = parent[parent[c]];
        return c;
    };
    struct Wall {
        int cx, cy;
        bool right;  // the wall right of the cell, else the one below it
    };
    std::vector<Wall> walls;
    for (int cx = 0; cx < cells; cx++)
        for (int cy = 0; cy < cells; cy++) {
            if (cx + 1 < cells)
                walls.push_back({cx, cy, true});
            if (cy + 1 < cells)
                walls.push_back({cx, cy, false});
        }
    std::mt19937 rng(1);
    std::shuffle(walls.begin(), walls.end(), rng);
    std::uniform_int_distribution<int> offset(1, 7), tenth(0, 9);
    for (const Wall &w : walls) {
        int a = root(w.cx * cells + w.cy);
        int b = root(w.right ? (w.cx + 1) * cells + w.cy : w.cx * cells + w.cy + 1);
        if (a == b && tenth(rng) != 0)
            continue;
        parent[a] = b;
        int along = offset(rng);
        if (w.right)
            im->pixels[(w.cx + 1) * 8][w.cy * 8 + along] = 0;
        else
            im->pixels[w.cx * 8 + along][(w.cy + 1) * 8] = 0;
    }
    return im;
}

// A one-pixel corridor down and up the even columns, walls of 1 between them
// open at the bottom and the top in turn: one run per pixel.
ImagePtr serpentine_picture(int size)
{
    ImagePtr im(pelloImageCreate(size, size));
    for (int x = 1; x < size; x += 2)
        for (int y = 0; y < size; y++)
            if (y != (x % 4 == 1 ? size - 1 : 0))
                im->pixels[x][y] = 1;
    return im;
}

ImagePtr picture(int kind, int size)
{
    switch (kind) {
    case 0:
        return open_picture(size);
    case 1:
        return maze_picture(size);
    default:
        return serpentine_picture(size);
    }
}

const char *const picture_names[] = {"open", "maze", "serpentine"};

// Each iteration fills the region again with the other of two colours, so
// every iteration paints every pixel of it.
void fill_benchmark(benchmark::State &state, bool to_border)
{
    const int kind = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    ImagePtr im = picture(kind, size);
    const int seeds[][2] = {{size / 2, size / 2}, {1, 1}, {0, 0}};  // open, maze, serpentine
    const int seed_x = seeds[kind][0];
    const int seed_y = seeds[kind][1];
    int colour = 2;
    long long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, pello_heap::peak_memory_of([&] {
            if (to_border)
                pelloImageFillToBorder(im.get(), seed_x, seed_y, 1, colour);
            else
                pelloImageFill(im.get(), seed_x, seed_y, colour);
        }));
        colour = colour == 2 ? 3 : 2;
        benchmark::ClobberMemory();
    }
    state.SetLabel(picture_names[kind]);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(size) * size);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void BM_FillToBorder(benchmark::State &state) { fill_benchmark(state, true); }
void BM_Fill(benchmark::State &state) { fill_benchmark(state, false); }

BENCHMARK(BM_FillToBorder)->Args({0, 2048})->Args({1, 2048})->Args({2, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Args({0, 2048})->Args({1, 2048})->Args({2, 2048})->Unit(benchmark::kMillisecond);

// Copies of a 1024 x 1024 source in bands of colour, by how the colours carry
// over to the destination:
//   same256   256 colours, the same palette on both sides: every index stays
//             itself (the side-by-side scaling workload)
//   same200   200 colours, the same palette: indices stay themselves, the
//             unused ones above 200 do not
//   reversed  256 colours, the destination's in reverse order: every pixel is
//             mapped through the table
//   transparent  as reversed, with one source index transparent
enum palette_kind { same256, same200, reversed, transparent_index };
const char *const palette_names[] = {"same256", "same200", "reversed", "transparent"};

void banded_palette(pelloImage *im, int colours, bool reverse)
{
    for (int i = 0; i < colours; i++) {
        int c = reverse ? colours - 1 - i : i;
        pelloImageColorAllocate(im, c, 255 - c, c / 2);
    }
}

ImagePtr banded_source(int kind)
{
    const int colours = kind == same200 ? 200 : 256;
    ImagePtr im(pelloImageCreate(1024, 1024));
    banded_palette(im.get(), colours, false);
    for (int x = 0; x < 1024; x++)
        for (int y = 0; y < 1024; y++)
            im->pixels[x][y] = static_cast<unsigned char>((x / 3 + y / 5) % colours);
    if (kind == transparent_index)
        im->transparent = 7;
    return im;
}

ImagePtr destination_for(int kind, int size)
{
    ImagePtr im(pelloImageCreate(size, size));
    banded_palette(im.get(), kind == same200 ? 200 : 256, kind >= reversed);
    return im;
}

void BM_Copy(benchmark::State &state)
{
    const int kind = static_cast<int>(state.range(0));
    ImagePtr src = banded_source(kind);
    ImagePtr dst = destination_for(kind, 1024);
    for (auto _ : state) {
        pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 1024, 1024);
        benchmark::ClobberMemory();
    }
    state.SetLabel(palette_names[kind]);
    state.SetItemsProcessed(state.iterations() * 1024LL * 1024);
}
BENCHMARK(BM_Copy)->DenseRange(same256, transparent_index)->Unit(benchmark::kMillisecond);

// Within one image (the rectangles apart): the copy keeps its row-by-row order.
void BM_CopyWithinOneImage(benchmark::State &state)
{
    ImagePtr im = banded_source(same256);
    for (auto _ : state) {
        pelloImageCopy(im.get(), im.get(), 512, 0, 0, 0, 512, 1024);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512LL * 1024);
}
BENCHMARK(BM_CopyWithinOneImage)->Unit(benchmark::kMillisecond);

// Scaled copies of the whole source onto a destination of to x to.
void BM_CopyResized(benchmark::State &state)
{
    const int to = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    ImagePtr src = banded_source(kind);
    ImagePtr dst = destination_for(kind, to);
    for (auto _ : state) {
        pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, to, to, 1024, 1024);
        benchmark::ClobberMemory();
    }
    state.SetLabel(palette_names[kind]);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(to) * to);
}
BENCHMARK(BM_CopyResized)
    ->ArgsProduct({{1536, 333}, {same256, same200, reversed, transparent_index}})
    ->Unit(benchmark::kMillisecond);

// The side-by-side workload as the driver times it: a new destination each
// time, so the time includes making its pages.
void copy_resized_to_new_images(benchmark::State &state, int to)
{
    ImagePtr src = banded_source(same256);
    for (auto _ : state) {
        state.PauseTiming();
        ImagePtr dst = destination_for(same256, to);
        state.ResumeTiming();
        pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, to, to, 1024, 1024);
        benchmark::ClobberMemory();
        state.PauseTiming();
        dst.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(to) * to);
}

void BM_CopyResizedToNewImage(benchmark::State &state)
{
    copy_resized_to_new_images(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CopyResizedToNewImage)->Arg(1536)->Arg(333)->Unit(benchmark::kMillisecond);

// The side-by-side workload by each way of gathering a column's rows (0 byte
// by byte, 1 SSSE3, 2 VBMI; a way the processor lacks falls back to the one
// below it), as BM_CopyResizedToNewImage.
void BM_CopyResizedByWay(benchmark::State &state)
{
    const int saved = pello_tuning.copy_gather;
    pello_tuning.copy_gather = static_cast<int>(state.range(1));
    copy_resized_to_new_images(state, static_cast<int>(state.range(0)));
    state.SetLabel(pello_copy_gather_in_use() == pello_gather_vbmi    ? "vbmi"
                   : pello_copy_gather_in_use() == pello_gather_ssse3 ? "ssse3"
                                                                      : "bytes");
    pello_tuning.copy_gather = saved;
}
BENCHMARK(BM_CopyResizedByWay)
    ->ArgsProduct({{1536, 333}, {pello_gather_bytes, pello_gather_ssse3, pello_gather_vbmi}})
    ->Unit(benchmark::kMillisecond);

// As the scaling benchmark's copyResized: small random 16-colour pictures of
// one size (several, taken in turn) to half their size into a new image,
// the making of the image included.
void BM_CopyResizedSmallToNewImage(benchmark::State &state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int dw = (w + 1) / 2, dh = (h + 1) / 2;
    std::mt19937 rng(16);
    std::vector<ImagePtr> pictures;
    for (int v = 0; v < 16; v++) {
        ImagePtr im(pelloImageCreate(w, h));
        for (int c = 0; c < 16; c++)
            pelloImageColorAllocate(im.get(), 16 * c, 255 - 16 * c, (97 * c) % 256);
        for (int x = 0; x < w; x++)
            for (int y = 0; y < h; y++)
                im->pixels[x][y] = static_cast<unsigned char>(rng() % 16);
        pictures.push_back(std::move(im));
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        ImagePtr dst(pelloImageCreate(dw, dh));
        pelloImageCopyResized(dst.get(), pictures[turn++ % pictures.size()].get(), 0, 0, 0, 0, dw, dh, w, h);
        benchmark::DoNotOptimize(dst.get());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(w) * h);
}
BENCHMARK(BM_CopyResizedSmallToNewImage)->Args({32, 32})->Args({100, 30})->Args({181, 181});

}  // namespace

BENCHMARK_MAIN();
