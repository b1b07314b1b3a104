// Animated GIF writer and reader: the bytes of small animations, the
// compositing rules of the reader on hand-made files, and random animations
// whose optimised and plain files must show the same colours at every pixel
// of every frame.
#include "pello.h"
#include "support/bytes.h"
#include "support/grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace pello_test;

namespace {

// The image pointer is borrowed: callers keep the owning ImagePtr alive until write_animation
// returns. The frame record is held by value.
struct FrameSpec {
    const pelloImage *im;
    pelloGifFrame f;
};

// Runs the writer through its whole life (create, add, finish, destroy) into a memory stream and
// returns the bytes. The options come by value, so a temporary from options() can be passed and
// its address given to the writer.
Bytes write_animation(const std::vector<FrameSpec> &frames, pelloGifAnimOptions options)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    pelloGifAnimWriter *w = pelloGifAnimWriterCreate(&options);
    // A frame that the writer refuses fails the test here, but the loop goes on, so the bytes of
    // the other frames are still returned for comparison.
    for (const FrameSpec &s : frames)
        EXPECT_EQ(pelloGifAnimAdd(w, s.im, &s.f, out), 0);
    pelloGifAnimFinish(w, out);
    pelloGifAnimWriterDestroy(w);
    // A memory stream brings buf and size up to date on flush or close, so the bytes may be copied
    // out only after this. The buffer then belongs to the caller, hence the free below.
    std::fclose(out);
    Bytes b(buf, buf + size);
    std::free(buf);
    return b;
}

pelloGifFrame frame(int delay = 0, int disposal = pelloDisposalNone, int transparent = -1, int left = 0, int top = 0)
{
    // Value initialisation leaves the fields not set here, such as width and images, at zero.
    pelloGifFrame f{};
    f.left = left;
    f.top = top;
    f.delay = delay;
    f.disposal = disposal;
    f.transparent = transparent;
    return f;
}

// A loop of -1 leaves the loop block out; 0 and 5 are written as counts in the tests below. With a
// width and height of 0, a lone image gets a screen of its own size.
pelloGifAnimOptions options(int loop = -1, int optimize = 0, int width = 0, int height = 0)
{
    pelloGifAnimOptions o{};
    o.loop = loop;
    o.optimize = optimize;
    o.width = width;
    o.height = height;
    return o;
}

// A decoded frame: its canvas as colours (0xFFFFFFFF transparent) and its record.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint32_t> colours;  // row by row
    pelloGifFrame f{};
    int colors_total = 0;
    int transparent = -1;
    // Colours are stored by row, so on a canvas 4 wide the pixel (1, 2) is element 9. Nothing
    // checks the range, and a default Decoded holds no element to ask for.
    std::uint32_t at(int x, int y) const { return colours[static_cast<std::size_t>(y * width + x)]; }
};

// When the reader can't be created, ok stays false, info stays zero and frames stays empty.
struct Read {
    bool ok = false;
    pelloGifAnimInfo info{};
    std::vector<Decoded> frames;
};

// How the frames are taken: pelloGifAnimNext, or pelloGifAnimAdvance with
// pelloGifAnimCanvas (asked for twice, or only for every other frame).
enum class Taking { next, advance_and_canvas, every_other_canvas };

