// Lines, dashed lines, rectangles, arcs and the arc tables.
//
// Point order is part of what these primitives do, so many tests draw with a
// style of distinct entries 1, 2, 3, ...: the k-th painted point then holds k.
#include "workers_p.h"
#include "support/grid.h"
#include "trig.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

using pello_test::compare_grid;
using pello_test::image_from_rows;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::counting_style;
using pello_test::tally_style;

namespace {

using Points = std::vector<std::pair<int, int>>;

// A style whose only painting entry is the k-th (from 0), in colour c.
void single_entry_style(pelloImage *im, int length, int k, int c)
{
    std::vector<int> style(static_cast<std::size_t>(length), pelloTransparent);
    style[static_cast<std::size_t>(k)] = c;
    pelloImageSetStyle(im, style.data(), length);
}

std::vector<std::pair<int, int>> painted(const pelloImage *im)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++)
            if (pelloImageGetPixel(im, x, y))
                out.emplace_back(x, y);
    return out;
}

::testing::AssertionResult same_pixels(const pelloImage *a, const pelloImage *b)
{
    if (a->sx != b->sx || a->sy != b->sy)
        return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < a->sy; y++)
        for (int x = 0; x < a->sx; x++)
            if (pelloImageGetPixel(a, x, y) != pelloImageGetPixel(b, x, y))
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): "
                       << pelloImageGetPixel(a, x, y) << " vs " << pelloImageGetPixel(b, x, y)
                       << "\n" << pello_test::rows_of(a) << "vs\n" << pello_test::rows_of(b);
    return ::testing::AssertionSuccess();
}

// An image with `colours` palette entries (i * 10, 0, 0).
ImagePtr image_with_colours(int w, int h, int colours)
{
    ImagePtr im = make_image(w, h);
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), i * 10, 0, 0);
    return im;
}

}  // namespace

// ---- lines ----------------------------------------------------------------

