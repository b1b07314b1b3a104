// GIF writer: exact bytes for small images, pixel order, sub-blocks, the full
// string table, pixels beyond the palette and the debug diagnostics. Longer
// outputs are checked by decoding them with the small LZW decoder below,
// which is written from the format alone and shares nothing with the codec.
#include "support/bytes.h"
#include "support/grid.h"
#include "gif_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <tuple>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

using pello_test::Bytes;
using pello_test::operator+;
using pello_test::same_bytes;

// ---- the parts of a GIF file, as readable builders --------------------------

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }
Bytes word(int v) { return {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v / 256) & 0xFF)}; }

// Signature and logical screen descriptor (background 0, aspect 0).
Bytes header(const char *version, int w, int h, int flags)
{
    return text(version) + word(w) + word(h) + Bytes{static_cast<unsigned char>(flags), 0, 0};
}

struct Rgb {
    int r, g, b;
};

// A colour table of `size` entries: the given colours, then black.
Bytes colour_table(std::vector<Rgb> colours, int size)
{
    Bytes out;
    colours.resize(static_cast<std::size_t>(size), Rgb{0, 0, 0});
    for (const Rgb &c : colours)
        out = out + Bytes{static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                          static_cast<unsigned char>(c.b)};
    return out;
}

Bytes graphic_control(int transparent)
{
    return {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, static_cast<unsigned char>(transparent), 0x00};
}

Bytes image_descriptor(int w, int h, bool interlaced, int code_size)
{
    return Bytes{0x2C} + word(0) + word(0) + word(w) + word(h) +
           Bytes{static_cast<unsigned char>(interlaced ? 0x40 : 0x00),
                 static_cast<unsigned char>(code_size)};
}

// Codes as (value, width) pairs, packed least significant bit first.
Bytes lzw(std::initializer_list<std::pair<int, int>> codes)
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

// Data cut into sub-blocks of 254 bytes, without the terminator.
Bytes sub_blocks(const Bytes &data)
{
    Bytes out;
    for (std::size_t i = 0; i < data.size(); i += 254) {
        std::size_t n = std::min<std::size_t>(254, data.size() - i);
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    return out;
}

const Bytes block_terminator_and_trailer = {0x00, 0x3B};

Bytes from_hex(const char *hex)
{
    Bytes out;
    std::istringstream in(hex);
    unsigned v;
    while (in >> std::hex >> v)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

Bytes gif_of(const pelloImage *im)
{
    return pello_test::written_by(pelloImageGif, im);
}

// ---- an independent decoder of what the writer produced --------------------

struct Decoded {
    std::string error;                // empty when the stream decoded cleanly
    int code_size = 0;
    int table_entries = 0;            // size of the global colour table
    std::vector<int> values;          // decoded values in stream order
    std::vector<int> clear_widths;    // code width at which each clear code was read
    std::vector<int> sub_block_sizes;
    bool terminated = false;          // block terminator and trailer follow the data
};

// Walks a single-image file of the writer's layout and decodes its data.
Decoded decode(const Bytes &file)
{
    Decoded d;
    std::size_t p = 10;
    if (file.size() < 13)
        return d.error = "short header", d;
    int flags = file[p];
    d.table_entries = 2 << (flags & 7);
    p = 13 + 3 * static_cast<std::size_t>(d.table_entries);
    if (p < file.size() && file[p] == 0x21)
        p += 8;  // graphic control extension
    if (p + 11 > file.size() || file[p] != 0x2C)
        return d.error = "no image descriptor", d;
    p += 10;
    d.code_size = file[p++];
    Bytes data;
    while (p < file.size() && file[p] != 0) {
        std::size_t n = file[p++];
        d.sub_block_sizes.push_back(static_cast<int>(n));
        if (p + n > file.size())
            return d.error = "sub-block past the end", d;
        data.insert(data.end(), file.begin() + static_cast<long>(p), file.begin() + static_cast<long>(p + n));
        p += n;
    }
    d.terminated = p + 2 == file.size() && file[p] == 0x00 && file[p + 1] == 0x3B;

    const int clear = 1 << d.code_size;
    const int end = clear + 1;
    std::vector<std::vector<int>> dict;
    auto reset = [&] {
        dict.clear();
        for (int i = 0; i < clear + 2; i++)
            dict.push_back({i});
    };
    reset();
    int width = d.code_size + 1;
    std::size_t bit = 0;
    int prev = -1;
    for (;;) {
        if (bit + static_cast<std::size_t>(width) > data.size() * 8)
            return d.error = "data ends without an end code", d;
        int code = 0;
        for (int i = 0; i < width; i++, bit++)
            code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
        if (code == clear) {
            d.clear_widths.push_back(width);
            reset();
            width = d.code_size + 1;
            prev = -1;
            continue;
        }
        if (code == end)
            break;
        std::vector<int> entry;
        if (code < static_cast<int>(dict.size()) && (code < clear || prev >= 0))
            entry = dict[static_cast<std::size_t>(code)];
        else if (prev >= 0 && code == static_cast<int>(dict.size())) {
            entry = dict[static_cast<std::size_t>(prev)];
            entry.push_back(entry[0]);
        } else
            return d.error = "undefined code " + std::to_string(code), d;
        d.values.insert(d.values.end(), entry.begin(), entry.end());
        if (prev >= 0 && dict.size() < 4096) {
            std::vector<int> grown = dict[static_cast<std::size_t>(prev)];
            grown.push_back(entry[0]);
            dict.push_back(grown);
            if (dict.size() == (std::size_t{1} << width) && width < 12)
                width++;
        }
        prev = code;
    }
    if (bit / 8 + (bit % 8 ? 1 : 0) != data.size())
        d.error = "bytes after the end code";
    return d;
}

// The image's pixels in the order given (rows as listed, left to right).
std::vector<int> pixels_in_rows(const pelloImage *im, const std::vector<int> &rows)
{
    std::vector<int> out;
    for (int y : rows)
        for (int x = 0; x < im->sx; x++)
            out.push_back(pelloImageGetPixel(im, x, y));
    return out;
}

std::vector<int> plain_rows(int h)
{
    std::vector<int> rows;
    for (int y = 0; y < h; y++)
        rows.push_back(y);
    return rows;
}

ImagePtr random_image(int w, int h, int colours, unsigned seed)
{
    ImagePtr im = make_image(w, h);
    std::mt19937 rng(seed);
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                                static_cast<int>(rng() % 256));
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % static_cast<unsigned>(colours));
    return im;
}

