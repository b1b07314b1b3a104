// GIF reader: round trips through the writer, palette trimming, and small
// hand-made files, sound and damaged, each with a note on what it holds.
#include "support/bytes.h"
#include "support/grid.h"
#include "gif_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using pello_test::compare_grid;
using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

using pello_test::Bytes;
using pello_test::operator+;

// ---- the parts of a GIF file ----------------------------------------------

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }
Bytes word(int v) { return {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)}; }

// Signature and logical screen descriptor. table_bits 0 = no global table,
// else a global table of 2^table_bits entries follows.
Bytes header(const char *signature, int w, int h, int table_bits)
{
    int flags = table_bits ? 0x80 | (table_bits - 1) : 0;
    return text(signature) + word(w) + word(h) + Bytes{static_cast<unsigned char>(flags), 0, 0};
}

// 2^bits entries; entry i is (i, 2i, 255 - i) unless given.
Bytes colour_table(int bits, std::vector<std::vector<int>> colours = {})
{
    Bytes out;
    for (int i = 0; i < (1 << bits); i++) {
        std::size_t k = static_cast<std::size_t>(i);
        if (k < colours.size())
            out = out + Bytes{static_cast<unsigned char>(colours[k][0]), static_cast<unsigned char>(colours[k][1]),
                              static_cast<unsigned char>(colours[k][2])};
        else
            out = out + Bytes{static_cast<unsigned char>(i), static_cast<unsigned char>(2 * i),
                              static_cast<unsigned char>(255 - i)};
    }
    return out;
}

// A graphic control extension whose first sub-block holds `body`.
Bytes graphic_control(Bytes body) { return Bytes{0x21, 0xF9, static_cast<unsigned char>(body.size())} + body + Bytes{0}; }

// Image separator and descriptor; local_bits as table_bits above.
Bytes image_descriptor(int w, int h, bool interlaced = false, int local_bits = 0)
{
    int flags = (interlaced ? 0x40 : 0) | (local_bits ? 0x80 | (local_bits - 1) : 0);
    return Bytes{0x2C} + word(3) + word(4) + word(w) + word(h) + Bytes{static_cast<unsigned char>(flags)};
}

// Codes as (value, width) pairs, least significant bit first.
Bytes pack(const std::vector<std::pair<int, int>> &codes)
{
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        acc |= static_cast<unsigned>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<unsigned char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        out.push_back(static_cast<unsigned char>(acc & 0xFF));
    return out;
}

// The values as root codes only, with a clear code before the string table
// would widen the codes: clear, v, v, ..., clear, v, ..., end. Code size 0
// has no room for the end code at its one-bit width: the data just stops.
std::vector<std::pair<int, int>> literal_codes(const std::vector<int> &values, int code_size)
{
    const int clear = 1 << code_size;
    const int width = code_size + 1;
    const std::size_t run = clear > 3 ? static_cast<std::size_t>(clear - 2) : 1;
    std::vector<std::pair<int, int>> codes;
    for (std::size_t i = 0; i < values.size(); i++) {
        if (i % run == 0)
            codes.push_back({clear, width});
        codes.push_back({values[i], width});
    }
    if (code_size > 0)
        codes.push_back({clear + 1, width});
    return codes;
}

// Data sub-blocks of at most `size` bytes, and the terminator.
Bytes sub_blocks(const Bytes &data, std::size_t size = 255)
{
    Bytes out;
    for (std::size_t i = 0; i < data.size(); i += size) {
        std::size_t n = std::min(size, data.size() - i);
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// Initial code size byte and the values as literal codes in sub-blocks.
Bytes image_data(const std::vector<int> &values, int code_size = 2)
{
    return Bytes{static_cast<unsigned char>(code_size)} + sub_blocks(pack(literal_codes(values, code_size)));
}

const Bytes trailer = {0x3B};

ImagePtr read_bytes(const Bytes &file)
{
    if (file.empty()) {
        FILE *f = std::tmpfile();
        ImagePtr im(pelloImageCreateFromGif(f));
        std::fclose(f);
        return im;
    }
    Bytes copy = file;
    FILE *f = fmemopen(copy.data(), copy.size(), "rb");
    ImagePtr im(pelloImageCreateFromGif(f));
    std::fclose(f);
    return im;
}

Bytes gif_of(const pelloImage *im)
{
    return pello_test::written_by(pelloImageGif, im);
}

// ---- round trips -----------------------------------------------------------

// Zero difference between what was written and what came back.
::testing::AssertionResult same_picture(const pelloImage *want, const pelloImage *got)
{
    if (!got)
        return ::testing::AssertionFailure() << "no image read";
    if (got->sx != want->sx || got->sy != want->sy)
        return ::testing::AssertionFailure() << "size " << got->sx << "x" << got->sy;
    for (int x = 0; x < want->sx; x++)
        for (int y = 0; y < want->sy; y++)
            if (got->pixels[x][y] != want->pixels[x][y])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << int(got->pixels[x][y]) << " instead of "
                       << int(want->pixels[x][y]);
    if (got->interlace != (want->interlace ? 1 : 0))
        return ::testing::AssertionFailure() << "interlace " << got->interlace;
    if (got->transparent != want->transparent)
        return ::testing::AssertionFailure() << "transparent " << got->transparent;
    // The palette is trimmed to one past the highest index in use; below that,
    // slots no pixel uses are free and every slot keeps its colour.
    std::vector<bool> used(256);
    int highest = -1;
    for (int x = 0; x < want->sx; x++)
        for (int y = 0; y < want->sy; y++) {
            used[want->pixels[x][y]] = true;
            highest = std::max(highest, int(want->pixels[x][y]));
        }
    if (got->colorsTotal != highest + 1)
        return ::testing::AssertionFailure() << "colorsTotal " << got->colorsTotal << ", highest index " << highest;
    for (int i = 0; i < got->colorsTotal; i++) {
        if ((got->open[i] != 0) == used[static_cast<std::size_t>(i)])
            return ::testing::AssertionFailure() << "slot " << i << " open " << got->open[i];
        if (got->red[i] != want->red[i] || got->green[i] != want->green[i] || got->blue[i] != want->blue[i])
            return ::testing::AssertionFailure() << "slot " << i << " colour";
    }
    return ::testing::AssertionSuccess();
}

TEST(GifRead, RoundTripsOverSizes)
{
    struct Size {
        int w, h;
    };
    // 2100 x 130 and 20000 x 20 take a band wider than the reader's own.
    const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {11, 13}, {2, 9}, {64, 3}, {301, 301}, {1000, 2}, {40000, 3},
                          {2100, 130}, {20000, 20}};
    std::mt19937 rng(2024);
    for (Size s : sizes)
        for (int colours : {2, 5, 256})
            for (int interlace : {0, 1})
                for (bool transparent : {false, true}) {
                    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(colours) +
                                 " colours, interlace " + std::to_string(interlace) +
                                 (transparent ? ", transparent" : ""));
                    ImagePtr im = make_image(s.w, s.h);
                    for (int i = 0; i < colours; i++)
                        pelloImageColorAllocate(im.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256));
                    for (int x = 0; x < s.w; x++)
                        for (int y = 0; y < s.h; y++)
                            im->pixels[x][y] = static_cast<unsigned char>(rng() % unsigned(colours));
                    pelloImageInterlace(im.get(), interlace);
                    if (transparent)
                        pelloImageColorTransparent(im.get(), int(rng() % unsigned(colours)));
                    ImagePtr back = read_bytes(gif_of(im.get()));
                    EXPECT_TRUE(same_picture(im.get(), back.get()));
                }
}

