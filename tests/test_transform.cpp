// New images from an image: pelloImageDuplicate, pelloImageCrop,
// pelloImageFlipped and pelloImageRotated, each against a pixel-by-pixel
// definition written here.
#include "support/grid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using pello_test::compare_grid;
using pello_test::image_from_rows;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::same_pixels;

namespace {

// An "F" on 4 x 5: no symmetry survives a mirror or a turn.
const std::vector<std::string> kF = {
    "1111",
    "1000",
    "1110",
    "1000",
    "1002",
};

// Takes the image by value and returns it, so ownership passes through the call and it can wrap
// make_image directly. The tests rely on the count as well as the colours: with 37 entries,
// indexes 0 to 36 are in use and 37 is the next one free.
ImagePtr with_palette(ImagePtr im, int colours)
{
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), 10 * i, 255 - 10 * i, 3 * i);
    return im;
}

// The same size and seed give the same picture on every run, since the C++ standard fixes the
// output of std::mt19937. Each value is taken modulo 37, so no pixel names an index without a
// colour.
ImagePtr random_image(int w, int h, unsigned seed)
{
    ImagePtr im = with_palette(make_image(w, h), 37);
    std::mt19937 rng(seed);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % 37);
    return im;
}

// What each operation's pixel (x, y) is, from the source's pixels: the
// definitions the engine must meet.
struct Definition {
    const char *name;
    std::function<pelloImage *(const pelloImage *)> make;
    std::function<void(int w, int h, int &nw, int &nh)> size;
    std::function<int(const pelloImage *src, int x, int y)> pixel;
};

// A negative transparent index means that none is set, and the fill is then index 0.
int outside(const pelloImage *src) { return src->transparent >= 0 ? src->transparent : 0; }

// The bounds are tested before the read, so a crop may start at negative coordinates or past the
// far edge. With x0 = -2 and y0 = -1, result pixel (0, 0) maps to (-2, -1) and gets the fill,
// while (2, 1) maps to source pixel (0, 0).
int crop_pixel(const pelloImage *s, int x0, int y0, int x, int y)
{
    const int sx = x0 + x, sy = y0 + y;
    return sx >= 0 && sy >= 0 && sx < s->sx && sy < s->sy ? s->pixels[sx][sy] : outside(s);
}

const std::vector<Definition> &definitions()
{
    auto same = [](int w, int h, int &nw, int &nh) { nw = w, nh = h; };
    auto swapped = [](int w, int h, int &nw, int &nh) { nw = h, nh = w; };
    // Built on the first call and shared afterwards. The right-angle entries pass different
    // filters, and 450 also passes a background index, yet their pixel rules only move indexes
    // about: a quarter turn must neither blend nor fill. For 90 degrees on a 4 x 5 source the
    // result is 5 x 4, and its right column, x = 4, reads source row 5 - 1 - 4 = 0. "crop inside"
    // keeps at least one pixel, so on a 1 x 1 source it starts at (1, 1) and yields only the fill.
    static const std::vector<Definition> d = {
        {"duplicate", [](const pelloImage *s) { return pelloImageDuplicate(s); }, same,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[x][y]); }},
        {"flipped h", [](const pelloImage *s) { return pelloImageFlipped(s, 1); }, same,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[s->sx - 1 - x][y]); }},
        {"flipped v", [](const pelloImage *s) { return pelloImageFlipped(s, 0); }, same,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[x][s->sy - 1 - y]); }},
        // Clockwise on the screen: the top row becomes the right column.
        {"rotated 90", [](const pelloImage *s) { return pelloImageRotated(s, 90, pelloFilterTriangle, -1); }, swapped,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[y][s->sy - 1 - x]); }},
        {"rotated 180", [](const pelloImage *s) { return pelloImageRotated(s, 180, pelloFilterNearest, -1); }, same,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[s->sx - 1 - x][s->sy - 1 - y]); }},
        {"rotated 270", [](const pelloImage *s) { return pelloImageRotated(s, 270, pelloFilterLanczos3, -1); }, swapped,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[s->sx - 1 - y][x]); }},
        {"rotated -90", [](const pelloImage *s) { return pelloImageRotated(s, -90, pelloFilterBox, -1); }, swapped,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[s->sx - 1 - y][x]); }},
        {"rotated 450", [](const pelloImage *s) { return pelloImageRotated(s, 450, pelloFilterNearest, 3); }, swapped,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[y][s->sy - 1 - x]); }},
        {"rotated 0", [](const pelloImage *s) { return pelloImageRotated(s, 0, pelloFilterTriangle, -1); }, same,
         [](const pelloImage *s, int x, int y) { return int(s->pixels[x][y]); }},
        {"crop inside", [](const pelloImage *s) { return pelloImageCrop(s, 1, 1, std::max(s->sx - 2, 1), std::max(s->sy - 2, 1)); },
         [](int w, int h, int &nw, int &nh) { nw = std::max(w - 2, 1), nh = std::max(h - 2, 1); },
         [](const pelloImage *s, int x, int y) { return crop_pixel(s, 1, 1, x, y); }},
        {"crop overhanging", [](const pelloImage *s) { return pelloImageCrop(s, -2, -1, s->sx + 3, s->sy + 4); },
         [](int w, int h, int &nw, int &nh) { nw = w + 3, nh = h + 4; },
         [](const pelloImage *s, int x, int y) { return crop_pixel(s, -2, -1, x, y); }},
        {"crop outside", [](const pelloImage *s) { return pelloImageCrop(s, s->sx + 5, -9, 3, 2); },
         [](int, int, int &nw, int &nh) { nw = 3, nh = 2; },
         [](const pelloImage *s, int x, int y) { return crop_pixel(s, s->sx + 5, -9, x, y); }},
    };
    return d;
}

