// Pixel painting: plain colours, styles, brushes and tiles.
#include "support/grid.h"

#include <climits>
#include <vector>

using pello_test::compare_grid;
using pello_test::image_from_rows;
using pello_test::ImagePtr;
using pello_test::make_image;

// A colour outside 0-255 is cut to its low byte, not clamped: 300 is stored as 300 - 256 = 44, and
// -1 as 255. Passed directly, pelloTransparent gets the same treatment and stores 250; it means
// "skip" only as a style entry.
TEST(SetPixel, PlainColoursStoreTheirLowByte)
{
    ImagePtr im = make_image(4, 1);
    pelloImageSetPixel(im.get(), 0, 0, 300);
    pelloImageSetPixel(im.get(), 1, 0, -1);
    pelloImageSetPixel(im.get(), 2, 0, pelloTransparent);
    pelloImageSetPixel(im.get(), 3, 0, 7);
    pelloImageSetPixel(im.get(), 4, 0, 7);   // outside: nothing
    pelloImageSetPixel(im.get(), -1, 0, 7);  // outside: nothing
    EXPECT_TRUE(compare_grid(im.get(), {"44 255 250 7"}));
}

TEST(SetPixel, StyleCyclesAndPersistsAcrossCalls)
{
    ImagePtr im = make_image(8, 1);
    const int style[] = {1, 1, pelloTransparent};
    pelloImageSetStyle(im.get(), style, 3);
    for (int x = 0; x < 5; x++)
        pelloImageSetPixel(im.get(), x, 0, pelloStyled);
    // Five calls over a style of three entries leave the position at 5 mod 3 = 2, the transparent
    // entry, which the next call uses up outside the image. The calls after it therefore start
    // again at entry 0 and paint 1, 1 and nothing.
    EXPECT_EQ(im->stylePos, 2);
    // A point outside the image still consumes its entry (the transparent one).
    pelloImageSetPixel(im.get(), -10, 0, pelloStyled);
    pelloImageSetPixel(im.get(), 5, 0, pelloStyled);
    pelloImageSetPixel(im.get(), 6, 0, pelloStyled);
    pelloImageSetPixel(im.get(), 7, 0, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"1 1 0 1 1 1 1 0"}));
}

// Setting a style puts the position back to 0 even when the entries are the same. The first pixel
// takes 4, the restart makes the second take 4 again, and the third takes 5; without the restart
// the row would read 4 5 4.
TEST(SetPixel, SetStyleRestartsAndCopiesTheEntries)
{
    ImagePtr im = make_image(3, 1);
    int style[] = {4, 5};
    pelloImageSetStyle(im.get(), style, 2);
    pelloImageSetPixel(im.get(), 0, 0, pelloStyled);
    pelloImageSetStyle(im.get(), style, 2);
    style[0] = 9;  // the image keeps its own copy
    pelloImageSetPixel(im.get(), 1, 0, pelloStyled);
    pelloImageSetPixel(im.get(), 2, 0, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"4 4 5"}));
}

// No style, brush or tile has been set here, so each special colour must return without painting
// its low byte and without moving the style position.
TEST(SetPixel, SpecialColoursWithoutStateLeaveEverythingAlone)
{
    ImagePtr im = make_image(2, 2);
    for (int c : {pelloStyled, pelloStyledBrushed, pelloBrushed, pelloTiled})
        pelloImageSetPixel(im.get(), 0, 0, c);
    EXPECT_TRUE(compare_grid(im.get(), {"00", "00"}));
    EXPECT_EQ(im->stylePos, 0);
}

// A style entry that itself asks for the style paints nothing but still uses up its turn. Only x =
// 2 meets a plain entry, 3, and after four calls the position has wrapped to 0.
TEST(SetPixel, StyleEntriesThatAreStyledColoursPaintNothing)
{
    ImagePtr im = make_image(4, 1);
    const int style[] = {pelloStyled, pelloStyledBrushed, 3, pelloStyled};
    pelloImageSetStyle(im.get(), style, 4);
    for (int x = 0; x < 4; x++)
        pelloImageSetPixel(im.get(), x, 0, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"0030"}));
    EXPECT_EQ(im->stylePos, 0);
}

TEST(SetPixel, SetStyleWithNoEntriesKeepsTheCurrentStyle)
{
    ImagePtr im = make_image(1, 1);
    const int style[] = {2};
    pelloImageSetStyle(im.get(), style, 1);
    // A length of zero or less is ignored, so the one-entry style set above stays in force and the
    // position never has an empty style to cycle through.
    pelloImageSetStyle(im.get(), style, 0);
    pelloImageSetStyle(im.get(), style, -5);
    EXPECT_EQ(im->styleLength, 1);
    pelloImageSetPixel(im.get(), 0, 0, pelloStyled);
    EXPECT_EQ(pelloImageGetPixel(im.get(), 0, 0), 2);
}

// A brush of the given rows whose index i has colour (i * 10, 0, 0).
static ImagePtr make_brush(const std::vector<std::string> &rows, int colours)
{
    ImagePtr b = image_from_rows(rows);
    // Slots are handed out in order from 0, so the i-th colour gets index i. `colours` should
    // cover the highest index used in `rows`, so that every brush pixel has a colour to map.
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(b.get(), i * 10, 0, 0);
    return b;
}