TEST(GifRead, RoundTripsOfImagesWithoutPixels)
{
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{6, 0}}) {
        ImagePtr im = make_image(w, h);
        pelloImageColorAllocate(im.get(), 1, 2, 3);
        ImagePtr back = read_bytes(gif_of(im.get()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sx, w);
        EXPECT_EQ(back->sy, h);
        EXPECT_EQ(back->colorsTotal, 0);  // no pixel uses any slot
    }
}

TEST(GifRead, UnusedSlotsAreFreedAndTheTopIsTrimmed)
{
    ImagePtr im = pello_test::image_from_rows({"0 3 3", "2 0 3"});
    for (int i = 0; i < 6; i++)
        pelloImageColorAllocate(im.get(), 10 * i, 20 * i, 30 * i);
    ImagePtr back = read_bytes(gif_of(im.get()));
    ASSERT_TRUE(back);
    EXPECT_TRUE(compare_grid(back.get(), {"0 3 3", "2 0 3"}));
    EXPECT_EQ(back->colorsTotal, 4);  // slots 4 and 5 are used by no pixel
    EXPECT_EQ(std::vector<int>(back->open, back->open + 4), (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(back->red[1], 10);  // a freed slot keeps its colour
    EXPECT_EQ(back->green[5], 100);  // and so do the trimmed ones
    EXPECT_EQ(pelloImageColorAllocate(back.get(), 9, 9, 9), 1);  // the freed slot is reused first
}

TEST(GifRead, LeavesTheStreamAfterTheTrailer)
{
    ImagePtr im = make_image(3, 2);
    Bytes file = gif_of(im.get()) + text("NEXT");
    FILE *f = fmemopen(file.data(), file.size(), "rb");
    ImagePtr back(pelloImageCreateFromGif(f));
    EXPECT_TRUE(back);
    EXPECT_EQ(std::fgetc(f), 'N');
    std::fclose(f);
}

TEST(GifRead, EveryTruncationFails)
{
    ImagePtr im = make_image(9, 5);
    for (int x = 0; x < 9; x++)
        for (int y = 0; y < 5; y++)
            im->pixels[x][y] = static_cast<unsigned char>((x * y) % 7);
    im->colorsTotal = 7;
    pelloImageColorTransparent(im.get(), 3);
    pelloImageInterlace(im.get(), 1);
    // Two images and an extension: every cut lands somewhere different.
    Bytes full = gif_of(im.get());
    full.pop_back();
    full = full + Bytes{0x21, 0xFE, 2, 'h', 'i', 0} + image_descriptor(2, 2) + image_data({1, 2, 3, 0}) + trailer;
    ASSERT_TRUE(read_bytes(full));
    for (std::size_t n = 0; n < full.size(); n++)
        EXPECT_FALSE(read_bytes(Bytes(full.begin(), full.begin() + static_cast<long>(n)))) << n << " bytes";
}

// ---- hand-made files --------------------------------------------------------

struct FileCase {
    const char *note;  // what the file holds, and what is wrong with it
    Bytes file;
    // nullptr: the file must fail; otherwise checks the image it must give.
    std::function<void(const pelloImage *)> check;
};

const Bytes gif89 = header("GIF89a", 3, 2, 1) + colour_table(1);
const Bytes plain_3x2 = image_descriptor(3, 2) + image_data({1, 0, 1, 0, 1, 1});

void is_plain_3x2(const pelloImage *im)
{
    EXPECT_TRUE(compare_grid(im, {"101", "011"}));
    EXPECT_EQ(im->transparent, -1);
}

std::function<void(const pelloImage *)> grid(std::vector<std::string> rows)
{
    return [rows](const pelloImage *im) { EXPECT_TRUE(compare_grid(im, rows)); };
}

void run_cases(const std::vector<FileCase> &cases)
{
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.note);
        ImagePtr im = read_bytes(c.file);
        if (!c.check) {
            EXPECT_FALSE(im) << "read although it must fail";
            continue;
        }
        ASSERT_TRUE(im) << "failed although it must read";
        c.check(im.get());
    }
}

TEST(GifRead, SignatureAndBlockStructure)
{
    run_cases({
        {"sound GIF89a file", gif89 + plain_3x2 + trailer, is_plain_3x2},
        {"sound GIF87a file", header("GIF87a", 3, 2, 1) + colour_table(1) + plain_3x2 + trailer, is_plain_3x2},
        {"version 88a", header("GIF88a", 3, 2, 1) + colour_table(1) + plain_3x2 + trailer, nullptr},
        {"signature in lower case", header("gif89a", 3, 2, 1) + colour_table(1) + plain_3x2 + trailer, nullptr},
        {"5 bytes", text("GIF89"), nullptr},
        {"no bytes at all", {}, nullptr},
        {"screen descriptor cut short", text("GIF89a") + Bytes{3, 0, 2}, nullptr},
        {"global table cut short", header("GIF89a", 3, 2, 2) + Bytes{1, 2, 3, 4, 5}, nullptr},
        {"no trailer after a complete image", gif89 + plain_3x2, nullptr},
        {"trailer before any image", gif89 + trailer + plain_3x2 + trailer, nullptr},
        {"stray bytes between blocks are skipped",
         gif89 + Bytes{0x00, 0x42, 0xFF} + plain_3x2 + Bytes{0x01, 0x99} + trailer, is_plain_3x2},
        {"image descriptor cut short", gif89 + Bytes{0x2C, 0, 0, 0, 0, 3, 0}, nullptr},
        {"local table cut short", gif89 + image_descriptor(3, 2, false, 2) + Bytes{1, 2, 3}, nullptr},
        {"stream ends inside an extension", gif89 + Bytes{0x21, 0xFE, 5, 'a', 'b'}, nullptr},
        {"stream ends after an extension introducer", gif89 + Bytes{0x21}, nullptr},
        {"comment and application extensions are read past",
         gif89 + Bytes{0x21, 0xFE, 3, 0x3B, 0x2C, 0x21, 0} + Bytes{0x21, 0xFF, 2, 'N', 'S', 3, 1, 0, 0, 0} + plain_3x2 +
             trailer,
         is_plain_3x2},
        {"second image skipped, first kept with its own palette and flags",
         gif89 + image_descriptor(3, 2, false, 2) + colour_table(2, {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}) +
             image_data({2, 2, 2, 0, 1, 2}) + image_descriptor(3, 2, true, 1) + colour_table(1, {{1, 1, 1}}) +
             image_data({1, 1, 1, 1, 1, 1}) + trailer,
         [](const pelloImage *im) {
             EXPECT_TRUE(compare_grid(im, {"222", "012"}));
             EXPECT_EQ(im->interlace, 0);
             EXPECT_EQ(im->colorsTotal, 3);
             EXPECT_EQ(im->red[2], 7);
         }},
        {"second image's data damaged: the first still reads",
         gif89 + plain_3x2 + image_descriptor(3, 2) + Bytes{2, 3, 0x07, 0xFF, 0xFF, 0} + trailer, is_plain_3x2},
        {"a later image larger than allowed is only read past",
         gif89 + plain_3x2 + image_descriptor(65535, 65535) + image_data({1}) + trailer, is_plain_3x2},
    });
}