::testing::AssertionResult meets(const Definition &d, const pelloImage *src)
{
    // Owning the result from here on frees it on each of the early returns below.
    ImagePtr out(d.make(src));
    if (!out)
        return ::testing::AssertionFailure() << d.name << ": no image";
    int nw, nh;
    // The size has to match before any pixel is compared, because the expected image is built from
    // nw and nh.
    d.size(src->sx, src->sy, nw, nh);
    if (out->sx != nw || out->sy != nh)
        return ::testing::AssertionFailure() << d.name << ": " << out->sx << " x " << out->sy << ", not " << nw
                                             << " x " << nh;
    // Only indexes are written to this image and no colours are allocated in it, so the palette
    // needs the separate checks further down.
    ImagePtr want = make_image(nw, nh);
    for (int x = 0; x < nw; x++)
        for (int y = 0; y < nh; y++)
            want->pixels[x][y] = static_cast<unsigned char>(d.pixel(src, x, y));
    auto same = same_pixels(want.get(), out.get());
    if (!same)
        return same << "\n(" << d.name << " of " << src->sx << " x " << src->sy << ")";
    // The palette, its alpha, the transparent index and the interlace flag come along.
    if (out->colorsTotal != src->colorsTotal || out->transparent != src->transparent ||
        out->interlace != src->interlace)
        return ::testing::AssertionFailure() << d.name << ": palette record differs";
    // Runs over the whole table rather than stopping at colorsTotal, so unused entries must match
    // the source too.
    for (int i = 0; i < pelloMaxColors; i++)
        if (out->red[i] != src->red[i] || out->green[i] != src->green[i] || out->blue[i] != src->blue[i] ||
            out->open[i] != src->open[i] || out->alpha[i] != src->alpha[i])
            return ::testing::AssertionFailure() << d.name << ": palette entry " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Each size goes through all the definitions twice, first without a transparent index and then
// with one, so both branches of outside() are used.
TEST(Transform, EveryOperationMeetsItsDefinitionOverSizes)
{
    // Sizes that reach the transposer's 8-, 16- and 64-row blocks and their
    // leftovers, and the degenerate strips.
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {11, 13}, {16, 16}, {64, 64}, {130, 97}, {97, 130}, {301, 67}};
    unsigned seed = 1;
    for (const auto &s : sizes) {
        ImagePtr src = random_image(s[0], s[1], seed++);
        src->interlace = 1;
        // Gives one entry an alpha of its own, so that the palette comparison in meets() has
        // something to catch if alpha is lost.
        pelloImageSetAlpha(src.get(), 5, 77);
        // Taken before the first operation, so the last check covers both rounds.
        ImagePtr before = pello_test::clone_image(src.get());
        for (const Definition &d : definitions())
            EXPECT_TRUE(meets(d, src.get()));
        pelloImageColorTransparent(src.get(), 7);  // the outside of a crop follows it
        for (const Definition &d : definitions())
            EXPECT_TRUE(meets(d, src.get()));
        EXPECT_TRUE(same_pixels(src.get(), before.get())) << "the source is left as it was";
    }
}

