// GIF codecs in memory: the buffer reader, and the source reader fed blocks
// of any size, give the image the stream reader gives for the same bytes,
// sound or damaged (the source reader also stops where the stream reader
// stops), and the buffer writer gives the bytes the stream writer gives.
#include "support/bytes.h"
#include "support/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using pello_test::Bytes;
using pello_test::operator+;
using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

// Everything a reader decides, as text: size, flags, the whole palette with
// its free marks, and the pixels row by row; "none" for no image.
std::string describe(const pelloImage *im)
{
    if (!im)
        return "none";
    std::string out = std::to_string(im->sx) + "x" + std::to_string(im->sy) + " colours " +
                      std::to_string(im->colorsTotal) + " transparent " + std::to_string(im->transparent) +
                      " interlace " + std::to_string(im->interlace) + "\n";
    for (int i = 0; i < 256; i++)
        out += std::to_string(im->red[i]) + "," + std::to_string(im->green[i]) + "," + std::to_string(im->blue[i]) +
               (im->open[i] ? " free " : " used ");
    for (int y = 0; y < im->sy; y++) {
        out += "\n";
        for (int x = 0; x < im->sx; x++)
            out += std::to_string(im->pixels[x][y]) + " ";
    }
    return out;
}

// The image, and how many bytes the reader took.
std::pair<std::string, long> through_stream(const Bytes &file)
{
    FILE *f = std::tmpfile();
    if (!file.empty())
        std::fwrite(file.data(), 1, file.size(), f);
    std::rewind(f);
    ImagePtr im(pelloImageCreateFromGif(f));
    const long consumed = std::ftell(f);
    std::fclose(f);
    return {describe(im.get()), consumed};
}

// Hands out the file in blocks of `block` bytes (the last one shorter), each
// a copy of exactly its length, so that a read past a block shows under the
// sanitizers; the blocks before stay valid, so a read of an old one would not.
struct BlockSource {
    const Bytes &file;
    std::size_t block;
    std::size_t given = 0;
    int calls_after_end = 0;
    std::unique_ptr<unsigned char[]> current;

    static std::size_t next(void *context, const unsigned char **bytes) noexcept
    {
        auto *s = static_cast<BlockSource *>(context);
        const std::size_t n = std::min(s->block, s->file.size() - s->given);
        if (n == 0) {
            s->calls_after_end++;
            return 0;
        }
        s->current.reset(new unsigned char[n]);
        std::copy(s->file.begin() + long(s->given), s->file.begin() + long(s->given + n), s->current.get());
        s->given += n;
        *bytes = s->current.get();
        return n;
    }
};

std::pair<std::string, long> through_source(const Bytes &file, std::size_t block)
{
    BlockSource blocks{file, block, 0, 0, nullptr};
    const pelloByteSource source{BlockSource::next, &blocks};
    std::size_t left = 12345;
    ImagePtr im(pelloImageCreateFromGifSource(&source, &left));
    EXPECT_LE(blocks.calls_after_end, 1) << "the source is asked again after its end";
    return {describe(im.get()), long(blocks.given - left)};
}

std::string through_buffer(const Bytes &file)
{
    // A copy of exactly the file's length, so that a read past its end shows
    // under the sanitizers.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[file.size() + (file.empty() ? 1 : 0)]);
    std::copy(file.begin(), file.end(), copy.get());
    ImagePtr im(pelloImageCreateFromGifBuffer(copy.get(), file.size()));
    return describe(im.get());
}

::testing::AssertionResult reads_alike(const Bytes &file)
{
    const auto [stream, consumed] = through_stream(file);
    const std::string buffer = through_buffer(file);
    if (stream != buffer)
        return ::testing::AssertionFailure() << "stream reader:\n" << stream.substr(0, 300) << "\nbuffer reader:\n"
                                             << buffer.substr(0, 300);
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{256}, std::size_t{65536}}) {
        const auto [image, taken] = through_source(file, block);
        if (image != stream)
            return ::testing::AssertionFailure() << "stream reader:\n" << stream.substr(0, 300) << "\nsource reader, blocks of "
                                                 << block << ":\n" << image.substr(0, 300);
        if (taken != consumed)
            return ::testing::AssertionFailure() << "the stream reader took " << consumed << " bytes, the source reader, blocks of "
                                                 << block << ", " << taken;
    }
    return ::testing::AssertionSuccess();
}

