// Scalable text in the engine alone, without Perl: W7's 10,000 strings (seed
// 7, 20 printable ASCII characters each) in DejaVu Sans at 13 px on a
// 1024 x 1024 image of 256 colours, crisp and antialiased, with the glyph
// cache warm (one face for every iteration) and cold (a new face each time,
// its loading not timed); and measuring alone.
#include "pello.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Label {
    int x, y, color;
    std::string text;
};

// The W7 generator: s = s * 1664525 + 1013904223; rnd(n) = (s >> 16) % n.
std::vector<Label> w7_labels()
{
    std::uint32_t s = 7;
    auto rnd = [&](std::uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 16) % n);
    };
    std::vector<Label> out;
    for (int i = 0; i < 10000; i++) {
        Label l;
        l.x = rnd(900);
        l.y = rnd(1000);
        l.color = 1 + rnd(255);
        for (int j = 0; j < 20; j++)
            l.text.push_back(static_cast<char>(32 + rnd(95)));
        out.push_back(l);
    }
    return out;
}

struct ImageDeleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
struct FaceDeleter {
    void operator()(pelloFace *f) const { pelloFaceDestroy(f); }
};

std::unique_ptr<pelloImage, ImageDeleter> canvas()
{
    std::unique_ptr<pelloImage, ImageDeleter> im(pelloImageCreate(1024, 1024));
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im.get(), i, (37 * i) & 255, 255 - i);
    return im;
}

std::unique_ptr<pelloFace, FaceDeleter> face()
{
    char reason[pelloFaceReasonSize];
    return std::unique_ptr<pelloFace, FaceDeleter>(pelloFaceCreate(kFont, 13, 0, reason));
}

void BM_Labels(benchmark::State &state)
{
    const bool antialias = state.range(0) != 0, cold = state.range(1) != 0;
    const std::vector<Label> labels = w7_labels();
    auto im = canvas();
    auto f = face();
    if (!f) {
        state.SkipWithError("DejaVu Sans is not installed (fonts-dejavu-core)");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            f = face();
            state.ResumeTiming();
        }
        for (const Label &l : labels)
            pelloImageText(im.get(), f.get(), l.x, l.y + f->ascender, l.text.data(), l.text.size(), l.color, 0,
                           antialias, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels.size()));
}
BENCHMARK(BM_Labels)->ArgNames({"antialias", "cold"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Measure(benchmark::State &state)
{
    const std::vector<Label> labels = w7_labels();
    auto f = face();
    if (!f) {
        state.SkipWithError("DejaVu Sans is not installed (fonts-dejavu-core)");
        return;
    }
    int box[8];
    for (auto _ : state)
        for (const Label &l : labels) {
            pelloFaceMeasure(f.get(), l.text.data(), l.text.size(), 0, 0, box);
            benchmark::DoNotOptimize(box);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels.size()));
}
BENCHMARK(BM_Measure)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
