// Paths: building them, and painting their coverage into the palette.
//
// A path keeps its subpaths as points only: lines are added as they come,
// and curves and arcs are cut into segments when they are added, the number
// of segments chosen for a distance of at most kTolerance (a twentieth of a
// pixel) between the segments and the curve: Wang's bound on the second
// differences for Bezier curves, the sagitta of the largest radius for
// arcs. Coordinates are pixels, so the cut holds at every size.
//
// Painting. fillPath hands the subpaths, each closed, to the rasteriser as
// one outline; strokePath first makes the outline of the stroke
// (engine/path_stroke.cpp). The rasteriser (engine/raster.cpp) reports runs
// of equal coverage in each column, once per pixel for the whole call; a
// run at full coverage is one memset, a partial one is blended pixel by
// pixel through engine/blend_p.h. The window is the clip rectangle (or the
// image). Brushed, tiled and styled colours take the aliased coverage and
// paint each pixel through pelloImageSetPixel, column after column and down
// each column, which applies the brush, the tile or the style (the brush
// may reach past the window).
#include "blend_p.h"
#include "clip_p.h"
#include "path_p.h"
#include "line_batch_p.h"
#include "pello.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

struct pelloPathState {
    std::vector<double> xy;  // points, x then y
    std::vector<pello_path::Subpath> subs;
};

namespace {

using pello_path::Subpath;

constexpr double kPi = 3.14159265358979323846;

bool is_finite(double v)
{
    return std::isfinite(v);
}

// Runs a builder step; memory running out marks the path failed.
template <class F>
void build(pelloPath *p, F &&f) noexcept
{
    if (!p || !p->state || p->failed)
        return;
    try {
        f(*p->state);
    } catch (const std::bad_alloc &) {
        p->failed = 1;
    }
}

void begin_at(pelloPath *p, pelloPathState &st, double x, double y)
{
    if (st.xy.capacity() == 0)
        st.xy.reserve(16);
    st.subs.push_back({st.xy.size() / 2, 1, false});
    st.xy.push_back(x);
    st.xy.push_back(y);
    p->x = x, p->y = y, p->current = 1;
    p->subpaths++;
}

// A point of the current subpath, starting one after a close or without one.
void point_to(pelloPath *p, pelloPathState &st, double x, double y)
{
    if (!p->current) {
        begin_at(p, st, x, y);
        return;
    }
    if (st.subs.empty() || st.subs.back().closed)
        begin_at(p, st, p->x, p->y);
    st.xy.push_back(x);
    st.xy.push_back(y);
    st.subs.back().count++;
    p->x = x, p->y = y;
}

// The span of an arc from s to e degrees as pelloImageArc walks it: e raised
// by whole turns to at or past s, at most one turn.
double arc_span(double s, double e)
{
    double span = e - s;
    if (span < 0)
        span += 360 * std::ceil(-span / 360);
    return std::min(span, 360.0);
}

// Points along the arc (a, b the semi-axes) from s for span degrees,
// excluding the first point when skip_first.
template <class F>
void arc_points(double cx, double cy, double a, double b, double s, double span, F &&out)
{
    int n = pello_path::arc_segments(std::max(std::fabs(a), std::fabs(b)), span * kPi / 180);
    double t0 = s * kPi / 180, dt = span * kPi / 180 / n;
    for (int i = 0; i <= n; i++) {
        double t = t0 + dt * i;
        out(cx + a * std::cos(t), cy + b * std::sin(t));
    }
}

void close_current(pelloPath *p, pelloPathState &st)
{
    if (st.subs.empty() || st.subs.back().closed || !p->current)
        return;
    Subpath &sp = st.subs.back();
    sp.closed = true;
    p->x = st.xy[2 * sp.first];
    p->y = st.xy[2 * sp.first + 1];
}

}  // namespace

namespace {

// A path and its points in one block.
struct PathBlock : pelloPath {
    pelloPathState points;
};

}  // namespace

pelloPath *pelloPathCreate() noexcept
{
    PathBlock *b = new (std::nothrow) PathBlock{};
    if (!b)
        return nullptr;
    b->state = &b->points;
    return b;
}

void pelloPathDestroy(pelloPath *path) noexcept
{
    delete static_cast<PathBlock *>(path);
}

