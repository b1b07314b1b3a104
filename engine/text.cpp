// Text: characters and strings in the bitmap fonts, across or rotated up.
//
// A glyph is w x h bytes, rows top down, left pixel first; a non-zero byte is
// a set pixel. Every set pixel is painted through pelloImageSetPixel in a
// fixed order, which styled colours depend on because each painted pixel takes
// the next style entry:
//   across: glyph rows top down, within a row the columns left to right;
//   up:     glyph columns left to right, within a column the rows top down;
//   strings: the characters in string order.
// Unset pixels are left as they are, so text has no background.
//
// Coordinates are carried in 64-bit integers: a long string drawn near the
// edge of the int range walks its cells past INT_MAX (or below INT_MIN going
// up). Such pixels belong to no image; they are dropped without a call to
// pelloImageSetPixel, and a string stops at the first cell that lies wholly
// out of range.
//
// A palette index paints only the pixel itself and keeps no state, so for it
// the order cannot be seen: a cell is painted straight into the columns,
// column by column, over the part of it inside the paint box (the image or
// its clip rectangle), which are exactly the pixels pelloImageSetPixel would
// have kept.
#include "line_batch_p.h"
#include "clip_p.h"
#include "pello.h"
#include "colour_p.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace {

using pello_colour::fits_int;

// The bitmap of code c in font f, or nullptr when f does not cover c or is
// not a usable font (null, no data, or an empty cell).
const unsigned char *glyph_of(pelloFontPtr f, int c) noexcept
{
    if (!f || !f->data || f->w <= 0 || f->h <= 0)
        return nullptr;
    long long index = static_cast<long long>(c) - f->offset;
    if (index < 0 || index >= f->nchars)
        return nullptr;
    std::size_t cell = static_cast<std::size_t>(f->w) * static_cast<std::size_t>(f->h);
    return f->data + static_cast<std::size_t>(index) * cell;
}

void paint_glyph_pixel(pelloImage *im, long long px, long long py, int color) noexcept
{
    if (fits_int(px) && fits_int(py))
        pelloImageSetPixel(im, static_cast<int>(px), static_cast<int>(py), color);
}

bool is_palette_index(int color) noexcept
{
    return color != pelloStyled && color != pelloStyledBrushed && color != pelloBrushed &&
           color != pelloTiled;
}

// A cell of a palette index: glyph pixel (cx, cy) goes to
// (x + cx, y + cy) across, to (x + cy, y - cx) up.
void draw_plain(pelloImage *im, const unsigned char *glyph, int w, int h, long long x, long long y,
                bool up, int color) noexcept
{
    const pello_box box = pello_paint_box(im);
    if (im->sx <= 0 || im->sy <= 0 || box.x1 > box.x2 || box.y1 > box.y2)
        return;
    const auto value = static_cast<unsigned char>(color & 0xFF);
    // The cell's extent across the columns and down the rows of the image.
    const long long cols = up ? h : w;
    const long long rows = up ? w : h;
    const long long top = up ? y - (w - 1) : y;  // the image row of the cell's first row
    const long long i0 = std::max(0LL, box.x1 - x), i1 = std::min(cols - 1, box.x2 - x);
    const long long j0 = std::max(0LL, box.y1 - top), j1 = std::min(rows - 1, box.y2 - top);
    for (long long i = i0; i <= i1; i++) {
        unsigned char *column = im->pixels[x + i];
        for (long long j = j0; j <= j1; j++) {
            // Across: glyph (i, j); up: image row top + j is glyph column w - 1 - j of glyph row i.
            const std::size_t at = up ? static_cast<std::size_t>(i * w + (w - 1 - j))
                                      : static_cast<std::size_t>(j * w + i);
            // Without a branch, whose outcome follows the glyph's bits:
            // an unset pixel is written back as it is.
            const auto keep = static_cast<unsigned char>(glyph[at] ? 0 : 0xFF);
            unsigned char &pixel = column[top + j];
            pixel = static_cast<unsigned char>((pixel & keep) | (value & ~keep));
        }
    }
}

// Glyph pixel (cx, cy) goes to (x + cx, y + cy).
void draw_across(pelloImage *im, pelloFontPtr f, long long x, long long y, int c,
                 int color) noexcept
{
    const unsigned char *glyph = glyph_of(f, c);
    if (!glyph)
        return;
    if (is_palette_index(color))
        return draw_plain(im, glyph, f->w, f->h, x, y, false, color);
    for (int cy = 0; cy < f->h; cy++) {
        const unsigned char *row = glyph + static_cast<std::size_t>(cy) * f->w;
        for (int cx = 0; cx < f->w; cx++)
            if (row[cx])
                paint_glyph_pixel(im, x + cx, y + cy, color);
    }
}

// A quarter turn counter-clockwise: glyph pixel (cx, cy) goes to (x + cy, y - cx),
// so the glyph's top row becomes the cell's left column and its left column
// the cell's bottom row.
void draw_up(pelloImage *im, pelloFontPtr f, long long x, long long y, int c, int color) noexcept
{
    const unsigned char *glyph = glyph_of(f, c);
    if (!glyph)
        return;
    if (is_palette_index(color))
        return draw_plain(im, glyph, f->w, f->h, x, y, true, color);
    for (int cx = 0; cx < f->w; cx++)
        for (int cy = 0; cy < f->h; cy++)
            if (glyph[static_cast<std::size_t>(cy) * f->w + cx])
                paint_glyph_pixel(im, x + cy, y - cx, color);
}

// String bytes are character codes sign-extended from 8 bits, whatever the
// signedness of char: bytes 0x80-0xFF are the codes -128 to -1.
int code_of(char byte) noexcept
{
    return static_cast<signed char>(byte);
}

}  // namespace

void pelloImageChar(pelloImage *im, pelloFontPtr f, int x, int y, int c, int color) noexcept
{
    pello_settle(im);
    if (im)
        draw_across(im, f, x, y, c, color);
}

void pelloImageCharUp(pelloImage *im, pelloFontPtr f, int x, int y, int c, int color) noexcept
{
    pello_settle(im);
    if (im)
        draw_up(im, f, x, y, c, color);
}

// Every character advances by w, drawn or not: a code the font does not cover
// leaves a blank cell.
void pelloImageString(pelloImage *im, pelloFontPtr f, int x, int y, const char *s,
                      int color) noexcept
{
    pello_settle(im);
    if (!im || !f || !s || f->w <= 0)
        return;
    long long cx = x;
    for (; *s && cx <= INT_MAX; s++, cx += f->w)
        draw_across(im, f, cx, y, code_of(*s), color);
}

void pelloImageStringUp(pelloImage *im, pelloFontPtr f, int x, int y, const char *s,
                        int color) noexcept
{
    pello_settle(im);
    if (!im || !f || !s || f->w <= 0)
        return;
    long long cy = y;
    for (; *s && cy >= INT_MIN; s++, cy -= f->w)
        draw_up(im, f, x, cy, code_of(*s), color);
}