// ---- exact bytes -----------------------------------------------------------

struct GoldenCase {
    const char *name;
    std::function<ImagePtr()> make;
    Bytes expected;
};

ImagePtr one_pixel(int colours_total, int pixel)
{
    ImagePtr im = make_image(1, 1);
    im->colorsTotal = colours_total;
    im->pixels[0][0] = static_cast<unsigned char>(pixel);
    return im;
}

TEST(GifWrite, ExactBytes)
{
    const std::vector<GoldenCase> cases = {
        {"2x1 black and white, as literal bytes",
         [] {
             ImagePtr im = make_image(2, 1);
             pelloImageColorAllocate(im.get(), 0, 0, 0);
             pelloImageColorAllocate(im.get(), 255, 255, 255);
             im->pixels[0][0] = 1;
             return im;
         },
         from_hex("47 49 46 38 37 61 02 00 01 00 80 00 00 00 00 00 FF FF FF 2C 00 00 00 00 02 00 "
                  "01 00 00 02 02 0C 0A 00 3B")},
        {"1x1 with transparent 0, as literal bytes",
         [] {
             ImagePtr im = make_image(1, 1);
             pelloImageColorAllocate(im.get(), 255, 0, 0);
             pelloImageColorAllocate(im.get(), 0, 0, 255);
             im->pixels[0][0] = 1;
             pelloImageColorTransparent(im.get(), 0);
             return im;
         },
         from_hex("47 49 46 38 39 61 01 00 01 00 80 00 00 FF 00 00 00 00 FF 21 F9 04 01 00 00 00 "
                  "00 2C 00 00 00 00 01 00 01 00 00 02 02 4C 01 00 3B")},
        // The same 2x1 picture assembled from its parts, to show the structure.
        {"2x1 by parts",
         [] {
             ImagePtr im = make_image(2, 1);
             pelloImageColorAllocate(im.get(), 0, 0, 0);
             pelloImageColorAllocate(im.get(), 255, 255, 255);
             im->pixels[0][0] = 1;
             return im;
         },
         header("GIF87a", 2, 1, 0x80) + colour_table({{0, 0, 0}, {255, 255, 255}}, 2) +
             image_descriptor(2, 1, false, 2) + sub_blocks(lzw({{4, 3}, {1, 3}, {0, 3}, {5, 3}})) +
             block_terminator_and_trailer},
        {"colorsTotal 0: two-entry table", [] { return one_pixel(0, 0); },
         header("GIF87a", 1, 1, 0x80) + colour_table({}, 2) + image_descriptor(1, 1, false, 2) +
             sub_blocks(lzw({{4, 3}, {0, 3}, {5, 3}})) + block_terminator_and_trailer},
        {"colorsTotal 1: two-entry table", [] { return one_pixel(1, 0); },
         header("GIF87a", 1, 1, 0x80) + colour_table({}, 2) + image_descriptor(1, 1, false, 2) +
             sub_blocks(lzw({{4, 3}, {0, 3}, {5, 3}})) + block_terminator_and_trailer},
        {"colorsTotal 3: four entries, code size 2", [] { return one_pixel(3, 2); },
         header("GIF87a", 1, 1, 0x91) + colour_table({}, 4) + image_descriptor(1, 1, false, 2) +
             sub_blocks(lzw({{4, 3}, {2, 3}, {5, 3}})) + block_terminator_and_trailer},
        {"colorsTotal 129: 256 entries, code size 8", [] { return one_pixel(129, 128); },
         header("GIF87a", 1, 1, 0xF7) + colour_table({}, 256) + image_descriptor(1, 1, false, 8) +
             sub_blocks(lzw({{256, 9}, {128, 9}, {257, 9}})) + block_terminator_and_trailer},
        {"colorsTotal 256", [] { return one_pixel(256, 255); },
         header("GIF87a", 1, 1, 0xF7) + colour_table({}, 256) + image_descriptor(1, 1, false, 8) +
             sub_blocks(lzw({{256, 9}, {255, 9}, {257, 9}})) + block_terminator_and_trailer},
        {"transparent 300: GIF89a and its low byte",
         [] {
             ImagePtr im = one_pixel(2, 1);
             pelloImageColorTransparent(im.get(), 300);
             return im;
         },
         header("GIF89a", 1, 1, 0x80) + colour_table({}, 2) + graphic_control(0x2C) +
             image_descriptor(1, 1, false, 2) + sub_blocks(lzw({{4, 3}, {1, 3}, {5, 3}})) +
             block_terminator_and_trailer},
        {"interlace flag", [] {
             ImagePtr im = one_pixel(2, 1);
             pelloImageInterlace(im.get(), 7);
             return im;
         },
         header("GIF87a", 1, 1, 0x80) + colour_table({}, 2) + image_descriptor(1, 1, true, 2) +
             sub_blocks(lzw({{4, 3}, {1, 3}, {5, 3}})) + block_terminator_and_trailer},
        {"a run grows the string table and the width",
         [] {
             // 0 0 0 0 0 0 0: codes 0, 6 (00), 7 (000) at 3 bits, then 4 bits from the
             // one that brought the next free code to 8.
             ImagePtr im = make_image(7, 1);
             im->colorsTotal = 2;
             return im;
         },
         header("GIF87a", 7, 1, 0x80) + colour_table({}, 2) + image_descriptor(7, 1, false, 2) +
             sub_blocks(lzw({{4, 3}, {0, 3}, {6, 3}, {7, 3}, {0, 4}, {5, 4}})) +
             block_terminator_and_trailer},
        {"palette values written as their low bytes",
         [] {
             ImagePtr im = one_pixel(0, 0);
             pelloImageColorAllocate(im.get(), 256 + 1, -1, 0x1234);
             return im;
         },
         header("GIF87a", 1, 1, 0x80) + colour_table({{1, 255, 0x34}}, 2) +
             image_descriptor(1, 1, false, 2) + sub_blocks(lzw({{4, 3}, {0, 3}, {5, 3}})) +
             block_terminator_and_trailer},
        // No pixel: the data is the clear code and the end code.
        {"0x0", [] { return make_image(0, 0); },
         header("GIF87a", 0, 0, 0x80) + colour_table({}, 2) + image_descriptor(0, 0, false, 2) +
             sub_blocks(lzw({{4, 3}, {5, 3}})) + block_terminator_and_trailer},
        {"5x0 with 20 colours", [] {
             ImagePtr im = make_image(5, 0);
             im->colorsTotal = 20;
             return im;
         },
         header("GIF87a", 5, 0, 0xC4) + colour_table({}, 32) + image_descriptor(5, 0, false, 5) +
             sub_blocks(lzw({{32, 6}, {33, 6}})) + block_terminator_and_trailer},
        {"-3x2: sizes written by the 16-bit rule", [] { return make_image(-3, 2); },
         header("GIF87a", -3, 2, 0x80) + colour_table({}, 2) + image_descriptor(-3, 2, false, 2) +
             sub_blocks(lzw({{4, 3}, {5, 3}})) + block_terminator_and_trailer},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr im = c.make();
        EXPECT_TRUE(same_bytes(c.expected, gif_of(im.get())));
    }
    // The helpers agree with the literal bytes.
    EXPECT_TRUE(same_bytes(cases[0].expected, cases[2].expected));
    EXPECT_EQ(from_hex("FD 00"), word(-3));
}