TEST(GifRead, PaletteAndTransparency)
{
    run_cases({
        {"graphic control with bit 0 clear: no transparent colour",
         gif89 + graphic_control({0x00, 0, 0, 1}) + plain_3x2 + trailer, is_plain_3x2},
        {"graphic control with bit 0 set: its fourth byte is the transparent index",
         gif89 + graphic_control({0x01, 0, 0, 1}) + plain_3x2 + trailer,
         [](const pelloImage *im) { EXPECT_EQ(im->transparent, 1); }},
        {"transparent index beyond the table is kept as given",
         gif89 + graphic_control({0x05, 10, 0, 200}) + plain_3x2 + trailer,
         [](const pelloImage *im) { EXPECT_EQ(im->transparent, 200); }},
        {"graphic control of 3 bytes has no index to give",
         gif89 + graphic_control({0x01, 0, 0}) + plain_3x2 + trailer, is_plain_3x2},
        {"graphic control with no data sub-block: the terminator ends it",
         gif89 + Bytes{0x21, 0xF9, 0x00} + plain_3x2 + trailer, is_plain_3x2},
        {"graphic control after the first image changes nothing",
         gif89 + plain_3x2 + graphic_control({0x01, 0, 0, 0}) + trailer, is_plain_3x2},
        {"no colour table at all: every slot is black",
         header("GIF89a", 3, 2, 0) + plain_3x2 + trailer,
         [](const pelloImage *im) {
             EXPECT_TRUE(compare_grid(im, {"101", "011"}));
             for (int i = 0; i < 256; i++)
                 ASSERT_EQ(im->red[i] | im->green[i] | im->blue[i], 0) << "slot " << i;
         }},
        {"local table replaces the global one",
         gif89 + image_descriptor(3, 2, false, 1) + colour_table(1, {{5, 6, 7}, {8, 9, 10}}) +
             image_data({1, 0, 1, 0, 1, 1}) + trailer,
         [](const pelloImage *im) {
             EXPECT_EQ(im->colorsTotal, 2);
             EXPECT_EQ(im->red[0], 5);
             EXPECT_EQ(im->blue[1], 10);
         }},
        {"global table of 4 entries: entries beyond it are black",
         header("GIF87a", 3, 2, 2) + colour_table(2) + image_descriptor(3, 2) + image_data({3, 3, 3, 3, 3, 3}) + trailer,
         [](const pelloImage *im) {
             EXPECT_EQ(im->colorsTotal, 4);
             EXPECT_EQ(im->blue[3], 252);
             EXPECT_EQ(im->blue[4], 0);
         }},
    });
}

TEST(GifRead, ImageData)
{
    const std::vector<int> rows_0_2_1 = {1, 1, 3, 3, 2, 2};
    const std::vector<int> rows_0_2_1_3 = {1, 1, 3, 3, 2, 2, 0, 0};
    Bytes nine_bit_3x2 = pack(literal_codes({1, 0, 1, 0, 1, 1}, 8));
    run_cases({
        {"interlaced, 3 rows: stored as rows 0, 2, 1",
         header("GIF87a", 2, 3, 2) + colour_table(2) + image_descriptor(2, 3, true) + image_data(rows_0_2_1) + trailer,
         [](const pelloImage *im) {
             EXPECT_TRUE(compare_grid(im, {"11", "22", "33"}));
             EXPECT_EQ(im->interlace, 1);
         }},
        {"interlaced, 4 rows: stored as rows 0, 2, 1, 3",
         header("GIF87a", 2, 4, 2) + colour_table(2) + image_descriptor(2, 4, true) + image_data(rows_0_2_1_3) +
             trailer,
         grid({"11", "22", "33", "00"})},
        {"image larger than the screen keeps its own size",
         header("GIF87a", 1, 1, 1) + colour_table(1) + plain_3x2 + trailer, is_plain_3x2},
        {"end code after 4 of 6 pixels: the rest stay 0",
         gif89 + image_descriptor(3, 2) + image_data({1, 1, 1, 1}) + trailer, grid({"111", "100"})},
        {"data without an end code: the terminator ends it",
         gif89 + image_descriptor(3, 2) + Bytes{2} + sub_blocks(pack({{4, 3}, {1, 3}, {1, 3}})) + trailer,
         grid({"110", "000"})},
        {"more pixels than the image holds: the rest is read past",
         gif89 + image_descriptor(3, 1) + image_data({1, 1, 0, 1, 1, 1, 1, 1}) + trailer, grid({"110"})},
        {"no data sub-block at all", gif89 + image_descriptor(3, 2) + Bytes{2, 0} + trailer, grid({"000", "000"})},
        {"no code size byte: the trailer is taken for it, then the stream ends",
         gif89 + image_descriptor(3, 2) + trailer, nullptr},
        {"end code with no block terminator: the trailer is taken for a sub-block",
         gif89 + image_descriptor(3, 2) + Bytes{2, 2} + pack({{4, 3}, {1, 3}, {5, 3}}) + trailer, nullptr},
        {"data sub-block cut short", gif89 + image_descriptor(3, 2) + Bytes{2, 10, 0x0C, 0x0A}, nullptr},
        {"one-byte sub-blocks: each 9-bit code spans two or three of them",
         gif89 + image_descriptor(3, 2) + Bytes{8} + sub_blocks(nine_bit_3x2, 1) + trailer, is_plain_3x2},
        {"first code after a clear is a string code: the data ends there",
         gif89 + image_descriptor(3, 2) + Bytes{2} + sub_blocks(pack({{4, 3}, {1, 3}, {4, 3}, {6, 3}, {1, 3}})) + trailer,
         grid({"100", "000"})},
        {"code beyond the next free code: the data ends there",
         gif89 + image_descriptor(3, 2) + Bytes{2} + sub_blocks(pack({{4, 3}, {1, 3}, {7, 3}, {1, 3}})) + trailer,
         grid({"100", "000"})},
        {"code equal to the next free code repeats the last string and its first value",
         gif89 + image_descriptor(3, 2) + Bytes{2} + sub_blocks(pack({{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 4}})) +
             trailer,
         grid({"111", "110"})},
        {"clear codes only",
         gif89 + image_descriptor(3, 2) + Bytes{2} + sub_blocks(pack(std::vector<std::pair<int, int>>(50, {4, 3}))) +
             trailer,
         grid({"000", "000"})},
        {"image of no pixels: its data is read past",
         gif89 + image_descriptor(0, 7) + image_data({1, 1, 1}) + trailer,
         [](const pelloImage *im) {
             EXPECT_EQ(im->sx, 0);
             EXPECT_EQ(im->sy, 7);
         }},
    });
}

