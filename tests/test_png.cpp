// PNG writer and reader: the file's structure (depth, PLTE, tRNS, interlace),
// round trips over a table of sizes and palettes, colour files made here with
// libspng's encoder, and damaged files made from readable pieces, each with a
// note on what is wrong with it.
#include "support/bytes.h"
#include "support/grid.h"
#include "support/heap_counter.h"

#include "png_read_p.h"
#include "png_write_p.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using pello_test::Bytes;
using pello_test::clone_image;
using pello_test::compare_grid;
using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::same_bytes;
using pello_test::operator+;

namespace {

// ---- writing and reading through memory streams ------------------------------

Bytes png_of(const pelloImage *im, int level = -1, int *result = nullptr)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    const int rc = pelloImagePng(im, f, level);
    std::fclose(f);
    Bytes out(buf, buf + size);
    std::free(buf);
    if (result)
        *result = rc;
    return out;
}

ImagePtr read_png(const Bytes &file)
{
    Bytes copy = file;
    copy.push_back(0);  // fmemopen wants a buffer even for an empty file
    FILE *f = fmemopen(copy.data(), file.size(), "rb");
    ImagePtr im(pelloImageCreateFromPng(f));
    std::fclose(f);
    return im;
}

// ---- the parts of a PNG file ---------------------------------------------------

Bytes be32(std::uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

const Bytes signature = {137, 'P', 'N', 'G', 13, 10, 26, 10};

Bytes chunk(const char *type, const Bytes &data)
{
    Bytes td(type, type + 4);
    td = td + data;
    return be32(static_cast<std::uint32_t>(data.size())) + td +
           be32(static_cast<std::uint32_t>(crc32(0L, td.data(), static_cast<uInt>(td.size()))));
}

Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int colour_type, int interlace = 0)
{
    return chunk("IHDR", be32(w) + be32(h) +
                             Bytes{static_cast<unsigned char>(depth), static_cast<unsigned char>(colour_type), 0, 0,
                                   static_cast<unsigned char>(interlace)});
}

// The zlib stream of the given filtered rows.
Bytes deflated(const Bytes &rows)
{
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes out(size);
    compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6);
    out.resize(size);
    return out;
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks of a file (its structure must be sound).
std::vector<Chunk> chunks_of(const Bytes &file)
{
    std::vector<Chunk> out;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t n = static_cast<std::uint32_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        out.push_back({std::string(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8),
                       Bytes(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(at + 8 + n))});
        at += 12 + n;
    }
    return out;
}

std::string chunk_list(const std::vector<Chunk> &chunks)
{
    std::string s;
    for (const Chunk &c : chunks)
        if (s.empty() || c.type != "IDAT" || s.substr(s.size() - 4) != "IDAT")
            s += (s.empty() ? "" : " ") + c.type;
    return s;
}

// An image of the given size whose pixels are seeded random indexes below
// `colours`, with that many colours allocated.
ImagePtr random_image(int w, int h, int colours, unsigned seed)
{
    ImagePtr im = make_image(w, h);
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), (i * 37) & 255, (i * 91 + 7) & 255, 255 - i);
    std::mt19937 rng(seed);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % static_cast<unsigned>(colours));
    return im;
}

::testing::AssertionResult same_image(const pelloImage *a, const pelloImage *b)
{
    if (!b)
        return ::testing::AssertionFailure() << "no image read back";
    if (a->sx != b->sx || a->sy != b->sy)
        return ::testing::AssertionFailure() << "size " << b->sx << "x" << b->sy;
    for (int x = 0; x < a->sx; x++)
        for (int y = 0; y < a->sy; y++)
            if (a->pixels[x][y] != b->pixels[x][y])
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is "
                                                     << int(b->pixels[x][y]) << ", not " << int(a->pixels[x][y]);
    return ::testing::AssertionSuccess();
}

// ---- the writer --------------------------------------------------------------

