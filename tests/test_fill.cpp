// Flood fills: pelloImageFillToBorder and pelloImageFill.
#include "support/grid.h"
#include "support/heap_counter.h"
#include "tuning_p.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

using pello_test::same_pixels;
using pello_test::compare_grid;
using pello_test::image_from_rows;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::rows_of;
using pello_test::clone_image;

// ---- working memory of a call ---------------------------------------------
// This program's allocation functions count the bytes live while a measured
// call runs, so a test can bound the memory a fill takes besides the image.

using pello_heap::peak_memory_of;

namespace {

// ---- the fills as plain recursion, for small images ------------------------
// Written straight from the description of the two fills; paint() reports each
// painted point to on_paint first.
//
// Seeds may lie outside the image: pixels there read 0 (pelloImageGetPixel)
// and painting them does nothing, so on_paint only hears of points inside.
// A recursion deeper than `depth_limit` is taken to be one that never ends:
// `endless` is set and the fill unwinds at once.
struct RecursiveFill {
    pelloImage *im;
    std::function<void(int, int)> on_paint;
    int depth_limit = 20000;
    int depth = 0;
    bool endless = false;

    int get(int x, int y) const { return pelloImageGetPixel(im, x, y); }
    void paint(int x, int y, int color)
    {
        if (on_paint && pelloImageBoundsSafe(im, x, y))
            on_paint(x, y);
        pelloImageSetPixel(im, x, y, color);
    }
    // Too deep: from here on every call returns at once.
    bool too_deep()
    {
        if (depth >= depth_limit)
            endless = true;
        return endless;
    }
    // The tile repeats from the origin in every direction.
    static int wrap(int v, int n) { return (v % n + n) % n; }

    void to_border(int x, int y, int border, int color)
    {
        if (border < 0 || too_deep())
            return;
        ++depth;
        to_border_body(x, y, border, color);
        --depth;
    }
    void to_border_body(int x, int y, int border, int color)
    {
        int left = -1;
        for (int i = x; i >= 0; i--) {
            if (get(i, y) == border)
                break;
            paint(i, y, color);
            left = i;
        }
        if (left == -1)
            return;
        int right = x;
        for (int i = x + 1; i < im->sx; i++) {
            if (get(i, y) == border)
                break;
            paint(i, y, color);
            right = i;
        }
        for (int row : {y - 1, y + 1}) {
            if (row == y - 1 ? y <= 0 : y >= im->sy - 1)  // above only if y > 0, below if y < sy - 1
                continue;
            bool flag = true;
            for (int i = left; i <= right; i++) {
                int c = get(i, row);
                if (flag) {
                    if (c != border && c != color) {
                        to_border(i, row, border, color);
                        flag = false;
                    }
                } else if (c == border || c == color) {
                    flag = true;
                }
            }
        }
    }

    void fill(int x, int y, int color)
    {
        if (too_deep())
            return;
        ++depth;
        fill_body(x, y, color);
        --depth;
    }
    void fill_body(int x, int y, int color)
    {
        int old = get(x, y);
        if (color == pelloTiled) {
            const pelloImage *tile = im->tile;
            if (!tile || tile->transparent != -1)
                return;
            if (im->tileColorMap[pelloImageGetPixel(tile, wrap(x, tile->sx), wrap(y, tile->sy))] == old)
                return;
        } else if (old == color) {
            return;
        }
        int left = -1;
        for (int i = x; i >= 0; i--) {
            if (get(i, y) != old)
                break;
            paint(i, y, color);
            left = i;
        }
        if (left == -1)
            return;
        int right = x;
        for (int i = x + 1; i < im->sx; i++) {
            if (get(i, y) != old)
                break;
            paint(i, y, color);
            right = i;
        }
        for (int row : {y - 1, y + 1}) {
            if (row == y - 1 ? y <= 0 : y >= im->sy - 1)  // above only if y > 0, below if y < sy - 1
                continue;
            bool flag = true;
            for (int i = left; i <= right; i++) {
                int c = get(i, row);
                if (flag && c == old) {
                    fill(i, row, color);
                    flag = false;
                } else if (!flag && c != old) {
                    flag = true;
                }
            }
        }
    }
};

ImagePtr random_image(std::mt19937 &rng, int max_w, int max_h, int colours)
{
    int w = std::uniform_int_distribution<int>(1, max_w)(rng);
    int h = std::uniform_int_distribution<int>(1, max_h)(rng);
    ImagePtr im = make_image(w, h);
    std::uniform_int_distribution<int> colour(0, colours - 1);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(colour(rng));
    return im;
}

// Palette slot i of im gets the colour (i * 10, 0, 0), for i below n.
void grey_palette(pelloImage *im, int n)
{
    for (int i = 0; i < n; i++)
        pelloImageColorAllocate(im, i * 10, 0, 0);
}

// The 4-connected pixels around (x, y) for which belongs(index) holds,
// painted with color: the region a fill covers when nothing in the way
// already has the fill colour.
void flood_region(pelloImage *im, int x, int y, int color, const std::function<bool(int)> &belongs)
{
    std::vector<char> seen(static_cast<std::size_t>(im->sx * im->sy), 0);
    std::vector<std::pair<int, int>> todo{{x, y}};
    while (!todo.empty()) {
        auto [px, py] = todo.back();
        todo.pop_back();
        if (!pelloImageBoundsSafe(im, px, py) || seen[px * im->sy + py] ||
            !belongs(im->pixels[px][py]))
            continue;
        seen[px * im->sy + py] = 1;
        todo.insert(todo.end(), {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}});
    }
    for (int px = 0; px < im->sx; px++)
        for (int py = 0; py < im->sy; py++)
            if (seen[px * im->sy + py])
                pelloImageSetPixel(im, px, py, color);
}

}  // namespace

