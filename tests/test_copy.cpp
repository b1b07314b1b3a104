// Copies: pelloImageCopy and pelloImageCopyResized.
#include "copy_p.h"
#include "workers_p.h"
#include "support/grid.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

using pello_test::compare_grid;
using pello_test::image_from_rows;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::rows_of;
using pello_test::clone_image;

namespace {

// ---- the copies visiting every pixel in turn, for small rectangles --------------

int match(pelloImage *dst, const pelloImage *src, int c)
{
    int r = src->red[c], g = src->green[c], b = src->blue[c];
    int m = pelloImageColorExact(dst, r, g, b);
    if (m == -1)
        m = pelloImageColorAllocate(dst, r, g, b);
    if (m == -1)
        m = pelloImageColorClosest(dst, r, g, b);
    return m;
}

struct Mapper {
    pelloImage *dst;
    const pelloImage *src;
    std::vector<int> map = std::vector<int>(256, -1);
    int operator()(int c)
    {
        if (map[c] == -1)
            map[c] = dst == src ? c : match(dst, src, c);
        return map[c];
    }
};

void visiting_copy(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX, int srcY,
                   int w, int h)
{
    Mapper m{dst, src};
    for (int y = srcY; y < srcY + h; y++)
        for (int x = srcX; x < srcX + w; x++) {
            int c = pelloImageGetPixel(src, x, y);
            if (c != src->transparent)
                pelloImageSetPixel(dst, dstX + (x - srcX), dstY + (y - srcY), m(c));
        }
}

std::vector<int> counts_of(int d, int n)
{
    std::vector<int> counts;
    double acc = 0.0;
    for (int i = 0; i < n; i++) {
        acc += static_cast<double>(d) / static_cast<double>(n);
        double whole = std::floor(acc);
        counts.push_back(static_cast<int>(whole));
        acc -= whole;
    }
    return counts;
}

void visiting_copy_resized(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                           int srcY, int dstW, int dstH, int srcW, int srcH)
{
    if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0)
        return;
    std::vector<int> cols = counts_of(dstW, srcW);
    std::vector<int> rows = counts_of(dstH, srcH);
    Mapper m{dst, src};
    int ty = dstY;
    for (int y = srcY; y < srcY + srcH; y++)
        for (int rep = 0; rep < rows[y - srcY]; rep++) {
            int tx = dstX;
            for (int x = srcX; x < srcX + srcW; x++) {
                int k = cols[x - srcX];
                if (k == 0)
                    continue;
                int c = pelloImageGetPixel(src, x, y);
                if (c == src->transparent) {
                    tx += k;
                    continue;
                }
                int v = m(c);
                for (int i = 0; i < k; i++)
                    pelloImageSetPixel(dst, tx++, ty, v);
            }
            ty++;
        }
}

// ---- helpers -----------------------------------------------------------------------

::testing::AssertionResult same_image(const pelloImage *want, const pelloImage *got)
{
    for (int y = 0; y < want->sy; y++)
        for (int x = 0; x < want->sx; x++)
            if (want->pixels[x][y] != got->pixels[x][y])
                return ::testing::AssertionFailure()
                       << "first pixel difference at (" << x << ", " << y << ")\nexpected:\n"
                       << rows_of(want) << "actual:\n" << rows_of(got);
    if (want->colorsTotal != got->colorsTotal)
        return ::testing::AssertionFailure()
               << "colorsTotal " << got->colorsTotal << ", expected " << want->colorsTotal;
    for (int i = 0; i < pelloMaxColors; i++)
        if (want->red[i] != got->red[i] || want->green[i] != got->green[i] ||
            want->blue[i] != got->blue[i] || want->open[i] != got->open[i])
            return ::testing::AssertionFailure() << "palette slot " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Palette slot i gets (10 i, 20 i, 30 i) for each index in `slots` order.
void palette_of(pelloImage *im, int n)
{
    for (int i = 0; i < n; i++)
        pelloImageColorAllocate(im, 10 * i, 20 * i, 30 * i);
}

}  // namespace

// ---- colour matching ---------------------------------------------------------------

TEST(Copy, AllocatesColoursInTheOrderTheyFirstOccur)
{
    ImagePtr src = image_from_rows({"4247"});
    palette_of(src.get(), 8);
    ImagePtr dst = make_image(4, 1);
    pelloImageColorAllocate(dst.get(), 1, 1, 1);  // slot 0: none of the source's colours
    pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 4, 1);
    EXPECT_TRUE(compare_grid(dst.get(), {"1213"}));
    ASSERT_EQ(dst->colorsTotal, 4);
    const int want[][3] = {{1, 1, 1}, {40, 80, 120}, {20, 40, 60}, {70, 140, 210}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(dst->red[i], want[i][0]) << "slot " << i;
        EXPECT_EQ(dst->green[i], want[i][1]) << "slot " << i;
        EXPECT_EQ(dst->blue[i], want[i][2]) << "slot " << i;
    }
}

TEST(Copy, FullDestinationPaletteTakesTheNearestColour)
{
    ImagePtr src = image_from_rows({"1"});
    pelloImageColorAllocate(src.get(), 0, 0, 0);
    pelloImageColorAllocate(src.get(), 100, 100, 103);
    ImagePtr dst = make_image(1, 1);
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(dst.get(), i, i, i);
    pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(pelloImageGetPixel(dst.get(), 0, 0), 101);
    EXPECT_EQ(dst->colorsTotal, 256);
}

TEST(Copy, SelfCopyNeverTouchesThePalette)
{
    // Index 1 names a freed slot, 9 a slot never allocated.
    ImagePtr im = image_from_rows({"0190", "0000"});
    palette_of(im.get(), 2);
    pelloImageColorDeallocate(im.get(), 1);
    pelloImageCopy(im.get(), im.get(), 0, 1, 0, 0, 4, 1);
    pelloImageCopyResized(im.get(), im.get(), 0, 0, 1, 0, 4, 1, 2, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"1199", "0190"}));
    EXPECT_EQ(im->colorsTotal, 2);
    EXPECT_EQ(im->open[1], 1);
}

// ---- what is copied ----------------------------------------------------------------

TEST(Copy, TransparentSourcePixelsLeaveTheDestination)
{
    for (int transparent : {1, -1, 300}) {
        ImagePtr src = image_from_rows({"121", "212"});
        src->transparent = transparent;
        ImagePtr im = image_from_rows({"555", "555"});
        palette_of(src.get(), 3);
        palette_of(im.get(), 6);
        pelloImageCopy(im.get(), src.get(), 0, 0, 0, 0, 3, 2);
        if (transparent == 1)
            EXPECT_TRUE(compare_grid(im.get(), {"525", "252"}));
        else
            EXPECT_TRUE(compare_grid(im.get(), {"121", "212"})) << "transparent " << transparent;
    }
}