// Fixed pictures written out by hand, independent of the formulas in definitions(), so a mistake
// shared by a formula and the engine would still show.
TEST(Transform, PicturesOfTheF)
{
    ImagePtr f = with_palette(image_from_rows(kF), 3);
    struct Case {
        const char *name;
        pelloImage *out;
        // Row y, character x is the palette index of pixel (x, y). In the crop from (2, 3), result
        // pixel (1, 1) reads source (3, 4), the single 2 in the F; column 2 and row 2 of the
        // result fall outside the 4 x 5 source and are 0.
        std::vector<std::string> rows;
    } cases[] = {
        {"flipped h", pelloImageFlipped(f.get(), 1), {"1111", "0001", "0111", "0001", "2001"}},
        {"flipped v", pelloImageFlipped(f.get(), 0), {"1002", "1000", "1110", "1000", "1111"}},
        {"rotated 90", pelloImageRotated(f.get(), 90, pelloFilterNearest, -1),
         {"11111", "00101", "00101", "20001"}},
        {"rotated -90", pelloImageRotated(f.get(), -90, pelloFilterNearest, -1),
         {"10002", "10100", "10100", "11111"}},
        {"crop", pelloImageCrop(f.get(), 2, 3, 3, 3), {"000", "020", "000"}},
    };
    for (auto &c : cases) {
        // The array holds bare pointers, all created while it was initialised; ownership is taken
        // here, one case at a time.
        ImagePtr out(c.out);
        ASSERT_TRUE(out) << c.name;
        EXPECT_TRUE(compare_grid(out.get(), c.rows)) << c.name;
    }
}

TEST(Transform, FourQuarterTurnsGiveTheOriginal)
{
    // Apart from 1 x 1 the sizes are not square, so width and height trade places at each quarter
    // turn and only an even number of turns restores them.
    for (const auto &s : {std::pair{1, 1}, std::pair{5, 3}, std::pair{70, 33}, std::pair{129, 200}}) {
        ImagePtr src = random_image(s.first, s.second, 99);
        ImagePtr im = pello_test::clone_image(src.get());
        for (int k = 0; k < 4; k++) {
            // The argument is evaluated before reset() releases the old image, so the source stays
            // alive while it is being turned.
            im.reset(pelloImageRotated(im.get(), 90, pelloFilterTriangle, -1));
            ASSERT_TRUE(im);
        }
        EXPECT_TRUE(same_pixels(src.get(), im.get()));
        ImagePtr there(pelloImageRotated(src.get(), -90, pelloFilterNearest, -1));
        ImagePtr back(pelloImageRotated(there.get(), 90, pelloFilterNearest, -1));
        EXPECT_TRUE(same_pixels(src.get(), back.get()));
        ImagePtr twice(pelloImageFlipped(src.get(), 1));
        // After both mirrors pixel (x, y) comes from (sx - 1 - x, sy - 1 - y), which is the rule
        // for 180 degrees in definitions().
        twice.reset(pelloImageFlipped(twice.get(), 0));
        ImagePtr half(pelloImageRotated(src.get(), 180, pelloFilterNearest, -1));
        EXPECT_TRUE(same_pixels(half.get(), twice.get())) << "a half turn is both mirrors";
    }
}

