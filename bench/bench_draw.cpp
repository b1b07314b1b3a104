// Drawing primitives on a 1024 x 1024 image: lines, filled rectangles, arcs
// and filled polygons. Inputs are drawn from a fixed seed before timing.
#include "pello.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kSize = 1024;

struct ImageDeleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using ImagePtr = std::unique_ptr<pelloImage, ImageDeleter>;

struct Segment {
    int x1, y1, x2, y2;
};

// End points anywhere from `margin` pixels left of / above the image to as far
// beyond its other side.
std::vector<Segment> random_segments(int count, int margin, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(-margin, kSize - 1 + margin);
    std::vector<Segment> out(static_cast<std::size_t>(count));
    for (auto &s : out)
        s = {coord(rng), coord(rng), coord(rng), coord(rng)};
    return out;
}

void BM_Lines(benchmark::State &state)
{
    const int color = static_cast<int>(state.range(0));
    ImagePtr im(pelloImageCreate(kSize, kSize));
    const int style[] = {1, 2, pelloTransparent};
    pelloImageSetStyle(im.get(), style, 3);
    const auto segments = random_segments(100000, 200, 1);
    for (auto _ : state) {
        for (const Segment &s : segments)
            pelloImageLine(im.get(), s.x1, s.y1, s.x2, s.y2, color);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(segments.size()));
}
// A palette colour (skips outside the image, writes directly) and a style
// (every point through pelloImageSetPixel).
BENCHMARK(BM_Lines)->Arg(1)->Arg(pelloStyled)->Unit(benchmark::kMillisecond);

void BM_LinesFarOutside(benchmark::State &state)
{
    ImagePtr im(pelloImageCreate(kSize, kSize));
    // Lines crossing the image from a million pixels away on either side.
    const auto segments = random_segments(1000, 1000000, 2);
    for (auto _ : state) {
        for (const Segment &s : segments)
            pelloImageLine(im.get(), s.x1, s.y1, s.x2, s.y2, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(segments.size()));
}
BENCHMARK(BM_LinesFarOutside)->Unit(benchmark::kMillisecond);

// The peers' W3 lines (bench/charts.md, shared/peers): 100,000 segments of up
// to 200 pixels a side from seed 3, their ends up to 200 pixels outside the
// image, each in its own colour (Arg 0), all in colour 1 through one
// pelloImageLines call (Arg 1, W12), or each in its own colour gathered by
// pelloImageLineLater and drawn by pelloImageFlush (Arg 2, what W3's line
// calls from Perl do). PELLO_THREADS=1 in the environment draws the
// batches on one thread.
std::vector<int> w3_segments(std::vector<int> *colors)
{
    std::uint32_t s = 3;
    auto rnd = [&s](std::uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 16) % n);
    };
    std::vector<int> xy;
    for (int i = 0; i < 100000; i++) {
        const int x0 = rnd(1024), y0 = rnd(1024);
        const int x1 = x0 + rnd(401) - 200, y1 = y0 + rnd(401) - 200;
        const int c = 1 + rnd(255);
        xy.insert(xy.end(), {x0, y0, x1, y1});
        colors->push_back(c);
    }
    return xy;
}

