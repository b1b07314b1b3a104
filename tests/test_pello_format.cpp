// The native image format: writer goldens, reader, round trips and damaged files.
#include "support/bytes.h"
#include "support/grid.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

using pello_test::Bytes;
using pello_test::same_bytes;
using Rgb = std::array<int, 3>;

// ---- the file, assembled from readable pieces ------------------------------

Bytes word(int v) { return {static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)}; }

// Width, height, colour count and transparent word exactly as stored.
Bytes header(int width, int height, int count, int transparent_word)
{
    Bytes b = word(width);
    Bytes h = word(height);
    b.insert(b.end(), h.begin(), h.end());
    b.push_back(static_cast<unsigned char>(count));
    Bytes t = word(transparent_word);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// All 256 entries: the ones given, then (0, 0, 0).
Bytes palette(const std::vector<Rgb> &first = {})
{
    Bytes b(768, 0);
    for (std::size_t i = 0; i < first.size(); i++)
        for (int c = 0; c < 3; c++)
            b[3 * i + c] = static_cast<unsigned char>(first[i][c]);
    return b;
}

// Pixel rows as the grid helpers write them ("012" or "0 10 2"), row by row.
Bytes pixel_rows(const std::vector<std::string> &rows)
{
    Bytes b;
    for (const auto &r : rows)
        for (int v : pello_test::parse_row(r))
            b.push_back(static_cast<unsigned char>(v));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- memory streams --------------------------------------------------------

Bytes write_native(const pelloImage *im)
{
    return pello_test::written_by(pelloImagePello, im);
}

struct ReadResult {
    ImagePtr image;
    long position;  // stream position after the read
    int next;       // the next byte in the stream, or EOF
};

ReadResult read_native(const Bytes &bytes)
{
    Bytes copy = bytes;
    copy.push_back(0);  // fmemopen wants a buffer even for an empty stream
    FILE *in = fmemopen(copy.data(), bytes.size(), "rb");
    ReadResult r{ImagePtr(pelloImageCreateFromPello(in)), 0, 0};
    r.position = std::ftell(in);
    r.next = std::getc(in);
    std::fclose(in);
    return r;
}

void expect_same_image(const pelloImage *want, const pelloImage *got, const std::string &what)
{
    ASSERT_EQ(got->sx, want->sx) << what;
    ASSERT_EQ(got->sy, want->sy) << what;
    // The count is stored in a byte: 256 comes back as 256 (the palette and
    // pixels of these images are never all zero), everything else as its low byte.
    EXPECT_EQ(got->colorsTotal, want->colorsTotal == 256 ? 256 : want->colorsTotal & 0xFF) << what;
    EXPECT_EQ(got->transparent, want->transparent) << what;
    for (int i = 0; i < pelloMaxColors; i++) {
        ASSERT_EQ(got->red[i], want->red[i]) << what << " slot " << i;
        ASSERT_EQ(got->green[i], want->green[i]) << what << " slot " << i;
        ASSERT_EQ(got->blue[i], want->blue[i]) << what << " slot " << i;
        ASSERT_EQ(got->open[i], 0) << what << " slot " << i;
    }
    for (int x = 0; x < want->sx; x++)
        for (int y = 0; y < want->sy; y++)
            ASSERT_EQ(got->pixels[x][y], want->pixels[x][y]) << what << " at " << x << "," << y;
}

}  // namespace

// ---- writer ------------------------------------------------------------------

TEST(PelloWrite, OneRedPixel)
{
    ImagePtr im = make_image(1, 1);
    pelloImageColorAllocate(im.get(), 255, 0, 0);
    Bytes file = write_native(im.get());
    EXPECT_TRUE(same_bytes(cat({header(1, 1, 1, 257), palette({{255, 0, 0}}), {0}}), file));
    // The layout spelled out: 00 01 00 01 01 01 01 FF 00 00, 765 zeros, the pixel.
    ASSERT_EQ(file.size(), 776u);
    EXPECT_TRUE(same_bytes(Bytes{0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0xFF, 0x00, 0x00},
                           Bytes(file.begin(), file.begin() + 10)));
}

TEST(PelloWrite, PixelsGoRowByRow)
{
    // Asymmetric on purpose: a column-major slip changes every byte but two.
    ImagePtr im = pello_test::image_from_rows({"012", "345"});
    im->colorsTotal = 6;
    EXPECT_TRUE(same_bytes(cat({header(3, 2, 6, 257), palette(), pixel_rows({"012", "345"})}),
                           write_native(im.get())));
}

TEST(PelloWrite, HeaderFields)
{
    struct Case {
        const char *name;
        int sx, sy, colors, transparent;
        Bytes head;
    };
    const Case cases[] = {
        {"transparent 5", 2, 1, 3, 5, header(2, 1, 3, 5)},
        {"no transparent", 2, 1, 3, -1, header(2, 1, 3, 257)},
        {"full palette stored as count 0", 2, 1, 256, -1, header(2, 1, 0, 257)},
        {"transparent 257 is indistinguishable from none", 1, 1, 0, 257, header(1, 1, 0, 257)},
        {"big sizes high byte first", 300, 258, 0, 255, {0x01, 0x2C, 0x01, 0x02, 0x00, 0x00, 0xFF}},
        {"other negative transparent keeps 16 bits", 1, 1, 0, -6, {0, 1, 0, 1, 0, 0xFF, 0xFA}},
    };
    for (const Case &c : cases) {
        ImagePtr im = make_image(c.sx, c.sy);
        im->colorsTotal = c.colors;
        im->transparent = c.transparent;
        Bytes file = write_native(im.get());
        ASSERT_EQ(file.size(), 775u + static_cast<unsigned>(c.sx * c.sy)) << c.name;
        EXPECT_TRUE(same_bytes(c.head, Bytes(file.begin(), file.begin() + 7))) << c.name;
    }
}

TEST(PelloWrite, PaletteKeepsLowBytesOfEverySlot)
{
    ImagePtr im = make_image(1, 1);
    im->red[0] = 0x1FF;  // out of range: low byte only
    im->green[0] = -1;
    im->blue[0] = 7;
    im->red[255] = 9;  // beyond colorsTotal, stored all the same
    im->open[0] = 1;   // freed slots are stored like the others
    Bytes file = write_native(im.get());
    EXPECT_TRUE(same_bytes(Bytes{0xFF, 0xFF, 0x07}, Bytes(file.begin() + 7, file.begin() + 10)));
    EXPECT_EQ(file[7 + 3 * 255], 9);
}

TEST(PelloWrite, ImagesWithoutPixelsWriteTheHeaderAndPaletteOnly)
{
    // Negative sizes keep their low 16 bits in the header (-3 is FF FD).
    const int sizes[][2] = {{0, 0}, {0, 9}, {9, 0}, {-3, 5}, {5, -3}};
    for (const auto &s : sizes) {
        ImagePtr im = make_image(s[0], s[1]);
        EXPECT_TRUE(same_bytes(cat({header(s[0], s[1], 0, 257), palette()}), write_native(im.get())))
            << s[0] << "x" << s[1];
    }
}

TEST(PelloWrite, WideImageIsWrittenInPiecesInRowOrder)
{
    // Wider than the writer's buffer, and tall enough to need several bands when narrow.
    const int sizes[][2] = {{20000, 3}, {16384, 2}, {16385, 2}, {5, 5000}};
    for (const auto &s : sizes) {
        ImagePtr im = make_image(s[0], s[1]);
        Bytes want = cat({header(s[0], s[1], 0, 257), palette()});
        for (int y = 0; y < s[1]; y++)
            for (int x = 0; x < s[0]; x++) {
                auto v = static_cast<unsigned char>((x * 7 + y * 13) & 0xFF);
                im->pixels[x][y] = v;
                want.push_back(v);
            }
        EXPECT_TRUE(same_bytes(want, write_native(im.get()))) << s[0] << "x" << s[1];
    }
}

// ---- reader ------------------------------------------------------------------

TEST(PelloRead, OneRedPixel)
{
    ReadResult r = read_native(cat({header(1, 1, 1, 257), palette({{255, 0, 0}}), {0}}));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->colorsTotal, 1);
    EXPECT_EQ(r.image->transparent, -1);
    EXPECT_EQ(r.image->red[0], 255);
    EXPECT_EQ(r.image->green[0], 0);
    EXPECT_TRUE(pello_test::compare_grid(r.image.get(), {"0"}));
}

