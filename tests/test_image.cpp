// The image record and its palette.
#include "support/grid.h"

#include <array>
#include <climits>

using pello_test::ImagePtr;
using pello_test::make_image;

// A new image reads as index 0 everywhere although no colour is allocated yet, so a pixel may name
// a slot that colorsTotal does not cover.
TEST(ImageCreate, NewImageIsBlank)
{
    ImagePtr im = make_image(64, 64);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->sx, 64);
    EXPECT_EQ(im->sy, 64);
    EXPECT_EQ(im->colorsTotal, 0);
    EXPECT_EQ(im->transparent, -1);
    EXPECT_EQ(im->interlace, 0);
    EXPECT_EQ(im->brush, nullptr);
    EXPECT_EQ(im->tile, nullptr);
    EXPECT_EQ(im->style, nullptr);
    EXPECT_EQ(im->styleLength, 0);
    EXPECT_EQ(im->stylePos, 0);
    EXPECT_EQ(im->polyInts, nullptr);
    EXPECT_EQ(im->polyAllocated, 0);
    for (int i = 0; i < pelloMaxColors; i++) {
        // The OR of the values is 0 only when each of them is 0, so one assertion covers the whole
        // slot; ASSERT stops at the first bad slot instead of reporting the rest too.
        ASSERT_EQ(im->red[i] | im->green[i] | im->blue[i] | im->open[i], 0) << "slot " << i;
        ASSERT_EQ(im->brushColorMap[i] | im->tileColorMap[i], 0) << "map entry " << i;
    }
    for (int x = 0; x < 64; x++)
        for (int y = 0; y < 64; y++)
            ASSERT_EQ(pelloImageGetPixel(im.get(), x, y), 0);
}

TEST(ImageCreate, ColumnsAreIndependent)
{
    ImagePtr im = make_image(3, 2);
    // Storage is indexed by column and then row, while the expected strings are rows: pixels[1][0]
    // is the 7 in "070" and pixels[2][1] the 9 in "009".
    im->pixels[1][0] = 7;
    im->pixels[2][1] = 9;
    EXPECT_TRUE(pello_test::compare_grid(im.get(), {"070", "009"}));
}

TEST(ImageCreate, EmptyAndNegativeSizesHoldNoPixel)
{
    // A size without pixels still yields a record, with sx and sy kept as given rather than
    // clamped. The pair -3, -4 matters because its product is +12, so looking at the product alone
    // would take it for a real area.
    const int sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {-1, 5}, {5, -1}, {-3, -4}, {INT_MIN, INT_MIN}};
    for (const auto &s : sizes) {
        ImagePtr im = make_image(s[0], s[1]);
        ASSERT_TRUE(im) << s[0] << "x" << s[1];
        EXPECT_EQ(im->sx, s[0]);
        EXPECT_EQ(im->sy, s[1]);
        for (int x = -2; x < 3; x++)
            for (int y = -2; y < 3; y++)
                EXPECT_EQ(pelloImageBoundsSafe(im.get(), x, y), 0);
        // The write has to be dropped, since there is no pixel to hold it; the read then gives 0,
        // not 1.
        pelloImageSetPixel(im.get(), 0, 0, 1);
        EXPECT_EQ(pelloImageGetPixel(im.get(), 0, 0), 0);
    }
}

// pelloImageCreate is called directly because the raw result is what counts: failure is reported
// as null, which leaves the caller nothing to release.
TEST(ImageCreate, StorageThatCannotBeHadGivesNull)
{
    // 2^31-1 squared bytes is far beyond any machine.
    EXPECT_EQ(pelloImageCreate(INT_MAX, INT_MAX), nullptr);
    // One row, but a column table of 16 GiB written at once.
    EXPECT_EQ(pelloImageCreate(INT_MAX, 1), nullptr);
}

