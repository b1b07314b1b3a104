// The quantiser (codecs/quantize.cpp): pictures with few colours kept
// exactly, the number of colours respected, every pixel on its nearest entry,
// mapping to a given palette, the same result every time, error diffusion
// that does what it is for, transparency, degenerate pictures, and running
// out of memory at every allocation.
#include "support/grid.h"

#include "quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <new>
#include <random>
#include <string>
#include <vector>

// Allocation failure on demand: while fail_countdown is positive, each
// allocation counts it down and the one that brings it to zero fails. These
// functions pair malloc with free themselves; the compiler, seeing free()
// reached from operator delete, would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Zero means the fault is off. The countdown also rests at zero once it has fired, so each arming
// fails one allocation and the ones after it succeed. The memory test reads that zero as proof
// that the failure happened.
long fail_countdown = 0;
}

namespace {
// Shared by the throwing and the nothrow forms below, so it reports failure by returning null and
// leaves each caller to turn that into its own kind of error. Memory taken by calling malloc
// directly does not pass through here and is not counted.
void *counted_alloc(std::size_t n) noexcept
{
    // The first test must come first: at zero it stops the decrement, so normal running never
    // takes the counter negative. Armed with 3, two allocations succeed (3 to 2 to 1) and the
    // third fails.
    if (fail_countdown > 0 && --fail_countdown == 0)
        return nullptr;
    // malloc(0) may return null, which the callers would take for a failure, while operator new
    // must return a real pointer even for size zero. Hence at least one byte is asked for.
    return std::malloc(n ? n : 1);
}
}  // namespace

// The array form forwards here instead of calling counted_alloc itself, so one new[] moves the
// countdown by one step and not two.
void *operator new(std::size_t n)
{
    if (void *p = counted_alloc(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms go straight to counted_alloc, so a failure reaches the caller as null with no
// exception thrown and caught on the way.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted_alloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted_alloc(n); }
// Every form of delete has to end in free, because every form of new above ends in malloc. The
// sized forms ignore the size, and the nothrow forms run only when a constructor throws after a
// nothrow new.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

// The input side of each test: four bytes a pixel, R, G, B, A. All bytes start at 255, so a new
// picture is opaque white until set() changes it.
struct Picture {
    int w, h;
    std::vector<unsigned char> rgba;  // row order

    Picture(int w_, int h_)
        : w(w_), h(h_), rgba(4 * static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), 255)
    {
    }
    // No bounds check, so x and y must lie inside the picture. In a picture 37 wide, pixel (2, 1)
    // starts at byte 4 * (37 + 2) = 156. Note that the result images are indexed the other way
    // round, pixels[x][y].
    unsigned char *at(int x, int y) { return &rgba[4 * (static_cast<std::size_t>(y) * w + x)]; }
    const unsigned char *at(int x, int y) const { return &rgba[4 * (static_cast<std::size_t>(y) * w + x)]; }
    // Values are cut down to a byte without clamping, so callers must pass 0 to 255 themselves.
    void set(int x, int y, int r, int g, int b, int a = 255)
    {
        unsigned char *p = at(x, y);
        p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(b), p[3] = static_cast<unsigned char>(a);
    }
};

// A photo-like picture: smooth colour fields with noise, many colours.
Picture photo_like(int w, int h, unsigned seed)
{
    Picture p(w, h);
    // The generator is seeded afresh on each call, so within one build the same arguments give the
    // same picture. The standard leaves the normal distribution's algorithm open, so tests should
    // rely on properties of the picture and not on particular pixel values.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 6);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double u = double(x) / w, v = double(y) / h;
            // The clamp comes before the conversion because noise and the sine can leave the byte
            // range: in the top row v is 0, so the green base is 30 * sin(9u), which falls to
            // nearly -30.
            const auto c = [&](double base) { return static_cast<int>(std::clamp(base + noise(rng), 0.0, 255.0)); };
            p.set(x, y, c(40 + 180 * u * v), c(200 * (1 - u) * v + 30 * std::sin(9 * u)), c(60 + 150 * (1 - v)));
        }
    return p;
}

// Null stands for either failure, no image or no quantisation, so callers assert on the pointer
// before using it. The image is made at the picture's size first, since to_palette fills an image
// it is given.
ImagePtr quantise(const Picture &p, const pello_quantize::Options &options = {})
{
    ImagePtr im = make_image(p.w, p.h);
    if (!im || !pello_quantize::to_palette(p.rgba.data(), p.w, p.h, im.get(), options))
        return nullptr;
    return im;
}

// Squared distance in plain RGB, leaving alpha out. The largest value is 3 * 255 * 255 = 195075,
// which fits a long on every platform.
long distance2(const pelloImage *im, int slot, const unsigned char *c)
{
    const long dr = im->red[slot] - c[0], dg = im->green[slot] - c[1], db = im->blue[slot] - c[2];
    return dr * dr + dg * dg + db * db;
}

// The slot a search of every candidate finds: nearest, lowest among equals.
int nearest_slot(const pelloImage *im, const std::vector<int> &candidates, const unsigned char *c)
{
    // The strict comparison keeps the earlier candidate on a tie, so the lowest slot wins only if
    // the candidates are in ascending order. An empty list gives -1.
    int best = -1;
    for (int s : candidates)
        if (best < 0 || distance2(im, s, c) < distance2(im, best, c))
            best = s;
    return best;
}

// Slots in use, less the transparent one.
std::vector<int> opaque_slots(const pelloImage *im)
{
    // Slots are collected in ascending order, which nearest_slot needs for its tie rule. An image
    // with transparent at -1 excludes nothing but the free slots.
    std::vector<int> out;
    for (int i = 0; i < im->colorsTotal; i++)
        if (im->open[i] == 0 && i != im->transparent)
            out.push_back(i);
    return out;
}

// Checks that hold for every result: colours within the limit, the
// transparent slot exactly on the fully transparent pixels (when it exists).
void expect_well_formed(const Picture &p, const pelloImage *im, int colors)
{
    // A failed ASSERT in a helper returns from the helper only, so the calling test carries on
    // after it.
    ASSERT_GE(im->colorsTotal, 1);
    EXPECT_LE(im->colorsTotal, colors);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const int k = im->pixels[x][y];
            ASSERT_LT(k, im->colorsTotal) << x << "," << y;
            // Comparing the two conditions for equality checks both directions at once: no visible
            // pixel has the transparent slot, and no fully transparent pixel has another. Partly
            // transparent pixels count as visible.
            if (im->transparent >= 0) {
                ASSERT_EQ(k == im->transparent, p.at(x, y)[3] == 0) << x << "," << y;
            }
        }
}

