// Scalable text: TrueType and OpenType faces through FreeType, shaped by
// HarfBuzz, drawn crisp or blended into the palette.
//
// A face owns a copy of its font file's bytes, its own FreeType library and
// face, a HarfBuzz font on that face and a cache of rendered glyphs.
//
// Drawing a string, in order:
//   1. Decoding. The bytes are UTF-8; a byte that does not begin a valid
//      UTF-8 sequence stands for itself as a Latin-1 character, so text that
//      is not UTF-8 at all still draws as Latin-1.
//   2. Lines. "\n" ends a line ("\r\n" too); line k has its baseline
//      k * lineHeight pixels below the origin's.
//   3. Shaping. Each line is one HarfBuzz buffer whose direction, script and
//      language HarfBuzz guesses from its text; the font's GSUB and GPOS
//      tables supply ligatures, kerning and mark placement. A character the
//      font lacks gives glyph 0, the font's .notdef box.
//   4. Placing. Advances and offsets are the font's design values scaled to
//      the size, unhinted, in 1/64 pixel, so kerning keeps its fractions;
//      each glyph's origin is its pen position plus its offset rounded to the
//      nearest pixel corner (halves upward), and its bitmap (rendered with the
//      font's hinting) sits at the bitmap_left/bitmap_top FreeType reports.
//      This is the layout Pillow's default (raqm) layout gives, pixel for
//      pixel, which tests/xcheck/face_pillow.py checks.
//   5. The box: the smallest box at pixel edges that holds the origin, the
//      glyphs' bitmaps and the widest line's advance, in the upright text;
//      then its four corners turned by the angle about the origin.
//   6. Painting, glyph after glyph in the shaped order, each bitmap's rows top
//      down and each row left to right, as the bitmap lies in the image:
//       * turns by a multiple of 90 degrees reuse the upright bitmaps turned
//         pixel by pixel, so such text is exactly the upright text turned;
//         other angles let FreeType render each glyph's outline turned, at its
//         turned pen position rounded to a pixel corner;
//       * crisp: every set pixel is painted as pelloImageSetPixel paints it
//         (plain colours are written directly: same pixels, no observer);
//       * antialiased, plain colour: coverage is rounded to eighths; a pixel
//         of 8/8 takes the text colour, one of 1/8 to 7/8 the palette colour
//         for the blend of the text colour over the pixel's colour: an exact
//         match, else a newly allocated slot while any is free, else the
//         nearest colour. Over an entry that is not opaque (the transparent
//         index has alpha 0) the blend carries alpha: the text colour over
//         the pixel's colour, premultiplied, into an entry of the blended
//         alpha (engine/blend_p.h).
//         With a special colour (brush, tile, style) the text is drawn crisp.
//
// The glyph cache holds upright and turned bitmaps by glyph, rendering mode
// and angle. It is bounded by kCacheGlyphs glyphs and kCacheBytes bytes of
// bitmaps; when either would be exceeded it is emptied and starts afresh.
// Nothing here throws past the public functions: a failed allocation ends the
// drawing early and reports an empty box.
#include "line_batch_p.h"
#include "pello.h"
#include "colour_p.h"
#include "blend_p.h"
#include "clip_p.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using pello_colour::is_special;
using pello_colour::fits_int;

constexpr int kMaxSize = 2048;                           // pixels per em, at most
constexpr long kMaxFileBytes = 256L << 20;              // font files read at most
constexpr long kMaxGlyphEms = 8;                         // outlines reach at most this far
constexpr std::size_t kCacheGlyphs = 4096;
constexpr std::size_t kCacheBytes = std::size_t(16) << 20;

// A rendered glyph: coverage 0-255 per pixel (crisp glyphs hold 0 and 255),
// w x h, rows top down; its top-left pixel lies (left, top) pixels from the
// glyph origin, y growing downward.
struct Glyph {
    int left = 0;
    int top = 0;
    int w = 0;
    int h = 0;
    std::vector<unsigned char> cover;
};

enum Mode { kCrisp = 0, kBlended = 1 };

// Turns by quarters (exact) or by any other angle (rendered turned).
struct Turn {
    int quarter;        // 0-3 counter-clockwise quarter turns, -1: another angle
    double degrees;     // the angle in [0, 360)
    double c, s;        // its cosine and sine
    std::uint32_t key;  // the angle's part of a cache key
};

