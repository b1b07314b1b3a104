// Animated GIF: a 200-frame 320 x 240 moving chart of 16 colours (bars that
// grow and shrink, a sliding line graph, a moving disc and a line of text
// moving per frame), written with and without optimisation into a memory
// stream, and the optimised file read back frame by frame. Times are for the
// whole animation; divide by 200 for a frame. The frames are drawn before
// the timing starts.
//
//   bench_gif_anim                       the benchmarks
//   bench_gif_anim --write DIR           writes DIR/plain.gif and
//                                        DIR/optimised.gif and prints their sizes
// bench/gif_anim.sh compares the sizes with gifsicle -O2 / -O3 and the
// reading speed with Pillow.
#include "pello.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int frame_count = 200;
constexpr int width = 320;
constexpr int height = 240;

struct image_deleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

image_ptr chart_frame(int t)
{
    image_ptr im(pelloImageCreate(width, height));
    static const int colours[16][3] = {
        {255, 255, 255}, {0, 0, 0},     {230, 230, 230}, {200, 40, 40},  {40, 120, 200}, {60, 170, 60},
        {240, 180, 30},  {150, 60, 180}, {90, 90, 90},    {250, 120, 160}, {20, 180, 180}, {180, 120, 60},
        {120, 200, 240}, {200, 200, 80}, {30, 60, 110},   {170, 170, 170}};
    for (const auto &c : colours)
        pelloImageColorAllocate(im.get(), c[0], c[1], c[2]);
    // Grid and axes.
    for (int y = 20; y < 220; y += 25)
        pelloImageLine(im.get(), 30, y, 310, y, 2);
    pelloImageLine(im.get(), 30, 220, 310, 220, 1);
    pelloImageLine(im.get(), 30, 20, 30, 220, 1);
    // Bars that grow and shrink.
    for (int b = 0; b < 8; b++) {
        const double phase = t * 0.07 + b * 0.8;
        const int h = 30 + static_cast<int>(70 * (1 + std::sin(phase)));
        pelloImageFilledRectangle(im.get(), 40 + b * 34, 220 - h, 60 + b * 34, 219, 3 + b % 4);
    }
    // A line graph sliding left.
    int px = 30, py = 0;
    for (int x = 30; x <= 310; x += 4) {
        const int y = 90 + static_cast<int>(40 * std::sin((x + t * 3) * 0.045) + 15 * std::cos((x - t) * 0.11));
        if (x > 30)
            pelloImageLine(im.get(), px, py, x, y, 7);
        px = x;
        py = y;
    }
    // A disc moving around.
    const int cx = 160 + static_cast<int>(100 * std::cos(t * 0.05));
    const int cy = 120 + static_cast<int>(60 * std::sin(t * 0.05));
    pelloImageArc(im.get(), cx, cy, 24, 24, 0, 360, 14);
    pelloImageFillToBorder(im.get(), cx, cy, 14, 9);
    // A line of text moving.
    const std::string text = "frame " + std::to_string(t) + " of 200";
    pelloImageString(im.get(), pelloFontSmall, 40 + t % 150, 4, text.c_str(), 1);
    return im;
}

const std::vector<image_ptr> &frames()
{
    static const std::vector<image_ptr> all = [] {
        std::vector<image_ptr> v;
        for (int t = 0; t < frame_count; t++)
            v.push_back(chart_frame(t));
        return v;
    }();
    return all;
}

struct memory_file {
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f;
    memory_file() : f(open_memstream(&buf, &size)) {}
    ~memory_file() { std::free(buf); }
    void close() { std::fclose(f); }
};

void write_animation(FILE *out, int optimize)
{
    pelloGifAnimOptions options{};
    options.loop = 0;
    options.optimize = optimize;
    pelloGifAnimWriter *w = pelloGifAnimWriterCreate(&options);
    pelloGifFrame f{};
    f.delay = 4;
    f.transparent = -1;
    for (const image_ptr &im : frames())
        pelloGifAnimAdd(w, im.get(), &f, out);
    pelloGifAnimFinish(w, out);
    pelloGifAnimWriterDestroy(w);
}

void BM_AnimWrite(benchmark::State &state)
{
    frames();
    std::size_t bytes = 0;
    for (auto _ : state) {
        memory_file m;
        write_animation(m.f, static_cast<int>(state.range(0)));
        m.close();
        bytes = m.size;
        benchmark::DoNotOptimize(m.buf);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["frames/s"] = benchmark::Counter(frame_count, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnimWrite)->ArgName("optimize")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AnimRead(benchmark::State &state)
{
    memory_file m;
    write_animation(m.f, static_cast<int>(state.range(0)));
    m.close();
    for (auto _ : state) {
        FILE *in = fmemopen(m.buf, m.size, "rb");
        pelloGifAnimReader *r = pelloGifAnimReaderCreate(in, 0, 0);
        std::rewind(in);
        pelloGifFrame f;
        int n = 0;
        while (pelloImage *im = pelloGifAnimNext(r, in, &f)) {
            n++;
            pelloImageDestroy(im);
        }
        pelloGifAnimReaderDestroy(r);
        std::fclose(in);
        if (n != frame_count)
            state.SkipWithError("wrong frame count");
    }
    state.counters["frames/s"] = benchmark::Counter(frame_count, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnimRead)->ArgName("optimized")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        for (int optimize = 0; optimize < 2; optimize++) {
            const std::string path = std::string(argv[2]) + (optimize ? "/optimised.gif" : "/plain.gif");
            FILE *out = std::fopen(path.c_str(), "wb");
            if (!out)
                return 1;
            write_animation(out, optimize);
            std::printf("%s %ld\n", path.c_str(), std::ftell(out));
            std::fclose(out);
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
