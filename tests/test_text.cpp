// The built-in fonts and text drawing.
#include "support/grid.h"

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

using pello_test::compare_grid;
using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

// One row of expected values per built-in font. Codes run from offset to offset + nchars - 1, so
// Small with 96 codes from 32 covers 32 to 127. The two flags pick which branch of the repertoire
// test applies, because the fonts differ in what they hold outside the printable characters.
struct FontCase {
    const char *name;
    pelloFontPtr font;
    int nchars, offset, w, h;
    bool line_drawing;  // codes 0-31 covered: 0 blank, 1-31 line-drawing glyphs
    bool filler127;     // code 127 holds a filler glyph (else it is blank)
};

// Both layouts, 96 codes from 32 and 128 codes from 0, end at code 127. Tests that loop over this
// table may therefore read codes 32 to 127 in every font, but 0 to 31 only where line_drawing is
// set.
const FontCase kFonts[] = {
    {"Small", pelloFontSmall, 96, 32, 6, 12, false, true},
    {"Large", pelloFontLarge, 96, 32, 8, 16, false, false},
    {"MediumBold", pelloFontMediumBold, 128, 0, 7, 13, true, true},
    {"Tiny", pelloFontTiny, 128, 0, 5, 8, true, false},
};

// Glyph pixel (cx, cy) of code c, read straight from the font's bytes.
int glyph_bit(pelloFontPtr f, int c, int cx, int cy)
{
    // Glyphs follow one another, w * h bytes each, stored row by row. For Tiny 'A' (code 65,
    // offset 0, 5 x 8) the glyph starts at 65 * 40 = 2600, and pixel (1, 1) is byte 2600 + 5 + 1 =
    // 2606. Nothing is range checked here, so callers must pass a covered code and a cell position
    // inside w x h; a position outside would read a neighbouring row or glyph.
    return f->data[(c - f->offset) * f->w * f->h + cy * f->w + cx] != 0;
}

// Ink count of one glyph, summed from the 0 or 1 that glyph_bit returns. The code must be covered
// by the font, as for glyph_bit.
int set_pixels(pelloFontPtr f, int c)
{
    int n = 0;
    for (int cy = 0; cy < f->h; cy++)
        for (int cx = 0; cx < f->w; cx++)
            n += glyph_bit(f, c, cx, cy);
    return n;
}

// Counts painted pixels on the assumption of a zero background, so tests that use it paint with a
// nonzero colour. An image with a zero or negative side gives 0, since the loops do not run.
int count_nonzero(const pelloImage *im)
{
    int n = 0;
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            n += pelloImageGetPixel(im, x, y) != 0;
    return n;
}

// The whole image equals expect(x, y) at every pixel; reports the first difference.
template <typename F>
::testing::AssertionResult image_matches(const pelloImage *im, F expect)
{
    // Rows form the outer loop, so the difference reported is the leftmost one in the topmost
    // differing row, which is easy to find in the printed picture.
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++) {
            int want = expect(x, y);
            if (pelloImageGetPixel(im, x, y) != want)
                return ::testing::AssertionFailure()
                       << "at (" << x << ", " << y << "): expected " << want << ", got "
                       << pelloImageGetPixel(im, x, y) << "\n" << pello_test::rows_of(im);
        }
    return ::testing::AssertionSuccess();
}

bool same_pixels(const pelloImage *a, const pelloImage *b)
{
    // Sizes are compared first: the loops below run over the size of a alone, and a larger b with
    // the same top left part must not count as equal.
    if (a->sx != b->sx || a->sy != b->sy)
        return false;
    for (int x = 0; x < a->sx; x++)
        for (int y = 0; y < a->sy; y++)
            if (pelloImageGetPixel(a, x, y) != pelloImageGetPixel(b, x, y))
                return false;
    return true;
}

}  // namespace

// ---- the font records -----------------------------------------------------

TEST(Fonts, MetricsAndGlyphBytes)
{
    for (const FontCase &fc : kFonts) {
        SCOPED_TRACE(fc.name);
        const pelloFont *f = fc.font;
        // These null checks are ASSERTs and not EXPECTs, because the lines after them dereference
        // the pointer and the test has to stop there.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->nchars, fc.nchars);
        EXPECT_EQ(f->offset, fc.offset);
        EXPECT_EQ(f->w, fc.w);
        EXPECT_EQ(f->h, fc.h);
        ASSERT_NE(f->data, nullptr);
        // Stricter than glyph_bit, which takes any nonzero byte as ink: here each byte must be
        // exactly 0 or 1. For Small that is 96 * 6 * 12 = 6912 bytes.
        for (int i = 0; i < f->nchars * f->w * f->h; i++)
            ASSERT_LE(f->data[i], 1) << "byte " << i;
    }
}