Read read_animation(const Bytes &bytes, int every_image = 0, long long max_pixels = 0, Taking taking = Taking::next)
{
    Read result;
    // fmemopen takes a writable buffer, so the const input is copied. The added zero keeps the
    // copy non-empty even for empty input, and lies beyond the length given to the stream.
    Bytes copy = bytes;
    copy.push_back(0);
    FILE *in = fmemopen(copy.data(), bytes.size(), "rb");
    pelloGifAnimReader *r = pelloGifAnimReaderCreate(in, every_image, max_pixels);
    if (!r) {
        std::fclose(in);
        return result;
    }
    result.ok = true;
    pelloGifAnimReaderInfo(r, &result.info);
    // Creating the reader has already moved through the stream, as the info holds the totals
    // before a frame is taken. The frames are then read from the start again.
    std::rewind(in);
    pelloGifFrame f;
    for (std::size_t index = 0;; index++) {
        pelloImage *im = nullptr;
        if (taking == Taking::next) {
            // A null image marks the end of the animation and is caught by the check after this
            // branch.
            im = pelloGifAnimNext(r, in, &f);
        } else {
            if (!pelloGifAnimAdvance(r, in, &f))
                break;
            // Odd frames are advanced over without asking for their canvas. An empty Decoded takes
            // their place, so that later frames keep the same index as in a run with
            // pelloGifAnimNext.
            if (taking == Taking::every_other_canvas && index % 2 == 1) {
                result.frames.push_back(Decoded{});  // not asked for
                continue;
            }
            pelloImageDestroy(pelloGifAnimCanvas(r));  // a canvas may be asked for again
            // The first canvas has just been destroyed, so this one must be an image in its own
            // right that the caller owns and destroys in turn.
            im = pelloGifAnimCanvas(r);
        }
        if (!im)
            break;
        Decoded d;
        d.width = im->sx;
        d.height = im->sy;
        d.f = f;
        d.colors_total = im->colorsTotal;
        d.transparent = im->transparent;
        for (int y = 0; y < im->sy; y++)
            for (int x = 0; x < im->sx; x++) {
                // Pixels are indexed by column first, while colours is filled row by row; the loop
                // order above makes the turn.
                const int v = im->pixels[x][y];
                // A packed colour fits in 24 bits, red 255 alone giving 0xFF0000, so no real
                // colour can equal the transparent mark 0xFFFFFFFF.
                d.colours.push_back(v == im->transparent ? 0xFFFFFFFFu
                                                         : static_cast<std::uint32_t>(im->red[v] << 16 | im->green[v] << 8 | im->blue[v]));
            }
        result.frames.push_back(d);
        pelloImageDestroy(im);
    }
    pelloGifAnimReaderDestroy(r);
    std::fclose(in);
    return result;
}

// Pictures as text: '.' is transparent, letters are the colours below.
std::uint32_t colour_of(char c)
{
    switch (c) {
    case '.': return 0xFFFFFFFFu;
    case 'w': return 0xFFFFFF;
    case 'k': return 0x000000;
    case 'r': return 0xFF0000;
    case 'g': return 0x00FF00;
    case 'b': return 0x0000FF;
    // Any other letter gets a value that differs from the six above, so it can't pass for one of
    // them.
    default: return 0x123456;
    }
}

::testing::AssertionResult shows(const Decoded &d, const std::vector<std::string> &rows)
{
    // The canvas is turned back into letters along the way, so that a failure can print the wanted
    // and the given picture one under the other.
    std::string got;
    // A wrong number of rows settles the answer at once and also keeps the loop below from
    // indexing a row that isn't there.
    bool same = static_cast<int>(rows.size()) == d.height;
    for (int y = 0; y < d.height; y++) {
        for (int x = 0; x < d.width; x++) {
            const std::uint32_t c = d.at(x, y);
            const char *names = ".wkrgb";
            // A colour outside the list stays '?', which no expected picture contains, so it
            // counts as a difference.
            char name = '?';
            for (const char *n = names; *n; n++)
                if (colour_of(*n) == c)
                    name = *n;
            got += name;
            // The order matters: same guards the row index and the length check guards the column
            // index. After the first difference the loop still runs on, to complete the printed
            // picture.
            if (same && (x >= static_cast<int>(rows[static_cast<std::size_t>(y)].size()) ||
                         rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != name))
                same = false;
        }
        got += '\n';
    }
    if (same)
        return ::testing::AssertionSuccess();
    std::string want;
    for (const std::string &r : rows)
        want += r + '\n';
    return ::testing::AssertionFailure() << "expected\n" << want << "got\n" << got;
}