TEST(ImageBounds, EdgesAndOutside)
{
    ImagePtr im = make_image(7, 5);
    // A non-zero value in the last corner tells a real read from the 0 that outside coordinates
    // return.
    im->pixels[6][4] = 3;
    EXPECT_EQ(pelloImageBoundsSafe(im.get(), 0, 0), 1);
    EXPECT_EQ(pelloImageBoundsSafe(im.get(), 6, 4), 1);
    EXPECT_EQ(pelloImageGetPixel(im.get(), 6, 4), 3);
    // Each pair breaks one limit while the other coordinate stays at 0, so no bound can hide
    // behind another. In a 7 by 5 image, x = 7 and y = 5 are the first values past the edge.
    const int outside[][2] = {{-1, 0}, {7, 0}, {0, 5}, {0, -1}, {INT_MIN, 0}, {0, INT_MAX}};
    for (const auto &p : outside) {
        EXPECT_EQ(pelloImageBoundsSafe(im.get(), p[0], p[1]), 0) << p[0] << "," << p[1];
        EXPECT_EQ(pelloImageGetPixel(im.get(), p[0], p[1]), 0) << p[0] << "," << p[1];
    }
}

TEST(Palette, AllocatesInOrderUntilFull)
{
    ImagePtr im = make_image(1, 1);
    // The three components follow different formulas, so swapped channels would show: slot 200
    // holds 200, 55, 100.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(pelloImageColorAllocate(im.get(), i, 255 - i, i / 2), i);
    // A full palette answers -1 and leaves colorsTotal at 256.
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 1, 2, 3), -1);
    EXPECT_EQ(im->colorsTotal, 256);
    EXPECT_EQ(im->red[200], 200);
    EXPECT_EQ(im->green[200], 55);
    EXPECT_EQ(im->blue[200], 100);
}

// Allocation does not look for an equal colour, so a caller that wants to share slots must ask
// pelloImageColorExact first.
TEST(Palette, SameColourTwiceGivesTwoSlotsAndExactFindsTheLower)
{
    ImagePtr im = make_image(1, 1);
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 9, 9, 9), 0);
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 10, 20, 30), 1);
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 10, 20, 30), 2);
    EXPECT_EQ(pelloImageColorExact(im.get(), 10, 20, 30), 1);
    EXPECT_EQ(pelloImageColorExact(im.get(), 10, 20, 31), -1);
}

TEST(Palette, FreedSlotsAreReusedLowestFirst)
{
    ImagePtr im = make_image(1, 1);
    for (int i = 0; i < 5; i++)
        pelloImageColorAllocate(im.get(), i, i, i);
    // Slot 3 is freed before slot 1, yet slot 1 is handed out first, so reuse does not follow the
    // order of freeing.
    pelloImageColorDeallocate(im.get(), 3);
    pelloImageColorDeallocate(im.get(), 1);
    EXPECT_EQ(im->red[3], 3) << "a freed slot keeps its colour";
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 50, 50, 50), 1);
    // colorsTotal does not count live colours: refilling a freed slot leaves it at 5, and it grows
    // to 6 only once no freed slot is left and slot 5 is added.
    EXPECT_EQ(im->colorsTotal, 5);
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 60, 60, 60), 3);
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 70, 70, 70), 5);
    EXPECT_EQ(im->colorsTotal, 6);
}

TEST(Palette, FreedSlotsAreInvisibleToLookupsButPixelsStay)
{
    ImagePtr im = make_image(2, 1);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocate(im.get(), 200, 0, 0);
    im->pixels[1][0] = 1;
    pelloImageColorDeallocate(im.get(), 1);
    EXPECT_EQ(pelloImageColorExact(im.get(), 200, 0, 0), -1);
    // The query equals the colour still stored in slot 1, but that slot is open, so black in slot
    // 0 is the nearest one left.
    EXPECT_EQ(pelloImageColorClosest(im.get(), 200, 0, 0), 0);
    // Freeing a colour does not touch the pixels; this one still holds index 1 and would show
    // whatever colour is put there next.
    EXPECT_EQ(pelloImageGetPixel(im.get(), 1, 0), 1);
}