TEST(PelloRead, RowMajorBytesLandInColumns)
{
    ReadResult r = read_native(cat({header(3, 2, 2, 1), palette({{1, 2, 3}, {4, 5, 6}}), pixel_rows({"012", "345"})}));
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(pello_test::compare_grid(r.image.get(), {"012", "345"}));
    EXPECT_EQ(r.image->transparent, 1);
    EXPECT_EQ(r.image->blue[1], 6);
}

TEST(PelloRead, NothingIsValidatedBeyondPresence)
{
    // Count 2 with a transparent index and pixels far outside it.
    ReadResult r = read_native(cat({header(2, 1, 2, 0xFFFE), palette({{9, 9, 9}}), {200, 255}}));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->colorsTotal, 2);
    EXPECT_EQ(r.image->transparent, 0xFFFE);
    EXPECT_EQ(r.image->red[0], 9);
    EXPECT_TRUE(pello_test::compare_grid(r.image.get(), {"200 255"}));
    EXPECT_EQ(r.image->interlace, 0);
    EXPECT_EQ(r.image->brush, nullptr);
    EXPECT_EQ(r.image->style, nullptr);
}

// A full palette is stored as the count 0, and so is an image that never had
// a colour. Only the second has nothing but zeros in its palette and pixels.
TEST(PelloRead, CountZeroIsAFullPaletteWhenColoursAreInUse)
{
    struct Case {
        const char *name;
        int count;
        std::vector<Rgb> colours;
        std::vector<std::string> pixels;
        int want;
    };
    std::vector<Rgb> last_slot_blue(256, Rgb{0, 0, 0});
    last_slot_blue[255] = {0, 0, 255};
    const Case cases[] = {
        {"never coloured: all zero", 0, {}, {"000", "000"}, 0},
        {"never coloured, no pixels", 0, {}, {}, 0},
        {"a palette entry in use", 0, {{0, 0, 0}, {0, 0, 1}}, {"000", "000"}, 256},
        {"the last palette entry", 0, last_slot_blue, {"000", "000"}, 256},
        {"a pixel in use", 0, {}, {"000", "001"}, 256},
        {"pixels of the top index", 0, {}, {"255 255 255", "255 255 255"}, 256},
        {"any other count is taken as it is", 1, {}, {"000", "000"}, 1},
        {"even with colours around it", 255, {{1, 2, 3}}, {"012", "345"}, 255},
    };
    for (const Case &c : cases) {
        const int h = static_cast<int>(c.pixels.size());
        const int w = h ? static_cast<int>(pello_test::parse_row(c.pixels[0]).size()) : 0;
        ReadResult r = read_native(cat({header(w, h, c.count, 257), palette(c.colours), pixel_rows(c.pixels)}));
        ASSERT_TRUE(r.image) << c.name;
        EXPECT_EQ(r.image->colorsTotal, c.want) << c.name;
        EXPECT_EQ(r.position, static_cast<long>(775 + w * h)) << c.name;
    }
}

