// Thick strokes (line width above 1), polylines and batched lines.
#include "support/grid.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using pello_test::same_pixels;
using pello_test::solid_tile;
using pello_test::grey_image;
using pello_test::compare_grid;
using pello_test::counting_style;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::rows_of;
using pello_test::tally_style;

namespace {

TEST(LineWidth, SetAndRead)
{
    ImagePtr im = make_image(4, 4);
    EXPECT_EQ(pelloImageGetLineWidth(im.get()), 1);
    pelloImageSetLineWidth(im.get(), 5);
    EXPECT_EQ(pelloImageGetLineWidth(im.get()), 5);
    pelloImageSetLineWidth(im.get(), -3);
    EXPECT_EQ(pelloImageGetLineWidth(im.get()), 1);
    pelloImageSetLineWidth(im.get(), INT32_MAX);
    EXPECT_EQ(pelloImageGetLineWidth(im.get()), 1 << 16);
}

TEST(ThickLine, Pictures)
{
    // Width 3: one row either side; the ends are cut at the end points.
    ImagePtr im = make_image(8, 5);
    pelloImageSetLineWidth(im.get(), 3);
    pelloImageLine(im.get(), 1, 2, 6, 2, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"00000000", "01111110", "01111110", "01111110", "00000000"}));
    // Width 2: the extra row goes toward -y (toward -x for steep lines);
    // a line and its reverse give the same stroke.
    ImagePtr two = make_image(8, 5);
    pelloImageSetLineWidth(two.get(), 2);
    pelloImageLine(two.get(), 6, 2, 1, 2, 1);
    pelloImageLine(two.get(), 7, 0, 7, 4, 2);
    EXPECT_TRUE(compare_grid(two.get(), {"00000022", "01111122", "01111122", "00000022", "00000022"}));
    // A point is an n x n square.
    ImagePtr dot = make_image(5, 5);
    pelloImageSetLineWidth(dot.get(), 3);
    pelloImageLine(dot.get(), 2, 2, 2, 2, 4);
    EXPECT_TRUE(compare_grid(dot.get(), {"00000", "04440", "04440", "04440", "00000"}));
    // A diagonal of width 3: the pixels within 1.5 of the centre line
    // (1.41 away: (2, 0), (0, 2)), its ends cut across at the end points.
    ImagePtr diag = make_image(7, 7);
    pelloImageSetLineWidth(diag.get(), 3);
    pelloImageLine(diag.get(), 1, 1, 5, 5, 1);
    EXPECT_TRUE(compare_grid(diag.get(), {"0010000",  //
                                          "0111000",  //
                                          "1111100",  //
                                          "0111110",  //
                                          "0011111",  //
                                          "0001110",  //
                                          "0000100"}));
}

// Distance of pixel centre p from the segment a-b, and whether p lies across
// from the segment (its projection inside it).
struct geometry {
    double distance;
    bool across;
};
geometry measure(double ax, double ay, double bx, double by, double px, double py)
{
    const double dx = bx - ax, dy = by - ay;
    const double l2 = dx * dx + dy * dy;
    if (l2 == 0)
        return {std::hypot(px - ax, py - ay), false};
    const double t = ((px - ax) * dx + (py - ay) * dy) / l2;
    const double perp = std::abs((px - ax) * dy - (py - ay) * dx) / std::sqrt(l2);
    const double tc = std::clamp(t, 0.0, 1.0);
    return {std::hypot(px - ax - tc * dx, py - ay - tc * dy), t >= 0 && t <= 1 && perp >= 0 ? true : false};
}

