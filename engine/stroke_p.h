// stroke_p.h - internal to the engine: the thick strokes of engine/stroke.cpp,
// which the outline primitives hand over to when the line width is above 1.
#ifndef PELLO_ENGINE_STROKE_P_H
#define PELLO_ENGINE_STROKE_P_H

#include "pello.h"

// The width the strokes use: the record's field, 1 when it is 1 or less.
inline int pello_line_width(const pelloImage *im) noexcept
{
    return im->lineWidth > 1 ? im->lineWidth : 1;
}

// Sets the line width to 1 for the life of the object and puts it back: for
// primitives that draw with pelloImageLine but are never stroked (the filled
// polygon's spans and edges).
class pello_thin_lines {
public:
    explicit pello_thin_lines(pelloImage *im) noexcept : im_(im), width_(im->lineWidth) { im->lineWidth = 1; }
    ~pello_thin_lines() { im_->lineWidth = width_; }
    pello_thin_lines(const pello_thin_lines &) = delete;
    pello_thin_lines &operator=(const pello_thin_lines &) = delete;

private:
    pelloImage *im_;
    int width_;
};

void pello_stroke_line(pelloImage *im, int x1, int y1, int x2, int y2, int color, bool dashed) noexcept;
void pello_stroke_rectangle(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept;
void pello_stroke_arc(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int color) noexcept;
// The band of a thick arc of width n (engine/shapes.cpp).
void pello_band_arc(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int n, int color) noexcept;
// closed: the polygon's edges (closing edge first, as pelloImagePolygon
// draws them); otherwise the polyline's.
void pello_stroke_path(pelloImage *im, const pelloPoint *points, int n, bool closed, int color) noexcept;

// The one-pixel lines of pelloImageLines in a palette index, all at once
// (engine/draw.cpp); false, having painted nothing, for any other colour or a
// line width above 1.
bool pello_plain_lines(pelloImage *im, const int *xy, int n, int color) noexcept;

#endif