TEST(Copy, SourceOutsideItsImageReadsAsIndexZero)
{
    ImagePtr src = image_from_rows({"12", "21"});
    pelloImageColorAllocate(src.get(), 50, 60, 70);  // slot 0
    pelloImageColorAllocate(src.get(), 1, 1, 1);
    pelloImageColorAllocate(src.get(), 2, 2, 2);
    ImagePtr dst = image_from_rows({"9999", "9999", "9999"});
    pelloImageColorAllocate(dst.get(), 1, 1, 1);
    pelloImageColorAllocate(dst.get(), 2, 2, 2);
    // Rows -1 to 1, columns 0 to 3: the first pixel read lies outside.
    pelloImageCopy(dst.get(), src.get(), 0, 0, 0, -1, 4, 3);
    EXPECT_TRUE(compare_grid(dst.get(), {"2222", "0122", "1022"}));
    ASSERT_EQ(dst->colorsTotal, 3);
    EXPECT_EQ(dst->red[2], 50);
    // The destination is clipped too: only its inside is painted.
    pelloImageCopy(dst.get(), src.get(), 3, 2, 0, 0, 2, 2);
    EXPECT_TRUE(compare_grid(dst.get(), {"2222", "0122", "1020"}));
}

TEST(Copy, OverlappingSelfCopySeesItsOwnWrites)
{
    ImagePtr im = image_from_rows({"5678"});
    pelloImageCopy(im.get(), im.get(), 1, 0, 0, 0, 3, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"5555"}));
}

TEST(CopyResized, SelfCopyReadsTheRowAgainOnEveryRepetition)
{
    ImagePtr im = image_from_rows({"1234", "0000"});
    pelloImageCopyResized(im.get(), im.get(), 1, 0, 0, 0, 2, 2, 2, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"1114", "0110"}));
}

TEST(CopyResized, TransparentColumnsAreSkippedWithTheirWidth)
{
    ImagePtr src = image_from_rows({"132"});
    src->transparent = 3;
    ImagePtr im = make_image(7, 1);
    palette_of(src.get(), 4);
    palette_of(im.get(), 10);
    for (int x = 0; x < 7; x++)
        im->pixels[x][0] = 9;
    pelloImageCopyResized(im.get(), src.get(), 0, 0, 0, 0, 6, 1, 3, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"1199229"}));
}

// ---- how many destination columns and rows each source column and row becomes -----

namespace {

// A one-line picture whose source part holds 1, 2, 3 ..., copied resized onto
// a clear part of the same line (or column): the runs there give the counts.
std::vector<int> stretch_of(int srcN, int dstN, bool rows)
{
    ImagePtr im = rows ? make_image(1, srcN + dstN) : make_image(srcN + dstN, 1);
    unsigned char *line[512];
    for (int i = 0; i < srcN + dstN; i++)
        line[i] = rows ? &im->pixels[0][i] : &im->pixels[i][0];
    for (int i = 0; i < srcN; i++)
        *line[i] = static_cast<unsigned char>(i + 1);
    if (rows)
        pelloImageCopyResized(im.get(), im.get(), 0, srcN, 0, 0, 1, dstN, 1, srcN);
    else
        pelloImageCopyResized(im.get(), im.get(), srcN, 0, 0, 0, dstN, 1, srcN, 1);
    std::vector<int> counts(static_cast<std::size_t>(srcN), 0);
    int last = 0;
    for (int i = srcN; i < srcN + dstN; i++) {
        int v = *line[i];
        if (v == 0)
            break;
        EXPECT_GE(v, last) << "source order";
        last = v;
        counts[v - 1]++;
    }
    return counts;
}

}  // namespace

TEST(CopyResized, ColumnAndRowCounts)
{
    struct Case {
        int src, dst;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {2, 5, {2, 3}},
        {3, 100, {33, 33, 34}},
        {10, 4, {0, 0, 1, 0, 1, 0, 0, 1, 0, 1}},
        {7, 7, {1, 1, 1, 1, 1, 1, 1}},
        {3, 2, {0, 1, 0}},     // one short of 2
        {3, 4, {1, 1, 1}},     // enlarging, one short of 4
        {6, 4, {0, 1, 0, 1, 1, 0}},
        {5, 1, {0, 0, 0, 0, 1}},
        {6, 1, {0, 0, 0, 0, 0, 0}},  // nothing at all
        {1, 5, {5}},
        {4, 6, {1, 2, 1, 2}},
        {3, 7, {2, 2, 3}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stretch_of(c.src, c.dst, false), c.counts) << "columns " << c.src << " -> " << c.dst;
        EXPECT_EQ(stretch_of(c.src, c.dst, true), c.counts) << "rows " << c.src << " -> " << c.dst;
    }
}

// ---- sizes of nothing and sizes beyond any picture -----------------------------------

TEST(Copy, ZeroOrNegativeSizesPaintNothing)
{
    ImagePtr src = image_from_rows({"12", "21"});
    palette_of(src.get(), 3);
    auto check = [&](const char *what, auto &&copy) {
        ImagePtr dst = make_image(3, 3);
        copy(dst.get());
        EXPECT_TRUE(compare_grid(dst.get(), {"000", "000", "000"})) << what;
        EXPECT_EQ(dst->colorsTotal, 0) << what;
    };
    for (auto [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}, std::pair{2, -1},
                        std::pair{INT_MIN, INT_MIN}})
        check("copy", [&](pelloImage *dst) { pelloImageCopy(dst, src.get(), 0, 0, 0, 0, w, h); });
    const int sizes[][4] = {{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2},  {2, 2, 2, 0},
                            {-1, 2, 2, 2}, {2, 2, -3, 2}, {2, 2, 2, INT_MIN}, {2, -2, 2, 2}};
    for (const auto &s : sizes)
        check("resized", [&](pelloImage *dst) {
            pelloImageCopyResized(dst, src.get(), 0, 0, 0, 0, s[0], s[1], s[2], s[3]);
        });
}