TEST(PngWrite, DepthAndPaletteFollowTheIndexesInUse)
{
    struct Case {
        int colours_allocated, highest_pixel, depth, entries;
    } cases[] = {
        {0, 0, 1, 1}, {2, 1, 1, 2}, {1, 2, 2, 3}, {4, 3, 2, 4}, {5, 0, 4, 5},
        {3, 15, 4, 16}, {17, 3, 8, 17}, {200, 255, 8, 256},
    };
    for (const Case &c : cases) {
        ImagePtr im = make_image(9, 5);
        for (int i = 0; i < c.colours_allocated; i++)
            pelloImageColorAllocate(im.get(), i, 2 * i & 255, 255 - i);
        im->pixels[8][4] = static_cast<unsigned char>(c.highest_pixel);
        const auto chunks = chunks_of(png_of(im.get()));
        SCOPED_TRACE(testing::Message() << c.colours_allocated << " colours, highest pixel " << c.highest_pixel);
        EXPECT_EQ(chunk_list(chunks), "IHDR PLTE IDAT IEND");
        EXPECT_EQ(chunks[0].data, be32(9) + be32(5) + Bytes({static_cast<unsigned char>(c.depth), 3, 0, 0, 0}));
        ASSERT_EQ(chunks[1].data.size(), 3u * c.entries);
        for (int i = 0; i < c.colours_allocated && i < c.entries; i++)
            EXPECT_EQ(chunks[1].data[3 * i + 2], 255 - i);
        ImagePtr back = read_png(png_of(im.get()));
        EXPECT_TRUE(same_image(im.get(), back.get()));
        EXPECT_EQ(back->colorsTotal, c.entries);
    }
}

TEST(PngWrite, TransparentIndexGetsAlphaZeroAndTheTableStopsThere)
{
    ImagePtr im = make_image(3, 2);
    for (int i = 0; i < 6; i++)
        pelloImageColorAllocate(im.get(), i, i, i);
    pelloImageColorTransparent(im.get(), 4);
    auto chunks = chunks_of(png_of(im.get()));
    EXPECT_EQ(chunk_list(chunks), "IHDR PLTE tRNS IDAT IEND");
    EXPECT_EQ(chunks[2].data, Bytes({255, 255, 255, 255, 0}));
    EXPECT_EQ(read_png(png_of(im.get()))->transparent, 4);

    // A transparent index beyond the colours in use makes the palette reach it.
    pelloImageColorTransparent(im.get(), 9);
    chunks = chunks_of(png_of(im.get()));
    EXPECT_EQ(chunks[1].data.size(), 30u);
    EXPECT_EQ(chunks[2].data.size(), 10u);
    EXPECT_EQ(chunks[0].data[8], 4);
    EXPECT_EQ(read_png(png_of(im.get()))->transparent, 9);
}

// Seeded random pictures over a size table, every depth, plain and Adam7,
// some transparent: read back, the same indexes, palette and flags.
TEST(PngWrite, RoundTripsOverSizesDepthsAndInterlace)
{
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {11, 13}, {9, 3}, {301, 301}, {1, 4096}, {4096, 1}};
    unsigned seed = 1;
    for (const auto &s : sizes)
        for (int colours : {2, 3, 4, 16, 256})
            for (int interlace : {0, 1}) {
                ImagePtr im = random_image(s[0], s[1], colours, seed++);
                im->interlace = interlace;
                if (seed % 3 == 0)
                    pelloImageColorTransparent(im.get(), colours - 1);
                const Bytes file = png_of(im.get());
                ImagePtr back = read_png(file);
                SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << ", " << colours << " colours, interlace "
                                                << interlace);
                ASSERT_TRUE(same_image(im.get(), back.get()));
                EXPECT_EQ(back->transparent, im->transparent);
                EXPECT_EQ(back->interlace, interlace);
                EXPECT_EQ(back->colorsTotal, colours);
                for (int i = 0; i < colours; i++)
                    EXPECT_EQ(back->green[i], im->green[i]);
                EXPECT_EQ(file[28], interlace);
            }
}

