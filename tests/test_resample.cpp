// Resampling in linear light (engine/resample.cpp), the fit size, and the
// bridges between palette images and RGBA (codecs/photo.cpp).
#include "pello.h"
#include "resample_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using pello_filters::Filter;

// Compares library results with exact expected values: tables of sizes, bytes worked out by hand,
// or a second way of computing the same picture. Resampling tests pass caller-owned RGBA buffers,
// four bytes per pixel in row order, sized for source and destination before the call. Palette
// image tests hold each image in a smart pointer whose deleter hands it back to the library, so it
// is released even when a failed ASSERT leaves the test early. Random input uses fixed seeds, so a
// failure repeats.
struct image_deleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

// Every fourth byte is alpha and stays 255, so pixels are opaque and no colour is lost to
// transparency; the generator advances only for colour bytes.
std::vector<unsigned char> random_rgba(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> p(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < p.size(); i++)
        p[i] = i % 4 == 3 ? 255 : static_cast<unsigned char>(rng());
    return p;
}

TEST(FitSize, LargestWithinTheBoxAspectKeptNeverEnlarged)
{
    struct row {
        int w, h, fw, fh, want_w, want_h;
    };
    // The tighter side sets the scale and the other is rounded to nearest: 2700x4000 gives 2700 *
    // 150 / 4000 = 101.25, so 101, while 64x48 in 5x100 gives 3.75, so 4. A side that would round
    // to 0 becomes 1, as for 1000x1.
    const row rows[] = {
        {4000, 2700, 200, 150, 200, 135}, {2700, 4000, 200, 150, 101, 150}, {640, 480, 200, 150, 200, 150},
        {100, 50, 200, 150, 100, 50},     {1000, 1, 10, 10, 10, 1},         {1, 1000, 10, 10, 1, 10},
        {3, 1000, 10, 10, 1, 10},         {301, 301, 1, 1, 1, 1},          {64, 48, 5, 100, 5, 4},
    };
    for (const row &r : rows) {
        // No expected size is 0, so a call that leaves these unwritten fails the row.
        int w = 0, h = 0;
        pelloFitSize(r.w, r.h, r.fw, r.fh, &w, &h);
        EXPECT_EQ(w, r.want_w) << r.w << "x" << r.h << " in " << r.fw << "x" << r.fh;
        EXPECT_EQ(h, r.want_h) << r.w << "x" << r.h << " in " << r.fw << "x" << r.fh;
    }
}

TEST(Resample, SameSizeIsTheIdentityForEveryFilter)
{
    for (const Filter f : {Filter::box, Filter::triangle, Filter::lanczos3})
        for (const auto &[w, h] : {std::pair{1, 1}, {1, 7}, {7, 1}, {11, 13}, {64, 3}}) {
            const std::vector<unsigned char> src = random_rgba(w, h, static_cast<unsigned>(w * 31 + h));
            std::vector<unsigned char> dst(src.size());
            ASSERT_TRUE(pello_resample::rgba(src.data(), w, h, dst.data(), w, h, f));
            EXPECT_EQ(dst, src) << w << "x" << h << " filter " << static_cast<int>(f);
        }
}

TEST(Resample, AFlatColourStaysFlatAtAnySize)
{
    const int w = 37, h = 23;
    std::vector<unsigned char> src(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < src.size(); i += 4) {
        src[i] = 200;
        src[i + 1] = 17;
        src[i + 2] = 90;
        src[i + 3] = 255;
    }
    // The sizes shrink both ways, enlarge both ways, and with 100x7 enlarge one axis while
    // shrinking the other. Exact equality requires each pixel's filter weights to act as if they
    // sum to one, also at the edges.
    for (const Filter f : {Filter::box, Filter::triangle, Filter::lanczos3})
        for (const auto &[dw, dh] : {std::pair{1, 1}, {5, 3}, {100, 7}, {300, 200}}) {
            std::vector<unsigned char> dst(static_cast<std::size_t>(dw) * dh * 4);
            ASSERT_TRUE(pello_resample::rgba(src.data(), w, h, dst.data(), dw, dh, f));
            for (std::size_t i = 0; i < dst.size(); i += 4)
                ASSERT_TRUE(dst[i] == 200 && dst[i + 1] == 17 && dst[i + 2] == 90 && dst[i + 3] == 255)
                    << dw << "x" << dh << " filter " << static_cast<int>(f);
        }
}

TEST(Resample, AveragesInLinearLight)
{
    // Black and white columns, halved with a box: the mean light, not the mean
    // code value (which would be 128).
    std::vector<unsigned char> src{0, 0, 0, 255, 255, 255, 255, 255};
    std::vector<unsigned char> dst(4);
    ASSERT_TRUE(pello_resample::rgba(src.data(), 2, 1, dst.data(), 1, 1, Filter::box));
    EXPECT_EQ(dst[0], 188);  // sRGB of linear 0.5
    EXPECT_EQ(dst[3], 255);
}