TEST(Line, PointsAndTheirOrder)
{
    struct Case {
        const char *name;
        int x1, y1, x2, y2;
        Points points;  // in painting order
    };
    const Case cases[] = {
        {"shallow", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {"shallow reversed: same points, same order", 5, 2, 0, 0,
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {"steep", 0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {"steep reversed", 2, 5, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {"a tie at d = 0 takes the minor step", 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {"rising diagonal starts at the smaller x", 3, 0, 0, 3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {"steep and rising starts at the smaller y", 0, 6, 2, 1,
         {{2, 1}, {2, 2}, {1, 3}, {1, 4}, {0, 5}, {0, 6}}},
        {"vertical upward", 4, 5, 4, 2, {{4, 2}, {4, 3}, {4, 4}, {4, 5}}},
        {"horizontal leftward", 3, 1, 0, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"one point", 3, 3, 3, 3, {{3, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr im = make_image(8, 8);
        int n = static_cast<int>(c.points.size());
        counting_style(im.get(), n);
        pelloImageLine(im.get(), c.x1, c.y1, c.x2, c.y2, pelloStyled);
        for (int k = 0; k < n; k++)
            EXPECT_EQ(pelloImageGetPixel(im.get(), c.points[k].first, c.points[k].second), k + 1)
                << "point " << k;
        EXPECT_EQ(painted(im.get()).size(), c.points.size());
        EXPECT_EQ(im->stylePos, 0) << "each point painted exactly once";
    }
}

TEST(Line, PointsOutsideTheImageStillTakeTheirStyleEntry)
{
    ImagePtr im = make_image(3, 1);
    counting_style(im.get(), 9);
    pelloImageLine(im.get(), -3, 0, 5, 0, pelloStyled);  // 9 points, x = -3 .. 5
    EXPECT_TRUE(compare_grid(im.get(), {"456"}));
    EXPECT_EQ(im->stylePos, 0);

    // Walks that end at the integer limits stop there.
    tally_style(im.get());
    pelloImageLine(im.get(), INT_MAX, INT_MIN, INT_MAX - 3, INT_MIN + 1, pelloStyled);
    pelloImageLine(im.get(), INT_MIN + 2, INT_MAX, INT_MIN, INT_MAX - 5, pelloStyled);
    pelloImageDashedLine(im.get(), INT_MAX - 5, 0, INT_MAX, 0, pelloStyled);
    EXPECT_EQ(im->stylePos, 4 + 6 + 3);
}

// Palette indices, tiles and brushes skip the stretches of a line outside the
// image in closed form; the styled colours walk every point. A style of one
// entry makes the full walk paint like the plain colour, so the two must agree
// pixel for pixel: on random lines, and on every line between two points
// near a small image, which meets each way a line can enter and leave it.
TEST(Line, SkippingOutsideTheImageChangesNothing)
{
    ImagePtr brush = image_from_rows({"120", "021"});  // even height, odd width
    for (int i = 0; i < 3; i++)
        pelloImageColorAllocate(brush.get(), 0, i * 40, 0);
    brush->transparent = 0;
    ImagePtr tile = image_from_rows({"12", "21", "00"});
    for (int i = 0; i < 3; i++)
        pelloImageColorAllocate(tile.get(), 0, 0, i * 40);

    struct Line {
        int w, h, x1, y1, x2, y2;
    };
    std::vector<Line> lines;
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> coord(-40, 60);
    for (int round = 0; round < 1500; round++)
        lines.push_back({23, 17, coord(rng), coord(rng), coord(rng), coord(rng)});
    const int w = 5, h = 4;
    for (int x1 = -3; x1 < w + 3; x1++)
        for (int y1 = -3; y1 < h + 3; y1++)
            for (int x2 = -3; x2 < w + 3; x2++)
                for (int y2 = -3; y2 < h + 3; y2++)
                    lines.push_back({w, h, x1, y1, x2, y2});

    for (const Line &l : lines) {
        SCOPED_TRACE(::testing::Message() << l.w << "x" << l.h << ": (" << l.x1 << "," << l.y1 << ")-(" << l.x2
                                          << "," << l.y2 << ")");
        struct Pair {
            int fast, walked, entry;
        };
        for (Pair p : {Pair{7, pelloStyled, 7}, Pair{pelloTiled, pelloStyled, pelloTiled},
                       Pair{pelloBrushed, pelloStyledBrushed, 1}}) {
            ImagePtr a = image_with_colours(l.w, l.h, 2);
            ImagePtr b = image_with_colours(l.w, l.h, 2);
            for (pelloImage *im : {a.get(), b.get()}) {
                pelloImageSetBrush(im, brush.get());
                pelloImageSetTile(im, tile.get());
                pelloImageSetStyle(im, &p.entry, 1);
            }
            pelloImageLine(a.get(), l.x1, l.y1, l.x2, l.y2, p.fast);
            pelloImageLine(b.get(), l.x1, l.y1, l.x2, l.y2, p.walked);
            ASSERT_TRUE(same_pixels(a.get(), b.get())) << "colour " << p.fast;
        }
    }
}

// Lines between far-apart points, down to the integer limits. The k-th point of
// a walk with extents da >= db lies floor((2k db + da) / (2 da)) minor steps
// from the start: the ideal line rounded half a step toward the far end.
// Palette indices, tiles and brushes find the stretch inside the image in
// closed form, along both axes; here against that rule, worked out in 128 bits.
TEST(Line, FarEndPointsPaintTheRoundedIdealLine)
{
    struct Case {
        int x1, y1, x2, y2;
    };
    std::vector<Case> cases = {
        {INT_MIN, 3, INT_MAX, 9},
        {INT_MAX, 12, INT_MIN, -4},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
        {5, INT_MIN, 11, INT_MAX},
        {-1000000000, -7, 1500000000, 20},
        {-3, -2000000000, 17, 2000000000},
        {INT_MIN, INT_MIN, 0, 0},
        {0, 0, INT_MAX, 1},
    };
    // And lines at random, each end near the image or anywhere.
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX), near(-40, 60), coin(0, 2);
    auto coord = [&] { return coin(rng) ? near(rng) : any(rng); };
    for (int i = 0; i < 3000; i++)
        cases.push_back({coord(), coord(), coord(), coord()});

    ImagePtr one = image_from_rows({"1"});  // a 1 x 1 tile and brush of colour 1
    pelloImageColorAllocate(one.get(), 0, 0, 0);
    pelloImageColorAllocate(one.get(), 10, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
        using i128 = __int128;
        i128 dx = i128{c.x2} - c.x1, dy = i128{c.y2} - c.y1;
        bool x_major = (dy < 0 ? -dy : dy) <= (dx < 0 ? -dx : dx);
        // Major and minor coordinates of the start (smaller major) and the end.
        i128 a1 = x_major ? c.x1 : c.y1, b1 = x_major ? c.y1 : c.x1;
        i128 a2 = x_major ? c.x2 : c.y2, b2 = x_major ? c.y2 : c.x2;
        if (a1 > a2) {
            std::swap(a1, a2);
            std::swap(b1, b2);
        }
        i128 da = a2 - a1, db = b2 > b1 ? b2 - b1 : b1 - b2;
        int step = b2 > b1 ? 1 : -1;
        ImagePtr want = image_with_colours(29, 19, 2);
        int limit = x_major ? 29 : 19;
        for (int a = 0; a < limit; a++) {
            if (a < a1 || a > a2)
                continue;
            i128 k = a - a1;
            i128 b = da == 0 ? b1 : b1 + step * ((2 * k * db + da) / (2 * da));
            int x = x_major ? a : static_cast<int>(b);
            int y = x_major ? static_cast<int>(b) : a;
            if (b >= INT_MIN && b <= INT_MAX)
                pelloImageSetPixel(want.get(), x, y, 1);
        }
        for (int colour : {1, pelloTiled, pelloBrushed}) {
            ImagePtr im = image_with_colours(29, 19, 2);
            pelloImageSetTile(im.get(), one.get());
            pelloImageSetBrush(im.get(), one.get());
            pelloImageLine(im.get(), c.x1, c.y1, c.x2, c.y2, colour);
            ASSERT_TRUE(same_pixels(im.get(), want.get())) << "colour " << colour;
        }
    }
}

// A palette index writes straight into the column block, walking each line
// from both ends at once; a style of one entry walks every point through
// pelloImageSetPixel. They must agree pixel for pixel, one line at a time and
// in batches: on images taller than wide and wider than tall (the column
// stride), with and without a clip rectangle, on lines of even and odd point
// counts, short and long, inside the image, crossing it and passing it by.
TEST(Line, PaletteWalkMatchesThePointWalk)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> len(0, 3);
    // Runs from one point to past a hundred.
    for (auto size : {std::pair{41, 23}, std::pair{23, 41}, std::pair{1, 9}, std::pair{9, 1}, std::pair{150, 110},
                      std::pair{110, 150}}) {
        const auto [w, h] = size;
        std::uniform_int_distribution<int> near(-30, std::max(w, h) + 30);
        for (int clip = 0; clip < 3; clip++) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " clip " << clip);
            std::vector<int> xy;
            for (int i = 0; i < 400; i++) {
                const int x1 = near(rng), y1 = near(rng);
                // A quarter of them short (down to one point), the rest anywhere.
                const bool shorty = len(rng) == 0;
                const int x2 = shorty ? x1 + len(rng) - 1 : near(rng);
                const int y2 = shorty ? y1 + len(rng) - 1 : near(rng);
                xy.insert(xy.end(), {x1, y1, x2, y2});
            }
            ImagePtr single = image_with_colours(w, h, 8), batch = image_with_colours(w, h, 8),
                     walked = image_with_colours(w, h, 8);
            const int entry = 7;
            pelloImageSetStyle(walked.get(), &entry, 1);
            for (pelloImage *im : {single.get(), batch.get(), walked.get()}) {
                if (clip == 1)
                    pelloImageSetClip(im, 2, 1, w - 3, h - 2);  // empty on the thin images
                else if (clip == 2)
                    pelloImageSetClip(im, w / 3, h / 4, w - 1, h / 2);
            }
            for (std::size_t i = 0; i < xy.size(); i += 4) {
                pelloImageLine(single.get(), xy[i], xy[i + 1], xy[i + 2], xy[i + 3], 7);
                pelloImageLine(walked.get(), xy[i], xy[i + 1], xy[i + 2], xy[i + 3], pelloStyled);
            }
            pelloImageLines(batch.get(), xy.data(), static_cast<int>(xy.size() / 4), 7);
            EXPECT_TRUE(same_pixels(single.get(), walked.get()));
            EXPECT_TRUE(same_pixels(batch.get(), walked.get()));
        }
    }
}

TEST(Line, EmptyImagesAndMissingStateAreHarmless)
{
    for (auto size : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, -3}}) {
        ImagePtr im = make_image(size.first, size.second);
        for (int c : {1, pelloStyled, pelloStyledBrushed, pelloBrushed, pelloTiled}) {
            pelloImageLine(im.get(), -5, -5, 5, 5, c);
            pelloImageDashedLine(im.get(), -5, 5, 5, -5, c);
            pelloImageFilledRectangle(im.get(), -5, -5, 5, 5, c);
            pelloImageArc(im.get(), 0, 0, 6, 6, 0, 360, c);
        }
    }
    ImagePtr im = make_image(4, 4);
    ImagePtr empty_brush = make_image(0, 3);
    pelloImageSetBrush(im.get(), empty_brush.get());
    pelloImageLine(im.get(), 0, 0, 3, 3, pelloBrushed);
    pelloImageFilledRectangle(im.get(), 0, 0, 3, 3, pelloBrushed);
    EXPECT_TRUE(painted(im.get()).empty());
}

// ---- dashed lines ---------------------------------------------------------

TEST(DashedLine, ThreeOnFourOffFourOn)
{
    ImagePtr im = make_image(17, 1);
    pelloImageDashedLine(im.get(), 0, 0, 15, 0, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"11100001111000010"}));

    // The same points, walked from the other end, and only the painted ones
    // take a style entry.
    ImagePtr styled = make_image(17, 1);
    counting_style(styled.get(), 8);
    pelloImageDashedLine(styled.get(), 15, 0, 0, 0, pelloStyled);
    EXPECT_TRUE(compare_grid(styled.get(), {"1 2 3 0 0 0 0 4 5 6 7 0 0 0 0 8 0"}));
    EXPECT_EQ(styled->stylePos, 0);
}

TEST(DashedLine, DashesFollowTheLinesPoints)
{
    // Steep: the dashes run along y, in the line's own order.
    ImagePtr im = make_image(3, 9);
    pelloImageDashedLine(im.get(), 0, 0, 2, 8, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"100", "100", "010", "000", "000", "000", "000", "001", "001"}));
}

