// Paths gathered on the image (pelloImageFillPathLater and
// pelloImageStrokePathLater, engine/path_batch.cpp): every scene is painted
// twice, once by the calls that paint at once and once gathered and flushed,
// and the two pictures must be the same pixel for pixel, at one thread and
// at several, with the batch cut into stripes however small it is. The
// scenes hold what could tell the two apart: fills and strokes crossing
// stripes along rows and down columns, every rule, aliased and antialiased,
// the clip rectangle changing between calls, the palette changing between
// calls (a colour changed in the record, a colour freed, the transparent
// index set, an alpha set), lines gathered between paths, brushed colours,
// and a palette with free slots, where an antialiased path must not wait.
#include "line_batch_p.h"
#include "support/grid.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using pello_test::ImagePtr;
using pello_test::make_image;

struct PathDeleter {
    void operator()(pelloPath *p) const { pelloPathDestroy(p); }
};
using PathPtr = std::unique_ptr<pelloPath, PathDeleter>;

// At most n threads, and every batch split, for the life of the object.
class ForcedSplit {
public:
    explicit ForcedSplit(int n) : limit_(pelloThreads()), items_(pello_tuning.path_split_items)
    {
        pelloSetThreads(n);
        pello_tuning.path_split_items = 1;
    }
    ~ForcedSplit()
    {
        pelloSetThreads(limit_);
        pello_tuning.path_split_items = items_;
    }
    ForcedSplit(const ForcedSplit &) = delete;
    ForcedSplit &operator=(const ForcedSplit &) = delete;

private:
    int limit_;
    long long items_;
};

// The same pixels and the same palette.
::testing::AssertionResult same_picture(const pelloImage *a, const pelloImage *b)
{
    if (::testing::AssertionResult pixels = pello_test::same_pixels(a, b); !pixels)
        return pixels;
    for (int i = 0; i < pelloMaxColors; i++)
        if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i] ||
            a->open[i] != b->open[i] || a->alpha[i] != b->alpha[i])
            return ::testing::AssertionFailure() << "palettes differ at " << i;
    if (a->colorsTotal != b->colorsTotal)
        return ::testing::AssertionFailure() << "colour counts differ";
    return ::testing::AssertionSuccess();
}

// A 256-colour palette (full: no slot free) or one of `colours` colours.
ImagePtr canvas(int w, int h, int colours = pelloMaxColors)
{
    ImagePtr im = make_image(w, h);
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), (i * 37) & 255, (i * 101) & 255, 255 - i);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>((x / 7 + y / 5) % colours);
    return im;
}

// One step of a scene, done the same way to both pictures.
struct Step {
    enum Kind { fill, stroke, line, clip, recolour, free_colour, transparent, alpha, brushed_fill } kind;
    std::vector<double> xy;  // the path's points (one subpath, or two for fills)
    int color = 1;
    int rule = pelloRuleNonzero;
    int antialias = 1;
    double width = 1;
    int join = pelloJoinMiter, cap = pelloCapButt;
    int a = 0, b = 0, c = 0, d = 0;  // line ends or clip corners; palette slot and value
};

PathPtr path_of(const Step &s)
{
    PathPtr p(pelloPathCreate());
    const std::size_t half = s.kind == Step::fill && s.xy.size() >= 16 ? s.xy.size() / 2 : s.xy.size();
    for (std::size_t k = 0; k < s.xy.size(); k += 2) {
        if (k == 0 || k == half)
            pelloPathMoveTo(p.get(), s.xy[k], s.xy[k + 1]);
        else
            pelloPathLineTo(p.get(), s.xy[k], s.xy[k + 1]);
    }
    if (s.kind == Step::fill)
        pelloPathClose(p.get());
    return p;
}