TEST(Palette, ClosestTiesGoToTheLowerIndex)
{
    // Position in colours is the slot index, because they are allocated in order into an empty
    // palette; freed is applied only after all of them are in.
    struct Case {
        const char *name;
        std::vector<std::array<int, 3>> colours;
        std::vector<int> freed;
        std::array<int, 3> query;
        int expected;
    };
    // In the last two cases freed slot 0 would match exactly, so the search must skip it and take
    // its first candidate from a later slot. Slots 1 and 2 are then both 2 away and the lower
    // wins, or they are 9 and 2 away and slot 2 wins.
    const Case cases[] = {
        {"no slot in use", {}, {}, {1, 2, 3}, -1},
        {"all slots freed", {{0, 0, 0}}, {0}, {0, 0, 0}, -1},
        {"equal distance", {{10, 0, 0}, {0, 10, 0}}, {}, {0, 0, 0}, 0},
        {"nearer later slot", {{100, 0, 0}, {5, 0, 0}}, {}, {0, 0, 0}, 1},
        {"exact match not first", {{1, 1, 1}, {7, 7, 7}, {7, 7, 7}}, {}, {7, 7, 7}, 1},
        {"slot 0 freed, tie between 1 and 2", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0}, {0, 0, 0}, 1},
        {"slot 0 freed, 2 nearer", {{0, 0, 0}, {9, 0, 0}, {0, 2, 0}}, {0}, {0, 0, 0}, 2},
    };
    for (const Case &c : cases) {
        ImagePtr im = make_image(1, 1);
        for (const auto &rgb : c.colours)
            pelloImageColorAllocate(im.get(), rgb[0], rgb[1], rgb[2]);
        for (int f : c.freed)
            pelloImageColorDeallocate(im.get(), f);
        EXPECT_EQ(pelloImageColorClosest(im.get(), c.query[0], c.query[1], c.query[2]), c.expected)
            << c.name;
    }
}

TEST(Palette, ComponentsOutsideTheByteRangeAreStoredAndComparedAsGiven)
{
    // Nothing is clamped to 0..255. With a single slot in use, the closest search must return 0
    // however large or wrapped the distance is.
    ImagePtr im = make_image(1, 1);
    EXPECT_EQ(pelloImageColorAllocate(im.get(), -5, 300, INT_MAX), 0);
    EXPECT_EQ(pelloImageColorExact(im.get(), -5, 300, INT_MAX), 0);
    // Huge differences wrap in 32 bits rather than misbehave.
    EXPECT_EQ(pelloImageColorClosest(im.get(), INT_MIN, INT_MIN, INT_MIN), 0);
}

TEST(Palette, DeallocateOutsideThePaletteIsIgnored)
{
    ImagePtr im = make_image(1, 1);
    pelloImageColorAllocate(im.get(), 1, 1, 1);
    // -1 and 256 lie just outside the slots 0 to 255, where marking a slot open would write beyond
    // the array.
    pelloImageColorDeallocate(im.get(), -1);
    pelloImageColorDeallocate(im.get(), 256);
    pelloImageColorDeallocate(im.get(), INT_MIN);
    EXPECT_EQ(im->open[0], 0);
    // Getting slot 1 shows that slot 0 is still taken and that none of the calls opened a slot.
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 2, 2, 2), 1);
}

TEST(Palette, TransparentAndInterlaceAreStoredAsGiven)
{
    ImagePtr im = make_image(1, 1);
    // 300 is beyond the last slot and this palette is empty, yet the value is kept, so code that
    // uses transparent as an index has to check its range first.
    pelloImageColorTransparent(im.get(), 300);
    EXPECT_EQ(im->transparent, 300);
    pelloImageColorTransparent(im.get(), -1);
    EXPECT_EQ(im->transparent, -1);
    // The flag is not reduced to 0 or 1, so readers should test for non-zero rather than compare
    // with 1.
    pelloImageInterlace(im.get(), 7);
    EXPECT_EQ(im->interlace, 7);
}

TEST(ImageDestroy, NullIsIgnored)
{
    // There is nothing to assert: the test passes if the call returns, which lets cleanup code
    // hand over the null of a failed create unchecked.
    pelloImageDestroy(nullptr);
}