TEST(Resample, ClearPixelsLendNoColour)
{
    // A red clear pixel beside a blue opaque one: the blend is blue, half clear.
    std::vector<unsigned char> src{255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255};
    std::vector<unsigned char> dst(4);
    // Colour is weighted by alpha, so the red pixel counts for nothing and blue stays 255. Alpha
    // is the plain mean, (0 + 255 + 255) / 3 = 170.
    ASSERT_TRUE(pello_resample::rgba(src.data(), 3, 1, dst.data(), 1, 1, Filter::box));
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 255);
    EXPECT_EQ(dst[3], 170);
}

TEST(Rgba, RoundTripKeepsEveryColourOfASmallPicture)
{
    std::vector<unsigned char> src = random_rgba(16, 16, 5);  // 256 pixels: at most 256 colours
    // This is the alpha byte of pixel 17, leaving at most 255 opaque colours plus one clear entry,
    // which still fits 256 palette entries.
    src[4 * 17 + 3] = 0;                                      // and one clear
    image_ptr im(pelloImageCreateFromRGBA(16, 16, src.data(), nullptr));
    ASSERT_TRUE(im);
    std::vector<unsigned char> back(src.size());
    pelloImageRGBA(im.get(), back.data());
    for (std::size_t i = 0; i < src.size(); i += 4) {
        // Only the alpha of a clear pixel has to survive; its colour is not compared.
        if (src[i + 3] == 0) {
            EXPECT_EQ(back[i + 3], 0);
            continue;
        }
        EXPECT_EQ(std::vector<unsigned char>(back.begin() + static_cast<long>(i), back.begin() + static_cast<long>(i) + 4),
                  std::vector<unsigned char>(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(i) + 4));
    }
    EXPECT_FALSE(pelloImageCreateFromRGBA(0, 5, src.data(), nullptr));
    // The buffer holds just 256 pixels, so the 2^29 pixel size must be refused before any source
    // pixel is read.
    EXPECT_FALSE(pelloImageCreateFromRGBA(1 << 15, 1 << 14, src.data(), nullptr));  // over 2^28 pixels
}

TEST(Resampled, NearestIsTheScaledCopy)
{
    // Indexes 0-62, each its own colour; the scaled copy made over a canvas
    // of index 63 (a colour of its own) shows which pixels it paints.
    image_ptr im(pelloImageCreate(9, 7));
    ASSERT_TRUE(im);
    // The red values 0, 4, ... 252 all differ, so no two entries share a colour.
    for (int i = 0; i < 64; i++)
        pelloImageColorAllocate(im.get(), i * 4, 255 - i * 4, i % 7 * 30);
    std::mt19937 rng(11);
    for (int x = 0; x < 9; x++)
        for (int y = 0; y < 7; y++)
            im->pixels[x][y] = static_cast<unsigned char>(rng() % 63);
    for (const auto &[w, h] : {std::pair{1, 1}, {20, 3}, {4, 30}, {9, 7}, {5, 2}}) {
        image_ptr got(pelloImageResampled(im.get(), w, h, pelloFilterNearest, nullptr));
        image_ptr want(pelloImageCreate(w, h));
        ASSERT_TRUE(got && want);
        // The same palette in the same order lets the two images be compared by index.
        for (int i = 0; i < 64; i++)
            pelloImageColorAllocate(want.get(), im->red[i], im->green[i], im->blue[i]);
        for (int x = 0; x < w; x++)
            for (int y = 0; y < h; y++)
                want->pixels[x][y] = 63;
        pelloImageCopyResized(want.get(), im.get(), 0, 0, 0, 0, w, h, 9, 7);
        // No source pixel uses index 63, yet it must be counted: the palette is carried over
        // whole.
        EXPECT_EQ(got->colorsTotal, im->colorsTotal);
        for (int x = 0; x < w; x++)
            for (int y = 0; y < h; y++) {
                if (want->pixels[x][y] != 63) {
                    EXPECT_EQ(got->pixels[x][y], want->pixels[x][y]) << w << "x" << h << " at " << x << "," << y;
                } else {
                    // The source pixel under the destination pixel's centre, in integers: for w =
                    // 5, x = 2 it is 5 * 9 / 10 = 4, the middle column.
                    const int sx = std::min((2 * x + 1) * 9 / (2 * w), 8), sy = std::min((2 * y + 1) * 7 / (2 * h), 6);
                    EXPECT_EQ(got->pixels[x][y], im->pixels[sx][sy]) << "unpainted " << x << "," << y;
                }
            }
    }
    EXPECT_FALSE(pelloImageResampled(im.get(), 0, 3, pelloFilterLanczos3, nullptr));
}

}  // namespace