TEST(DashedLine, SkippingOutsideTheImageKeepsTheDashPhase)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> coord(-60, 70);
    for (int round = 0; round < 1000; round++) {
        int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        ImagePtr a = make_image(21, 13);
        ImagePtr b = make_image(21, 13);
        const int entry = 5;
        pelloImageSetStyle(b.get(), &entry, 1);
        pelloImageDashedLine(a.get(), x1, y1, x2, y2, 5);
        pelloImageDashedLine(b.get(), x1, y1, x2, y2, pelloStyled);
        ASSERT_TRUE(same_pixels(a.get(), b.get()))
            << "(" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ")";
    }
    // A far start: the phase at the image edge comes from the point count.
    ImagePtr far = make_image(10, 1);
    pelloImageDashedLine(far.get(), -1000001, 0, 9, 0, 1);  // x = 0 is point 1000002
    ImagePtr want = make_image(10, 1);
    for (int x = 0; x < 10; x++)
        if (((x + 1000001 + 1) / 4) % 2 == 0)
            want->pixels[x][0] = 1;
    EXPECT_TRUE(same_pixels(far.get(), want.get()));
}

// ---- rectangles -----------------------------------------------------------

TEST(Rectangle, FourLinesInOrderCornersTwice)
{
    // Top (points 1-4), bottom (5-8), left (9-11), right (12-14): each corner
    // shows the later of its two points.
    ImagePtr im = make_image(5, 4);
    counting_style(im.get(), 14);
    pelloImageRectangle(im.get(), 0, 0, 3, 2, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {" 9 2 3 12 0", "10 0 0 13 0", "11 6 7 14 0", " 0 0 0  0 0"}));
    EXPECT_EQ(im->stylePos, 0);
}