// An encoder may leave codes or padding after the last pixel. Once the image
// is full the rest of its data is read past, sub-block by sub-block, up to
// the terminator: sub-blocks that begin with 0x21 or 0x2C are not blocks.
TEST(GifRead, DataAfterTheLastPixelIsReadPast)
{
    const Bytes head = header("GIF89a", 2, 2, 2) + colour_table(2) + image_descriptor(2, 2);
    // clear, 1, 2, clear, 3, 1: the four pixels at 3 bits, in 3 bytes.
    const Bytes pixels = Bytes{2, 3} + pack({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {1, 3}});
    // Read as blocks, this would be a graphic control extension whose
    // sub-blocks run to the end of the file.
    const Bytes like_an_extension = {8, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x02, 0x09};
    // And this an image descriptor cut short by the end of the file.
    const Bytes like_a_descriptor = {3, 0x2C, 0x00, 0x00};
    const Bytes more_codes = {2, 0xFF, 0x3B};
    auto full = [](const pelloImage *im) {
        EXPECT_TRUE(compare_grid(im, {"12", "31"}));
        EXPECT_EQ(im->transparent, -1);
    };
    run_cases({
        {"a sub-block beginning with 0x21 after the last pixel",
         head + pixels + like_an_extension + Bytes{0} + trailer, full},
        {"sub-blocks beginning with 0x2C and more codes after the last pixel",
         head + pixels + like_a_descriptor + more_codes + Bytes{0} + trailer, full},
        {"an end code after the last pixel, as the writer leaves it",
         head + Bytes{2, 3} + pack({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {1, 3}, {5, 3}}) + Bytes{0} + trailer,
         full},
        {"a graphic control of its own after the data still counts for the next image only",
         head + pixels + like_an_extension + Bytes{0} + graphic_control({1, 0, 0, 3}) + trailer, full},
        {"the data after the last pixel never reaches its terminator",
         head + pixels + like_a_descriptor + trailer, nullptr},
    });

    // The stream is left just after the trailer.
    Bytes file = head + pixels + like_an_extension + like_a_descriptor + Bytes{0} + trailer + text("NEXT");
    FILE *f = fmemopen(file.data(), file.size(), "rb");
    ImagePtr im(pelloImageCreateFromGif(f));
    EXPECT_TRUE(im);
    EXPECT_EQ(std::fgetc(f), 'N');
    std::fclose(f);
}

TEST(GifRead, InitialCodeSizes)
{
    // Sizes up to 8 decode; larger ones would give values beyond the palette
    // (and past 11, codes beyond the string table), so their data is read
    // past and the pixels stay 0.
    auto data_of_size = [](int size, std::vector<int> values) {
        return gif89 + image_descriptor(3, 2) + image_data(values, size) + trailer;
    };
    auto raw_of_size = [](int size) {
        return gif89 + image_descriptor(3, 2) + Bytes{static_cast<unsigned char>(size)} +
               sub_blocks(Bytes(40, 0x5A)) + Bytes{0x21, 0xFE, 1, 0x3B, 0} + trailer;
    };
    run_cases({
        {"code size 0: one-bit codes, value 0 only", data_of_size(0, {0, 0, 0}), grid({"000", "000"})},
        {"code size 1", data_of_size(1, {1, 0, 1, 0, 1, 1}), is_plain_3x2},
        {"code size 2", data_of_size(2, {1, 0, 1, 0, 1, 1}), is_plain_3x2},
        {"code size 8", data_of_size(8, {200, 0, 255, 7, 1, 1}),
         [](const pelloImage *im) {
             EXPECT_TRUE(compare_grid(im, {"200 0 255", "7 1 1"}));
             EXPECT_EQ(im->colorsTotal, 256);
         }},
        {"code size 9", data_of_size(9, {300, 0, 1, 0, 1, 1}), grid({"000", "000"})},
        {"code size 12", raw_of_size(12), grid({"000", "000"})},
        {"code size 13", raw_of_size(13), grid({"000", "000"})},
        {"code size 255", raw_of_size(255), grid({"000", "000"})},
        {"code size 11 in a later image", gif89 + plain_3x2 + image_descriptor(3, 2) + Bytes{11} +
                                              sub_blocks(Bytes(300, 0xFF)) + trailer,
         is_plain_3x2},
    });
}

TEST(GifRead, ImageSizeLimit)
{
    // The pixels of an image are one block; beyond 16384 x 16384 pixels the
    // file is refused instead of trusted with gigabytes.
    auto sized = [](int w, int h) { return gif89 + image_descriptor(w, h) + image_data({1, 1, 0}) + trailer; };
    run_cases({
        {"65535 x 65535", sized(65535, 65535), nullptr},
        {"16385 x 16384", sized(16385, 16384), nullptr},
        {"65535 x 4096, within the limit", sized(65535, 4096),
         [](const pelloImage *im) {
             EXPECT_EQ(im->sx, 65535);
             EXPECT_EQ(im->sy, 4096);
             EXPECT_EQ(pelloImageGetPixel(im, 1, 0), 1);
             EXPECT_EQ(pelloImageGetPixel(im, 2, 0), 0);
         }},
        {"65535 x 1", sized(65535, 1), [](const pelloImage *im) { EXPECT_EQ(im->sx, 65535); }},
    });
}

