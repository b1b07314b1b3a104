// The clip rectangle: every operation paints inside it what it paints without
// one, and nothing outside it; fills are confined to it.
#include "support/grid.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

using pello_test::clone_image;
using pello_test::compare_grid;
using pello_test::counting_style;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::rows_of;

namespace {

// Checks clipping by comparison instead of stored pictures. The drawing, copying and random fill
// tests run the same call on twin pictures, one with a clip rectangle and one without, or on a
// picture cut out to the rectangle's size, and then compare pixel by pixel. Inside the rectangle
// the twins must agree; outside it the clipped picture must still equal its state before the call.
// This works because scene() gives the same picture for the same seed, so a fresh call can stand
// in for a saved copy. Rectangles are given as two corners, both inclusive.
constexpr int kW = 40, kH = 30;

// Equal seeds give equal pictures, which the copy test relies on when it builds twins and a
// reference from scene(3). About three pixels in four are 0 and the rest are 1 to 3, so an index
// of 4 or more found after a drawing was painted by it.
ImagePtr scene(unsigned seed)
{
    ImagePtr im = make_image(kW, kH);
    for (int i = 0; i < 16; i++)
        pelloImageColorAllocate(im.get(), i * 16, 255 - i * 16, i * 7);
    std::mt19937 rng(seed);
    for (int x = 0; x < kW; x++)
        for (int y = 0; y < kH; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % 3 == 0 ? rng() % 4 : 0);
    return im;
}

TEST(Clip, SetAndRead)
{
    ImagePtr im = make_image(20, 10);
    int c[4];
    pelloImageGetClip(im.get(), &c[0], &c[1], &c[2], &c[3]);
    // With no clip set, the rectangle read back is the whole image, with inclusive corners: 19, 9
    // for a 20 x 10 image.
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 19, 9}));
    EXPECT_EQ(im->clip, 0);
    // The x values 15 and 3 are swapped into order, and so are 8 and -4, whose lower end is then
    // raised to 0.
    pelloImageSetClip(im.get(), 15, 8, 3, -4);  // corners in any order, clamped
    pelloImageGetClip(im.get(), &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{3, 0, 15, 8}));
    pelloImageSetClip(im.get(), -5, -5, 100, 100);  // the whole image: none again
    EXPECT_EQ(im->clip, 0);
    pelloImageSetClip(im.get(), 30, 30, 40, 40);  // outside: nothing paints
    pelloImageFilledRectangle(im.get(), 0, 0, 19, 9, 1);
    pelloImageSetPixel(im.get(), 5, 5, 1);
    // Both the rectangle and the single pixel must have left the image at 0.
    EXPECT_TRUE(compare_grid(im.get(), std::vector<std::string>(10, std::string(20, '0'))));
}

// One drawing of each kind, in each colour kind; `brush`, `tile` are set on
// the image before.
struct operation {
    const char *name;
    std::function<void(pelloImage *, int color)> draw;
};