TEST(Rectangle, AnyTwoOppositeCornersGiveTheSameOutline)
{
    const std::vector<std::string> outline = {"000000", "011110", "010010", "011110", "000000"};
    const int corners[][4] = {{1, 1, 4, 3}, {4, 3, 1, 1}, {1, 3, 4, 1}, {4, 1, 1, 3}};
    for (const auto &c : corners) {
        ImagePtr im = make_image(6, 5);
        pelloImageRectangle(im.get(), c[0], c[1], c[2], c[3], 1);
        EXPECT_TRUE(compare_grid(im.get(), outline)) << c[0] << "," << c[1] << "," << c[2] << "," << c[3];
    }
    // x1 > x2 is not reordered away: columns 4 and 5, rows 5 to 9.
    ImagePtr im = make_image(7, 11);
    pelloImageRectangle(im.get(), 5, 5, 4, 9, 1);
    Points want;
    for (int y = 5; y <= 9; y++)
        for (int x : {4, 5})
            want.emplace_back(x, y);
    EXPECT_EQ(painted(im.get()), want);
}

TEST(FilledRectangle, RowByRowAndNotReordered)
{
    ImagePtr im = make_image(5, 4);
    counting_style(im.get(), 6);
    pelloImageFilledRectangle(im.get(), 1, 1, 3, 2, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"00000", "01230", "04560", "00000"}));

    for (auto r : {std::vector<int>{5, 5, 4, 9}, std::vector<int>{0, 3, 4, 1}, std::vector<int>{3, 3, 1, 1}}) {
        ImagePtr blank = make_image(12, 12);
        tally_style(blank.get());
        pelloImageFilledRectangle(blank.get(), r[0], r[1], r[2], r[3], 1);
        pelloImageFilledRectangle(blank.get(), r[0], r[1], r[2], r[3], pelloStyled);
        EXPECT_TRUE(painted(blank.get()).empty());
        EXPECT_EQ(blank->stylePos, 0);
    }
}