// An image from rows of colour letters (w k r g b), its palette in the order
// given by `palette`.
ImagePtr picture(const std::vector<std::string> &rows, const std::string &palette = "wkrgb")
{
    // The first row sets the width, so rows must not be empty and no later row may be shorter than
    // the first.
    ImagePtr im = make_image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    // Colours are allocated in palette order, which makes the position of a letter in the string
    // its colour index: in "wkrgb", 'r' is 2.
    for (char c : palette) {
        const std::uint32_t rgb = colour_of(c);
        pelloImageColorAllocate(im.get(), static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                                static_cast<int>(rgb & 0xFF));
    }
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++) {
            const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            // A '.' takes index 0 and shows as transparent only if the caller also marks colour 0
            // so. With palette "wr", the row "r." becomes 1, 0. Every other letter must occur in
            // the palette, as a failed find isn't caught.
            im->pixels[x][y] = static_cast<unsigned char>(palette.find(c == '.' ? palette[0] : c));
        }
    return im;
}

}  // namespace

// ---- the writer's bytes ------------------------------------------------------------

TEST(GifAnimWrite, OneFrameHoldsTheSameImageBytesAsTheSingleImageWriter)
{
    ImagePtr im = picture({"wkrgbw", "kkrrgg", "bbbwww", "rgbkwr", "wwwwwk"});
    const Bytes single = written_by(pelloImageGif, im.get());
    // No options: only the version differs.
    Bytes expected = single;
    // Index 4 is the '7' of GIF87a, which becomes GIF89a.
    expected[4] = '9';
    EXPECT_TRUE(same_bytes(expected, write_animation({{im.get(), frame()}}, options(-1, 1))));
    // A loop count: the NETSCAPE2.0 block after the global table (8 entries).
    const Bytes loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x05, 0x00, 0x00};
    // The block goes in at byte 37: 6 of signature, 7 of screen descriptor and 24 of table, the
    // five colours being rounded up to 8 entries of 3 bytes.
    Bytes with_loop(expected.begin(), expected.begin() + 13 + 3 * 8);
    with_loop = with_loop + loop + Bytes(expected.begin() + 13 + 3 * 8, expected.end());
    EXPECT_TRUE(same_bytes(with_loop, write_animation({{im.get(), frame()}}, options(5, 1))));
    // A transparent colour: the same control block as the single writer's.
    pelloImageColorTransparent(im.get(), 2);
    // The version byte needs no change this time: with a transparent colour, the single image
    // writer's file has to match from the first byte on.
    EXPECT_TRUE(same_bytes(written_by(pelloImageGif, im.get()),
                           write_animation({{im.get(), frame(0, pelloDisposalNone, 2)}}, options(-1, 0))));
}