TEST(Fonts, Repertoire)
{
    for (const FontCase &fc : kFonts) {
        SCOPED_TRACE(fc.name);
        pelloFontPtr f = fc.font;
        EXPECT_EQ(set_pixels(f, 32), 0) << "space";
        // Every printable character has ink, and no two of them look alike.
        std::set<std::vector<unsigned char>> shapes;
        for (int c = 33; c <= 126; c++) {
            EXPECT_GT(set_pixels(f, c), 0) << "code " << c;
            const unsigned char *g = f->data + (c - f->offset) * f->w * f->h;
            // The set holds whole glyph bitmaps, so two characters with identical bytes collapse
            // into one element. Codes 33 to 126 are 94 characters, and a size of 94 therefore
            // proves that they are pairwise different.
            shapes.insert(std::vector<unsigned char>(g, g + f->w * f->h));
        }
        EXPECT_EQ(shapes.size(), 94u);
        // Full ink means w * h set pixels: 72 for Small and 91 for MediumBold.
        if (fc.filler127)
            EXPECT_EQ(set_pixels(f, 127), f->w * f->h) << "a solid block";
        else
            EXPECT_EQ(set_pixels(f, 127), 0);
        // Only the fonts that start at code 0 may be read here. With an offset of 32, code 0 would
        // make glyph_bit index before the start of the data.
        if (fc.line_drawing) {
            EXPECT_EQ(set_pixels(f, 0), 0);
            for (int c = 1; c <= 31; c++)
                EXPECT_GT(set_pixels(f, c), 0) << "code " << c;
        }
    }
}

TEST(Fonts, LineDrawingGlyphsOfTiny)
{
    struct Case {
        int code;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {1, {"00000", "00000", "00100", "01110", "11111", "01110", "00100", "00000"}},   // diamond
        {13, {"00000", "00000", "00000", "00111", "00100", "00100", "00100", "00100"}},  // upper-left corner
        {18, {"00000", "00000", "00000", "11111", "00000", "00000", "00000", "00000"}},  // scan line 5
        {25, {"00100", "00100", "00100", "00100", "00100", "00100", "00100", "00100"}},  // vertical line
    };
    for (const Case &c : cases) {
        // The image is exactly one Tiny cell, so the expected rows are the glyph itself with no
        // margin.
        ImagePtr im = make_image(5, 8);
        pelloImageChar(im.get(), pelloFontTiny, 0, 0, c.code, 1);
        EXPECT_TRUE(compare_grid(im.get(), c.rows)) << "code " << c.code;
    }
}

// ---- one character ----------------------------------------------------------

TEST(Char, TinyAPaintsItsSetPixelsOnly)
{
    ImagePtr im = make_image(7, 10);
    // The background is 5 and not 0, which shows that the unset pixels of a glyph leave what was
    // there instead of clearing it. The cell covers columns 1-5 and rows 1-8 of the 7 x 10 image.
    for (int x = 0; x < 7; x++)
        for (int y = 0; y < 10; y++)
            im->pixels[x][y] = 5;
    pelloImageChar(im.get(), pelloFontTiny, 1, 1, 'A', 2);
    EXPECT_TRUE(compare_grid(im.get(), {
                                           "5555555",
                                           "5555555",
                                           "5522555",
                                           "5255255",
                                           "5255255",
                                           "5222255",
                                           "5255255",
                                           "5255255",
                                           "5555555",
                                           "5555555",
                                       }));
}

