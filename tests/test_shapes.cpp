// Filled ellipses, pie slices and chords.
//
// The shapes are defined by exact tests (engine/shapes.cpp); the tests here
// compare small cases with pictures, the fast column path with the row by row
// path that every special colour takes, the ellipse with its equation, and
// pie charts with their pieces: slices that tile the ellipse, and arc outlines
// that stay inside it.
#include "support/grid.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using pello_test::same_pixels;
using pello_test::solid_tile;
using pello_test::grey_image;
using pello_test::compare_grid;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::rows_of;

namespace {

// The stated rule: b^2 dx^2 + a^2 dy^2 <= a^2 b^2 with a = |w/2|, b = |h/2|.
bool in_equation(int dx, int dy, int w, int h)
{
    const std::int64_t a = std::abs(w / 2), b = std::abs(h / 2);
    if (a == 0)
        return dx == 0 && std::abs(dy) <= b;
    if (b == 0)
        return dy == 0 && std::abs(dx) <= a;
    return b * b * dx * dx + a * a * dy * dy <= a * a * b * b;
}

TEST(FilledEllipse, SmallPictures)
{
    ImagePtr im = make_image(9, 7);
    pelloImageFilledEllipse(im.get(), 4, 3, 8, 6, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"000010000",  //
                                        "001111100",  //
                                        "011111110",  //
                                        "111111111",  //
                                        "011111110",  //
                                        "001111100",  //
                                        "000010000"}));
    // Odd sizes round their halves down, as the arc does; 1 x 1 is the centre.
    ImagePtr dot = make_image(3, 3);
    pelloImageFilledEllipse(dot.get(), 1, 1, 1, 1, 2);
    EXPECT_TRUE(compare_grid(dot.get(), {"000", "020", "000"}));
    // A flat ellipse is its segment.
    ImagePtr flat = make_image(7, 3);
    pelloImageFilledEllipse(flat.get(), 3, 1, 4, 0, 3);
    EXPECT_TRUE(compare_grid(flat.get(), {"0000000", "0333330", "0000000"}));
}

TEST(FilledEllipse, EqualsTheEquationAndBothPaths)
{
    std::mt19937 rng(14);
    for (int round = 0; round < 300; round++) {
        const int w = static_cast<int>(rng() % 61) - 10;  // mirrored and empty sizes too
        const int h = static_cast<int>(rng() % 61) - 10;
        const int cx = static_cast<int>(rng() % 50) - 5;
        const int cy = static_cast<int>(rng() % 40) - 5;
        ImagePtr fast = grey_image(41, 33);
        pelloImageFilledEllipse(fast.get(), cx, cy, w, h, 5);
        for (int x = 0; x < 41; x++)
            for (int y = 0; y < 33; y++)
                ASSERT_EQ(fast->pixels[x][y] == 5, in_equation(x - cx, y - cy, w, h))
                    << "w " << w << " h " << h << " at " << x << "," << y;
        ImagePtr slow = grey_image(41, 33);
        ImagePtr tile = solid_tile(5);
        pelloImageSetTile(slow.get(), tile.get());
        pelloImageFilledEllipse(slow.get(), cx, cy, w, h, pelloTiled);
        ASSERT_TRUE(same_pixels(fast.get(), slow.get()));
    }
}

// Slices of random cuts of the full turn: each pixel of the ellipse in
// exactly one slice, none outside it; the column path agrees with the rows.
TEST(PieSlice, SlicesOfAFullTurnTileTheEllipse)
{
    std::mt19937 rng(1414);
    for (int round = 0; round < 200; round++) {
        const int w = 2 + static_cast<int>(rng() % 70);
        const int h = 2 + static_cast<int>(rng() % 70);
        const int start = static_cast<int>(rng() % 720) - 360;
        std::vector<int> cuts{start};
        while (cuts.back() < start + 360) {
            cuts.push_back(std::min(start + 360, cuts.back() + 1 + static_cast<int>(rng() % 120)));
        }
        ImagePtr count = make_image(80, 80);
        ImagePtr fill = grey_image(80, 80);
        pelloImageFilledEllipse(fill.get(), 40, 40, w, h, 1);
        for (std::size_t i = 0; i + 1 < cuts.size(); i++) {
            ImagePtr one = grey_image(80, 80);
            pelloImagePieSlice(one.get(), 40, 40, w, h, cuts[i], cuts[i + 1], 1);
            ImagePtr rows = grey_image(80, 80);
            ImagePtr tile = solid_tile(1);
            pelloImageSetTile(rows.get(), tile.get());
            pelloImagePieSlice(rows.get(), 40, 40, w, h, cuts[i], cuts[i + 1], pelloTiled);
            ASSERT_TRUE(same_pixels(one.get(), rows.get())) << "slice " << cuts[i] << "-" << cuts[i + 1];
            for (int x = 0; x < 80; x++)
                for (int y = 0; y < 80; y++)
                    count->pixels[x][y] = static_cast<unsigned char>(count->pixels[x][y] + one->pixels[x][y]);
        }
        ASSERT_TRUE(same_pixels(count.get(), fill.get())) << "w " << w << " h " << h << " start " << start
                                                          << "\n" << rows_of(count.get());
    }
}