// ---- few colours: kept exactly -------------------------------------------------------

TEST(Quantize, FewColoursAreKeptInFirstAppearanceOrder)
{
    struct Case {
        const char *name;
        int distinct;  // opaque colours in the picture
        bool clear;    // and a transparent one (which counts)
        int colors;
    };
    for (const Case &c : {Case{"3 of 256", 3, false, 256}, Case{"16 of 16", 16, false, 16},
                          Case{"255 and transparent of 256", 255, true, 256},
                          Case{"1 and transparent of 2", 1, true, 2}, Case{"256 of 256", 256, false, 256}}) {
        SCOPED_TRACE(c.name);
        // 37 * 23 is 851 pixels, so even the case with 256 entries has room for each of them at
        // least three times.
        Picture p(37, 23);
        std::mt19937 rng(7);
        std::vector<std::array<int, 3>> colours;
        for (int i = 0; i < c.distinct; i++)
            colours.push_back({int(rng() % 256), int(rng() % 256), i});  // distinct by blue
        // Every colour appears; the first appearances are in a shuffled order.
        std::vector<int> order(p.w * p.h);
        // Indices below c.distinct are opaque colours and c.distinct itself stands for the
        // transparent one. Without a transparent entry the modulus is one smaller, so that index
        // never comes up.
        for (std::size_t i = 0; i < order.size(); i++)
            order[i] = static_cast<int>(i % (c.distinct + (c.clear ? 1 : 0)));
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<int> first;  // colour indices (distinct = transparent) by first appearance
        std::vector<bool> seen(static_cast<std::size_t>(c.distinct + 1), false);
        // Pixels are visited row by row, so "first appearance" means the first in that order. The
        // expected slot numbers below depend on it.
        for (int i = 0; i < p.w * p.h; i++) {
            const int k = order[static_cast<std::size_t>(i)];
            // Opaque pixels get alpha 1 + k % 255, which runs from 1 to 255 and is never 0: k =
            // 254 gives 255 and k = 255 gives 1. Even an almost invisible pixel must keep its own
            // RGB entry.
            if (k == c.distinct)
                p.set(i % p.w, i / p.w, 9, 8, 7, 0);
            else
                p.set(i % p.w, i / p.w, colours[k][0], colours[k][1], colours[k][2], 1 + k % 255);
            if (!seen[static_cast<std::size_t>(k)]) {
                seen[static_cast<std::size_t>(k)] = true;
                first.push_back(k);
            }
        }
        pello_quantize::Options options;
        options.colors = c.colors;
        options.dither = true;  // no effect when the colours are kept
        const ImagePtr im = quantise(p, options);
        ASSERT_TRUE(im);
        // Equality, not just a limit: duplicates must share an entry, and no spare entries may be
        // added.
        ASSERT_EQ(im->colorsTotal, static_cast<int>(first.size()));
        for (std::size_t slot = 0; slot < first.size(); slot++) {
            const int k = first[slot];
            if (k == c.distinct) {
                EXPECT_EQ(im->transparent, static_cast<int>(slot));
                // The transparent entry keeps the RGB that its pixels had in the picture, here 9,
                // 8, 7.
                EXPECT_EQ(im->red[slot], 9);
            } else {
                EXPECT_EQ(im->red[slot], colours[k][0]);
                EXPECT_EQ(im->green[slot], colours[k][1]);
                EXPECT_EQ(im->blue[slot], colours[k][2]);
            }
        }
        if (!c.clear) {
            EXPECT_EQ(im->transparent, -1);
        }
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++) {
                const unsigned char *px = p.at(x, y);
                const int k = im->pixels[x][y];
                if (px[3] == 0) {
                    ASSERT_EQ(k, im->transparent);
                } else {
                    ASSERT_EQ(im->red[k], px[0]);
                    ASSERT_EQ(im->green[k], px[1]);
                    ASSERT_EQ(im->blue[k], px[2]);
                }
            }
    }
}