TEST(PelloRead, ExtraBytesAreLeftUnread)
{
    Bytes file = cat({header(3, 2, 0, 257), palette(), pixel_rows({"012", "345"})});
    const long end = static_cast<long>(file.size());
    file.push_back(0xAB);
    file.push_back(0xCD);
    ReadResult r = read_native(file);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.position, end);
    EXPECT_EQ(r.next, 0xAB);
}

TEST(PelloRead, EveryCutFileIsRefused)
{
    // A 3x2 file cut after each of its 781 bytes but the last; the full file reads.
    const Bytes file = cat({header(3, 2, 2, 5), palette({{1, 1, 1}}), pixel_rows({"012", "345"})});
    for (std::size_t len = 0; len < file.size(); len++) {
        ReadResult r = read_native(Bytes(file.begin(), file.begin() + static_cast<long>(len)));
        EXPECT_FALSE(r.image) << "cut after " << len << " bytes";
        EXPECT_EQ(r.next, EOF) << "a failed read still consumes everything up to the end";
    }
    EXPECT_TRUE(read_native(file).image);
}

TEST(PelloRead, HugeHeaderOnATinyFileIsRefusedCheaply)
{
    // 65535 x 65535 promises 4 GiB of pixels; the file holds 10 bytes of them.
    // Over the pixel limit: refused after the header and palette, none of the
    // pixels read.
    Bytes file = cat({header(0xFFFF, 0xFFFF, 0, 257), palette(), Bytes(10, 1)});
    ReadResult r = read_native(file);
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.position, 775);
}

TEST(PelloRead, LargeFileCutInsideItsPixelsIsRefused)
{
    // 1500 x 1500 needs the reader's pixel block to grow twice; cut before,
    // at and after the first growth.
    ImagePtr im = make_image(1500, 1500);
    const Bytes file = write_native(im.get());
    for (std::size_t len : {file.size() / 3, std::size_t{775} + (1 << 20), file.size() - 1}) {
        ReadResult r = read_native(Bytes(file.begin(), file.begin() + static_cast<long>(len)));
        EXPECT_FALSE(r.image) << "cut after " << len << " bytes";
        EXPECT_EQ(r.position, static_cast<long>(len));
    }
}

TEST(PelloRead, EmptyImagesReadBack)
{
    // 0 x 0 is just the 775-byte prefix; 0 x N and N x 0 likewise, with no pixel.
    const int sizes[][2] = {{0, 0}, {0, 65535}, {65535, 0}};
    for (const auto &s : sizes) {
        Bytes file = cat({header(s[0], s[1], 2, 257), palette({{7, 8, 9}})});
        file.push_back(0x42);  // not a pixel: must stay unread
        ReadResult r = read_native(file);
        ASSERT_TRUE(r.image) << s[0] << "x" << s[1];
        EXPECT_EQ(r.image->sx, s[0]);
        EXPECT_EQ(r.image->sy, s[1]);
        EXPECT_EQ(r.image->green[0], 8);
        EXPECT_EQ(r.position, 775);
        EXPECT_EQ(r.next, 0x42);
    }
}

