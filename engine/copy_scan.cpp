// The copies in the order of their definition, the reference every faster way
// of copying gives the outcome of.
//
// The copies scan the source rectangle row by row, left to right, reading each
// pixel through the source (0 outside it) and painting each through
// pelloImageSetPixel, so a copy within one image sees the pixels it has already
// written. The first time a source index occurs (and is not the source's
// transparent index) it is matched into the destination's palette, so new
// colours are allocated in the order their indices first appear. A resized
// copy stretches or shrinks by whole source columns and rows, each repeated
// as many times as its count says (count_sequence).
//
// The rectangles may reach far outside both images. Only two things there can
// be observed: the matching of index 0 (what every read outside the source
// gives) and the pixels that land inside the destination. So the scan treats
// each run of reads outside the source as one read of index 0, paints only
// the part of each run and each row that lands inside the destination, and
// passes over rows that can do neither. The outcome, palette included, is that
// of visiting every pixel in turn; the work follows the two images' sizes, not
// the rectangles'. Positions are computed in 64 bits.
#include "copy_p.h"
#include "palette_match.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

namespace pello_copy {

namespace {

// The per-call map from source indices to destination indices.
class color_map {
public:
    color_map(pelloImage *dst, const pelloImage *src) : dst_(dst), src_(src) { index_.fill(-1); }

    bool matched(int c) const { return index_[c] >= 0; }