// ---- many colours: chosen -------------------------------------------------------------

TEST(Quantize, ColorsIsTheMostEntriesAndPixelsTakeTheNearest)
{
    Picture p = photo_like(120, 90, 3);
    Picture clear = p;
    // Blocks of 10 by 10 pixels are cleared in diagonal stripes. Their RGB varies with x and y, so
    // hidden colours that were wrongly counted would compete with the visible ones for entries.
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            if ((x / 10 + y / 10) % 5 == 0)
                clear.set(x, y, x, y, 3, 0);  // transparent, whatever the RGB
    for (const Picture *pic : {&p, &clear})
        for (int colors : {2, 3, 16, 100, 255, 256}) {
            const bool has_clear = pic == &clear;
            SCOPED_TRACE(std::to_string(colors) + (has_clear ? " with transparency" : ""));
            pello_quantize::Options options;
            options.colors = colors;
            const ImagePtr im = quantise(*pic, options);
            ASSERT_TRUE(im);
            expect_well_formed(*pic, im.get(), colors);
            // A picture this rich fills every entry it is allowed.
            EXPECT_EQ(im->colorsTotal, colors);
            // This differs from the kept-exactly case, where the slot follows first appearance.
            // The top left block is clear, so that rule would give slot 0, but with 16 colours the
            // slot here must be 15.
            EXPECT_EQ(im->transparent, has_clear ? colors - 1 : -1);  // the transparent slot comes last
            const std::vector<int> slots = opaque_slots(im.get());
            for (int y = 0; y < pic->h; y++)
                for (int x = 0; x < pic->w; x++) {
                    // The full search is the reference for whatever faster search the quantiser
                    // uses. It includes the tie rule, so an equally near but higher slot fails
                    // too.
                    if (pic->at(x, y)[3] != 0) {
                        ASSERT_EQ(im->pixels[x][y], nearest_slot(im.get(), slots, pic->at(x, y))) << x << "," << y;
                    }
                }
            // With dithering: as many entries, and every pixel within them.
            options.dither = true;
            // The nearest-slot check is not repeated here, because diffused error may rightly move
            // a pixel to an entry that is not the nearest to its own colour.
            const ImagePtr d = quantise(*pic, options);
            ASSERT_TRUE(d);
            expect_well_formed(*pic, d.get(), colors);
            EXPECT_EQ(d->colorsTotal, colors);
        }
}