void apply(pelloImage *im, pelloImage *brush, const Step &s, bool later)
{
    switch (s.kind) {
    case Step::fill:
    case Step::brushed_fill: {
        PathPtr p = path_of(s);
        pelloFillOptions o;
        pelloFillOptionsInit(&o);
        o.rule = s.rule;
        o.antialias = s.antialias;
        const int color = s.kind == Step::brushed_fill ? pelloBrushed : s.color;
        if (s.kind == Step::brushed_fill)
            pelloImageSetBrush(im, brush);
        (later ? pelloImageFillPathLater : pelloImageFillPath)(im, p.get(), color, &o);
        break;
    }
    case Step::stroke: {
        PathPtr p = path_of(s);
        pelloStrokeOptions o;
        pelloStrokeOptionsInit(&o);
        o.width = s.width;
        o.join = s.join;
        o.cap = s.cap;
        o.antialias = s.antialias;
        (later ? pelloImageStrokePathLater : pelloImageStrokePath)(im, p.get(), s.color, &o);
        break;
    }
    case Step::line:
        (later ? pelloImageLineLater : pelloImageLine)(im, s.a, s.b, s.c, s.d, s.color);
        break;
    case Step::clip:
        pelloImageSetClip(im, s.a, s.b, s.c, s.d);
        break;
    case Step::recolour:  // a C caller's store into the record
        im->red[s.a] = s.b;
        break;
    case Step::free_colour:
        pelloImageColorDeallocate(im, s.a);
        break;
    case Step::transparent:
        pelloImageColorTransparent(im, s.a);
        break;
    case Step::alpha:
        pelloImageSetAlpha(im, s.a, s.b);
        break;
    }
}

std::vector<Step> scene(std::mt19937 &rng, int w, int h, int steps, bool palette_changes)
{
    std::uniform_real_distribution<double> x(-20, w + 20), y(-20, h + 20), unit(0, 1);
    std::vector<Step> out;
    for (int i = 0; i < steps; i++) {
        Step s;
        const double r = unit(rng);
        s.color = 1 + static_cast<int>(rng() % 255);
        s.antialias = unit(rng) < 0.85;
        if (r < 0.4) {
            s.kind = Step::stroke;
            const int points = 2 + static_cast<int>(rng() % 4);
            // Long and shallow, long and steep, or anywhere: rows and columns both scanned.
            const double cx = x(rng), cy = y(rng), dx = unit(rng) * w / 2, dy = unit(rng) * h / 2;
            for (int k = 0; k < points; k++) {
                s.xy.push_back(cx + (unit(rng) - 0.5) * (k % 2 ? dx : dx / 8));
                s.xy.push_back(cy + (unit(rng) - 0.5) * (k % 2 ? dy / 8 : dy));
            }
            s.width = 0.5 + unit(rng) * 6;
            s.join = static_cast<int>(rng() % 3);
            s.cap = static_cast<int>(rng() % 3);
        } else if (r < 0.75) {
            s.kind = Step::fill;
            s.rule = unit(rng) < 0.5 ? pelloRuleEvenOdd : pelloRuleNonzero;
            const int points = 3 + static_cast<int>(rng() % 14);
            for (int k = 0; k < points; k++) {
                s.xy.push_back(x(rng));
                s.xy.push_back(y(rng));
            }
        } else if (r < 0.85) {
            s.kind = Step::line;
            s.a = static_cast<int>(x(rng)), s.b = static_cast<int>(y(rng));
            s.c = static_cast<int>(x(rng)), s.d = static_cast<int>(y(rng));
        } else if (r < 0.9) {
            s.kind = Step::clip;
            s.a = static_cast<int>(rng() % w), s.b = static_cast<int>(rng() % h);
            s.c = s.a + static_cast<int>(rng() % w), s.d = s.b + static_cast<int>(rng() % h);
        } else if (!palette_changes) {
            s.kind = Step::fill;
            for (int k = 0; k < 4; k++) {
                s.xy.push_back(x(rng));
                s.xy.push_back(y(rng));
            }
        } else {
            const double q = unit(rng);
            s.kind = q < 0.3 ? Step::recolour : q < 0.5 ? Step::transparent : q < 0.8 ? Step::alpha : Step::free_colour;
            s.a = 1 + static_cast<int>(rng() % 255);
            s.b = static_cast<int>(rng() % 256);
        }
        out.push_back(s);
    }
    return out;
}