TEST(Transform, RefusesWhatGivesNoPicture)
{
    ImagePtr im = with_palette(make_image(4, 4), 2);
    EXPECT_EQ(pelloImageCrop(im.get(), 0, 0, 0, 3), nullptr);
    EXPECT_EQ(pelloImageCrop(im.get(), 0, 0, 3, -1), nullptr);
    // NaN compares false with every number, so a range check on the angle does not necessarily
    // stop it.
    EXPECT_EQ(pelloImageRotated(im.get(), NAN, pelloFilterNearest, -1), nullptr);
    EXPECT_EQ(pelloImageRotated(im.get(), 10, 9, -1), nullptr);
    // The start plus the width is INT32_MAX + 1, which does not fit in an int. The crop is still
    // valid: it lies wholly outside the source, so it comes back filled with index 0.
    ImagePtr big(pelloImageCrop(im.get(), INT32_MAX - 1, INT32_MAX - 1, 2, 2));
    ASSERT_TRUE(big);
    EXPECT_TRUE(compare_grid(big.get(), {"00", "00"}));
    // A full palette without a transparent index leaves no colour for the corners.
    ImagePtr full = with_palette(make_image(3, 3), 256);
    EXPECT_EQ(pelloImageRotated(full.get(), 30, pelloFilterNearest, -1), nullptr);
    // With a background index supplied, no new palette entry is needed and the same full palette
    // is accepted.
    ImagePtr given(pelloImageRotated(full.get(), 30, pelloFilterNearest, 9));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->pixels[0][0], 9);
}

// ---- any angle ------------------------------------------------------------------

// Whether the centre of canvas pixel (x, y) lies on the w x h picture turned
// clockwise by degrees about the canvas centre, and which source pixel it
// lies on.
bool on_picture(int w, int h, int nw, int nh, double degrees, int x, int y, int &sx, int &sy)
{
    const double t = degrees * M_PI / 180;
    // Adding 0.5 moves from the pixel's corner to its centre, and the offset is then taken from
    // the middle of the canvas. For 10 x 4 turned by 30 on a 12 x 10 canvas, pixel (6, 5) gives
    // (0.5, 0.5), then u = 5.68 and v = 2.18, so source pixel (5, 2). Pixel (0, 0) gives u = -2.01
    // and is off the picture.
    const double px = x + 0.5 - nw / 2.0, py = y + 0.5 - nh / 2.0;
    // Turning the point back counter-clockwise.
    const double u = px * std::cos(t) + py * std::sin(t) + w / 2.0;
    const double v = -px * std::sin(t) + py * std::cos(t) + h / 2.0;
    // Both are set even when the point is off the picture and may then be out of range, so a
    // caller must check the return value before using them as indexes.
    sx = static_cast<int>(std::floor(u)), sy = static_cast<int>(std::floor(v));
    return u >= 0 && v >= 0 && u < w && v < h;
}

TEST(Transform, AnyAngleNearestKeepsThePaletteOnACanvasThatHoldsThePicture)
{
    struct Case {
        int w, h;
        double degrees;
        // The corners are placed about the source's centre and each side is rounded outwards. For
        // 10 x 4 at 30 degrees the turned width is 10.66, so x runs from -0.33 to 10.33 and covers
        // -1 to 11, which is 12; y runs from -2.23 to 6.23 and covers -3 to 7, which is 10.
        int nw, nh;  // the canvas: ceil of the turned extents about the centre
    } cases[] = {
        // Pillow's rotate(-degrees, expand=True) gives the same sizes.
        {10, 4, 30, 12, 10}, {10, 4, 45, 10, 10},  {7, 7, 10, 9, 9},
        {1, 1, 45, 3, 3},    {20, 1, -60, 12, 19}, {9, 16, 135, 19, 18},
    };
    for (const Case &c : cases) {
        ImagePtr src = random_image(c.w, c.h, 7);
        ImagePtr out(pelloImageRotated(src.get(), c.degrees, pelloFilterNearest, -1));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sx, c.nw) << c.w << "x" << c.h << " at " << c.degrees;
        EXPECT_EQ(out->sy, c.nh) << c.w << "x" << c.h << " at " << c.degrees;
        // The source had no transparent index: a new entry holds the corners.
        ASSERT_EQ(out->transparent, 37);
        EXPECT_EQ(out->colorsTotal, 38);
        int mismatches = 0, on_a_boundary = 0;
        for (int x = 0; x < out->sx; x++)
            for (int y = 0; y < out->sy; y++) {
                // The angle is a parameter so that the same rule can be asked again a hair to
                // either side. The source is read only once on_picture() has returned true;
                // otherwise the answer is 37, the corner entry asserted above.
                auto want = [&](double degrees) {
                    int sx, sy;
                    return on_picture(c.w, c.h, out->sx, out->sy, degrees, x, y, sx, sy) ? int(src->pixels[sx][sy]) : 37;
                };
                if (out->pixels[x][y] == want(c.degrees))
                    continue;
                // The engine rounds sine and cosine to 15 places: a centre that
                // falls on a boundary between pixels may go either way.
                (out->pixels[x][y] == want(c.degrees + 1e-9) || out->pixels[x][y] == want(c.degrees - 1e-9))
                    ? on_a_boundary++
                    : mismatches++;
            }
        EXPECT_EQ(mismatches, 0) << c.w << "x" << c.h << " at " << c.degrees;
        // Caps the tolerance at the canvas's width plus height, so that boundary cases cannot hide
        // a result that is wrong over a larger area.
        EXPECT_LE(on_a_boundary, out->sx + out->sy);
    }
    // With a transparent index of its own the corners take it; a background
    // index wins over both.
    ImagePtr src = random_image(6, 5, 3);
    pelloImageColorTransparent(src.get(), 4);
    ImagePtr t(pelloImageRotated(src.get(), 33, pelloFilterNearest, -1));
    // The count stays at 37 because the corners reuse index 4 and no entry is added.
    EXPECT_EQ(t->colorsTotal, 37);
    EXPECT_EQ(t->pixels[0][0], 4);
    ImagePtr b(pelloImageRotated(src.get(), 33, pelloFilterNearest, 12));
    EXPECT_EQ(b->pixels[0][0], 12);
}