TEST(GifWrite, TableSizeFollowsColorsTotal)
{
    struct Row {
        int colours_total;
        int flags;
        int entries;
        int code_size;
    };
    const Row rows[] = {{0, 0x80, 2, 2},   {2, 0x80, 2, 2},   {3, 0x91, 4, 2},   {4, 0x91, 4, 2},
                        {5, 0xA2, 8, 3},   {8, 0xA2, 8, 3},   {9, 0xB3, 16, 4},  {16, 0xB3, 16, 4},
                        {17, 0xC4, 32, 5}, {32, 0xC4, 32, 5}, {33, 0xD5, 64, 6}, {64, 0xD5, 64, 6},
                        {65, 0xE6, 128, 7}, {128, 0xE6, 128, 7}, {129, 0xF7, 256, 8},
                        {256, 0xF7, 256, 8}};
    for (const Row &r : rows) {
        SCOPED_TRACE("colorsTotal " + std::to_string(r.colours_total));
        ImagePtr im = random_image(5, 3, 1, 1);
        im->colorsTotal = r.colours_total;
        Bytes out = gif_of(im.get());
        ASSERT_GT(out.size(), 13u + 3u * static_cast<unsigned>(r.entries) + 10u);
        EXPECT_EQ(out[10], r.flags);
        std::size_t desc = 13 + 3 * static_cast<std::size_t>(r.entries);
        EXPECT_EQ(out[desc], 0x2C);
        EXPECT_EQ(out[desc + 10], r.code_size);
        Decoded d = decode(out);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.values, pixels_in_rows(im.get(), plain_rows(3)));
    }
}