// ---- worked examples ---------------------------------------------------------

enum class Op { ToBorder, Fill };

struct Example {
    const char *name;
    std::vector<std::string> rows;
    Op op;
    int x, y, border, color;
    std::vector<std::string> want;
};

TEST(Fill, WorkedExamples)
{
    const std::vector<std::string> ring = {"00000", "01110", "01010", "01110"};
    const Example examples[] = {
        {"inside the ring", ring, Op::ToBorder, 2, 2, 1, 3, {"00000", "01110", "01310", "01110"}},
        {"outside the ring", ring, Op::ToBorder, 0, 0, 1, 3, {"33333", "31113", "31013", "31113"}},
        {"seed on the border", ring, Op::ToBorder, 1, 1, 1, 3, ring},
        {"negative border", ring, Op::ToBorder, 0, 0, -1, 3, ring},
        {"fill colour in the wall stops the spread", {"00000", "11311", "00000"}, Op::ToBorder, 0,
         0, 1, 3, {"33333", "11311", "00000"}},
        {"border above 255 matches no pixel", ring, Op::ToBorder, 0, 0, 257, 3,
         {"33333", "33333", "33333", "33333"}},
        {"colour 300 paints and recognises 44", {"0 0 0", "0 44 0", "0 0 0"}, Op::ToBorder, 0, 0,
         1, 300, {"44 44 44", "44 44 44", "44 44 44"}},
        {"diagonal neighbours do not connect", {"0010", "0101", "0010"}, Op::Fill, 0, 0, 0, 2,
         {"2210", "2101", "2210"}},
        {"fill with the seed's own colour", ring, Op::Fill, 0, 0, 0, 0, ring},
        {"colour 300 over 44 is the same colour", {"0 44", "44 44"}, Op::Fill, 1, 1, 0, 300,
         {"0 44", "44 44"}},
        {"colour -1 paints 255", {"00", "10"}, Op::Fill, 0, 0, 0, -1, {"255 255", "1 255"}},
        {"pelloTransparent as a colour paints 250", {"01"}, Op::Fill, 0, 0, 0, pelloTransparent,
         {"250 1"}},
    };
    for (const Example &e : examples) {
        ImagePtr im = image_from_rows(e.rows);
        if (e.op == Op::ToBorder)
            pelloImageFillToBorder(im.get(), e.x, e.y, e.border, e.color);
        else
            pelloImageFill(im.get(), e.x, e.y, e.color);
        EXPECT_TRUE(compare_grid(im.get(), e.want)) << e.name;
    }
}

// Every seed of each scenario against a simple flood of the seed's region.
TEST(Fill, ScenariosTimesSeedsCoverTheRegion)
{
    const std::vector<std::vector<std::string>> scenarios = {
        {"0000000", "0111110", "0100010", "0101010", "0100010", "0111110", "0000000"},
        {"0010100", "0110110", "0000000", "1111011", "0001000"},
        {"0120", "1201", "2012", "0120", "1201"},
        {"0"},
        {"0101010"},
        {"0", "1", "0", "0"},
    };
    for (std::size_t s = 0; s < scenarios.size(); s++) {
        ImagePtr base = image_from_rows(scenarios[s]);
        for (int x = 0; x < base->sx; x++)
            for (int y = 0; y < base->sy; y++) {
                for (int border : {0, 1, 2}) {
                    ImagePtr got = clone_image(base.get());
                    ImagePtr want = clone_image(base.get());
                    pelloImageFillToBorder(got.get(), x, y, border, 9);
                    flood_region(want.get(), x, y, 9, [border](int c) { return c != border; });
                    ASSERT_TRUE(same_pixels(want.get(), got.get()))
                        << "FillToBorder scenario " << s << " seed " << x << "," << y << " border "
                        << border;
                }
                ImagePtr got = clone_image(base.get());
                ImagePtr want = clone_image(base.get());
                int old = base->pixels[x][y];
                pelloImageFill(got.get(), x, y, 9);
                flood_region(want.get(), x, y, 9, [old](int c) { return c == old; });
                ASSERT_TRUE(same_pixels(want.get(), got.get()))
                    << "Fill scenario " << s << " seed " << x << "," << y;
            }
    }
}