void pelloPathMoveTo(pelloPath *path, double x, double y) noexcept
{
    if (!is_finite(x) || !is_finite(y))
        return;
    build(path, [&](pelloPathState &st) {
        // A subpath of one point left behind by another moveTo stays: a
        // round or square cap draws it as a dot.
        begin_at(path, st, x, y);
    });
}

void pelloPathLineTo(pelloPath *path, double x, double y) noexcept
{
    if (!is_finite(x) || !is_finite(y))
        return;
    build(path, [&](pelloPathState &st) { point_to(path, st, x, y); });
}

void pelloPathCurveTo(pelloPath *path, double x1, double y1, double x2, double y2, double x,
                      double y) noexcept
{
    if (!is_finite(x1) || !is_finite(y1) || !is_finite(x2) || !is_finite(y2) || !is_finite(x) || !is_finite(y))
        return;
    build(path, [&](pelloPathState &st) {
        if (!path->current)
            point_to(path, st, x1, y1);
        double x0 = path->x, y0 = path->y;
        double ddx = std::max(std::fabs(x0 - 2 * x1 + x2), std::fabs(x1 - 2 * x2 + x));
        double ddy = std::max(std::fabs(y0 - 2 * y1 + y2), std::fabs(y1 - 2 * y2 + y));
        double m = std::hypot(ddx, ddy);
        double nd = std::ceil(std::sqrt(0.75 * m / pello_path::kTolerance));
        int n = nd < 1 ? 1 : nd > pello_path::kMaxSegments ? pello_path::kMaxSegments : int(nd);
        for (int i = 1; i <= n; i++) {
            double t = double(i) / n, u = 1 - t;
            double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            if (i == n)
                point_to(path, st, x, y);
            else
                point_to(path, st, a * x0 + b * x1 + c * x2 + d * x, a * y0 + b * y1 + c * y2 + d * y);
        }
    });
}

void pelloPathQuadTo(pelloPath *path, double x1, double y1, double x, double y) noexcept
{
    if (!is_finite(x1) || !is_finite(y1) || !is_finite(x) || !is_finite(y))
        return;
    build(path, [&](pelloPathState &st) {
        if (!path->current)
            point_to(path, st, x1, y1);
        double x0 = path->x, y0 = path->y;
        double m = std::hypot(x0 - 2 * x1 + x, y0 - 2 * y1 + y);
        double nd = std::ceil(std::sqrt(0.25 * m / pello_path::kTolerance));
        int n = nd < 1 ? 1 : nd > pello_path::kMaxSegments ? pello_path::kMaxSegments : int(nd);
        for (int i = 1; i <= n; i++) {
            double t = double(i) / n, u = 1 - t;
            if (i == n)
                point_to(path, st, x, y);
            else
                point_to(path, st, u * u * x0 + 2 * u * t * x1 + t * t * x, u * u * y0 + 2 * u * t * y1 + t * t * y);
        }
    });
}

void pelloPathArc(pelloPath *path, double cx, double cy, double w, double h, double s, double e) noexcept
{
    if (!is_finite(cx) || !is_finite(cy) || !is_finite(w) || !is_finite(h) || !is_finite(s) || !is_finite(e))
        return;
    build(path, [&](pelloPathState &st) {
        arc_points(cx, cy, w / 2, h / 2, s, arc_span(s, e), [&](double x, double y) { point_to(path, st, x, y); });
    });
}

void pelloPathEllipse(pelloPath *path, double cx, double cy, double w, double h) noexcept
{
    if (!is_finite(cx) || !is_finite(cy) || !is_finite(w) || !is_finite(h))
        return;
    build(path, [&](pelloPathState &st) {
        bool first = true;
        arc_points(cx, cy, w / 2, h / 2, 0, 360, [&](double x, double y) {
            if (first)
                begin_at(path, st, x, y);
            else
                point_to(path, st, x, y);
            first = false;
        });
        close_current(path, st);
    });
}

