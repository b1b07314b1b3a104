// Polygon outlines and filled polygons.
#include "polygon_p.h"
#include "support/grid.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using pello_test::same_pixels;
using pello_test::compare_grid;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::counting_style;
using pello_test::tally_style;

namespace {

using Poly = std::vector<pelloPoint>;

void fill(pelloImage *im, const Poly &p, int color)
{
    pelloImageFilledPolygon(im, p.data(), static_cast<int>(p.size()), color);
}

void outline(pelloImage *im, const Poly &p, int color)
{
    pelloImagePolygon(im, p.data(), static_cast<int>(p.size()), color);
}

// Every rotation of the vertex list, in both directions: the same polygon.
std::vector<Poly> rotations(const Poly &p)
{
    std::vector<Poly> out;
    for (bool reversed : {false, true}) {
        Poly q = p;
        if (reversed)
            std::reverse(q.begin(), q.end());
        for (std::size_t i = 0; i < q.size(); i++) {
            out.push_back(q);
            std::rotate(q.begin(), q.begin() + 1, q.end());
        }
    }
    return out;
}

}  // namespace

// ---- filled polygons as pictures -------------------------------------------

TEST(FilledPolygon, SimpleShapes)
{
    struct Case {
        const char *name;
        Poly points;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"triangle: row y from 0 to 10 - y",
         {{0, 0}, {10, 0}, {0, 10}},
         {"11111111111", "11111111110", "11111111100", "11111111000", "11111110000", "11111100000",
          "11111000000", "11110000000", "11100000000", "11000000000", "10000000000"}},
        {"diamond: single points at the top and bottom",
         {{5, 0}, {10, 5}, {5, 10}, {0, 5}},
         {"00000100000", "00001110000", "00011111000", "00111111100", "01111111110", "11111111111",
          "01111111110", "00111111100", "00011111000", "00001110000", "00000100000"}},
        {"square: exactly its 25 points",
         {{2, 2}, {6, 2}, {6, 6}, {2, 6}},
         {"000000000", "000000000", "001111100", "001111100", "001111100", "001111100", "001111100",
          "000000000"}},
        {"one vertex: its point", {{2, 1}}, {"0000", "0010", "0000"}},
        {"two vertices: the rounded crossing on each row",
         {{0, 0}, {3, 6}},
         {"1000", "1000", "0100", "0100", "0010", "0010", "0001"}},
        // The boundary passes through (8, 3) and (3, 3) going the same way
        // (counted once), and turns at (0, 0) and (0, 6) (counted twice). The
        // crossings round toward zero, so the lower half is not the mirror of
        // the upper: on row 4 the right edge's -8/3 becomes -2, x = 6.
        {"a concave arrow",
         {{0, 0}, {8, 3}, {0, 6}, {3, 3}},
         {"100000000", "011000000", "001111000", "000111111", "001111100", "011100000", "100000000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Poly &p : rotations(c.points)) {
            ImagePtr im = make_image(static_cast<int>(c.rows[0].size()), static_cast<int>(c.rows.size()));
            fill(im.get(), p, 1);
            ASSERT_TRUE(compare_grid(im.get(), c.rows)) << "starting at (" << p[0].x << ", " << p[0].y << ")";
        }
    }
}