// ---- the same as the reader taken value by value ------------------------------
//
// The reader may write whole strings at a time, but the image it gives and
// the bytes it consumes must be those of the decoder as defined: one value
// per request off a stack, each painted with pelloImageSetPixel at the next
// position in GIF order, and one more request after the last pixel. This is
// that decoder, with the choices made for damaged data (a code split over
// several short sub-blocks is gathered; a code the data ends inside is
// dropped; sizes above 8 and images of no pixel are read past; images over
// 2^28 pixels are refused; whatever a full image's data holds after its
// last pixel is read past up to the terminator).

class ValueReader {
  public:
    explicit ValueReader(FILE *f) : in(f) {}

    ImagePtr read()
    {
        unsigned char sig[6], screen[7];
        if (!bytes(sig, 6) || std::memcmp(sig, "GIF", 3) != 0 ||
            (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0) || !bytes(screen, 7))
            return nullptr;
        std::vector<int> global(768, 0);
        if ((screen[4] & 0x80) && !palette(2 << (screen[4] & 7), global))
            return nullptr;
        ImagePtr result;
        int images = 0;
        for (;;) {
            int c = std::fgetc(in);
            if (c == EOF)
                return nullptr;
            if (c == 0x3B) {
                if (images == 0)
                    return nullptr;
                while (result->colorsTotal > 0 && result->open[result->colorsTotal - 1])
                    result->colorsTotal--;
                return result;
            }
            if (c == 0x21) {
                int label = std::fgetc(in);
                if (label == EOF)
                    return nullptr;
                unsigned char block[256];
                if (label == 0xF9) {
                    int n = sub_block(block);
                    if (n >= 4 && (block[0] & 1))
                        transparent = block[3];
                    if (n <= 0)
                        continue;
                }
                while (sub_block(block) > 0) {
                }
                continue;
            }
            if (c != 0x2C)
                continue;
            images++;
            unsigned char d[9];
            if (!bytes(d, 9))
                return nullptr;
            const int w = d[4] | d[5] << 8, h = d[6] | d[7] << 8;
            std::vector<int> local(768, 0);
            if ((d[8] & 0x80) && !palette(1 << ((d[8] & 7) + 1), local))
                return nullptr;
            if (images > 1) {
                if (start_data())
                    while (next_value() >= 0) {
                    }
                continue;
            }
            if (static_cast<long long>(w) * h > (1LL << 28))
                return nullptr;
            result.reset(pelloImageCreate(w, h));
            if (!result)
                return nullptr;
            result->interlace = (d[8] & 0x40) ? 1 : 0;
            const std::vector<int> &table = (d[8] & 0x80) ? local : global;
            for (int i = 0; i < 256; i++) {
                result->red[i] = table[static_cast<std::size_t>(3 * i)];
                result->green[i] = table[static_cast<std::size_t>(3 * i + 1)];
                result->blue[i] = table[static_cast<std::size_t>(3 * i + 2)];
                result->open[i] = 1;
            }
            result->colorsTotal = 256;
            if (start_data())
                paint(result.get(), (d[8] & 0x40) != 0);
            if (transparent != -1)
                pelloImageColorTransparent(result.get(), transparent);
        }
    }

  private:
    FILE *in;
    int transparent = -1;
    bool terminator_seen = false;
    std::vector<int> bits;  // bits of the data read so far, in order
    std::size_t next_bit = 0;
    bool done = false;
    int size = 0, code_size = 0, clear = 0, next_free = 0, limit = 0, first = 0, old = 0;
    bool fresh = false, ended = false;
    std::vector<int> prefix = std::vector<int>(4096), suffix = std::vector<int>(4096), stack;

    bool bytes(unsigned char *p, std::size_t n) { return std::fread(p, 1, n, in) == n; }

    bool palette(int n, std::vector<int> &table)
    {
        for (int i = 0; i < 3 * n; i++) {
            int c = std::fgetc(in);
            if (c == EOF)
                return false;
            table[static_cast<std::size_t>(i)] = c;
        }
        return true;
    }

    int sub_block(unsigned char *p)
    {
        int n = std::fgetc(in);
        if (n == EOF)
            return -1;
        terminator_seen = n == 0;
        return n > 0 && !bytes(p, static_cast<std::size_t>(n)) ? -1 : n;
    }

    // The initial code size; false when the data is only read past.
    bool start_data()
    {
        size = std::fgetc(in);
        if (size == EOF)
            return false;
        if (size > 8) {
            unsigned char block[256];
            while (sub_block(block) > 0) {
            }
            return false;
        }
        clear = 1 << size;
        bits.clear();
        next_bit = 0;
        done = false;
        fresh = true;
        ended = false;
        reset();
        for (int i = 0; i < clear; i++)
            suffix[static_cast<std::size_t>(i)] = i;
        return true;
    }

    void reset()
    {
        code_size = size + 1;
        limit = 2 * clear;
        next_free = clear + 2;
        stack.clear();
    }

    int next_code()
    {
        std::size_t left = bits.size() - next_bit;
        if (left <= static_cast<std::size_t>(code_size)) {
            if (done)
                return -1;
            do {
                unsigned char block[256];
                int n = sub_block(block);
                if (n <= 0) {
                    done = true;
                    n = 0;
                }
                for (int i = 0; i < 8 * n; i++)
                    bits.push_back((block[i / 8] >> (i % 8)) & 1);
                left = bits.size() - next_bit;
            } while (left < static_cast<std::size_t>(code_size) && !done);
            if (left < static_cast<std::size_t>(code_size))
                return -1;
        }
        int code = 0;
        for (int i = 0; i < code_size; i++)
            code |= bits[next_bit++] << i;
        return code;
    }

    int end_of_data()
    {
        unsigned char block[256];
        if (!terminator_seen)
            while (sub_block(block) > 0) {
            }
        ended = true;
        return -2;
    }

    int first_code()
    {
        int code;
        do
            code = next_code();
        while (code == clear);
        if (code == clear + 1)
            return end_of_data();
        if (code >= clear) {
            ended = true;
            return -2;
        }
        if (code >= 0)
            first = old = code;
        return code;
    }

    int next_value()
    {
        if (ended)
            return -2;
        if (fresh) {
            fresh = false;
            return first_code();
        }
        if (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            return v;
        }
        int code = next_code();
        if (code < 0)
            return -1;
        if (code == clear) {
            reset();
            return first_code();
        }
        if (code == clear + 1)
            return end_of_data();
        if (code > next_free) {
            ended = true;
            return -2;
        }
        const int incoming = code;
        if (code == next_free) {
            stack.push_back(first);
            code = old;
        }
        while (code >= clear) {
            stack.push_back(suffix[static_cast<std::size_t>(code)]);
            code = prefix[static_cast<std::size_t>(code)];
        }
        first = suffix[static_cast<std::size_t>(code)];
        stack.push_back(first);
        if (next_free < 4096) {
            prefix[static_cast<std::size_t>(next_free)] = old;
            suffix[static_cast<std::size_t>(next_free)] = first;
            if (++next_free >= limit && limit < 4096) {
                limit *= 2;
                code_size++;
            }
        }
        old = incoming;
        int v = stack.back();
        stack.pop_back();
        return v;
    }