void pelloPathRoundedRectangle(pelloPath *path, double x1, double y1, double x2, double y2, double r) noexcept
{
    if (!is_finite(x1) || !is_finite(y1) || !is_finite(x2) || !is_finite(y2) || !is_finite(r))
        return;
    build(path, [&](pelloPathState &st) {
        double l = std::min(x1, x2), rt = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
        r = std::clamp(r, 0.0, std::min(rt - l, b - t) / 2);
        bool first = true;
        auto out = [&](double x, double y) {
            if (first)
                begin_at(path, st, x, y);
            else
                point_to(path, st, x, y);
            first = false;
        };
        if (r <= 0) {
            out(l, t), out(rt, t), out(rt, b), out(l, b);
        } else {
            // Clockwise on the screen from the top edge's left end.
            arc_points(rt - r, t + r, r, r, 270, 90, out);
            arc_points(rt - r, b - r, r, r, 0, 90, out);
            arc_points(l + r, b - r, r, r, 90, 90, out);
            arc_points(l + r, t + r, r, r, 180, 90, out);
        }
        close_current(path, st);
    });
}

void pelloPathClose(pelloPath *path) noexcept
{
    build(path, [&](pelloPathState &st) { close_current(path, st); });
}

void pelloFillOptionsInit(pelloFillOptions *o) noexcept
{
    if (o)
        *o = {pelloRuleNonzero, 1};
}

void pelloStrokeOptionsInit(pelloStrokeOptions *o) noexcept
{
    if (o)
        *o = {1.0, pelloJoinMiter, pelloCapButt, 10.0, nullptr, 0, 0.0, 1};
}

// ---- painting ---------------------------------------------------------------

namespace {

bool is_special(int color)
{
    return color == pelloStyled || color == pelloBrushed || color == pelloStyledBrushed || color == pelloTiled;
}

// The buffers of one thread's calls, kept between them: the rasteriser's
// cells, the outline, and the memo of blended colours.
struct Scratch {
    pello_path::Raster raster;
    pello_path::Outline outline;
    pello_blend::PathMemo memo;
};

Scratch &scratch()
{
    thread_local Scratch s;
    return s;
}

// Not specialised for the one Scratch it is given: the compiler would then
// recompute the thread's block address inside the rasteriser's loops.
[[gnu::noipa]] void paint(pelloImage *im, Scratch &sc, const pello_path::OutlineView &o, int color, bool evenodd,
                          bool antialias, bool thin, const pello_box &box, long long band0, long long band1)
{
    using pello_path::Span;
    if (is_special(color)) {
        // The brush, the tile or the style decides each pixel's colour.
        sc.raster.run(o, 0, 0, im->sx - 1LL, im->sy - 1LL, evenodd, true, thin, [&](const Span &sp) {
            for (int k = sp.from; k <= sp.to; k++)
                pelloImageSetPixel(im, sp.across ? k : sp.line, sp.across ? sp.line : k, color);
        });
        return;
    }
    const unsigned char value = static_cast<unsigned char>(color & 0xFF);
    unsigned char **px = im->pixels;
    if (!antialias) {
        sc.raster.run(o, box.x1, box.y1, box.x2, box.y2, evenodd, true, thin, [&](const Span &sp) {
            if (!sp.across)
                std::memset(px[sp.line] + sp.from, value, std::size_t(sp.to - sp.from + 1));
            else
                for (int x = sp.from; x <= sp.to; x++)
                    px[x][sp.line] = value;
        }, band0, band1);
        return;
    }
    pello_blend::PathBlender blend(im, color, sc.memo);
    // The memo's answers for this colour and the columns held by value: the
    // byte stores below could otherwise be taken to change them.
    const unsigned char *const memo = blend.answer;
    auto mixed = [&blend, memo](unsigned char cur, int level) __attribute__((always_inline)) {
        const unsigned char m = memo[pello_blend::PathBlender::slot(cur, level)];
        return m != 0 ? static_cast<unsigned char>(m - 1) : blend.find(cur, level);
    };
    auto painter = [px, value, mixed](const Span &sp) __attribute__((always_inline)) {
        if (sp.from == sp.to) {
            unsigned char &p = sp.across ? px[sp.from][sp.line] : px[sp.line][sp.from];
            p = sp.level >= pello_path::kLevels ? value : mixed(p, sp.level);
            return;
        }
        if (sp.across) {
            for (int x = sp.from; x <= sp.to; x++) {
                unsigned char &p = px[x][sp.line];
                p = sp.level >= pello_path::kLevels ? value : mixed(p, sp.level);
            }
            return;
        }
        unsigned char *col = px[sp.line];
        if (sp.level >= pello_path::kLevels) {
            std::memset(col + sp.from, value, std::size_t(sp.to - sp.from + 1));
            return;
        }
        for (int y = sp.from; y <= sp.to; y++)
            col[y] = mixed(col[y], sp.level);
    };
    sc.raster.run(o, box.x1, box.y1, box.x2, box.y2, evenodd, false, thin, painter, band0, band1);
    blend.done(sc.memo);
}

// The outline a fill covers: every subpath of three points or more, closed.
void fill_outline(const pelloPath *path, pello_path::Outline &out)
{
    out.clear();
    const pelloPathState &st = *path->state;
    for (const Subpath &sp : st.subs) {
        if (sp.count < 3)
            continue;  // a point or a line encloses nothing
        out.xy.insert(out.xy.end(), st.xy.begin() + std::ptrdiff_t(2 * sp.first),
                      st.xy.begin() + std::ptrdiff_t(2 * (sp.first + sp.count)));
        out.end_contour();
    }
}

bool drawable(const pelloImage *im, const pelloPath *path)
{
    return im && path && path->state && !path->failed && im->sx > 0 && im->sy > 0 && !path->state->subs.empty();
}

}  // namespace

