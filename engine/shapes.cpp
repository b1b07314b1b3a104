// Filled ellipses, pie slices and chords.
//
// All three are sets of pixels decided by exact integer tests, relative to
// the centre (cx, cy), with a = |w / 2| and b = |h / 2| (the half sizes that
// pelloImageArc takes, rounded toward zero):
//
//  * The ellipse E: the pixels (cx + dx, cy + dy) with
//    b^2 dx^2 + a^2 dy^2 <= a^2 b^2, that is every pixel whose centre lies
//    inside or on the ellipse through the arc's extreme points. When a or b
//    is 0 the ellipse is the segment from -a to a (or -b to b) through the
//    centre.
//  * A pie slice from s to e: the pixels of E whose direction from the centre
//    lies at an angle in [s, e), measured as pelloImageArc measures it
//    (clockwise on the screen, from the +x axis, on the ellipse's own scale:
//    the point at angle t is (a cos t, b sin t)). The boundary directions are
//    those of the arc tables, so the ray of angle t points at the arc's point
//    for t. Angles wrap as the arc's do; a span of 360 degrees or more is the
//    whole ellipse, a span of 0 is nothing. The half-open range makes the
//    slices of consecutive angles disjoint, and the slices of a full turn
//    (0-90, 90-200, 200-360, say) tile E exactly. The centre pixel has no
//    direction: it belongs to the slice that holds angle 0.
//  * A chord from s to e: the pixels of E on the arc's side of the line
//    through the arc's end points (the points pelloImageArc starts and ends
//    at), the line itself included.
//
// Painting order. A palette index is written column by column, a run of
// bytes at a time (the order cannot be seen). Every other colour is painted
// through pelloImageSetPixel row by row, top to bottom, each row left to
// right, as pelloImageFilledRectangle paints. Only the pixels where painting
// can change the image are visited (inside the image, or its clip rectangle,
// or within a brush's reach of them). A styled shape takes one style entry
// per pixel inside the image (or within a brush's reach of it), clip
// rectangle or not, so that clipping changes nothing inside the rectangle.
//
// Why the runs are exact. Along one column (or row) the shape's pixels form
// an interval of E, cut by at most two boundary rays (slices) or one line
// (chords). Splitting the interval where it crosses the centre's row (or
// column) leaves pieces on one side of the centre, where the angle of the
// pixels moves monotonically, so each boundary test changes its answer at
// most once within a piece. A binary search with the exact test finds where;
// between those places membership is constant and is read off one pixel.
// Both orders therefore paint the same set: the one the exact test defines.
#include "line_batch_p.h"
#include "clip_p.h"
#include "pello.h"
#include "colour_p.h"
#include "stroke_p.h"
#include "trig.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

using pello_colour::is_palette_index;

using i64 = std::int64_t;
using i128 = __int128;