    void paint(pelloImage *im, bool interlaced)
    {
        if (im->sx <= 0 || im->sy <= 0) {
            while (next_value() >= 0) {
            }
            return;
        }
        int x = 0, y = 0, pass = 0, v;
        while ((v = next_value()) >= 0) {
            im->open[v] = 0;
            pelloImageSetPixel(im, x, y, v);
            if (++x < im->sx)
                continue;
            x = 0;
            if (!interlaced) {
                y++;
            } else {
                y += std::vector<int>{8, 8, 4, 2}[static_cast<std::size_t>(pass)];
                while (y >= im->sy && pass < 3)
                    y = std::vector<int>{0, 4, 2, 1}[static_cast<std::size_t>(++pass)];
            }
            if (y >= im->sy)
                break;
        }
        next_value();
        // A full image's data is read past up to its terminator.
        unsigned char block[256];
        if (y >= im->sy && !terminator_seen)
            while (sub_block(block) > 0) {
            }
    }
};

// Every field of an image, and its pixels, as text.
std::string description(const pelloImage *im)
{
    std::string out = std::to_string(im->sx) + "x" + std::to_string(im->sy) + " colours " +
                      std::to_string(im->colorsTotal) + " transparent " + std::to_string(im->transparent) +
                      " interlace " + std::to_string(im->interlace) + "\n";
    for (int i = 0; i < 256; i++)
        out += std::to_string(im->red[i]) + "," + std::to_string(im->green[i]) + "," +
               std::to_string(im->blue[i]) + (im->open[i] ? " free " : " used ");
    for (int y = 0; y < im->sy; y++) {
        out += "\n";
        for (int x = 0; x < im->sx; x++)
            out += std::to_string(im->pixels[x][y]) + " ";
    }
    return out;
}

// The result of reading a file: the image as text (size, flags, palette,
// pixels), or "none", and how many bytes were consumed.
std::pair<std::string, long> reading(const Bytes &file, bool by_values)
{
    Bytes copy = file;
    copy.push_back(0);
    FILE *f = fmemopen(copy.data(), file.size(), "rb");
    ImagePtr im = by_values ? ValueReader(f).read() : ImagePtr(pelloImageCreateFromGif(f));
    const long consumed = std::ftell(f);
    std::fclose(f);
    if (!im)
        return {"none", consumed};
    return {description(im.get()), consumed};
}

// The same through pelloImageCreateFromGifSource, the whole file in one
// block: read in place, as the side-by-side decoder wants it.
std::pair<std::string, long> reading_in_place(const Bytes &file)
{
    struct One {
        const Bytes *file;
        bool given;
        static std::size_t next(void *context, const unsigned char **bytes) noexcept
        {
            auto *one = static_cast<One *>(context);
            if (one->given || one->file->empty())
                return 0;
            one->given = true;
            *bytes = one->file->data();
            return one->file->size();
        }
    } one{&file, false};
    const pelloByteSource source{One::next, &one};
    std::size_t left = 0;
    ImagePtr im(pelloImageCreateFromGifSource(&source, &left));
    const long consumed = static_cast<long>(file.size() - left);
    if (!im)
        return {"none", consumed};
    return {description(im.get()), consumed};
}

// Codes packed with the widths the decoder will read them at (the width
// grows as its next free code reaches 2^width and returns to the first width
// after a clear code), keeping count of the values each code stands for.
struct CodeStream {
    int size, width, clear, next_free, limit;
    bool fresh = true;  // a root code must come next
    int prev = -1;
    std::vector<int> lengths = std::vector<int>(4096, 1);
    std::vector<std::pair<int, int>> codes;

    explicit CodeStream(int code_size)
        : size(code_size), width(code_size + 1), clear(1 << code_size), next_free(clear + 2), limit(2 * clear)
    {
    }

    // How many values the code would stand for now; -1 for the clear and
    // end codes and for codes that end the data.
    int length(int code) const
    {
        if (code < clear)
            return 1;
        if (fresh || code == clear || code == clear + 1 || code > next_free)
            return -1;
        return code == next_free ? lengths[static_cast<std::size_t>(prev)] + 1 : lengths[static_cast<std::size_t>(code)];
    }

    void add(int code)
    {
        code = std::min(code, (1 << width) - 1);
        codes.push_back({code, width});
        if (code == clear) {
            width = size + 1;
            next_free = clear + 2;
            limit = 2 * clear;
            fresh = true;
            return;
        }
        if (fresh) {
            fresh = code >= clear;
            prev = code;
            return;
        }
        if (code == clear + 1 || code > next_free)
            return;  // the data ends here; what follows is read past
        if (next_free < 4096) {
            lengths[static_cast<std::size_t>(next_free)] = lengths[static_cast<std::size_t>(prev)] + 1;
            if (++next_free >= limit && limit < 4096) {
                limit *= 2;
                width++;
            }
        }
        prev = code;
    }
};

// Sets the size from which a second thread writes the columns, for a scope.
class ThreadedFrom {
  public:
    explicit ThreadedFrom(long long pixels)
        : saved_(pello_tuning.gif_threaded_decode_pixels.exchange(pixels)), saved_limit_(pelloThreads())
    {
        pelloSetThreads(std::max(2, saved_limit_));  // room for the second thread
    }
    ThreadedFrom(const ThreadedFrom &) = delete;
    ThreadedFrom &operator=(const ThreadedFrom &) = delete;
    ~ThreadedFrom()
    {
        pello_tuning.gif_threaded_decode_pixels.store(saved_);
        pelloSetThreads(saved_limit_);
    }

  private:
    long long saved_;
    int saved_limit_;
};

// Sets the size from which the stretches between clear codes are decoded
// side by side, and on how many threads, for a scope.
class SideBySideFrom {
  public:
    SideBySideFrom(long long pixels, int threads)
        : saved_(pello_tuning.gif_parallel_decode_pixels.exchange(pixels)),
          saved_threads_(pello_tuning.gif_parallel_decode_threads.exchange(threads)), saved_limit_(pelloThreads())
    {
        if (threads > 0)
            pelloSetThreads(threads);
    }
    SideBySideFrom(const SideBySideFrom &) = delete;
    SideBySideFrom &operator=(const SideBySideFrom &) = delete;
    ~SideBySideFrom()
    {
        pello_tuning.gif_parallel_decode_pixels.store(saved_);
        pello_tuning.gif_parallel_decode_threads.store(saved_threads_);
        pelloSetThreads(saved_limit_);
    }