// The expected file is built by hand, block by block, so a change in block order, flags or
// clipping shows as a byte difference.
TEST(GifAnimWrite, FramesCarryControlBlocksLocalTablesAndClippedRectangles)
{
    ImagePtr first = picture({"wk", "kw"}, "wk");
    ImagePtr second = picture({"rr", "rr"}, "wr");  // colour 1 differs: local table
    ImagePtr third = picture({"kk", "kk"}, "wk");   // the global colours: none
    // Screen 3 x 2; the second frame hangs one column off the right edge.
    const Bytes got = write_animation({{first.get(), frame(10, pelloDisposalNone)},
                                       {second.get(), frame(20, pelloDisposalBackground, -1, 2, 0)},
                                       {third.get(), frame(0, pelloDisposalPrevious, 1, 1, 0)},
                                       {third.get(), frame(0, pelloDisposalNone, -1, 1, 0)}},
                                      options(0, 0, 3, 2));
    // The screen size is stored low byte first. The flags 0x80 announce a global table of two
    // entries, here white and black from the first frame.
    const Bytes header = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    const Bytes loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    // The disposal sits from bit 2 of the packed byte and bit 0 says that the transparent index
    // counts: disposal 3 with transparency is 3 << 2 | 1 = 13. The delay's high byte is fixed at
    // 0, so the helper serves delays up to 255.
    auto gce = [](int packed, int delay, int t) {
        return Bytes{0x21, 0xF9, 4, static_cast<unsigned char>(packed), static_cast<unsigned char>(delay), 0,
                     static_cast<unsigned char>(t), 0};
    };
    // The top and all high bytes are fixed at 0, which suits these frames: they start in row 0 and
    // are small.
    auto descriptor = [](int left, int w, int h, int flags) {
        return Bytes{0x2C, static_cast<unsigned char>(left), 0, 0, 0, static_cast<unsigned char>(w), 0,
                     static_cast<unsigned char>(h), 0, static_cast<unsigned char>(flags)};
    };
    auto data = [](const pelloImage *im) {
        // The image data as the single writer writes it: from after its descriptor to before the trailer.
        const Bytes all = written_by(pelloImageGif, im);
        // This is the last byte before the trailer, the one that ends the image data; the copy
        // below includes it.
        const std::size_t at = all.size() - 2;
        // Signature 6, screen descriptor 7, two colours of 3 bytes and image descriptor 10 make
        // 29. The sum holds for images with a table of two entries only.
        std::size_t start = 6 + 7 + 3 * 2 + 10;
        if (im->transparent >= 0)
            start += 8;
        return Bytes(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(at + 1));
    };
    // The second frame is 2 wide at column 2 of a screen 3 wide, so a single column is left. Its
    // data must equal that of a 1 x 2 image with the same palette.
    ImagePtr clipped = picture({"r", "r"}, "wr");
    const Bytes expected = header + loop + gce(0, 10, 0) + descriptor(0, 2, 2, 0) + data(first.get()) +
                           gce(2 << 2, 20, 0) + descriptor(2, 1, 2, 0x80) + Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0} +
                           data(clipped.get()) + gce(3 << 2 | 1, 0, 1) + descriptor(1, 2, 2, 0) + data(third.get()) +
                           // "none" after another disposal: stored as 1, in a block of its own
                           gce(1 << 2, 0, 0) + descriptor(1, 2, 2, 0) + data(third.get()) + Bytes{0x3B};
    EXPECT_TRUE(same_bytes(expected, got));
}

// The two positions lie just past opposite edges, where an error of one in the clipping would let
// a frame through.
TEST(GifAnimWrite, RefusesAFrameWithNoPixelOnTheScreen)
{
    ImagePtr im = picture({"wk"});
    pelloGifAnimOptions o = options(-1, 1, 4, 4);
    pelloGifAnimWriter *w = pelloGifAnimWriterCreate(&o);
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    // The image is 2 wide and the screen has columns 0 to 3, so a left of 4 begins just beyond the
    // last one.
    pelloGifFrame f = frame(0, 0, -1, 4, 0);
    EXPECT_EQ(pelloGifAnimAdd(w, im.get(), &f, out), pelloGifAnimOutside);
    // From -2 the two columns are -2 and -1, which end just before the screen.
    f = frame(0, 0, -1, -2, 0);
    EXPECT_EQ(pelloGifAnimAdd(w, im.get(), &f, out), pelloGifAnimOutside);
    // Refused frames aren't counted, which is what lets the finish below leave the file empty.
    EXPECT_EQ(pelloGifAnimFrames(w), 0);
    pelloGifAnimFinish(w, out);  // no frame: nothing at all
    std::fclose(out);
    EXPECT_EQ(size, 0u);
    std::free(buf);
    pelloGifAnimWriterDestroy(w);
}

// ---- the reader's rules --------------------------------------------------------------