TEST(Quantize, MoreEntriesNeverDoWorse)
{
    // The squared error falls as the palette grows (a check on the palette
    // chosen, not on the search).
    const Picture p = photo_like(160, 120, 11);
    // Larger than any error this picture can have, so the first palette size passes and only sets
    // the mark for the next.
    double last = 1e300;
    for (int colors : {2, 4, 8, 16, 32, 64, 128, 256}) {
        pello_quantize::Options options;
        options.colors = colors;
        const ImagePtr im = quantise(p, options);
        ASSERT_TRUE(im);
        double se = 0;
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++)
                se += static_cast<double>(distance2(im.get(), im->pixels[x][y], p.at(x, y)));
        EXPECT_LT(se, last) << colors;
        // After the loop this holds the total for 256 entries. Divided by the 160 * 120 * 3 =
        // 57600 channel samples it must come out below 18.
        last = se;
    }
    // 256 entries for this picture: noise of about 6 on every channel
    // leaves a mean squared error well under that of the noise itself.
    EXPECT_LT(last / (p.w * p.h * 3.0), 6.0 * 6.0 / 2);
}

TEST(Quantize, SameResultEveryTime)
{
    const Picture p = photo_like(200, 150, 5);
    for (bool dither : {false, true}) {
        pello_quantize::Options options;
        options.dither = dither;
        options.colors = 200;
        // Both results are alive together, so the second run cannot be handed the first one's
        // image memory, and the comparison is between two separate pieces of work.
        const ImagePtr a = quantise(p, options), b = quantise(p, options);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->colorsTotal, b->colorsTotal);
        for (int i = 0; i < a->colorsTotal; i++) {
            EXPECT_EQ(a->red[i], b->red[i]);
            EXPECT_EQ(a->green[i], b->green[i]);
            EXPECT_EQ(a->blue[i], b->blue[i]);
        }
        // pixels[x] is a column, so each comparison covers p.h bytes and the loop runs over the
        // width.
        for (int x = 0; x < p.w; x++)
            ASSERT_EQ(0, std::memcmp(a->pixels[x], b->pixels[x], static_cast<std::size_t>(p.h)));
    }
}

// ---- a given palette -------------------------------------------------------------------

TEST(Quantize, PaletteMapsToTheGivenImagesSlotsInUse)
{
    // This image only carries a palette; its single pixel plays no part.
    ImagePtr given = make_image(1, 1);
    std::mt19937 rng(9);
    for (int i = 0; i < 40; i++)
        pelloImageColorAllocate(given.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256));
    // Freed slots leave gaps in the middle of the palette. The result must keep the gaps and the
    // numbering, not pack the entries together, and no pixel may land in a gap.
    pelloImageColorDeallocate(given.get(), 3);
    pelloImageColorDeallocate(given.get(), 17);
    pelloImageColorTransparent(given.get(), 30);
    Picture p = photo_like(90, 70, 4);
    for (int x = 0; x < 20; x++)
        p.set(x, 5, 1, 2, 3, 0);
    for (bool with_clear : {true, false}) {
        // Setting -1 removes the transparent role but leaves slot 30 allocated, so in the second
        // round it is an ordinary colour that pixels may take.
        pelloImageColorTransparent(given.get(), with_clear ? 30 : -1);
        for (bool dither : {false, true}) {
            SCOPED_TRACE(std::string(with_clear ? "transparent slot" : "no transparent slot") +
                         (dither ? ", dithered" : ""));
            pello_quantize::Options options;
            options.palette = given.get();
            options.dither = dither;
            options.colors = 2;  // ignored with a palette
            const ImagePtr im = quantise(p, options);
            ASSERT_TRUE(im);
            ASSERT_EQ(im->colorsTotal, given->colorsTotal);
            EXPECT_EQ(im->transparent, given->transparent);
            for (int i = 0; i < given->colorsTotal; i++) {
                EXPECT_EQ(im->open[i], given->open[i]);
                EXPECT_EQ(im->red[i], given->red[i]);
                EXPECT_EQ(im->green[i], given->green[i]);
                EXPECT_EQ(im->blue[i], given->blue[i]);
            }
            // When the given image has no transparent slot, this list already includes 30.
            const std::vector<int> slots = opaque_slots(given.get());
            std::vector<int> all_in_use = slots;
            if (with_clear)
                all_in_use.push_back(30);
            for (int y = 0; y < p.h; y++)
                for (int x = 0; x < p.w; x++) {
                    const int k = im->pixels[x][y];
                    ASSERT_NE(given->open[k], 1) << "freed slot at " << x << "," << y;
                    // With no transparent slot to go to, the clear pixels fall through to the next
                    // branch and are matched by their RGB 1, 2, 3 like any other pixel.
                    if (p.at(x, y)[3] == 0 && with_clear) {
                        ASSERT_EQ(k, 30);
                    } else if (!dither) {
                        ASSERT_EQ(k, nearest_slot(given.get(), with_clear ? slots : all_in_use, p.at(x, y)));
                    } else {
                        ASSERT_NE(k, with_clear ? 30 : -1);
                    }
                }
        }
    }
}