// The fills against the plain recursion on random pictures in which the fill
// colour already occurs, so that the outcome depends on the order of visits.
TEST(Fill, MatchesTheRecursiveFillOnRandomPictures)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; round++) {
        ImagePtr base = random_image(rng, 11, 9, 4);
        for (int x = 0; x < base->sx; x++)
            for (int y = 0; y < base->sy; y++) {
                int border = round % 4;
                int color = (round / 4) % 4;
                ImagePtr want = clone_image(base.get());
                ImagePtr got = clone_image(base.get());
                RecursiveFill{want.get(), {}}.to_border(x, y, border, color);
                pelloImageFillToBorder(got.get(), x, y, border, color);
                ASSERT_TRUE(same_pixels(want.get(), got.get()))
                    << "FillToBorder round " << round << " seed " << x << "," << y << "\n"
                    << rows_of(base.get());
                want = clone_image(base.get());
                got = clone_image(base.get());
                RecursiveFill{want.get(), {}}.fill(x, y, color);
                pelloImageFill(got.get(), x, y, color);
                ASSERT_TRUE(same_pixels(want.get(), got.get()))
                    << "Fill round " << round << " seed " << x << "," << y;
            }
    }
}

// Larger pictures of blobs and walls, where runs are long across and down and
// regions wind around each other: pelloImageFill lays its runs down the
// columns, and must still paint what the row-by-row recursion paints;
// pelloImageFillToBorder keeps the rows.
TEST(Fill, MatchesTheRecursiveFillOnLargerPictures)
{
    std::mt19937 rng(5150);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 60; round++) {
        const int w = pick(1, 60), h = pick(1, 60);
        ImagePtr base = make_image(w, h);
        // Rectangles of random colours over one another, then stray pixels.
        for (int n = pick(1, 25); n > 0; n--) {
            const int x0 = pick(0, w - 1), y0 = pick(0, h - 1);
            const int x1 = std::min(w - 1, x0 + pick(0, 30)), y1 = std::min(h - 1, y0 + pick(0, 30));
            const int c = pick(0, 3);
            for (int x = x0; x <= x1; x++)
                for (int y = y0; y <= y1; y++)
                    base->pixels[x][y] = static_cast<unsigned char>(c);
        }
        for (int n = w * h / 20; n > 0; n--)
            base->pixels[pick(0, w - 1)][pick(0, h - 1)] = static_cast<unsigned char>(pick(0, 3));
        for (int seed = 0; seed < 8; seed++) {
            const int x = pick(0, w - 1), y = pick(0, h - 1), color = pick(0, 3);
            ImagePtr want = clone_image(base.get());
            ImagePtr got = clone_image(base.get());
            RecursiveFill{want.get(), {}}.fill(x, y, color);
            pelloImageFill(got.get(), x, y, color);
            ASSERT_TRUE(same_pixels(want.get(), got.get()))
                << "Fill round " << round << " seed " << x << "," << y << " colour " << color;
            want = clone_image(base.get());
            got = clone_image(base.get());
            RecursiveFill{want.get(), {}}.to_border(x, y, 1, color);
            pelloImageFillToBorder(got.get(), x, y, 1, color);
            ASSERT_TRUE(same_pixels(want.get(), got.get()))
                << "FillToBorder round " << round << " seed " << x << "," << y << " colour " << color;
        }
    }
}

// With the tile, which pixels are painted depends on the order of visits: a
// fill that starts where the tile colour equals the old colour does nothing.
TEST(Fill, TiledFillMatchesTheRecursiveFill)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 400; round++) {
        ImagePtr base = random_image(rng, 10, 8, 3);
        grey_palette(base.get(), 4);
        ImagePtr tile = random_image(rng, 3, 3, 3);
        grey_palette(tile.get(), 3);  // tile index i stands for image index i
        const bool self_tile = round % 10 == 0;  // the image tiles itself
        for (int x = 0; x < base->sx; x++)
            for (int y = 0; y < base->sy; y++) {
                ImagePtr want = clone_image(base.get());
                ImagePtr got = clone_image(base.get());
                pelloImageSetTile(want.get(), self_tile ? want.get() : tile.get());
                pelloImageSetTile(got.get(), self_tile ? got.get() : tile.get());
                RecursiveFill{want.get(), {}}.fill(x, y, pelloTiled);
                pelloImageFill(got.get(), x, y, pelloTiled);
                ASSERT_TRUE(same_pixels(want.get(), got.get()))
                    << "round " << round << " seed " << x << "," << y << "\nimage:\n"
                    << rows_of(base.get()) << "tile:\n" << rows_of(tile.get());
            }
    }
}

TEST(Fill, TiledFillExamples)
{
    ImagePtr tile = image_from_rows({"12", "21"});
    grey_palette(tile.get(), 3);
    struct Case {
        const char *name;
        std::vector<std::string> rows;
        int x, y;
        int tile_transparent;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a checkered tile over an open region", {"0000", "0000", "0300"}, 0, 0, -1,
         {"1212", "2121", "1312"}},
        // Pixels whose tile colour is the old colour stay; the fill still
        // passes them along the run.
        {"tile colour equal to the old colour", {"1111", "1111"}, 1, 0, -1, {"1212", "2121"}},
        {"seed whose tile colour is the old colour", {"1111", "1111"}, 0, 0, -1,
         {"1111", "1111"}},
        {"tile with a transparent colour is refused", {"0000", "0000"}, 0, 0, 2,
         {"0000", "0000"}},
    };
    for (const Case &c : cases) {
        ImagePtr im = image_from_rows(c.rows);
        grey_palette(im.get(), 4);
        tile->transparent = c.tile_transparent;
        pelloImageSetTile(im.get(), tile.get());
        pelloImageFill(im.get(), c.x, c.y, pelloTiled);
        EXPECT_TRUE(compare_grid(im.get(), c.want)) << c.name;
    }
}