// Paints the scene at once on one canvas and gathered on another, flushed
// at the end, at each number of threads.
void check_scene(const std::vector<Step> &steps, int w, int h, int colours, const char *what)
{
    ImagePtr brush = canvas(3, 3);
    ImagePtr want = canvas(w, h, colours);
    for (const Step &s : steps)
        apply(want.get(), brush.get(), s, false);
    for (int threads : {1, 2, 3, 8}) {
        ForcedSplit split(threads);
        ImagePtr got = canvas(w, h, colours);
        for (const Step &s : steps)
            apply(got.get(), brush.get(), s, true);
        pelloImageFlush(got.get());
        EXPECT_TRUE(same_picture(want.get(), got.get())) << what << " at " << threads << " threads";
    }
}

TEST(PathBatch, GatheredPathsPaintWhatTheCallsPaintAtOnce)
{
    std::mt19937 rng(2027);
    for (int round = 0; round < 6; round++) {
        check_scene(scene(rng, 160, 120, 60, false), 160, 120, pelloMaxColors, "full palette");
        check_scene(scene(rng, 97, 203, 60, true), 97, 203, pelloMaxColors, "palette changing between calls");
    }
    // Free slots: antialiased paths paint at once (and allocate), aliased ones wait.
    check_scene(scene(rng, 120, 90, 80, false), 120, 90, 12, "twelve colours");
}

TEST(PathBatch, WhatWaitsAndWhatPaintsAtOnce)
{
    PathPtr p(pelloPathCreate());
    pelloPathMoveTo(p.get(), 2, 2);
    pelloPathLineTo(p.get(), 30, 4);
    pelloPathLineTo(p.get(), 12, 25);
    pelloPathClose(p.get());
    pelloFillOptions aliased;
    pelloFillOptionsInit(&aliased);
    aliased.antialias = 0;

    ImagePtr full = canvas(32, 32);
    pelloImageFillPathLater(full.get(), p.get(), 5, nullptr);
    pelloImageFillPathLater(full.get(), p.get(), 6, nullptr);
    EXPECT_EQ(pelloImagePendingPaths(full.get()), 2);
    EXPECT_EQ(full->pixels[12][10], 0 + (12 / 7 + 10 / 5) % 256) << "not painted before it is needed";
    EXPECT_EQ(pelloImageGetPixel(full.get(), 12, 10), 6) << "reading the pixels paints them first";
    EXPECT_EQ(pelloImagePendingPaths(full.get()), 0);

    ImagePtr free_slots = canvas(32, 32, 20);
    pelloImageFillPathLater(free_slots.get(), p.get(), 5, nullptr);
    EXPECT_EQ(pelloImagePendingPaths(free_slots.get()), 0) << "a blend could allocate: painted at once";
    EXPECT_EQ(free_slots->pixels[12][10], 5);
    pelloImageFillPathLater(free_slots.get(), p.get(), 7, &aliased);
    EXPECT_EQ(pelloImagePendingPaths(free_slots.get()), 1) << "aliased, it waits";

    ImagePtr lines = canvas(32, 32);
    pelloImageLineLater(lines.get(), 0, 10, 31, 10, 9);
    pelloImageFillPathLater(lines.get(), p.get(), 5, &aliased);
    EXPECT_EQ(pelloImagePendingLines(lines.get()), 0) << "the lines that came first are drawn";
    EXPECT_EQ(pelloImagePendingPaths(lines.get()), 1);
    pelloImageLineLater(lines.get(), 0, 11, 31, 11, 9);
    EXPECT_EQ(pelloImagePendingPaths(lines.get()), 0) << "and the paths before a line";
    EXPECT_EQ(pelloImagePendingLines(lines.get()), 1);

    // A brush is read through the image it is lent to: it never gathers.
    ImagePtr painted = canvas(32, 32), brush = canvas(32, 32);
    pelloImageSetBrush(painted.get(), brush.get());
    pelloImageFillPathLater(brush.get(), p.get(), 5, &aliased);
    EXPECT_EQ(pelloImagePendingPaths(brush.get()), 0);
    EXPECT_EQ(brush->pixels[12][10], 5);

    // Destroyed with paths pending: they go with the image (ASan checks the memory).
    ImagePtr dropped = canvas(32, 32);
    pelloImageFillPathLater(dropped.get(), p.get(), 5, nullptr);
    EXPECT_EQ(pelloImagePendingPaths(dropped.get()), 1);
}

}  // namespace