TEST(GifAnimRead, DisposalsClearAndRestoreAsBrowsersShowThem)
{
    ImagePtr base = picture({"rrrr", "rrrr", "rrrr"});
    ImagePtr dot = picture({"g"});
    ImagePtr bar = picture({"bb"});
    // Frame 0 paints the screen red; frame 1 a green dot that is cleared
    // (background); frame 2 a blue bar restored afterwards (previous).
    std::vector<FrameSpec> frames = {{base.get(), frame(5, pelloDisposalBackground, -1, 0, 0)},
                                     {dot.get(), frame(5, pelloDisposalBackground, -1, 1, 1)},
                                     {bar.get(), frame(5, pelloDisposalPrevious, -1, 2, 2)},
                                     {dot.get(), frame(5, pelloDisposalNone, -1, 3, 0)}};
    // The optimised file may store the frames differently, but must show the same pictures and
    // report the same disposal and loop count.
    for (int optimize = 0; optimize < 2; optimize++) {
        SCOPED_TRACE(optimize ? "optimised" : "plain");
        const Read got = read_animation(write_animation(frames, options(0, optimize)));
        ASSERT_EQ(got.frames.size(), 4u);
        EXPECT_TRUE(shows(got.frames[0], {"rrrr", "rrrr", "rrrr"}));
        // Frame 0 covered the whole screen, so its background disposal has cleared all the red
        // before the dot is painted.
        EXPECT_TRUE(shows(got.frames[1], {"....", ".g..", "...."}));
        EXPECT_TRUE(shows(got.frames[2], {"....", "....", "..bb"}));
        // The bar is undone by restoring what was there before it: an empty canvas, since the dot
        // had been cleared too.
        EXPECT_TRUE(shows(got.frames[3], {"...g", "....", "...."}));
        EXPECT_EQ(got.frames[2].f.disposal, pelloDisposalPrevious);
        EXPECT_EQ(got.info.loop, 0);
    }
}

