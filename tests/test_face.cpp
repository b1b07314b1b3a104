// Scalable text: faces, layout, boxes, turns, blending into the palette.
// FreeType itself is the reference for glyph images and metrics; the font is
// Debian's DejaVu Sans (fonts-dejavu-core).
#include "support/grid.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

using pello_test::same_pixels;
using pello_test::clone_image;
using pello_test::ImagePtr;
using pello_test::make_image;

namespace {

// Both the library under test and the FreeType reference below open this same file, so any
// difference between their results comes from the code and not from the font.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct FaceDeleter {
    void operator()(pelloFace *f) const { pelloFaceDestroy(f); }
};
using FacePtr = std::unique_ptr<pelloFace, FaceDeleter>;

// A failed load is only reported here: gtest's ASSERT macros cannot be used in a function that
// returns a value, so the caller goes on with a null pointer. The reason buffer is read only when
// the load has failed.
FacePtr load(int size, const char *path = kDejaVu)
{
    char reason[pelloFaceReasonSize];
    FacePtr f(pelloFaceCreate(path, size, 0, reason));
    EXPECT_TRUE(f) << reason;
    return f;
}

struct Box {
    // Four corners as x, y pairs: lower left, lower right, upper right, upper left as seen on the
    // upright text. Even entries are x, odd ones y, and y grows downward.
    int v[8];
    // Comparing raw bytes is exact because the struct is one int array with no padding.
    bool operator==(const Box &o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

// gtest finds this through the argument's type and prints eight readable numbers when two boxes
// differ.
std::ostream &operator<<(std::ostream &out, const Box &b)
{
    for (int k = 0; k < 8; k++)
        out << (k ? "," : "") << b.v[k];
    return out;
}

Box draw(pelloImage *im, pelloFace *f, int x, int y, const std::string &s, int color, double angle = 0,
         int aa = 0)
{
    // The text goes over as pointer and length, so bytes after an embedded NUL are passed on too.
    // The box is in image coordinates, with x and y already added in.
    Box b;
    pelloImageText(im, f, x, y, s.data(), s.size(), color, angle, aa, b.v);
    return b;
}

Box measure(pelloFace *f, const std::string &s, double angle = 0, int aa = 0)
{
    // No position is given, so this box is relative to the text origin. Tests that compare it with
    // a box from draw() first add x to the even entries and y to the odd ones.
    Box b;
    pelloFaceMeasure(f, s.data(), s.size(), angle, aa, b.v);
    return b;
}

// A white image with black at index 1.
ImagePtr canvas(int w, int h)
{
    ImagePtr im = make_image(w, h);
    // The order matters: white must come first to take index 0, the background, so that black
    // lands on index 1, which the tests pass as text colour.
    pelloImageColorAllocate(im.get(), 255, 255, 255);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    return im;
}

int count_of(const pelloImage *im, int index)
{
    // Pixels are stored by column, so x is the first subscript.
    int n = 0;
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            n += im->pixels[x][y] == index;
    return n;
}

// FreeType's own answer for one glyph: its image as the monochrome (or grey)
// renderer gives it, and its unhinted advance in 1/64 pixel.
struct FtGlyph {
    // left and top place the bitmap against the pen: top counts upward from the baseline, so
    // bitmap row 0 lies at baseline y - top in an image.
    int left, top, w, h;
    long advance64;
    // Row by row without padding: pixel (x, y) is at y * w + x.
    std::vector<unsigned char> cover;  // 0-255
};

class FreeType {
  public:
    explicit FreeType(int size)
    {
        FT_Init_FreeType(&lib_);
        FT_New_Face(lib_, kDejaVu, 0, &face_);
        // A width of 0 tells FreeType to use the height for both, so size is the pixel size of the
        // em square.
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
    }
    ~FreeType()
    {
        // The face has to go before the library, which destroys the faces it still owns; the other
        // order would free the face twice.
        FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    FT_Face face() const { return face_; }

    // The advance is asked for apart from the image, since the glyph is loaded with hinting and
    // its own advance could differ from the unhinted one the layout is compared with.
    FtGlyph glyph(unsigned long code, bool grey = false) const
    {
        FtGlyph g{};
        FT_UInt gid = FT_Get_Char_Index(face_, code);
        FT_Fixed adv = 0;
        FT_Get_Advance(face_, gid, FT_LOAD_NO_HINTING, &adv);
        // For a scaled face FreeType gives this advance in 16.16 fixed point; dropping ten bits
        // leaves 1/64 pixel. An advance of 8.5 pixels comes as 557056 and becomes 544, which is
        // 8.5 * 64.
        g.advance64 = static_cast<long>(adv >> 10);
        // The load target picks the hinting and must agree with the render mode on the next line,
        // or the outline would be fitted for one kind of image and drawn as the other.
        FT_Load_Glyph(face_, gid, FT_LOAD_DEFAULT | (grey ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO));
        FT_Render_Glyph(face_->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
        // This refers to the face's single glyph slot, which the next load overwrites; hence the
        // copy into g.cover.
        const FT_Bitmap &b = face_->glyph->bitmap;
        g.left = face_->glyph->bitmap_left;
        g.top = face_->glyph->bitmap_top;
        g.w = static_cast<int>(b.width);
        g.h = static_cast<int>(b.rows);
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++) {
                // Rows are pitch bytes apart, not w: a monochrome row packs eight pixels into a
                // byte and may be padded.
                const unsigned char *row = b.buffer + y * b.pitch;
                // Monochrome bits run from the highest down. For x = 10 the byte is row[1] and the
                // shift is 5, and the bit is stretched to 0 or 255 so that both modes share one
                // scale.
                g.cover.push_back(grey ? row[x] : ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255);
            }
        return g;
    }

  private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

class FaceTest : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so without the font each test here
    // counts as skipped, not failed.
    void SetUp() override
    {
        if (!std::filesystem::exists(kDejaVu))
            GTEST_SKIP() << kDejaVu << " is not installed (Debian: fonts-dejavu-core)";
    }
};

// ---- loading --------------------------------------------------------------

struct LoadCase {
    const char *name;
    std::string path;  // "" : a scratch file holding `bytes`
    std::string bytes;
    int size, index;
    const char *reason;  // a part of the expected reason
};

TEST_F(FaceTest, FailuresSayWhy)
{
    std::string scratch = std::filesystem::temp_directory_path() / "pello_face_test.bin";
    // The cut font gives its length of 12 because its bytes include NULs; built from the bare
    // literal the string would end at the first one and repeat the empty file case.
    const LoadCase cases[] = {
        {"missing file", "/no/such/font.ttf", "", 12, 0, "cannot open /no/such/font.ttf: No such file or directory"},
        {"a folder", "/tmp", "", 12, 0, "cannot read /tmp: Is a directory"},
        {"empty file", "", "", 12, 0, "is empty"},
        {"not a font", "", "This is plain text, not a font at all.\n", 12, 0,
         "is not a font file FreeType can read"},
        {"a cut font", "", std::string("\0\1\0\0\0\x10\0\x80\0\3\0p", 12), 12, 0, "font"},
        {"no such face", kDejaVu, "", 12, 1, "has no face 1 (it holds 1)"},
        {"negative index", kDejaVu, "", 12, -1, "face index must be 0 to 65535, not -1"},
        {"size 0", kDejaVu, "", 0, 0, "size must be 1 to 2048 pixels, not 0"},
        {"size too large", kDejaVu, "", 5000, 0, "size must be 1 to 2048 pixels, not 5000"},
    };
    for (const LoadCase &c : cases) {
        std::string path = c.path;
        if (path.empty()) {
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // disk before the face is opened. Opening it also empties the file left by the case
            // before.
            std::ofstream(scratch, std::ios::binary) << c.bytes;
            path = scratch;
        }
        // Preset so that a failure which writes no reason is caught: none of the expected texts
        // occurs in this word.
        char reason[pelloFaceReasonSize] = "untouched";
        pelloFace *f = pelloFaceCreate(path.c_str(), c.size, c.index, reason);
        EXPECT_EQ(f, nullptr) << c.name;
        // Null on the expected path, so this also checks that destroying null is accepted; a face
        // returned by mistake is freed.
        pelloFaceDestroy(f);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
    std::filesystem::remove(scratch);
}

TEST_F(FaceTest, MetricsAreFreeTypes)
{
    for (int size : {9, 13, 40}) {
        FacePtr f = load(size);
        FreeType ft(size);
        // FreeType keeps these in 1/64 pixel. Adding 32 before the shift rounds to the nearest
        // pixel, for negative values too: a descender of -197 gives -165 >> 6 = -3.
        const FT_Size_Metrics &m = ft.face()->size->metrics;
        EXPECT_EQ(f->size, size);
        EXPECT_EQ(f->faces, 1);
        EXPECT_EQ(f->ascender, (m.ascender + 32) >> 6);
        EXPECT_EQ(f->descender, (m.descender + 32) >> 6);
        EXPECT_EQ(f->lineHeight, (m.height + 32) >> 6);
    }
}

// The fuzz seeds: a subset of DejaVu Sans, and the same face twice in a collection.
TEST_F(FaceTest, CollectionsAndFacesFromMemory)
{
    const std::string dir = std::string(PELLO_SOURCE_DIR) + "/fuzz/corpus/face/";
    char reason[pelloFaceReasonSize];
    FacePtr single(pelloFaceCreate((dir + "dejavu-subset.ttf").c_str(), 13, 0, reason));
    ASSERT_TRUE(single) << reason;
    ImagePtr want = canvas(80, 20);
    draw(want.get(), single.get(), 2, 14, "AVAWAY To", 1);
    // Without enough ink the comparisons below would pass on blank images, so the test stops here.
    ASSERT_GT(count_of(want.get(), 1), 100);
    for (int index : {0, 1}) {
        FacePtr f(pelloFaceCreate((dir + "dejavu-subset-collection.ttc").c_str(), 13, index, reason));
        ASSERT_TRUE(f) << reason;
        EXPECT_EQ(f->faces, 2);
        EXPECT_EQ(f->index, index);
        ImagePtr im = canvas(80, 20);
        draw(im.get(), f.get(), 2, 14, "AVAWAY To", 1);
        EXPECT_TRUE(same_pixels(im.get(), want.get())) << "face " << index;
    }
    // Indexes count from 0, so in a collection of two faces 2 is the first one out of range.
    EXPECT_EQ(pelloFaceCreate((dir + "dejavu-subset-collection.ttc").c_str(), 13, 2, reason), nullptr);
    EXPECT_NE(std::string(reason).find("has no face 2 (it holds 2)"), std::string::npos) << reason;

    std::ifstream in(dir + "dejavu-subset.ttf", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FacePtr mem(pelloFaceCreateFromMemory(bytes.data(), bytes.size(), 13, 0, reason));
    ASSERT_TRUE(mem) << reason;
    // Assigning the same number of bytes reuses the buffer, so a face still pointing into it would
    // now read zeros.
    bytes.assign(bytes.size(), 0);  // the face keeps its own copy
    ImagePtr im = canvas(80, 20);
    draw(im.get(), mem.get(), 2, 14, "AVAWAY To", 1);
    EXPECT_TRUE(same_pixels(im.get(), want.get()));
    EXPECT_EQ(pelloFaceCreateFromMemory(nullptr, 0, 13, 0, reason), nullptr);
    EXPECT_STREQ(reason, "the font data is empty");
}

// ---- boxes and glyph images against FreeType --------------------------------------

// The upright box FreeType's metrics give for s (ASCII, no kerning pair in
// it): glyphs at their rounded unhinted pen positions.
Box freetype_box(const FreeType &ft, const std::string &s)
{
    // The pen adds up unrounded advances, and only positions are rounded. With three advances of
    // 270/64 the pen is at 810, which rounds to 13 pixels; rounding each advance first would give
    // 12.
    long pen = 0;
    int left = 0, right = 0, top = 0, bottom = 0;  // the origin is always inside
    for (char c : s) {
        FtGlyph g = ft.glyph(static_cast<unsigned char>(c));
        int x = static_cast<int>((pen + 32) >> 6);
        // A glyph without ink, such as the space, adds nothing to the extent but still moves the
        // pen.
        if (g.w > 0) {
            left = std::min(left, x + g.left);
            right = std::max(right, x + g.left + g.w);
            // FreeType measures top upward while image y grows downward, hence the sign change.
            top = std::min(top, -g.top);
            bottom = std::max(bottom, -g.top + g.h);
        }
        pen += g.advance64;
    }
    // The box reaches at least to the final pen position, so a lone space still has a width.
    right = std::max(right, static_cast<int>((pen + 32) >> 6));
    return Box{{left, bottom, right, bottom, right, top, left, top}};
}

TEST_F(FaceTest, BoxesMatchFreeTypeMetrics)
{
    for (int size : {9, 13, 24}) {
        FacePtr f = load(size);
        FreeType ft(size);
        // No string here holds a kerning pair, because the reference box adds up plain advances
        // and knows nothing of kerning.
        for (const char *s : {"A", "g", "j", "ll", "mm", "Hello", " ", "...", "-", "\x2c"})
            EXPECT_EQ(measure(f.get(), s), freetype_box(ft, s)) << size << " px \"" << s << "\"";
        EXPECT_EQ(measure(f.get(), ""), Box{}) << "empty text";
    }
}

TEST_F(FaceTest, CrispGlyphIsFreeTypesMonochromeBitmap)
{
    FacePtr f = load(20);
    FreeType ft(20);
    for (char c : std::string("gA@j")) {
        ImagePtr im = canvas(40, 40);
        Box b = draw(im.get(), f.get(), 10, 25, std::string(1, c), 1);
        FtGlyph g = ft.glyph(static_cast<unsigned char>(c));
        ImagePtr want = canvas(40, 40);
        // The text origin is at (10, 25), and bitmap row 0 lies g.top pixels above that baseline,
        // so row y goes to 25 - g.top + y.
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++)
                if (g.cover[static_cast<std::size_t>(y) * g.w + x])
                    pelloImageSetPixel(want.get(), 10 + g.left + x, 25 - g.top + y, 1);
        EXPECT_TRUE(same_pixels(im.get(), want.get())) << c << "\n" << pello_test::rows_of(im.get());
        // Shifting the measured box by the drawing position must give the drawn box: x entries
        // move by 10 and y entries by 25.
        Box m = measure(f.get(), std::string(1, c));
        for (int k = 0; k < 8; k++)
            m.v[k] += k % 2 ? 25 : 10;
        EXPECT_EQ(b, m) << c;
    }
}

// ---- shaping ---------------------------------------------------------------

TEST_F(FaceTest, KerningNarrowsAV)
{
    FacePtr f = load(13);
    FreeType ft(13);
    Box av = measure(f.get(), "AV");
    // The advances of the two glyphs taken alone, so any narrowing of the pair must come from
    // kerning.
    long unkerned = ft.glyph('A').advance64 + ft.glyph('V').advance64;
    // The advance of "AV" is its box's right edge: V's ink ends before it.
    EXPECT_LT(av.v[2], (unkerned + 32) >> 6) << av;
    // Cutting the word between W and A loses the kerning of that pair, so the joined text must be
    // narrower than its two pieces.
    EXPECT_LT(measure(f.get(), "AVAWAY").v[2], measure(f.get(), "AVAW").v[2] + measure(f.get(), "AY").v[2]);
    // "To" kerns too: the o tucks under the T.
    EXPECT_LT(measure(f.get(), "To").v[2], ((ft.glyph('T').advance64 + ft.glyph('o').advance64) + 32) >> 6);
}

TEST_F(FaceTest, TextBeyondLatin1)
{
    FacePtr f = load(16);
    // Greek, Cyrillic, arrows, a smiley: all in DejaVu Sans, none the .notdef box.
    ImagePtr missing = canvas(40, 30);
    draw(missing.get(), f.get(), 5, 20, "\xf4\x8f\xbf\xbd", 1);  // U+10FFFD, not in the font
    // Guards the checks below: if missing characters drew nothing, comparing other glyphs with a
    // blank picture would prove little.
    EXPECT_GT(count_of(missing.get(), 1), 0) << "a missing character shows the .notdef glyph";
    ImagePtr other_missing = canvas(40, 30);
    draw(other_missing.get(), f.get(), 5, 20, "\xf3\xb0\x80\x80", 1);  // U+F0000
    // Two unrelated missing characters giving one picture shows that it is the shared fallback
    // glyph and not a glyph of either.
    EXPECT_TRUE(same_pixels(missing.get(), other_missing.get()));
    // Holds each picture as text, so two characters drawn alike would leave fewer than five
    // entries.
    std::set<std::string> seen;
    for (const char *s : {"\xce\xa9", "\xd0\x96", "\xe2\x86\x90", "\xe2\x98\xba", "\xe2\x82\xac"}) {
        ImagePtr im = canvas(40, 30);
        draw(im.get(), f.get(), 5, 20, s, 1);
        EXPECT_GT(count_of(im.get(), 1), 0) << s;
        EXPECT_FALSE(same_pixels(im.get(), missing.get())) << s << " drew the .notdef glyph";
        seen.insert(pello_test::rows_of(im.get()));
    }
    EXPECT_EQ(seen.size(), 5u) << "five different glyphs";
}

TEST_F(FaceTest, BytesThatAreNotUtf8AreLatin1)
{
    FacePtr f = load(16);
    // In each pair b spells the bytes of a as separate Latin-1 characters in proper UTF-8. Byte E9
    // becomes C3 A9, and the cut sequence E2 82 becomes two characters, not one replacement.
    struct {
        const char *name;
        std::string a, b;
    } cases[] = {
        {"e acute", "caf\xe9", "caf\xc3\xa9"},
        {"a lone continuation byte", "\x80x", "\xc2\x80x"},
        {"a cut sequence", "\xe2\x82", "\xc3\xa2\xc2\x82"},
        {"an encoded surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"an overlong slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
    };
    for (const auto &c : cases) {
        ImagePtr a = canvas(80, 30), b = canvas(80, 30);
        EXPECT_EQ(draw(a.get(), f.get(), 5, 20, c.a, 1), draw(b.get(), f.get(), 5, 20, c.b, 1)) << c.name;
        EXPECT_TRUE(same_pixels(a.get(), b.get())) << c.name;
    }
}

TEST_F(FaceTest, NewlineStartsALineLineHeightLower)
{
    FacePtr f = load(14);
    ImagePtr two = canvas(60, 60), one = canvas(60, 60);
    // The carriage return must leave no trace: the picture has to equal two separate draws that
    // both start at x = 5.
    Box b = draw(two.get(), f.get(), 5, 20, "Ag\r\nAg", 1);
    draw(one.get(), f.get(), 5, 20, "Ag", 1);
    draw(one.get(), f.get(), 5, 20 + f->lineHeight, "Ag", 1);
    EXPECT_TRUE(same_pixels(two.get(), one.get()));
    // Entry 1 is the bottom edge. It follows the last line, so it sits one line height below that
    // of a single line drawn at y = 20.
    EXPECT_EQ(b.v[1], measure(f.get(), "Ag").v[1] + 20 + f->lineHeight) << b;
    EXPECT_EQ(measure(f.get(), "Ag\n").v[1], measure(f.get(), "Ag").v[1]) << "an empty last line has no ink";
}

// ---- turns ----------------------------------------------------------------

// Every pixel of a has the colour its index in b has in b_palette's palette.
bool same_colours(const pelloImage *a, const pelloImage *b, const pelloImage *b_palette)
{
    // The loops use the size of a for both images, so b must be at least as large.
    for (int x = 0; x < a->sx; x++)
        for (int y = 0; y < a->sy; y++) {
            int i = a->pixels[x][y], j = b->pixels[x][y];
            if (a->red[i] != b_palette->red[j] || a->green[i] != b_palette->green[j] ||
                a->blue[i] != b_palette->blue[j])
                return false;
        }
    return true;
}

// Pixel (u, v) from the origin of the upright text lies, after q counter-
// clockwise quarter turns about the origin, at these offsets.
void turned(int q, int u, int v, int &tu, int &tv)
{
    // The remainder is brought into 0 to 3, since % keeps the sign: q = -1 gives 3 and q = -8
    // gives 0. The -1 terms are there because a pixel is a cell, not a point: after one turn the
    // cell from u to u + 1 spans -u - 1 to -u, so pixel (3, -2) goes to (-2, -4).
    switch (((q % 4) + 4) % 4) {
    case 0: tu = u, tv = v; break;
    case 1: tu = v, tv = -u - 1; break;
    case 2: tu = -u - 1, tv = -v - 1; break;
    default: tu = -v - 1, tv = u; break;
    }
}

TEST_F(FaceTest, QuarterTurnsAreTheUprightTextTurnedExactly)
{
    FacePtr f = load(15);
    const std::string text = "AVAWAY To\nfig. 3";
    const int cx = 60, cy = 60;
    for (int aa : {0, 1}) {
        ImagePtr upright = canvas(120, 120);
        Box ub = draw(upright.get(), f.get(), cx, cy, text, 1, 0, aa);
        ASSERT_GT(count_of(upright.get(), 1), 100);
        // Negative angles and those beyond a full turn must wrap: 450 acts as 90, -90 as 270 and
        // -720 as upright.
        for (double angle : {90.0, 180.0, 270.0, -90.0, 450.0, -720.0}) {
            int q = static_cast<int>(angle / 90);
            ImagePtr im = canvas(120, 120);
            Box tb = draw(im.get(), f.get(), cx, cy, text, 1, angle, aa);
            // Raw indices are copied from upright into this image, so they mean colours in
            // upright's palette, not its own. That is why upright is the third argument of
            // same_colours below.
            ImagePtr want = canvas(120, 120);
            for (int x = 0; x < 120; x++)
                for (int y = 0; y < 120; y++) {
                    int tu, tv;
                    // With the origin at 60 on a canvas of 120, offsets run from -60 to 59, and -u
                    // - 1 covers the same range, so a turned pixel stays on the canvas.
                    turned(q, x - cx, y - cy, tu, tv);
                    if (pelloImageBoundsSafe(want.get(), cx + tu, cy + tv))
                        want->pixels[cx + tu][cy + tv] = upright->pixels[x][y];
                }
            // Blends are allocated in painting order, so compare colours.
            EXPECT_TRUE(same_colours(im.get(), want.get(), upright.get())) << angle << " degrees, antialias " << aa;
            EXPECT_EQ(im->colorsTotal, upright->colorsTotal);
            // The box's corners are the upright corners turned about the origin.
            for (int k = 0; k < 4; k++) {
                // Corners are points on the pixel grid, so they turn without the -1 that pixels
                // need. After one turn corner (50, 4) goes to (4, -50), and corner k stays corner
                // k of the text.
                int u = ub.v[2 * k] - cx, v = ub.v[2 * k + 1] - cy;
                static const int r[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
                const int *m = r[((q % 4) + 4) % 4];
                EXPECT_EQ(tb.v[2 * k], cx + m[0] * u + m[1] * v) << angle << " corner " << k;
                EXPECT_EQ(tb.v[2 * k + 1], cy + m[2] * u + m[3] * v) << angle << " corner " << k;
            }
        }
    }
}

TEST_F(FaceTest, OtherAnglesTurnTheOutlines)
{
    FacePtr f = load(20);
    ImagePtr upright = canvas(160, 160), slanted = canvas(160, 160);
    draw(upright.get(), f.get(), 40, 100, "Watermark", 1);
    Box b = draw(slanted.get(), f.get(), 40, 100, "Watermark", 1, 30);
    // Turned outlines are rasterised afresh, so the counts cannot match exactly; a fifth either
    // way is allowed.
    int n0 = count_of(upright.get(), 1), n30 = count_of(slanted.get(), 1);
    EXPECT_NEAR(n30, n0, n0 / 5) << "about as much ink";
    // Every inked pixel lies within the turned box (give or take a pixel of
    // rounding at each glyph): test against the box's edges as half-planes.
    double c = std::cos(30 * M_PI / 180), s = std::sin(30 * M_PI / 180);
    Box ub = measure(f.get(), "Watermark");
    for (int x = 0; x < 160; x++)
        for (int y = 0; y < 160; y++) {
            if (slanted->pixels[x][y] != 1)
                continue;
            // The pixel's centre, measured from the text origin at (40, 100).
            double dx = x + 0.5 - 40, dy = y + 0.5 - 100;
            // The inverse of a counterclockwise turn with y pointing down. A point 10 along the
            // slanted baseline has dx = 8.66 and dy = -5, which gives u = 10 and v = 0.
            double u = dx * c - dy * s, v = dx * s + dy * c;  // back to upright
            EXPECT_TRUE(u > ub.v[0] - 1.5 && u < ub.v[2] + 1.5 && v > ub.v[5] - 1.5 && v < ub.v[1] + 1.5)
                << "(" << x << ", " << y << ") outside the box " << b;
        }
    // The measured box is moved to the drawing origin, 40 for x entries and 100 for y entries.
    EXPECT_EQ(b, [&] { Box m = measure(f.get(), "Watermark", 30); for (int k = 0; k < 8; k++) m.v[k] += k % 2 ? 100 : 40; return m; }());
}

// ---- painting ----------------------------------------------------------------

TEST_F(FaceTest, MeasureGivesTheBoxTextDraws)
{
    FacePtr f = load(13);
    // Takes in upright text, a quarter turn and two slanted angles, one of them negative, each
    // crisp and antialiased.
    for (double angle : {0.0, 90.0, 33.0, -200.0})
        for (int aa : {0, 1}) {
            ImagePtr im = canvas(100, 100);
            Box drawn = draw(im.get(), f.get(), 50, 50, "Sales, Q3", 1, angle, aa);
            Box m = measure(f.get(), "Sales, Q3", angle, aa);
            for (int k = 0; k < 8; k++)
                m.v[k] += 50;
            EXPECT_EQ(drawn, m) << angle << " " << aa;
        }
}

TEST_F(FaceTest, CrispTextPaintsLikeSetPixel)
{
    FacePtr f = load(13);
    ImagePtr plain = canvas(80, 24);
    draw(plain.get(), f.get(), 2, 16, "Styled text", 1);
    // The expected number of style steps, counted from the same text in a plain colour.
    int on = count_of(plain.get(), 1);
    // A style moves on once per painted pixel.
    ImagePtr styled = canvas(80, 24);
    pello_test::tally_style(styled.get());
    draw(styled.get(), f.get(), 2, 16, "Styled text", pelloStyled);
    EXPECT_EQ(styled->stylePos, on);
    // A style of 1 paints what the plain colour paints.
    ImagePtr one = canvas(80, 24);
    int entry = 1;
    pelloImageSetStyle(one.get(), &entry, 1);
    draw(one.get(), f.get(), 2, 16, "Styled text", pelloStyled, 0, 1);  // antialias is ignored
    EXPECT_TRUE(same_pixels(one.get(), plain.get()));
    // A tile shows through the glyphs.
    ImagePtr tile = canvas(2, 1);
    // The tile is two pixels wide: column 0 keeps the background index 0 and column 1 gets 1.
    // Inked pixels at odd x therefore show 1, while inked ones at even x cannot be told from the
    // background.
    tile->pixels[1][0] = 1;
    ImagePtr tiled = canvas(80, 24);
    pelloImageSetTile(tiled.get(), tile.get());
    draw(tiled.get(), f.get(), 2, 16, "Styled text", pelloTiled);
    for (int x = 0; x < 80; x++)
        for (int y = 0; y < 24; y++)
            EXPECT_EQ(tiled->pixels[x][y], plain->pixels[x][y] && x % 2 ? 1 : 0) << x << "," << y;
}

TEST_F(FaceTest, ClippedAndFarAwayTextIsSafe)
{
    FacePtr f = load(30);
    ImagePtr im = canvas(20, 20);
    ImagePtr empty = clone_image(im.get());
    // Each value serves as both x and y. INT_MAX - 3 leaves room for only a small offset before
    // int would overflow, so positions past the first pixels are tested at the limit.
    for (int x : {INT_MIN, -1000, INT_MAX - 3, INT_MAX})
        for (double angle : {0.0, 90.0, 45.0})
            for (int aa : {0, 1})
                draw(im.get(), f.get(), x, x, "far away", 1, angle, aa);
    EXPECT_TRUE(same_pixels(im.get(), empty.get()));
    // The origin lies left of and below the 20 by 20 image, yet glyphs of this size reach into it,
    // so clipping must work per pixel and not drop the whole text.
    draw(im.get(), f.get(), -8, 22, "Wg", 1);
    EXPECT_GT(count_of(im.get(), 1), 0) << "the part inside is painted";
    // An image with no pixels, a null image, a null face and a null box pointer must all be
    // accepted without a crash.
    ImagePtr none = make_image(0, 0);
    draw(none.get(), f.get(), 0, 0, "x", 1);
    draw(nullptr, f.get(), 0, 0, "x", 1);
    pelloImageText(im.get(), nullptr, 0, 0, "x", 1, 1, 0, 0, nullptr);
    EXPECT_EQ(measure(f.get(), std::string("a\0b", 3)), measure(f.get(), std::string("a\0b", 3)));
}

// ---- antialiasing ---------------------------------------------------------------

// A background of stripes in four colours, so blends meet several colours.
ImagePtr striped(int w, int h, int extra_colours)
{
    ImagePtr im = canvas(w, h);
    pelloImageColorAllocate(im.get(), 200, 30, 30);
    pelloImageColorAllocate(im.get(), 30, 160, 60);
    // These only fill the palette, to 4 + extra_colours entries, and are not used in the stripes.
    for (int i = 0; i < extra_colours; i++)
        pelloImageColorAllocate(im.get(), (i * 7) % 256, (i * 53) % 256, (i * 101) % 256);
    // Bands seven pixels wide alternate between index 2 or 3, changing every nine rows, and white.
    // Pixel (3, 12) gets 3 and (10, 0) gets 0. Index 1, the text colour, stays out of the
    // background, so a 1 found later was painted.
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            im->pixels[x][y] = static_cast<unsigned char>(x / 7 % 2 ? 0 : 2 + y / 9 % 2);
    return im;
}

TEST_F(FaceTest, AntialiasFullyCoveredPixelsAreTheTextColour)
{
    FacePtr f = load(40);
    FreeType ft(40);
    FtGlyph g = ft.glyph('H', true);
    ImagePtr im = striped(60, 60, 0);
    // Copied before drawing, as the blend check needs the index and colour each pixel had
    // underneath.
    ImagePtr before = clone_image(im.get());
    draw(im.get(), f.get(), 10, 50, "H", 1, 0, 1);
    int full = 0, partial = 0;
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            int px = 10 + g.left + x, py = 50 - g.top + y;
            int cover = g.cover[static_cast<std::size_t>(y) * g.w + x];
            int got = pelloImageGetPixel(im.get(), px, py), was = pelloImageGetPixel(before.get(), px, py);
            // Coverage is rounded to eighths: 0 to 15 counts as none, 16 as one eighth, and 240
            // and above as full.
            int eighths = (cover * 8 + 127) / 255;
            if (eighths == 8) {
                EXPECT_EQ(got, 1) << px << "," << py;
                full++;
            } else if (eighths == 0) {
                EXPECT_EQ(got, was) << px << "," << py;
            } else {
                // The blend of black over the pixel's colour, allocated.
                partial++;
                // The weights add up to 8, and the 4 added before dividing rounds to nearest.
                // Three eighths of black over white gives (255 * 5 + 4) / 8 = 159.
                int w = eighths, v = 8 - eighths;
                EXPECT_EQ(im->red[got], (0 * w + before->red[was] * v + 4) / 8) << px << "," << py;
                EXPECT_EQ(im->green[got], (0 * w + before->green[was] * v + 4) / 8) << px << "," << py;
                EXPECT_EQ(im->blue[got], (0 * w + before->blue[was] * v + 4) / 8) << px << "," << py;
            }
        }
    // Both kinds of pixel must have turned up, or the branches above would have checked nothing.
    EXPECT_GT(full, 100);
    EXPECT_GT(partial, 10);
    // The background shows three colours, and a partial pixel has one to seven eighths, so no more
    // than 3 * 7 blends can join the four entries of the start.
    EXPECT_LE(im->colorsTotal, 4 + 3 * 7) << "at most seven blends per colour met";
}

TEST_F(FaceTest, AntialiasNeverAllocatesPastTheFreeSlots)
{
    FacePtr f = load(18);
    // With the four colours striped() starts from, the palettes begin at 4, 244, 252 and 256
    // entries, from nearly empty to full.
    for (int extra : {0, 240, 248, 252}) {
        ImagePtr im = striped(200, 40, extra);
        int total_before = im->colorsTotal;
        // Cloned before any text is drawn, so both images start from the same palette and must end
        // up with the same entries in the same order.
        ImagePtr twin = clone_image(im.get());
        draw(im.get(), f.get(), 3, 28, "Quality & grace, 1998", 1, 0, 1);
        draw(twin.get(), f.get(), 3, 28, "Quality & grace, 1998", 1, 0, 1);
        EXPECT_LE(im->colorsTotal, pelloMaxColors) << extra;
        EXPECT_GE(im->colorsTotal, total_before);
        for (int x = 0; x < im->sx; x++) {
            for (int y = 0; y < im->sy; y++) {
                ASSERT_LT(im->pixels[x][y], im->colorsTotal) << "an index past the palette";
            }
        }
        // Only the palette that starts with 4 entries has this much room; the others may run out
        // of slots, so growth is not demanded of them.
        if (total_before + 30 <= pelloMaxColors) {
            EXPECT_GT(im->colorsTotal, total_before) << "blends are allocated while slots are free";
        }
        EXPECT_TRUE(same_pixels(im.get(), twin.get())) << "the same palette gives the same picture";
        EXPECT_EQ(im->colorsTotal, twin->colorsTotal);
        for (int i = 0; i < im->colorsTotal; i++)
            EXPECT_TRUE(im->red[i] == twin->red[i] && im->green[i] == twin->green[i] &&
                        im->blue[i] == twin->blue[i]);
    }
    // A full palette stays full: partly covered pixels take the nearest colours.
    ImagePtr full = striped(200, 40, 252);
    ASSERT_EQ(full->colorsTotal, pelloMaxColors);
    draw(full.get(), f.get(), 3, 28, "Quality & grace", 1, 0, 1);
    EXPECT_EQ(full->colorsTotal, pelloMaxColors);
}

TEST_F(FaceTest, AntialiasOverTheTransparentColour)
{
    FacePtr f = load(30);
    ImagePtr im = canvas(60, 40);
    // Must come before drawing, as blending depends on which colour is transparent at that moment.
    pelloImageColorTransparent(im.get(), 0);
    draw(im.get(), f.get(), 5, 30, "Ov", 1, 0, 1);
    // Over the transparent colour (alpha 0) the text keeps its colour and a
    // partly covered pixel takes the coverage, in eighths, as its alpha.
    EXPECT_GT(count_of(im.get(), 1), 50);
    EXPECT_GT(im->colorsTotal, 2);
    // Entries 0 and 1 are the background and the text, so those from 2 on were added by the
    // blending. The text is black, so their colour sum must stay 0 and only alpha may differ.
    for (int i = 2; i < im->colorsTotal; i++) {
        EXPECT_EQ(im->red[i] + im->green[i] + im->blue[i], 0) << "entry " << i;
        const int a = pelloImageGetAlpha(im.get(), i);
        // Turns alpha back into eighths, then checks that those eighths give the same alpha again.
        // Four eighths are stored as (255 * 4 + 4) / 8 = 128, and 128 leads back to 4.
        const int eighths = (a * 8 + 127) / 255;
        EXPECT_TRUE(eighths >= 1 && eighths <= 7 && a == (255 * eighths + 4) / 8) << "entry " << i << " alpha " << a;
    }
}

// ---- the glyph cache -----------------------------------------------------------

TEST_F(FaceTest, CacheIsBoundedAndChangesNoPixel)
{
    FacePtr f = load(13);
    const std::string text = "abcdefghij abcdefghij";
    ImagePtr a = canvas(200, 20);
    for (int i = 0; i < 100; i++)
        draw(a.get(), f.get(), 2, 14, text, 1);
    EXPECT_EQ(f->cached, 11) << "ten letters and the space, rendered once";
    FacePtr small = load(13);
    // Set before the first draw and well under the eleven glyphs the text needs, so glyphs have to
    // be dropped and rendered again within one string.
    small->cacheLimit = 3;
    ImagePtr b = canvas(200, 20);
    draw(b.get(), small.get(), 2, 14, text, 1);
    EXPECT_LE(small->cached, 3);
    // One image was painted a hundred times and the other once; crisp text painted over itself
    // changes nothing, so they must still be equal.
    EXPECT_TRUE(same_pixels(a.get(), b.get()));
    // Turned glyphs rebuilt from a cache emptied between the upright and the turned copy.
    ImagePtr c = canvas(60, 200), d = canvas(60, 200);
    draw(c.get(), f.get(), 30, 190, text, 1, 90);
    draw(d.get(), small.get(), 30, 190, text, 1, 90);
    EXPECT_TRUE(same_pixels(c.get(), d.get()));
}

}  // namespace