Turn turn_of(double angle) noexcept
{
    Turn t{};
    double d = std::isfinite(angle) ? std::fmod(angle, 360.0) : 0.0;
    if (d < 0)
        d += 360.0;
    if (d >= 360.0)
        d = 0.0;
    t.degrees = d;
    double q = d / 90.0;
    if (q == std::floor(q)) {
        t.quarter = static_cast<int>(q);
        static const int cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        t.c = cs[t.quarter][0];
        t.s = cs[t.quarter][1];
        t.key = static_cast<std::uint32_t>(t.quarter);
    } else {
        t.quarter = -1;
        double r = d * M_PI / 180.0;
        t.c = std::cos(r);
        t.s = std::sin(r);
        // Angles closer than 1/100000 degree share their turned bitmaps.
        t.key = 4 + static_cast<std::uint32_t>(std::lround(d * 1e5));
    }
    return t;
}

}  // namespace

struct pelloFaceState {
    std::vector<unsigned char> bytes;  // the font file; FreeType reads it in place
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t *font = nullptr;
    hb_buffer_t *buffer = nullptr;
    std::unordered_map<std::uint64_t, Glyph> cache;
    std::size_t cacheBytes = 0;
    std::vector<std::uint32_t> codepoints;  // scratch: one line's characters
    pello_blend::BlendMemo blends;                       // antialiasing's colour answers

