// Palette alpha: the entries' alpha and the functions that match with it,
// PNG's tRNS both ways, GIF's flattening, pictures with partial alpha into a
// palette, blended copies and antialiased blending over entries with alpha.
#include "alpha_p.h"
#include "blend_p.h"
#include "filters_p.h"
#include "support/bytes.h"
#include "support/grid.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using pello_test::Bytes;
using pello_test::compare_grid;
using pello_test::image_from_rows;
using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

// Captures the bytes pelloImagePng puts on a stream. The lambda is needed because written_by calls
// its writer with an image and a stream, while pelloImagePng takes a third argument, fixed here at
// -1.
Bytes png_of(const pelloImage *im)
{
    return pello_test::written_by([](const pelloImage *i, FILE *f) { pelloImagePng(i, f, -1); }, im);
}

Bytes gif_of(const pelloImage *im)
{
    return pello_test::written_by([](const pelloImage *i, FILE *f) { pelloImageGif(i, f); }, im);
}

// Reads a file held in memory through any reader that takes a FILE pointer and returns an image
// the caller owns. A reader that fails gives an empty ImagePtr, so a test has to check the result
// before it looks inside.
template <class Reader>
ImagePtr read_back(const Bytes &file, Reader reader)
{
    Bytes copy = file;
    // The extra byte keeps the buffer non-empty for fmemopen. The stream is still opened with
    // file.size(), so the reader never sees it.
    copy.push_back(0);
    FILE *f = fmemopen(copy.data(), file.size(), "rb");
    ImagePtr im(reader(f));
    std::fclose(f);
    return im;
}

// The body of the first chunk of that type in a PNG file, or nothing.
Bytes chunk(const Bytes &png, const char *type)
{
    // The walk starts at 8 to pass the PNG signature. A chunk is a 4-byte length, a 4-byte type,
    // the body and a 4-byte CRC, so 12 bytes must be left before the length and type are looked
    // at. The body length is taken as written, so the input has to be a well-formed PNG such as
    // png_of gives.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The length is big-endian and counts the body alone: bytes 0 0 0 4 give n = 4, and the
        // next chunk then starts 16 bytes further on.
        const std::size_t n = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                              std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return Bytes(png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + n));
        at += 12 + n;
    }
    // A chunk that is absent and one with an empty body both come back as empty Bytes, so a
    // comparison with {} does not tell them apart.
    return {};
}

// ---- the entries' alpha ---------------------------------------------------------

TEST(PaletteAlpha, EntriesReadTheirAlphaAndTheTransparentIndexReadsZero)
{
    ImagePtr im = make_image(2, 2);
    const int a = pelloImageColorAllocate(im.get(), 10, 20, 30);
    // The colour is the same as entry a's and differs in alpha alone. The next two checks need two
    // separate entries, so allocating must not hand back the existing one.
    const int b = pelloImageColorAllocateAlpha(im.get(), 10, 20, 30, 90);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), a), 255);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), b), 90);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), 200), 255) << "unused slots are opaque";
    // Entry a already reads 255, so this check tells clamping from wrapping: 300 cut to eight bits
    // would read 44.
    pelloImageSetAlpha(im.get(), a, 300);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), a), 255) << "clamped";
    pelloImageColorTransparent(im.get(), a);
    // The transparent index overrides what is read without overwriting the stored alpha, which is
    // why taking the index away below brings 255 back.
    EXPECT_EQ(pelloImageGetAlpha(im.get(), a), 0);
    pelloImageColorTransparent(im.get(), -1);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), a), 255) << "the slot kept its own alpha";
    // A freed slot that is allocated again is opaque.
    pelloImageColorDeallocate(im.get(), b);
    // The freed slot must be the one handed out again, and its old alpha of 90 must not leak into
    // the new colour.
    EXPECT_EQ(pelloImageColorAllocate(im.get(), 1, 2, 3), b);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), b), 255);
}