// Big enough for the stream to be cut into segments deflated on several
// threads: the file still decodes to the image, at every level, the same
// bytes every time, and the image is not touched.
TEST(PngWrite, SegmentedStreamsAreDeterministicAndExact)
{
    for (int interlace : {0, 1}) {
        ImagePtr im = random_image(1000, 1100, 256, 7u + static_cast<unsigned>(interlace));
        for (int x = 0; x < 500; x++)  // a compressible half
            std::memset(im->pixels[x], x % 5, 1100);
        im->interlace = interlace;
        ImagePtr before = clone_image(im.get());
        for (int level : {-1, 0, 1, 9}) {
            const Bytes a = png_of(im.get(), level), b = png_of(im.get(), level);
            EXPECT_TRUE(same_bytes(a, b));
            EXPECT_GT(chunks_of(a).size(), 8u);
            EXPECT_TRUE(same_image(im.get(), read_png(a).get())) << "level " << level;
        }
        EXPECT_TRUE(same_image(before.get(), im.get()));
    }
}

Bytes png_on_threads(const pelloImage *im, int level, int threads)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    pello_png::write(im, f, level, threads);
    std::fclose(f);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

// The filtered rows the writer deflates, made here the plain way: filter
// byte 0 and the packed row, for the rows of the image or of each non-empty
// Adam7 pass in turn.
Bytes rows_to_deflate(const pelloImage *im, int depth)
{
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = im->interlace ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                                   : std::vector<Pass>{{0, 0, 1, 1}};
    Bytes out;
    for (const Pass &p : passes) {
        if (p.x0 >= im->sx || p.y0 >= im->sy)
            continue;
        for (int y = p.y0; y < im->sy; y += p.dy) {
            out.push_back(0);
            int bits = 0, acc = 0;
            for (int x = p.x0; x < im->sx; x += p.dx) {
                acc = acc << depth | im->pixels[x][y];
                bits += depth;
                if (bits == 8) {
                    out.push_back(static_cast<unsigned char>(acc));
                    bits = acc = 0;
                }
            }
            if (bits)
                out.push_back(static_cast<unsigned char>(acc << (8 - bits)));
        }
    }
    return out;
}

// The zlib stream of the rows in one piece, as libpng makes it (zlib's
// default memory and strategy, at the level given).
Bytes zlib_one_stream(const Bytes &rows, int level)
{
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes out(size);
    compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), level);
    out.resize(size);
    return out;
}

// The stream inflated by zlib, or an empty vector when it is not a sound
// zlib stream ending where the data ends.
Bytes inflate_stream(const Bytes &stream, std::size_t expected)
{
    Bytes out(expected + 1);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<unsigned char *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : Bytes{};
}

// The file's IDATs: one for each segment of at least 128 KiB (one when
// there is less), which together are one zlib stream of exactly the filtered
// rows, about as long as zlib's own stream of them at the same level (what
// libpng writes: on these pictures of stripes, rings and noise up to 3 %
// longer, or 64 bytes on the smallest; the benchmarks' pictures come out
// shorter, see codecs/deflate.cpp); and the writer gives the same bytes on
// any number of threads.
TEST(PngWrite, SegmentsAreOneStreamOfTheRowsOnAnyNumberOfThreads)
{
    struct Case {
        int w, h, colours, interlace;
    } cases[] = {{1024, 1024, 16, 0}, {1000, 1100, 256, 0}, {999, 701, 16, 1}, {3001, 500, 4, 0},
                 {700, 900, 2, 1},    {300, 200, 16, 0},    {1, 300000, 256, 0}};
    for (const Case &c : cases) {
        ImagePtr im = make_image(c.w, c.h);
        for (int i = 0; i < c.colours; i++)
            pelloImageColorAllocate(im.get(), i, 255 - i, i / 2);
        std::mt19937 rng(static_cast<unsigned>(c.w + c.h));
        for (int x = 0; x < c.w; x++)
            for (int y = 0; y < c.h; y++)  // stripes, rings and noise: some of it compresses, some not
                im->pixels[x][y] = static_cast<unsigned char>(
                    (x % 37 == 0 ? c.colours - 1 : x * x + y * y < 250000 ? (x + y) / 9 : x < c.w / 3 ? rng() : x / 50) %
                    c.colours);
        im->interlace = c.interlace;
        const int depth = c.colours <= 2 ? 1 : c.colours <= 4 ? 2 : c.colours <= 16 ? 4 : 8;
        const Bytes rows = rows_to_deflate(im.get(), depth);
        for (int level : {-1, 1, 9}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.colours << " colours, interlace "
                                            << c.interlace << ", level " << level);
            const Bytes file = png_of(im.get(), level);
            Bytes stream;
            std::size_t idats = 0;
            for (const Chunk &k : chunks_of(file))
                if (k.type == "IDAT") {
                    stream.insert(stream.end(), k.data.begin(), k.data.end());
                    idats++;
                }
            EXPECT_EQ(idats, std::max<std::size_t>(1, rows.size() / (128 * 1024)));
            EXPECT_TRUE(same_bytes(inflate_stream(stream, rows.size()), rows));
            const std::size_t zlib_size = zlib_one_stream(rows, level < 0 ? 6 : level).size();
            EXPECT_LE(stream.size(), zlib_size + zlib_size / 32 + 64);
            for (int threads : {1, 2, 3, 8})
                EXPECT_TRUE(same_bytes(file, png_on_threads(im.get(), level, threads))) << threads << " threads";
        }
    }
}