TEST(Char, CodesOutsideTheFontDrawNothing)
{
    struct Case {
        pelloFontPtr font;
        // An int, so that the table can hold values no byte has, and negative ones: a signed char
        // with the bits 0xE9 arrives as 233 - 256 = -23.
        int code;
        int pixels;  // pixels painted
    };
    // Zero pixels has two causes in this table: the code is not covered (31 in Small), or it is
    // covered but blank (32 in Small, 127 in Large). 'A' + 256 must not be cut down to a byte and
    // drawn as 'A', and INT_MIN minus an offset of 32 does not fit in an int. The diamond has 1 +
    // 3 + 5 + 3 + 1 = 13 pixels.
    const Case cases[] = {
        {pelloFontSmall, 31, 0},
        {pelloFontSmall, 32, 0},
        {pelloFontSmall, 128, 0},
        {pelloFontSmall, 1, 0},
        {pelloFontSmall, -23, 0},   // the byte 0xE9
        {pelloFontSmall, INT_MIN, 0},
        {pelloFontSmall, INT_MAX, 0},
        {pelloFontSmall, 'A' + 256, 0},
        {pelloFontSmall, 127, 6 * 12},
        {pelloFontMediumBold, 127, 7 * 13},
        {pelloFontLarge, 127, 0},
        {pelloFontTiny, 127, 0},
        {pelloFontTiny, 0, 0},
        {pelloFontTiny, 1, 13},  // the diamond
        {pelloFontTiny, -1, 0},
        {pelloFontTiny, 128, 0},
    };
    for (const Case &c : cases) {
        // 20 x 20 holds the largest cell, 8 x 16, both ways: across from (2, 3) it ends at (9,
        // 18), and upward from (2, 17) it takes columns 2-17 and rows 10-17. Nothing is clipped,
        // so the counts are those of the full glyph.
        ImagePtr im = make_image(20, 20);
        pelloImageChar(im.get(), c.font, 2, 3, c.code, 1);
        EXPECT_EQ(count_nonzero(im.get()), c.pixels) << "code " << c.code;
        ImagePtr up = make_image(20, 20);
        pelloImageCharUp(up.get(), c.font, 2, 17, c.code, 1);
        EXPECT_EQ(count_nonzero(up.get()), c.pixels) << "up, code " << c.code;
    }
}

TEST(Char, GlyphLandsInItsCellByTheByteLayout)
{
    for (const FontCase &fc : kFonts) {
        SCOPED_TRACE(fc.name);
        pelloFontPtr f = fc.font;
        for (int c : {'A', 'g', '@', '~'}) {
            // The cell at (3, 2) leaves margins of 3 on the left, 2 on the right, 2 above and 3
            // below. Because the two coordinates differ, swapping them would show.
            ImagePtr im = make_image(f->w + 5, f->h + 5);
            pelloImageChar(im.get(), f, 3, 2, c, 1);
            EXPECT_TRUE(image_matches(im.get(), [&](int x, int y) {
                int cx = x - 3, cy = y - 2;
                // The cell test has to come before glyph_bit, which would otherwise return the
                // byte of another row or glyph for a pixel in the margin.
                bool in = cx >= 0 && cx < f->w && cy >= 0 && cy < f->h;
                return in ? glyph_bit(f, c, cx, cy) : 0;
            })) << "code " << c;
        }
    }
}

// ---- rotated ------------------------------------------------------------------

TEST(CharUp, TurnsTheGlyphAQuarterCounterClockwise)
{
    // Tiny F: its top row becomes the left column, its left column the bottom row.
    ImagePtr im = make_image(8, 5);
    // The origin is the bottom left of the turned cell: glyph pixel (cx, cy) lands at (cy, 4 -
    // cx). The stem of the F, at cx = 0, becomes the bottom row, and its top bar, at cy = 1,
    // becomes column 1.
    pelloImageCharUp(im.get(), pelloFontTiny, 0, 4, 'F', 1);
    EXPECT_TRUE(compare_grid(im.get(), {
                                           "00000000",
                                           "01000000",
                                           "01010000",
                                           "01010000",
                                           "01111110",
                                       }));
}

TEST(CharUp, TinyCellAtTenTwenty)
{
    // Glyph pixel (cx, cy) lands at (10 + cy, 20 - cx): the cell is columns
    // 10-17 and rows 16-20.
    pelloFontPtr f = pelloFontTiny;
    // The letters are written int{'A'} because the list also holds the int 2, and a braced list in
    // a range for needs one element type. Code 2 brings in a line-drawing glyph.
    for (int c : {int{'A'}, int{'F'}, int{'g'}, 2}) {
        ImagePtr im = make_image(30, 30);
        pelloImageCharUp(im.get(), f, 10, 20, c, 1);
        EXPECT_TRUE(image_matches(im.get(), [&](int x, int y) {
            // The placement solved for the glyph pixel: x = 10 + cy and y = 20 - cx give cy = x -
            // 10 and cx = 20 - y.
            int cy = x - 10, cx = 20 - y;
            bool in = cx >= 0 && cx < f->w && cy >= 0 && cy < f->h;
            return in ? glyph_bit(f, c, cx, cy) : 0;
        })) << "code " << c;
    }
}