TEST(PaletteAlpha, TheColourFunctionsIgnoreAlphaAndTheAlphaOnesDoNot)
{
    ImagePtr im = make_image(1, 1);
    pelloImageColorAllocateAlpha(im.get(), 50, 50, 50, 40);   // 0
    pelloImageColorAllocate(im.get(), 50, 50, 50);            // 1
    pelloImageColorAllocateAlpha(im.get(), 200, 0, 0, 128);   // 2
    pelloImageColorAllocate(im.get(), 0, 0, 0);               // 3, made transparent
    pelloImageColorTransparent(im.get(), 3);
    // Entries 0 and 1 have the same colour, so a match that ignores alpha stops at the lower index
    // even though that entry has alpha 40.
    EXPECT_EQ(pelloImageColorExact(im.get(), 50, 50, 50), 0);
    EXPECT_EQ(pelloImageColorClosest(im.get(), 190, 0, 0), 2);
    // Each row is a colour with alpha, then the index expected from the exact and the closest
    // match, -1 meaning none. Alpha 41 on grey 50 has no exact entry but is nearest to entry 0, at
    // alpha 40, and not to opaque entry 1. Opaque black does not match entry 3, because the
    // transparent index reads as alpha 0, and falls to entry 1.
    struct Case {
        int r, g, b, a, exact, closest;
    } cases[] = {
        {50, 50, 50, 255, 1, 1}, {50, 50, 50, 40, 0, 0},   {50, 50, 50, 41, -1, 0},
        {200, 0, 0, 128, 2, 2},  {200, 0, 0, 255, -1, 2}, {0, 0, 0, 0, 3, 3},
        {0, 0, 0, 255, -1, 1},   {40, 40, 40, 30, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pelloImageColorExactAlpha(im.get(), c.r, c.g, c.b, c.a), c.exact) << c.r << "," << c.a;
        EXPECT_EQ(pelloImageColorClosestAlpha(im.get(), c.r, c.g, c.b, c.a), c.closest) << c.r << "," << c.a;
    }
    // Entries 0 and 2, at alpha 40 and 128, are what make this true. The image below has a
    // transparent index and otherwise opaque entries, and must answer false.
    EXPECT_TRUE(pelloImageHasPartialAlpha(im.get()));
    ImagePtr plain = make_image(1, 1);
    pelloImageColorAllocate(plain.get(), 1, 1, 1);
    pelloImageColorTransparent(plain.get(), 0);
    EXPECT_FALSE(pelloImageHasPartialAlpha(plain.get())) << "the transparent index alone is no partial alpha";
}

// ---- PNG ---------------------------------------------------------------------------

TEST(PaletteAlpha, PngWritesEveryAlphaTrimmedAndReadsItBack)
{
    // The expected chunk ends at the last entry that is not opaque, since PNG takes missing tRNS
    // bytes as 255. Alphas 255, 10, 255, 128, 255 therefore give four bytes. The transparent index
    // is written as 0 whatever alpha its slot stores, as in the "both" case, where entry 1 stores
    // 255.
    struct Case {
        const char *name;
        std::vector<int> alphas;  // per entry, 5 entries
        int transparent;
        Bytes trns;  // the tRNS chunk expected
    } cases[] = {
        {"no alpha, no transparent index", {255, 255, 255, 255, 255}, -1, {}},
        {"transparent index only", {255, 255, 255, 255, 255}, 2, {255, 255, 0}},
        {"partial alphas", {255, 10, 255, 128, 255}, -1, {255, 10, 255, 128}},
        {"both", {200, 255, 255, 255, 1}, 1, {200, 0, 255, 255, 1}},
        {"alpha 0 without being the transparent index", {255, 255, 255, 0, 255}, -1, {255, 255, 255, 0}},
    };
    for (const Case &c : cases) {
        ImagePtr im = make_image(5, 3);
        for (int i = 0; i < 5; i++)
            pelloImageColorAllocateAlpha(im.get(), 40 * i, 255 - 40 * i, 7, c.alphas[static_cast<std::size_t>(i)]);
        // The diagonal pattern puts each of the five indices somewhere in the picture, so an entry
        // that moved or was dropped would show in the pixel comparison at the end.
        for (int x = 0; x < 5; x++)
            for (int y = 0; y < 3; y++)
                im->pixels[x][y] = static_cast<unsigned char>((x + y) % 5);
        pelloImageColorTransparent(im.get(), c.transparent);
        const Bytes png = png_of(im.get());
        EXPECT_EQ(chunk(png, "tRNS"), c.trns) << c.name;
        ImagePtr back = read_back(png, pelloImageCreateFromPng);
        ASSERT_TRUE(back) << c.name;
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(pelloImageGetAlpha(back.get(), i), pelloImageGetAlpha(im.get(), i)) << c.name << " entry " << i;
        // The first clear entry is the transparent index when read.
        int first_clear = -1;
        // The loop stops at the first entry that reads 0, whether from its stored alpha or from
        // being the transparent index. In the last case entry 3 has alpha 0 and no index was set,
        // yet the image read back must have 3 as its transparent index.
        for (int i = 0; i < 5 && first_clear < 0; i++)
            if (pelloImageGetAlpha(im.get(), i) == 0)
                first_clear = i;
        EXPECT_EQ(back->transparent, first_clear) << c.name;
        // same_pixels compares palette indices, not colours, so the file must also keep the order
        // of the entries.
        EXPECT_TRUE(pello_test::same_pixels(im.get(), back.get())) << c.name;
    }
}