// The coordinate arrays are static because the lambdas capture nothing and still use them after
// this function has returned. Several shapes deliberately reach past the 40 x 30 picture, such as
// the line from (-3, 1) to (45, 28), so clipping at the picture's edge is exercised together with
// the clip rectangle.
const std::vector<operation> &operations()
{
    static const pelloPoint star[] = {{2, 3}, {37, 8}, {5, 27}, {20, 0}, {33, 29}};
    static const int xy[] = {-5, 2, 44, 27, 10, 29, 12, -3, 0, 0, 39, 0};
    static const std::vector<operation> ops = {
        {"setPixel", [](pelloImage *im, int c) { for (int i = 0; i < 40; i++) pelloImageSetPixel(im, i, i % 30, c); }},
        {"line", [](pelloImage *im, int c) { pelloImageLine(im, -3, 1, 45, 28, c); }},
        {"dashedLine", [](pelloImage *im, int c) { pelloImageDashedLine(im, 1, 29, 38, 0, c); }},
        {"rectangle", [](pelloImage *im, int c) { pelloImageRectangle(im, 3, 2, 35, 26, c); }},
        {"filledRectangle", [](pelloImage *im, int c) { pelloImageFilledRectangle(im, 3, 2, 35, 26, c); }},
        {"arc", [](pelloImage *im, int c) { pelloImageArc(im, 20, 15, 36, 26, 10, 300, c); }},
        {"polygon", [](pelloImage *im, int c) { pelloImagePolygon(im, star, 5, c); }},
        {"filledPolygon", [](pelloImage *im, int c) { pelloImageFilledPolygon(im, star, 5, c); }},
        {"polyline", [](pelloImage *im, int c) { pelloImagePolyline(im, star, 5, c); }},
        {"lines", [](pelloImage *im, int c) { pelloImageLines(im, xy, 3, c); }},
        {"filledEllipse", [](pelloImage *im, int c) { pelloImageFilledEllipse(im, 20, 15, 37, 25, c); }},
        {"pieSlice", [](pelloImage *im, int c) { pelloImagePieSlice(im, 20, 15, 37, 25, 30, 250, c); }},
        {"chord", [](pelloImage *im, int c) { pelloImageChord(im, 20, 15, 37, 25, 100, 400, c); }},
        {"string", [](pelloImage *im, int c) { pelloImageString(im, pelloFontSmall, 2, 9, "Clip!", c); }},
        {"stringUp", [](pelloImage *im, int c) { pelloImageStringUp(im, pelloFontTiny, 12, 28, "Up", c); }},
    };
    return ops;
}

// Draws op on a copy of base with and without the clip rectangle; inside it
// both must agree, outside it the clipped one must be base.
::testing::AssertionResult clipped_as_unclipped(const pelloImage *base, const operation &op, int color,
                                                 int width, const int *clip, pelloImage *brush,
                                                 pelloImage *tile)
{
    // clone_image leaves out brush, tile and style, so the loop below gives both copies the same
    // ones before drawing.
    ImagePtr free_im = clone_image(base), cut = clone_image(base);
    for (pelloImage *im : {free_im.get(), cut.get()}) {
        pelloImageSetLineWidth(im, width);
        pelloImageSetBrush(im, brush);
        pelloImageSetTile(im, tile);
        counting_style(im, 7);
    }
    pelloImageSetClip(cut.get(), clip[0], clip[1], clip[2], clip[3]);
    op.draw(free_im.get(), color);
    op.draw(cut.get(), color);
    for (int x = 0; x < kW; x++) {
        for (int y = 0; y < kH; y++) {
            // The corners are compared as given, so callers must pass them in ascending order.
            // Values beyond the picture do no harm, because x and y never leave it.
            const bool inside = x >= clip[0] && x <= clip[2] && y >= clip[1] && y <= clip[3];
            const int want = inside ? free_im->pixels[x][y] : base->pixels[x][y];
            if (cut->pixels[x][y] != want)
                return ::testing::AssertionFailure()
                       << op.name << " colour " << color << " width " << width << " at " << x << "," << y
                       << (inside ? " (inside)" : " (outside)") << ": " << int(cut->pixels[x][y]) << " != "
                       << want << "\n" << rows_of(cut.get());
        }
    }
    // Points cut away must still use up style entries. Pixels alone would not show a difference
    // that arises after the last point inside the rectangle, so the final position is compared
    // too.
    if (free_im->stylePos != cut->stylePos)
        return ::testing::AssertionFailure() << op.name << ": the style moved differently";
    return ::testing::AssertionSuccess();
}