    ~pelloFaceState()
    {
        if (font)
            hb_font_destroy(font);
        if (buffer)
            hb_buffer_destroy(buffer);
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

namespace {

// Writes the reason for a failure into the caller's buffer (when given).
__attribute__((format(printf, 2, 3))) void say(char *reason, const char *format, ...) noexcept
{
    if (!reason)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, pelloFaceReasonSize, format, args);
    va_end(args);
}

const char *ft_error_text(FT_Error e) noexcept
{
    switch (e) {
    case FT_Err_Unknown_File_Format: return "is not a font file FreeType can read";
    case FT_Err_Invalid_File_Format: return "is a damaged font file";
    case FT_Err_Invalid_Table: return "has a damaged table";
    case FT_Err_Invalid_Offset: return "has a table offset outside the file";
    case FT_Err_Array_Too_Large: return "declares an array too large to read";
    case FT_Err_Out_Of_Memory: return "needs more memory than could be had";
    case FT_Err_Table_Missing: return "lacks a required table";
    case FT_Err_Invalid_Character_Code: return "has a damaged character map";
    case FT_Err_Invalid_Pixel_Size: return "has no outlines and no bitmaps of that size";
    // Reads past the end: a file cut short, or one whose first bytes merely
    // look like a font's.
    case FT_Err_Invalid_Stream_Seek:
    case FT_Err_Invalid_Stream_Skip:
    case FT_Err_Invalid_Stream_Read:
    case FT_Err_Invalid_Stream_Operation:
    case FT_Err_Invalid_Frame_Operation:
    case FT_Err_Invalid_Frame_Read: return "is not a font file FreeType can read, or is cut short";
    default: return nullptr;
    }
}

void say_ft(char *reason, const char *what, FT_Error e) noexcept
{
    if (const char *text = ft_error_text(e))
        say(reason, "%s %s", what, text);
    else
        say(reason, "%s cannot be read by FreeType (error 0x%02x)", what, static_cast<unsigned>(e));
}

pelloFace *make_face(std::vector<unsigned char> &&bytes, int size, int index, const char *what,
                     char *reason)
{
    if (size < 1 || size > kMaxSize) {
        say(reason, "size must be 1 to %d pixels, not %d", kMaxSize, size);
        return nullptr;
    }
    if (index < 0 || index > 0xFFFF) {
        say(reason, "face index must be 0 to 65535, not %d", index);
        return nullptr;
    }
    auto state = std::make_unique<pelloFaceState>();
    state->bytes = std::move(bytes);
    if (FT_Init_FreeType(&state->library)) {
        state->library = nullptr;
        say(reason, "%s: FreeType could not start", what);
        return nullptr;
    }
    // Collections hold several faces; ask for the count first, so a wrong
    // index gets its own message.
    FT_Face probe = nullptr;
    FT_Error e = FT_New_Memory_Face(state->library, state->bytes.data(),
                                    static_cast<FT_Long>(state->bytes.size()), -1, &probe);
    if (e) {
        say_ft(reason, what, e);
        return nullptr;
    }
    long faces = probe->num_faces;
    FT_Done_Face(probe);
    if (index >= faces) {
        say(reason, "%s has no face %d (it holds %ld)", what, index, faces);
        return nullptr;
    }
    e = FT_New_Memory_Face(state->library, state->bytes.data(), static_cast<FT_Long>(state->bytes.size()),
                           index, &state->face);
    if (e) {
        state->face = nullptr;
        say_ft(reason, what, e);
        return nullptr;
    }
    e = FT_Set_Pixel_Sizes(state->face, 0, static_cast<FT_UInt>(size));
    if (e) {
        if (e == FT_Err_Invalid_Pixel_Size)
            say(reason, "%s has no outlines and no bitmaps of %d pixels", what, size);
        else
            say_ft(reason, what, e);
        return nullptr;
    }
    // Layout takes unhinted advances; only the glyph images are hinted.
    state->font = hb_ft_font_create_referenced(state->face);
    hb_ft_font_set_load_flags(state->font, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
    state->buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(state->buffer)) {
        say(reason, "%s: no memory for a text buffer", what);
        return nullptr;
    }
    auto *f = new pelloFace{};
    const FT_Size_Metrics &m = state->face->size->metrics;
    f->size = size;
    f->index = index;
    f->faces = static_cast<int>(std::min<long>(faces, 0xFFFF));
    f->ascender = static_cast<int>((m.ascender + 32) >> 6);
    f->descender = static_cast<int>((m.descender + 32) >> 6);
    f->lineHeight = static_cast<int>((m.height + 32) >> 6);
    if (f->lineHeight <= 0)
        f->lineHeight = size;
    f->cacheLimit = static_cast<int>(kCacheGlyphs);
    f->cached = 0;
    f->state = state.release();
    return f;
}

// ---- glyphs --------------------------------------------------------------

// The slot's bitmap as coverage bytes; crisp glyphs keep 0 or 255.
bool take_bitmap(const FT_GlyphSlot slot, Mode mode, Glyph &g)
{
    const FT_Bitmap &b = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = -slot->bitmap_top;
    g.w = static_cast<int>(b.width);
    g.h = static_cast<int>(b.rows);
    if (g.w <= 0 || g.h <= 0 || !b.buffer) {
        g.w = g.h = 0;
        return true;
    }
    g.cover.assign(static_cast<std::size_t>(g.w) * g.h, 0);
    const unsigned char *top_row =
        b.pitch >= 0 ? b.buffer : b.buffer + static_cast<std::ptrdiff_t>(g.h - 1) * -b.pitch;
    int grays = b.num_grays > 1 ? b.num_grays - 1 : 255;
    for (int y = 0; y < g.h; y++) {
        const unsigned char *row = top_row + static_cast<std::ptrdiff_t>(y) * b.pitch;
        unsigned char *out = &g.cover[static_cast<std::size_t>(y) * g.w];
        for (int x = 0; x < g.w; x++) {
            int v;
            switch (b.pixel_mode) {
            case FT_PIXEL_MODE_MONO: v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0; break;
            case FT_PIXEL_MODE_GRAY: v = row[x] * 255 / grays; break;
            case FT_PIXEL_MODE_GRAY2: v = ((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85; break;
            case FT_PIXEL_MODE_GRAY4: v = ((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17; break;
            case FT_PIXEL_MODE_BGRA: v = row[4 * x + 3]; break;
            default: return false;
            }
            if (mode == kCrisp)
                v = v >= 128 ? 255 : 0;
            out[x] = static_cast<unsigned char>(v);
        }
    }
    return true;
}

// Renders glyph gid upright, or turned by t when t.quarter is -1.
Glyph render(pelloFaceState &st, unsigned gid, Mode mode, const Turn *t)
{
    Glyph g;
    FT_Face face = st.face;
    if (t) {
        FT_Matrix m;
        m.xx = static_cast<FT_Fixed>(std::lround(t->c * 65536.0));
        m.xy = static_cast<FT_Fixed>(std::lround(-t->s * 65536.0));
        m.yx = static_cast<FT_Fixed>(std::lround(t->s * 65536.0));
        m.yy = static_cast<FT_Fixed>(std::lround(t->c * 65536.0));
        FT_Set_Transform(face, &m, nullptr);
    }
    int flags = FT_LOAD_DEFAULT | (mode == kCrisp ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    FT_Error e = FT_Load_Glyph(face, gid, flags);
    if (t)
        FT_Set_Transform(face, nullptr, nullptr);
    if (e)
        return g;  // a glyph FreeType cannot load draws nothing
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // Limits before allocation: an outline reaching further than
        // kMaxGlyphEms ems from its origin (which no real glyph does) is not
        // rendered, so a hostile font cannot make FreeType allocate a bitmap
        // of a gigabyte.
        FT_BBox b;
        FT_Outline_Get_CBox(&slot->outline, &b);
        long limit = 64L * kMaxGlyphEms * st.face->size->metrics.y_ppem;
        if (b.xMin < -limit || b.yMin < -limit || b.xMax > limit || b.yMax > limit)
            return g;
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, mode == kCrisp ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL))
        return g;
    if (!take_bitmap(slot, mode, g))
        g = Glyph{};
    return g;
}

// The upright glyph u turned by q quarter turns counter-clockwise about its
// origin: pixel (u, v) from the origin goes to (v, -u-1), (-u-1, -v-1) or
// (-v-1, u) for one, two or three quarters.
Glyph turn_quarters(const Glyph &u, int q)
{
    Glyph g;
    if (q == 1 || q == 3) {
        g.w = u.h;
        g.h = u.w;
    } else {
        g.w = u.w;
        g.h = u.h;
    }
    switch (q) {
    case 1: g.left = u.top; g.top = -u.left - u.w; break;
    case 2: g.left = -u.left - u.w; g.top = -u.top - u.h; break;
    default: g.left = -u.top - u.h; g.top = u.left; break;
    }
    g.cover.resize(u.cover.size());
    for (int j = 0; j < g.h; j++)
        for (int i = 0; i < g.w; i++) {
            int si, sj;  // the source pixel of (i, j)
            switch (q) {
            case 1: si = u.w - 1 - j; sj = i; break;
            case 2: si = u.w - 1 - i; sj = u.h - 1 - j; break;
            default: si = j; sj = u.h - 1 - i; break;
            }
            g.cover[static_cast<std::size_t>(j) * g.w + i] =
                u.cover[static_cast<std::size_t>(sj) * u.w + si];
        }
    return g;
}

void remember(pelloFace *f, std::uint64_t key, Glyph &&g, const Glyph *&out)
{
    pelloFaceState &st = *f->state;
    std::size_t bytes = g.cover.size() + sizeof(Glyph);
    if (st.cache.size() >= static_cast<std::size_t>(std::max(1, f->cacheLimit)) ||
        st.cacheBytes + bytes > kCacheBytes) {
        st.cache.clear();
        st.cacheBytes = 0;
    }
    auto it = st.cache.emplace(key, std::move(g)).first;
    st.cacheBytes += bytes;
    f->cached = static_cast<int>(st.cache.size());
    out = &it->second;
}

// The glyph from the cache, rendering it first if need be. The reference
// stays valid until the next call (which may empty the cache).
const Glyph &glyph(pelloFace *f, unsigned gid, Mode mode, const Turn &t)
{
    pelloFaceState &st = *f->state;
    std::uint64_t key = std::uint64_t(gid) | std::uint64_t(mode) << 32 | std::uint64_t(t.key) << 33;
    auto it = st.cache.find(key);
    if (it != st.cache.end())
        return it->second;
    Glyph g;
    if (t.quarter == 0) {
        g = render(st, gid, mode, nullptr);
    } else if (t.quarter > 0) {
        Turn upright = turn_of(0);
        g = turn_quarters(glyph(f, gid, mode, upright), t.quarter);
    } else {
        g = render(st, gid, mode, &t);
    }
    const Glyph *out = nullptr;
    remember(f, key, std::move(g), out);
    return *out;
}

// ---- decoding and layout ---------------------------------------------------

// Decodes one valid UTF-8 sequence at s (n bytes left) into *cp and returns
// its length, or 0 when s does not begin one.
int utf8_sequence(const unsigned char *s, std::size_t n, std::uint32_t *cp) noexcept
{
    unsigned char b = s[0];
    int len;
    std::uint32_t v, min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, v = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, v = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, v = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < static_cast<std::size_t>(len))
        return 0;
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        v = v << 6 | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

struct Placed {
    unsigned gid;
    long long x, y;  // glyph origin, 1/64 pixel from the text origin, y down
};

struct Layout {
    std::vector<Placed> glyphs;
    long long width = 0;  // the widest line's advance, pixels
};

long long pixel_of(long long v64) noexcept
{
    return (v64 + 32) >> 6;  // nearest pixel, halves upward
}

void lay_out(pelloFace *f, const unsigned char *s, std::size_t n, Layout &out)
{
    pelloFaceState &st = *f->state;
    hb_font_t *font = st.font;
    long long baseline = 0;
    std::size_t i = 0;
    for (;;) {
        st.codepoints.clear();
        while (i < n && s[i] != '\n') {
            std::uint32_t cp;
            int len = utf8_sequence(s + i, n - i, &cp);
            if (len == 0) {
                cp = s[i];  // Latin-1
                len = 1;
            }
            i += static_cast<std::size_t>(len);
            if (cp == '\r' && i < n && s[i] == '\n')
                continue;
            // HarfBuzz counts a buffer's characters in an int; a line longer
            // than a billion characters draws its first billion.
            if (st.codepoints.size() < (std::size_t(1) << 30))
                st.codepoints.push_back(cp);
        }
        if (!st.codepoints.empty()) {
            hb_buffer_clear_contents(st.buffer);
            hb_buffer_add_utf32(st.buffer, st.codepoints.data(), static_cast<int>(st.codepoints.size()), 0,
                                static_cast<int>(st.codepoints.size()));
            hb_buffer_guess_segment_properties(st.buffer);
            hb_shape(font, st.buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(st.buffer, &count);
            const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(st.buffer, &count);
            long long pen_x = 0, pen_y = baseline * 64;
            for (unsigned k = 0; k < count; k++) {
                out.glyphs.push_back({info[k].codepoint, pen_x + pos[k].x_offset, pen_y - pos[k].y_offset});
                pen_x += pos[k].x_advance;
                pen_y -= pos[k].y_advance;
            }
            out.width = std::max(out.width, pixel_of(pen_x));
        }
        if (i >= n)
            break;
        i++;  // the newline
        baseline += f->lineHeight;
    }
}

// ---- painting ----------------------------------------------------------------

// Paints glyph g with its origin at pixel corner (ox, oy).
void paint_glyph(pelloImage *im, const Glyph &g, long long ox, long long oy, int color, pello_blend::Blender *blend)
{
    long long x0 = ox + g.left, y0 = oy + g.top;
    bool plain = !is_special(color);
    // Plain pixels are written directly, within the clip rectangle (the
    // whole image when none is set); the special colours go through
    // pelloImageSetPixel, which clips each point itself.
    const pello_box box = pello_paint_box(im);
    for (int j = 0; j < g.h; j++) {
        long long y = y0 + j;
        if (plain && (y < box.y1 || y > box.y2))
            continue;
        const unsigned char *row = &g.cover[static_cast<std::size_t>(j) * g.w];
        for (int i = 0; i < g.w; i++) {
            if (!row[i])
                continue;
            long long x = x0 + i;
            if (plain) {
                if (x < box.x1 || x > box.x2)
                    continue;
                if (blend)
                    blend->paint(static_cast<int>(x), static_cast<int>(y), row[i]);
                else
                    im->pixels[x][y] = static_cast<unsigned char>(color & 0xFF);
            } else if (fits_int(x) && fits_int(y)) {
                pelloImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
            }
        }
    }
}

int clamp_int(double v) noexcept
{
    if (!(v > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Lays out s, paints it on im (when im is not null) and writes the box.
void run(pelloImage *im, pelloFace *f, int x, int y, const char *s, std::size_t n, int color,
         double angle, int antialias, int *box)
{
    if (box)
        std::fill(box, box + 8, 0);
    if (!f || !f->state || (!s && n))
        return;
    Mode mode = antialias && !is_special(color) ? kBlended : kCrisp;
    Turn t = turn_of(angle);
    Turn upright = turn_of(0);

    Layout layout;
    lay_out(f, reinterpret_cast<const unsigned char *>(s), n, layout);

    // The box of the upright text, in pixels from the origin, which it
    // always holds.
    long long left = 0, right = layout.width, top = 0, bottom = 0;
    for (const Placed &p : layout.glyphs) {
        const Glyph &g = glyph(f, p.gid, mode, upright);
        if (g.w == 0)
            continue;
        long long gl = pixel_of(p.x) + g.left, gt = pixel_of(p.y) + g.top;
        left = std::min(left, gl);
        right = std::max(right, gl + g.w);
        top = std::min(top, gt);
        bottom = std::max(bottom, gt + g.h);
    }
    if (box) {
        const long long corner[4][2] = {{left, bottom}, {right, bottom}, {right, top}, {left, top}};
        for (int k = 0; k < 4; k++) {
            double u = static_cast<double>(corner[k][0]), v = static_cast<double>(corner[k][1]);
            box[2 * k] = clamp_int(x + std::nearbyint(u * t.c + v * t.s));
            box[2 * k + 1] = clamp_int(y + std::nearbyint(-u * t.s + v * t.c));
        }
    }
    if (!im || im->sx <= 0 || im->sy <= 0)
        return;

    std::unique_ptr<pello_blend::Blender> blend;
    if (mode == kBlended)
        blend = std::make_unique<pello_blend::Blender>(im, color, f->state->blends);
    for (const Placed &p : layout.glyphs) {
        long long ox, oy;
        if (t.quarter >= 0) {
            long long u = pixel_of(p.x), v = pixel_of(p.y);
            static const int rot[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
            const int *r = rot[t.quarter];
            ox = x + r[0] * u + r[1] * v;
            oy = y + r[2] * u + r[3] * v;
        } else {
            double u = p.x / 64.0, v = p.y / 64.0;
            ox = x + std::llround(u * t.c + v * t.s);
            oy = y + std::llround(-u * t.s + v * t.c);
        }
        paint_glyph(im, glyph(f, p.gid, mode, t), ox, oy, color, blend.get());
    }
    if (blend)
        blend->done(f->state->blends);
}

bool read_file(const char *path, std::vector<unsigned char> &bytes, char *reason)
{
    std::FILE *in = std::fopen(path, "rb");
    if (!in) {
        say(reason, "cannot open %s: %s", path, std::strerror(errno));
        return false;
    }
    unsigned char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (bytes.size() + got > static_cast<std::size_t>(kMaxFileBytes)) {
            std::fclose(in);
            say(reason, "%s is larger than %ld MiB: not read", path, kMaxFileBytes >> 20);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    bool failed = std::ferror(in);
    int err = errno;
    std::fclose(in);
    if (failed) {
        say(reason, "cannot read %s: %s", path, std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace

pelloFace *pelloFaceCreate(const char *path, int size, int index, char *reason) noexcept
{
    if (reason)
        reason[0] = '\0';
    if (!path) {
        say(reason, "%s", "no font file named");
        return nullptr;
    }
    try {
        std::vector<unsigned char> bytes;
        if (!read_file(path, bytes, reason))
            return nullptr;
        if (bytes.empty()) {
            say(reason, "%s is empty", path);
            return nullptr;
        }
        return make_face(std::move(bytes), size, index, path, reason);
    } catch (...) {
        say(reason, "%s: out of memory", path);
        return nullptr;
    }
}

pelloFace *pelloFaceCreateFromMemory(const unsigned char *data, std::size_t n, int size, int index,
                                     char *reason) noexcept
{
    if (reason)
        reason[0] = '\0';
    try {
        if (!data || n == 0) {
            say(reason, "%s is empty", "the font data");
            return nullptr;
        }
        if (n > static_cast<std::size_t>(kMaxFileBytes)) {
            say(reason, "%s is larger than %ld MiB: not read", "the font data", kMaxFileBytes >> 20);
            return nullptr;
        }
        return make_face(std::vector<unsigned char>(data, data + n), size, index, "the font data", reason);
    } catch (...) {
        say(reason, "%s: out of memory", "the font data");
        return nullptr;
    }
}

void pelloFaceDestroy(pelloFace *face) noexcept
{
    if (!face)
        return;
    delete face->state;
    delete face;
}

void pelloImageText(pelloImage *im, pelloFace *face, int x, int y, const char *s, std::size_t n, int color,
                    double angle, int antialias, int *box) noexcept
{
    pello_settle(im);
    try {
        run(im, face, x, y, s, n, color, angle, antialias, box);
    } catch (...) {
        if (box)
            std::fill(box, box + 8, 0);
    }
}

void pelloFaceMeasure(pelloFace *face, const char *s, std::size_t n, double angle, int antialias,
                      int *box) noexcept
{
    pelloImageText(nullptr, face, 0, 0, s, n, 0, angle, antialias, box);
}
