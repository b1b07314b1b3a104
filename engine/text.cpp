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
#include "pello.h"

#include <climits>
#include <cstddef>

namespace {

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

bool fits_int(long long v) noexcept
{
    return v >= INT_MIN && v <= INT_MAX;
}

void paint_glyph_pixel(pelloImage *im, long long px, long long py, int color) noexcept
{
    if (fits_int(px) && fits_int(py))
        pelloImageSetPixel(im, static_cast<int>(px), static_cast<int>(py), color);
}

// Glyph pixel (cx, cy) goes to (x + cx, y + cy).
void draw_across(pelloImage *im, pelloFontPtr f, long long x, long long y, int c,
                 int color) noexcept
{
    const unsigned char *glyph = glyph_of(f, c);
    if (!glyph)
        return;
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
    if (im)
        draw_across(im, f, x, y, c, color);
}

void pelloImageCharUp(pelloImage *im, pelloFontPtr f, int x, int y, int c, int color) noexcept
{
    if (im)
        draw_up(im, f, x, y, c, color);
}

// Every character advances by w, drawn or not: a code the font does not cover
// leaves a blank cell.
void pelloImageString(pelloImage *im, pelloFontPtr f, int x, int y, const char *s,
                      int color) noexcept
{
    if (!im || !f || !s || f->w <= 0)
        return;
    long long cx = x;
    for (; *s && cx <= INT_MAX; s++, cx += f->w)
        draw_across(im, f, cx, y, code_of(*s), color);
}

void pelloImageStringUp(pelloImage *im, pelloFontPtr f, int x, int y, const char *s,
                        int color) noexcept
{
    if (!im || !f || !s || f->w <= 0)
        return;
    long long cy = y;
    for (; *s && cy >= INT_MIN; s++, cy -= f->w)
        draw_up(im, f, x, cy, code_of(*s), color);
}