// ---- order of painting ---------------------------------------------------------

// A styled fill paints each pixel of the region once, in the order of the
// scan-line fill, so a style of distinct entries writes that order into the
// picture: the seed's run leftward, then rightward, then the row above, then
// the row below.
TEST(FillOrder, StyledFillShowsTheOrderOfVisits)
{
    ImagePtr im = make_image(4, 3);
    std::vector<int> style;
    for (int i = 1; i <= 20; i++)
        style.push_back(i);
    pelloImageSetStyle(im.get(), style.data(), static_cast<int>(style.size()));
    pelloImageFill(im.get(), 1, 1, pelloStyled);
    EXPECT_TRUE(compare_grid(im.get(), {"5 6 7 8", "2 1 3 4", "9 10 11 12"}));
    EXPECT_EQ(im->stylePos, 12);  // one entry per pixel of the region
}

// The same on random pictures, against the order in which the recursion first
// paints each pixel with a colour that does not occur in them.
TEST(FillOrder, StyledFillsFollowTheRecursiveOrder)
{
    std::mt19937 rng(5);
    std::vector<int> style;
    for (int i = 0; i < 200; i++)
        style.push_back(20 + i);
    for (int round = 0; round < 200; round++) {
        ImagePtr base = random_image(rng, 12, 10, 3);
        int x = std::uniform_int_distribution<int>(0, base->sx - 1)(rng);
        int y = std::uniform_int_distribution<int>(0, base->sy - 1)(rng);
        for (Op op : {Op::ToBorder, Op::Fill}) {
            ImagePtr want = clone_image(base.get());
            std::vector<char> painted(static_cast<std::size_t>(base->sx * base->sy), 0);
            int next = 20;
            ImagePtr order = clone_image(base.get());  // the recursion paints in here
            RecursiveFill ref{order.get(), [&](int px, int py) {
                                  if (!painted[px * base->sy + py]) {
                                      painted[px * base->sy + py] = 1;
                                      want->pixels[px][py] = static_cast<unsigned char>(next++);
                                  }
                              }};
            ImagePtr got = clone_image(base.get());
            pelloImageSetStyle(got.get(), style.data(), static_cast<int>(style.size()));
            if (op == Op::ToBorder) {
                ref.to_border(x, y, 1, 19);
                pelloImageFillToBorder(got.get(), x, y, 1, pelloStyled);
            } else {
                ref.fill(x, y, 19);
                pelloImageFill(got.get(), x, y, pelloStyled);
            }
            ASSERT_TRUE(same_pixels(want.get(), got.get()))
                << (op == Op::ToBorder ? "FillToBorder" : "Fill") << " round " << round
                << " seed " << x << "," << y << "\n"
                << rows_of(base.get());
        }
    }
}

// ---- brushes, tiles and styles: the region is taken before painting ---------

TEST(FillSpecial, BrushIsStampedOnEveryPixelOfTheRegion)
{
    ImagePtr brush = image_from_rows({"444", "444", "444"});
    grey_palette(brush.get(), 5);
    // The 3 x 3 brush reaches one pixel past the region, over its walls; the
    // fill itself keeps to the region the picture had when it began.
    ImagePtr im = image_from_rows({"0010000", "0010000", "0010000", "0011111", "0000000"});
    grey_palette(im.get(), 5);
    pelloImageSetBrush(im.get(), brush.get());
    pelloImageFill(im.get(), 6, 0, pelloBrushed);
    EXPECT_TRUE(compare_grid(im.get(), {"0044444", "0044444", "0044444", "0044444", "0000000"}));

    // A brush of the border colour turns what it covers into border, yet the
    // whole region is still filled.
    ImagePtr border_brush = image_from_rows({"1"});
    grey_palette(border_brush.get(), 2);
    ImagePtr ring = image_from_rows({"00000", "01110", "01010", "01110"});
    grey_palette(ring.get(), 2);
    pelloImageSetBrush(ring.get(), border_brush.get());
    pelloImageFillToBorder(ring.get(), 0, 0, 1, pelloBrushed);
    EXPECT_TRUE(compare_grid(ring.get(), {"11111", "11111", "11011", "11111"}));
}

TEST(FillSpecial, TileFillToBorderPaintsTheRegionWithTheTile)
{
    ImagePtr tile = image_from_rows({"23"});
    grey_palette(tile.get(), 4);
    ImagePtr im = image_from_rows({"00000", "01110", "01010", "01110"});
    grey_palette(im.get(), 4);
    pelloImageSetTile(im.get(), tile.get());
    pelloImageFillToBorder(im.get(), 0, 0, 1, pelloTiled);
    EXPECT_TRUE(compare_grid(im.get(), {"23232", "21112", "21012", "21112"}));
    // With a transparent tile colour those pixels keep theirs.
    tile->transparent = 3;
    ImagePtr again = image_from_rows({"00000", "01110", "01010", "01110"});
    grey_palette(again.get(), 4);
    pelloImageSetTile(again.get(), tile.get());
    pelloImageFillToBorder(again.get(), 0, 0, 1, pelloTiled);
    EXPECT_TRUE(compare_grid(again.get(), {"20202", "21112", "21012", "21112"}));
}