// A U whose left arm steps outward on row 3:
//
//      A---B           G---H        row 0
//      |   |           |   |
//      |   C-------D   |   |        row 3: the step C-D
//      |           E---F   |        row 4: the flat bottom E-F of the notch
//      J-------------------I        row 6
//
// Row 3 meets the boundary at J-A (x 0), B-C (3, where it ends), D-E (6,
// where it starts), F-G (9) and H-I (12). B-C and D-E both run downward, so
// the boundary crosses the row once along C-D: one of 3 and 6 must go. Kept
// both, the sorted crossings 0 3 6 9 12 would pair into the spans 0-3 and
// 6-9, filling the gap 7-8 and leaving 10-12 empty. Row 4 is different: D-E
// runs down and F-G up, a turn, so 6 and 9 both stay and with E-F fill the
// whole row.
TEST(FilledPolygon, StaircaseStepCountsOnce)
{
    const Poly u = {{0, 0}, {3, 0}, {3, 3}, {6, 3}, {6, 4}, {9, 4}, {9, 0}, {12, 0}, {12, 6}, {0, 6}};
    const std::vector<std::string> rows = {
        "1111000001111",  // 0
        "1111000001111",  // 1
        "1111000001111",  // 2
        "1111111001111",  // 3
        "1111111111111",  // 4
        "1111111111111",  // 5
        "1111111111111",  // 6
    };
    // Whichever vertex the list starts at, in either direction; some of these
    // make C-D, or the edges around it, the closing edge of the list.
    for (const Poly &p : rotations(u)) {
        ImagePtr im = make_image(13, 7);
        fill(im.get(), p, 1);
        ASSERT_TRUE(compare_grid(im.get(), rows)) << "starting at (" << p[0].x << ", " << p[0].y << ")";
    }
    // Steps both ways in one boundary: a staircase going down to the right and
    // back up on the right, with a second shape beside it on the step rows.
    const Poly stairs = {{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {6, 4}, {6, 2}, {8, 2}, {8, 0}, {10, 0},
                         {10, 6}, {0, 6}};
    const std::vector<std::string> stair_rows = {
        "11100000111", "11100000111", "11111011111", "11111011111", "11111111111", "11111111111",
        "11111111111"};
    for (const Poly &p : rotations(stairs)) {
        ImagePtr im = make_image(11, 7);
        fill(im.get(), p, 1);
        ASSERT_TRUE(compare_grid(im.get(), stair_rows)) << "starting at (" << p[0].x << ", " << p[0].y << ")";
    }
}

TEST(FilledPolygon, HorizontalEdgesAreRedrawnOnEveryRowForStyles)
{
    // The square spans 5 rows; each row draws its two horizontal edges (5
    // points each) and one span of 5.
    ImagePtr im = make_image(9, 9);
    tally_style(im.get());
    fill(im.get(), {{2, 2}, {6, 2}, {6, 6}, {2, 6}}, pelloStyled);
    EXPECT_EQ(im->stylePos, 5 * 15);
    // Starting the list at (6, 2) makes the top edge the closing edge, which
    // each row draws first and again last.
    ImagePtr closing = make_image(9, 9);
    tally_style(closing.get());
    fill(closing.get(), {{6, 2}, {6, 6}, {2, 6}, {2, 2}}, pelloStyled);
    EXPECT_EQ(closing->stylePos, 5 * 20);
}

TEST(FilledPolygon, StyledOrderWithinARow)
{
    // A right triangle whose bottom edge is horizontal: each row draws that
    // edge (points 1-3 of the row, left to right) and then its span.
    ImagePtr im = make_image(3, 3);
    counting_style(im.get(), 12);
    fill(im.get(), {{0, 0}, {2, 2}, {0, 2}}, pelloStyled);
    // Row 0: edge 1-3, span (0,0) 4. Row 1: edge 5-7, span 8-9. Row 2: edge
    // 10-12, span (0-2, 2) 1-3 after the wrap.
    EXPECT_TRUE(compare_grid(im.get(), {"4 0 0", "8 9 0", "1 2 3"}));
}

// For a palette index the fill draws each horizontal edge once and skips the
// rows outside the image; a style of one entry walks everything. Same picture.
TEST(FilledPolygon, PaletteShortcutsChangeNothing)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-25, 45);
    std::uniform_int_distribution<int> count(1, 12);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int round = 0; round < 800; round++) {
        Poly p(static_cast<std::size_t>(count(rng)));
        for (auto &v : p) {
            v = {coord(rng), coord(rng)};
            if (&v != &p[0] && coin(rng) == 0)
                v.y = (&v)[-1].y;  // plenty of horizontal edges
        }
        ImagePtr a = make_image(21, 17);
        ImagePtr b = make_image(21, 17);
        const int entry = 9;
        pelloImageSetStyle(b.get(), &entry, 1);
        fill(a.get(), p, 9);
        fill(b.get(), p, pelloStyled);
        ASSERT_TRUE(same_pixels(a.get(), b.get())) << "round " << round;
    }
}