TEST(Brush, StampIsCentredForOddAndEvenSizes)
{
    struct Case {
        int size;
        int lo, hi;
    };
    // The stamp's top-left corner is the point minus size / 2 in integer division: 10 - 1 = 9 for
    // size 3 and 10 - 2 = 8 for size 4. An even brush thus reaches one pixel further left and up
    // than right and down.
    for (Case c : {Case{1, 10, 10}, Case{3, 9, 11}, Case{4, 8, 11}}) {
        ImagePtr im = make_image(20, 20);
        // These two colours equal the brush's own, so its index 1 maps to 1 here and the grid can
        // be checked without translating indices.
        pelloImageColorAllocate(im.get(), 0, 0, 0);
        pelloImageColorAllocate(im.get(), 10, 0, 0);
        std::vector<std::string> rows(c.size, std::string(c.size, '1'));
        ImagePtr b = make_brush(rows, 2);
        pelloImageSetBrush(im.get(), b.get());
        pelloImageSetPixel(im.get(), 10, 10, pelloBrushed);
        for (int x = 0; x < 20; x++)
            for (int y = 0; y < 20; y++) {
                bool in = x >= c.lo && x <= c.hi && y >= c.lo && y <= c.hi;
                ASSERT_EQ(pelloImageGetPixel(im.get(), x, y), in ? 1 : 0)
                    << "size " << c.size << " at " << x << "," << y;
            }
    }
}

TEST(Brush, ColoursAreMappedOnceAndTransparentPixelsSkipped)
{
    ImagePtr im = make_image(5, 3);
    pelloImageColorAllocate(im.get(), 0, 0, 0);    // 0
    pelloImageColorAllocate(im.get(), 20, 0, 0);   // 1: the brush's index 2
    ImagePtr b = make_brush({"012", "210"}, 3);   // colours 0, 10, 20
    b->transparent = 0;
    pelloImageSetBrush(im.get(), b.get());
    // 10 was missing and got a new slot; 0 and 20 matched exactly.
    EXPECT_EQ(im->colorsTotal, 3);
    EXPECT_EQ(im->brushColorMap[0], 0);
    EXPECT_EQ(im->brushColorMap[1], 2);
    EXPECT_EQ(im->brushColorMap[2], 1);
    // The background is 9 because the brush's index 0 maps to 0: on a blank image a skipped
    // transparent pixel would look the same as one painted with 0.
    for (int x = 0; x < 5; x++)
        for (int y = 0; y < 3; y++)
            im->pixels[x][y] = 9;
    pelloImageSetPixel(im.get(), 2, 1, pelloBrushed);  // top-left at (1, 0)
    EXPECT_TRUE(compare_grid(im.get(), {"9 9 2 1 9", "9 1 2 9 9", "9 9 9 9 9"}));
}

TEST(Brush, StampNearTheEdgeIsClippedPerPixel)
{
    ImagePtr im = make_image(3, 3);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocate(im.get(), 10, 0, 0);
    ImagePtr b = make_brush({"111", "111", "111"}, 2);
    pelloImageSetBrush(im.get(), b.get());
    // The 3x3 stamp starts at (-1, -1). Its first row and column fall outside and are dropped,
    // while the other 2x2 pixels are still painted.
    pelloImageSetPixel(im.get(), 0, 0, pelloBrushed);
    EXPECT_TRUE(compare_grid(im.get(), {"110", "110", "000"}));
}

TEST(Brush, FullPaletteFallsBackToTheNearestColour)
{
    ImagePtr im = make_image(1, 1);
    // All 256 slots are taken by greys, so no slot can be added for the brush's colour. Grey 101
    // wins with a squared distance of 1 + 0 + 4 = 5, against 6 for grey 102 and 10 for grey 100.
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im.get(), i, i, i);
    ImagePtr b = make_image(1, 1);
    pelloImageColorAllocate(b.get(), 100, 101, 103);
    pelloImageSetBrush(im.get(), b.get());
    EXPECT_EQ(im->colorsTotal, 256);
    EXPECT_EQ(im->brushColorMap[0], 101);
}

TEST(Brush, StyledBrushStampsWhereTheEntryIsNonZero)
{
    ImagePtr im = make_image(9, 1);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocate(im.get(), 10, 0, 0);
    ImagePtr b = make_brush({"1"}, 2);
    pelloImageSetBrush(im.get(), b.get());
    // Both 0 and pelloTransparent suppress the stamp. The latter is not zero, so it needs a check
    // of its own. Over nine pixels the brush lands at x = 0, 3 and 6.
    const int style[] = {1, 0, pelloTransparent};
    pelloImageSetStyle(im.get(), style, 3);
    for (int x = 0; x < 9; x++)
        pelloImageSetPixel(im.get(), x, 0, pelloStyledBrushed);
    EXPECT_TRUE(compare_grid(im.get(), {"100100100"}));
}