TEST(FillSpecial, StyledBrushStampsWhereTheStyleSaysSo)
{
    ImagePtr brush = image_from_rows({"3"});
    grey_palette(brush.get(), 4);
    ImagePtr im = make_image(5, 1);
    grey_palette(im.get(), 4);
    pelloImageSetBrush(im.get(), brush.get());
    const int style[] = {1, 0};
    pelloImageSetStyle(im.get(), style, 2);
    pelloImageFill(im.get(), 2, 0, pelloStyledBrushed);
    // Visits 2, 1, 0, 3, 4: entries 1, 0, 1, 0, 1.
    EXPECT_TRUE(compare_grid(im.get(), {"30303"}));
}

TEST(FillSpecial, MissingStateOrEmptyTilePaintsNothing)
{
    ImagePtr empty_tile = make_image(0, 3);
    ImagePtr negative_tile = make_image(2, -2);
    const int style[] = {1, 2};
    for (int color : {pelloStyled, pelloBrushed, pelloStyledBrushed, pelloTiled}) {
        for (const pelloImage *tile : {static_cast<const pelloImage *>(nullptr),
                                       static_cast<const pelloImage *>(empty_tile.get()),
                                       static_cast<const pelloImage *>(negative_tile.get())}) {
            ImagePtr im = image_from_rows({"000", "010", "000"});
            im->tile = const_cast<pelloImage *>(tile);
            pelloImageFill(im.get(), 0, 0, color);
            pelloImageFillToBorder(im.get(), 0, 0, 1, color);
            EXPECT_TRUE(compare_grid(im.get(), {"000", "010", "000"})) << "colour " << color;
            EXPECT_EQ(im->stylePos, 0);
        }
    }
    // A style without a brush still moves on, one entry per pixel.
    ImagePtr im = make_image(3, 1);
    pelloImageSetStyle(im.get(), style, 2);
    pelloImageFill(im.get(), 0, 0, pelloStyledBrushed);
    EXPECT_TRUE(compare_grid(im.get(), {"000"}));
    EXPECT_EQ(im->stylePos, 1);
}

// ---- seeds outside, images without pixels ---------------------------------------
//
// The seed is not tested against the image: outside, pixels read 0 and are
// never painted. A seed on a row above or below the image runs along that row
// and its scan enters the next row, and so on into the image; a seed at or
// right of the last column runs leftward into the image. Each is compared with
// the plain recursion; where that recursion never ends, nothing is painted.

TEST(FillOutside, WorkedExamples)
{
    // Two regions of 0 touch row 0; the one in the middle does not.
    const std::vector<std::string> rows = {"00100", "11101", "01010", "00000"};
    const Example examples[] = {
        {"from the row above: the regions of 0 that touch row 0", rows, Op::Fill, 2, -1, 0, 7,
         {"77177", "11171", "01010", "00000"}},
        {"from far above: the same", rows, Op::Fill, 4, INT_MIN, 0, 7, {"77177", "11171", "01010", "00000"}},
        {"from the row below: those that touch row 3", rows, Op::Fill, 0, 4, 0, 7,
         {"00100", "11101", "71717", "77777"}},
        {"left of the image: no run, nothing", rows, Op::Fill, -1, -1, 0, 7, rows},
        {"fill colour 0 over outside 0: nothing", rows, Op::Fill, 2, -1, 0, 0, rows},
        {"to the border from below: upward from the bottom row", rows, Op::ToBorder, 1, 4, 1, 3,
         {"00100", "11101", "31313", "33333"}},
        {"to the border from far below", rows, Op::ToBorder, 1, INT_MAX, 1, 3,
         {"00100", "11101", "31313", "33333"}},
        {"border 0 stops the outside run at once", rows, Op::ToBorder, 1, -1, 0, 3, rows},
        // Outside rows read 0, the colour's index: the scan of the next
        // outside row never starts a fill, but the row next to the image
        // scans the image directly.
        {"colour 0 from the row above", {"222", "111"}, Op::ToBorder, 0, -1, 1, 0, {"000", "111"}},
        {"colour 0 from two rows above", {"222", "111"}, Op::ToBorder, 0, -2, 1, 0, {"222", "111"}},
        // One row only: the fill from column 3 runs leftward and has no
        // neighbouring row to come back from.
        {"right of a one-row image", {"0010"}, Op::Fill, 9, 0, 0, 5, {"0015"}},
        {"right of a one-row image, to the border", {"0010"}, Op::ToBorder, 4, 0, 1, 5, {"0015"}},
        // Two rows: the fill from (2, 0) paints row 0, its scan of row 1
        // starts a fill at column 1 and so none at column 2, and it ends.
        {"right of the image, ending", {"00", "10"}, Op::ToBorder, 2, 0, 1, 3, {"33", "13"}},
        // Here the scan of row 1 starts its fill at column 0, which paints
        // (1, 1) too; the flag is set again at column 2, and the fills at
        // column 2 of rows 0 and 1 start each other for ever.
        {"right of the image, never ending", {"00", "00"}, Op::ToBorder, 2, 0, 1, 3, {"00", "00"}},
        // The scan of row 1 reaches column 2 with its flag set (pixel (1, 1)
        // is border), starts a fill there, whose scan starts one at (2, 0)
        // again: it never ends.
        {"right of the image, never ending", {"00", "01"}, Op::ToBorder, 2, 0, 1, 3, {"00", "01"}},
    };
    for (const Example &e : examples) {
        ImagePtr im = image_from_rows(e.rows);
        ImagePtr ref = image_from_rows(e.rows);
        const bool far = e.y == INT_MIN || e.y == INT_MAX;
        RecursiveFill r{ref.get(), {}};
        // A far seed behaves as one a few rows out: every outside row repeats.
        const int ref_y = e.y == INT_MIN ? -3 : e.y == INT_MAX ? im->sy + 2 : e.y;
        if (e.op == Op::ToBorder) {
            pelloImageFillToBorder(im.get(), e.x, e.y, e.border, e.color);
            r.to_border(e.x, ref_y, e.border, e.color);
        } else {
            pelloImageFill(im.get(), e.x, e.y, e.color);
            r.fill(e.x, ref_y, e.color);
        }
        EXPECT_TRUE(compare_grid(im.get(), e.want)) << e.name;
        if (r.endless)
            EXPECT_TRUE(compare_grid(im.get(), e.rows)) << e.name << ": the recursion never ends";
        else
            EXPECT_TRUE(same_pixels(ref.get(), im.get())) << e.name << (far ? " (far seed)" : "");
    }
}