TEST(FilledPolygon, FarAndExtremeCoordinates)
{
    // The lower left half of a square much larger than the image, at spans
    // that need 64 and 128 bits for the crossing's product: x <= y.
    for (int r : {1 << 20, INT_MAX}) {
        int lo = r == INT_MAX ? INT_MIN : -r;
        ImagePtr im = make_image(12, 9);
        fill(im.get(), {{lo, lo}, {r, r}, {lo, r}}, 1);
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 12; x++)
                ASSERT_EQ(pelloImageGetPixel(im.get(), x, y), x <= y ? 1 : 0) << x << "," << y << " r " << r;
    }
    ImagePtr im = make_image(5, 5);
    fill(im.get(), {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}, 2);
    EXPECT_TRUE(compare_grid(im.get(), {"22222", "22222", "22222", "22222", "22222"}));

    // Random polygons mixing ordinary and extreme coordinates: every painted
    // point lies within the vertices' bounding box, and the fill and outline
    // finish.
    std::mt19937 rng(2024);
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1000000007, -1, 0, 1, 15, 999999937, INT_MAX - 1, INT_MAX};
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> small(-5, 20);
    std::uniform_int_distribution<int> count(3, 40);
    for (int round = 0; round < 300; round++) {
        Poly p(static_cast<std::size_t>(count(rng)));
        for (auto &v : p) {
            v.x = pick(rng) < 5 ? extremes[pick(rng)] : small(rng);
            v.y = pick(rng) < 5 ? extremes[pick(rng)] : small(rng);
        }
        ImagePtr canvas = make_image(16, 16);
        fill(canvas.get(), p, 1);
        outline(canvas.get(), p, 2);
        long long x0 = INT_MAX, x1 = INT_MIN, y0 = INT_MAX, y1 = INT_MIN;
        for (auto v : p) {
            x0 = std::min<long long>(x0, v.x);
            x1 = std::max<long long>(x1, v.x);
            y0 = std::min<long long>(y0, v.y);
            y1 = std::max<long long>(y1, v.y);
        }
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                if (pelloImageGetPixel(canvas.get(), x, y)) {
                    ASSERT_TRUE(x >= x0 && x <= x1 && y >= y0 && y <= y1) << "round " << round;
                }
            }
        }
    }
}

// A palette index is filled 64 rows at a time, column by column; any other
// colour walks row by row through every point. A style of one entry paints
// what the index paints, so the two must agree on every image: tall and wide
// ones that take several bands, with polygons reaching past every side, on a
// random background that shows any pixel written by mistake.
TEST(FilledPolygon, BandedFillMatchesTheRowByRowWalk)
{
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{150, 200}, {64, 64}, {97, 130}, {1, 300}, {300, 1}, {3, 129}, {40, 65}};
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    const int colours[] = {9, 0, 255, 300, -1};
    for (int round = 0; round < 420; round++) {
        const Size size = sizes[round % std::size(sizes)];
        const int margin = 40;
        std::uniform_int_distribution<int> cx(-margin, size.w + margin);
        std::uniform_int_distribution<int> cy(-margin, size.h + margin);
        // Mostly a few vertices, sometimes many; coordinates from a few values
        // now and then, so that crossings coincide and vertices repeat.
        const int n = round % 9 == 0 ? 40 + round % 41 : 1 + round % 13;
        std::vector<int> xs(4), ys(4);
        for (int i = 0; i < 4; i++) {
            xs[static_cast<std::size_t>(i)] = cx(rng);
            ys[static_cast<std::size_t>(i)] = cy(rng);
        }
        const bool coarse = round % 5 == 1;
        Poly p(static_cast<std::size_t>(n));
        for (auto &v : p) {
            v = coarse ? pelloPoint{xs[static_cast<std::size_t>(coin(rng))], ys[static_cast<std::size_t>(coin(rng))]}
                       : pelloPoint{cx(rng), cy(rng)};
            if (&v != &p[0] && coin(rng) == 0)
                v.y = (&v)[-1].y;  // plenty of horizontal edges
        }
        const int colour = colours[round % std::size(colours)];
        ImagePtr a = make_image(size.w, size.h);
        for (int x = 0; x < size.w; x++)
            for (int y = 0; y < size.h; y++)
                a->pixels[x][y] = static_cast<unsigned char>(byte(rng));
        ImagePtr b = make_image(size.w, size.h);
        for (int x = 0; x < size.w; x++)
            std::copy(a->pixels[x], a->pixels[x] + size.h, b->pixels[x]);
        pelloImageSetStyle(b.get(), &colour, 1);
        fill(a.get(), p, colour);
        fill(b.get(), p, pelloStyled);
        ASSERT_TRUE(same_pixels(a.get(), b.get())) << "round " << round << ", " << n << " vertices";
    }
}