TEST(GifWrite, InterlacedRowOrder)
{
    const std::vector<std::vector<int>> orders = {
        {0},
        {0, 1},
        {0, 2, 1},
        {0, 2, 1, 3},
        {0, 4, 2, 1, 3},
        {0, 4, 2, 1, 3, 5},
        {0, 4, 2, 6, 1, 3, 5},
        {0, 4, 2, 6, 1, 3, 5, 7},
        {0, 8, 4, 2, 6, 1, 3, 5, 7},
    };
    for (const auto &order : orders) {
        int h = static_cast<int>(order.size());
        SCOPED_TRACE("height " + std::to_string(h));
        // Each pixel names its row, so the decoded values spell the row order.
        ImagePtr im = make_image(3, h);
        im->colorsTotal = 16;
        for (int x = 0; x < 3; x++)
            for (int y = 0; y < h; y++)
                im->pixels[x][y] = static_cast<unsigned char>(y);
        pelloImageInterlace(im.get(), 1);
        Decoded d = decode(gif_of(im.get()));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.values, pixels_in_rows(im.get(), order));
    }
}

TEST(GifWrite, WideAndTallImagesKeepTheirOrder)
{
    // Wider than the writer's row buffer, and far taller than wide.
    for (auto [w, h, interlaced] : {std::tuple{40000, 3, false}, std::tuple{33000, 11, true},
                                    std::tuple{1, 3000, false}, std::tuple{2, 3001, true},
                                    std::tuple{301, 301, true}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ImagePtr im = random_image(w, h, 256, static_cast<unsigned>(w + h));
        pelloImageInterlace(im.get(), interlaced);
        std::vector<int> rows = plain_rows(h);
        if (interlaced) {
            rows.clear();
            for (auto [first, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
                for (int y = first; y < h; y += step)
                    rows.push_back(y);
        }
        Decoded d = decode(gif_of(im.get()));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.values, pixels_in_rows(im.get(), rows));
    }
}

// Width and height are 16-bit words: an image they cannot hold writes nothing
// and says so. Up to 65535 (and for images without pixels, including negative
// sizes) the file is written as before.
TEST(GifWrite, SizesBeyond65535WriteNothing)
{
    struct Case {
        int w, h;
        bool written;
    };
    const Case cases[] = {{65536, 1, false}, {1, 65536, false}, {65536, 0, false}, {100000, -1, false},
                          {65535, 1, true},  {1, 65535, true},  {0, 0, true},      {-2, 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ImagePtr im = make_image(c.w, c.h);
        pelloImageColorAllocate(im.get(), 1, 2, 3);
        char *buf = nullptr;
        std::size_t size = 0;
        FILE *f = open_memstream(&buf, &size);
        const bool result = pelloImageGif(im.get(), f);
        std::fclose(f);
        const Bytes file(buf, buf + size);
        std::free(buf);
        EXPECT_EQ(result, c.written);
        if (!c.written) {
            EXPECT_EQ(file.size(), 0u);
            continue;
        }
        ASSERT_GT(file.size(), 10u);
        EXPECT_EQ(file[6] | file[7] << 8, (c.w & 0xFF) | ((c.w / 256) & 0xFF) << 8);  // as it always was
        EXPECT_EQ(file.back(), 0x3B);
    }
}

TEST(GifWrite, DataIsCutInto254ByteSubBlocks)
{
    // A row of distinct pairs repeats no string: every pixel is one 9-bit code.
    // 223 pixels make 225 codes with the clear and end codes: 2025 bits, 254
    // bytes. One pixel more needs 255 bytes.
    auto row = [](int w) {
        ImagePtr im = make_image(w, 1);
        im->colorsTotal = 256;
        for (int x = 0; x < w; x++)
            im->pixels[x][0] = static_cast<unsigned char>(x);
        return im;
    };
    struct Row {
        ImagePtr im;
        std::vector<int> sizes;
    };
    std::vector<Row> rows;
    rows.push_back({row(223), {254}});
    rows.push_back({row(224), {254, 1}});
    ImagePtr big = random_image(100, 50, 256, 3);
    Decoded big_d = decode(gif_of(big.get()));
    std::vector<int> big_sizes(big_d.sub_block_sizes.size() - 1, 254);
    big_sizes.push_back(big_d.sub_block_sizes.back());
    EXPECT_GT(big_sizes.size(), 10u);
    EXPECT_LT(big_sizes.back(), 254);
    rows.push_back({std::move(big), big_sizes});
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.im->sx) + "x" + std::to_string(r.im->sy));
        Decoded d = decode(gif_of(r.im.get()));
        ASSERT_EQ(d.error, "");
        EXPECT_TRUE(d.terminated);
        EXPECT_EQ(d.sub_block_sizes, r.sizes);
        EXPECT_EQ(d.values, pixels_in_rows(r.im.get(), plain_rows(r.im->sy)));
    }
}

