// clip_p.h - internal to the engine: the rectangle that painting may change.
//
// An image paints only inside its clip rectangle (pelloImageSetClip; none set
// means the whole image). pelloImageSetPixel tests every point against it;
// the fast paths that write pixels directly take their bounds from
// pello_paint_box instead of the image's size.
#ifndef PELLO_ENGINE_CLIP_P_H
#define PELLO_ENGINE_CLIP_P_H

#include "pello.h"

// Inclusive bounds; empty when x1 > x2 or y1 > y2.
struct pello_box {
    long long x1, y1, x2, y2;
};

inline pello_box pello_paint_box(const pelloImage *im) noexcept
{
    if (!im->clip)
        return {0, 0, static_cast<long long>(im->sx) - 1, static_cast<long long>(im->sy) - 1};
    return {im->clipX1, im->clipY1, im->clipX2, im->clipY2};
}

inline bool pello_in_clip(const pelloImage *im, int x, int y) noexcept
{
    return !im->clip || (x >= im->clipX1 && x <= im->clipX2 && y >= im->clipY1 && y <= im->clipY2);
}

// The fills confined to the clip rectangle (engine/clip.cpp); the fills call
// them when a clip rectangle is set, and they call the fills back.
void pello_clipped_fill(pelloImage *im, int x, int y, int color) noexcept;
void pello_clipped_fill_to_border(pelloImage *im, int x, int y, int border, int color) noexcept;

#endif