// floor(sqrt(v)) for v >= 0.
i64 isqrt(i64 v)
{
    if (v <= 0)
        return 0;
    auto r = static_cast<i64>(std::sqrt(static_cast<double>(v)));
    while (r > 0 && static_cast<i128>(r) * r > v)
        --r;
    while (static_cast<i128>(r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

// floor(sqrt(v)) for 0 <= v < 2^62, in 64 bits.
i64 isqrt_small(i64 v)
{
    if (v <= 0)
        return 0;
    auto r = static_cast<i64>(std::sqrt(static_cast<double>(v)));
    while (r > 0 && r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

i64 floor_div(i64 n, i64 d)  // d > 0
{
    return n / d - (n % d < 0 ? 1 : 0);
}

i64 ceil_div(i64 n, i64 d)  // d > 0
{
    return n / d + (n % d > 0 ? 1 : 0);
}

struct vec {
    i128 x, y;
};

// 0 for the directions at angles [0, 180), 1 for [180, 360).
int half_of(const vec &v)
{
    return (v.y > 0 || (v.y == 0 && v.x > 0)) ? 0 : 1;
}

// Whether direction q lies at an angle at or past direction d (both not zero).
bool at_or_past(const vec &q, const vec &d)
{
    const int hq = half_of(q);
    const int hd = half_of(d);
    if (hq != hd)
        return hq > hd;
    return d.x * q.y - d.y * q.x >= 0;
}

enum class kind { ellipse, slice, chord };

struct shape {
    kind k;
    i64 cx, cy;
    i64 a, b;        // half width and height, >= 0
    i64 sgnx, sgny;  // the signs of w / 2 and h / 2 (a mirrored ellipse)
    // slices
    int s0 = 0;      // start angle, 0-359
    int span = 0;    // 1-359 (0 and 360 are decided before)
    bool full = false;
    bool empty = false;
    // chords: the end points relative to the centre, and the sign that makes
    // the arc's side the one where the cross product is at most 0
    i64 psx = 0, psy = 0, pex = 0, pey = 0;
    i64 orient = 1;
    // Half sizes up to 2^15: every product of the tests fits 64 bits (the
    // ellipse's a^2 b^2 included), and they are computed so.
    bool small = false;
    // The two boundary rays of a slice, unmirrored (ray(s0), ray(end)), and
    // their halves, for the 64-bit tests.
    i64 rx[2] = {0, 0}, ry[2] = {0, 0};
    int rhalf[2] = {0, 0};

    void set_rays()
    {
        for (int i = 0; i < 2; i++) {
            const int t = i == 0 ? s0 : (s0 + span) % 360;
            const i64 A = std::max<i64>(a, 1), B = std::max<i64>(b, 1);
            rx[i] = pello_cos_table[static_cast<std::size_t>(t)] * A;
            ry[i] = pello_sin_table[static_cast<std::size_t>(t)] * B;
            rhalf[i] = (ry[i] > 0 || (ry[i] == 0 && rx[i] > 0)) ? 0 : 1;
        }
    }

    // Half the extent of E's column dx (|dx| <= a), or of its row dy.
    i64 column_half(i64 dx) const
    {
        if (a == 0)
            return b;
        if (b == 0)
            return 0;
        if (small)
            return isqrt_small(b * b * (a * a - dx * dx) / (a * a));
        const i128 q = static_cast<i128>(b) * b * (static_cast<i128>(a) * a - static_cast<i128>(dx) * dx) /
                       (static_cast<i128>(a) * a);
        return isqrt(static_cast<i64>(q));
    }
    i64 row_half(i64 dy) const
    {
        if (b == 0)
            return a;
        if (a == 0)
            return 0;
        if (small)
            return isqrt_small(a * a * (b * b - dy * dy) / (b * b));
        const i128 q = static_cast<i128>(a) * a * (static_cast<i128>(b) * b - static_cast<i128>(dy) * dy) /
                       (static_cast<i128>(b) * b);
        return isqrt(static_cast<i64>(q));
    }

    // The direction of angle t on the ellipse's own scale, unmirrored.
    vec ray(int t) const
    {
        const i64 A = std::max<i64>(a, 1);
        const i64 B = std::max<i64>(b, 1);
        return {static_cast<i128>(pello_cos_table[static_cast<std::size_t>(t)]) * A,
                static_cast<i128>(pello_sin_table[static_cast<std::size_t>(t)]) * B};
    }

    // The boundary tests; each is monotone along a piece (see the top).
    int cut_count() const
    {
        if (k == kind::ellipse || full || empty)
            return 0;
        if (k == kind::chord)
            return 1;
        return s0 + span == 360 ? 1 : 2;
    }
    bool cut(int i, i64 dx, i64 dy) const
    {
        if (small) {
            if (k == kind::chord)
                return ((pex - psx) * (dy - psy) - (pey - psy) * (dx - psx)) * orient <= 0;
            const i64 qx = dx * sgnx, qy = dy * sgny;
            const int hq = (qy > 0 || (qy == 0 && qx > 0)) ? 0 : 1;
            if (hq != rhalf[i])
                return hq > rhalf[i];
            return rx[i] * qy - ry[i] * qx >= 0;
        }
        if (k == kind::chord) {
            const i128 cxv = pex - psx, cyv = pey - psy;
            const i128 side = cxv * (static_cast<i128>(dy) - psy) - cyv * (static_cast<i128>(dx) - psx);
            return side * orient <= 0;
        }
        const vec q{static_cast<i128>(dx) * sgnx, static_cast<i128>(dy) * sgny};
        const int t = i == 0 ? s0 : (s0 + span) % 360;
        return at_or_past(q, ray(t));
    }

    // For a slice's cut i along column dx, over dy in [p0, p1] (one side of
    // the centre row, small sizes): where its answer changes, or p1 + 1. In
    // the ellipse's unmirrored frame q = (dx sgnx, dy sgny) the cut is
    // "q at or past the ray r": constant across halves, and within r's half
    // rx qy >= ry qx, one bound on qy found by one division.
    i64 column_change(int i, i64 dx, i64 p0, i64 p1) const
    {
        const i64 rx = this->rx[i], ry = this->ry[i];
        const i64 qx = dx * sgnx;
        const int hq = p0 * sgny > 0 ? 0 : 1;  // the piece's half (p0 != 0, same sign as p1)
        if (hq != rhalf[i] || rx == 0)
            return p1 + 1;  // constant along the piece
        // In qy: true from lo on (rx > 0) or up to hi (rx < 0).
        i64 from = 0, upto = 0;  // in dy: true for dy >= from, or for dy <= upto
        bool rising;
        if (rx > 0) {
            const i64 lo = ceil_div(ry * qx, rx);  // qy >= lo
            rising = sgny > 0;
            if (rising)
                from = lo;
            else
                upto = -lo;  // -dy >= lo
        } else {
            const i64 hi = floor_div(-ry * qx, -rx);  // qy <= hi
            rising = sgny < 0;
            if (rising)
                from = -hi;  // -dy <= hi
            else
                upto = hi;
        }
        if (rising)
            return p0 < from && from <= p1 ? from : p1 + 1;
        return p0 <= upto && upto < p1 ? upto + 1 : p1 + 1;
    }

    // Membership of a pixel of E.
    bool inside(i64 dx, i64 dy) const
    {
        if (k == kind::ellipse || full)
            return true;
        if (empty)
            return false;
        if (k == kind::chord)
            return cut(0, dx, dy);
        if (dx == 0 && dy == 0)
            return (360 - s0) % 360 < span;
        const bool past_start = cut(0, dx, dy);
        if (s0 + span == 360)
            return past_start;
        const bool past_end = cut(1, dx, dy);
        return s0 + span < 360 ? past_start && !past_end : past_start || !past_end;
    }
};

// The first p in (lo, hi] at which f(p) differs from f(lo), or hi + 1; f
// changes at most once on [lo, hi].
template <class F>
i64 change_point(i64 lo, i64 hi, F &&f)
{
    const bool v = f(lo);
    if (f(hi) == v)
        return hi + 1;
    i64 l = lo, h = hi;  // f(l) == v, f(h) != v
    while (h - l > 1) {
        const i64 m = l + (h - l) / 2;
        if (f(m) == v)
            l = m;
        else
            h = m;
    }
    return h;
}

// Calls run(p0, p1) for every maximal run of pixels of the shape along one
// line: a column dx (vertical, p = dy) or a row dy (p = dx), for p in
// [lo, hi], which lies within E.
template <class Run>
void line_runs(const shape &sh, bool column, i64 fixed, i64 lo, i64 hi, Run &&run)
{
    auto at = [&](i64 p) { return column ? std::pair<i64, i64>{fixed, p} : std::pair<i64, i64>{p, fixed}; };
    const int cuts = sh.cut_count();
    i64 open = 0;
    bool have = false;
    auto emit = [&](i64 p0, i64 p1, bool in) {
        if (in) {
            if (!have) {
                open = p0;
                have = true;
            }
        } else if (have) {
            run(open, p0 - 1);
            have = false;
        }
        (void)p1;
    };
    // Pieces on either side of the centre line, and the centre line itself.
    const i64 bounds[3][2] = {{lo, std::min<i64>(hi, -1)}, {std::max<i64>(lo, 0), std::min<i64>(hi, 0)},
                              {std::max<i64>(lo, 1), hi}};
    for (const auto &piece : bounds) {
        i64 p0 = piece[0];
        const i64 p1 = piece[1];
        if (p0 > p1)
            continue;
        // Where each cut changes within the piece, in order.
        i64 stops[3];
        int n = 0;
        const bool direct = column && sh.small && sh.k == kind::slice && p0 != 0;
        for (int c = 0; c < cuts; c++) {
            const i64 q = direct ? sh.column_change(c, fixed, p0, p1) : change_point(p0, p1, [&](i64 p) {
                auto [dx, dy] = at(p);
                return sh.cut(c, dx, dy);
            });
            if (q <= p1)
                stops[n++] = q;
        }
        if (n == 2 && stops[1] < stops[0])
            std::swap(stops[0], stops[1]);
        stops[n++] = p1 + 1;
        for (int i = 0; i < n; i++) {
            const i64 q = stops[i];
            if (q > p0) {
                auto [dx, dy] = at(p0);
                emit(p0, q - 1, sh.inside(dx, dy));
                p0 = q;
            }
        }
    }
    if (have)
        run(open, hi);
}

// The rectangle of pixels whose painting can change the image, for colour.
// False when none can.
bool reach_of(const pelloImage *im, int color, i64 &xlo, i64 &xhi, i64 &ylo, i64 &yhi)
{
    pello_box r;
    if (!pello_shape_reach(im, color, r))
        return false;
    xlo = r.x1, xhi = r.x2, ylo = r.y1, yhi = r.y2;
    return true;
}

void paint(pelloImage *im, const shape &sh, int color)
{
    if (sh.empty)
        return;
    i64 xlo, xhi, ylo, yhi;
    if (!reach_of(im, color, xlo, xhi, ylo, yhi))
        return;
    if ((color == pelloStyled || color == pelloStyledBrushed) && !im->style)
        return;
    const i64 x0 = std::max(xlo, sh.cx - sh.a);
    const i64 x1 = std::min(xhi, sh.cx + sh.a);
    const i64 y0 = std::max(ylo, sh.cy - sh.b);
    const i64 y1 = std::min(yhi, sh.cy + sh.b);
    if (x0 > x1 || y0 > y1)
        return;
    if (is_palette_index(color)) {
        const auto value = static_cast<unsigned char>(color & 0xFF);
        for (i64 x = x0; x <= x1; x++) {
            const i64 dx = x - sh.cx;
            const i64 h = sh.column_half(dx);
            const i64 lo = std::max(-h, y0 - sh.cy);
            const i64 hi = std::min(h, y1 - sh.cy);
            if (lo > hi)
                continue;
            unsigned char *column = im->pixels[x];
            line_runs(sh, true, dx, lo, hi, [&](i64 p0, i64 p1) {
                std::memset(column + sh.cy + p0, value, static_cast<std::size_t>(p1 - p0 + 1));
            });
        }
        return;
    }
    for (i64 y = y0; y <= y1; y++) {
        const i64 dy = y - sh.cy;
        const i64 h = sh.row_half(dy);
        const i64 lo = std::max(-h, x0 - sh.cx);
        const i64 hi = std::min(h, x1 - sh.cx);
        if (lo > hi)
            continue;
        line_runs(sh, false, dy, lo, hi, [&](i64 p0, i64 p1) {
            for (i64 p = p0; p <= p1; p++)
                pelloImageSetPixel(im, static_cast<int>(sh.cx + p), static_cast<int>(y), color);
        });
    }
}

shape ellipse_of(int cx, int cy, int w, int h)
{
    shape sh{};
    sh.k = kind::ellipse;
    sh.cx = cx;
    sh.cy = cy;
    const i64 hw = w / 2;
    const i64 hh = h / 2;
    sh.a = hw < 0 ? -hw : hw;
    sh.b = hh < 0 ? -hh : hh;
    sh.sgnx = hw < 0 ? -1 : 1;
    sh.sgny = hh < 0 ? -1 : 1;
    sh.small = sh.a <= (1 << 15) && sh.b <= (1 << 15);
    return sh;
}

// The span from s to e as pelloImageArc walks it (e raised by whole turns to
// at or past s), as a start 0-359 and a length, or full.
void set_angles(shape &sh, int s, int e)
{
    i64 end = e;
    if (end < s)
        end += 360 * ((i64{s} - end + 359) / 360);
    const i64 span = end - s;
    sh.s0 = static_cast<int>(((i64{s} % 360) + 360) % 360);
    if (span >= 360) {
        sh.full = true;
        return;
    }
    if (span == 0) {
        sh.empty = true;
        return;
    }
    sh.span = static_cast<int>(span);
}

}  // namespace

void pelloImageFilledEllipse(pelloImage *im, int cx, int cy, int w, int h, int color) noexcept
{
    pello_settle(im);
    if (!im)
        return;
    paint(im, ellipse_of(cx, cy, w, h), color);
}

void pelloImagePieSlice(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int color) noexcept
{
    pello_settle(im);
    if (!im)
        return;
    shape sh = ellipse_of(cx, cy, w, h);
    sh.k = kind::slice;
    set_angles(sh, s, e);
    sh.set_rays();
    paint(im, sh, color);
}

void pelloImageChord(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int color) noexcept
{
    pello_settle(im);
    if (!im)
        return;
    shape sh = ellipse_of(cx, cy, w, h);
    sh.k = kind::chord;
    set_angles(sh, s, e);
    if (!sh.full && !sh.empty) {
        // The arc's own end points, as pelloImageArc computes them.
        const i64 hw = w / 2;
        const i64 hh = h / 2;
        const int t0 = sh.s0;
        const int t1 = (sh.s0 + sh.span) % 360;
        sh.psx = pello_cos_table[static_cast<std::size_t>(t0)] * hw / 1024;
        sh.psy = pello_sin_table[static_cast<std::size_t>(t0)] * hh / 1024;
        sh.pex = pello_cos_table[static_cast<std::size_t>(t1)] * hw / 1024;
        sh.pey = pello_sin_table[static_cast<std::size_t>(t1)] * hh / 1024;
        // The arc runs to the right of the chord from its start to its end
        // on the ellipse's own orientation; a mirrored ellipse turns it over.
        sh.orient = sh.sgnx * sh.sgny;
        if (sh.psx == sh.pex && sh.psy == sh.pey)
            sh.empty = true;  // no chord to cut along: the arc is one point
    }
    paint(im, sh, color);
}

// ---- the band of a thick arc --------------------------------------------------
//
// At a line width n above 1, pelloImageArc draws the band between two
// ellipses about the centre: the pixels inside or on the ellipse of semi-axes
// a + n/2, b + n/2 and not inside or on the one of a - n/2, b - n/2 (the test
// pelloImageFilledEllipse uses, a and b its half sizes), limited to the arc's
// angles as a pie slice is. For odd n the band is centred on the ellipse of
// the arc; for even n on the one half a pixel up and left of it, so that the
// extra pixel lies where the thick lines put it: n pixels across at each axis
// point, offsets -n/2 .. n - 1 - n/2, as a thick line's. All in integers: in
// doubled coordinates (X = 2 dx, or 2 dx + 1 for even n) the semi-axes are
// 2a + n and 2a - n. A palette index is painted column by column, every other
// colour row by row through pelloImageSetPixel, as the filled shapes are.
namespace {

// The largest |Y| with Y^2 A^2 + X^2 B^2 <= A^2 B^2, or -1 when none.
i64 band_extent(i64 A, i64 B, i64 X)
{
    if (A <= 0 || B <= 0)
        return -1;
    const i128 a2 = static_cast<i128>(A) * A, x2 = static_cast<i128>(X) * X;
    if (x2 > a2)
        return -1;
    const i128 q = static_cast<i128>(B) * B * (a2 - x2) / a2;
    return isqrt(static_cast<i64>(q));
}

}  // namespace

void pello_band_arc(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int n, int color) noexcept
{
    if (!im)
        return;
    shape sh = ellipse_of(cx, cy, w, h);
    sh.k = kind::slice;
    set_angles(sh, s, e);
    sh.set_rays();
    if (sh.empty)
        return;
    i64 xlo, xhi, ylo, yhi;
    if (!reach_of(im, color, xlo, xhi, ylo, yhi))
        return;
    if ((color == pelloStyled || color == pelloStyledBrushed) && !im->style)
        return;
    const i64 off = n % 2 == 0 ? 1 : 0;  // doubled X = 2 dx + off
    const i64 Ao = 2 * sh.a + n, Bo = 2 * sh.b + n, Ai = 2 * sh.a - n, Bi = 2 * sh.b - n;
    // Columns of the outer ellipse: |2 dx + off| <= Ao.
    const i64 x0 = std::max(xlo, sh.cx + ceil_div(-Ao - off, 2));
    const i64 x1 = std::min(xhi, sh.cx + floor_div(Ao - off, 2));
    const bool plain = is_palette_index(color);
    const auto value = static_cast<unsigned char>(color & 0xFF);
    struct px {
        i64 y, x;
    };
    std::vector<px> pixels;
    try {
        for (i64 x = x0; x <= x1; x++) {
            const i64 dx = x - sh.cx, X = 2 * dx + off;
            const i64 out = band_extent(Ao, Bo, X), in = band_extent(Ai, Bi, X);
            if (out < 0)
                continue;
            // The Y of the band: [-out, -in - 1] and [in + 1, out] (all of
            // [-out, out] without a hole), then the rows dy with 2 dy + off there.
            i64 ranges[2][2] = {{-out, in < 0 ? out : -in - 1}, {in + 1, out}};
            const int count = in < 0 ? 1 : 2;
            for (int r = 0; r < count; r++) {
                i64 lo = std::max(ceil_div(ranges[r][0] - off, 2), ylo - sh.cy);
                i64 hi = std::min(floor_div(ranges[r][1] - off, 2), yhi - sh.cy);
                if (lo > hi)
                    continue;
                line_runs(sh, true, dx, lo, hi, [&](i64 p0, i64 p1) {
                    if (plain) {
                        std::memset(im->pixels[x] + sh.cy + p0, value, static_cast<std::size_t>(p1 - p0 + 1));
                        return;
                    }
                    for (i64 p = p0; p <= p1; p++)
                        pixels.push_back({sh.cy + p, x});
                });
            }
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    if (plain)
        return;
    std::sort(pixels.begin(), pixels.end(), [](const px &p, const px &q) { return p.y != q.y ? p.y < q.y : p.x < q.x; });
    for (const px &p : pixels)
        pelloImageSetPixel(im, static_cast<int>(p.x), static_cast<int>(p.y), color);
}