TEST(GifWrite, FullStringTableIsClearedAtTwelveBits)
{
    ImagePtr im = random_image(300, 300, 256, 300);
    Decoded d = decode(gif_of(im.get()));
    ASSERT_EQ(d.error, "");
    ASSERT_GE(d.clear_widths.size(), 2u);
    EXPECT_EQ(d.clear_widths[0], 9);  // the opening clear code
    for (std::size_t i = 1; i < d.clear_widths.size(); i++)
        EXPECT_EQ(d.clear_widths[i], 12) << "clear code " << i;
    EXPECT_EQ(d.values, pixels_in_rows(im.get(), plain_rows(300)));

    // A few colours make long strings: the table fills later but just the same.
    ImagePtr few = random_image(400, 400, 3, 4);
    Decoded f = decode(gif_of(few.get()));
    ASSERT_EQ(f.error, "");
    EXPECT_GE(f.clear_widths.size(), 2u);
    EXPECT_EQ(f.values, pixels_in_rows(few.get(), plain_rows(400)));
}

TEST(GifWrite, PixelsBeyondThePaletteWidenTheColourTable)
{
    struct Row {
        const char *name;
        int colours_total;
        std::vector<int> pixels;
        int entries;
    };
    const Row rows[] = {
        {"index 2 with two colours", 2, {0, 1, 2, 1}, 4},
        {"index 5 with two colours", 2, {5, 0, 0, 1}, 8},
        {"index 200 with no colours", 0, {200, 3, 0, 0}, 256},
        {"index 255 with 16 colours", 16, {15, 255, 0, 7}, 256},
        {"index 3 fits four entries", 3, {3, 2, 1, 0}, 4},
        {"index 1 fits the smallest table", 0, {1, 1, 0, 1}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ImagePtr im = make_image(2, 2);
        im->colorsTotal = r.colours_total;
        for (int i = 0; i < 4; i++)
            im->pixels[i % 2][i / 2] = static_cast<unsigned char>(r.pixels[static_cast<std::size_t>(i)]);
        Bytes out = gif_of(im.get());
        Decoded d = decode(out);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.table_entries, r.entries);
        EXPECT_EQ(d.values, r.pixels);

        FILE *f = fmemopen(out.data(), out.size(), "rb");
        ImagePtr back(pelloImageCreateFromGif(f));
        std::fclose(f);
        ASSERT_TRUE(back);
        EXPECT_TRUE(pello_test::compare_grid(back.get(), {std::to_string(r.pixels[0]) + " " + std::to_string(r.pixels[1]),
                                                          std::to_string(r.pixels[2]) + " " + std::to_string(r.pixels[3])}));
    }
}

// ---- the same bytes as the compressor taken pixel by pixel -------------------
//
// The writer may look its strings up however it likes, but the bytes must be
// those of the compressor as defined: pixels fetched one at a time in GIF
// order, strings kept in the 5003-entry hash table and found along its probe
// sequence. That table has a habit that shows in the output (a probe stops at
// an entry holding the key 0, the string "0 then 0", and takes it over), so
// images with many zeros are among the cases.