namespace {

// Outside seeds for a w x h picture: rows -1, -7, h, h + 3 and far ones, at
// columns left of, inside and right of the image; and seeds right of the last
// column on rows of the image. `near_y` is the row the plain recursion takes
// for a far seed: one more outside row than a tile period, which repeats what
// every further row does.
struct OutsideSeed {
    int x, y, near_y;
    int near_x;  // and the column for a far one, right of the image
};

// The tile's test at a seed depends on its column modulo the tile width and
// its row modulo the tile height (`period`), so a far seed's stand-in keeps
// both remainders.
std::vector<OutsideSeed> outside_seeds(int w, int h, int period, int xperiod, std::mt19937 &rng)
{
    // The row at or beyond `from` (going away from the image, by `step`) that
    // is congruent to `far` modulo the period.
    auto congruent = [period](long long far, long long from, int step) {
        const long long k = (step < 0 ? from - far : far - from) / period;
        return static_cast<int>(far - step * period * k);
    };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<OutsideSeed> seeds;
    const int rows[] = {-1, -7, h, h + 3};
    for (int y : rows)
        for (int x : {-1, 0, pick(0, w - 1), w - 1, w, w + 2})
            seeds.push_back({x, y, y, x});
    const int far_x = w + (INT_MAX - w) % xperiod;  // stands in for INT_MAX
    for (int x : {pick(0, w - 1), w, INT_MAX}) {
        const int near_x = x == INT_MAX ? far_x : x;
        seeds.push_back({x, INT_MIN, congruent(INT_MIN, -1 - period, -1), near_x});
        seeds.push_back({x, INT_MAX, congruent(INT_MAX, h + period, 1), near_x});
        seeds.push_back({x, -1, -1, near_x});
    }
    for (int y = 0; y < h; y++) {
        const int x = pick(w, w + 3);
        seeds.push_back({x, y, y, x});
        seeds.push_back({INT_MAX, y, y, far_x});
    }
    return seeds;
}

// The plain recursion of `op` from `seed` on a copy of base (its state as set
// up by `prepare`): the picture it leaves, or base itself when it never ends.
ImagePtr reference_fill(const pelloImage *base, Op op, const OutsideSeed &seed, int border, int color,
                        const std::function<void(pelloImage *)> &prepare,
                        std::function<void(int, int)> on_paint = {})
{
    ImagePtr want = clone_image(base);
    prepare(want.get());
    RecursiveFill r{want.get(), std::move(on_paint)};
    r.depth_limit = 4000;
    if (op == Op::ToBorder)
        r.to_border(seed.near_x, seed.near_y, border, color);
    else
        r.fill(seed.near_x, seed.near_y, color);
    return r.endless ? clone_image(base) : std::move(want);
}

}  // namespace