void pello_path::paint_outline(pelloImage *im, const OutlineView &o, int color, bool evenodd, bool antialias,
                               bool thin, const pello_box &box, long long band0, long long band1)
{
    paint(im, scratch(), o, color, evenodd, antialias, thin, box, band0, band1);
}

// ---- the calls ----------------------------------------------------------------

namespace {

// A call's outline, made in the thread's scratch and handed to
// draw(scratch, evenodd, antialias, thin); nothing for a path that draws
// nothing. Memory running out draws nothing.
template <class Draw>
void fill_call(const pelloImage *im, const pelloPath *path, const pelloFillOptions *options, Draw &&draw) noexcept
{
    if (!drawable(im, path))
        return;
    pelloFillOptions o;
    pelloFillOptionsInit(&o);
    if (options)
        o = *options;
    try {
        Scratch &sc = scratch();
        fill_outline(path, sc.outline);
        draw(sc, o.rule == pelloRuleEvenOdd, o.antialias != 0, false);
    } catch (const std::bad_alloc &) {
    }
}

template <class Draw>
void stroke_call(const pelloImage *im, const pelloPath *path, const pelloStrokeOptions *options, Draw &&draw) noexcept
{
    if (!drawable(im, path))
        return;
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    if (options)
        o = *options;
    if (!(o.width > 0) || !std::isfinite(o.width))
        return;
    try {
        Scratch &sc = scratch();
        sc.outline.clear();
        pello_path::stroke_outline(path->state->xy, path->state->subs, o, sc.outline);
        draw(sc, false, o.antialias != 0, true);
    } catch (const std::bad_alloc &) {
    }
}

// Painting the outline at once, after what the image has pending.
auto at_once(pelloImage *im, int color)
{
    pello_settle(im);
    return [im, color](Scratch &sc, bool evenodd, bool antialias, bool thin) {
        paint(im, sc, pello_path::view_of(sc.outline), color, evenodd, antialias, thin, pello_paint_box(im),
              pello_path::Raster::kWholeBand0, pello_path::Raster::kWholeBand1);
    };
}

// Handing it to the image's pending paths (engine/path_batch.cpp), which
// paint it now or later as painting at once would have.
auto later(pelloImage *im, int color)
{
    return [im, color](Scratch &sc, bool evenodd, bool antialias, bool thin) {
        pello_path_later(im, sc.outline, color, evenodd, antialias, thin);
    };
}

}  // namespace

void pelloImageFillPath(pelloImage *im, const pelloPath *path, int color, const pelloFillOptions *options) noexcept
{
    fill_call(im, path, options, at_once(im, color));
}

void pelloImageStrokePath(pelloImage *im, const pelloPath *path, int color, const pelloStrokeOptions *options) noexcept
{
    stroke_call(im, path, options, at_once(im, color));
}

void pelloImageFillPathLater(pelloImage *im, const pelloPath *path, int color,
                             const pelloFillOptions *options) noexcept
{
    fill_call(im, path, options, later(im, color));
}

void pelloImageStrokePathLater(pelloImage *im, const pelloPath *path, int color,
                               const pelloStrokeOptions *options) noexcept
{
    stroke_call(im, path, options, later(im, color));
}