// The band as its definition states it, for small coordinates: oriented as
// the thin walk, signed distance in [-n/2, n/2) toward +y (x major) or +x,
// position along the line in [0, L].
bool in_band(int x1, int y1, int x2, int y2, int n, int x, int y)
{
    const bool xmajor = std::abs(y2 - y1) <= std::abs(x2 - x1);
    if (xmajor ? x1 > x2 : y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const std::int64_t dx = x2 - x1, dy = y2 - y1, px = x - x1, py = y - y1;
    if (dx == 0 && dy == 0)
        return px >= -(n / 2) && px <= n - 1 - n / 2 && py >= -(n / 2) && py <= n - 1 - n / 2;
    const std::int64_t c = xmajor ? py * dx - px * dy : px * dy - py * dx;
    const std::int64_t s = std::int64_t{n} * n * (dx * dx + dy * dy);
    if (c >= 0 ? 4 * c * c >= s : 4 * c * c > s)
        return false;
    const std::int64_t t = px * dx + py * dy;
    return t >= 0 && t <= dx * dx + dy * dy;
}

TEST(ThickLine, BandPropertiesOnRandomLines)
{
    std::mt19937 rng(10);
    for (int round = 0; round < 400; round++) {
        const int n = 2 + static_cast<int>(rng() % 9);
        const int x1 = static_cast<int>(rng() % 70) - 5, y1 = static_cast<int>(rng() % 70) - 5;
        const int x2 = static_cast<int>(rng() % 70) - 5, y2 = static_cast<int>(rng() % 70) - 5;
        ImagePtr im = grey_image(60, 60);
        pelloImageSetLineWidth(im.get(), n);
        pelloImageLine(im.get(), x1, y1, x2, y2, 1);
        for (int x = 0; x < 60; x++) {
            for (int y = 0; y < 60; y++) {
                ASSERT_EQ(im->pixels[x][y] != 0, in_band(x1, y1, x2, y2, n, x, y))
                    << n << ": " << x1 << "," << y1 << "-" << x2 << "," << y2 << " at " << x << "," << y;
                const geometry g = measure(x1, y1, x2, y2, x, y);
                const double perp = g.distance;
                if (im->pixels[x][y]) {
                    ASSERT_LE(perp, n / 2.0 + 1) << n << ": " << x1 << "," << y1 << "-" << x2 << "," << y2;
                } else if (g.across && (x1 != x2 || y1 != y2)) {
                    ASSERT_GT(perp, n / 2.0 - 1) << n << ": " << x1 << "," << y1 << "-" << x2 << "," << y2
                                                 << " misses " << x << "," << y;
                }
            }
        }
        // Every colour paints the same pixels: the tile takes the gathering path.
        ImagePtr tiled = grey_image(60, 60);
        ImagePtr tile = solid_tile(1);
        pelloImageSetTile(tiled.get(), tile.get());
        pelloImageSetLineWidth(tiled.get(), n);
        pelloImageLine(tiled.get(), x1, y1, x2, y2, pelloTiled);
        ASSERT_TRUE(same_pixels(im.get(), tiled.get()));
    }
}

TEST(ThickLine, StylesRunAlongTheStroke)
{
    // Each position across the line takes one entry: the counting style shows
    // the thin walk's step in every row of the stroke.
    ImagePtr im = make_image(7, 5);
    counting_style(im.get(), 50);
    pelloImageSetLineWidth(im.get(), 3);
    pelloImageLine(im.get(), 5, 2, 1, 2, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"0 0 0 0 0 0 0", "0 1 2 3 4 5 0", "0 1 2 3 4 5 0", "0 1 2 3 4 5 0",
                                        "0 0 0 0 0 0 0"}));
    // As many entries as the thin line takes, inside the image or not.
    for (int width : {1, 4}) {
        ImagePtr t = make_image(20, 20);
        tally_style(t.get());
        pelloImageSetLineWidth(t.get(), width);
        pelloImageLine(t.get(), -30, 3, 40, 17, pelloStyled);
        EXPECT_EQ(t->stylePos, 71) << width;
    }
    // Dashes stay dashes, as wide as the stroke.
    ImagePtr dash = make_image(16, 5);
    pelloImageSetLineWidth(dash.get(), 3);
    pelloImageDashedLine(dash.get(), 0, 2, 15, 2, 1);
    const std::string row = "1110000111100001";
    EXPECT_TRUE(compare_grid(dash.get(), {"0000000000000000", row, row, row, "0000000000000000"}));
}