TEST(PngWrite, RefusesImagesWithoutPixelsAndLevelsOutOfRange)
{
    for (auto wh : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
        ImagePtr im = make_image(wh.first, wh.second);
        int rc = -1;
        EXPECT_TRUE(png_of(im.get(), -1, &rc).empty());
        EXPECT_EQ(rc, 0);
    }
    ImagePtr im = make_image(2, 2);
    for (int level : {-2, 10}) {
        int rc = -1;
        png_of(im.get(), level, &rc);
        EXPECT_EQ(rc, 0);
    }
}

// ---- the reader: palette files made by hand ---------------------------------------

// 4 x 2 at 2 bits: rows "0123" and "3210", with a PLTE of `entries`.
Bytes two_bit_file(int entries, const Bytes &extra = {})
{
    Bytes plte;
    for (int i = 0; i < entries; i++)
        plte = plte + Bytes{static_cast<unsigned char>(10 * i), 0, 0};
    return signature + ihdr(4, 2, 2, 3) + chunk("PLTE", plte) + extra +
           chunk("IDAT", deflated({0, 0x1B, 0, 0xE4})) + chunk("IEND", {});
}

TEST(PngRead, PaletteFilesKeepIndexesPaletteAndTheFirstClearIndex)
{
    ImagePtr im = read_png(two_bit_file(4, chunk("tRNS", {255, 128, 0, 0})));
    ASSERT_TRUE(im);
    EXPECT_TRUE(compare_grid(im.get(), {"0123", "3210"}));
    EXPECT_EQ(im->colorsTotal, 4);
    EXPECT_EQ(im->red[3], 30);
    EXPECT_EQ(im->transparent, 2);  // index 1 is half transparent: read as opaque
    EXPECT_EQ(im->interlace, 0);

    // A short PLTE: indexes beyond it are kept, and their slots are black.
    im = read_png(two_bit_file(2));
    ASSERT_TRUE(im);
    EXPECT_TRUE(compare_grid(im.get(), {"0123", "3210"}));
    EXPECT_EQ(im->colorsTotal, 2);
    EXPECT_EQ(im->red[3], 0);
}