TEST(Quantize, PaletteIsUsedEvenWhenThePictureHasFewColours)
{
    ImagePtr given = make_image(1, 1);
    pelloImageColorAllocate(given.get(), 0, 0, 0);
    pelloImageColorAllocate(given.get(), 250, 250, 250);
    // Four colours would fit in a palette of their own and be kept exactly, so this shows that a
    // given palette takes precedence over that shortcut.
    Picture p(4, 1);
    p.set(0, 0, 10, 10, 10);
    p.set(1, 0, 200, 200, 200);
    p.set(2, 0, 120, 120, 120);
    p.set(3, 0, 140, 140, 140);
    pello_quantize::Options options;
    options.palette = given.get();
    const ImagePtr im = quantise(p, options);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->colorsTotal, 2);
    // The halfway point between the entries is 125. The value 120 is 120 from black and 130 from
    // 250, so it takes slot 0; 140 is 140 from black and 110 from 250, so it takes slot 1.
    const int want[] = {0, 1, 0, 1};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(im->pixels[x][0], want[x]) << x;
}

// ---- error diffusion -------------------------------------------------------------------

double to_linear(double v)
{
    // The sRGB decoding curve, from 0-255 to 0-1. Blurring has to average light and not coded
    // values: 128 is about half the code range but only about 0.22 of full light.
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The picture as a viewer a step away sees it: linear light, each channel
// averaged over a Gaussian of the given sigma (clamped at the edges).
std::vector<double> seen(const std::vector<std::array<int, 3>> &rgb, int w, int h, double sigma)
{
    // Three sigmas hold nearly all of the Gaussian. A sigma of 1.5 gives a radius of 5, that is 11
    // weights.
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel;
    double total = 0;
    for (int i = -r; i <= r; i++) {
        kernel.push_back(std::exp(-i * i / (2 * sigma * sigma)));
        total += kernel.back();
    }
    // The weights are scaled to add up to 1, so a flat area keeps its brightness despite the tails
    // cut off.
    for (double &k : kernel)
        k /= total;
    std::vector<double> a(3 * static_cast<std::size_t>(w) * h), b(a.size());
    for (int i = 0; i < w * h; i++)
        for (int c = 0; c < 3; c++)
            a[3 * static_cast<std::size_t>(i) + c] = to_linear(rgb[static_cast<std::size_t>(i)][c]);
    // One pass along the direction (dx, dy). It reads neighbours while writing, so the source and
    // the target must be different buffers.
    const auto blur = [&](const std::vector<double> &from, std::vector<double> &to, int dx, int dy) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    double s = 0;
                    for (int i = -r; i <= r; i++) {
                        const int xx = std::clamp(x + i * dx, 0, w - 1), yy = std::clamp(y + i * dy, 0, h - 1);
                        s += kernel[static_cast<std::size_t>(i + r)] *
                             from[3 * (static_cast<std::size_t>(yy) * w + xx) + c];
                    }
                    to[3 * (static_cast<std::size_t>(y) * w + x) + c] = s;
                }
    };
    // A Gaussian splits into a horizontal and a vertical pass, 11 + 11 reads a sample instead of
    // 121. The second pass writes back into a, which is why a is returned.
    blur(a, b, 1, 0);
    blur(b, a, 0, 1);
    return a;
}