TEST(ThickRectangle, CornersAreWholeAndPaintedOnce)
{
    // Width 3 around the corners (2, 2) and (7, 6), given in either order.
    ImagePtr im = make_image(10, 9);
    pelloImageSetLineWidth(im.get(), 3);
    pelloImageRectangle(im.get(), 7, 6, 2, 2, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"0000000000",  //
                                        "0111111110",  //
                                        "0111111110",  //
                                        "0111111110",  //
                                        "0111001110",  //
                                        "0111111110",  //
                                        "0111111110",  //
                                        "0111111110",  //
                                        "0000000000"}));
    // Styled, width 2 (the extra row and column toward -x and -y, as for
    // lines): the top side's columns, the bottom's, then the rows of the left
    // and right sides between them; each pixel once.
    ImagePtr st = make_image(7, 7);
    counting_style(st.get(), 100);
    pelloImageSetLineWidth(st.get(), 2);
    pelloImageRectangle(st.get(), 1, 1, 4, 4, pelloStyled);
    EXPECT_TRUE(compare_grid(st.get(), {"1 2 3 4 5 0 0",  //
                                        "1 2 3 4 5 0 0",  //
                                        "11 11 0 12 12 0 0",  //
                                        "6 7 8 9 10 0 0",  //
                                        "6 7 8 9 10 0 0",  //
                                        "0 0 0 0 0 0 0",  //
                                        "0 0 0 0 0 0 0"}));
    EXPECT_EQ(st->stylePos, 12);
}

TEST(ThickPaths, PixelsOfAPathArePaintedOnceByTheFirstSegment)
{
    // Two segments meeting at a right angle: the corner's pixels keep the
    // entries of the first segment (steps 1-11), never a later one.
    ImagePtr im = make_image(16, 20);
    counting_style(im.get(), 100);
    pelloImageSetLineWidth(im.get(), 3);
    const pelloPoint path[] = {{0, 5}, {10, 5}, {10, 15}};
    pelloImagePolyline(im.get(), path, 3, pelloStyled);
    for (int x = 0; x <= 11; x++)
        for (int y = 4; y <= 6; y++)
            ASSERT_GE(im->pixels[x][y], 1) << x << "," << y << "\n" << rows_of(im.get());
    for (int x = 0; x <= 11; x++)
        for (int y = 4; y <= 6; y++)
            ASSERT_LE(im->pixels[x][y], 11) << x << "," << y << "\n" << rows_of(im.get());
    // The second segment's positions follow: 12 .. 22.
    EXPECT_EQ(im->pixels[10][15], 22);
    EXPECT_EQ(im->stylePos, 22);
}

// A thick closed outline leaves no gap: a fill from inside does not reach
// the outside, at any angle of the arc's chords or the polygon's corners.
TEST(ThickPaths, ClosedOutlinesHaveNoGaps)
{
    std::mt19937 rng(4);
    for (int round = 0; round < 150; round++) {
        const int n = 2 + static_cast<int>(rng() % 6);
        ImagePtr im = make_image(100, 100);
        pelloImageSetLineWidth(im.get(), n);
        if (round % 2) {
            const int w = 20 + static_cast<int>(rng() % 70), h = 20 + static_cast<int>(rng() % 70);
            pelloImageArc(im.get(), 50, 50, w, h, 0, 360, 1);
        } else {
            // A star-ish polygon with sharp corners around the centre.
            std::vector<pelloPoint> p;
            const int k = 3 + static_cast<int>(rng() % 8);
            for (int i = 0; i < 2 * k; i++) {
                const double r = i % 2 ? 10 + rng() % 10 : 30 + rng() % 15;
                const double a = i * 3.14159265358979 / k;
                p.push_back({50 + static_cast<int>(std::lround(r * std::cos(a))),
                             50 + static_cast<int>(std::lround(r * std::sin(a)))});
            }
            pelloImagePolygon(im.get(), p.data(), static_cast<int>(p.size()), 1);
        }
        ASSERT_EQ(im->pixels[50][50], 0);
        pelloImageSetLineWidth(im.get(), 1);
        pelloImageFill(im.get(), 50, 50, 2);
        ASSERT_EQ(im->pixels[0][0], 0) << "width " << n << " round " << round << "\n" << rows_of(im.get());
    }
}

TEST(ThickPaths, FilledPolygonIgnoresTheWidth)
{
    const pelloPoint tri[] = {{1, 1}, {9, 1}, {1, 7}};
    ImagePtr thin = make_image(12, 10), thick = make_image(12, 10);
    pelloImageSetLineWidth(thick.get(), 5);
    pelloImageFilledPolygon(thin.get(), tri, 3, 1);
    pelloImageFilledPolygon(thick.get(), tri, 3, 1);
    EXPECT_TRUE(same_pixels(thin.get(), thick.get()));
    EXPECT_EQ(pelloImageGetLineWidth(thick.get()), 5);
}