  private:
    long long saved_;
    int saved_threads_;
    int saved_limit_;
};

void same_as_value_by_value(int rounds, unsigned seed);

TEST(GifRead, SameAsTheDecoderTakenValueByValue) { same_as_value_by_value(1500, 91); }

// Every image, however small, on two threads: the second writes the bands
// into the columns while the first decodes the next.
TEST(GifRead, TwoThreadsSameAsTheDecoderTakenValueByValue)
{
    ThreadedFrom all(1);
    same_as_value_by_value(600, 92);
}

// Interlaced rows through 16-byte blocks merged with what the columns hold,
// where the processor could store them under a mask of bytes instead.
TEST(GifRead, UnmaskedStoresSameAsTheDecoderTakenValueByValue)
{
    const bool saved = pello_tuning.gif_masked_stores.exchange(false);
    same_as_value_by_value(600, 97);
    {
        SideBySideFrom all(1, 3);
        same_as_value_by_value(300, 98);
    }
    pello_tuning.gif_masked_stores.store(saved);
}

// Every image, however small, side by side on three threads when its data
// paints every pixel (the random code streams have clear codes now and then);
// the reading in place is compared with the decoder taken value by value.
TEST(GifRead, SideBySideSameAsTheDecoderTakenValueByValue)
{
    SideBySideFrom all(1, 3);
    same_as_value_by_value(1500, 94);
}

// Pictures of several stretches between clear codes (the writer clears
// after 4096 codes), plain and interlaced, of random values or of runs, rows
// wider than a band and pictures one or two pixels wide, whole or damaged:
// side by side on 2, 3 and 8 threads, in place, as the decoder taken value
// by value and the sequential decoder read them.
TEST(GifRead, StretchesSideBySideSameAsSequential)
{
    std::mt19937 rng(95);
    struct Size {
        int w, h;
    };
    for (Size s : {Size{600, 500}, Size{1024, 200}, Size{17000, 11}, Size{1, 65000}, Size{2, 40001}, Size{333, 777}})
        for (int kind : {0, 1})
            for (int interlace : {0, 1})
                for (int damage : {0, 1, 2, 3}) {
                    ImagePtr im = make_image(s.w, s.h);
                    const int colours = kind == 0 ? 256 : 16;
                    for (int i = 0; i < colours; i++)
                        pelloImageColorAllocate(im.get(), i, 255 - i, i / 2);
                    for (int x = 0; x < s.w; x++)
                        for (int y = 0; y < s.h; y++)
                            im->pixels[x][y] = static_cast<unsigned char>(
                                kind == 0 ? rng() % 256 : (x / 13 + y / 11) % 7 == 0 ? rng() % 16 : (x / 29 + y / 3) % 16);
                    pelloImageInterlace(im.get(), interlace);
                    Bytes file = gif_of(im.get());
                    if (damage == 1)
                        file.resize(file.size() * 2 / 3);  // cut short
                    else if (damage == 2)
                        file[file.size() * 3 / 4] ^= 0x08;  // a code changed, maybe to one not yet defined
                    else if (damage == 3)
                        file.resize(file.size() - 3);  // the data whole, without its terminator
                    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " kind " + std::to_string(kind) +
                                 " interlace " + std::to_string(interlace) + " damage " + std::to_string(damage));
                    const auto want = reading(file, true);
                    EXPECT_EQ(reading(file, false), want);
                    for (int threads : {2, 3, 8}) {
                        SideBySideFrom from(1, threads);
                        const long long before = pello_tuning.gif_side_by_side_decodes.load();
                        EXPECT_EQ(reading_in_place(file), want) << threads << " threads";
                        // Whole data paints every pixel: it went side by side.
                        if (damage == 0) {
                            EXPECT_EQ(pello_tuning.gif_side_by_side_decodes.load(), before + 1) << threads << " threads";
                        }
                    }
                    SideBySideFrom never(1LL << 40, 0);
                    EXPECT_EQ(reading_in_place(file), want) << "sequential, in place";
                }
}

// Pictures of many bands, on one thread and on two: plain and interlaced,
// rows wider than a band, long strings and damage.
TEST(GifRead, ManyBandsSameAsTheDecoderTakenValueByValue)
{
    std::mt19937 rng(93);
    struct Size {
        int w, h;
    };
    for (Size s : {Size{300, 301}, Size{1024, 97}, Size{17000, 5}, Size{2, 9000}})
        for (int interlace : {0, 1})
            for (int damage : {0, 1, 2}) {
                ImagePtr im = make_image(s.w, s.h);
                for (int i = 0; i < 16; i++)
                    pelloImageColorAllocate(im.get(), i, 2 * i, 3 * i);
                for (int x = 0; x < s.w; x++)
                    for (int y = 0; y < s.h; y++)
                        im->pixels[x][y] = static_cast<unsigned char>((x / 7 + y / 5) % 16 == 0 ? rng() % 16 : (x / 13 + y / 11) % 16);
                pelloImageInterlace(im.get(), interlace);
                Bytes file = gif_of(im.get());
                if (damage == 1)
                    file.resize(file.size() * 2 / 3);
                else if (damage == 2)
                    file[file.size() / 2] ^= 0x20;
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " interlace " + std::to_string(interlace) +
                             " damage " + std::to_string(damage));
                const auto want = reading(file, true);
                for (long long threaded : {1LL << 40, 1LL}) {
                    ThreadedFrom from(threaded);
                    EXPECT_EQ(reading(file, false), want) << (threaded == 1 ? "two threads" : "one thread");
                }
            }
}