ImagePtr random_image(std::mt19937 &rng, int w, int h, int colours, bool runs)
{
    ImagePtr im = make_image(w, h);
    for (int i = 0; i < colours; i++)
        pelloImageColorAllocate(im.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256));
    int v = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            v = runs && rng() % 10 != 0 ? v : int(rng() % unsigned(colours));
            im->pixels[x][y] = static_cast<unsigned char>(v);
        }
    return im;
}

Bytes gif_of(const pelloImage *im) { return pello_test::written_by(pelloImageGif, im); }

TEST(GifBuffer, ReadsWhatTheStreamReaderReads)
{
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{0, 0}, {6, 0}, {1, 1}, {7, 1}, {11, 13}, {301, 301}, {1000, 2}, {17000, 3}};
    std::mt19937 rng(16);
    for (Size s : sizes)
        for (int colours : {2, 16, 256})
            for (int interlace : {0, 1}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(colours) +
                             " colours, interlace " + std::to_string(interlace));
                ImagePtr im = random_image(rng, s.w, s.h, colours, colours == 16);
                pelloImageInterlace(im.get(), interlace);
                if (colours == 256)
                    pelloImageColorTransparent(im.get(), 7);
                const Bytes file = gif_of(im.get());
                EXPECT_TRUE(reads_alike(file));
                // Followed by more bytes, and damaged: flipped bits, cut short.
                EXPECT_TRUE(reads_alike(file + Bytes{'N', 'E', 'X', 'T'}));
                for (int round = 0; round < 4; round++) {
                    Bytes bad = file;
                    bad[13 + rng() % (bad.size() - 13)] ^= static_cast<unsigned char>(1u << (rng() % 8));
                    EXPECT_TRUE(reads_alike(bad));
                    EXPECT_TRUE(reads_alike(Bytes(file.begin(), file.begin() + long(rng() % file.size()))));
                }
            }
}

TEST(GifBuffer, EveryCutOfASmallFile)
{
    std::mt19937 rng(3);
    ImagePtr im = random_image(rng, 9, 5, 7, false);
    pelloImageColorTransparent(im.get(), 3);
    pelloImageInterlace(im.get(), 1);
    const Bytes file = gif_of(im.get());
    for (std::size_t n = 0; n <= file.size(); n++)
        EXPECT_TRUE(reads_alike(Bytes(file.begin(), file.begin() + long(n)))) << n << " bytes";
    EXPECT_EQ(describe(ImagePtr(pelloImageCreateFromGifBuffer(nullptr, 0)).get()), "none");
    EXPECT_EQ(describe(ImagePtr(pelloImageCreateFromGifSource(nullptr, nullptr)).get()), "none");
}

// The fuzzer's seeds and saved crashers: hand-made and hostile files.
TEST(GifBuffer, ReadsTheFuzzInputsAlike)
{
    namespace fs = std::filesystem;
    int files = 0;
    for (const char *folder : {"fuzz/corpus/gif", "fuzz/regressions/gif"}) {
        const fs::path dir = fs::path(PELLO_SOURCE_DIR) / folder;
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".txt")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(reads_alike(file)) << entry.path();
            files++;
        }
    }
    EXPECT_GT(files, 0);
}

TEST(GifBuffer, WritesWhatTheStreamWriterWrites)
{
    std::mt19937 rng(61);
    for (auto [w, h, colours] : {std::tuple{0, 0, 2}, std::tuple{1, 1, 2}, std::tuple{181, 181, 256},
                                 std::tuple{300, 200, 16}, std::tuple{17000, 2, 5}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ImagePtr im = random_image(rng, w, h, colours, colours == 16);
        std::size_t size = 12345;
        unsigned char *bytes = pelloImageGifBuffer(im.get(), &size);
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(pello_test::same_bytes(gif_of(im.get()), Bytes(bytes, bytes + size)));
        std::free(bytes);
    }
}

}  // namespace