TEST(GifAnimRead, ImagesWithoutDelayJoinTheNextFrameUnlessNoImageHasOne)
{
    // The two images paint opposite columns and leave the other one transparent, so "rg" can
    // appear only when both have been painted.
    ImagePtr a = picture({"r."}, "wr");
    ImagePtr b = picture({".g"}, "wg");
    pelloImageColorTransparent(a.get(), 0);
    pelloImageColorTransparent(b.get(), 0);
    // A frame closes at the first image with a delay. Delays 0, 7, 0, 0 give images 0 and 1 as one
    // frame and the two trailing images as another, hence 2 and 2; delays 4, 0, 0, 3 give 1 and 3.
    const struct {
        const char *name;
        std::vector<int> delays;
        int every_image;
        std::vector<std::vector<std::string>> shown;  // one picture per frame
        std::vector<int> images;
    } cases[] = {
        {"delay 0 joins the next", {0, 7, 0, 0}, 0, {{"rg"}, {"rg"}}, {2, 2}},
        {"no delay anywhere", {0, 0, 0, 0}, 0, {{"r."}, {"rg"}, {"rg"}, {"rg"}}, {1, 1, 1, 1}},
        {"every image asked for", {0, 7, 0, 0}, 1, {{"r."}, {"rg"}, {"rg"}, {"rg"}}, {1, 1, 1, 1}},
        {"trailing images without delay", {4, 0, 0, 3}, 0, {{"r."}, {"rg"}}, {1, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameSpec> frames;
        for (std::size_t i = 0; i < c.delays.size(); i++)
            frames.push_back({i % 2 == 0 ? a.get() : b.get(), frame(c.delays[i], pelloDisposalNone, 0)});
        const Read got = read_animation(write_animation(frames, options(-1, 0)), c.every_image);
        ASSERT_EQ(got.frames.size(), c.shown.size());
        EXPECT_EQ(got.info.frames, static_cast<int>(c.shown.size()));
        // The image count stays at 4 however the images are joined into frames.
        EXPECT_EQ(got.info.images, 4);
        for (std::size_t i = 0; i < c.shown.size(); i++) {
            EXPECT_TRUE(shows(got.frames[i], c.shown[i])) << "frame " << i;
            EXPECT_EQ(got.frames[i].f.images, c.images[i]) << "frame " << i;
        }
    }
}

TEST(GifAnimRead, CutFilesGiveTheFramesBeforeTheCut)
{
    ImagePtr a = picture({"rrrrrr", "rrrrrr"});
    ImagePtr b = picture({"gggggg", "gbgbgb"});
    const Bytes whole = write_animation({{a.get(), frame(3)}, {b.get(), frame(3)}, {a.get(), frame(3)}}, options(0, 0));
    const Read all = read_animation(whole);
    ASSERT_EQ(all.frames.size(), 3u);
    // Every length from 37 bytes up to one short of the whole file is tried, so the cuts fall
    // inside each kind of block and in the image data.
    for (std::size_t cut = 13 + 3 * 8; cut < whole.size(); cut++) {  // from the end of the global table
        const Read got = read_animation(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        ASSERT_TRUE(got.ok) << cut;
        // The count announced at creation must agree with the frames that can then be taken, also
        // in a cut file.
        EXPECT_EQ(got.info.frames, static_cast<int>(got.frames.size())) << cut;
        for (std::size_t i = 0; i < got.frames.size(); i++)
            EXPECT_EQ(got.frames[i].colours, all.frames[i].colours) << "cut " << cut << " frame " << i;
        if (cut == whole.size() - 1) {  // only the trailer missing: every frame
            EXPECT_EQ(got.frames.size(), 3u);
        }
    }
    // Twelve bytes end inside the 13 bytes of signature and screen descriptor, so no reader is
    // created. The next line gives a full header with an unknown version, which is refused as
    // well.
    EXPECT_FALSE(read_animation(Bytes(whole.begin(), whole.begin() + 12)).ok);
    EXPECT_FALSE(read_animation(Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}).ok);
}

TEST(GifAnimRead, LimitsBiteBeforeAnythingIsAllocated)
{
    // A screen of 2048 x 2048 with one tiny image.
    ImagePtr dot = picture({"r"});
    const Bytes big = write_animation({{dot.get(), frame(1)}}, options(0, 0, 2048, 2048));
    // The screen has 4194304 pixels, above the limit of 1048576 here and below the 16777216 of the
    // next call.
    EXPECT_FALSE(read_animation(big, 0, 1 << 20).ok);
    const Read small = read_animation(big, 0, 1 << 24);
    ASSERT_EQ(small.frames.size(), 1u);
    EXPECT_EQ(small.frames[0].width, 2048);
    // An image above the limit on a small screen paints nothing.
    Bytes huge = write_animation({{dot.get(), frame(1)}}, options(0, 0, 2, 2));
    // Make the image descriptor claim 65535 x 65535 (its data then ends early).
    for (std::size_t i = 13 + 6; i + 9 < huge.size(); i++)
        if (huge[i] == 0x2C && huge[i + 5] == 1 && huge[i + 7] == 1) {
            // Bytes 5 to 8 after the separator are the width and height, two bytes each, so four
            // times 0xFF makes both 65535.
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    const Read got = read_animation(huge, 0, 1 << 20);
    // The screen itself is within the limit, so the reader is created and the image still counts
    // as a frame, with an empty canvas.
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_TRUE(shows(got.frames[0], {"..", ".."}));
}

TEST(GifAnimRead, MoreThan256ColoursAcrossFramesStayExactInEachCanvas)
{
    // Ten full frames of 200 colours each, every frame its own colours.
    std::vector<ImagePtr> images;
    std::vector<FrameSpec> frames;
    for (int k = 0; k < 10; k++) {
        ImagePtr im = make_image(20, 10);
        // Green is different for each of the 200 colours and blue for each frame, so no colour
        // occurs twice in the 2000.
        for (int i = 0; i < 200; i++)
            pelloImageColorAllocate(im.get(), k * 20 + i % 20, i, 255 - k);
        for (int x = 0; x < 20; x++)
            for (int y = 0; y < 10; y++)
                im->pixels[x][y] = static_cast<unsigned char>((x * 10 + y + k) % 200);
        // The raw pointer is taken before the owner moves into images; the image itself stays
        // where it is, so the pointer remains good.
        frames.push_back({im.get(), frame(2)});
        images.push_back(std::move(im));
    }
    for (int optimize = 0; optimize < 2; optimize++) {
        const Read got = read_animation(write_animation(frames, options(0, optimize)));
        ASSERT_EQ(got.frames.size(), 10u);
        for (std::size_t k = 0; k < 10; k++) {
            const pelloImage *im = images[k].get();
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 20; x++) {
                    const int v = im->pixels[x][y];
                    ASSERT_EQ(got.frames[k].at(x, y),
                              static_cast<std::uint32_t>(im->red[v] << 16 | im->green[v] << 8 | im->blue[v]))
                        << "frame " << k << " at " << x << "," << y;
                }
            // The animation as a whole has far more colours than a palette can hold, so the
            // palette of a canvas can't simply collect those of all earlier frames.
            EXPECT_LE(got.frames[k].colors_total, 256);
        }
    }
}

TEST(GifAnimRead, CanvasesAskedForAfterAdvancingAreTheFramesNextGives)
{
    // Disposals of every kind, an image without delay joined to the next,
    // and frames whose canvas is never asked for.
    ImagePtr base = picture({"rrrr", "rrrr", "rrrr"});
    ImagePtr dot = picture({"g"});
    ImagePtr bar = picture({"bb"});
    // Six images make five frames: the third has no delay and joins the fourth.
    std::vector<FrameSpec> frames = {{base.get(), frame(5, pelloDisposalBackground, -1, 0, 0)},
                                     {dot.get(), frame(5, pelloDisposalBackground, -1, 1, 1)},
                                     {bar.get(), frame(0, pelloDisposalPrevious, -1, 2, 2)},
                                     {bar.get(), frame(5, pelloDisposalPrevious, -1, 0, 1)},
                                     {dot.get(), frame(5, pelloDisposalNone, -1, 3, 0)},
                                     {bar.get(), frame(5, pelloDisposalBackground, -1, 1, 2)}};
    for (int optimize = 0; optimize < 2; optimize++) {
        const Bytes file = write_animation(frames, options(0, optimize));
        const Read want = read_animation(file);
        ASSERT_EQ(want.frames.size(), 5u);
        // Leaving out canvases must not disturb the later ones, so advancing has to paint and
        // dispose of frames whose canvas nobody takes.
        for (Taking taking : {Taking::advance_and_canvas, Taking::every_other_canvas}) {
            const Read got = read_animation(file, 0, 0, taking);
            ASSERT_EQ(got.frames.size(), want.frames.size());
            for (std::size_t k = 0; k < want.frames.size(); k++) {
                if (got.frames[k].colours.empty())
                    continue;  // not asked for
                EXPECT_EQ(got.frames[k].colours, want.frames[k].colours) << "frame " << k;
                EXPECT_EQ(got.frames[k].f.left, want.frames[k].f.left);
                EXPECT_EQ(got.frames[k].f.width, want.frames[k].f.width);
                EXPECT_EQ(got.frames[k].f.images, want.frames[k].f.images);
            }
        }
    }
}

// ---- optimised and plain files show the same ---------------------------------------

TEST(GifAnimOptimise, SameColoursEveryFrameAsThePlainFile)
{
    // The fixed seed gives the same scenes on every run, so a failure can be repeated. An added or
    // removed call to random changes everything drawn after it.
    std::mt19937 rng(13);
    auto random = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const struct {
        int width, height, frames, colours;
        bool local_palettes, transparency, offsets;
    } scenes[] = {
        {1, 1, 3, 2, false, false, false},  {7, 1, 5, 3, false, true, false},  {1, 7, 5, 4, true, false, true},
        {11, 13, 8, 5, false, true, true},  {11, 13, 8, 16, true, true, true}, {40, 30, 12, 16, false, false, false},
        {64, 48, 10, 256, true, true, true}, {33, 17, 20, 3, false, true, true},
    };
    for (const auto &sc : scenes) {
        // The value -1 stands for a mix, with the disposal drawn anew for each frame.
        for (int disposal : {pelloDisposalNone, pelloDisposalBackground, pelloDisposalPrevious, -1}) {
            SCOPED_TRACE(::testing::Message() << sc.width << "x" << sc.height << " colours " << sc.colours
                                              << " disposal " << disposal);
            // Frames that change a little from one to the next, as animations do.
            std::vector<ImagePtr> images;
            std::vector<FrameSpec> frames;
            ImagePtr last;
            for (int k = 0; k < sc.frames; k++) {
                // Frame 0 fills the screen; later ones, in scenes with offsets, are 1 to the full
                // width wide, and likewise in height.
                const int w = sc.offsets && k > 0 ? 1 + random(sc.width) : sc.width;
                const int h = sc.offsets && k > 0 ? 1 + random(sc.height) : sc.height;
                ImagePtr im = make_image(w, h);
                // Frames 1, 4, 7 and so on get half as many colours but at least 2, which varies
                // the size of the local tables.
                const int ncol = sc.local_palettes && k % 3 == 1 ? std::max(2, sc.colours / 2) : sc.colours;
                for (int i = 0; i < ncol; i++)
                    pelloImageColorAllocate(im.get(), (i * 37 + (sc.local_palettes ? k * 11 : 0)) % 256,
                                            (i * 91) % 256, (i * 53) % 256);
                for (int x = 0; x < w; x++)
                    for (int y = 0; y < h; y++) {
                        // About seven in eight pixels repeat the previous image at the same place
                        // in the image, if it reaches that far.
                        const bool keep = last && x < last->sx && y < last->sy && random(8) != 0;
                        // The previous image may have had more colours than this one, so its index
                        // is brought into range: 12 with 8 colours becomes 4.
                        const int v = keep ? last->pixels[x][y] % ncol : random(ncol);
                        im->pixels[x][y] = static_cast<unsigned char>(v);
                    }
                // In the mix, a third of the draws give 0 and the rest 2 or 3 in equal parts.
                const int d = disposal >= 0 ? disposal : (random(3) == 0 ? 0 : random(2) + 2);
                const int t = sc.transparency && random(2) ? random(ncol) : -1;
                // The range is -1 to the screen width, so frames can stick out on either side or
                // miss the screen altogether.
                const int left = sc.offsets && k > 0 ? random(sc.width + 2) - 1 : 0;
                const int top = sc.offsets && k > 0 ? random(sc.height + 2) - 1 : 0;
                pelloGifFrame f = frame(random(3), d, t, left, top);
                // The writer refuses a frame with no pixel on the screen and write_animation would
                // report that as a failure, so such a frame moves to the corner. At width 11, a
                // left of 11 is moved, as is a left of -1 with w 1.
                if (left >= sc.width || top >= sc.height || left + w <= 0 || top + h <= 0)
                    f.left = f.top = 0;
                frames.push_back({im.get(), f});
                // The clone outlives the move of im into images and serves as the pattern for the
                // next frame.
                last = clone_image(im.get());
                images.push_back(std::move(im));
            }
            const Bytes plain = write_animation(frames, options(0, 0, sc.width, sc.height));
            const Bytes optimised = write_animation(frames, options(0, 1, sc.width, sc.height));
            // Delays of 0 are common here and would join images into one frame. Asking for every
            // image keeps one frame per image, so the counts match and each step is compared.
            const Read a = read_animation(plain, 1);
            const Read b = read_animation(optimised, 1);
            ASSERT_EQ(a.frames.size(), frames.size());
            ASSERT_EQ(b.frames.size(), frames.size());
            for (std::size_t k = 0; k < frames.size(); k++) {
                // Canvases are compared as colours, not indexes, as the two files may number the
                // same colour differently.
                ASSERT_EQ(a.frames[k].colours, b.frames[k].colours) << "frame " << k;
                EXPECT_EQ(a.frames[k].f.delay, b.frames[k].f.delay);
                EXPECT_EQ(a.frames[k].f.disposal, b.frames[k].f.disposal);
            }
        }
    }
}
