// Copies between images: pelloImageCopy at the same size, pelloImageCopyResized
// stretching or shrinking by whole source columns and rows.
//
// Each copy has the outcome of one algorithm, the scan in the order of its
// definition (copy_scan.cpp): row by row, left to right, each pixel read
// through the source (0 outside it), matched into the destination's palette
// the first time its index occurs, and painted through pelloImageSetPixel.
// The pixels, the palette and the order of its new colours are those.
//
// Between two different images with no clip rectangle, the same outcome is
// usually reached faster, column by column, from a plan of each direction:
// the column pass (copy_columns.cpp, its plans in copy_plan.cpp). It gives up
// on the first colour with no exact match in the destination, which only the
// scan's order may allocate; then the colours are matched in that order
// without the scan where the copy allows it (copy_first_seen.cpp), and the
// column pass runs again; and where that cannot be done, or gives up too, the
// scan runs from the start, painting every pixel the column pass painted with
// the same value. copy_p.h says which file holds what.
#include "copy_p.h"
#include "line_batch_p.h"
#include "pello.h"

#include <algorithm>
#include <cstdint>
#include <new>

int pello_copy_gather_in_use()
{
#ifdef PELLO_COPY_SHUFFLE
    static const int most = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")
                                ? pello_gather_vbmi
                                : __builtin_cpu_supports("ssse3") ? pello_gather_ssse3 : pello_gather_bytes;
    return std::clamp(pello_tuning.copy_gather, static_cast<int>(pello_gather_bytes), most);
#else
    return pello_gather_bytes;
#endif
}

using namespace pello_copy;

void pelloImageCopy(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX, int srcY,
                    int w, int h) noexcept
{
    pello_settle(dst);
    pello_settle(src);
    if (!dst || !src || w <= 0 || h <= 0)
        return;
    if (dst != src && !dst->clip) {  // with a clip rectangle, the scan (it paints through it)
        try {
            axis_plan cols, rows;
            plan_copy(cols, srcX, w, static_cast<i64>(dstX) - srcX, extent(src->sx), extent(dst->sx));
            plan_copy(rows, srcY, h, static_cast<i64>(dstY) - srcY, extent(src->sy), extent(dst->sy));
            if (dst->colorsTotal > 0 && copy_by_columns(dst, src, cols, rows))
                return;
            if (copy_in_first_seen_order(dst, src, cols, rows))
                return;
        } catch (const std::bad_alloc &) {
            // No room for the plan: the scan needs none.
        }
    }
    copy_in_scan_order(dst, src, dstX, dstY, srcX, srcY, w, h);
}

void pelloImageCopyResized(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                           int srcY, int dstW, int dstH, int srcW, int srcH) noexcept
{
    pello_settle(dst);
    pello_settle(src);
    if (!dst || !src || dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0)
        return;
    // Planning takes one count per source column and row. For rectangles of
    // many millions of them, far larger than any picture, the counting is the
    // work, and the scan that follows a column pass that gives up would count
    // them all again, so the scan does it alone.
    if (dst != src && !dst->clip && static_cast<i64>(srcW) + srcH <= longest_planned) {
        try {
            // The plans kept from an earlier copy, used in place, or made now
            // (and kept, unless they are large).
            axis_plan made_cols, made_rows;
            const resized_plan plan =
                plan_resized_copy(dst, src, dstX, dstY, srcX, srcY, dstW, dstH, srcW, srcH, made_cols, made_rows);
            axis_plan *cols = plan.cols;
            axis_plan *rows = plan.rows;
            // Into a palette with no colours (a new image) the first column
            // pass could only give up on the first colour it reads.
            if (dst->colorsTotal > 0 && copy_by_columns(dst, src, *cols, *rows))
                return;
            if (copy_in_first_seen_order(dst, src, *cols, *rows))
                return;
        } catch (const std::bad_alloc &) {
            // No room for the plan: the scan takes less.
        }
    }
    copy_resized_in_scan_order(dst, src, dstX, dstY, srcX, srcY, dstW, dstH, srcW, srcH);
}