// ---- GIF -----------------------------------------------------------------------------

TEST(PaletteAlpha, GifFoldsClearEntriesAndFlattensTheRestOverWhite)
{
    // image_from_rows stores indices but leaves the palette empty. The allocations that follow
    // fill slots 0 to 3 in order and so give the stored pixels their colours; changing their order
    // would change the picture.
    ImagePtr im = image_from_rows({"0123", "3210"});
    pelloImageColorAllocate(im.get(), 0, 0, 0);              // 0 opaque
    pelloImageColorAllocateAlpha(im.get(), 255, 0, 0, 100);  // 1 below 128: clear
    pelloImageColorAllocateAlpha(im.get(), 0, 0, 255, 200);  // 2 over white
    pelloImageColorAllocateAlpha(im.get(), 0, 255, 0, 20);   // 3 clear, folded into 1
    ImagePtr flat(pelloImageFlattenAlpha(im.get(), 255, 255, 255));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->transparent, 1) << "the lowest clear entry becomes the transparent index";
    EXPECT_TRUE(compare_grid(flat.get(), {"0121", "1210"}));
    // Entry 2 has no red of its own, so its red comes from the white behind it, weighted 255 - 200
    // = 55. Adding 127 before the division rounds to nearest, giving 55. Blue is 255 on both sides
    // and stays 255.
    EXPECT_EQ(flat->red[2], (255 * 55 + 127) / 255);
    EXPECT_EQ(flat->blue[2], 255);
    EXPECT_FALSE(pelloImageHasPartialAlpha(flat.get()));
    // The GIF written from the image is the GIF of the flattened image.
    EXPECT_TRUE(pello_test::same_bytes(gif_of(flat.get()), gif_of(im.get())));
    // With a transparent index of its own the clear entries fold into it.
    pelloImageColorTransparent(im.get(), 0);
    // Entry 0 is now the transparent index, so entries 1 and 3, both below 128, fold into it. Over
    // black the remaining entry 2 keeps red 0 and its blue drops to 200.
    ImagePtr flat0(pelloImageFlattenAlpha(im.get(), 0, 0, 0));
    EXPECT_TRUE(compare_grid(flat0.get(), {"0020", "0200"}));
    EXPECT_EQ(flat0->red[2], 0);
    EXPECT_EQ(flat0->blue[2], (255 * 200 + 127) / 255);
    // Nothing to do for an image without partial alpha.
    ImagePtr plain = image_from_rows({"01"});
    pelloImageColorAllocate(plain.get(), 0, 0, 0);
    pelloImageColorAllocate(plain.get(), 9, 9, 9);
    // A null result means there was nothing to flatten, so a caller has to go on with the original
    // image and not take null for a picture.
    EXPECT_EQ(pelloImageFlattenAlpha(plain.get(), 255, 255, 255), nullptr);
}