TEST(FillOutside, MatchesTheRecursiveFillOnRandomPictures)
{
    std::mt19937 rng(1010);
    const auto none = [](pelloImage *) {};
    for (int round = 0; round < 250; round++) {
        ImagePtr base = random_image(rng, 7, 6, 3);
        for (const OutsideSeed &seed : outside_seeds(base->sx, base->sy, 1, 1, rng)) {
            const int border = std::uniform_int_distribution<int>(0, 2)(rng);
            const int color = std::uniform_int_distribution<int>(0, 3)(rng);
            for (Op op : {Op::ToBorder, Op::Fill}) {
                ImagePtr want = reference_fill(base.get(), op, seed, border, color, none);
                ImagePtr got = clone_image(base.get());
                if (op == Op::ToBorder)
                    pelloImageFillToBorder(got.get(), seed.x, seed.y, border, color);
                else
                    pelloImageFill(got.get(), seed.x, seed.y, color);
                ASSERT_TRUE(same_pixels(want.get(), got.get()))
                    << (op == Op::ToBorder ? "FillToBorder" : "Fill") << " round " << round << " seed "
                    << seed.x << "," << seed.y << " border " << border << " colour " << color << "\n"
                    << rows_of(base.get());
            }
        }
    }
}

// With the tile, each fill of the chain outside tests the tile colour at its
// own seed: a tile whose column 0 holds the old colour (here 0) in some row
// stops the chain there, and which rows those are repeats every tile height.
TEST(FillOutside, TiledFillMatchesTheRecursiveFill)
{
    std::mt19937 rng(2020);
    for (int round = 0; round < 300; round++) {
        ImagePtr base = random_image(rng, 7, 6, 3);
        grey_palette(base.get(), 4);
        ImagePtr tile = random_image(rng, 3, 4, 3);
        grey_palette(tile.get(), 3);  // tile index i stands for image index i
        const auto prepare = [&](pelloImage *im) { pelloImageSetTile(im, tile.get()); };
        for (const OutsideSeed &seed : outside_seeds(base->sx, base->sy, tile->sy, tile->sx, rng)) {
            ImagePtr want = reference_fill(base.get(), Op::Fill, seed, 0, pelloTiled, prepare);
            ImagePtr got = clone_image(base.get());
            prepare(got.get());
            pelloImageFill(got.get(), seed.x, seed.y, pelloTiled);
            ASSERT_TRUE(same_pixels(want.get(), got.get()))
                << "round " << round << " seed " << seed.x << "," << seed.y << "\nimage:\n"
                << rows_of(base.get()) << "tile:\n" << rows_of(tile.get());
        }
    }
}

// A styled fill paints each pixel of the image once, in the order in which the
// recursion first paints it; points outside take no style entry.
TEST(FillOutside, StyledFillsFollowTheRecursiveOrder)
{
    std::mt19937 rng(3030);
    std::vector<int> style;
    for (int i = 0; i < 200; i++)
        style.push_back(20 + i);
    const auto none = [](pelloImage *) {};
    for (int round = 0; round < 150; round++) {
        ImagePtr base = random_image(rng, 7, 6, 3);
        for (const OutsideSeed &seed : outside_seeds(base->sx, base->sy, 1, 1, rng))
            for (Op op : {Op::ToBorder, Op::Fill}) {
                // The order of first paints, recorded as the style would show it.
                ImagePtr order = clone_image(base.get());
                std::vector<char> painted(static_cast<std::size_t>(base->sx * base->sy), 0);
                int next = 20;
                const auto on_paint = [&](int px, int py) {
                    if (!painted[static_cast<std::size_t>(px * base->sy + py)]) {
                        painted[static_cast<std::size_t>(px * base->sy + py)] = 1;
                        order->pixels[px][py] = static_cast<unsigned char>(next++);
                    }
                };
                ImagePtr ran = reference_fill(base.get(), op, seed, 1, 19, none, on_paint);
                const bool endless = same_pixels(ran.get(), base.get()) && next > 20;
                ImagePtr got = clone_image(base.get());
                pelloImageSetStyle(got.get(), style.data(), static_cast<int>(style.size()));
                if (op == Op::ToBorder)
                    pelloImageFillToBorder(got.get(), seed.x, seed.y, 1, pelloStyled);
                else
                    pelloImageFill(got.get(), seed.x, seed.y, pelloStyled);
                const pelloImage *want = endless ? base.get() : order.get();
                ASSERT_TRUE(same_pixels(want, got.get()))
                    << (op == Op::ToBorder ? "FillToBorder" : "Fill") << " round " << round << " seed "
                    << seed.x << "," << seed.y << "\n"
                    << rows_of(base.get());
                EXPECT_EQ(got->stylePos, endless ? 0 : next - 20);
            }
    }
}