TEST(Brush, StyleEntriesMayBeBrushOrTile)
{
    ImagePtr im = make_image(3, 1);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocate(im.get(), 10, 0, 0);
    ImagePtr b = make_brush({"1"}, 2);
    pelloImageSetBrush(im.get(), b.get());
    ImagePtr t = make_brush({"0"}, 1);
    pelloImageSetTile(im.get(), t.get());
    const int style[] = {pelloBrushed, 5, pelloTiled};
    pelloImageSetStyle(im.get(), style, 3);
    // The tile's only colour maps to index 0, so the pixels start at 4 to show that the tiled
    // entry really painted x = 2.
    for (int x = 0; x < 3; x++)
        im->pixels[x][0] = 4;
    for (int x = 0; x < 3; x++)
        pelloImageSetPixel(im.get(), x, 0, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"150"}));
}

TEST(Tile, IsLaidFromTheOrigin)
{
    ImagePtr im = make_image(24, 8);
    ImagePtr t = make_image(8, 8);
    for (int i = 0; i < 4; i++)
        pelloImageColorAllocate(t.get(), 0, i * 50, 0);
    // This is the one tile pixel that differs. Image point (19, 3) falls on it, since 19 mod 8 =
    // 3, while (20, 3) falls on tile column 4, whose index 0 maps to 1.
    t->pixels[3][3] = 3;
    pelloImageColorAllocate(im.get(), 1, 1, 1);  // shifts every mapped index by one
    pelloImageSetTile(im.get(), t.get());
    EXPECT_EQ(im->tileColorMap[3], 4);
    pelloImageSetPixel(im.get(), 19, 3, pelloTiled);
    pelloImageSetPixel(im.get(), 20, 3, pelloTiled);
    EXPECT_EQ(pelloImageGetPixel(im.get(), 19, 3), 4);
    EXPECT_EQ(pelloImageGetPixel(im.get(), 20, 3), 1);
}

TEST(Tile, TransparentTilePixelsAndEmptyTilesPaintNothing)
{
    ImagePtr im = make_image(2, 1);
    // With 6 underneath, x = 0 shows a painted 0 and x = 1 shows a pixel left alone by the tile's
    // transparent index.
    im->pixels[0][0] = 6;
    im->pixels[1][0] = 6;
    ImagePtr t = image_from_rows({"01"});
    pelloImageColorAllocate(t.get(), 0, 0, 0);
    pelloImageColorAllocate(t.get(), 9, 9, 9);
    t->transparent = 1;
    pelloImageSetTile(im.get(), t.get());
    pelloImageSetPixel(im.get(), 0, 0, pelloTiled);
    pelloImageSetPixel(im.get(), 1, 0, pelloTiled);
    EXPECT_TRUE(compare_grid(im.get(), {"0 6"}));

    // A tile with a zero or negative side has no pixel to repeat, so painting with it must stop
    // before a position is reduced by its size. Each one is used while it is still alive, as it is
    // destroyed at the end of its turn of the loop.
    for (auto size : {std::pair{0, 0}, std::pair{0, 3}, std::pair{-2, 2}}) {
        ImagePtr empty = make_image(size.first, size.second);
        pelloImageSetTile(im.get(), empty.get());
        pelloImageSetPixel(im.get(), 1, 0, pelloTiled);
        EXPECT_EQ(pelloImageGetPixel(im.get(), 1, 0), 6);
    }
}

// An image only borrows its brush and tile; the caller keeps ownership. The inner block destroys
// the first user, and the brush must then still have its pixels and palette for a second image to
// map and stamp.
TEST(BrushAndTile, DestroyingTheUserLeavesThemIntact)
{
    ImagePtr b = make_brush({"1"}, 2);
    ImagePtr t = make_brush({"1"}, 2);
    {
        ImagePtr im = make_image(2, 2);
        pelloImageSetBrush(im.get(), b.get());
        pelloImageSetTile(im.get(), t.get());
    }
    ImagePtr other = make_image(2, 2);
    pelloImageSetBrush(other.get(), b.get());
    pelloImageSetPixel(other.get(), 0, 0, pelloBrushed);
    EXPECT_EQ(pelloImageGetPixel(other.get(), 0, 0), 1);
}

TEST(Brush, StampsAtTheEndsOfTheIntRangeAreSafe)
{
    ImagePtr im = make_image(4, 4);
    ImagePtr b = make_brush({"111", "111", "111"}, 2);
    pelloImageSetBrush(im.get(), b.get());
    // A 3x3 stamp extends one pixel each way, so its corner would pass INT_MIN and its far edge
    // INT_MAX, and signed overflow is undefined. Each extreme is tried as x and as y, also paired
    // with 0, where the other coordinate alone would reach the image.
    for (int v : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX})
        for (int w : {INT_MIN, 0, INT_MAX}) {
            pelloImageSetPixel(im.get(), v, w, pelloBrushed);
            pelloImageSetPixel(im.get(), w, v, pelloBrushed);
        }
    pelloImageSetPixel(im.get(), 0, 0, pelloBrushed);  // the one stamp that reaches the image
    EXPECT_TRUE(compare_grid(im.get(), {"1100", "1100", "0000", "0000"}));
}