// ---- strings ----------------------------------------------------------------

TEST(String, LargeABAtTheOrigin)
{
    pelloFontPtr f = pelloFontLarge;
    // Two 8 x 16 cells fill columns 0-15 and rows 0-15; the 4 columns and 2 rows left over must
    // stay blank.
    ImagePtr im = make_image(20, 18);
    pelloImageString(im.get(), f, 0, 0, "AB", 1);
    EXPECT_TRUE(image_matches(im.get(), [&](int x, int y) {
        if (y >= 16 || x >= 16)
            return 0;
        // Column 11, for example, belongs to the second cell and is column 11 % 8 = 3 of 'B'.
        return glyph_bit(f, x < 8 ? 'A' : 'B', x % 8, y);
    }));
}

TEST(StringUp, TinyABAtTenTwenty)
{
    // First cell rows 16-20, second rows 11-15, both in columns 10-17.
    pelloFontPtr f = pelloFontTiny;
    ImagePtr im = make_image(30, 30);
    pelloImageStringUp(im.get(), f, 10, 20, "AB", 1);
    EXPECT_TRUE(image_matches(im.get(), [&](int x, int y) {
        if (x < 10 || x > 17 || y < 11 || y > 20)
            return 0;
        int c = y >= 16 ? 'A' : 'B';
        // Each character moves the origin up by the font's width, here 5, so 'B' starts at row 15.
        // Pixel (12, 14) is then column 15 - 14 = 1 and row 12 - 10 = 2 of 'B'.
        int bottom = y >= 16 ? 20 : 15;
        return glyph_bit(f, c, bottom - y, x - 10);
    }));
}