TEST(Copy, HugeRectanglesPaintOnlyWhatLandsInTheDestination)
{
    ImagePtr src = image_from_rows({"12", "34"});
    palette_of(src.get(), 5);
    ImagePtr dst = image_from_rows({"9999", "9999", "9999"});
    palette_of(dst.get(), 10);
    pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, INT_MAX, INT_MAX);
    EXPECT_TRUE(compare_grid(dst.get(), {"1200", "3400", "0000"}));

    // The same resized onto itself at INT_MAX by INT_MAX: every count is 1.
    dst = image_from_rows({"9999", "9999", "9999"});
    palette_of(dst.get(), 10);
    pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    EXPECT_TRUE(compare_grid(dst.get(), {"1200", "3400", "0000"}));

    // Every column from INT_MIN on lies left of the source.
    dst = image_from_rows({"9999", "9999", "9999"});
    palette_of(dst.get(), 10);
    pelloImageCopy(dst.get(), src.get(), -5, -5, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_TRUE(compare_grid(dst.get(), {"0000", "0000", "0000"}));

    // Two columns onto INT_MAX: counts 1073741823 and 1073741824, placed so
    // that the seam falls inside the destination; the same for the rows.
    dst = make_image(5, 4);
    palette_of(dst.get(), 10);
    pelloImageCopyResized(dst.get(), src.get(), 2 - 1073741823, 1 - 1073741823, 0, 0, INT_MAX,
                          INT_MAX, 2, 2);
    EXPECT_TRUE(compare_grid(dst.get(), {"11222", "33444", "33444", "33444"}));

    // A destination position near INT_MAX: nothing lands, nothing overflows.
    dst = make_image(3, 3);
    pelloImageCopyResized(dst.get(), src.get(), INT_MAX - 1, INT_MAX - 1, 0, 0, INT_MAX, INT_MAX,
                          2, 2);
    pelloImageCopy(dst.get(), src.get(), INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_TRUE(compare_grid(dst.get(), {"000", "000", "000"}));
}

// ---- against the pixel-by-pixel copies ---------------------------------------------

namespace {

ImagePtr random_picture(std::mt19937 &rng, int max_colour)
{
    std::uniform_int_distribution<int> size(-1, 8);
    int w = size(rng), h = size(rng);
    ImagePtr im = make_image(w, h);
    std::uniform_int_distribution<int> colour(0, max_colour);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(colour(rng));
    // A palette drawn from few colours, so that exact matches happen; some
    // slots freed; sometimes all but a few slots taken.
    std::uniform_int_distribution<int> component(0, 2);
    int n = std::uniform_int_distribution<int>(0, 7)(rng);
    if (std::uniform_int_distribution<int>(0, 5)(rng) == 0)
        n = std::uniform_int_distribution<int>(250, 256)(rng);
    for (int i = 0; i < n; i++)
        pelloImageColorAllocate(im.get(), 100 * component(rng), 100 * component(rng),
                                100 * component(rng));
    for (int i = 0; i < n; i++)
        if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
            pelloImageColorDeallocate(im.get(), i);
    const int transparents[] = {-1, -1, 0, 1, 2, 300};
    im->transparent = transparents[std::uniform_int_distribution<int>(0, 5)(rng)];
    return im;
}

}  // namespace

TEST(Copy, MatchesThePixelByPixelCopyOnRandomCases)
{
    std::mt19937 rng(424242);
    std::uniform_int_distribution<int> pos(-6, 10);
    std::uniform_int_distribution<int> len(-1, 12);
    for (int round = 0; round < 4000; round++) {
        ImagePtr src = random_picture(rng, 5);
        ImagePtr dst = random_picture(rng, 9);
        const bool self = round % 4 == 0;
        ImagePtr want = clone_image(self ? src.get() : dst.get());
        ImagePtr got = clone_image(self ? src.get() : dst.get());
        ImagePtr want_src = self ? nullptr : clone_image(src.get());
        pelloImage *ws = self ? want.get() : want_src.get();
        pelloImage *gs = self ? got.get() : src.get();
        int dx = pos(rng), dy = pos(rng), sx = pos(rng), sy = pos(rng);
        if (round % 2) {
            int w = len(rng), h = len(rng);
            visiting_copy(want.get(), ws, dx, dy, sx, sy, w, h);
            pelloImageCopy(got.get(), gs, dx, dy, sx, sy, w, h);
            ASSERT_TRUE(same_image(want.get(), got.get()))
                << "round " << round << (self ? " self" : "") << " copy to " << dx << "," << dy
                << " from " << sx << "," << sy << " size " << w << "x" << h;
        } else {
            int dw = len(rng), dh = len(rng), sw = len(rng), sh = len(rng);
            visiting_copy_resized(want.get(), ws, dx, dy, sx, sy, dw, dh, sw, sh);
            pelloImageCopyResized(got.get(), gs, dx, dy, sx, sy, dw, dh, sw, sh);
            ASSERT_TRUE(same_image(want.get(), got.get()))
                << "round " << round << (self ? " self" : "") << " resized to " << dx << ","
                << dy << " " << dw << "x" << dh << " from " << sx << "," << sy << " " << sw
                << "x" << sh;
        }
    }
}

// ---- large copies between two images ---------------------------------------------
//
// Between two images a copy of a thousand pixels or more maps every source
// index in advance and may copy columns as they are; smaller ones match as
// they go. Either way the colours must be allocated in the order of the
// row-by-row scan, and every pixel must come out as it does there.

namespace {

// A palette component: mostly a few values, so that colours repeat within one
// palette and between the two; now and then one outside 0-255.
int component(std::mt19937 &rng)
{
    const int values[] = {0, 100, 200, 0, 100, 200, -7, 1000};
    return values[std::uniform_int_distribution<int>(0, 7)(rng)];
}

// A source and a destination whose palettes are related in one of these ways:
//   0 the same palette            1 the same first colours, then others
//   2 the same colours reordered  3 reordered with some left out
//   4 unrelated
// with a free slot or a full palette now and then, and source pixels of
// indices up to a little above the source's palette.
struct PalettePair {
    ImagePtr src, dst;
};

PalettePair random_pair(std::mt19937 &rng, int src_w, int src_h, int dst_w, int dst_h)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    PalettePair p{make_image(src_w, src_h), make_image(dst_w, dst_h)};
    const int n = pick(0, 3) == 0 ? pick(250, 256) : pick(1, 40);
    std::vector<std::array<int, 3>> colours;
    for (int i = 0; i < n; i++) {
        colours.push_back({component(rng), component(rng), component(rng)});
        pelloImageColorAllocate(p.src.get(), colours[i][0], colours[i][1], colours[i][2]);
    }
    const int relation = pick(0, 4);
    std::vector<std::array<int, 3>> theirs = colours;
    if (relation == 1)
        for (int i = pick(0, n); i < n; i++)
            theirs[i] = {component(rng), component(rng), component(rng)};
    if (relation == 2 || relation == 3)
        std::shuffle(theirs.begin(), theirs.end(), rng);
    if (relation == 3)
        theirs.resize(static_cast<std::size_t>(pick(0, n)));
    if (relation == 4)
        for (auto &c : theirs)
            c = {component(rng), component(rng), component(rng)};
    for (const auto &c : theirs)
        pelloImageColorAllocate(p.dst.get(), c[0], c[1], c[2]);
    if (pick(0, 3) == 0)  // fill up the palette: a missing colour takes the nearest
        while (pelloImageColorAllocate(p.dst.get(), pick(0, 255), pick(0, 255), pick(0, 255)) != -1) {
        }
    if (pick(0, 4) == 0 && p.dst->colorsTotal > 0)
        pelloImageColorDeallocate(p.dst.get(), pick(0, p.dst->colorsTotal - 1));

    // Source pixels in patches of one index, so that columns repeat and runs
    // form, with some stray pixels.
    const int top = std::min(255, n + 2);
    const int patch = pick(1, 6);
    std::vector<int> patches(64);
    for (int &v : patches)
        v = pick(0, top);
    for (int x = 0; x < src_w; x++)
        for (int y = 0; y < src_h; y++)
            p.src->pixels[x][y] = static_cast<unsigned char>(
                pick(0, 30) == 0 ? pick(0, top) : patches[(x / patch * 7 + y / patch) % 64]);
    for (int x = 0; x < dst_w; x++)
        for (int y = 0; y < dst_h; y++)
            p.dst->pixels[x][y] = static_cast<unsigned char>(pick(0, 255));
    const int transparent[] = {-1, -1, -1, 0, 300, pick(0, top)};
    p.src->transparent = transparent[pick(0, 5)];
    return p;
}

}  // namespace

TEST(Copy, LargeCopiesMatchThePixelByPixelCopy)
{
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 1500; round++) {
        const bool resized = round % 2 == 1;
        PalettePair p = random_pair(rng, pick(0, 48), pick(0, 48), pick(20, 70), pick(20, 70));
        ImagePtr want = clone_image(p.dst.get());
        ImagePtr want_src = clone_image(p.src.get());
        // Rectangles mostly inside both images, sometimes across their edges.
        const int sx = pick(-8, 10), sy = pick(-8, 10), dx = pick(-10, 12), dy = pick(-10, 12);
        if (!resized) {
            const int w = pick(1, 60), h = pick(1, 60);
            visiting_copy(want.get(), want_src.get(), dx, dy, sx, sy, w, h);
            pelloImageCopy(p.dst.get(), p.src.get(), dx, dy, sx, sy, w, h);
            ASSERT_TRUE(same_image(want.get(), p.dst.get()))
                << "round " << round << " copy to " << dx << "," << dy << " from " << sx << ","
                << sy << " size " << w << "x" << h;
        } else {
            const int dw = pick(1, 80), dh = pick(1, 80), sw = pick(1, 50), sh = pick(1, 50);
            visiting_copy_resized(want.get(), want_src.get(), dx, dy, sx, sy, dw, dh, sw, sh);
            pelloImageCopyResized(p.dst.get(), p.src.get(), dx, dy, sx, sy, dw, dh, sw, sh);
            ASSERT_TRUE(same_image(want.get(), p.dst.get()))
                << "round " << round << " resized to " << dx << "," << dy << " " << dw << "x" << dh
                << " from " << sx << "," << sy << " " << sw << "x" << sh;
        }
    }
}