TEST(PaletteAlpha, AnimationFramesAreFlattenedAsStillGifsAre)
{
    // Unlike in the still GIF test, entry 3 is opaque here. Only entry 1 is clear, so no pixels
    // are folded and index 3 is free to be the frame's own choice of transparent index.
    ImagePtr im = image_from_rows({"0123", "3210"});
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocateAlpha(im.get(), 255, 0, 0, 100);
    pelloImageColorAllocateAlpha(im.get(), 0, 0, 255, 200);
    pelloImageColorAllocate(im.get(), 0, 255, 0);
    ImagePtr flat(pelloImageFlattenAlpha(im.get(), 255, 255, 255));
    // Writes a one-frame animation and returns its bytes. Loop and delay are the same in each
    // call, so two results can differ only through the image or the transparent index. The index
    // is captured because written_by passes on just the image and the stream.
    auto animation = [](const pelloImage *frame_image, int transparent) {
        return pello_test::written_by(
            [transparent](const pelloImage *i, FILE *f) {
                pelloGifAnimOptions options{};
                options.loop = 0;
                pelloGifAnimWriter *w = pelloGifAnimWriterCreate(&options);
                pelloGifFrame frame{};
                frame.delay = 5;
                frame.transparent = transparent;
                // The order matters: the frame is added, then the animation is finished on the
                // same stream, and the writer is destroyed last, while written_by still has the
                // stream open.
                pelloGifAnimAdd(w, i, &frame, f);
                pelloGifAnimFinish(w, f);
                pelloGifAnimWriterDestroy(w);
            },
            frame_image);
    };
    // The frame keeps the image's own transparent index (none): it takes the
    // flattened image's, entry 1.
    EXPECT_TRUE(pello_test::same_bytes(animation(flat.get(), 1), animation(im.get(), -1)));
    // A transparent index the script chose stays.
    EXPECT_TRUE(pello_test::same_bytes(animation(flat.get(), 3), animation(im.get(), 3)));
}

// ---- pictures with partial alpha into a palette ------------------------------------

TEST(PaletteAlpha, FewColoursWithAlphaAreKeptExactly)
{
    // Six pixels with four distinct results: opaque red is 0, red at 128 is 1, the two clear
    // pixels share 2 although their colours differ, and blue at 7 is 3. The second row therefore
    // reads 2, 1, 3.
    const unsigned char rgba[] = {
        255, 0, 0, 255, 255, 0, 0, 128, 1, 2, 3, 0,
        9, 9, 9, 0,     255, 0, 0, 128, 0, 0, 255, 7,
    };
    ImagePtr im(pelloImageCreateFromRGBAAlpha(rgba, 3, 2));
    ASSERT_TRUE(im);
    EXPECT_EQ(im->colorsTotal, 4);
    EXPECT_EQ(im->transparent, 2) << "every clear pixel is one colour, in the order first seen";
    EXPECT_TRUE(compare_grid(im.get(), {"012", "213"}));
    EXPECT_EQ(pelloImageGetAlpha(im.get(), 1), 128);
    EXPECT_EQ(pelloImageGetAlpha(im.get(), 3), 7);
    EXPECT_EQ(im->blue[3], 255);
}

TEST(PaletteAlpha, ManyColoursWithAlphaKeepTheirAlphaToALevel)
{
    // 48 x 48 of 2304 colours; the right third fades from opaque to clear.
    const int w = 48, h = 48;
    std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<unsigned char>(x * 5), p[1] = static_cast<unsigned char>(y * 5), p[2] = 100;
            // Column 32 gives 255 and column 47 gives 15, so the fade has 16 alphas, 16 apart, and
            // its last column is still not quite clear.
            p[3] = static_cast<unsigned char>(x < 32 ? 255 : 255 - (x - 32) * 16);
        }
    ImagePtr im(pelloImageCreateFromRGBAAlpha(rgba.data(), w, h));
    ASSERT_TRUE(im);
    EXPECT_LE(im->colorsTotal, 256);
    int worst_alpha = 0, worst_colour = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            const int c = im->pixels[x][y];
            // The largest error over the whole picture is kept. With levels 85 apart, the nearest
            // one is at most 42 away in whole numbers, which is the limit checked below. A pixel
            // sent to the transparent entry counts here with alpha 0.
            worst_alpha = std::max(worst_alpha, std::abs(pelloImageGetAlpha(im.get(), c) - p[3]));
            // A clear entry's colour is never seen, so pixels on it are left out of the colour
            // error. Blue is 100 throughout the source, so red and green are the channels
            // measured.
            if (c != im->transparent)
                worst_colour = std::max({worst_colour, std::abs(im->red[c] - p[0]), std::abs(im->green[c] - p[1])});
        }
    // Alphas to the nearest of the levels the free slots allowed (85 apart at
    // the coarsest), colours as the quantiser reduced them.
    EXPECT_LE(worst_alpha, 42);
    EXPECT_LE(worst_colour, 40);
    EXPECT_TRUE(pelloImageHasPartialAlpha(im.get()));
}