// Triangles with vertices anywhere in the int range, seen through a small
// image: each row of a triangle is filled from the leftmost to the rightmost
// crossing of the edges that meet it, each crossing x1 + (x2 - x1)(y - y1) /
// (y2 - y1) rounded toward zero, worked out here in 128 bits.
TEST(FilledPolygon, FarCrossingsAreExact)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int> near(-30, 60);
    std::uniform_int_distribution<int> pick(0, 2);
    const int w = 37, h = 23;
    for (int round = 0; round < 2000; round++) {
        Poly p(3);
        for (auto &v : p) {
            v.x = pick(rng) == 0 ? near(rng) : any(rng);
            v.y = pick(rng) == 0 ? near(rng) : any(rng);
        }
        ImagePtr im = make_image(w, h);
        fill(im.get(), p, 1);
        ImagePtr want = make_image(w, h);
        for (int y = 0; y < h; y++) {
            __int128 lo = 0, hi = -1;
            bool any_crossing = false;
            for (int e = 0; e < 3; e++) {
                pelloPoint s = p[static_cast<std::size_t>(e)], t = p[static_cast<std::size_t>((e + 1) % 3)];
                if (s.y > t.y)
                    std::swap(s, t);
                if (y < s.y || y > t.y)
                    continue;
                __int128 x = s.x;
                if (s.y == t.y) {
                    // A horizontal edge on this row: both its ends are crossings
                    // of the other two edges, and it is drawn as well.
                    lo = any_crossing ? std::min<__int128>(lo, std::min(s.x, t.x)) : std::min(s.x, t.x);
                    hi = any_crossing ? std::max<__int128>(hi, std::max(s.x, t.x)) : std::max(s.x, t.x);
                    any_crossing = true;
                    continue;
                }
                x += (__int128{t.x} - s.x) * (y - s.y) / (__int128{t.y} - s.y);
                lo = any_crossing ? std::min(lo, x) : x;
                hi = any_crossing ? std::max(hi, x) : x;
                any_crossing = true;
            }
            for (int x = 0; x < w; x++)
                if (any_crossing && x >= lo && x <= hi)
                    want->pixels[x][y] = 1;
        }
        ASSERT_TRUE(same_pixels(im.get(), want.get()))
            << "round " << round << ": (" << p[0].x << "," << p[0].y << ") (" << p[1].x << "," << p[1].y
            << ") (" << p[2].x << "," << p[2].y << ")";
    }
}

// ---- the band writers ------------------------------------------------------

// Each writer against the meaning of the flips: column i takes the value in
// the rows marked by the exclusive-or of flips[from .. i], and nothing else
// changes, the rows around the band included. Bands of every height, spans
// from one row to all, at different offsets in the columns.
TEST(BandWriter, EveryWriterPaintsExactlyTheMarkedRows)
{
    using writer = void (*)(unsigned char *const *, std::uint64_t *, int, int, int, int, unsigned char);
    struct Named {
        const char *name;
        writer write;
        bool whole_bands_only;
    };
    std::vector<Named> writers = {{"dispatching", pello_write_band, false},
                                  {"portable", pello_write_band_portable, false}};
    if (pello_have_avx2())
        writers.push_back({"avx2",
                           [](unsigned char *const *c, std::uint64_t *f, int from, int to, int y0, int,
                              unsigned char v) noexcept { pello_write_band_avx2(c, f, from, to, y0, v); },
                           true});
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    const int columns = 23, height = 3 * pello_band_rows;
    for (const Named &wr : writers) {
        SCOPED_TRACE(wr.name);
        for (int round = 0; round < 300; round++) {
            const int rows = wr.whole_bands_only || round % 3 ? pello_band_rows : 1 + round % pello_band_rows;
            const int y0 = static_cast<int>(rng() % static_cast<unsigned>(height - rows + 1));
            const auto value = static_cast<unsigned char>(byte(rng));
            std::vector<std::vector<unsigned char>> before(columns, std::vector<unsigned char>(height));
            for (auto &col : before)
                for (auto &px : col)
                    px = static_cast<unsigned char>(byte(rng));
            // Spans per row, as their flips; and the marks they stand for.
            std::vector<std::uint64_t> flips(columns + 1, 0), marks(columns, 0);
            for (int k = 0; k < rows; k++) {
                int spans = static_cast<int>(rng() % 4);
                if (round % 7 == 0)
                    spans = 1;  // whole rows, so that whole columns fill
                int at = 0;
                for (int s = 0; s < spans && at < columns; s++) {
                    int a = at + static_cast<int>(rng() % static_cast<unsigned>(columns - at));
                    int b = a + static_cast<int>(rng() % static_cast<unsigned>(columns - a));
                    if (round % 7 == 0) {
                        a = 0;
                        b = columns - 1;
                    }
                    flips[static_cast<std::size_t>(a)] ^= std::uint64_t{1} << k;
                    flips[static_cast<std::size_t>(b) + 1] ^= std::uint64_t{1} << k;
                    for (int i = a; i <= b; i++)
                        marks[static_cast<std::size_t>(i)] |= std::uint64_t{1} << k;
                    at = b + 2;
                }
            }
            std::vector<std::vector<unsigned char>> cols = before;
            std::vector<unsigned char *> pointers;
            for (auto &col : cols)
                pointers.push_back(col.data());
            pointers.push_back(nullptr);  // one past the last column: never used
            wr.write(pointers.data(), flips.data(), 0, columns, y0, rows, value);
            for (int i = 0; i < columns; i++) {
                for (int y = 0; y < height; y++) {
                    const bool marked = y >= y0 && y < y0 + rows &&
                                        (marks[static_cast<std::size_t>(i)] >> (y - y0) & 1);
                    const int expect = marked ? value : before[static_cast<std::size_t>(i)][static_cast<std::size_t>(y)];
                    ASSERT_EQ(cols[static_cast<std::size_t>(i)][static_cast<std::size_t>(y)], expect)
                        << "round " << round << ", column " << i << ", row " << y << " (band " << y0 << " + "
                        << rows << ")";
                }
            }
            for (std::uint64_t f : flips)
                ASSERT_EQ(f, 0u) << "round " << round;
        }
    }
}