    // The destination index for source index c (0-255), matched on first use.
    int map(int c)
    {
        if (index_[c] < 0)
            index_[c] = dst_ == src_ ? c
                                     : pello_match_color(dst_, src_->red[c], src_->green[c],
                                                         src_->blue[c]);
        return index_[c];
    }

private:
    pelloImage *dst_;
    const pelloImage *src_;
    std::array<int, pelloMaxColors> index_;
};

// Paints destination columns [from, to) of row y (inside the image) with v,
// as far as they lie inside the image.
void paint_span(pelloImage *dst, i64 from, i64 to, int y, int v)
{
    i64 lo = std::max<i64>(from, 0);
    i64 hi = std::min<i64>(to, dst->sx);
    for (i64 x = lo; x < hi; ++x)
        pelloImageSetPixel(dst, static_cast<int>(x), y, v);
}

// A run of source pixels that all read as index 0: matches 0 (unless it is
// transparent) and paints destination columns [from, to) of row y with it;
// paint false: matching only.
void zero_run(color_map &colors, pelloImage *dst, const pelloImage *src, i64 from, i64 to,
                  bool paint, i64 y)
{
    if (from >= to || src->transparent == 0)
        return;
    int v = colors.map(0);
    if (paint)
        paint_span(dst, from, to, static_cast<int>(y), v);
}

// The columns of a resized copy, split where they cross the source's edges:
// source columns left of the source, inside it and right of it. The counts
// are kept for the inside only; each outside part reads as one run of
// index 0. Positions are destination columns.
struct resized_columns {
    std::vector<int> inside;  // counts of the source columns inside the source
    i64 first_in;     // source column of inside[0]
    i64 start;        // destination column where the left part begins
    i64 start_in;     // ... where the inside part begins
    i64 start_right;  // ... where the right part begins
    i64 end;          // ... just past the last painted column
};

// Counts the srcW columns from srcX. Right of the source the counting stops
// once the part is known to paint and reaches past the destination: what
// follows could change nothing.
void count_columns(resized_columns &cols, const pelloImage *dst, const pelloImage *src,
                   int dstX, int srcX, int dstW, int srcW)
{
    count_sequence counts(dstW, srcW);
    const i64 left = clamp64(-static_cast<i64>(srcX), 0, srcW);          // columns left of it
    const i64 right_from = clamp64(extent(src->sx) - srcX, left, srcW);  // first column right of it
    cols.first_in = srcX + left;
    cols.start = dstX;
    i64 at = cols.start;
    for (i64 i = 0; i < left; ++i)
        at += counts.next();
    cols.start_in = at;
    cols.inside.resize(static_cast<std::size_t>(right_from - left));
    for (int &k : cols.inside) {
        k = counts.next();
        at += k;
    }
    cols.start_right = at;
    for (i64 i = right_from; i < srcW; ++i) {
        at += counts.next();
        if (at > cols.start_right && at >= dst->sx)
            break;
    }
    cols.end = at;
}

// One pass over source row y. paint: paint destination row ty; otherwise only
// match the colours the pass meets.
void resized_row(color_map &colors, pelloImage *dst, const pelloImage *src,
                 const resized_columns &cols, i64 y, bool paint, int ty)
{
    if (y < 0 || y >= extent(src->sy)) {
        zero_run(colors, dst, src, cols.start, cols.end, paint, ty);
        return;
    }
    zero_run(colors, dst, src, cols.start, cols.start_in, paint, ty);
    i64 at = cols.start_in;
    i64 x = cols.first_in;
    for (int k : cols.inside) {
        if (k != 0) {
            int c = src->pixels[x][y];
            if (c != src->transparent) {
                int v = colors.map(c);
                if (paint)
                    paint_span(dst, at, at + k, ty, v);
            }
            at += k;
        }
        ++x;
    }
    zero_run(colors, dst, src, cols.start_right, cols.end, paint, ty);
}

}  // namespace

// The copy in the order of its definition: row by row, each pixel read,
// matched and painted in turn. w and h are above 0.
void copy_in_scan_order(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                        int srcY, int w, int h)
{
    color_map colors(dst, src);
    const i64 src_w = extent(src->sx);
    const i64 src_h = extent(src->sy);
    const i64 dx = static_cast<i64>(dstX) - srcX;  // destination = source + (dx, dy)
    const i64 dy = static_cast<i64>(dstY) - srcY;
    const i64 x0 = srcX;
    const i64 x1 = x0 + w;  // source columns [x0, x1)
    const i64 y0 = srcY;
    const i64 y1 = y0 + h;  // source rows [y0, y1)
    // Source columns that lie inside the source: [in0, in1).
    const i64 in0 = clamp64(0, x0, x1);
    const i64 in1 = clamp64(src_w, in0, x1);
    // Source rows that land inside the destination: [land0, land1).
    const i64 land0 = -dy;
    const i64 land1 = extent(dst->sy) - dy;

    for (i64 y = y0; y < y1;) {
        const bool reads_source = y >= 0 && y < src_h;
        const bool lands = y >= land0 && y < land1;
        if (!reads_source && !lands) {
            // Nothing is painted and every read is 0 until the next row that
            // reads the source or lands in the destination.
            if (dst != src)
                zero_run(colors, dst, src, x0, x1, false, 0);
            i64 next = y1;
            if (y < 0 && src_h > 0)
                next = std::min<i64>(next, 0);
            if (y < land0 && land0 < land1)
                next = std::min(next, land0);
            y = next;
            continue;
        }
        if (!lands && dst == src) {
            ++y;  // matching within one image changes nothing
            continue;
        }
        const int ty = lands ? static_cast<int>(y + dy) : 0;
        if (!reads_source) {
            zero_run(colors, dst, src, x0 + dx, x1 + dx, lands, ty);
            ++y;
            continue;
        }
        zero_run(colors, dst, src, x0 + dx, in0 + dx, lands, ty);
        const unsigned char *const *columns = src->pixels;
        for (i64 x = in0; x < in1; ++x) {
            int c = columns[x][y];
            if (c == src->transparent)
                continue;
            int v = colors.map(c);
            i64 tx = x + dx;
            if (lands && tx >= 0 && tx < dst->sx)
                pelloImageSetPixel(dst, static_cast<int>(tx), ty, v);
        }
        zero_run(colors, dst, src, in1 + dx, x1 + dx, lands, ty);
        ++y;
    }
}


// The resized copy in the order of its definition. Every size is above 0.
void copy_resized_in_scan_order(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                                int srcY, int dstW, int dstH, int srcW, int srcH)
{
    resized_columns cols;
    try {
        count_columns(cols, dst, src, dstX, srcX, dstW, srcW);
    } catch (const std::bad_alloc &) {
        return;  // no room for the counts: nothing is painted
    }
    if (cols.end == cols.start)
        return;  // every column is dropped: nothing is read

    color_map colors(dst, src);
    count_sequence row_counts(dstH, srcH);
    const i64 src_h = extent(src->sy);
    const i64 dst_h = extent(dst->sy);
    i64 ty = dstY;  // destination row of the next repetition
    for (i64 y = srcY; y < static_cast<i64>(srcY) + srcH; ++y) {
        // Below the source and the destination, rows read index 0 and paint
        // nothing: once 0 needs no matching, nothing is left to do.
        if (y >= src_h && ty >= dst_h &&
            (dst == src || src->transparent == 0 || colors.matched(0)))
            break;
        const int k = row_counts.next();
        if (k == 0)
            continue;
        // Repetitions [first, last) of this row land inside the destination.
        const i64 first = clamp64(-ty, 0, k);
        const i64 last = clamp64(dst_h - ty, first, k);
        // Repetitions that land outside paint nothing, and read what the
        // repetitions that land read (painting another image leaves the source
        // as it is), so only when none lands does one pass match the colours.
        if (dst != src && first == last)
            resized_row(colors, dst, src, cols, y, false, 0);
        for (i64 r = first; r < last; ++r)
            resized_row(colors, dst, src, cols, y, true, static_cast<int>(ty + r));
        ty += k;
    }
}

}  // namespace pello_copy