TEST(String, UncoveredBytesLeaveABlankCell)
{
    struct Case {
        const char *font_name;
        pelloFontPtr font;
        const char *text;
        const char *same_as;
    };
    // The literals are split before the B because a hex escape takes every hex digit that follows,
    // and B is one: "\x01B" would be a single escape. Each uncovered byte must advance by one
    // cell, so the two in the Large case match two spaces.
    const Case cases[] = {
        {"Small", pelloFontSmall, "A\x01" "B", "A B"},
        {"Small", pelloFontSmall, "A\xE9" "B", "A B"},
        {"Large", pelloFontLarge, "A\xE9\xFF" "B", "A  B"},
        {"MediumBold", pelloFontMediumBold, "A\x80" "B", "A B"},
        {"Tiny", pelloFontTiny, "A\xE9" "B", "A B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.font_name) + " " + c.same_as);
        ImagePtr got = make_image(40, 20);
        ImagePtr want = make_image(40, 20);
        pelloImageString(got.get(), c.font, 1, 2, c.text, 1);
        pelloImageString(want.get(), c.font, 1, 2, c.same_as, 1);
        EXPECT_TRUE(same_pixels(got.get(), want.get())) << pello_test::rows_of(got.get());
        // The string going up needs the sides swapped. The longest text is four Large cells, 32
        // pixels, which from row 38 reaches up to row 7 and so stays inside the 40 rows.
        ImagePtr got_up = make_image(20, 40);
        ImagePtr want_up = make_image(20, 40);
        pelloImageStringUp(got_up.get(), c.font, 2, 38, c.text, 1);
        pelloImageStringUp(want_up.get(), c.font, 2, 38, c.same_as, 1);
        EXPECT_TRUE(same_pixels(got_up.get(), want_up.get())) << pello_test::rows_of(got_up.get());
    }
}

TEST(String, LineDrawingCodesInTinyAndEmptyStrings)
{
    ImagePtr im = make_image(15, 8);
    // Codes 13, 18 and 12 in three adjoining cells of 5 columns. Their strokes must meet in row 3
    // without a gap: columns 2-4, 5-9 and 10-12.
    pelloImageString(im.get(), pelloFontTiny, 0, 0, "\x0d\x12\x0c", 1);  // corner, line, corner
    EXPECT_TRUE(compare_grid(im.get(), {
                                           "000000000000000",
                                           "000000000000000",
                                           "000000000000000",
                                           "001111111111100",
                                           "001000000000100",
                                           "001000000000100",
                                           "001000000000100",
                                           "001000000000100",
                                       }));
    ImagePtr empty = make_image(5, 8);
    pelloImageString(empty.get(), pelloFontTiny, 0, 0, "", 1);
    pelloImageStringUp(empty.get(), pelloFontTiny, 0, 7, "", 1);
    EXPECT_EQ(count_nonzero(empty.get()), 0);
}

// ---- styled text: one style entry per painted pixel, in painting order ------

TEST(StyledText, EntriesAlternateInPaintingOrder)
{
    pelloFontPtr f = pelloFontTiny;
    const int style[] = {1, 2};
    const char *text = "AG";

    // Across: characters in order, glyph rows top down, columns left to right.
    ImagePtr across = make_image(10, 8);
    pelloImageSetStyle(across.get(), style, 2);
    pelloImageString(across.get(), f, 0, 0, text, pelloStyled);
    ImagePtr want_across = make_image(10, 8);
    int n = 0;
    // The loops walk the glyph bytes in the expected painting order, and n counts only set pixels,
    // so an unset pixel takes no style entry. The count runs on from 'A' into 'G' without starting
    // over.
    for (int i = 0; i < 2; i++)
        for (int cy = 0; cy < f->h; cy++)
            for (int cx = 0; cx < f->w; cx++)
                if (glyph_bit(f, text[i], cx, cy))
                    want_across->pixels[i * f->w + cx][cy] = static_cast<unsigned char>(1 + n++ % 2);
    EXPECT_TRUE(same_pixels(across.get(), want_across.get())) << pello_test::rows_of(across.get());
    // After the string, stylePos is the index of the next entry to use: the number of painted
    // pixels modulo the style's length.
    EXPECT_EQ(across->stylePos, n % 2);

    // Up: characters in order, glyph columns left to right, rows top down.
    ImagePtr up = make_image(8, 10);
    pelloImageSetStyle(up.get(), style, 2);
    pelloImageStringUp(up.get(), f, 0, 9, text, pelloStyled);
    ImagePtr want_up = make_image(8, 10);
    n = 0;
    // The column loop is now outside the row loop. Since cx runs upward in the turned image,
    // painting goes from the bottom row to the top one and from left to right within a row. The
    // second character starts at row 9 - 5 = 4.
    for (int i = 0; i < 2; i++)
        for (int cx = 0; cx < f->w; cx++)
            for (int cy = 0; cy < f->h; cy++)
                if (glyph_bit(f, text[i], cx, cy))
                    want_up->pixels[cy][9 - i * f->w - cx] = static_cast<unsigned char>(1 + n++ % 2);
    EXPECT_TRUE(same_pixels(up.get(), want_up.get())) << pello_test::rows_of(up.get());

    // The two orders colour the glyphs differently, so each check above tells them apart.
    ImagePtr turned = make_image(8, 10);
    // Turns the across picture by the same quarter turn, (x, y) to (y, 9 - x). The inked positions
    // then match want_up, and only the order of the entries can make the two differ.
    for (int x = 0; x < 10; x++)
        for (int y = 0; y < 8; y++)
            turned->pixels[y][9 - x] = want_across->pixels[x][y];
    EXPECT_FALSE(same_pixels(turned.get(), want_up.get()));
}

TEST(StyledText, PixelsOutsideTheImageStillTakeTheirEntry)
{
    // The first cell lies left of the image; its pixels consume style entries.
    pelloFontPtr f = pelloFontTiny;
    const int style[] = {1, 2, 3};
    ImagePtr im = make_image(5, 8);
    pelloImageSetStyle(im.get(), style, 3);
    pelloImageString(im.get(), f, -5, 0, "AA", pelloStyled);
    // Tiny 'A' has 14 set pixels. Both characters together take 28 entries, which leaves stylePos
    // at 28 % 3 = 1.
    int first = set_pixels(f, 'A');
    EXPECT_EQ(im->stylePos, (2 * first) % 3);
    // The visible second 'A' continues the count, so its first pixel gets style[14 % 3] =
    // style[2], which is 3. Had the hidden cell taken no entries it would be 1, so the picture
    // shows the difference too.
    int n = first;
    ImagePtr want = make_image(5, 8);
    for (int cy = 0; cy < f->h; cy++)
        for (int cx = 0; cx < f->w; cx++)
            if (glyph_bit(f, 'A', cx, cy))
                want->pixels[cx][cy] = static_cast<unsigned char>(style[n++ % 3]);
    EXPECT_TRUE(same_pixels(im.get(), want.get())) << pello_test::rows_of(im.get());
}

// ---- clipping, extreme coordinates, unusable arguments ------------------------

TEST(TextClipping, PartlyOutsideTheImagePaintsTheInsidePart)
{
    pelloFontPtr f = pelloFontLarge;
    ImagePtr im = make_image(10, 9);
    pelloImageString(im.get(), f, -3, -4, "AB", 1);
    EXPECT_TRUE(image_matches(im.get(), [&](int x, int y) {
        // Over the 10 x 9 image sx runs from 3 to 12 and cy from 4 to 12, always inside the two
        // cells of 8 x 16. That is why glyph_bit needs no bounds test here.
        int sx = x + 3, cy = y + 4;
        return glyph_bit(f, sx < 8 ? 'A' : 'B', sx % 8, cy);
    }));
    // Up, hanging over the bottom and right edges.
    ImagePtr up = make_image(6, 6);
    pelloImageCharUp(up.get(), f, 2, 8, 'W', 1);
    EXPECT_TRUE(image_matches(up.get(), [&](int x, int y) {
        // x is at most 5, so cy is at most 3 and needs no upper test. cx does: at y = 0 it is 8,
        // just past the last column of the glyph.
        int cy = x - 2, cx = 8 - y;
        return cy >= 0 && cx >= 0 && cx < f->w ? glyph_bit(f, 'W', cx, cy) : 0;
    }));
}

TEST(TextClipping, ImagesWithoutPixelsAreLeftAlone)
{
    // The sizes cover no pixels at all, rows without columns, and negative sides. With nothing to
    // paint, the test is that the calls return and the recorded width is unchanged.
    for (auto size : {std::pair{0, 0}, std::pair{0, 10}, std::pair{-4, -4}}) {
        ImagePtr im = make_image(size.first, size.second);
        pelloImageString(im.get(), pelloFontLarge, 0, 0, "Hello", 1);
        pelloImageStringUp(im.get(), pelloFontLarge, 0, 0, "Hello", 1);
        pelloImageChar(im.get(), pelloFontTiny, 0, 0, 'x', 1);
        pelloImageCharUp(im.get(), pelloFontTiny, 0, 0, 'x', 1);
        EXPECT_EQ(im->sx, size.first);
    }
}

TEST(TextClipping, LongStringsAtTheEndsOfTheCoordinateRange)
{
    // 100000 cells of 8 columns walk 800000 pixels. Starting at INT_MAX - 20, the third cell
    // already straddles the limit, and a position that wrapped round could bring later cells back
    // toward the image.
    std::string text(100000, 'M');
    ImagePtr im = make_image(16, 16);
    // Cells that walk past INT_MAX (or below INT_MIN going up) are dropped.
    pelloImageString(im.get(), pelloFontLarge, INT_MAX - 20, 0, text.c_str(), 1);
    pelloImageStringUp(im.get(), pelloFontLarge, 0, INT_MIN + 20, text.c_str(), 1);
    pelloImageChar(im.get(), pelloFontLarge, INT_MAX, INT_MAX, 'M', 1);
    pelloImageCharUp(im.get(), pelloFontLarge, INT_MAX, INT_MIN, 'M', 1);
    pelloImageString(im.get(), pelloFontLarge, INT_MIN, INT_MIN, text.c_str(), 1);
    pelloImageStringUp(im.get(), pelloFontLarge, INT_MAX, INT_MAX, text.c_str(), 1);
    EXPECT_EQ(count_nonzero(im.get()), 0);
    // A long string from the origin fills the image with its first two cells.
    pelloImageString(im.get(), pelloFontLarge, 0, 0, text.c_str(), 1);
    // The 16 x 16 image is exactly two Large cells, so its ink is twice that of one 'M' and the
    // other 99998 characters add nothing.
    EXPECT_EQ(count_nonzero(im.get()), 2 * set_pixels(pelloFontLarge, 'M'));
}

TEST(TextClipping, StyledPixelsBeyondTheIntRangeTakeNoEntry)
{
    // Of a cell straddling INT_MAX, only the columns up to INT_MAX are painted
    // (and so take style entries).
    const int style[] = {1, 2, 3, 4, 5, 6, 7};
    // The glyph lies far outside this image, so stylePos is the only trace of which pixels were
    // walked.
    ImagePtr im = make_image(1, 1);
    pelloImageSetStyle(im.get(), style, 7);
    pelloImageChar(im.get(), pelloFontTiny, INT_MAX, 0, 'M', pelloStyled);
    // At x = INT_MAX only column 0 of the cell has a coordinate an int can hold; column 1 would be
    // at INT_MAX + 1. The expected number of entries is therefore the ink of that one column.
    int column0 = 0;
    for (int cy = 0; cy < pelloFontTiny->h; cy++)
        column0 += glyph_bit(pelloFontTiny, 'M', 0, cy);
    // A check on the test itself: if column 0 and the whole glyph had the same count modulo 7,
    // stylePos could not tell a cut cell from a full one.
    ASSERT_NE(column0 % 7, set_pixels(pelloFontTiny, 'M') % 7);
    EXPECT_EQ(im->stylePos, column0 % 7);
}

TEST(TextArguments, NullFontStringOrImageDrawNothing)
{
    ImagePtr im = make_image(10, 10);
    pelloImageChar(im.get(), nullptr, 0, 0, 'A', 1);
    pelloImageCharUp(im.get(), nullptr, 0, 9, 'A', 1);
    pelloImageString(im.get(), nullptr, 0, 0, "A", 1);
    pelloImageStringUp(im.get(), nullptr, 0, 9, "A", 1);
    pelloImageString(im.get(), pelloFontTiny, 0, 0, nullptr, 1);
    pelloImageStringUp(im.get(), pelloFontTiny, 0, 9, nullptr, 1);
    // With a null image there is nothing to inspect, so these four calls only have to return. The
    // count at the end concerns the calls with a null font or string.
    pelloImageChar(nullptr, pelloFontTiny, 0, 0, 'A', 1);
    pelloImageCharUp(nullptr, pelloFontTiny, 0, 9, 'A', 1);
    pelloImageString(nullptr, pelloFontTiny, 0, 0, "A", 1);
    pelloImageStringUp(nullptr, pelloFontTiny, 0, 9, "A", 1);
    EXPECT_EQ(count_nonzero(im.get()), 0);
}

TEST(TextArguments, FontRecordsOtherThanTheBuiltIns)
{
    // A 3 x 2 font of two glyphs at the very top of the code range.
    const unsigned char data[] = {
        1, 1, 0, 0, 0, 1,  // code INT_MAX - 1
        0, 1, 0, 1, 0, 1,  // code INT_MAX
    };
    // The fields are nchars, offset, w, h and data. The end of the range, offset + nchars, is
    // INT_MAX + 1 and does not fit in an int, so a code test that forms this sum in int would
    // overflow.
    const pelloFont top = {2, INT_MAX - 1, 3, 2, data};
    ImagePtr im = make_image(5, 4);
    pelloImageChar(im.get(), &top, 1, 1, INT_MAX - 1, 1);
    // INT_MIN is not covered although it follows INT_MAX when an int wraps. Colour 2 would show in
    // the picture if it were drawn.
    pelloImageChar(im.get(), &top, 0, 0, INT_MIN, 2);
    EXPECT_TRUE(compare_grid(im.get(), {"00000", "01100", "00010", "00000"}));
    ImagePtr up = make_image(4, 5);
    // Pixel (cx, cy) lands at (1 + cy, 3 - cx), so the set pixels (0, 0), (1, 0) and (2, 1) go to
    // (1, 3), (1, 2) and (2, 1).
    pelloImageCharUp(up.get(), &top, 1, 3, INT_MAX - 1, 1);
    EXPECT_TRUE(compare_grid(up.get(), {"0000", "0010", "0100", "0100", "0000"}));

    // String bytes 0x80-0xFF arrive as negative codes: a font covering -23
    // draws the byte 0xE9, and the byte 0x17 (code 23) is not it.
    const pelloFont negative = {1, -23, 3, 2, data};
    // The uncovered byte 0x17 still takes a cell of 3 columns, so the glyph for 0xE9 begins at
    // column 3.
    ImagePtr neg = make_image(7, 2);
    pelloImageString(neg.get(), &negative, 0, 0, "\x17\xE9", 1);
    EXPECT_TRUE(compare_grid(neg.get(), {"0001100", "0000010"}));
    ImagePtr neg_up = make_image(2, 7);
    pelloImageStringUp(neg_up.get(), &negative, 0, 6, "\x17\xE9", 1);
    EXPECT_TRUE(compare_grid(neg_up.get(), {"00", "01", "10", "10", "00", "00", "00"}));

    // Fonts that describe no cell, or have no bytes, draw nothing and end.
    const pelloFont broken[] = {
        {2, INT_MAX - 1, 0, 2, data},
        {2, INT_MAX - 1, -3, 2, data},
        {2, INT_MAX - 1, 3, 0, data},
        {2, INT_MAX - 1, 3, 2, nullptr},
        {0, INT_MAX - 1, 3, 2, data},
        {-5, INT_MAX - 1, 3, 2, data},
    };
    // INT_MAX is the second code where nchars is 2, which leaves the cell size or the null data as
    // the only reason to draw nothing. The strings check that the walk ends even when the cell
    // width is 0 or negative and the position does not advance.
    for (const pelloFont &f : broken) {
        ImagePtr b = make_image(8, 8);
        pelloImageChar(b.get(), &f, 1, 1, INT_MAX, 1);
        pelloImageCharUp(b.get(), &f, 1, 6, INT_MAX, 1);
        pelloImageString(b.get(), &f, 1, 1, "ab", 1);
        pelloImageStringUp(b.get(), &f, 1, 6, "ab", 1);
        EXPECT_EQ(count_nonzero(b.get()), 0);
    }
}

// A palette index is painted straight into the columns; the styled colour of
// one entry paints the same index point by point through pelloImageSetPixel.
// They must agree in every font, across and up, on cells inside the image,
// cut by each of its edges and by a clip rectangle, and on strings that run
// off the image or start far outside it.
TEST(TextFastPath, PaletteIndexMatchesThePointByPointPainting)
{
    std::string all;
    // Starts at 1 because a zero byte would end the C string.
    for (int c = 1; c < 128; c++)
        all += static_cast<char>(c);
    all += "\x80\xC3\xFF";
    const pelloFontPtr fonts[] = {pelloFontSmall, pelloFontLarge, pelloFontMediumBold, pelloFontTiny};
    const std::pair<int, int> origins[] = {{3, 4}, {-4, -5}, {25, 30}, {-100, 10}, {10, -100}, {40, 2},
                                           {INT_MIN, INT_MIN}, {INT_MAX - 9, INT_MAX - 9}, {0, 36}};
    // The same value serves as the palette index and as the single style entry. With one entry,
    // every styled pixel gets index 9 whatever the order, so only the set of painted pixels can
    // differ.
    const int entry = 9;
    for (pelloFontPtr f : fonts) {
        for (bool up : {false, true}) {
            for (bool clipped : {false, true}) {
                for (auto [x, y] : origins) {
                    SCOPED_TRACE(::testing::Message() << "font " << f->w << "x" << f->h << (up ? " up" : " across")
                                                      << (clipped ? " clipped" : "") << " at " << x << ", " << y);
                    ImagePtr fast = make_image(47, 41), walked = make_image(47, 41);
                    pelloImageSetStyle(walked.get(), &entry, 1);
                    if (clipped) {
                        pelloImageSetClip(fast.get(), 5, 3, 30, 33);
                        pelloImageSetClip(walked.get(), 5, 3, 30, 33);
                    }
                    // The 130 bytes are drawn as 14 pieces of 9 and a last one of 4. All of them
                    // add to the same pair of images, which are compared once at the end.
                    for (std::size_t at = 0; at < all.size(); at += 9) {
                        const std::string piece = all.substr(at, 9);
                        // The pieces cycle through shifts of 0, 11, 22 and 33; the piece at 27,
                        // for instance, is number 3 and moves by 33.
                        const int dy = static_cast<int>(at / 9 % 4) * 11;
                        // The shift is left out near the ends of the int range, where y + dy could
                        // overflow. The margin of 44 is above the largest shift, 33.
                        const int py = y > INT_MIN + 44 && y < INT_MAX - 44 ? y + dy : y;
                        if (up) {
                            pelloImageStringUp(fast.get(), f, py, x, piece.c_str(), entry);
                            pelloImageStringUp(walked.get(), f, py, x, piece.c_str(), pelloStyled);
                            // The single character takes its coordinates the other way round from
                            // the string. At the same origin it would only repaint the string's
                            // first glyph and show nothing new.
                            pelloImageCharUp(fast.get(), f, x, py, piece[0], entry);
                            pelloImageCharUp(walked.get(), f, x, py, piece[0], pelloStyled);
                        } else {
                            pelloImageString(fast.get(), f, x, py, piece.c_str(), entry);
                            pelloImageString(walked.get(), f, x, py, piece.c_str(), pelloStyled);
                            pelloImageChar(fast.get(), f, py, x, piece[0], entry);
                            pelloImageChar(walked.get(), f, py, x, piece[0], pelloStyled);
                        }
                    }
                    EXPECT_TRUE(pello_test::same_pixels(fast.get(), walked.get()));
                }
            }
        }
    }
}