double rms(const std::vector<double> &a, const std::vector<double> &b)
{
    // Both inputs must have the same size and not be empty. The result is in linear light, on the
    // 0-1 scale.
    double s = 0;
    for (std::size_t i = 0; i < a.size(); i++)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s / static_cast<double>(a.size()));
}

TEST(Quantize, DitheredGradientIsSeenCloserThanBanded)
{
    struct Case {
        const char *name;
        int w, h;
        std::array<int, 3> from, to;
    };
    for (const Case &c : {Case{"grey", 256, 48, {0, 0, 0}, {255, 255, 255}},
                          Case{"sky", 300, 40, {20, 60, 140}, {200, 225, 250}},
                          Case{"dusk", 200, 60, {250, 150, 40}, {40, 20, 90}}}) {
        SCOPED_TRACE(c.name);
        Picture p(c.w, c.h);
        std::vector<std::array<int, 3>> original;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // The 0.3 * y slants the gradient, so the colour steps do not fall on straight
                // columns. The divisor is the numerator at the far corner, so t runs from exactly
                // 0 to exactly 1.
                const double t = (x + 0.3 * y) / (c.w - 1 + 0.3 * (c.h - 1));
                std::array<int, 3> v{};
                for (int k = 0; k < 3; k++)
                    v[k] = static_cast<int>(std::lround(c.from[k] + t * (c.to[k] - c.from[k])));
                p.set(x, y, v[0], v[1], v[2]);
            }
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++)
                original.push_back({p.at(x, y)[0], p.at(x, y)[1], p.at(x, y)[2]});
        // Turns slots back into colours, row by row, which is the layout that seen() expects.
        const auto result = [&](bool dither) {
            pello_quantize::Options options;
            options.colors = 16;
            options.dither = dither;
            const ImagePtr im = quantise(p, options);
            std::vector<std::array<int, 3>> out;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    const int k = im->pixels[x][y];
                    out.push_back({im->red[k], im->green[k], im->blue[k]});
                }
            return out;
        };
        // The original goes through the same blur as both results, so only what the quantiser
        // changed is measured.
        const std::vector<double> want = seen(original, c.w, c.h, 1.5);
        const double banded = rms(want, seen(result(false), c.w, c.h, 1.5));
        const double dithered = rms(want, seen(result(true), c.w, c.h, 1.5));
        RecordProperty(std::string(c.name) + "_banded", std::to_string(banded));
        RecordProperty(std::string(c.name) + "_dithered", std::to_string(dithered));
        // A ratio suits all three gradients, since their absolute errors differ with their range
        // of colours.
        EXPECT_LE(dithered, banded / 2) << "banded " << banded << ", dithered " << dithered;
    }
}

TEST(Quantize, DitheringLeavesTransparentPixelsAlone)
{
    Picture p = photo_like(64, 64, 8);
    // The holes are single scattered pixels, so diffusion meets them throughout the picture. Their
    // hidden white is far from most of the colours around them.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            if ((x * 7 + y * 3) % 11 == 0)
                p.set(x, y, 255, 255, 255, 0);
    pello_quantize::Options options;
    options.dither = true;
    options.colors = 8;
    const ImagePtr im = quantise(p, options);
    ASSERT_TRUE(im);
    expect_well_formed(p, im.get(), 8);
    EXPECT_EQ(im->transparent, 7);
}

// ---- degenerate pictures ---------------------------------------------------------------