TEST(Copy, AllocationFollowsTheRowOrderAtEverySize)
{
    // Blocks of the 2 x 2 source, rows (1 3) and (2 1): the scan meets 1, 3, 2
    // in that order, a pass down the columns would meet 1, 2, 3. Only 1 is in
    // the destination's palette.
    for (int block : {1, 3, 40}) {
        const int n = 2 * block;
        ImagePtr src = make_image(n, n);
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++)
                src->pixels[x][y] = static_cast<unsigned char>((x < block) == (y < block) ? 1
                                                               : x < block              ? 2
                                                                                        : 3);
        palette_of(src.get(), 4);
        for (bool resized : {false, true}) {
            ImagePtr dst = make_image(n, n);
            pelloImageColorAllocate(dst.get(), 10, 20, 30);  // the source's 1
            if (resized)
                pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, n, n, n, n);
            else
                pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, n, n);
            const std::string what = (resized ? "resized, block " : "copy, block ") + std::to_string(block);
            ASSERT_EQ(dst->colorsTotal, 3) << what;
            EXPECT_EQ(dst->red[1], 30) << what << ": the source's 3 comes first";
            EXPECT_EQ(dst->red[2], 20) << what;
            EXPECT_EQ(pelloImageGetPixel(dst.get(), n - 1, 0), 1) << what;
            EXPECT_EQ(pelloImageGetPixel(dst.get(), 0, n - 1), 2) << what;
            EXPECT_EQ(pelloImageGetPixel(dst.get(), n - 1, n - 1), 0) << what;
        }
    }
}

TEST(Copy, ColoursReadWhereNothingLandsAreStillMatched)
{
    // The source's right part, of index 2, lands outside the destination; its
    // colour is matched (and so allocated) all the same, after the 1 of the
    // part that lands.
    for (int size : {4, 64}) {
        ImagePtr src = make_image(2 * size, size);
        for (int x = 0; x < 2 * size; x++)
            for (int y = 0; y < size; y++)
                src->pixels[x][y] = static_cast<unsigned char>(x < size ? 1 : 2);
        palette_of(src.get(), 3);
        for (bool resized : {false, true}) {
            ImagePtr dst = make_image(size, size);
            pelloImageColorAllocate(dst.get(), 10, 20, 30);
            if (resized)
                pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 4 * size, size, 2 * size, size);
            else
                pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 2 * size, size);
            ASSERT_EQ(dst->colorsTotal, 2) << size << (resized ? " resized" : "");
            EXPECT_EQ(dst->red[1], 20);
            EXPECT_EQ(pelloImageGetPixel(dst.get(), size - 1, size - 1), 0);
        }
    }
}

TEST(Copy, LargeCopiesLeaveTransparentPixels)
{
    // Same palettes on both sides, so indices are copied as they are, except
    // the transparent 3, whose pixels keep the destination's 9.
    ImagePtr src = make_image(40, 40);
    for (int x = 0; x < 40; x++)
        for (int y = 0; y < 40; y++)
            src->pixels[x][y] = static_cast<unsigned char>((x + 2 * y) % 5);
    src->transparent = 3;
    palette_of(src.get(), 10);
    for (bool resized : {false, true}) {
        ImagePtr dst = make_image(40, 40);
        palette_of(dst.get(), 10);
        for (int x = 0; x < 40; x++)
            for (int y = 0; y < 40; y++)
                dst->pixels[x][y] = 9;
        if (resized)
            pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 40, 40, 40, 40);
        else
            pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 40, 40);
        for (int x = 0; x < 40; x++)
            for (int y = 0; y < 40; y++) {
                const int c = (x + 2 * y) % 5;
                ASSERT_EQ(pelloImageGetPixel(dst.get(), x, y), c == 3 ? 9 : c)
                    << "(" << x << ", " << y << ")" << (resized ? " resized" : "");
            }
        EXPECT_EQ(dst->colorsTotal, 10);
    }
}

TEST(Copy, OneStrayPixelOfAMissingColourIsFoundWherever)
{
    // A large copy of pixels of index 1 with one pixel of index 3, whose colour
    // the destination lacks, at every offset down a column and across: the
    // copy must notice it, allocate it and paint the pixel with it.
    for (bool reversed : {false, true})
        for (int scale : {0, 1, 2})  // copy, resized at the same size, resized twice as large
            for (int px : {0, 17, 35})
                for (int py = 0; py < 9; py++) {
                    ImagePtr src = make_image(36, 36);
                    for (int x = 0; x < 36; x++)
                        for (int y = 0; y < 36; y++)
                            src->pixels[x][y] = 1;
                    src->pixels[px][py] = 3;
                    palette_of(src.get(), 4);
                    const int n = scale == 2 ? 72 : 36;
                    ImagePtr dst = make_image(n, n);
                    for (int i = 0; i < 3; i++) {
                        const int c = reversed ? 2 - i : i;
                        pelloImageColorAllocate(dst.get(), 10 * c, 20 * c, 30 * c);
                    }
                    if (scale == 0)
                        pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 36, 36);
                    else
                        pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, n, n, 36, 36);
                    const std::string what = std::string(reversed ? "reversed" : "same") + " palette, " +
                                             (scale ? "resized " : "copy ") + std::to_string(n) +
                                             ", stray at " + std::to_string(px) + "," + std::to_string(py);
                    ASSERT_EQ(dst->colorsTotal, 4) << what;
                    const int k = n / 36;
                    EXPECT_EQ(pelloImageGetPixel(dst.get(), k * px, k * py), 3) << what;
                    EXPECT_EQ(pelloImageGetPixel(dst.get(), k * px + k - 1, k * py + k - 1), 3) << what;
                    // The source's 1 is slot 1 in either order of the other two.
                    EXPECT_EQ(pelloImageGetPixel(dst.get(), (k * px + k * 18) % n, k * py), 1) << what;
                }
}