TEST(FilledRectangle, ClippedToTheImageAtAnySize)
{
    ImagePtr im = make_image(5, 4);
    pelloImageFilledRectangle(im.get(), -3, -2, 2, 1, 3);
    EXPECT_TRUE(compare_grid(im.get(), {"33300", "33300", "00000", "00000"}));
    pelloImageFilledRectangle(im.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, 4);
    EXPECT_TRUE(compare_grid(im.get(), {"44444", "44444", "44444", "44444"}));

    // Styled rectangles at the integer limits walk every point without overflow.
    ImagePtr lim = make_image(2, 2);
    tally_style(lim.get());
    pelloImageFilledRectangle(lim.get(), INT_MAX - 2, INT_MAX - 1, INT_MAX, INT_MAX, pelloStyled);
    EXPECT_EQ(lim->stylePos, 6);
    pelloImageFilledRectangle(lim.get(), INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN + 2, pelloStyled);
    EXPECT_EQ(lim->stylePos, 12);
}

TEST(FilledRectangle, BrushesAndTilesMatchTheFullWalk)
{
    ImagePtr brush = image_from_rows({"11", "10", "11"});
    pelloImageColorAllocate(brush.get(), 0, 0, 0);
    pelloImageColorAllocate(brush.get(), 10, 0, 0);
    brush->transparent = 0;
    ImagePtr tile = image_from_rows({"10", "01"});
    pelloImageColorAllocate(tile.get(), 0, 0, 0);
    pelloImageColorAllocate(tile.get(), 10, 0, 0);
    const int rects[][4] = {{-5, -5, -2, 1}, {-2, -1, 0, 0}, {6, 4, 9, 8}, {7, 6, 12, 12}, {2, 1, 3, 4}};
    for (const auto &r : rects) {
        for (auto colours : {std::pair{pelloBrushed, pelloStyledBrushed}, std::pair{pelloTiled, pelloStyled}}) {
            ImagePtr a = image_with_colours(8, 7, 2);
            ImagePtr b = image_with_colours(8, 7, 2);
            int entry = colours.first == pelloTiled ? pelloTiled : 1;
            for (pelloImage *im : {a.get(), b.get()}) {
                pelloImageSetBrush(im, brush.get());
                pelloImageSetTile(im, tile.get());
                pelloImageSetStyle(im, &entry, 1);
            }
            pelloImageFilledRectangle(a.get(), r[0], r[1], r[2], r[3], colours.first);
            pelloImageFilledRectangle(b.get(), r[0], r[1], r[2], r[3], colours.second);
            EXPECT_TRUE(same_pixels(a.get(), b.get())) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
        }
    }
}