// The rows in GIF order.
std::vector<int> gif_rows(int h, bool interlaced)
{
    if (!interlaced)
        return plain_rows(h);
    std::vector<int> rows;
    for (auto [first, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
        for (int y = first; y < h; y += step)
            rows.push_back(y);
    return rows;
}

// The data bytes (before they are cut into sub-blocks) of the compressor as
// defined, for the given initial code size.
Bytes defined_compressor(const pelloImage *im, int code_size)
{
    std::vector<int> pixels;
    if (im->sx > 0 && im->sy > 0)
        pixels = pixels_in_rows(im, gif_rows(im->sy, im->interlace != 0));

    const int init_bits = code_size + 1;
    int n_bits = init_bits;
    int maxcode = (1 << n_bits) - 1;
    const int clear_code = 1 << code_size;
    const int eof_code = clear_code + 1;
    int free_ent = clear_code + 2;
    bool clear_flg = false;
    Bytes data;
    unsigned long accum = 0;
    int bits = 0;
    auto output = [&](int code) {
        accum |= static_cast<unsigned long>(code) << bits;
        bits += n_bits;
        while (bits >= 8) {
            data.push_back(static_cast<unsigned char>(accum & 0xFF));
            accum >>= 8;
            bits -= 8;
        }
        if (free_ent > maxcode || clear_flg) {
            if (clear_flg) {
                n_bits = init_bits;
                clear_flg = false;
            } else {
                n_bits++;
            }
            maxcode = n_bits == 12 ? 4096 : (1 << n_bits) - 1;
        }
        if (code == eof_code && bits > 0)
            data.push_back(static_cast<unsigned char>(accum & 0xFF));
    };

    std::vector<int> htab(5003, -1), codetab(5003, 0);
    output(clear_code);
    if (pixels.empty()) {
        output(eof_code);
        return data;
    }
    int ent = pixels[0];
    for (std::size_t k = 1; k < pixels.size(); k++) {
        const int c = pixels[k];
        const int fcode = (c << 12) + ent;
        int i = (c << 4) ^ ent;
        bool found = htab[static_cast<std::size_t>(i)] == fcode;
        if (!found && htab[static_cast<std::size_t>(i)] >= 0) {
            const int disp = i == 0 ? 1 : 5003 - i;
            do {
                i -= disp;
                if (i < 0)
                    i += 5003;
                found = htab[static_cast<std::size_t>(i)] == fcode;
            } while (!found && htab[static_cast<std::size_t>(i)] > 0);
        }
        if (found) {
            ent = codetab[static_cast<std::size_t>(i)];
            continue;
        }
        output(ent);
        ent = c;
        if (free_ent < 4096) {
            codetab[static_cast<std::size_t>(i)] = free_ent++;
            htab[static_cast<std::size_t>(i)] = fcode;
        } else {
            std::fill(htab.begin(), htab.end(), -1);
            free_ent = clear_code + 2;
            clear_flg = true;
            output(clear_code);
        }
    }
    output(ent);
    output(eof_code);
    return data;
}

// The whole file the writer must produce, with the table sized for
// colorsTotal and for every index a pixel holds.
Bytes defined_file(const pelloImage *im)
{
    int highest = 0;
    for (int x = 0; x < im->sx && im->sy > 0; x++)
        for (int y = 0; y < im->sy; y++)
            highest = std::max(highest, int(im->pixels[x][y]));
    const int colours = std::max(im->colorsTotal, highest + 1);
    int bits = 1;
    while (bits < 8 && (1 << bits) < colours)
        bits++;
    std::vector<Rgb> palette;
    for (int i = 0; i < (1 << bits); i++)
        palette.push_back({im->red[i], im->green[i], im->blue[i]});
    const int code_size = std::max(bits, 2);
    Bytes file = header(im->transparent < 0 ? "GIF87a" : "GIF89a", im->sx, im->sy,
                        0x80 | (bits - 1) << 4 | (bits - 1)) +
                 colour_table(palette, 1 << bits);
    if (im->transparent >= 0)
        file = file + graphic_control(im->transparent);
    return file + image_descriptor(im->sx, im->sy, im->interlace != 0, code_size) +
           sub_blocks(defined_compressor(im, code_size)) + block_terminator_and_trailer;
}

TEST(GifWrite, SameBytesAsTheCompressorTakenPixelByPixel)
{
    // Sizes on both sides of where the writer changes its way of looking
    // strings up (from 2048 pixels, and one pixel for every 32 entries of a
    // table of 4096 << code size, on), and rows wider than its row buffer.
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {3, 2}, {1, 9}, {9, 1}, {31, 33}, {32, 32}, {63, 65}, {64, 64}, {90, 70},
                          {255, 257}, {256, 256}, {301, 223}, {16390, 2}, {3, 2000}, {0, 4},
                          {2100, 130}, {20000, 20}};  // the last two take a band of their own
    const int palettes[] = {1, 2, 3, 4, 5, 16, 17, 200, 256};
    std::mt19937 rng(77);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const Size &s : sizes)
        for (int colours : palettes)
            for (int content = 0; content < 4; content++) {
                if (s.w * s.h > 20000 && (colours % 2 == 0) != (content % 2 == 0))
                    continue;  // half of the large ones keep the test quick
                ImagePtr im = make_image(s.w, s.h);
                for (int i = 0; i < colours; i++)
                    pelloImageColorAllocate(im.get(), pick(0, 255), pick(0, 255), pick(0, 255));
                // 0 random pixels; 1 runs of one index; 2 mostly index 0 with
                // others in between; 3 a few indices in stripes, some beyond
                // the palette.
                const int top = colours - 1;
                int v = 0;
                for (int y = 0; y < s.h; y++)
                    for (int x = 0; x < s.w; x++) {
                        if (content == 0)
                            v = pick(0, top);
                        else if (content == 1)
                            v = pick(0, 15) == 0 ? pick(0, top) : v;
                        else if (content == 2)
                            v = pick(0, 3) == 0 ? pick(0, top) : 0;
                        else
                            v = pick(0, 60) == 0 ? std::min(255, top + pick(0, 3)) : (x / 5 + y / 3) % (top + 1);
                        im->pixels[x][y] = static_cast<unsigned char>(v);
                    }
                pelloImageInterlace(im.get(), pick(0, 2) == 0);
                if (pick(0, 3) == 0)
                    pelloImageColorTransparent(im.get(), pick(0, top));
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(colours) +
                             " colours, content " + std::to_string(content) + ", interlace " +
                             std::to_string(im->interlace));
                EXPECT_TRUE(same_bytes(defined_file(im.get()), gif_of(im.get())));
            }
}

