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

// The rectangle of points where painting a stroke or shape point with color
// can change the image: the paint box widened by the brush's reach for the
// stamping colours; the styled colours take their entries wherever the image
// is, clip rectangle or not, so that clipping changes nothing inside it.
// False when no point can change the image.
inline bool pello_shape_reach(const pelloImage *im, int color, pello_box &reach) noexcept
{
    if (im->sx <= 0 || im->sy <= 0)
        return false;
    long long l = 0, r = 0, u = 0, d = 0;
    const bool stamps = color == pelloBrushed || color == pelloStyledBrushed || color == pelloStyled;
    if (stamps && im->brush && im->brush->sx > 0 && im->brush->sy > 0) {
        l = im->brush->sx / 2;
        u = im->brush->sy / 2;
        r = im->brush->sx - 1 - l;
        d = im->brush->sy - 1 - u;
    }
    const bool styled = color == pelloStyled || color == pelloStyledBrushed;
    const pello_box box = styled ? pello_box{0, 0, static_cast<long long>(im->sx) - 1, static_cast<long long>(im->sy) - 1}
                                 : pello_paint_box(im);
    reach = {box.x1 - r, box.y1 - d, box.x2 + l, box.y2 + u};
    return box.x1 <= box.x2 && box.y1 <= box.y2;
}

// The fills confined to the clip rectangle (engine/clip.cpp); the fills call
// them when a clip rectangle is set, and they call the fills back.
void pello_clipped_fill(pelloImage *im, int x, int y, int color) noexcept;
void pello_clipped_fill_to_border(pelloImage *im, int x, int y, int border, int color) noexcept;

#endif