// The chain of fills outside the image is decided, not walked: a seed 2^31
// rows away costs the work of one a tile period away. The engine counts its
// steps outside the image (rows looked at, fills started at the column right
// of the image).
TEST(FillOutside, AFarSeedCostsNoMoreWorkThanANearOne)
{
    ImagePtr tile = image_from_rows({"1", "2", "1", "2", "1"});
    grey_palette(tile.get(), 3);
    struct Fill {
        const char *name;
        std::function<void(pelloImage *, int y)> run;
        int period;
    };
    const Fill fills[] = {
        {"fill", [](pelloImage *im, int y) { pelloImageFill(im, 3, y, 2); }, 1},
        {"fillToBorder", [](pelloImage *im, int y) { pelloImageFillToBorder(im, 3, y, 1, 2); }, 1},
        {"tiled fill", [](pelloImage *im, int y) { pelloImageFill(im, 3, y, pelloTiled); }, 5},
        {"styled fill", [](pelloImage *im, int y) { pelloImageFill(im, 3, y, pelloStyled); }, 1},
    };
    for (const Fill &f : fills) {
        auto steps = [&](int y) {
            ImagePtr im = image_from_rows({"00000", "01110", "00000"});
            grey_palette(im.get(), 3);
            pelloImageSetTile(im.get(), tile.get());
            const int style[] = {2, 1};
            pelloImageSetStyle(im.get(), style, 2);
            const unsigned long long before = pello_tuning.fill_outside_steps;
            f.run(im.get(), y);
            EXPECT_EQ(im->pixels[0][0], f.period == 5 ? 1 : 2) << f.name << " from row " << y;
            return pello_tuning.fill_outside_steps - before;
        };
        const unsigned long long near = steps(-1 - f.period - 1);
        EXPECT_LE(near, static_cast<unsigned long long>(f.period)) << f.name;
        EXPECT_EQ(steps(INT_MIN), near) << f.name;
        EXPECT_EQ(steps(INT_MAX), near) << f.name;
        EXPECT_EQ(steps(-1), 0u) << f.name;
    }
}

TEST(FillOutside, ImagesWithoutPixelsAndLeftOfTheImage)
{
    const std::vector<std::string> rows = {"0000", "0110", "0000"};
    ImagePtr tile = image_from_rows({"2"});
    for (int x : {-1, -5, INT_MIN})
        for (int y : {-1, 0, 1, 3, INT_MIN, INT_MAX})
            for (int color : {3, 0, 300, pelloTiled, pelloStyled}) {
                ImagePtr im = image_from_rows(rows);
                pelloImageSetTile(im.get(), tile.get());
                const int style[] = {5};
                pelloImageSetStyle(im.get(), style, 1);
                pelloImageFillToBorder(im.get(), x, y, 1, color);
                pelloImageFill(im.get(), x, y, color);
                EXPECT_TRUE(compare_grid(im.get(), rows)) << "seed " << x << "," << y << " colour " << color;
                EXPECT_EQ(im->stylePos, 0);
            }
    for (auto size : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 3}, std::pair{-2, 4}})
        for (int y : {-1, 0, 5, INT_MIN}) {
            ImagePtr im = make_image(size.first, size.second);
            const int style[] = {5};
            pelloImageSetStyle(im.get(), style, 1);
            pelloImageFillToBorder(im.get(), 0, y, 1, 2);
            pelloImageFill(im.get(), 0, y, 2);
            pelloImageFill(im.get(), 0, y, pelloStyled);
            EXPECT_EQ(im->stylePos, 0);
        }
}

// ---- big and deep regions --------------------------------------------------------

namespace {

// A corridor one pixel wide winding through a w x h picture: corridors of 0
// on the even columns (rows when across), walls of 1 between them, open at the
// bottom and the top in turn.
ImagePtr serpentine(int w, int h, bool across)
{
    ImagePtr im = make_image(w, h);
    int lanes = across ? h : w;
    int length = across ? w : h;
    for (int lane = 1; lane < lanes; lane += 2)
        for (int i = 0; i < length; i++) {
            int gap = (lane % 4 == 1) ? length - 1 : 0;
            if (i == gap)
                continue;
            if (across)
                im->pixels[i][lane] = 1;
            else
                im->pixels[lane][i] = 1;
        }
    return im;
}

// Every pixel of im is `painted` or, when it was 1, still 1.
::testing::AssertionResult all_filled(const pelloImage *im, int painted)
{
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            if (im->pixels[x][y] != painted && im->pixels[x][y] != 1)
                return ::testing::AssertionFailure()
                       << "(" << x << ", " << y << ") holds " << int{im->pixels[x][y]};
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(FillDeep, OpenRegionOf4000By4000)
{
    ImagePtr im = make_image(4000, 4000);
    long long peak = peak_memory_of([&] { pelloImageFillToBorder(im.get(), 1234, 2345, 1, 2); });
    EXPECT_TRUE(all_filled(im.get(), 2));
    EXPECT_LT(peak, 4000LL * 4000 / 100) << "working memory of the fill";
}

TEST(FillDeep, SerpentineCorridorsOf2000By2000)
{
    for (bool across : {false, true}) {
        ImagePtr im = serpentine(2000, 2000, across);
        long long peak = peak_memory_of([&] { pelloImageFill(im.get(), 0, 0, 2); });
        EXPECT_TRUE(all_filled(im.get(), 2)) << (across ? "across" : "down");
        EXPECT_LT(peak, 2000LL * 2000 / 100) << "working memory, " << (across ? "across" : "down");

        // And from the far end of the corridor, filling to the border.
        im = serpentine(2000, 2000, across);
        peak = peak_memory_of([&] { pelloImageFillToBorder(im.get(), 1998, 1998, 1, 3); });
        EXPECT_TRUE(all_filled(im.get(), 3)) << (across ? "across" : "down");
        EXPECT_LT(peak, 2000LL * 2000 / 100) << "working memory, " << (across ? "across" : "down");
    }
}