TEST(Polyline, IsThePolygonWithoutItsClosingEdge)
{
    const pelloPoint p[] = {{0, 0}, {4, 0}, {4, 3}};
    ImagePtr im = make_image(5, 4);
    counting_style(im.get(), 30);
    pelloImagePolyline(im.get(), p, 3, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"1 2 3 4 6", "0 0 0 0 7", "0 0 0 0 8", "0 0 0 0 9"}));
    ImagePtr one = make_image(3, 3);
    pelloImagePolyline(one.get(), p + 1, 1, 1);
    pelloImagePolyline(one.get(), p, 0, 2);
    pelloImagePolyline(one.get(), p, -4, 2);
    EXPECT_TRUE(compare_grid(one.get(), {"000", "000", "000"}));  // (4, 0) lies outside
}

TEST(Lines, SameAsThatManyLineCalls)
{
    std::mt19937 rng(12);
    std::vector<int> xy;
    for (int i = 0; i < 4 * 300; i++)
        xy.push_back(static_cast<int>(rng() % 90) - 15);
    for (int width : {1, 3}) {
        ImagePtr a = make_image(60, 60), b = make_image(60, 60);
        counting_style(a.get(), 251);
        counting_style(b.get(), 251);
        pelloImageSetLineWidth(a.get(), width);
        pelloImageSetLineWidth(b.get(), width);
        pelloImageLines(a.get(), xy.data(), 300, pelloStyled);
        for (int i = 0; i < 300; i++)
            pelloImageLine(b.get(), xy[4 * i], xy[4 * i + 1], xy[4 * i + 2], xy[4 * i + 3], pelloStyled);
        EXPECT_TRUE(same_pixels(a.get(), b.get()));
        EXPECT_EQ(a->stylePos, b->stylePos);
    }
}

TEST(ThickLine, FarAndHugeCoordinatesAreSafe)
{
    ImagePtr im = make_image(32, 32);
    pelloImageSetLineWidth(im.get(), 1 << 16);
    pelloImageLine(im.get(), INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1);
    pelloImageArc(im.get(), 0, 0, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 2);
    pelloImageRectangle(im.get(), INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 3);
    pelloImageSetLineWidth(im.get(), 3);
    pelloImageLine(im.get(), INT32_MIN, 5, INT32_MAX, 6, 4);
    EXPECT_EQ(im->pixels[10][5], 4);
    tally_style(im.get());
    pelloImageLine(im.get(), INT32_MIN, 5, INT32_MAX, 5, pelloStyled);
    EXPECT_EQ(im->stylePos, static_cast<int>((std::int64_t{1} << 32) % (1 << 20)));
}

}  // namespace

// ---- thick arcs: the band between two ellipses --------------------------------

namespace {

// The band by its definition, in doubled coordinates.
bool in_band(int dx, int dy, int w, int h, int n)
{
    const std::int64_t a = std::abs(w / 2), b = std::abs(h / 2), off = n % 2 == 0 ? 1 : 0;
    const std::int64_t X = 2 * dx + off, Y = 2 * dy + off;
    auto inside = [&](std::int64_t A, std::int64_t B) {
        if (A <= 0 || B <= 0)
            return false;
        return static_cast<__int128>(X) * X * B * B + static_cast<__int128>(Y) * Y * A * A <=
               static_cast<__int128>(A) * A * B * B;
    };
    return inside(2 * a + n, 2 * b + n) && !inside(2 * a - n, 2 * b - n);
}

}  // namespace