// ---- both ways -----------------------------------------------------------------

TEST(PelloRoundTrip, SizeTableWithRandomContent)
{
    struct Case {
        int sx, sy, colors, transparent;
    };
    const Case cases[] = {
        {1, 1, 1, -1},   {1, 7, 2, 0},   {7, 1, 200, 199}, {11, 13, 17, 5},
        {301, 301, 256, -1}, {0, 0, 0, -1}, {0, 4, 3, 2},  {4, 0, 255, 300},
        {64, 65, 128, 65535},
        {20000, 3, 2, -1},  // rows wider than the codec's buffers
        {1500, 1500, 3, 1}, // pixels beyond the reader's first block
    };
    std::mt19937 rng(20240611);
    for (const Case &c : cases) {
        std::string what = std::to_string(c.sx) + "x" + std::to_string(c.sy);
        ImagePtr im = make_image(c.sx, c.sy);
        for (int i = 0; i < c.colors; i++)
            pelloImageColorAllocate(im.get(), rng() & 0xFF, rng() & 0xFF, rng() & 0xFF);
        im->transparent = c.transparent;
        im->interlace = 1;  // not stored
        for (int x = 0; x < c.sx; x++)
            for (int y = 0; y < c.sy; y++)
                im->pixels[x][y] = static_cast<unsigned char>(rng());
        Bytes file = write_native(im.get());
        ASSERT_EQ(file.size(), 775u + static_cast<unsigned>(c.sx * c.sy)) << what;
        ReadResult r = read_native(file);
        ASSERT_TRUE(r.image) << what;
        expect_same_image(im.get(), r.image.get(), what);
        EXPECT_EQ(r.image->interlace, 0) << what;
        EXPECT_TRUE(same_bytes(file, write_native(r.image.get()))) << what;
    }
}

// A 256-colour image keeps its count through the native format, so the GIF
// written from what comes back has the full 256-entry colour table.
TEST(PelloRoundTrip, FullPaletteSurvivesAndGivesAFullGifTable)
{
    ImagePtr im = make_image(16, 16);
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(im.get(), i, 255 - i, (i * 7) & 0xFF);
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            im->pixels[x][y] = static_cast<unsigned char>(16 * y + x);
    const Bytes file = write_native(im.get());
    EXPECT_EQ(file[4], 0);  // the count byte
    ReadResult r = read_native(file);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->colorsTotal, 256);
    const Bytes gif = pello_test::written_by(pelloImageGif, r.image.get());
    EXPECT_TRUE(same_bytes(pello_test::written_by(pelloImageGif, im.get()), gif));
    ASSERT_GT(gif.size(), 11u);
    EXPECT_EQ(gif[10], 0xF7);  // global table of 256 entries
}

// Sizes are 16-bit words: an image they cannot hold writes nothing and says
// so; sizes up to 65535, and images without pixels, are written as before.
TEST(PelloWrite, SizesBeyond65535WriteNothing)
{
    struct Case {
        int sx, sy;
        bool written;
    };
    const Case cases[] = {{65536, 1, false}, {1, 65536, false}, {70000, 0, false},
                          {65535, 1, true},  {0, 0, true},      {-3, 5, true}};
    for (const Case &c : cases) {
        ImagePtr im = make_image(c.sx, c.sy);
        char *buf = nullptr;
        std::size_t size = 0;
        FILE *f = open_memstream(&buf, &size);
        const bool result = pelloImagePello(im.get(), f);
        std::fclose(f);
        std::free(buf);
        EXPECT_EQ(result, c.written) << c.sx << "x" << c.sy;
        if (c.written)
            EXPECT_EQ(size, 775u + (c.sx > 0 && c.sy > 0 ? static_cast<std::size_t>(c.sx) * c.sy : 0u))
                << c.sx << "x" << c.sy;
        else
            EXPECT_EQ(size, 0u) << c.sx << "x" << c.sy;
    }
}

TEST(PelloRoundTrip, FreedSlotsComeBackInUse)
{
    ImagePtr im = make_image(2, 2);
    for (int i = 0; i < 4; i++)
        pelloImageColorAllocate(im.get(), i, i, i);
    pelloImageColorDeallocate(im.get(), 2);
    ReadResult r = read_native(write_native(im.get()));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->colorsTotal, 4);
    EXPECT_EQ(r.image->open[2], 0);
    EXPECT_EQ(pelloImageColorExact(r.image.get(), 2, 2, 2), 2);
}