// ---- the scratch buffer ----------------------------------------------------

TEST(FilledPolygon, ScratchBufferGrowsByDoublingAndOnlyThen)
{
    ImagePtr im = make_image(30, 30);
    const Poly none;
    pelloImageFilledPolygon(im.get(), none.data(), 0, 1);
    pelloImageFilledPolygon(im.get(), none.data(), -4, 1);
    EXPECT_EQ(im->polyInts, nullptr);
    EXPECT_EQ(im->polyAllocated, 0);

    Poly five = {{0, 0}, {10, 0}, {12, 6}, {5, 10}, {0, 6}};
    fill(im.get(), five, 1);
    EXPECT_EQ(im->polyAllocated, 5);
    const int *first = im->polyInts;
    EXPECT_NE(first, nullptr);

    fill(im.get(), {{1, 1}, {4, 1}, {2, 5}}, 1);  // fewer vertices: kept as it is
    EXPECT_EQ(im->polyAllocated, 5);
    EXPECT_EQ(im->polyInts, first);
    pelloImageFilledPolygon(im.get(), five.data(), 0, 1);
    pelloImageFilledPolygon(im.get(), five.data(), INT_MIN, 1);
    EXPECT_EQ(im->polyAllocated, 5);
    EXPECT_EQ(im->polyInts, first);

    Poly twelve;
    for (int i = 0; i < 12; i++)
        twelve.push_back({15 + (i % 2 ? 5 : 12) * (i < 6 ? 1 : -1), 2 + 2 * (i < 6 ? i : 11 - i)});
    fill(im.get(), twelve, 1);
    EXPECT_EQ(im->polyAllocated, 20);

    // The buffer is drawing state, not picture: the outline never touches it.
    outline(im.get(), Poly(40, pelloPoint{3, 3}), 1);
    EXPECT_EQ(im->polyAllocated, 20);
}

// ---- outlines --------------------------------------------------------------

TEST(Polygon, ClosingEdgeFirstThenInOrder)
{
    // (0,0)-(0,4) is points 1-5, (0,0)-(4,0) points 6-10 (6 over 1), and
    // (4,0)-(0,4), walked from (0,4), points 11-15 (11 over 5, 15 over 10).
    ImagePtr im = make_image(5, 5);
    counting_style(im.get(), 15);
    outline(im.get(), {{0, 0}, {4, 0}, {0, 4}}, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"6789f", "200e0", "30d00", "4c000", "b0000"}));
    EXPECT_EQ(im->stylePos, 0);
}

TEST(Polygon, FewVertices)
{
    ImagePtr one = make_image(3, 3);
    counting_style(one.get(), 5);
    outline(one.get(), {{1, 1}}, pelloStyled);
    EXPECT_TRUE(compare_grid(one.get(), {"000", "010", "000"}));
    EXPECT_EQ(one->stylePos, 1);

    // Two vertices: the segment twice, the second pass over the first.
    ImagePtr two = make_image(4, 1);
    counting_style(two.get(), 8);
    outline(two.get(), {{3, 0}, {0, 0}}, pelloStyled);
    EXPECT_TRUE(compare_grid(two.get(), {"5678"}));

    ImagePtr none = make_image(3, 3);
    tally_style(none.get());
    const Poly p = {{1, 1}, {2, 2}};
    pelloImagePolygon(none.get(), p.data(), 0, pelloStyled);
    pelloImagePolygon(none.get(), p.data(), -1, pelloStyled);
    pelloImagePolygon(none.get(), nullptr, 0, 1);
    EXPECT_EQ(none->stylePos, 0);
    EXPECT_TRUE(compare_grid(none.get(), {"000", "000", "000"}));
}