void same_as_value_by_value(int rounds, unsigned seed)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto blocks = [&](const Bytes &data) {
        // Sub-blocks of 255 bytes, of random sizes, or of a few bytes each.
        const int kind = pick(0, 2);
        Bytes out;
        for (std::size_t i = 0; i < data.size();) {
            std::size_t n = std::min<std::size_t>(data.size() - i, kind == 0   ? 255
                                                                   : kind == 1 ? pick(1, 255)
                                                                               : pick(1, 3));
            out.push_back(static_cast<unsigned char>(n));
            out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
            i += n;
        }
        return out;
    };
    // A 3 x 1 image filled by its fourth code, then a clear code (read
    // together with the next sub-block, whose end code then reads past the
    // rest of the data) or the end code; the data holds a 0x3B that must not
    // be taken for the trailer.
    const Bytes filled = header("GIF89a", 3, 1, 2) + colour_table(2) + image_descriptor(3, 1) + Bytes{2};
    const std::vector<Bytes> fixed = {
        filled + Bytes{2} + pack({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {4, 4}}) + Bytes{1} + pack({{5, 3}}) +
            Bytes{1, 0x3B, 0} + trailer,
        filled + Bytes{2} + pack({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {5, 4}}) + Bytes{1, 0x3B, 0} + trailer,
        filled + Bytes{2} + pack({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {6, 4}}) + Bytes{1, 0x3B, 0} + trailer,
        // The last code overruns the image and ends its sub-block exactly: it
        // is read together with the next sub-block.
        filled + Bytes{3} + pack({{4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {1, 3}, {1, 3}, {6, 3}}) +
            Bytes{1, 0x3B, 0} + trailer,
        // A second image, read past, whose codes widen before its end code.
        filled + Bytes{2} + pack({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {5, 4}}) + Bytes{0} + image_descriptor(2, 2) +
            Bytes{2, 3} + pack({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {5, 4}}) + Bytes{1, 0x3B, 0} + trailer,
    };
    for (int round = 0; round < rounds; round++) {
        Bytes file;
        if (round < static_cast<int>(fixed.size())) {
            file = fixed[static_cast<std::size_t>(round)];
        } else if (round % 3 == 0) {
            // What the writer makes, now and then damaged or followed by more.
            const int w = pick(0, 5) == 0 ? pick(0, 3) : pick(1, 90), h = pick(0, 5) == 0 ? pick(0, 3) : pick(1, 70);
            ImagePtr im = make_image(w, h);
            const int colours = std::vector<int>{2, 3, 16, 100, 256}[static_cast<std::size_t>(pick(0, 4))];
            for (int i = 0; i < colours; i++)
                pelloImageColorAllocate(im.get(), pick(0, 255), pick(0, 255), pick(0, 255));
            const int runs = pick(0, 1);
            int v = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    v = runs && pick(0, 9) != 0 ? v : pick(0, colours - 1);
                    im->pixels[x][y] = static_cast<unsigned char>(v);
                }
            pelloImageInterlace(im.get(), pick(0, 1));
            if (pick(0, 2) == 0)
                pelloImageColorTransparent(im.get(), pick(0, colours - 1));
            file = gif_of(im.get());
            const int damage = pick(0, 4);
            if (damage == 1)
                for (int i = pick(1, 4); i > 0; i--)
                    file[static_cast<std::size_t>(pick(13, static_cast<int>(file.size()) - 1))] ^=
                        static_cast<unsigned char>(1 << pick(0, 7));
            else if (damage == 2)
                file.resize(static_cast<std::size_t>(pick(0, static_cast<int>(file.size()))));
            else if (damage == 3) {
                // A second image, read past: one of the writer's, of 16 colours.
                ImagePtr second = make_image(pick(1, 30), pick(1, 30));
                for (int i = 0; i < 16; i++)
                    pelloImageColorAllocate(second.get(), i, i, i);
                for (int x = 0; x < second->sx; x++)
                    for (int y = 0; y < second->sy; y++)
                        second->pixels[x][y] = static_cast<unsigned char>(pick(0, 15) / 4 * 5);
                const Bytes more = gif_of(second.get());
                file.pop_back();
                file = file + Bytes{0x21, 0xFE, 1, 'x', 0} + Bytes(more.begin() + 13 + 48, more.end() - 1) +
                       Bytes{0x01} + trailer;
            }
        } else {
            // Codes of every kind: roots, strings, the string being defined,
            // codes beyond it, clear and end codes, in short or long
            // sub-blocks, with or without an end code and terminator. Some
            // streams fill the image exactly with their last string, and
            // another code follows.
            const int w = pick(1, 4) == 1 ? pick(1, 3) : pick(1, 40);
            const int h = pick(1, 4) == 1 ? pick(1, 3) : pick(1, 30);
            const int size = pick(0, 20) == 0 ? pick(0, 1) : pick(0, 25) == 0 ? pick(9, 12) : pick(2, 8);
            const bool exact = size <= 8 && pick(0, 2) == 0;
            CodeStream cs(std::min(size, 11));
            const int clear = cs.clear;
            const long pixels = long(w) * h;
            long produced = 0;
            const int count = exact ? 1 << 20 : pick(0, 3) == 0 ? pick(0, 12) : pick(5, 2500);
            for (int i = 0; i < count && produced < pixels; i++) {
                const int r = pick(0, 99);
                int code;
                if (cs.fresh || r < 40)
                    code = pick(0, clear - 1);
                else if (r < 94)
                    code = pick(clear + 2, cs.next_free);
                else if (r < 96)
                    code = cs.next_free + pick(1, 3);
                else if (r < 98)
                    code = clear + 1;
                else
                    code = clear;
                code = std::min(code, (1 << cs.width) - 1);  // what fits the width
                const int n = cs.length(code);
                if (exact && (n < 0 ? code != clear : produced + n > pixels))
                    continue;
                if (!exact && n < 0 && code != clear)
                    produced = pixels;  // the data ends
                produced += std::max(n, 0);
                cs.add(code);
            }
            if (exact)
                cs.add(std::vector<int>{clear, clear + 1, pick(0, clear - 1), cs.next_free}[static_cast<std::size_t>(pick(0, 3))]);
            for (int i = pick(0, 2) * pick(0, 30); i > 0; i--)
                cs.add(cs.fresh ? pick(0, clear - 1) : pick(0, cs.next_free));
            if (pick(0, 1))
                cs.add(clear + 1);
            file = header("GIF89a", w, h, 8) + colour_table(8) +
                   (pick(0, 2) == 0 ? graphic_control({1, 0, 0, 5}) : Bytes{}) +
                   image_descriptor(w, h, pick(0, 1) == 1) + Bytes{static_cast<unsigned char>(size)} +
                   blocks(pack(cs.codes));
            if (pick(0, 5) != 0)
                file.push_back(0);
            if (pick(0, 3) == 0)
                file = file + image_descriptor(2, 2) + image_data({1, 2, 3, 0});
            if (pick(0, 5) != 0)
                file = file + trailer;
        }
        if (round >= static_cast<int>(fixed.size()))
            for (int i = pick(0, 3); i > 0; i--)
                file.push_back(static_cast<unsigned char>(pick(0, 255)));
        SCOPED_TRACE("round " + std::to_string(round));
        auto [want, want_consumed] = reading(file, true);
        auto [got, got_consumed] = reading(file, false);
        ASSERT_EQ(got, want);
        ASSERT_EQ(got_consumed, want_consumed);
        auto [in_place, in_place_consumed] = reading_in_place(file);
        ASSERT_EQ(in_place, want);
        ASSERT_EQ(in_place_consumed, want_consumed);
    }
}

}  // namespace
