// Pixel painting: plain colours, brushes, tiles and styles.
#include "clip_p.h"
#include "line_batch_p.h"
#include "palette_match.h"
#include "pello.h"

#include <new>

static void paint_brushed(pelloImage *im, int x, int y) noexcept
{
    const pelloImage *brush = im->brush;
    if (!brush)
        return;
    // The stamp's corner, in 64 bits: near the ends of the int range the
    // brush reaches past them, and such points lie outside any image.
    long long x0 = static_cast<long long>(x) - brush->sx / 2;
    long long y0 = static_cast<long long>(y) - brush->sy / 2;
    for (int by = 0; by < brush->sy; by++) {
        long long py = y0 + by;
        for (int bx = 0; bx < brush->sx; bx++) {
            int p = pelloImageGetPixel(brush, bx, by);
            if (p == brush->transparent)
                continue;
            long long px = x0 + bx;
            if (px >= 0 && px < im->sx && py >= 0 && py < im->sy)
                pelloImageSetPixel(im, static_cast<int>(px), static_cast<int>(py), im->brushColorMap[p]);
        }
    }
}

static void paint_tiled(pelloImage *im, int x, int y) noexcept
{
    const pelloImage *tile = im->tile;
    // A tile with no pixel in it has nothing to lay down.
    if (!tile || tile->sx <= 0 || tile->sy <= 0)
        return;
    int p = pelloImageGetPixel(tile, x % tile->sx, y % tile->sy);
    if (p != tile->transparent)
        pelloImageSetPixel(im, x, y, im->tileColorMap[p]);
}

// Takes the next style entry and advances the position, wrapping at the end.
static int next_style_entry(pelloImage *im) noexcept
{
    int entry = im->style[im->stylePos++];
    im->stylePos %= im->styleLength;
    return entry;
}

void pelloImageSetPixel(pelloImage *im, int x, int y, int color) noexcept
{
    pello_settle(im);
    switch (color) {
    case pelloStyled: {
        if (!im->style)
            return;
        int entry = next_style_entry(im);
        // An entry that is itself a styled colour would take further entries
        // for the same point (and, were every entry such, never stop), so it
        // paints nothing.
        if (entry != pelloTransparent && entry != pelloStyled && entry != pelloStyledBrushed)
            pelloImageSetPixel(im, x, y, entry);
        return;
    }
    case pelloStyledBrushed: {
        if (!im->style)
            return;
        int entry = next_style_entry(im);
        if (entry != pelloTransparent && entry != 0)
            paint_brushed(im, x, y);
        return;
    }
    case pelloBrushed:
        paint_brushed(im, x, y);
        return;
    case pelloTiled:
        paint_tiled(im, x, y);
        return;
    default:
        if (pelloImageBoundsSafe(im, x, y) && pello_in_clip(im, x, y))
            im->pixels[x][y] = static_cast<unsigned char>(color & 0xFF);
        return;
    }
}

// Maps every slot of other (freed ones included) into im's palette.
static void build_color_map(pelloImage *im, const pelloImage *other, int *map) noexcept
{
    for (int i = 0; i < other->colorsTotal; i++)
        map[i] = pello_match_color(im, other->red[i], other->green[i], other->blue[i]);
}

void pelloImageSetBrush(pelloImage *im, pelloImage *brush) noexcept
{
    im->brush = brush;
    if (brush) {
        pello_line_batch_lend(brush);
        build_color_map(im, brush, im->brushColorMap);
    }
}

void pelloImageSetTile(pelloImage *im, pelloImage *tile) noexcept
{
    im->tile = tile;
    if (tile) {
        pello_line_batch_lend(tile);
        build_color_map(im, tile, im->tileColorMap);
    }
}

void pelloImageSetStyle(pelloImage *im, const int *style, int count) noexcept
{
    // No entries would leave the styled colours a sequence of nothing to
    // cycle through; the current style stays instead. So it does when the
    // copy cannot be had.
    if (count <= 0)
        return;
    int *copy = new (std::nothrow) int[static_cast<unsigned>(count)];
    if (!copy)
        return;
    for (int i = 0; i < count; i++)
        copy[i] = style[i];
    delete[] im->style;
    im->style = copy;
    im->styleLength = count;
    im->stylePos = 0;
}