TEST(Copy, StretchedColumnsMatchThePixelByPixelCopy)
{
    // Copies that scale the rows of a column take sixteen painted rows at a
    // time from one to four loads of sixteen source rows (the rows they
    // read); the loads move up near the end of a source column. Same
    // palettes, so the indices go across as they are, or (fewer destination
    // colours) the copy finds an index that needs matching and paints again.
    struct Case {
        int src_h, sy, sh, dy, dh;
    };
    const Case cases[] = {
        {64, 0, 64, 0, 96},    // 1.5 times as tall
        {40, 0, 40, 0, 40},    // the same height, one row each
        {64, 0, 64, 0, 61},    // a little shorter: some runs read 16 rows
        {64, 0, 64, 0, 59},    // shorter: runs of 17 rows, two loads
        {300, 0, 300, 0, 100}, // a third as tall: three loads
        {300, 7, 256, 0, 64},  // a quarter: four loads
        {300, 0, 300, 0, 70},  // less than a quarter: no shuffle
        {40, 0, 40, 0, 16},    // two loads from a column of 40 rows
        {40, 0, 40, 0, 12},    // too short for the loads the runs need
        {300, 250, 50, 0, 77}, // up to the last source row
        {20, 3, 17, 5, 90},    // starting inside both columns
        {16, 0, 16, 0, 200},   // a source column of just one load
        {15, 0, 15, 0, 64},    // shorter than one load
        {50, -5, 60, -3, 100}, // across the edges of both images
    };
    std::mt19937 rng(7331);
    for (const Case &c : cases)
        for (int colours : {256, 5})
            for (int dst_colours : {256, 3}) {
                ImagePtr src = make_image(9, c.src_h);
                palette_of(src.get(), colours);
                for (int x = 0; x < 9; x++)
                    for (int y = 0; y < c.src_h; y++)
                        src->pixels[x][y] = static_cast<unsigned char>(rng() % static_cast<unsigned>(colours));
                ImagePtr dst = make_image(20, 210);
                palette_of(dst.get(), std::min(colours, dst_colours));
                ImagePtr want = clone_image(dst.get());
                ImagePtr want_src = clone_image(src.get());
                visiting_copy_resized(want.get(), want_src.get(), 1, c.dy, 0, c.sy, 17, c.dh, 9, c.sh);
                pelloImageCopyResized(dst.get(), src.get(), 1, c.dy, 0, c.sy, 17, c.dh, 9, c.sh);
                ASSERT_TRUE(same_image(want.get(), dst.get()))
                    << "source height " << c.src_h << ", rows " << c.sy << "+" << c.sh << " to " << c.dy << "+"
                    << c.dh << ", " << colours << " colours into " << dst_colours;
            }
}

// ---- copies of sixteen-colour pictures, split or not ------------------------------
//
// A picture of sixteen colours copied into a new image: the order pass tests
// blocks of 64 source rows against the colours the top rows held and looks
// at the rows of a block one by one only when it holds another index; rows
// that read only the first sixteen indices are mapped by a byte shuffle. A
// large copy splits both passes into bands of columns on threads of their
// own (pello_tuning.part_bytes, set low here to split small pictures).

namespace {

// Sets the part size of split operations for the life of the object.
class PartBytes {
public:
    explicit PartBytes(std::int64_t bytes) : saved_(pello_tuning.part_bytes) { pello_tuning.part_bytes = bytes; }
    ~PartBytes() { pello_tuning.part_bytes = saved_; }
    PartBytes(const PartBytes &) = delete;
    PartBytes &operator=(const PartBytes &) = delete;

private:
    std::int64_t saved_;
};

// A w x h picture of the sixteen colours 0-15 (the source's palette holds
// `colours` of them, or more), with a few pixels of other indices at the
// given points.
ImagePtr sixteen_colour_picture(std::mt19937 &rng, int w, int h, int colours,
                                const std::vector<std::array<int, 3>> &strays)
{
    ImagePtr im = make_image(w, h);
    palette_of(im.get(), colours);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % 16);
    for (const auto &s : strays)
        im->pixels[s[0]][s[1]] = static_cast<unsigned char>(s[2]);
    return im;
}

}  // namespace

// ---- the ways of gathering a scaled column's rows ---------------------------------
//
// A copy whose rows are scaled gathers each column's painted rows many at a
// time: by VBMI byte permutations of one or two loads of 64 source rows, by
// SSSE3 shuffles of up to four loads of 16, or one byte at a time where the
// runs would read too far apart or the column is too short for the loads.
// pello_tuning.copy_gather lowers the way a copy may take, so each one runs here on
// a machine that has them all; pello_tuning.copy_gathers counts the passes that took
// each, so every case checks that it took the way it was written for.

namespace {

// Sets the fastest way of gathering for the life of the object.
class GatherWay {
public:
    explicit GatherWay(int way) : saved_(pello_tuning.copy_gather) { pello_tuning.copy_gather = way; }
    ~GatherWay() { pello_tuning.copy_gather = saved_; }
    GatherWay(const GatherWay &) = delete;
    GatherWay &operator=(const GatherWay &) = delete;

private:
    int saved_;
};

}  // namespace