// A plain palette-index fill goes column by column, one run for whole columns
// stored one after another; a large one is split into bands of columns on
// threads of their own (pello_tuning.part_bytes, set low here), and one of
// 32 MiB or more is written past the caches, 64-byte lines at a time between
// its unaligned ends. Each must paint exactly the rectangle.
namespace {

struct PartBytes {
    explicit PartBytes(std::int64_t bytes) : saved(pello_tuning.part_bytes) { pello_tuning.part_bytes = bytes; }
    ~PartBytes() { pello_tuning.part_bytes = saved; }
    PartBytes(const PartBytes &) = delete;
    PartBytes &operator=(const PartBytes &) = delete;
    std::int64_t saved;
};

// The first pixel, in column order, that is not v inside [x1, x2] x [y1, y2]
// or not (x + 3 y) % 7 outside it; "" when there is none.
std::string first_wrong(const pelloImage *im, int x1, int y1, int x2, int y2, int v)
{
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++) {
            const bool inside = x >= x1 && x <= x2 && y >= y1 && y <= y2;
            const int want = inside ? v : (x + 3 * y) % 7;
            if (im->pixels[x][y] != want)
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(im->pixels[x][y]) + ", not " + std::to_string(want);
        }
    return "";
}

void pattern(pelloImage *im)
{
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            im->pixels[x][y] = static_cast<unsigned char>((x + 3 * y) % 7);
}

}  // namespace

TEST(FilledRectangle, SplitAndStreamedFillsPaintExactlyTheRectangle)
{
    struct Case {
        int w, h, x1, y1, x2, y2;
    };
    // Whole pictures, whole columns, rows inside, single rows and columns.
    const Case small[] = {{300, 200, 0, 0, 299, 199}, {300, 200, 17, 0, 250, 199}, {300, 200, 5, 3, 290, 196},
                          {300, 200, 0, 77, 299, 77}, {300, 200, 123, 0, 123, 199}, {31, 997, 1, 1, 29, 995}};
    for (std::int64_t part : {std::int64_t{1} << 40, std::int64_t{64}, std::int64_t{4096}})
        for (const Case &c : small) {
            PartBytes split(part);
            ImagePtr im = make_image(c.w, c.h);
            pattern(im.get());
            pelloImageFilledRectangle(im.get(), c.x1, c.y1, c.x2, c.y2, 9);
            EXPECT_EQ(first_wrong(im.get(), c.x1, c.y1, c.x2, c.y2, 9), "")
                << c.w << "x" << c.h << " " << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2 << ", part " << part;
        }

    // Columns that are not stored one after another are filled one by one.
    {
        ImagePtr im = make_image(8, 40);
        std::swap(im->pixels[3], im->pixels[7]);
        pattern(im.get());
        pelloImageFilledRectangle(im.get(), 2, 0, 6, 39, 9);
        EXPECT_EQ(first_wrong(im.get(), 2, 0, 6, 39, 9), "");
        std::swap(im->pixels[3], im->pixels[7]);  // back, for the image to be freed
    }

    // Past the caches: the whole picture (one run from an aligned start), and
    // a rectangle whose column runs start and end anywhere in a line.
    ImagePtr big = make_image(6007, 5603);  // 33.7 MB
    ASSERT_NE(big, nullptr);
    pattern(big.get());
    for (const Case &c : {Case{6007, 5603, 0, 0, 6006, 5602}, Case{6007, 5603, 1, 5, 6003, 5598}}) {
        if (c.x1 > 0)
            pattern(big.get());
        pelloImageFilledRectangle(big.get(), c.x1, c.y1, c.x2, c.y2, 11);
        EXPECT_EQ(first_wrong(big.get(), c.x1, c.y1, c.x2, c.y2, 11), "") << c.x1 << "," << c.y1;
    }
}

// ---- arc tables -----------------------------------------------------------