TEST(Clip, EveryOperationPaintsInsideWhatItPaintsWithoutAndNothingOutside)
{
    ImagePtr base = scene(1);
    ImagePtr brush = make_image(3, 2);
    // These two colours equal entries 1 and 2 of the scene's palette (for i = 1: 16, 255 - 16 =
    // 239, 7), so the brush has exact matches there.
    pelloImageColorAllocate(brush.get(), 16, 239, 7);
    pelloImageColorAllocate(brush.get(), 32, 223, 14);
    brush->pixels[1][0] = 1;
    ImagePtr tile = make_image(3, 3);
    for (int i = 0; i < 4; i++)
        pelloImageColorAllocate(tile.get(), i * 16, 255 - i * 16, i * 7);
    // Column x of the tile holds index x + 1, giving vertical stripes 1, 2, 3; a tile painted out
    // of step across x would show.
    for (int i = 0; i < 9; i++)
        tile->pixels[i % 3][i / 3] = static_cast<unsigned char>(1 + i % 3);
    // In turn: a rectangle well inside the picture, its top row alone, a single pixel, and one
    // that overhangs on the left and at the bottom, leaving columns 0 to 8 and rows 12 to 29.
    const int clips[][4] = {{5, 4, 30, 20}, {0, 0, 39, 0}, {17, 9, 17, 9}, {-3, 12, 8, 99}};
    // This makes 15 operations x 4 rectangles x 5 colours x 2 widths = 600 comparisons, and the
    // first mismatch ends the test.
    for (const operation &op : operations())
        for (const int *clip : clips)
            for (int color : {5, pelloStyled, pelloBrushed, pelloTiled, pelloStyledBrushed})
                for (int width : {1, 3})
                    ASSERT_TRUE(clipped_as_unclipped(base.get(), op, color, width, clip, brush.get(), tile.get()));
}

TEST(Clip, CopiesPaintOnlyInsideTheDestinationsRectangle)
{
    ImagePtr src = scene(2);
    // Index 2 is among the values scene() draws, so copies from this source do meet the
    // transparent index.
    src->transparent = 2;
    const int clip[4] = {6, 3, 25, 18};
    for (bool resized : {false, true}) {
        for (bool self : {false, true}) {
            ImagePtr a = scene(3), b = scene(3);
            pelloImageSetClip(b.get(), clip[0], clip[1], clip[2], clip[3]);
            // With self set, each picture is its own source, so a and b must not share one: the
            // copy changes what it reads from.
            pelloImage *sa = self ? a.get() : src.get();
            pelloImage *sb = self ? b.get() : src.get();
            if (resized) {
                pelloImageCopyResized(a.get(), sa, 2, 1, 3, 2, 37, 27, 20, 15);
                pelloImageCopyResized(b.get(), sb, 2, 1, 3, 2, 37, 27, 20, 15);
            } else {
                pelloImageCopy(a.get(), sa, 4, 2, 1, 0, 33, 26);
                pelloImageCopy(b.get(), sb, 4, 2, 1, 0, 33, 26);
            }
            // Both a and b have been painted on by now, so the untouched state is built again from
            // the seed.
            ImagePtr base = scene(3);
            for (int x = 0; x < kW; x++)
                for (int y = 0; y < kH; y++) {
                    const bool inside = x >= clip[0] && x <= clip[2] && y >= clip[1] && y <= clip[3];
                    // Within one image a clipped copy reads the pixels it left
                    // alone, so only the copy between images is compared inside.
                    if (inside && !self) {
                        ASSERT_EQ(b->pixels[x][y], a->pixels[x][y]) << resized << " at " << x << "," << y;
                    }
                    if (!inside) {
                        ASSERT_EQ(b->pixels[x][y], base->pixels[x][y]) << resized << self << " at " << x << "," << y;
                    }
                }
        }
    }
}