TEST(PieSlice, QuarterPictureAndEdgeCases)
{
    ImagePtr im = make_image(9, 9);
    // The ray at 0 degrees belongs to the slice, the ray at 90 to the next.
    pelloImagePieSlice(im.get(), 4, 4, 8, 8, 0, 90, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"000000000",  //
                                        "000000000",  //
                                        "000000000",  //
                                        "000000000",  //
                                        "000011111",  //
                                        "000001110",  //
                                        "000001110",  //
                                        "000001100",  //
                                        "000000000"}));
    ImagePtr next = make_image(9, 9);
    pelloImagePieSlice(next.get(), 4, 4, 8, 8, 90, 180, 2);
    EXPECT_TRUE(compare_grid(next.get(), {"000000000",  //
                                          "000000000",  //
                                          "000000000",  //
                                          "000000000",  //
                                          "000000000",  //
                                          "022220000",  //
                                          "022220000",  //
                                          "002220000",  //
                                          "000020000"}));
    // s = e is nothing; a turn or more is the whole ellipse.
    ImagePtr none = make_image(9, 9);
    pelloImagePieSlice(none.get(), 4, 4, 8, 8, 30, 30, 1);
    EXPECT_TRUE(compare_grid(none.get(), std::vector<std::string>(9, "000000000")));
    ImagePtr whole = make_image(9, 9), ellipse = make_image(9, 9);
    pelloImagePieSlice(whole.get(), 4, 4, 8, 8, 10, 800, 1);
    pelloImageFilledEllipse(ellipse.get(), 4, 4, 8, 8, 1);
    EXPECT_TRUE(same_pixels(whole.get(), ellipse.get()));
}

// The arc for the same ellipse lies inside it, so a pie drawn as slices with
// arc outlines over them has no outline pixel off the fill and, as the slices
// tile the ellipse, no unpainted pixel between outline and fill.
TEST(PieSlice, ArcOutlinesStayOnTheFill)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 400; round++) {
        const int w = static_cast<int>(rng() % 160) - 20;
        const int h = static_cast<int>(rng() % 160) - 20;
        ImagePtr arc = make_image(170, 170);
        pelloImageArc(arc.get(), 85, 85, w, h, 0, 360, 1);
        for (int x = 0; x < 170; x++) {
            for (int y = 0; y < 170; y++) {
                if (arc->pixels[x][y]) {
                    ASSERT_TRUE(in_equation(x - 85, y - 85, w, h)) << w << "x" << h << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Chord, PictureAndTheRegionBetweenArcAndChord)
{
    // The half of a 9 x 9 circle below its horizontal diameter, which is the
    // chord from 0 to 180 degrees (the diameter itself included).
    ImagePtr im = make_image(9, 9);
    pelloImageChord(im.get(), 4, 4, 8, 8, 0, 180, 1);
    EXPECT_TRUE(compare_grid(im.get(), {"000000000",  //
                                        "000000000",  //
                                        "000000000",  //
                                        "000000000",  //
                                        "111111111",  //
                                        "011111110",  //
                                        "011111110",  //
                                        "001111100",  //
                                        "000010000"}));
    // A chord holds its slice's pixels beyond the chord line, and the rows
    // path agrees with the columns.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; round++) {
        const int w = 2 + static_cast<int>(rng() % 70);
        const int h = 2 + static_cast<int>(rng() % 70);
        const int s = static_cast<int>(rng() % 360);
        const int e = s + 1 + static_cast<int>(rng() % 359);
        ImagePtr c = make_image(80, 80), rows = grey_image(80, 80), ell = make_image(80, 80);
        pelloImageChord(c.get(), 40, 40, w, h, s, e, 1);
        ImagePtr tile = solid_tile(1);
        pelloImageSetTile(rows.get(), tile.get());
        pelloImageChord(rows.get(), 40, 40, w, h, s, e, pelloTiled);
        ASSERT_TRUE(same_pixels(c.get(), rows.get()));
        pelloImageFilledEllipse(ell.get(), 40, 40, w, h, 1);
        for (int x = 0; x < 80; x++)
            for (int y = 0; y < 80; y++)
                ASSERT_LE(c->pixels[x][y], ell->pixels[x][y]);
    }
}

TEST(Shapes, StyledPaintsRowByRowOncePerPixelInsideTheImage)
{
    ImagePtr im = make_image(5, 3);
    pello_test::counting_style(im.get(), 200);
    pelloImageFilledEllipse(im.get(), 2, 1, 4, 2, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"0 0 1 0 0", "2 3 4 5 6", "0 0 7 0 0"}));
    // Pixels outside the image take no entry.
    ImagePtr cut = make_image(3, 3);
    pello_test::counting_style(cut.get(), 200);
    pelloImageFilledEllipse(cut.get(), 0, 1, 4, 2, pelloStyled);
    EXPECT_TRUE(compare_grid(cut.get(), {"1 0 0", "2 3 4", "5 0 0"}));
}

TEST(Shapes, FarAndHugeShapesAreSafe)
{
    ImagePtr im = make_image(16, 16);
    pelloImageFilledEllipse(im.get(), INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, 1);
    pelloImagePieSlice(im.get(), 8, 8, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 2);
    pelloImageChord(im.get(), 8, 8, INT32_MAX, INT32_MAX, 0, 90, 3);
    // The huge slice is a whole turn or more and covers the image; the huge
    // chord's line runs far beyond it, on the far side from the centre.
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            ASSERT_EQ(pelloImageGetPixel(im.get(), x, y), 2);
    ImagePtr none = make_image(0, 0);
    pelloImageFilledEllipse(none.get(), 0, 0, 10, 10, 1);
}

}  // namespace