// ---- blended copies -------------------------------------------------------------------

double lin(int c)
{
    // Decodes an sRGB byte to linear light from the formula, not from the pello_filters functions,
    // so that the expected values in the next test do not depend on the code under test. For
    // example, 188 gives about 0.503.
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int srgb(double v)
{
    // Rounding in the weighted mean can push a value slightly past 1, and the clamp keeps the
    // result within 0 to 255. A linear 0.5 gives 188.
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<int>(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

struct Rgba {
    int r, g, b, a;
};

// Porter and Duff's "over" in linear light, as the definition.
Rgba over(Rgba s, double opacity, Rgba d)
{
    // Opacity scales the source alpha, and the destination shows through what is left. Source
    // alpha 200 at opacity 0.7 gives as = 0.549; a destination at alpha 100 adds 0.392 * 0.451 =
    // 0.177; the sum 0.726 is alpha 185.
    const double as = s.a / 255.0 * opacity, ad = d.a / 255.0 * (1 - as), a = as + ad;
    // With nothing of the source to add, the destination stays as it is. Returning here also
    // avoids dividing by zero when both sides are clear.
    if (as == 0)
        return d;
    // Each colour is weighted by its share of the alpha and the sum is divided by the total,
    // because palette entries hold colours that are not multiplied by their alpha.
    auto mix = [&](int cs, int cd) { return srgb((lin(cs) * as + lin(cd) * ad) / a); };
    return {mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b), static_cast<int>(std::lround(a * 255))};
}

TEST(BlendedCopy, EachPixelIsTheSourceOverTheDestinationInLinearLight)
{
    struct Case {
        const char *name;
        Rgba src;
        bool src_transparent;
        Rgba dst;
        bool dst_transparent;
        double opacity;
    } cases[] = {
        {"half red over blue", {255, 0, 0, 255}, false, {0, 0, 255, 255}, false, 0.5},
        {"a quarter of grey over white", {128, 128, 128, 255}, false, {255, 255, 255, 255}, false, 0.25},
        {"opaque at full opacity", {12, 34, 56, 255}, false, {200, 100, 0, 255}, false, 1.0},
        {"a source entry at alpha 128", {0, 255, 0, 128}, false, {255, 0, 255, 255}, false, 1.0},
        {"over a clear pixel", {10, 200, 30, 255}, false, {0, 0, 0, 255}, true, 0.5},
        {"over an entry with alpha", {255, 255, 0, 200}, false, {0, 0, 255, 100}, false, 0.7},
        {"a transparent source pixel", {255, 255, 255, 255}, true, {3, 4, 5, 255}, false, 1.0},
        {"opacity 0", {255, 255, 255, 255}, false, {3, 4, 5, 255}, false, 0.0},
    };
    for (const Case &c : cases) {
        ImagePtr src = make_image(1, 1), dst = make_image(1, 1);
        pelloImageColorAllocateAlpha(src.get(), c.src.r, c.src.g, c.src.b, c.src.a);
        if (c.src_transparent)
            pelloImageColorTransparent(src.get(), 0);
        pelloImageColorAllocateAlpha(dst.get(), c.dst.r, c.dst.g, c.dst.b, c.dst.a);
        if (c.dst_transparent)
            pelloImageColorTransparent(dst.get(), 0);
        // An entry made transparent still stores the alpha it was allocated with, so the expected
        // value has to use 0 in its place, here and for the source.
        const Rgba d = {c.dst.r, c.dst.g, c.dst.b, c.dst_transparent ? 0 : c.dst.a};
        const Rgba want = over({c.src.r, c.src.g, c.src.b, c.src_transparent ? 0 : c.src.a}, c.opacity, d);
        pelloImageCopyBlended(dst.get(), src.get(), 0, 0, 0, 0, 1, 1, c.opacity);
        const int got = dst->pixels[0][0];
        // Colours may be off by one, because the engine's float arithmetic can round differently
        // from the doubles used here. Alpha has to agree exactly.
        EXPECT_NEAR(dst->red[got], want.r, 1) << c.name;
        EXPECT_NEAR(dst->green[got], want.g, 1) << c.name;
        EXPECT_NEAR(dst->blue[got], want.b, 1) << c.name;
        EXPECT_EQ(pelloImageGetAlpha(dst.get(), got), want.a) << c.name;
    }
}

TEST(BlendedCopy, MatchesExactlyThenAllocatesThenTakesTheNearest)
{
    // 0.5 of white over black is linear 0.5: sRGB 188.
    ImagePtr dst = make_image(3, 1), src = make_image(3, 1);
    pelloImageColorAllocate(dst.get(), 0, 0, 0);
    pelloImageColorAllocate(dst.get(), 188, 188, 188);
    pelloImageColorAllocate(src.get(), 255, 255, 255);
    pelloImageCopyBlended(dst.get(), src.get(), 0, 0, 0, 0, 3, 1, 0.5);
    EXPECT_TRUE(compare_grid(dst.get(), {"111"})) << "the exact entry, no new one";
    EXPECT_EQ(dst->colorsTotal, 2);
    // The pixels are now 188, about 0.503 in linear light. Half of that plus half of white is
    // about 0.751, or sRGB 225, which the palette lacks. The three pixels need the same colour, so
    // one entry is added, not three.
    pelloImageCopyBlended(dst.get(), src.get(), 0, 0, 0, 0, 3, 1, 0.5);
    EXPECT_EQ(dst->colorsTotal, 3) << "a new entry while one is free";
    // A full palette of greys: the nearest grey.
    ImagePtr full = make_image(2, 1);
    // i / 2 * 2 gives the even greys 0 to 254, each twice, which fills all 256 slots. Grey 188
    // sits at entries 188 and 189.
    for (int i = 0; i < 256; i++)
        pelloImageColorAllocate(full.get(), i / 2 * 2, i / 2 * 2, i / 2 * 2);
    pelloImageCopyBlended(full.get(), src.get(), 0, 0, 0, 0, 2, 1, 0.5);
    EXPECT_EQ(full->red[full->pixels[0][0]], 188);
    EXPECT_EQ(full->colorsTotal, 256);
}

TEST(BlendedCopy, ClipsToBothImagesAndTheClipRectangle)
{
    // dst 6 x 4 of 0 (black), src 3 x 3 of 0 (white) with a transparent centre.
    ImagePtr dst = make_image(6, 4);
    pelloImageColorAllocate(dst.get(), 0, 0, 0);
    pelloImageColorAllocate(dst.get(), 255, 255, 255);
    ImagePtr src = image_from_rows({"000", "010", "000"});
    pelloImageColorAllocate(src.get(), 255, 255, 255);
    pelloImageColorAllocate(src.get(), 9, 9, 9);
    pelloImageColorTransparent(src.get(), 1);
    // The clip corners are inclusive: columns 0 to 4 and rows 0 to 3. The 5 x 5 request shrinks to
    // the 3 x 3 source, and placed at column 3 it loses its last column to the clip. The
    // transparent centre falls on (4, 2), which stays black.
    pelloImageSetClip(dst.get(), 0, 0, 4, 3);
    // Source rectangle partly outside the source, destination partly outside the clip.
    pelloImageCopyBlended(dst.get(), src.get(), 3, 1, 0, 0, 5, 5, 1.0);
    EXPECT_TRUE(compare_grid(dst.get(), {"000000", "000110", "000100", "000110"}));
    pelloImageSetClip(dst.get(), 0, 0, 5, 3);
    // The clip now covers the whole image. With the corner at (-2, -1), source pixels (2, 1) and
    // (2, 2) are the two that land inside, at (0, 0) and (0, 1).
    pelloImageCopyBlended(dst.get(), src.get(), -2, -1, 0, 0, 3, 3, 1.0);
    EXPECT_TRUE(compare_grid(dst.get(), {"100000", "100110", "000100", "000110"}));
}

// The copy remembers each pair's answer and matches through its own view of
// the palette; both must give what matching every pixel afresh, in column
// order, gives.
TEST(BlendedCopy, GivesWhatMatchingEachPixelAfreshGives)
{
    // The fixed seed makes each run use the same pictures, so a failing round can be repeated.
    std::mt19937 rng(25);
    for (int round = 0; round < 6; round++) {
        const int colours = round < 3 ? 40 : 256;  // room for new entries, then none
        ImagePtr dst = make_image(37, 23), src = make_image(29, 31);
        for (int i = 0; i < colours; i++)
            pelloImageColorAllocateAlpha(dst.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256),
                                         i % 5 ? 255 : int(rng() % 256));
        for (int i = 0; i < 60; i++)
            pelloImageColorAllocateAlpha(src.get(), int(rng() % 256), int(rng() % 256), int(rng() % 256),
                                         i % 3 ? 255 : int(rng() % 256));
        pelloImageColorTransparent(src.get(), 7);
        // Odd rounds also give the destination a transparent index, so blending over clear pixels
        // is tried both with room in the palette and with none.
        if (round % 2)
            pelloImageColorTransparent(dst.get(), 3);
        for (int x = 0; x < 37; x++)
            for (int y = 0; y < 23; y++)
                dst->pixels[x][y] = static_cast<unsigned char>(rng() % unsigned(colours));
        for (int x = 0; x < 29; x++)
            for (int y = 0; y < 31; y++)
                src->pixels[x][y] = static_cast<unsigned char>(rng() % 60);
        const double opacity = 0.2 + 0.15 * round;
        // The clone has to be taken before the copy runs. From here on it is a separate image with
        // its own palette, which the loop below extends by itself.
        ImagePtr want = pello_test::clone_image(dst.get());
        want->colorsTotal = dst->colorsTotal;
        // Columns are the outer loop because new entries take slots in the order they are first
        // needed. Going row by row could number them differently and fail the index comparison.
        for (int x = 3; x < 3 + 25; x++)
            for (int y = 2; y < 2 + 20; y++) {
                // Destination (3, 2) corresponds to source (1, 4), as in the call below. The 25 x
                // 20 area lies inside both images, so no clipping takes part in this test.
                const int si = src->pixels[x - 3 + 1][y - 2 + 4], di = want->pixels[x][y];
                const Rgba s = {src->red[si], src->green[si], src->blue[si], pelloImageGetAlpha(src.get(), si)};
                const Rgba d = {want->red[di], want->green[di], want->blue[di], pelloImageGetAlpha(want.get(), di)};
                if (s.a == 0)
                    continue;
                // The engine's own arithmetic for the colour (float tables),
                // matched afresh for every pixel.
                const double as = s.a / 255.0 * opacity, ad = d.a / 255.0, a = as + ad * (1 - as);
                // A result whose alpha rounds to 0 leaves the pixel alone. Source alpha 1 at
                // opacity 0.2 over a clear pixel gives 0.2 out of 255, which rounds to 0.
                if (static_cast<int>(a * 255.0 + 0.5) == 0)
                    continue;
                auto mix = [&](int cs, int cd) {
                    return pello_filters::to_srgb((pello_filters::to_linear(cs) * as +
                                                   pello_filters::to_linear(cd) * ad * (1 - as)) / a);
                };
                // match works on the clone's current palette, so an entry added for one pixel is
                // there to be found by the pixels after it.
                want->pixels[x][y] = static_cast<unsigned char>(
                    pello_alpha::match(want.get(), mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b),
                                       static_cast<int>(a * 255.0 + 0.5)));
            }
        pelloImageCopyBlended(dst.get(), src.get(), 3, 2, 1, 4, 25, 20, opacity);
        EXPECT_TRUE(pello_test::same_pixels(want.get(), dst.get())) << "round " << round;
        EXPECT_EQ(dst->colorsTotal, want->colorsTotal) << "round " << round;
        // The whole palette is compared, unused slots included, so an entry added at the wrong
        // place or with the wrong alpha shows even when no pixel uses it.
        for (int i = 0; i < pelloMaxColors; i++)
            EXPECT_TRUE(dst->red[i] == want->red[i] && dst->alpha[i] == want->alpha[i]) << "entry " << i;
    }
}