TEST(CopyResized, EveryWayOfGatheringMatchesThePixelByPixelCopy)
{
    // Each shape: the source's size, the source rectangle, the destination's
    // size and rectangle, and the way its rows are gathered when VBMI, and
    // when only SSSE3, may be used (0: byte by byte).
    struct Shape {
        const char *what;
        int src_w, src_h, sx, sy, sw, sh;
        int dst_w, dst_h, dx, dy, dw, dh;
        int vbmi_way, ssse3_way;
    };
    constexpr int bytes = pello_gather_bytes, ssse3 = pello_gather_ssse3, vbmi = pello_gather_vbmi;
    const Shape shapes[] = {
        {"a third of 1024 rows: windows of 128", 6, 1024, 0, 0, 6, 1024, 7, 340, 1, 3, 5, 333, vbmi, ssse3},
        {"1.5 times as tall: windows of 64", 9, 200, 0, 0, 9, 200, 19, 310, 1, 4, 17, 300, vbmi, ssse3},
        {"half as tall: runs of 64 rows", 16, 256, 0, 0, 16, 256, 14, 140, 1, 5, 12, 128, vbmi, ssse3},
        {"a little under half: shorter runs", 16, 261, 0, 0, 16, 261, 14, 140, 1, 5, 12, 128, vbmi, ssse3},
        {"a quarter: four SSSE3 loads", 16, 400, 0, 0, 16, 400, 14, 110, 1, 2, 12, 100, vbmi, ssse3},
        {"an eighth: 16 rows to a window", 16, 1024, 0, 0, 16, 1024, 14, 140, 1, 2, 12, 128, vbmi, bytes},
        {"a tenth: too far apart for either", 16, 1000, 0, 0, 16, 1000, 14, 110, 1, 2, 12, 100, bytes, bytes},
        {"columns of 63 rows: shorter than a window, read under a mask", 30, 63, 0, 0, 30, 63, 33, 50, 1, 4, 31, 40, vbmi,
         ssse3},
        {"columns of 30 rows halved: fewer than 16 painted", 200, 30, 0, 0, 200, 30, 100, 15, 0, 0, 100, 15, vbmi, bytes},
        {"columns of 30 rows to 100: two runs of one short column", 20, 30, 0, 0, 20, 30, 25, 110, 2, 3, 20, 100, vbmi,
         ssse3},
        {"one source row to 70", 12, 1, 0, 0, 12, 1, 20, 80, 1, 2, 15, 70, vbmi, bytes},
        {"columns of 64 rows: one window", 9, 64, 0, 0, 9, 64, 19, 110, 1, 4, 17, 100, vbmi, ssse3},
        {"columns of 100 rows: windows of 64 alone", 30, 100, 0, 0, 30, 100, 40, 50, 3, 6, 31, 37, vbmi, ssse3},
        {"the last run a single row", 20, 130, 0, 0, 20, 130, 30, 70, 2, 1, 20, 65, vbmi, ssse3},
        {"one painted row", 1200, 256, 0, 0, 1200, 256, 1110, 3, 5, 1, 1100, 1, vbmi, bytes},
        {"one column", 1, 1024, 0, 0, 1, 1024, 3, 1110, 1, 2, 1, 1100, vbmi, ssse3},
        {"tall", 2, 3000, 0, 0, 2, 3000, 4, 1010, 0, 5, 3, 1001, vbmi, ssse3},
        {"wide, from columns of 40 rows", 700, 40, 0, 0, 700, 40, 240, 95, 3, 2, 233, 90, vbmi, ssse3},
        {"clipped on every side, reading outside the source", 10, 300, -3, -20, 16, 340, 12, 100, -4, -30, 20, 150,
         vbmi, ssse3},
        {"inside both images at odd offsets", 13, 517, 3, 37, 9, 401, 12, 200, 2, 11, 7, 173, vbmi, ssse3},
    };
    // How the palettes relate: the same 256 colours (every index goes across
    // as it is), the destination with the same first 200 and the others in
    // reverse order (rows that read only the first 200 are copied as they
    // are, the others painted through the map), or sixteen source colours into
    // the destination's in reverse order with a few pixels of indices above
    // the source's palette (mapped through a table of the map's first 16 or
    // 64 entries, or one by one; each slot of theirs holds the colour of
    // another of the sixteen).
    const int strays[] = {40, 63, 64, 200};
    enum class palettes { same, same_first_200, sixteen_reversed };
    const int ways[] = {vbmi, ssse3, bytes};
    std::mt19937 rng(64128);
    for (const Shape &z : shapes)
        for (palettes kind : {palettes::same, palettes::same_first_200, palettes::sixteen_reversed}) {
            ImagePtr src = make_image(z.src_w, z.src_h);
            const bool sixteen = kind == palettes::sixteen_reversed;
            palette_of(src.get(), sixteen ? 16 : 256);
            for (int i = 0; i < 4 && sixteen; i++) {
                src->red[strays[i]] = 10 * (3 + 4 * i);
                src->green[strays[i]] = 20 * (3 + 4 * i);
                src->blue[strays[i]] = 30 * (3 + 4 * i);
            }
            for (int x = 0; x < z.src_w; x++)
                for (int y = 0; y < z.src_h; y++)
                    src->pixels[x][y] = static_cast<unsigned char>(!sixteen ? rng() % 256
                                                                   : rng() % 50 == 0 ? strays[rng() % 4]
                                                                                     : rng() % 16);
            ImagePtr dst = make_image(z.dst_w, z.dst_h);
            if (sixteen) {
                for (int i = 15; i >= 0; i--)
                    pelloImageColorAllocate(dst.get(), 10 * i, 20 * i, 30 * i);
            } else {
                palette_of(dst.get(), kind == palettes::same ? 256 : 200);
                for (int i = 255; i >= 200 && kind == palettes::same_first_200; i--)
                    pelloImageColorAllocate(dst.get(), 10 * i, 20 * i, 30 * i);
            }
            // Pixels of the destination's own colours around the rectangle,
            // which no way may write over.
            for (int x = 0; x < z.dst_w; x++)
                for (int y = 0; y < z.dst_h; y++)
                    dst->pixels[x][y] = static_cast<unsigned char>((3 * x + 7 * y) % 16);
            ImagePtr want = clone_image(dst.get());
            ImagePtr want_src = clone_image(src.get());
            visiting_copy_resized(want.get(), want_src.get(), z.dx, z.dy, z.sx, z.sy, z.dw, z.dh, z.sw, z.sh);
            for (int way : ways)
                for (std::int64_t part : {std::int64_t{1} << 40, std::int64_t{600}}) {
                    GatherWay gather(way);
                    PartBytes split(part);
                    const int in_use = pello_copy_gather_in_use();
                    const int expected = in_use == vbmi ? z.vbmi_way : in_use == ssse3 ? z.ssse3_way : bytes;
                    const unsigned long long before[] = {pello_tuning.copy_gathers[ssse3], pello_tuning.copy_gathers[vbmi]};
                    ImagePtr got = clone_image(dst.get());
                    pelloImageCopyResized(got.get(), src.get(), z.dx, z.dy, z.sx, z.sy, z.dw, z.dh, z.sw, z.sh);
                    const std::string what = std::string(z.what) + ", palettes " +
                                             std::to_string(static_cast<int>(kind)) + ", way " +
                                             std::to_string(way) + " (in use " + std::to_string(in_use) + ")" +
                                             (part < 1024 ? ", split" : "");
                    ASSERT_TRUE(same_image(want.get(), got.get())) << what;
                    EXPECT_EQ(pello_tuning.copy_gathers[ssse3] > before[0], expected == ssse3) << what;
                    EXPECT_EQ(pello_tuning.copy_gathers[vbmi] > before[1], expected == vbmi) << what;
                }
        }
#if defined(__x86_64__) || defined(__i386__)
    // On a machine that has it, the VBMI way is the one copies take.
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")) {
        EXPECT_EQ(pello_copy_gather_in_use(), vbmi);
    }
#endif
}

TEST(Copy, SixteenColourPicturesMatchThePixelByPixelCopy)
{
    // Strays low down in a column, at the edges of 64-row blocks, one more
    // colour than the top rows held (so no longer one run of known indices),
    // indices above the palette; into an empty palette, one that has some of
    // the colours in another order, one that lacks one of them and one that
    // has all sixteen in reverse order (only the strays need matching then,
    // and only the bands of columns that hold them meet them).
    const std::vector<std::vector<std::array<int, 3>>> strays = {
        {},
        {{5, 100, 20}},
        {{70, 63, 17}, {3, 64, 30}, {70, 127, 18}, {0, 699, 40}},
        {{1, 20, 200}, {100, 500, 16}, {119, 699, 255}, {50, 16, 21}},
        {{10, 300, 22}, {100, 300, 22}, {50, 300, 23}},  // the leftmost of a row comes first
        {{7, 300, 16}, {8, 400, 30}},  // just past the run of known indices
        {{9, 696, 16}, {10, 699, 31}},  // ... in the last rows, past the last whole 16
    };
    struct Scale {
        int dw, dh;  // the destination rectangle for the 120 x 700 source
    };
    const Scale scales[] = {{120, 700}, {60, 350}, {40, 233}, {24, 140}, {13, 77}, {180, 1050}, {121, 699}};
    std::mt19937 rng(160016);
    for (std::int64_t part : {std::int64_t{1} << 40, std::int64_t{512}})
        for (std::size_t k = 0; k < strays.size(); k++)
            for (int colours : {16, 41})
                for (int dst_kind = 0; dst_kind < 4; dst_kind++)
                    for (const Scale &s : scales)
                        for (bool resized : {true, false}) {
                            if (!resized && (s.dw != 120 || s.dh != 700))
                                continue;
                            PartBytes split(part);
                            ImagePtr src = sixteen_colour_picture(rng, 120, 700, colours, strays[k]);
                            ImagePtr dst = make_image(s.dw, s.dh);
                            if (dst_kind == 1)
                                for (int i : {9, 3, 12, 0, 7})
                                    pelloImageColorAllocate(dst.get(), 10 * i, 20 * i, 30 * i);
                            if (dst_kind >= 2) {
                                for (int i = 15; i >= 0; i--)
                                    if (i != 6 || dst_kind == 3)
                                        pelloImageColorAllocate(dst.get(), 10 * i, 20 * i, 30 * i);
                            }
                            ImagePtr want = clone_image(dst.get());
                            ImagePtr want_src = clone_image(src.get());
                            if (resized) {
                                visiting_copy_resized(want.get(), want_src.get(), 0, 0, 0, 0, s.dw, s.dh, 120, 700);
                                pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, s.dw, s.dh, 120, 700);
                            } else {
                                visiting_copy(want.get(), want_src.get(), 0, 0, 0, 0, 120, 700);
                                pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 120, 700);
                            }
                            ASSERT_TRUE(same_image(want.get(), dst.get()))
                                << (part < 1024 ? "split, " : "") << "strays " << k << ", " << colours
                                << " source colours, destination " << dst_kind << ", "
                                << (resized ? "resized to " : "copy ") << s.dw << "x" << s.dh;
                        }
}