TEST(ThickArc, IsTheBandAndWidthsHoldAtTheAxisPoints)
{
    // Radius 90: n pixels across at 0, 90, 180 and 270 degrees, the pixels
    // exactly the band's, the ink the band's area.
    for (int n : {2, 3, 4, 6, 9}) {
        ImagePtr im = make_image(220, 220);
        pelloImageSetLineWidth(im.get(), n);
        pelloImageArc(im.get(), 110, 110, 180, 180, 0, 360, 1);
        long ink = 0;
        for (int x = 0; x < 220; x++)
            for (int y = 0; y < 220; y++) {
                ASSERT_EQ(im->pixels[x][y] == 1, in_band(x - 110, y - 110, 180, 180, n)) << x << "," << y << " n " << n;
                ink += im->pixels[x][y] == 1;
            }
        auto across = [&](int x0, int y0, int ddx, int ddy) {
            int count = 0;
            for (int k = -12; k <= 12; k++)
                count += im->pixels[x0 + k * ddx][y0 + k * ddy] == 1;
            return count;
        };
        EXPECT_EQ(across(200, 110, 1, 0), n) << "0 degrees, width " << n;
        EXPECT_EQ(across(20, 110, 1, 0), n) << "180 degrees";
        EXPECT_EQ(across(110, 200, 0, 1), n) << "90 degrees";
        EXPECT_EQ(across(110, 20, 0, 1), n) << "270 degrees";
        // Even widths put the extra pixel toward -x: columns 200 - n/2 .. 200 + n - 1 - n/2.
        EXPECT_EQ(im->pixels[200 - n / 2][110], 1);
        EXPECT_EQ(im->pixels[200 + n - 1 - n / 2][110], 1);
        const double area = 3.14159265358979 * ((90 + n / 2.0) * (90 + n / 2.0) - (90 - n / 2.0) * (90 - n / 2.0));
        EXPECT_NEAR(double(ink) / area, 1.0, 0.02) << "width " << n;
    }
}

TEST(ThickArc, PartialArcsAreCutAtTheirAngles)
{
    // Every pixel of a thick arc from 30 to 120 degrees is in the band and
    // in the pie slice of the same angles; a full turn is the whole ring.
    ImagePtr arc = make_image(100, 80), slice = make_image(100, 80);
    pelloImageSetLineWidth(arc.get(), 5);
    pelloImageArc(arc.get(), 50, 40, 80, 60, 30, 120, 1);
    pelloImagePieSlice(slice.get(), 50, 40, 120, 90, 30, 120, 1);  // the same directions
    int painted = 0;
    for (int x = 0; x < 100; x++)
        for (int y = 0; y < 80; y++) {
            if (arc->pixels[x][y] != 1)
                continue;
            painted++;
            ASSERT_TRUE(in_band(x - 50, y - 40, 80, 60, 5)) << x << "," << y;
            ASSERT_EQ(slice->pixels[x][y], 1) << x << "," << y;
        }
    EXPECT_GT(painted, 150);
    // The angles wrap as the thin arc's do, and width 1 is the thin arc itself.
    ImagePtr wrap = make_image(100, 80), same = make_image(100, 80);
    pelloImageSetLineWidth(wrap.get(), 4);
    pelloImageSetLineWidth(same.get(), 4);
    pelloImageArc(wrap.get(), 50, 40, 80, 60, 300, 60, 1);
    pelloImageArc(same.get(), 50, 40, 80, 60, -60, 60, 1);
    EXPECT_TRUE(same_pixels(wrap.get(), same.get()));
}

TEST(ThickArc, SpecialColoursPaintEachPixelOnceRowByRow)
{
    ImagePtr plain = make_image(60, 60), styled = make_image(60, 60);
    pelloImageSetLineWidth(plain.get(), 4);
    pelloImageSetLineWidth(styled.get(), 4);
    pelloImageArc(plain.get(), 30, 30, 40, 30, 0, 360, 1);
    tally_style(styled.get());
    pelloImageArc(styled.get(), 30, 30, 40, 30, 0, 360, pelloStyled);
    int n = 0;
    for (int x = 0; x < 60; x++)
        for (int y = 0; y < 60; y++)
            n += plain->pixels[x][y] == 1;
    EXPECT_EQ(styled->stylePos, n);
    // The counting style shows the order: the topmost row first, left to right.
    ImagePtr order = make_image(60, 60);
    pelloImageSetLineWidth(order.get(), 4);
    counting_style(order.get(), 200);
    pelloImageArc(order.get(), 30, 30, 40, 30, 0, 360, pelloStyled);
    int top = 0;
    while (plain->pixels[30][top] != 1)
        top++;
    int first_x = 0;
    while (plain->pixels[first_x][top] != 1)
        first_x++;
    EXPECT_EQ(order->pixels[first_x][top], 1);
    EXPECT_EQ(order->pixels[first_x + 1][top], 2);
}