// ---- debug diagnostics -----------------------------------------------------

// Collects what is written to a standard descriptor (1 or 2) while alive.
class Capture {
public:
    explicit Capture(int fd) : fd_(fd), file_(std::tmpfile())
    {
        std::fflush(fd == 1 ? stdout : stderr);
        saved_ = dup(fd);
        dup2(fileno(file_), fd);
    }
    ~Capture()
    {
        if (saved_ >= 0)
            restore();
        std::fclose(file_);
    }
    std::string text()
    {
        restore();
        std::rewind(file_);
        std::string out;
        int c;
        while ((c = std::fgetc(file_)) != EOF)
            out.push_back(static_cast<char>(c));
        return out;
    }

private:
    void restore()
    {
        std::fflush(fd_ == 1 ? stdout : stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    FILE *file_;
    int saved_ = -1;
};

class GifWriteDebug : public ::testing::Test {
protected:
    void TearDown() override { pelloDebug = 0; }

    struct Printed {
        std::string out, err;
    };
    // Writes the image to a stream that fails every write (or to memory).
    static Printed write_printing(const pelloImage *im, bool failing)
    {
        FILE *f;
        char *buf = nullptr;
        std::size_t size = 0;
        if (failing) {
            f = std::fopen("/dev/full", "wb");
            std::setvbuf(f, nullptr, _IONBF, 0);
        } else {
            f = open_memstream(&buf, &size);
        }
        Capture out(1), err(2);
        pelloImageGif(im, f);
        Printed p{out.text(), err.text()};
        std::fclose(f);
        std::free(buf);
        return p;
    }
};

TEST_F(GifWriteDebug, FailingWritesArePrintedOncePerSubBlock)
{
    const std::string reason = std::string(": ") + std::strerror(ENOSPC) + "\n";
    const std::string pair = "flush_char() fputc(g_outfile) failed:" + reason +
                             "flush_char() fwrite(g_outfile) failed:" + reason;
    const std::string end = "output() flush_char() failed:" + reason +
                            "output() fflush(g_outfile) failed:" + reason;

    ImagePtr one_block = random_image(5, 5, 4, 5);
    ImagePtr four_blocks = random_image(40, 20, 256, 6);  // 800 codes of 9-10 bits
    ASSERT_EQ(decode(gif_of(four_blocks.get())).sub_block_sizes.size(), 4u);
    pelloDebug = 1;
    Printed p = write_printing(one_block.get(), true);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, pair + end);

    p = write_printing(four_blocks.get(), true);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, pair + pair + pair + pair + end);
}

// An unbuffered stream that takes `room` bytes and then fails every write.
FILE *stream_failing_after(std::size_t &room)
{
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *, std::size_t n) -> ssize_t {
        auto *left = static_cast<std::size_t *>(cookie);
        if (*left < n) {
            *left = 0;
            errno = ENOSPC;
            return -1;
        }
        *left -= n;
        return static_cast<ssize_t>(n);
    };
    FILE *f = fopencookie(&room, "wb", io);
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

TEST_F(GifWriteDebug, LinesStartWithTheFirstFailedWrite)
{
    const std::string reason = std::string(": ") + std::strerror(ENOSPC) + "\n";
    const std::string count_line = "flush_char() fputc(g_outfile) failed:" + reason;
    const std::string data_line = "flush_char() fwrite(g_outfile) failed:" + reason;
    const std::string end = "output() flush_char() failed:" + reason +
                            "output() fflush(g_outfile) failed:" + reason;

    ImagePtr im = random_image(40, 20, 256, 6);  // header of 792 bytes, 4 sub-blocks
    const std::size_t header = 6 + 7 + 768 + 10 + 1;
    // The second sub-block's count byte goes out, its data does not.
    std::size_t room = header + 255 + 100;
    pelloDebug = 1;
    FILE *f = stream_failing_after(room);
    Capture out(1), err(2);
    pelloImageGif(im.get(), f);
    std::string printed_out = out.text(), printed_err = err.text();
    std::fclose(f);
    EXPECT_EQ(printed_out, "");
    EXPECT_EQ(printed_err, data_line + count_line + data_line + count_line + data_line + end);
}