void BM_LinesW3(benchmark::State &state)
{
    const bool batch = state.range(0) == 1;
    ImagePtr im(pelloImageCreate(kSize, kSize));
    std::vector<int> colors;
    const std::vector<int> xy = w3_segments(&colors);
    const int n = static_cast<int>(colors.size());
    for (auto _ : state) {
        if (state.range(0) == 2) {
            for (int i = 0; i < n; i++)
                pelloImageLineLater(im.get(), xy[4 * i], xy[4 * i + 1], xy[4 * i + 2], xy[4 * i + 3], colors[i]);
            pelloImageFlush(im.get());
        } else if (batch) {
            pelloImageLines(im.get(), xy.data(), n, 1);
        } else {
            for (int i = 0; i < n; i++)
                pelloImageLine(im.get(), xy[4 * i], xy[4 * i + 1], xy[4 * i + 2], xy[4 * i + 3], colors[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}
BENCHMARK(BM_LinesW3)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The peers' W7 text (shared/peers): 10,000 strings of 20 characters in the
// small font from seed 7, the engine's part of 10,000 string calls from Perl.
void BM_StringsW7(benchmark::State &state)
{
    std::uint32_t s = 7;
    auto rnd = [&s](std::uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 16) % n);
    };
    struct Text {
        int x, y, c;
        char chars[21];
    };
    std::vector<Text> texts(10000);
    for (Text &t : texts) {
        t.x = rnd(900);
        t.y = rnd(1000);
        t.c = 1 + rnd(255);
        for (int j = 0; j < 20; j++)
            t.chars[j] = static_cast<char>(32 + rnd(95));
        t.chars[20] = 0;
    }
    ImagePtr im(pelloImageCreate(kSize, kSize));
    for (auto _ : state) {
        for (const Text &t : texts)
            pelloImageString(im.get(), pelloFontSmall, t.x, t.y, t.chars, t.c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(texts.size()));
}
BENCHMARK(BM_StringsW7)->Unit(benchmark::kMillisecond);

void BM_FilledRectangles(benchmark::State &state)
{
    const int color = static_cast<int>(state.range(0));
    ImagePtr im(pelloImageCreate(kSize, kSize));
    const int style[] = {1, 2, pelloTransparent};
    pelloImageSetStyle(im.get(), style, 3);
    const auto rects = random_segments(1000, 200, 3);
    for (auto _ : state) {
        for (const Segment &r : rects)
            pelloImageFilledRectangle(im.get(), std::min(r.x1, r.x2), std::min(r.y1, r.y2),
                                      std::max(r.x1, r.x2), std::max(r.y1, r.y2), color);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(rects.size()));
}
BENCHMARK(BM_FilledRectangles)->Arg(1)->Arg(pelloStyled)->Unit(benchmark::kMillisecond);

void BM_Arcs(benchmark::State &state)
{
    ImagePtr im(pelloImageCreate(kSize, kSize));
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> centre(0, kSize - 1), size(2, 800);
    struct Ellipse {
        int cx, cy, w, h;
    };
    std::vector<Ellipse> ellipses(1000);
    for (auto &e : ellipses)
        e = {centre(rng), centre(rng), size(rng), size(rng)};
    for (auto _ : state) {
        for (const Ellipse &e : ellipses)
            pelloImageArc(im.get(), e.cx, e.cy, e.w, e.h, 0, 360, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(ellipses.size()));
}
BENCHMARK(BM_Arcs)->Unit(benchmark::kMillisecond);

// A star-shaped polygon of n vertices around (cx, cy), radii up to r.
std::vector<pelloPoint> star(int n, int cx, int cy, int r, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> radius(0.3, 1.0);
    std::vector<pelloPoint> p(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * i / n;
        double q = r * radius(rng);
        p[static_cast<std::size_t>(i)] = {cx + static_cast<int>(q * std::cos(a)),
                                          cy + static_cast<int>(q * std::sin(a))};
    }
    return p;
}

void BM_FilledPolygonsSmall(benchmark::State &state)
{
    ImagePtr im(pelloImageCreate(kSize, kSize));
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> centre(-100, kSize + 100), vertices(3, 10), radius(5, 120);
    std::vector<std::vector<pelloPoint>> polys(2000);
    for (auto &p : polys)
        p = star(vertices(rng), centre(rng), centre(rng), radius(rng), rng);
    for (auto _ : state) {
        for (const auto &p : polys)
            pelloImageFilledPolygon(im.get(), p.data(), static_cast<int>(p.size()), 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(polys.size()));
}
BENCHMARK(BM_FilledPolygonsSmall)->Unit(benchmark::kMillisecond);

// Random self-intersecting polygons of 3 to 10 vertices, each vertex anywhere
// in a box of up to 512 x 512 inside the image: the side-by-side polygon
// workload. A palette index takes the banded fill; a tile (of one pixel, so
// it paints the same picture) takes the row-by-row walk.
void BM_FilledPolygonsTangled(benchmark::State &state)
{
    const int color = static_cast<int>(state.range(0));
    ImagePtr im(pelloImageCreate(kSize, kSize));
    for (int c = 0; c < 256; c++)
        pelloImageColorAllocate(im.get(), c, c, c);
    ImagePtr tile(pelloImageCreate(1, 1));
    pelloImageColorAllocate(tile.get(), 7, 7, 7);
    pelloImageSetTile(im.get(), tile.get());
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> vertices(3, 10), side(256, 512);
    std::vector<std::vector<pelloPoint>> polys(1000);
    for (auto &p : polys) {
        const int w = side(rng), h = side(rng);
        std::uniform_int_distribution<int> left(0, kSize - w), top(0, kSize - h);
        const int x0 = left(rng), y0 = top(rng);
        std::uniform_int_distribution<int> px(x0, x0 + w - 1), py(y0, y0 + h - 1);
        p.resize(static_cast<std::size_t>(vertices(rng)));
        for (auto &v : p)
            v = {px(rng), py(rng)};
    }
    for (auto _ : state) {
        for (const auto &p : polys)
            pelloImageFilledPolygon(im.get(), p.data(), static_cast<int>(p.size()), color);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(polys.size()));
}
BENCHMARK(BM_FilledPolygonsTangled)->Arg(1)->Arg(pelloTiled)->Unit(benchmark::kMillisecond);

void BM_FilledPolygonLarge(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    ImagePtr im(pelloImageCreate(kSize, kSize));
    std::mt19937 rng(6);
    const auto p = star(n, kSize / 2, kSize / 2, kSize / 2 + 100, rng);
    for (auto _ : state) {
        pelloImageFilledPolygon(im.get(), p.data(), n, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilledPolygonLarge)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