// Nearest is left out because it copies indexes. The other filters blend, so these checks look up
// colour and alpha through the result's own palette and do not expect source indexes to survive.
TEST(Transform, AnyAngleFilteredKeepsASolidColourAndFadesItsEdges)
{
    for (int filter : {pelloFilterBox, pelloFilterTriangle, pelloFilterLanczos3}) {
        // Nothing is drawn: the solid picture comes from the pixels being index 0, which is the
        // one colour allocated next.
        ImagePtr src = make_image(24, 16);
        pelloImageColorAllocate(src.get(), 200, 40, 90);
        src->interlace = 1;
        ImagePtr out(pelloImageRotated(src.get(), 25, filter, -1));
        ASSERT_TRUE(out) << filter;
        EXPECT_EQ(out->interlace, 1);
        ASSERT_GE(out->transparent, 0) << "the corners are clear";
        EXPECT_EQ(out->pixels[0][0], out->transparent);
        // The middle is the colour, opaque; every other entry is the colour at
        // some alpha (the edges), or clear.
        const int mid = out->pixels[out->sx / 2][out->sy / 2];
        EXPECT_EQ(pelloImageGetAlpha(out.get(), mid), 255);
        EXPECT_EQ(out->red[mid], 200);
        EXPECT_EQ(out->green[mid], 40);
        EXPECT_EQ(out->blue[mid], 90);
        int partial = 0;
        for (int i = 0; i < out->colorsTotal; i++) {
            if (i == out->transparent)
                continue;
            // Fading must show in the alpha alone. If clear surroundings were mixed into the
            // colour, edge entries would drift away from 200, 40, 90; the margin of 1 leaves room
            // for rounding.
            EXPECT_NEAR(out->red[i], 200, 1) << "filter " << filter << " entry " << i;
            EXPECT_NEAR(out->green[i], 40, 1);
            EXPECT_NEAR(out->blue[i], 90, 1);
            // The comparison adds 1 for each entry that is not fully opaque.
            partial += pelloImageGetAlpha(out.get(), i) < 255;
        }
        if (filter != pelloFilterBox) {
            EXPECT_GT(partial, 3) << "soft edges, filter " << filter;
        }
        // A background index fills the corners with its colour instead.
        pelloImageColorAllocate(src.get(), 0, 0, 255);
        ImagePtr bg(pelloImageRotated(src.get(), 25, filter, 1));
        // The corner is judged by its colour, since the blue that was index 1 in the source may
        // have another index here.
        const int corner = bg->pixels[0][0];
        EXPECT_EQ(bg->blue[corner], 255);
        EXPECT_EQ(pelloImageGetAlpha(bg.get(), corner), 255);
        // Opaque corners leave nothing clear, so no transparent index is expected.
        EXPECT_EQ(bg->transparent, -1);
    }
}

}  // namespace
