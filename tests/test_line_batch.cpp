// Lines drawn many at a time: pelloImageLines and the lines gathered by
// pelloImageLineLater, drawn by pelloImageFlush on column stripes by several
// threads. Each is checked against the same lines drawn one by one by
// pelloImageLine (whose palette walk test_draw.cpp checks against the point
// walk), at one thread and at several (pelloSetThreads).
#include "line_batch_p.h"
#include "support/grid.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using pello_test::ImagePtr;
using pello_test::make_image;

// At most n threads for the life of the object, and stripes as narrow and
// as short as they come, so that small batches are cut as large ones are.
class forced_threads {
public:
    explicit forced_threads(int n)
        : limit_(pelloThreads()), points_(pello_tuning.stripe_points), columns_(pello_tuning.stripe_columns)
    {
        pelloSetThreads(n);
        pello_tuning.stripe_points = 1;
        pello_tuning.stripe_columns = 1;
    }
    ~forced_threads()
    {
        pelloSetThreads(limit_);
        pello_tuning.stripe_points = points_;
        pello_tuning.stripe_columns = columns_;
    }
    forced_threads(const forced_threads &) = delete;
    forced_threads &operator=(const forced_threads &) = delete;

private:
    int limit_;
    std::int64_t points_;
    int columns_;
};

constexpr auto same_picture = pello_test::same_pixels;

struct line {
    int x1, y1, x2, y2, color;
};

// Lines with ends up to `margin` beyond the image on every side, a quarter of
// them short (down to one point), in colours 1-250 so that later lines cover
// earlier ones in other colours.
std::vector<line> random_lines(std::mt19937 &rng, int w, int h, int margin, int n)
{
    std::uniform_int_distribution<int> x(-margin, w - 1 + margin), y(-margin, h - 1 + margin), c(1, 250),
        len(0, 3);
    std::vector<line> out;
    for (int i = 0; i < n; i++) {
        const int x1 = x(rng), y1 = y(rng);
        const bool shorty = len(rng) == 0;
        const int x2 = shorty ? x1 + len(rng) - 1 : x(rng);
        const int y2 = shorty ? y1 + len(rng) - 1 : y(rng);
        out.push_back({x1, y1, x2, y2, c(rng)});
    }
    return out;
}

ImagePtr drawn_one_by_one(int w, int h, const std::vector<line> &lines, const int *clip)
{
    ImagePtr im = make_image(w, h);
    if (clip)
        pelloImageSetClip(im.get(), clip[0], clip[1], clip[2], clip[3]);
    for (const line &l : lines)
        pelloImageLine(im.get(), l.x1, l.y1, l.x2, l.y2, l.color);
    return im;
}

struct scene {
    const char *name;
    int w, h;
    int clip[4];  // all zero: none
    int margin;
    int lines;
};

// Wide and tall images (the stripes are columns), a single column and row
// (more threads asked for than columns), thin stripes, clip rectangles that
// cut stripes and that are empty.
const scene kScenes[] = {
    {"square", 97, 89, {0, 0, 0, 0}, 40, 3000},
    {"wide", 301, 23, {0, 0, 0, 0}, 60, 3000},
    {"tall", 23, 301, {0, 0, 0, 0}, 60, 3000},
    {"one column", 1, 40, {0, 0, 0, 0}, 10, 500},
    {"one row", 40, 1, {0, 0, 0, 0}, 10, 500},
    {"clipped", 120, 90, {17, 9, 88, 70}, 50, 3000},
    {"clipped to one column", 120, 90, {30, 0, 30, 89}, 50, 1000},
    {"empty clip", 50, 50, {2000, 2000, 3000, 3000}, 50, 300},
};

bool has_clip(const scene &s)
{
    return s.clip[0] || s.clip[1] || s.clip[2] || s.clip[3];
}

}  // namespace