// Each entry against 1024 cos (sin) computed here in long double. Away from the
// angles where the product is whole it lies at least 0.01 from any integer
// (checked below), so truncating the long double value is exact.
TEST(ArcTables, EveryEntryFollowsTheRule)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    auto whole = [](int i, bool sine) {
        if (i % 90 == 0)
            return true;
        return sine ? (i % 180 == 30 || i % 180 == 150) : (i % 180 == 60 || i % 180 == 120);
    };
    for (int i = 0; i < 360; i++) {
        for (bool sine : {false, true}) {
            long double v = 1024 * (sine ? std::sin(i * pi / 180) : std::cos(i * pi / 180));
            int got = sine ? pello_sin_table[i] : pello_cos_table[i];
            int want;
            if (whole(i, sine)) {
                want = static_cast<int>(std::lround(v));
                EXPECT_LT(std::fabs(v - want), 1e-9L);
            } else {
                long double frac = std::fabs(v - std::trunc(v));
                ASSERT_GT(frac, 0.01L) << i;
                ASSERT_LT(frac, 0.99L) << i;
                want = static_cast<int>(std::trunc(v));
            }
            EXPECT_EQ(got, want) << (sine ? "sin " : "cos ") << i;
        }
        EXPECT_EQ(pello_sin_table[i], pello_cos_table[(i + 270) % 360]) << i;
    }
    struct Named {
        const std::array<int, 360> &table;
        int i, value;
    };
    for (Named n : {Named{pello_cos_table, 0, 1024}, Named{pello_cos_table, 1, 1023},
                    Named{pello_cos_table, 2, 1023}, Named{pello_sin_table, 1, 17},
                    Named{pello_cos_table, 45, 724}, Named{pello_sin_table, 45, 724},
                    Named{pello_cos_table, 60, 512}, Named{pello_cos_table, 120, -512},
                    Named{pello_cos_table, 240, -512}, Named{pello_cos_table, 300, 512},
                    Named{pello_sin_table, 30, 512}, Named{pello_sin_table, 150, 512},
                    Named{pello_sin_table, 210, -512}, Named{pello_sin_table, 330, -512},
                    Named{pello_cos_table, 90, 0}, Named{pello_cos_table, 180, -1024},
                    Named{pello_sin_table, 90, 1024}, Named{pello_sin_table, 270, -1024},
                    Named{pello_cos_table, 359, 1023}, Named{pello_sin_table, 359, -17}})
        EXPECT_EQ(n.table[n.i], n.value) << n.i;
}

// ---- arcs -----------------------------------------------------------------