TEST(Quantize, DegeneratePictures)
{
    {
        SCOPED_TRACE("1x1");
        Picture p(1, 1);
        p.set(0, 0, 1, 2, 3);
        const ImagePtr im = quantise(p);
        ASSERT_TRUE(im);
        EXPECT_EQ(im->colorsTotal, 1);
        EXPECT_EQ(im->red[0] << 16 | im->green[0] << 8 | im->blue[0], 0x010203);
        EXPECT_EQ(im->transparent, -1);
    }
    {
        SCOPED_TRACE("1x1 transparent");
        Picture p(1, 1);
        p.set(0, 0, 1, 2, 3, 0);
        // With nothing visible the palette is just the transparent entry, in slot 0, and no opaque
        // colour is added.
        const ImagePtr im = quantise(p);
        ASSERT_TRUE(im);
        EXPECT_EQ(im->colorsTotal, 1);
        EXPECT_EQ(im->transparent, 0);
    }
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "all transparent" : "all one colour");
        Picture p(300, 200);
        // In the transparent round the hidden RGB takes 256 * 200 = 51200 different values, which
        // must still become one entry. In the other round alpha 200 checks that partly transparent
        // pixels are treated as a colour.
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 300; x++)
                p.set(x, y, clear ? x % 256 : 77, clear ? y : 66, 55, clear ? 0 : 200);
        pello_quantize::Options options;
        options.colors = 2;
        options.dither = true;
        const ImagePtr im = quantise(p, options);
        ASSERT_TRUE(im);
        EXPECT_EQ(im->colorsTotal, 1);
        EXPECT_EQ(im->transparent, clear ? 0 : -1);
        for (int x = 0; x < 300; x++)
            for (int y = 0; y < 200; y++)
                ASSERT_EQ(im->pixels[x][y], 0);
    }
    {
        SCOPED_TRACE("two colours asked, transparency present: one colour and the transparent slot");
        Picture p = photo_like(50, 50, 2);
        // One clear pixel is enough to take one of the two entries, leaving a single colour for
        // the other 2499 pixels.
        p.set(10, 10, 0, 0, 0, 0);
        for (bool dither : {false, true}) {
            pello_quantize::Options options;
            options.colors = 2;
            options.dither = dither;
            const ImagePtr im = quantise(p, options);
            ASSERT_TRUE(im);
            expect_well_formed(p, im.get(), 2);
            EXPECT_EQ(im->colorsTotal, 2);
            EXPECT_EQ(im->transparent, 1);
        }
    }
    {
        SCOPED_TRACE("colors outside 2-256 is taken as the nearest end");
        const Picture p = photo_like(40, 40, 6);
        // Each pair is the value asked for and the limit that should apply. The min() below allows
        // for a picture with fewer pixels than the limit; with 1600 pixels it changes nothing.
        for (const auto &[asked, got] : {std::pair{1, 2}, std::pair{-5, 2}, std::pair{1000, 256}}) {
            pello_quantize::Options options;
            options.colors = asked;
            const ImagePtr im = quantise(p, options);
            ASSERT_TRUE(im);
            EXPECT_EQ(im->colorsTotal, std::min(got, 40 * 40)) << asked;
        }
    }
}

TEST(Quantize, RunningOutOfMemoryAnywhereReportsIt)
{
    const Picture p = photo_like(60, 40, 10);
    ImagePtr given = make_image(1, 1);
    for (int i = 0; i < 30; i++)
        pelloImageColorAllocate(given.get(), i * 8, 255 - i * 8, i * 3);
    // The modes take different paths with allocations of their own: 0 chooses a palette, 1 does so
    // with dithering, 2 maps to the given one.
    for (int mode = 0; mode < 3; mode++) {
        pello_quantize::Options options;
        options.dither = mode == 1;
        options.palette = mode == 2 ? given.get() : nullptr;
        bool succeeded = false;
        // Each round fails one allocation later than the last. The first round that finishes
        // without reaching its failure ends the loop, and 400 is only a stop in case that never
        // comes.
        for (long k = 1; k < 400 && !succeeded; k++) {
            // A fresh image each round keeps anything a failed run left behind out of the next. It
            // is made before arming, so its own allocations are not counted.
            ImagePtr im = make_image(p.w, p.h);
            ASSERT_TRUE(im);
            fail_countdown = k;
            succeeded = pello_quantize::to_palette(p.rgba.data(), p.w, p.h, im.get(), options);
            // Must be read before the reset below, which also gives zero. A value still above zero
            // means the run needed fewer than k allocations.
            const bool failed_inside = fail_countdown == 0;
            // Switched off before the check, because the test framework allocates too and could
            // otherwise be hit by the failure.
            fail_countdown = 0;
            EXPECT_EQ(succeeded, !failed_inside) << "allocation " << k;
        }
        // Success here means the loop ended by itself, so every allocation that passes through
        // operator new in this mode has had its turn to fail.
        EXPECT_TRUE(succeeded) << "mode " << mode;
    }
}

}  // namespace