TEST(PngRead, RefusesDamagedFiles)
{
    const Bytes good = two_bit_file(4);
    ASSERT_TRUE(read_png(good));
    Bytes bad_crc = good;
    bad_crc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    Bytes bad_data_crc = good;
    bad_data_crc[good.size() - 12 - 5] ^= 1;  // the IDAT chunk's CRC
    Bytes long_chunk = good;
    long_chunk[33 + 3] = 200;  // PLTE claims 200 bytes, past the end of the file
    struct Case {
        const char *note;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"signature only", signature},
        {"bad IHDR CRC", bad_crc},
        {"bad IDAT CRC", bad_data_crc},
        {"truncated in IDAT", Bytes(good.begin(), good.end() - 20)},
        {"chunk length past the end", long_chunk},
        {"no PLTE", signature + ihdr(4, 2, 2, 3) + chunk("IDAT", deflated({0, 0x1B, 0, 0xE4})) + chunk("IEND", {})},
        {"rows cut short", signature + ihdr(4, 2, 2, 3) + chunk("PLTE", Bytes(12, 1)) + chunk("IDAT", deflated({0, 0x1B})) +
                               chunk("IEND", {})},
        {"width 0", signature + ihdr(0, 2, 8, 3) + chunk("PLTE", Bytes(3, 1)) + chunk("IEND", {})},
        {"depth 3", signature + ihdr(4, 2, 3, 3) + chunk("PLTE", Bytes(3, 1)) + chunk("IEND", {})},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(read_png(c.file)) << c.note;
}

// ---- the reader's fast path against libspng -------------------------------------

// Filters a row-major picture of one-byte indexes (packed to `depth` bits)
// with the given filter type for each row, in turn: the rows a writer would
// deflate.
Bytes filtered_rows(const Bytes &pixels, int w, int h, int depth, const std::vector<int> &types)
{
    const std::size_t n = (static_cast<std::size_t>(w) * depth + 7) / 8;
    Bytes out, prior(n, 0), row(n);
    for (int y = 0; y < h; y++) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; x++) {
            const int bit = x * depth;
            row[static_cast<std::size_t>(bit / 8)] |=
                static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * w + x)] << (8 - depth - bit % 8));
        }
        const int type = types[static_cast<std::size_t>(y) % types.size()];
        out.push_back(static_cast<unsigned char>(type));
        for (std::size_t i = 0; i < n; i++) {
            const int a = i ? row[i - 1] : 0, b = prior[i], c = i ? prior[i - 1] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predictor[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            out.push_back(static_cast<unsigned char>(row[i] - predictor[type]));
        }
        prior = row;
    }
    return out;
}