// A fill with a clip rectangle is the fill of the rectangle alone: the same
// as filling a picture cut out of it, and nothing outside changes.
TEST(Clip, FillsAreConfinedToTheRectangle)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        ImagePtr im = scene(100 + round);
        // The corners come in random order and are sorted below, since the cut-out's size and the
        // inside test need them ascending. Equal corners are allowed and give a cut-out one pixel
        // wide or high.
        const int x1 = static_cast<int>(rng() % kW), x2 = static_cast<int>(rng() % kW);
        const int y1 = static_cast<int>(rng() % kH), y2 = static_cast<int>(rng() % kH);
        const int cx1 = std::min(x1, x2), cx2 = std::max(x1, x2), cy1 = std::min(y1, y2), cy2 = std::max(y1, y2);
        const int sx = static_cast<int>(rng() % kW), sy = static_cast<int>(rng() % kH);
        // Odd rounds fill to a border and even rounds fill an area. Every third round takes a
        // colour from 300 to 303, above any index a pixel byte can hold, so both kinds of fill
        // meet both kinds of colour.
        const bool to_border = round % 2;
        const int border = static_cast<int>(rng() % 4);
        const int color = round % 3 == 0 ? 300 + static_cast<int>(rng() % 4) : static_cast<int>(rng() % 5);
        // The cut-out picture.
        ImagePtr part = make_image(cx2 - cx1 + 1, cy2 - cy1 + 1);
        for (int x = cx1; x <= cx2; x++)
            for (int y = cy1; y <= cy2; y++)
                part->pixels[x - cx1][y - cy1] = im->pixels[x][y];
        ImagePtr before = clone_image(im.get());
        pelloImageSetClip(im.get(), cx1, cy1, cx2, cy2);
        // A start point outside the rectangle leaves the cut-out unfilled, so the comparison below
        // then demands that the clipped fill changed nothing at all.
        const bool seeded = sx >= cx1 && sx <= cx2 && sy >= cy1 && sy <= cy2;
        if (to_border) {
            pelloImageFillToBorder(im.get(), sx, sy, border, color);
            if (seeded)
                pelloImageFillToBorder(part.get(), sx - cx1, sy - cy1, border, color);
        } else {
            pelloImageFill(im.get(), sx, sy, color);
            if (seeded)
                pelloImageFill(part.get(), sx - cx1, sy - cy1, color);
        }
        // The fill must leave the clip switched on. This expects a rectangle smaller than the
        // picture, because one covering it all reads as 0, as SetAndRead shows.
        EXPECT_EQ(im->clip, 1);
        for (int x = 0; x < kW; x++)
            for (int y = 0; y < kH; y++) {
                const bool inside = x >= cx1 && x <= cx2 && y >= cy1 && y <= cy2;
                const int want = inside ? part->pixels[x - cx1][y - cy1] : before->pixels[x][y];
                ASSERT_EQ(im->pixels[x][y], want) << "round " << round << " at " << x << "," << y;
            }
    }
    // A border above 255 matches nothing: the rectangle is filled.
    ImagePtr im = scene(9);
    pelloImageSetClip(im.get(), 3, 3, 9, 7);
    // Index 12 does not occur in the scene, so each of the 7 x 5 pixels checked below must have
    // been painted by this call.
    pelloImageFillToBorder(im.get(), 5, 5, 1000, 12);
    for (int x = 0; x < kW; x++)
        for (int y = 0; y < kH; y++)
            if (x >= 3 && x <= 9 && y >= 3 && y <= 7) {
                ASSERT_EQ(im->pixels[x][y], 12);
            }
}

// Styled and special-colour fills keep out of the rest of the image too.
TEST(Clip, SpecialFillsStayInside)
{
    ImagePtr tile = make_image(2, 2);
    pelloImageColorAllocate(tile.get(), 1, 2, 3);
    pelloImageColorAllocate(tile.get(), 4, 5, 6);
    tile->pixels[1][1] = 1;
    for (int color : {pelloStyled, pelloTiled, pelloBrushed}) {
        ImagePtr im = make_image(12, 9);
        // The frame runs along the picture's edge, well outside the clip rectangle, so only the
        // clip can stop the fill from (4, 4) before it gets there.
        pelloImageRectangle(im.get(), 0, 0, 11, 8, 3);
        ImagePtr before = clone_image(im.get());
        counting_style(im.get(), 5);
        pelloImageSetTile(im.get(), tile.get());
        pelloImageSetBrush(im.get(), tile.get());
        pelloImageSetClip(im.get(), 2, 2, 6, 5);
        pelloImageFill(im.get(), 4, 4, color);
        // This runs over whatever the first fill left, and the counting style may already have put
        // the border index 3 inside. The inside is therefore not predicted; only the pixels
        // outside are compared.
        pelloImageFillToBorder(im.get(), 3, 3, 3, color);
        for (int x = 0; x < 12; x++)
            for (int y = 0; y < 9; y++)
                if (x < 2 || x > 6 || y < 2 || y > 5) {
                    ASSERT_EQ(im->pixels[x][y], before->pixels[x][y]) << color << " at " << x << "," << y;
                }
    }
}

}  // namespace