TEST(LineBatch, GatheredLinesMatchLinesDrawnOneByOne)
{
    std::mt19937 rng(2024);
    for (const scene &s : kScenes) {
        const std::vector<line> lines = random_lines(rng, s.w, s.h, s.margin, s.lines);
        const int *clip = has_clip(s) ? s.clip : nullptr;
        ImagePtr want = drawn_one_by_one(s.w, s.h, lines, clip);
        for (int threads : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE(::testing::Message() << s.name << ", " << threads << " threads");
            const forced_threads forced(threads);
            ImagePtr got = make_image(s.w, s.h);
            if (clip)
                pelloImageSetClip(got.get(), clip[0], clip[1], clip[2], clip[3]);
            for (const line &l : lines)
                pelloImageLineLater(got.get(), l.x1, l.y1, l.x2, l.y2, l.color);
            EXPECT_EQ(pelloImagePendingLines(got.get()), s.lines);
            pelloImageFlush(got.get());
            EXPECT_EQ(pelloImagePendingLines(got.get()), 0);
            EXPECT_TRUE(same_picture(got.get(), want.get()));
        }
    }
}

TEST(LineBatch, OneColourBatchMatchesLinesDrawnOneByOne)
{
    std::mt19937 rng(99);
    for (const scene &s : kScenes) {
        std::vector<line> lines = random_lines(rng, s.w, s.h, s.margin, s.lines);
        std::vector<int> xy;
        for (line &l : lines) {
            l.color = 5;
            xy.insert(xy.end(), {l.x1, l.y1, l.x2, l.y2});
        }
        const int *clip = has_clip(s) ? s.clip : nullptr;
        ImagePtr want = drawn_one_by_one(s.w, s.h, lines, clip);
        for (int threads : {1, 4, 64}) {
            SCOPED_TRACE(::testing::Message() << s.name << ", " << threads << " threads");
            const forced_threads forced(threads);
            ImagePtr got = make_image(s.w, s.h);
            if (clip)
                pelloImageSetClip(got.get(), clip[0], clip[1], clip[2], clip[3]);
            pelloImageLines(got.get(), xy.data(), static_cast<int>(lines.size()), 5);
            EXPECT_TRUE(same_picture(got.get(), want.get()));
        }
    }
}

// With the stripes as they are the number of threads follows the work: a
// batch of long lines on a large image is drawn by several, and the picture
// is the same as ever.
TEST(LineBatch, AutomaticThreadsDrawTheSamePicture)
{
    std::mt19937 rng(5);
    const std::vector<line> lines = random_lines(rng, 700, 500, 150, 20000);
    ImagePtr want = drawn_one_by_one(700, 500, lines, nullptr);
    ImagePtr got = make_image(700, 500);
    for (const line &l : lines)
        pelloImageLineLater(got.get(), l.x1, l.y1, l.x2, l.y2, l.color);
    pelloImageFlush(got.get());
    EXPECT_TRUE(same_picture(got.get(), want.get()));
}

// Whatever comes between the gathered lines keeps its place among them: lines
// that are not gathered (special colours, thick ones) flush first, a new clip
// rectangle starts a new batch, a flush draws under the rectangle the lines
// came under, and a full batch is drawn when it fills.
TEST(LineBatch, OtherLinesAndStateChangesKeepTheOrder)
{
    const forced_threads forced(3);
    auto tile = pello_test::solid_tile(9);
    auto brush = pello_test::solid_tile(8);
    const int style[] = {6, pelloTransparent, 4};
    // Both images take the same calls; `draw` is pelloImageLine or pelloImageLineLater.
    auto play = [&](pelloImage *im, void (*draw)(pelloImage *, int, int, int, int, int) noexcept) {
        pelloImageSetTile(im, tile.get());
        pelloImageSetBrush(im, brush.get());
        pelloImageSetStyle(im, style, 3);
        std::mt19937 rng(7);
        const std::vector<line> lines = random_lines(rng, 60, 50, 20, 400);
        const int specials[] = {pelloStyled, pelloBrushed, pelloTiled, pelloStyledBrushed};
        for (std::size_t i = 0; i < lines.size(); i++) {
            const line &l = lines[i];
            int color = l.color;
            if (i % 37 == 5)
                color = specials[(i / 37) % 4];
            if (i % 53 == 10)
                pelloImageSetLineWidth(im, 3);
            if (i % 53 == 12)
                pelloImageSetLineWidth(im, 1);
            if (i % 61 == 20)
                pelloImageSetClip(im, 5 + static_cast<int>(i % 7), 3, 40, 44 - static_cast<int>(i % 5));
            if (i % 61 == 40)
                pelloImageSetClip(im, 0, 0, 59, 49);
            draw(im, l.x1, l.y1, l.x2, l.y2, color);
        }
        // Lines gathered under one rectangle, flushed under another.
        pelloImageSetClip(im, 10, 10, 30, 30);
        draw(im, 0, 0, 59, 49, 3);
        draw(im, 59, 0, 0, 49, 2);
        pelloImageSetClip(im, 0, 0, 59, 49);
    };
    ImagePtr want = make_image(60, 50), got = make_image(60, 50);
    play(want.get(), pelloImageLine);
    play(got.get(), pelloImageLineLater);
    EXPECT_EQ(pelloImagePendingLines(got.get()), 2);
    pelloImageFlush(got.get());
    EXPECT_TRUE(same_picture(got.get(), want.get()));

    // A full batch is drawn as soon as it fills; the next line starts another.
    ImagePtr many = make_image(30, 20), one_by_one = make_image(30, 20);
    std::mt19937 rng(11);
    const std::vector<line> lines = random_lines(rng, 30, 20, 5, 140000);
    int most = 0;
    for (const line &l : lines) {
        pelloImageLineLater(many.get(), l.x1, l.y1, l.x2, l.y2, l.color);
        pelloImageLine(one_by_one.get(), l.x1, l.y1, l.x2, l.y2, l.color);
        most = std::max(most, pelloImagePendingLines(many.get()));
    }
    EXPECT_LT(most, 140000);
    EXPECT_LT(pelloImagePendingLines(many.get()), most);
    pelloImageFlush(many.get());
    EXPECT_TRUE(same_picture(many.get(), one_by_one.get()));
}