// A zlib stream of the given bytes in stored blocks of the given sizes, in
// turn (the last block takes what is left, and may be empty).
Bytes stored_zlib(const Bytes &data, const std::vector<std::size_t> &sizes)
{
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    for (std::size_t k = 0;; k++) {
        const std::size_t n = std::min<std::size_t>({sizes[k % sizes.size()], data.size() - at, 65535});
        const bool last = at + n == data.size() && (k + 1) % sizes.size() == 0;
        out.push_back(last ? 1 : 0);
        out.insert(out.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
        if (last)
            break;
    }
    const auto adler = static_cast<std::uint32_t>(adler32(1L, data.data(), static_cast<uInt>(data.size())));
    return out + be32(adler);
}

// The zlib stream deflated in pieces, switching between stored (level 0) and
// Huffman-coded (level 6) blocks.
Bytes mixed_zlib(const Bytes &data)
{
    z_stream z{};
    deflateInit(&z, 0);
    Bytes out(compressBound(static_cast<uLong>(data.size())) + 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const std::size_t piece = data.size() / 3 + 1;
    for (std::size_t at = 0, k = 0; at < data.size(); at += piece, k++) {
        deflateParams(&z, k % 2 ? 6 : 0, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<unsigned char *>(data.data() + at);
        z.avail_in = static_cast<uInt>(std::min(piece, data.size() - at));
        deflate(&z, at + piece >= data.size() ? Z_FINISH : Z_FULL_FLUSH);
    }
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A palette file whose zlib stream is cut into IDAT chunks of the given sizes
// (the last takes what is left; a size of 0 makes an empty chunk).
Bytes palette_file(int w, int h, int depth, int entries, const Bytes &stream, const std::vector<std::size_t> &cuts)
{
    Bytes plte;
    for (int i = 0; i < entries; i++)
        plte = plte + Bytes{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 7};
    Bytes file = signature + ihdr(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), depth, 3) +
                 chunk("PLTE", plte);
    std::size_t at = 0;
    for (std::size_t k = 0; at < stream.size() || k == 0; k++) {
        const std::size_t n = k < cuts.size() ? std::min(cuts[k], stream.size() - at) : stream.size() - at;
        file = file + chunk("IDAT", Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n)));
        at += n;
    }
    return file + chunk("IEND", {});
}

// Wherever the fast path takes a file, libspng reads the same image from
// it; over streams of stored blocks (cut across chunks in every way a block
// header can be cut), Huffman-coded and mixed ones, every filter type across
// the bands of 64 rows, and each depth. Damaged stored streams are left to
// libspng.
TEST(PngRead, FastPathReadsWhatLibspngReads)
{
    struct Picture {
        int w, h, depth;
    };
    const Picture pictures[] = {{1, 1, 8}, {5, 3, 1}, {13, 70, 2}, {67, 130, 4}, {200, 150, 8}};
    const std::vector<std::vector<int>> filters = {{0}, {1}, {2}, {3}, {4}, {0, 1, 2, 3, 4, 4, 2}};
    std::mt19937 rng(5);
    int taken = 0;
    for (const Picture &p : pictures)
        for (const auto &types : filters) {
            const int colours = 1 << p.depth;
            Bytes pixels(static_cast<std::size_t>(p.w) * p.h);
            for (std::size_t i = 0; i < pixels.size(); i++)
                pixels[i] = static_cast<unsigned char>(i % 7 < 3 ? rng() % colours : (i / 5) % colours);
            const Bytes rows = filtered_rows(pixels, p.w, p.h, p.depth, types);
            struct Stream {
                const char *note;
                Bytes zlib;
                std::vector<std::size_t> cuts;
            } streams[] = {
                {"stored, one chunk", stored_zlib(rows, {65535}), {}},
                {"stored in small blocks, the headers cut across chunks", stored_zlib(rows, {7, 1, 300}),
                 {1, 2, 3, 0, 5, 9, 4, 1, 1, 1, 40}},
                {"stored, empty blocks among them", stored_zlib(rows, {0, 100, 0, 0}), {8192, 0, 8192}},
                {"Huffman-coded", deflated(rows), {100, 3}},
                {"stored and Huffman-coded blocks", mixed_zlib(rows), {50}},
            };
            for (const Stream &st : streams) {
                SCOPED_TRACE(testing::Message() << p.w << "x" << p.h << " at " << p.depth << " bits, filters "
                                                << types[0] << "..., " << st.note);
                const Bytes file = palette_file(p.w, p.h, p.depth, colours, st.zlib, st.cuts);
                ImagePtr fast(pello_png::read_fast(file.data(), file.size()));
                ImagePtr general(pello_png::read_general(file.data(), file.size()));
                ASSERT_TRUE(general);
                ASSERT_TRUE(fast);
                taken++;
                EXPECT_TRUE(same_image(general.get(), fast.get()));
                for (int y = 0; y < p.h; y++)
                    for (int x = 0; x < p.w; x++)
                        ASSERT_EQ(fast->pixels[x][y], pixels[static_cast<std::size_t>(y * p.w + x)]);
                EXPECT_EQ(fast->colorsTotal, general->colorsTotal);
                EXPECT_EQ(fast->green[colours - 1], general->green[colours - 1]);
            }
        }
    EXPECT_EQ(taken, 5 * 6 * 5);

    // Damaged stored streams: the fast path leaves every one to libspng.
    const Bytes rows = filtered_rows(Bytes(40 * 30, 3), 40, 30, 8, {0});
    const Bytes good = stored_zlib(rows, {500});
    const Bytes good_file = palette_file(40, 30, 8, 4, good, {});
    ASSERT_TRUE(ImagePtr(pello_png::read_fast(good_file.data(), good_file.size())));
    auto with = [&](std::size_t at, unsigned char v, std::size_t at2 = 0, unsigned char v2 = 0) {
        Bytes s = good;
        s[at] = v;
        if (at2)
            s[at2] = v2;
        return s;
    };
    Bytes short_rows = rows;
    short_rows.pop_back();
    Bytes long_rows = rows;
    long_rows.push_back(0);
    Bytes no_final = good;
    no_final[2 + 2 * 505] = 0;  // the last block (the third) is not marked last
    struct Case {
        const char *note;
        Bytes zlib;
    } cases[] = {
        {"a length that its complement does not match", with(3, 0xF5)},
        {"a wrong Adler-32", with(good.size() - 1, static_cast<unsigned char>(good.back() ^ 1))},
        {"a byte of the rows short", stored_zlib(short_rows, {500})},
        {"a byte of the rows over", stored_zlib(long_rows, {500})},
        {"bytes after the checksum", good + Bytes{0, 0}},
        {"no last block", no_final},
        {"cut in the checksum", Bytes(good.begin(), good.end() - 2)},
        {"a preset dictionary", with(1, 0x20)},
        {"a window over 32 KiB", with(0, 0x88, 1, 0x1C)},
        {"a header whose check fails", with(1, 0x02)},
        {"reserved block type 3", with(2, 0x06)},
    };
    for (const Case &c : cases) {
        const Bytes file = palette_file(40, 30, 8, 4, c.zlib, {});
        ImagePtr fast(pello_png::read_fast(file.data(), file.size()));
        EXPECT_FALSE(fast) << c.note;
        ImagePtr general(pello_png::read_general(file.data(), file.size()));
        ImagePtr either = read_png(file);
        EXPECT_EQ(!general, !either) << c.note;
    }
}

// Over 2^28 pixels is refused before a pixel is allocated; a stream that
// would inflate far beyond the rows costs no more than the image.
TEST(PngRead, LimitsBiteBeforeAllocation)
{
    const Bytes huge = signature + ihdr(20000, 20000, 8, 3) + chunk("PLTE", Bytes(3, 1)) +
                       chunk("IDAT", deflated(Bytes(100, 0))) + chunk("IEND", {});
    long long peak = pello_heap::peak_memory_of([&] { EXPECT_FALSE(read_png(huge)); });
    EXPECT_LT(peak, 1 << 20);

    // Under 2^28 pixels, but a few hundred bytes cannot hold them: refused
    // before anything of the image's size is allocated, in each colour type.
    for (int colour_type : {3, 0, 2, 6}) {
        const Bytes short_file = signature + ihdr(16000, 16000, 8, colour_type) + chunk("PLTE", Bytes(3, 1)) +
                                 chunk("IDAT", deflated(Bytes(1000, 0))) + chunk("IEND", {});
        peak = pello_heap::peak_memory_of([&] { EXPECT_FALSE(read_png(short_file)); });
        EXPECT_LT(peak, 1 << 20) << "colour type " << colour_type;
    }

    const Bytes bomb = signature + ihdr(16, 16, 8, 3) + chunk("PLTE", Bytes(3, 1)) +
                       chunk("IDAT", deflated(Bytes(64 << 20, 0))) + chunk("IEND", {});
    peak = pello_heap::peak_memory_of([&] {
        ImagePtr im = read_png(bomb);
        if (im) {
            EXPECT_EQ(im->pixels[15][15], 0);
        }
    });
    EXPECT_LT(peak, 4 << 20);
}

// ---- the reader: colour files -----------------------------------------------------

// A PNG of the given RGBA pixels (row order) written by libspng in the given
// colour type and depth (8 or 16: each 8-bit sample repeated).
Bytes spng_file(int w, int h, const std::vector<unsigned char> &rgba, int colour_type, int depth, int interlace = 0)
{
    const int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
    std::vector<unsigned char> raw;
    for (int i = 0; i < w * h; i++) {
        const unsigned char *p = &rgba[4 * static_cast<std::size_t>(i)];
        unsigned char s[4] = {p[0], p[1], p[2], p[3]};
        const unsigned char grey_alpha[2] = {p[0], p[3]};
        const unsigned char *src = channels == 2 ? grey_alpha : s;
        for (int c = 0; c < channels; c++)
            for (int k = 0; k < depth / 8; k++)
                raw.push_back(src[c]);
    }
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr hdr{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::uint8_t>(depth),
                  static_cast<std::uint8_t>(colour_type), 0, 0, static_cast<std::uint8_t>(interlace)};
    spng_set_ihdr(ctx, &hdr);
    int rc = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    int err = 0;
    auto *buf = static_cast<unsigned char *>(spng_get_png_buffer(ctx, &size, &err));
    Bytes out;
    if (rc == 0 && buf)
        out.assign(buf, buf + size);
    std::free(buf);
    spng_ctx_free(ctx);
    return out;
}

TEST(PngRead, FewColoursAreReadExactlyInOrderOfAppearance)
{
    // 3 x 2: red, green, clear / red, clear (other RGB), blue
    const std::vector<unsigned char> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 9, 9, 9, 0,
                                             255, 0, 0, 255, 7, 7, 7, 0, 0, 0, 255, 255};
    for (int depth : {8, 16})
        for (int interlace : {0, 1}) {
            ImagePtr im = read_png(spng_file(3, 2, rgba, 6, depth, interlace));
            ASSERT_TRUE(im) << depth;
            EXPECT_TRUE(compare_grid(im.get(), {"012", "023"}));
            EXPECT_EQ(im->colorsTotal, 4);
            EXPECT_EQ(im->transparent, 2);
            EXPECT_EQ(im->green[1], 255);
            EXPECT_EQ(im->blue[3], 255);
        }
    // Grey and RGB without alpha: no transparent colour.
    ImagePtr grey = read_png(spng_file(3, 2, rgba, 0, 8));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->transparent, -1);
    EXPECT_TRUE(compare_grid(grey.get(), {"012", "031"}));  // grey is the red sample here
    EXPECT_EQ(grey->red[2], 9);
    ImagePtr rgb = read_png(spng_file(3, 2, rgba, 2, 16));
    ASSERT_TRUE(rgb);
    EXPECT_TRUE(compare_grid(rgb.get(), {"012", "034"}));
}