// Between palettes that agree on their first slots, a column whose pixels all
// lie below them is copied as it is, and mapped otherwise: one pixel above
// them, at any row of a column of any height, must be found.
TEST(Copy, OnePixelAboveTheSharedSlotsIsMappedAtAnyRow)
{
    for (int h : {15, 16, 17, 31, 32, 33, 40, 64, 70})
        for (int stray = 0; stray < h; stray++) {
            ImagePtr src = make_image(80, h);  // enough pixels for the map made in advance
            ImagePtr dst = make_image(80, h);
            palette_of(src.get(), 8);
            palette_of(dst.get(), 4);                          // slots 0-3 as the source's
            pelloImageColorAllocate(dst.get(), 70, 140, 210);  // the source's 7 in slot 4
            for (int x = 0; x < 80; x++)
                for (int y = 0; y < h; y++)
                    src->pixels[x][y] = static_cast<unsigned char>((x + y) % 4);
            src->pixels[21][stray] = 7;
            ImagePtr want = clone_image(dst.get());
            ImagePtr want_src = clone_image(src.get());
            visiting_copy(want.get(), want_src.get(), 0, 0, 0, 0, 80, h);
            pelloImageCopy(dst.get(), src.get(), 0, 0, 0, 0, 80, h);
            ASSERT_TRUE(same_image(want.get(), dst.get())) << h << " rows, the pixel above at row " << stray;
        }
}

TEST(Copy, SplitCopiesMatchTheWholeOnes)
{
    // The copies of LargeCopiesMatchThePixelByPixelCopy, made larger and
    // split into bands: transparent pixels, colours that take the nearest
    // match, rectangles across the edges; each against the same copy made
    // on one thread.
    std::mt19937 rng(8086);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; round++) {
        const bool resized = round % 2 == 1;
        PalettePair p = random_pair(rng, pick(60, 200), pick(60, 200), pick(60, 200), pick(60, 200));
        ImagePtr whole = clone_image(p.dst.get());
        ImagePtr whole_src = clone_image(p.src.get());
        const int sx = pick(-8, 10), sy = pick(-8, 10), dx = pick(-10, 12), dy = pick(-10, 12);
        const int w = pick(40, 220), h = pick(40, 220), sw = pick(30, 200), sh = pick(30, 200);
        {
            PartBytes one(std::int64_t{1} << 40);
            if (resized)
                pelloImageCopyResized(whole.get(), whole_src.get(), dx, dy, sx, sy, w, h, sw, sh);
            else
                pelloImageCopy(whole.get(), whole_src.get(), dx, dy, sx, sy, w, h);
        }
        {
            PartBytes split(pick(64, 4096));
            if (resized)
                pelloImageCopyResized(p.dst.get(), p.src.get(), dx, dy, sx, sy, w, h, sw, sh);
            else
                pelloImageCopy(p.dst.get(), p.src.get(), dx, dy, sx, sy, w, h);
        }
        ASSERT_TRUE(same_image(whole.get(), p.dst.get()))
            << "round " << round << (resized ? " resized" : " copy") << " to " << dx << "," << dy << " "
            << w << "x" << h << " from " << sx << "," << sy << " " << sw << "x" << sh;
    }
}

TEST(CopyResized, CountsOfEveryRatioMatchTheAccumulator)
{
    // Ratios whose counts come out of exact integer steps (a power of two
    // below d / n in lowest terms: 333/1024, 3/2, 1/2, 111/128, 1365/4096)
    // and ones that do not, over more than one block of 4096 counts; a row
    // and a column of random pixels copied against the pixel-by-pixel copy,
    // whose counts come from the accumulator.
    const std::pair<int, int> ratios[] = {{1024, 333}, {1024, 1536}, {2048, 1024}, {384, 333}, {4096, 1365},
                                          {9000, 4500}, {8192, 4099}, {8192, 12289}, {96, 40}, {1000, 999},
                                          {181, 91}, {3, 1}, {1, 7}, {5000, 2}};
    std::mt19937 rng(2718);
    for (const auto &[n, d] : ratios)
        for (bool rows : {false, true}) {
            ImagePtr src = rows ? make_image(1, n) : make_image(n, 1);
            palette_of(src.get(), 256);
            for (int i = 0; i < n; i++)
                (rows ? src->pixels[0][i] : src->pixels[i][0]) = static_cast<unsigned char>(rng() % 256);
            ImagePtr dst = rows ? make_image(1, d) : make_image(d, 1);
            palette_of(dst.get(), 256);
            ImagePtr want = clone_image(dst.get());
            ImagePtr want_src = clone_image(src.get());
            const int w = rows ? 1 : n, h = rows ? n : 1, dw = rows ? 1 : d, dh = rows ? d : 1;
            visiting_copy_resized(want.get(), want_src.get(), 0, 0, 0, 0, dw, dh, w, h);
            pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, dw, dh, w, h);
            ASSERT_TRUE(same_image(want.get(), dst.get())) << n << " onto " << d << (rows ? " rows" : " columns");
        }
}

// A resized copy keeps the plans of its columns and rows for the next copies
// of the same lengths and positions on the thread. Copies that differ from a
// base copy in one thing each (where the rectangles start, how long they are,
// how large either image is, rows the same as the columns or not), made in
// turn and again in the opposite order, each match the pixel-by-pixel copy:
// a kept plan serves only the copy it was made for.
TEST(CopyResized, KeptPlansServeOnlyTheSameCopy)
{
    struct copy_case {
        int src_w, src_h, dst_w, dst_h;
        int dx, dy, sx, sy, dw, dh, sw, sh;
    };
    const copy_case cases[] = {
        {181, 181, 91, 91, 0, 0, 0, 0, 91, 91, 181, 181},   // the base: rows as the columns
        {181, 181, 91, 91, 0, 0, 0, 0, 91, 91, 181, 180},   // one source row fewer
        {181, 181, 91, 91, 0, 0, 0, 0, 90, 91, 181, 181},   // one destination column fewer
        {181, 181, 91, 91, 0, 0, 1, 0, 91, 91, 181, 181},   // from the second column
        {181, 181, 91, 91, 0, 2, 0, 0, 91, 91, 181, 181},   // to the third row
        {180, 181, 91, 91, 0, 0, 0, 0, 91, 91, 181, 181},   // a narrower source
        {181, 181, 91, 60, 0, 0, 0, 0, 91, 91, 181, 181},   // a lower destination
        {181, 181, 91, 91, -3, 0, 0, 0, 91, 91, 181, 181},  // starting left of the destination
        {181, 181, 91, 91, 0, 0, 0, -4, 91, 91, 181, 181},  // reading above the source
        {100, 30, 50, 15, 0, 0, 0, 0, 50, 15, 100, 30},     // the columns and rows differ
        {30, 100, 15, 50, 0, 0, 0, 0, 15, 50, 30, 100},     // ... the other way round
    };
    std::mt19937 rng(1810);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < std::size(cases); i++)
        order.push_back(i);
    for (std::size_t i = std::size(cases); i-- > 0;)
        order.push_back(i);
    for (int pass = 0; pass < 2; pass++)
        for (std::size_t i : order) {
            const copy_case &c = cases[i];
            ImagePtr src = make_image(c.src_w, c.src_h);
            palette_of(src.get(), 16);
            for (int x = 0; x < c.src_w; x++)
                for (int y = 0; y < c.src_h; y++)
                    src->pixels[x][y] = static_cast<unsigned char>(rng() % 16);
            ImagePtr dst = make_image(c.dst_w, c.dst_h);  // no colours: a new image
            ImagePtr want = clone_image(dst.get());
            ImagePtr want_src = clone_image(src.get());
            visiting_copy_resized(want.get(), want_src.get(), c.dx, c.dy, c.sx, c.sy, c.dw, c.dh, c.sw, c.sh);
            pelloImageCopyResized(dst.get(), src.get(), c.dx, c.dy, c.sx, c.sy, c.dw, c.dh, c.sw, c.sh);
            ASSERT_TRUE(same_image(want.get(), dst.get())) << "case " << i << " pass " << pass;
        }
}