TEST(BlendedCopy, OntoItselfReadsTheSourceAsItWas)
{
    // Source and destination overlap by one column. If the copy read pixels it had already
    // written, the 1 on the left would spread along the row to 1111.
    ImagePtr im = image_from_rows({"1000", "0000"});
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocate(im.get(), 255, 255, 255);
    // Each pixel takes its left neighbour's old value at full opacity: a shift.
    pelloImageCopyBlended(im.get(), im.get(), 1, 0, 0, 0, 3, 2, 1.0);
    EXPECT_TRUE(compare_grid(im.get(), {"1100", "0000"}));
}

// ---- antialiased painting over entries with alpha -----------------------------------------

TEST(BlendAlpha, CoverageBlendsWithAlphaOverEntriesThatAreNotOpaque)
{
    ImagePtr im = make_image(4, 1);
    pelloImageColorAllocate(im.get(), 255, 255, 255);            // 0 opaque white
    pelloImageColorAllocate(im.get(), 0, 0, 0);                  // 1 the text colour
    pelloImageColorAllocateAlpha(im.get(), 255, 0, 0, 128);      // 2 half-clear red
    pelloImageColorAllocate(im.get(), 0, 0, 0);                  // 3 transparent
    pelloImageColorTransparent(im.get(), 3);
    // Pixels 2 and 3 both start on the transparent entry, so partial and full coverage are each
    // tried over a clear pixel.
    const unsigned char start[] = {0, 2, 3, 3};
    for (int x = 0; x < 4; x++)
        im->pixels[x][0] = start[x];
    // The memo is declared before the blender that is given it, so it is also destroyed after it.
    pello_blend::BlendMemo memo;
    pello_blend::Blender b(im.get(), 1, memo);
    b.paint(0, 0, 96);   // 3/8 over white: the old sRGB mean, opaque
    b.paint(1, 0, 96);   // 3/8 over half-clear red
    b.paint(2, 0, 96);   // 3/8 over clear: black at 3/8
    b.paint(3, 0, 255);  // full: the colour itself
    auto entry = [&](int x) {
        const int c = im->pixels[x][0];
        return Rgba{im->red[c], im->green[c], im->blue[c], pelloImageGetAlpha(im.get(), c)};
    };
    // Black at 3/8 leaves 5/8 of white: 1279 / 8 is 159 in whole numbers, with the added 4
    // rounding to nearest.
    const int white = (255 * 5 + 4) / 8;
    EXPECT_EQ(entry(0).r, white);
    EXPECT_EQ(entry(0).a, 255);
    // Over red at 128: alpha 3/8 + 128/255 * 5/8, colour premultiplied in sRGB.
    const double as = 3 / 8.0, ad = 128 / 255.0 * 5 / 8.0;
    // Here as is 0.375 and ad about 0.314, so the alpha is 176. Black adds no red, so the red is
    // 255 times the destination's share of the total, 0.314 / 0.689, which is 116.
    EXPECT_EQ(entry(1).a, static_cast<int>((as + ad) * 255 + 0.5));
    EXPECT_EQ(entry(1).r, static_cast<int>(255 * ad / (as + ad) + 0.5));
    EXPECT_EQ(entry(1).g, 0);
    EXPECT_EQ(entry(2).a, (255 * 3 + 4) / 8);
    EXPECT_EQ(entry(2).r, 0);
    // Full coverage must store index 1 itself. Entry 3 is black too, but it is the transparent
    // index, so landing there would leave the pixel clear.
    EXPECT_EQ(im->pixels[3][0], 1);
}

}  // namespace