TEST(PngRead, ManyColoursAreReducedDeterministicallyWithBoundedError)
{
    const int w = 64, h = 48;
    std::vector<unsigned char> rgba;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            rgba.insert(rgba.end(), {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 5),
                                     static_cast<unsigned char>((x * y) & 255), static_cast<unsigned char>(x < 4 ? 0 : 255)});
        }
    const Bytes file = spng_file(w, h, rgba, 6, 8);
    ImagePtr a = read_png(file), b = read_png(file);
    ASSERT_TRUE(a);
    EXPECT_TRUE(same_image(a.get(), b.get()));
    EXPECT_EQ(a->colorsTotal, 256);
    EXPECT_EQ(a->transparent, 255);
    long long error = 0, uniform_error = 0;
    auto level = [](int v, int steps) { return (v * (steps - 1) + 127) / 255 * 255 / (steps - 1); };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = &rgba[4 * static_cast<std::size_t>(y * w + x)];
            const int i = a->pixels[x][y];
            if (x < 4) {
                EXPECT_EQ(i, 255);
                continue;
            }
            ASSERT_NE(i, 255);
            const int dr = a->red[i] - p[0], dg = a->green[i] - p[1], db = a->blue[i] - p[2];
            error += dr * dr + dg * dg + db * db;
            const int ur = level(p[0], 6) - p[0], ug = level(p[1], 7) - p[1], ub = level(p[2], 6) - p[2];
            uniform_error += ur * ur + ug * ug + ub * ub;
            // no palette entry is nearer than the one chosen
            for (int k = 0; k < 255; k++) {
                const int er = a->red[k] - p[0], eg = a->green[k] - p[1], eb = a->blue[k] - p[2];
                ASSERT_GE(er * er + eg * eg + eb * eb, dr * dr + dg * dg + db * db);
            }
        }
    // better than the uniform palette of 6 x 7 x 6 levels, which has as many colours
    EXPECT_LT(error, uniform_error);
}

}  // namespace