TEST_F(GifWriteDebug, CleanEndIsOneLineOnStandardOutput)
{
    ImagePtr im = random_image(30, 30, 256, 7);
    pelloDebug = 1;
    Printed p = write_printing(im.get(), false);
    EXPECT_EQ(p.out, "output() fflush(g_outfile) was successfull.\n");
    EXPECT_EQ(p.err, "");
}

TEST_F(GifWriteDebug, NothingIsPrintedWhenOff)
{
    ImagePtr im = random_image(40, 20, 256, 6);
    pelloDebug = 0;
    for (bool failing : {true, false}) {
        Printed p = write_printing(im.get(), failing);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "");
    }
}

// ---- the direct table against the hash table ---------------------------------

// The data of an image written with the given string table.
Bytes image_data_with(const pelloImage *im, int code_size, pello_gif::string_table table)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    pello_gif::write_image_data(im, code_size, f, table);
    std::fclose(f);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

TEST(GifWrite, DirectTableGivesTheHashTablesCodes)
{
    // One image after another of different code sizes, so that the kept
    // direct table comes to each with the entries the last one left; images
    // with many zeros make the hash table drop the string "0 then 0".
    std::mt19937 rng(16);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 60; round++) {
        const int code_size = pick(2, 8);
        const int w = pick(0, 9) == 0 ? pick(1, 4) : pick(20, 400), h = pick(1, 300);
        ImagePtr im = make_image(w, h);
        const int top = (1 << code_size) - 1, kind = pick(0, 2);
        int v = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                v = kind == 0 ? pick(0, top) : kind == 1 ? (pick(0, 7) == 0 ? pick(0, top) : v) : (pick(0, 3) ? 0 : pick(0, top));
                im->pixels[x][y] = static_cast<unsigned char>(v);
            }
        pelloImageInterlace(im.get(), pick(0, 1));
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                     ", code size " + std::to_string(code_size) + ", content " + std::to_string(kind));
        EXPECT_TRUE(same_bytes(image_data_with(im.get(), code_size, pello_gif::string_table::hashed),
                               image_data_with(im.get(), code_size, pello_gif::string_table::fastest)));
    }
}

TEST(GifWrite, RunsAndNoiseInTurnGiveTheHashTablesCodes)
{
    // The writer takes pixels of runs a run at a time and noise a pixel at a
    // time, with the same table: here the rows alternate between the two
    // every 64 rows (a band at these widths), so that strings entered one
    // way are followed the other way, runs cross band edges, and the
    // pieces of same-pixel chains grow long in the flat pictures. Zeros are
    // frequent in some, so that the string 0 0 drops out within runs.
    struct Case {
        const char *name;
        int w, h, code_size;
        int zeros;  // in 8: how often a run or a noise pixel is 0
        int flat;   // rows of one colour at the top
    };
    const Case cases[] = {
        {"16 colours", 256, 600, 4, 1, 0},
        {"16 colours, many zeros", 256, 600, 4, 6, 0},
        {"4 colours", 64, 2048, 2, 2, 0},
        {"4 colours, many zeros", 64, 2048, 2, 5, 0},
        {"256 colours", 256, 400, 8, 1, 0},
        {"256 colours, many zeros", 128, 1000, 8, 7, 0},
        {"flat, then runs and noise", 256, 700, 4, 3, 192},
        {"one colour", 512, 512, 3, 0, 512},
    };
    std::mt19937 rng(64);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const Case &c : cases)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
            ImagePtr im = make_image(c.w, c.h);
            const int top = (1 << c.code_size) - 1;
            auto colour = [&] { return pick(0, 7) < c.zeros ? 0 : pick(0, top); };
            int v = 0, left = 0;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    if (y < c.flat) {
                        v = c.zeros > 0 ? 0 : top;
                    } else if ((y - c.flat) / 64 % 2 == 0) {
                        if (left-- <= 0) {
                            v = colour();
                            left = pick(0, 3) == 0 ? pick(40, 300) : pick(1, 40);
                        }
                    } else {
                        v = colour();
                    }
                    im->pixels[x][y] = static_cast<unsigned char>(v);
                }
            pelloImageInterlace(im.get(), interlaced);
            EXPECT_TRUE(same_bytes(image_data_with(im.get(), c.code_size, pello_gif::string_table::hashed),
                                   image_data_with(im.get(), c.code_size, pello_gif::string_table::fastest)));
        }
}

TEST(GifWrite, BufferEndsWithTwoZeroBytes)
{
    // The Perl binding hands the buffer to a string as it is: the string
    // ends with a zero byte, and the one after it lets Perl share the buffer.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{70000, 1}, std::pair{300, 200}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ImagePtr im = random_image(w, h, 16, 3);
        std::size_t size = 0;
        unsigned char *bytes = pelloImageGifBuffer(im.get(), &size);
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(same_bytes(gif_of(im.get()), Bytes(bytes, bytes + size)));
        EXPECT_EQ(bytes[size], 0);
        EXPECT_EQ(bytes[size + 1], 0);
        std::free(bytes);
    }
}

}  // namespace