// An image set as a brush or a tile is read through the image it is lent to:
// its pending lines are drawn when it is set, and it gathers none afterwards.
TEST(LineBatch, BrushesAndTilesAreNeverPending)
{
    for (bool as_tile : {false, true}) {
        SCOPED_TRACE(as_tile ? "tile" : "brush");
        // The same calls, gathered and drawn at once.
        ImagePtr lent = pello_test::grey_image(3, 3), im = pello_test::grey_image(12, 12);
        ImagePtr lent_ref = pello_test::grey_image(3, 3), im_ref = pello_test::grey_image(12, 12);
        pelloImageLineLater(lent.get(), 0, 0, 2, 2, 4);
        pelloImageLine(lent_ref.get(), 0, 0, 2, 2, 4);
        EXPECT_EQ(pelloImagePendingLines(lent.get()), 1);
        if (as_tile) {
            pelloImageSetTile(im.get(), lent.get());
            pelloImageSetTile(im_ref.get(), lent_ref.get());
        } else {
            pelloImageSetBrush(im.get(), lent.get());
            pelloImageSetBrush(im_ref.get(), lent_ref.get());
        }
        EXPECT_EQ(pelloImagePendingLines(lent.get()), 0);
        EXPECT_TRUE(same_picture(lent.get(), lent_ref.get()));
        pelloImageLineLater(lent.get(), 0, 1, 2, 1, 5);
        pelloImageLine(lent_ref.get(), 0, 1, 2, 1, 5);
        EXPECT_EQ(pelloImagePendingLines(lent.get()), 0);
        const int color = as_tile ? pelloTiled : pelloBrushed;
        pelloImageLineLater(im.get(), 0, 5, 11, 7, color);
        pelloImageLine(im_ref.get(), 0, 5, 11, 7, color);
        EXPECT_TRUE(same_picture(im.get(), im_ref.get()));
        EXPECT_NE(pelloImageGetPixel(im.get(), 6, 6), 0);
    }
}

// Pending lines of an image destroyed unflushed are freed with it (the leak
// checker of the sanitizer build watches); images without pixels gather and
// flush harmlessly.
TEST(LineBatch, DestroyedAndEmptyImages)
{
    ImagePtr im = make_image(20, 20);
    for (int i = 0; i < 1000; i++)
        pelloImageLineLater(im.get(), i % 20, 0, 19 - i % 20, 19, 1 + i % 200);
    EXPECT_EQ(pelloImagePendingLines(im.get()), 1000);
    im.reset();
    for (auto size : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, -3}}) {
        ImagePtr empty = make_image(size.first, size.second);
        for (int c : {1, pelloStyled, pelloTiled})
            pelloImageLineLater(empty.get(), -5, -5, 5, 5, c);
        pelloImageFlush(empty.get());
        EXPECT_EQ(pelloImagePendingLines(empty.get()), 0);
    }
    pelloImageFlush(nullptr);
    EXPECT_EQ(pelloImagePendingLines(nullptr), 0);
}
