// GIF reader: round trips through the writer, palette trimming, and small
// hand-made files, sound and damaged, each with a note on what it holds.
#include "support/grid.h"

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

using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    pelloImageGif(im, f);
    std::fclose(f);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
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
    const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {11, 13}, {2, 9}, {64, 3}, {301, 301}, {1000, 2}, {40000, 3}};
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

}  // namespace