TEST(Arc, QuarterFromAngleZeroToNinety)
{
    // From (60, 50) at 0 degrees clockwise on the screen to (50, 55) at 90,
    // all in the lower right quarter.
    ImagePtr im = make_image(100, 100);
    pelloImageArc(im.get(), 50, 50, 20, 10, 0, 90, 1);
    Points points = painted(im.get());
    int xmin = 100, xmax = 0, ymin = 100, ymax = 0;
    for (auto [x, y] : points) {
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    EXPECT_EQ(xmin, 50);
    EXPECT_EQ(xmax, 60);
    EXPECT_EQ(ymin, 50);
    EXPECT_EQ(ymax, 55);
    EXPECT_EQ(pelloImageGetPixel(im.get(), 60, 50), 1);
    EXPECT_EQ(pelloImageGetPixel(im.get(), 50, 55), 1);

    // One degree: the chord from (60, 50) to the 1-degree point (59, 50), as
    // 1023 * 10 / 1024 rounds down to 9; the line walks it from its smaller x.
    ImagePtr one = make_image(100, 100);
    counting_style(one.get(), 2);
    pelloImageArc(one.get(), 50, 50, 20, 10, 0, 1, pelloStyled);
    EXPECT_EQ(pelloImageGetPixel(one.get(), 59, 50), 1);
    EXPECT_EQ(pelloImageGetPixel(one.get(), 60, 50), 2);
    EXPECT_EQ(painted(one.get()).size(), 2u);
}

TEST(Arc, ConsecutiveChordsShareTheirDegreePoint)
{
    // A 100 x 100 circle: the chords either side of 45 degrees meet at its
    // point (+35, +35), and only there.
    ImagePtr before = make_image(100, 100);
    ImagePtr after = make_image(100, 100);
    pelloImageArc(before.get(), 50, 50, 100, 100, 44, 45, 1);
    pelloImageArc(after.get(), 50, 50, 100, 100, 45, 46, 1);
    Points common;
    for (auto p : painted(before.get()))
        if (pelloImageGetPixel(after.get(), p.first, p.second))
            common.push_back(p);
    EXPECT_EQ(common, (Points{{85, 85}}));

    // Drawn as one arc, the shared point is painted twice.
    ImagePtr both = make_image(100, 100);
    tally_style(both.get());
    pelloImageArc(both.get(), 50, 50, 100, 100, 44, 46, pelloStyled);
    EXPECT_EQ(static_cast<std::size_t>(both->stylePos),
              painted(before.get()).size() + painted(after.get()).size());
}

TEST(Arc, EqualAnglesPaintNothing)
{
    ImagePtr im = make_image(40, 40);
    tally_style(im.get());
    for (int a : {0, 30, 360, -45, INT_MAX, INT_MIN}) {
        pelloImageArc(im.get(), 20, 20, 30, 20, a, a, pelloStyled);
        pelloImageArc(im.get(), 20, 20, 30, 20, a, a, 1);
    }
    EXPECT_TRUE(painted(im.get()).empty());
    EXPECT_EQ(im->stylePos, 0);
}

TEST(Arc, AnglesWrapAndMayBeNegative)
{
    // 350 to 10 runs through 0, the short way: the same arc, drawn in the same
    // order, as -10 to 10 and as 350 to 370.
    auto draw = [](int s, int e) {
        ImagePtr im = make_image(60, 40);
        counting_style(im.get(), 250);
        pelloImageArc(im.get(), 30, 20, 50, 30, s, e, pelloStyled);
        return im;
    };
    ImagePtr wrap = draw(350, 10);
    EXPECT_TRUE(same_pixels(wrap.get(), draw(-10, 10).get()));
    EXPECT_TRUE(same_pixels(wrap.get(), draw(350, 370).get()));
    EXPECT_TRUE(same_pixels(wrap.get(), draw(-370, -350).get()));
    EXPECT_NE(pelloImageGetPixel(wrap.get(), 55, 20), 0);  // 0 degrees
    EXPECT_EQ(pelloImageGetPixel(wrap.get(), 5, 20), 0);   // 180 degrees: not on the short way

    // -90 to 0: from the top (y grows downward) round to the right.
    ImagePtr q = make_image(60, 40);
    tally_style(q.get());
    pelloImageArc(q.get(), 30, 20, 50, 30, -90, 0, pelloStyled);
    const int points = q->stylePos;
    for (auto [k, where] : {std::pair{0, std::pair{30, 5}}, std::pair{points - 1, std::pair{55, 20}}}) {
        ImagePtr one = make_image(60, 40);
        single_entry_style(one.get(), points, k, 1);
        pelloImageArc(one.get(), 30, 20, 50, 30, -90, 0, pelloStyled);
        EXPECT_EQ(painted(one.get()), (Points{where})) << "point " << k;
    }
}

TEST(Arc, MoreThanOneTurnGoesRoundAgain)
{
    // A styled arc of two turns paints every point of one turn twice.
    ImagePtr once = make_image(30, 30);
    tally_style(once.get());
    pelloImageArc(once.get(), 15, 15, 24, 16, 0, 360, pelloStyled);
    ImagePtr twice = make_image(30, 30);
    tally_style(twice.get());
    pelloImageArc(twice.get(), 15, 15, 24, 16, 0, 720, pelloStyled);
    EXPECT_EQ(twice->stylePos, 2 * once->stylePos);

    // A palette colour paints the same ellipse for any number of turns.
    ImagePtr ellipse = make_image(30, 30);
    pelloImageArc(ellipse.get(), 15, 15, 24, 16, 0, 360, 1);
    for (auto [s, e] : {std::pair{0, 720}, std::pair{90, 1000}, std::pair{INT_MIN, INT_MAX},
                        std::pair{INT_MAX, INT_MAX - 1}}) {
        ImagePtr im = make_image(30, 30);
        pelloImageArc(im.get(), 15, 15, 24, 16, s, e, 1);
        EXPECT_TRUE(same_pixels(im.get(), ellipse.get())) << s << " to " << e;
    }
}

TEST(Arc, HugeSizesAndCentresStayInRange)
{
    ImagePtr im = make_image(16, 16);
    const int far[] = {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX};
    const int sizes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    for (int cx : far)
        for (int cy : far)
            for (int size : sizes)
                pelloImageArc(im.get(), cx, cy, size, size, 0, 360, 1);
    // Centred on the image, a circle far larger than it passes nowhere near.
    for (int size : {INT_MIN, INT_MAX})
        pelloImageArc(im.get(), 8, 8, size, size, 0, 360, 1);
    EXPECT_TRUE(painted(im.get()).empty());

    // A circle of radius INT_MAX / 2 centred that far left of the image has
    // its 0-degree point at x = 0.
    ImagePtr edge = make_image(3, 17);
    pelloImageArc(edge.get(), -(INT_MAX / 2), 8, INT_MAX, INT_MAX, -1, 1, 1);
    EXPECT_NE(pelloImageGetPixel(edge.get(), 0, 8), 0);
}