// A large copy keeps the map it made from the two palettes for the next copy
// between the same palettes on the thread. Copies whose palettes differ from
// a base pair in one thing each (a source colour, two destination colours
// swapped, a freed slot, a lower slot with the same colour, the source's
// transparent index, one slot fewer in use), each made between two copies of
// the base pair, match the pixel-by-pixel copy: a kept map serves only the
// palettes it was made from.
TEST(CopyResized, AKeptMapServesOnlyTheSamePalettes)
{
    enum class change { none, source_colour, swapped, freed, lower_duplicate, transparent, one_slot_fewer };
    const change changes[] = {change::none,           change::source_colour, change::swapped,
                              change::freed,          change::lower_duplicate, change::transparent,
                              change::one_slot_fewer};
    auto set_colour = [](pelloImage *im, int slot, int from_slot) {
        im->red[slot] = 10 * from_slot;
        im->green[slot] = 20 * from_slot;
        im->blue[slot] = 30 * from_slot;
    };
    std::mt19937 rng(4096);
    ImagePtr picture = make_image(64, 64);
    for (int x = 0; x < 64; x++)
        for (int y = 0; y < 64; y++)
            picture->pixels[x][y] = static_cast<unsigned char>(rng() % 256);
    std::vector<change> order{change::none};
    for (change c : changes)
        order.insert(order.end(), {c, change::none});
    for (int pass = 0; pass < 2; pass++)
        for (change c : order) {
            ImagePtr src = clone_image(picture.get());
            palette_of(src.get(), 256);
            ImagePtr dst = make_image(40, 40);
            palette_of(dst.get(), 256);
            switch (c) {
            case change::none: break;
            case change::source_colour: set_colour(src.get(), 3, 5); break;
            case change::swapped:
                set_colour(dst.get(), 7, 9);
                set_colour(dst.get(), 9, 7);
                break;
            case change::freed: pelloImageColorDeallocate(dst.get(), 2); break;
            case change::lower_duplicate: set_colour(dst.get(), 1, 200); break;
            case change::transparent: src->transparent = 4; break;
            case change::one_slot_fewer: dst->colorsTotal = 255; break;
            }
            ImagePtr want = clone_image(dst.get());
            ImagePtr want_src = clone_image(src.get());
            visiting_copy_resized(want.get(), want_src.get(), 0, 0, 0, 0, 40, 40, 64, 64);
            pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, 40, 40, 64, 64);
            ASSERT_TRUE(same_image(want.get(), dst.get())) << "change " << static_cast<int>(c) << " pass " << pass;
        }
}

// A copy into a palette that lacks its colours matches the colours of the top
// rows first and paints from the slots they got, at every size; colours met
// only lower down are found by a second pass. Small and large copies of
// pictures whose lower rows hold colours the top rows lack, into each kind
// of palette, match the pixel-by-pixel copy: the slots noted must be the
// exact matches, and an index they do not cover must never be painted with
// a stale or made-up slot.
TEST(CopyResized, SlotsOfTheTopRowsMatchThePixelByPixelCopy)
{
    enum class palette { empty, some_colours, full_of_others };
    enum class source { plain, duplicate_colours, transparent, out_of_range_colour };
    struct size_case {
        int w, h, dw, dh;
    };
    const size_case sizes[] = {{100, 30, 50, 15}, {32, 32, 16, 16}, {181, 181, 91, 91}, {40, 40, 40, 40},
                               {9, 70, 5, 35}};
    std::mt19937 rng(30100);
    for (const size_case &z : sizes)
        for (palette p : {palette::empty, palette::some_colours, palette::full_of_others})
            for (source s : {source::plain, source::duplicate_colours, source::transparent,
                             source::out_of_range_colour})
                for (int lower : {0, 1, 3}) {  // colours that occur only in the bottom rows
                    ImagePtr src = make_image(z.w, z.h);
                    palette_of(src.get(), 16);
                    if (s == source::duplicate_colours)
                        for (int c = 8; c < 16; c++) {  // 8-15: the colours of 0-7
                            src->red[c] = src->red[c - 8];
                            src->green[c] = src->green[c - 8];
                            src->blue[c] = src->blue[c - 8];
                        }
                    if (s == source::transparent)
                        src->transparent = 5;
                    if (s == source::out_of_range_colour)
                        src->red[13] = 300;
                    // Indices 0 to 15 - lower everywhere, the last ones only in
                    // the bottom quarter of the rows.
                    const int common = 16 - lower;
                    for (int x = 0; x < z.w; x++)
                        for (int y = 0; y < z.h; y++)
                            src->pixels[x][y] = static_cast<unsigned char>(
                                lower > 0 && y >= 3 * z.h / 4 && rng() % 5 == 0 ? common + rng() % lower
                                                                               : rng() % common);
                    ImagePtr dst = make_image(z.dw, z.dh);
                    if (p == palette::some_colours)
                        for (int c : {14, 3, 9})
                            pelloImageColorAllocate(dst.get(), 10 * c, 20 * c, 30 * c);
                    if (p == palette::full_of_others)
                        for (int c = 0; c < 256; c++)
                            pelloImageColorAllocate(dst.get(), 7, c, 255 - c);
                    if (p != palette::empty)  // what the transparent pixels leave
                        for (int x = 0; x < z.dw; x++)
                            for (int y = 0; y < z.dh; y++)
                                dst->pixels[x][y] = 2;
                    ImagePtr want = clone_image(dst.get());
                    ImagePtr want_src = clone_image(src.get());
                    visiting_copy_resized(want.get(), want_src.get(), 0, 0, 0, 0, z.dw, z.dh, z.w, z.h);
                    pelloImageCopyResized(dst.get(), src.get(), 0, 0, 0, 0, z.dw, z.dh, z.w, z.h);
                    ASSERT_TRUE(same_image(want.get(), dst.get()))
                        << z.w << "x" << z.h << " to " << z.dw << "x" << z.dh << " palette "
                        << static_cast<int>(p) << " source " << static_cast<int>(s) << " lower " << lower;
                }
}
