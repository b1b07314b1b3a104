// Thick strokes: line, dashedLine, rectangle, polygon and polyline with a
// line width n above 1 (a thick arc is a band between two ellipses, drawn
// with the filled shapes in engine/shapes.cpp). (Width 1 never comes here:
// those primitives keep their one-pixel walks, point for point.)
//
// The band of a segment. A segment from A to B is first oriented as the thin
// walk orients it: from the end with the smaller major coordinate, so that a
// line and its reverse give the same stroke. With D = B - A, L = |D|, a pixel
// P belongs to the band when
//   * its signed distance from the centre line, measured toward +y for a line
//     whose x axis is major and toward +x otherwise, lies in [-n/2, n/2):
//     exactly n rows (columns) for a horizontal (vertical) line, offsets
//     -(n/2) .. n - 1 - n/2 with n/2 rounded down;
//   * its position along the line, (P - A) . D / L, lies in [0, L]: the ends
//     are cut square at the end points ("butt" ends), both end points included.
//     Where the segment joins the next one of a path (a polygon, a polyline)
//     it reaches n/2 further instead, which fills the
//     outside of every turn, whatever its angle: the square past the joint
//     covers the disc of radius n/2 around it.
// All of it is decided in exact integer arithmetic (squares are compared for
// the irrational n L / 2). A segment whose ends coincide is an n x n square
// with the same offsets.
//
// Rectangles are not four segments but one ring: the outer rectangle
// [x1 - n/2, x2 + (n - 1 - n/2)] x (the same for y) less the inner one, so
// the corners are whole, without notches or doubled pixels.
//
// Colours and order. A palette index writes each segment's band column by
// column (pixels covered twice get the same byte twice, which cannot be
// seen). Every other colour paints each pixel of the primitive once, in
// stroke order: segment after segment, and within a segment position after
// position, where a pixel's position is the step of the thin walk it lies
// across from (its projection onto the centre line, rounded to a step). A
// pixel already painted by an earlier segment of the same primitive is not
// painted again. The style takes one entry per position, as the thin line
// takes one per point, and all the pixels across from that position take
// that entry: dashes and style patterns run along the stroke, each as wide
// as the stroke. So a thick line consumes exactly as many style entries as
// the thin line would, and a dashed thick line has its dashes where the thin
// one has them. Rectangles: the top side's positions are its columns, then
// the bottom side's, then the left and right sides' rows between them.
//
// The band is convex, so each column meets it in one run; its ends are exact
// quotients of whole-number bounds (band::column_run), the same set the
// exact test band::contains decides. Only the columns and rows where painting
// can change the image are visited: the image (or its clip rectangle), grown
// by a brush's reach; styled colours, whose positions take entries wherever
// the image is, are not limited by the clip rectangle.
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

constexpr int kMaxWidth = 1 << 16;

// A segment as the walk orients it, with its extension flags.
struct segment {
    i64 ax, ay, bx, by;
    bool ext0, ext1;  // reaches n/2 past A / past B
    bool xmajor;
    i64 dx, dy;       // B - A
    i64 steps;        // positions 0 .. steps (the thin walk's points)
};

segment make_segment(i64 x1, i64 y1, i64 x2, i64 y2, bool ext1, bool ext2)
{
    segment s{};
    const i64 adx = x2 > x1 ? x2 - x1 : x1 - x2;
    const i64 ady = y2 > y1 ? y2 - y1 : y1 - y2;
    s.xmajor = ady <= adx;
    const bool reversed = s.xmajor ? x1 > x2 : y1 > y2;
    if (reversed) {
        s.ax = x2, s.ay = y2, s.bx = x1, s.by = y1, s.ext0 = ext2, s.ext1 = ext1;
    } else {
        s.ax = x1, s.ay = y1, s.bx = x2, s.by = y2, s.ext0 = ext1, s.ext1 = ext2;
    }
    s.dx = s.bx - s.ax;
    s.dy = s.by - s.ay;
    s.steps = std::max(adx, ady);
    return s;
}

// Whether 2 v < n L, 2 v <= n L and 2 v >= -n L, given nl2 = n^2 L^2.
constexpr i128 kHuge = static_cast<i128>(1) << 62;
bool twice_below(i128 v, i128 nl2)
{
    if (v < 0)
        return true;
    if (v > kHuge)
        return false;
    return 4 * v * v < nl2;
}
bool twice_at_most(i128 v, i128 nl2)
{
    if (v <= 0)
        return true;
    if (v > kHuge)
        return false;
    return 4 * v * v <= nl2;
}
bool twice_at_least_minus(i128 v, i128 nl2)
{
    return twice_at_most(-v, nl2);
}

// floor(sqrt(v)) for 0 <= v < 2^120.
i128 isqrt128(i128 v)
{
    if (v <= 0)
        return 0;
    auto r = static_cast<i128>(std::sqrt(static_cast<long double>(v)));
    while (r > 0 && r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

struct band {
    segment s;
    int n;
    i64 lo, hi;  // offsets of a square: -(n/2) .. n - 1 - n/2
    i128 nl2;    // n^2 L^2

    // The conditions as whole-number bounds: 2c >= -nL is c >= -isqrt(S / 4)
    // and 2c < nL is c <= isqrt((S - 1) / 4), with S = n^2 L^2; likewise for
    // the position t past either end.
    i128 cmin = 0, cmax = 0, tmin = 0, tmax = 0;
    bool small = false;  // every quantity of column_run fits 64 bits

    band(const segment &seg, int width) : s(seg), n(width)
    {
        lo = n / 2;
        hi = n - 1 - lo;
        const i128 l2 = static_cast<i128>(s.dx) * s.dx + static_cast<i128>(s.dy) * s.dy;
        nl2 = static_cast<i128>(n) * n * l2;
        const i128 reach_minus = isqrt128(nl2 / 4);
        cmin = -reach_minus;
        cmax = nl2 > 0 ? isqrt128((nl2 - 1) / 4) : 0;
        tmin = s.ext0 ? -reach_minus : 0;
        tmax = s.ext1 ? l2 + reach_minus : l2;
        constexpr i64 lim = i64{1} << 28;
        small = std::max({s.ax, s.bx, s.ay, s.by}) <= lim && std::min({s.ax, s.bx, s.ay, s.by}) >= -lim;
    }

    bool point() const { return s.dx == 0 && s.dy == 0; }

    bool contains(i64 x, i64 y) const
    {
        const i128 px = static_cast<i128>(x) - s.ax;
        const i128 py = static_cast<i128>(y) - s.ay;
        if (point())
            return px >= -lo && px <= hi && py >= -lo && py <= hi;
        const i128 c = s.xmajor ? py * s.dx - px * s.dy : px * s.dy - py * s.dx;
        if (!twice_at_least_minus(c, nl2) || !twice_below(c, nl2))
            return false;
        const i128 t = px * s.dx + py * s.dy;
        const i128 l2 = static_cast<i128>(s.dx) * s.dx + static_cast<i128>(s.dy) * s.dy;
        if (t < 0 && !(s.ext0 && twice_at_least_minus(t, nl2)))
            return false;
        if (t > l2 && !(s.ext1 && twice_at_most(t - l2, nl2)))
            return false;
        return true;
    }

    // The thin walk's step that (x, y) lies across from.
    i64 position(i64 x, i64 y) const
    {
        if (point())
            return 0;
        const i128 px = static_cast<i128>(x) - s.ax;
        const i128 py = static_cast<i128>(y) - s.ay;
        const i128 t = px * s.dx + py * s.dy;
        const i128 l2 = static_cast<i128>(s.dx) * s.dx + static_cast<i128>(s.dy) * s.dy;
        const i128 num = 2 * t * s.steps + l2;
        const i128 den = 2 * l2;
        i128 k = num / den;
        if (num % den != 0 && num < 0)
            k -= 1;
        return static_cast<i64>(std::clamp<i128>(k, 0, s.steps));
    }

    // The columns the band can reach.
    i64 xmin() const { return std::min(s.ax, s.bx) - n; }
    i64 xmax() const { return std::max(s.ax, s.bx) + n; }
    i64 ymin() const { return std::min(s.ay, s.by) - n; }
    i64 ymax() const { return std::max(s.ay, s.by) + n; }

    // The run of column x inside the band and within [ylo, yhi]; false if none.
    // Each condition is Vmin <= alpha (y - ay) + gamma (x - ax) <= Vmax with
    // whole-number bounds (see exact_bounds), so the run's ends are exact
    // quotients.
    bool column_run(i64 x, i64 ylo, i64 yhi, i64 &y0, i64 &y1) const
    {
        ylo = std::max(ylo, ymin());
        yhi = std::min(yhi, ymax());
        if (ylo > yhi)
            return false;
        if (point()) {
            if (x - s.ax < -lo || x - s.ax > hi)
                return false;
            ylo = std::max(ylo, s.ay - lo);
            yhi = std::min(yhi, s.ay + hi);
        } else {
            i64 a = ylo - s.ay, b = yhi - s.ay;
            const bool ok = small ? limit<i64>(x - s.ax, a, b) : limit<i128>(x - s.ax, a, b);
            if (!ok)
                return false;
            ylo = a + s.ay;
            yhi = b + s.ay;
        }
        if (ylo > yhi)
            return false;
        y0 = ylo;
        y1 = yhi;
        return true;
    }

    // Narrows [a, b] (values of y - ay) to the band's at column offset X.
    template <class T>
    bool limit(i64 X, i64 &a, i64 &b) const
    {
        const T cx = s.xmajor ? T{s.dx} : -T{s.dx};
        const T cg = s.xmajor ? -T{s.dy} : T{s.dy};
        return narrow<T>(cx, cg * X, cmin, cmax, a, b) && narrow<T>(T{s.dy}, T{s.dx} * X, tmin, tmax, a, b);
    }

    // Vmin <= alpha Y + g <= Vmax.
    template <class T>
    static bool narrow(T alpha, T g, i128 vmin, i128 vmax, i64 &a, i64 &b)
    {
        if (alpha == 0)
            return vmin <= g && g <= vmax;
        T lo_n = static_cast<T>(vmin) - g, hi_n = static_cast<T>(vmax) - g;
        if (alpha < 0) {
            alpha = -alpha;
            const T t = -lo_n;
            lo_n = -hi_n;
            hi_n = t;
        }
        // ceil(lo_n / alpha) .. floor(hi_n / alpha)
        T qa = lo_n / alpha;
        if (lo_n % alpha != 0 && lo_n > 0)
            qa += 1;
        T qb = hi_n / alpha;
        if (hi_n % alpha != 0 && hi_n < 0)
            qb -= 1;
        if (qa > a)
            a = qa > T{b} ? b + 1 : static_cast<i64>(qa);
        if (qb < b)
            b = qb < T{a} ? a - 1 : static_cast<i64>(qb);
        return a <= b;
    }
};

// The rectangle where painting with color can change the image; false if
// nowhere.
struct area {
    i64 xlo, xhi, ylo, yhi;
};

bool reach_of(const pelloImage *im, int color, area &r)
{
    pello_box b;
    if (!pello_shape_reach(im, color, b))
        return false;
    r = {b.x1, b.x2, b.y1, b.y2};
    return true;
}

// How many positions in [0, k) a stroke paints: all, or the dashed line's
// (position k is painted when (k + 1) / pelloDashSize is even).
i64 kept_before(i64 k, bool dashed)
{
    if (!dashed)
        return k;
    // Count j = k' + 1 in [1, k] whose j / 4 is even.
    auto upto = [](i64 m) {  // j in [0, m]
        const i64 period = 2 * pelloDashSize;
        return pelloDashSize * ((m + 1) / period) + std::min<i64>(pelloDashSize, (m + 1) % period);
    };
    return upto(k) - 1;
}

bool kept(i64 k, bool dashed)
{
    return !dashed || ((k + 1) / pelloDashSize) % 2 == 0;
}

// One pixel to paint, and where along the stroke it lies.
struct stroke_pixel {
    i64 part;  // segment (or side) index
    i64 pos;   // position within it
    int x, y;
};

// Advances the style by q entries without painting.
void skip_style(pelloImage *im, i64 q)
{
    if (!im->style || im->styleLength <= 0 || q <= 0)
        return;
    im->stylePos = static_cast<int>((im->stylePos + q % im->styleLength) % im->styleLength);
}

// Paints the pixels of one position with color; a styled colour takes one
// entry for all of them.
void paint_position(pelloImage *im, const stroke_pixel *p, std::size_t count, int color)
{
    if (color == pelloStyled || color == pelloStyledBrushed) {
        if (!im->style)
            return;
        const int entry = im->style[im->stylePos];
        im->stylePos = (im->stylePos + 1) % im->styleLength;
        int paint_with;
        if (color == pelloStyled) {
            if (entry == pelloTransparent || entry == pelloStyled || entry == pelloStyledBrushed)
                return;
            paint_with = entry;
        } else {
            if (entry == pelloTransparent || entry == 0)
                return;
            paint_with = pelloBrushed;
        }
        for (std::size_t i = 0; i < count; i++)
            pelloImageSetPixel(im, p[i].x, p[i].y, paint_with);
        return;
    }
    for (std::size_t i = 0; i < count; i++)
        pelloImageSetPixel(im, p[i].x, p[i].y, color);
}

// Paints the gathered pixels of a primitive in stroke order. positions[i] is
// the number of positions of part i; dashed: only the dashed line's.
void paint_in_order(pelloImage *im, std::vector<stroke_pixel> &pixels, const std::vector<i64> &positions,
                    bool dashed, int color)
{
    std::stable_sort(pixels.begin(), pixels.end(), [](const stroke_pixel &a, const stroke_pixel &b) {
        return a.part != b.part ? a.part < b.part : a.pos < b.pos;
    });
    const bool styled = color == pelloStyled || color == pelloStyledBrushed;
    std::size_t i = 0;
    for (std::size_t part = 0; part < positions.size(); part++) {
        i64 next = 0;  // the first position of this part not yet accounted for
        while (i < pixels.size() && pixels[i].part == static_cast<i64>(part)) {
            const i64 pos = pixels[i].pos;
            std::size_t j = i;
            while (j < pixels.size() && pixels[j].part == pixels[i].part && pixels[j].pos == pos)
                j++;
            if (styled)
                skip_style(im, kept_before(pos, dashed) - kept_before(next, dashed));
            if (kept(pos, dashed))
                paint_position(im, pixels.data() + i, j - i, color);
            next = pos + 1;
            i = j;
        }
        if (styled)
            skip_style(im, kept_before(positions[part], dashed) - kept_before(next, dashed));
    }
}

// A byte per pixel of a rectangle: whether a pixel has been taken.
class claims {
public:
    claims(const area &a) : a_(a), w_(a.xhi - a.xlo + 1)
    {
        if (a.xlo <= a.xhi && a.ylo <= a.yhi)
            taken_.assign(static_cast<std::size_t>(w_ * (a.yhi - a.ylo + 1)), 0);
    }
    // True the first time (x, y) is taken.
    bool take(i64 x, i64 y)
    {
        unsigned char &t = taken_[static_cast<std::size_t>((y - a_.ylo) * w_ + (x - a_.xlo))];
        if (t)
            return false;
        t = 1;
        return true;
    }

private:
    area a_;
    i64 w_;
    std::vector<unsigned char> taken_;
};

// Strokes the segments as one primitive.
void stroke(pelloImage *im, const std::vector<segment> &segs, int color, bool dashed)
{
    const int n = std::min(pello_line_width(im), kMaxWidth);
    area reach{};
    if (!reach_of(im, color, reach))
        return;
    if ((color == pelloStyled || color == pelloStyledBrushed) && !im->style)
        return;
    if (is_palette_index(color) && !dashed) {
        const auto value = static_cast<unsigned char>(color & 0xFF);
        for (const segment &s : segs) {
            const band b(s, n);
            const i64 x0 = std::max(reach.xlo, b.xmin());
            const i64 x1 = std::min(reach.xhi, b.xmax());
            for (i64 x = x0; x <= x1; x++) {
                i64 y0, y1;
                if (b.column_run(x, reach.ylo, reach.yhi, y0, y1))
                    std::memset(im->pixels[x] + y0, value, static_cast<std::size_t>(y1 - y0 + 1));
            }
        }
        return;
    }
    // Gather, once each, the pixels within reach, then paint them in order.
    area box{INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN};
    for (const segment &s : segs) {
        const band b(s, n);
        box.xlo = std::min(box.xlo, std::max(reach.xlo, b.xmin()));
        box.xhi = std::max(box.xhi, std::min(reach.xhi, b.xmax()));
        box.ylo = std::min(box.ylo, std::max(reach.ylo, b.ymin()));
        box.yhi = std::max(box.yhi, std::min(reach.yhi, b.ymax()));
    }
    std::vector<i64> positions;
    for (const segment &s : segs)
        positions.push_back(s.steps + 1);
    std::vector<stroke_pixel> pixels;
    if (box.xlo <= box.xhi && box.ylo <= box.yhi) {
        claims taken(box);
        for (std::size_t i = 0; i < segs.size(); i++) {
            const band b(segs[i], n);
            const i64 x0 = std::max(box.xlo, b.xmin());
            const i64 x1 = std::min(box.xhi, b.xmax());
            for (i64 x = x0; x <= x1; x++) {
                i64 y0, y1;
                if (!b.column_run(x, box.ylo, box.yhi, y0, y1))
                    continue;
                for (i64 y = y0; y <= y1; y++)
                    if (taken.take(x, y))
                        pixels.push_back({static_cast<i64>(i), b.position(x, y), static_cast<int>(x),
                                          static_cast<int>(y)});
            }
        }
    }
    paint_in_order(im, pixels, positions, dashed, color);
}

}  // namespace

void pello_stroke_line(pelloImage *im, int x1, int y1, int x2, int y2, int color, bool dashed) noexcept
{
    try {
        stroke(im, {make_segment(x1, y1, x2, y2, false, false)}, color, dashed);
    } catch (const std::bad_alloc &) {
        // No room to gather the pixels: the stroke is not drawn.
    }
}

void pello_stroke_path(pelloImage *im, const pelloPoint *p, int n, bool closed, int color) noexcept
{
    if (n < 1)
        return;
    try {
        std::vector<segment> segs;
        if (n == 1) {
            segs.push_back(make_segment(p[0].x, p[0].y, p[0].x, p[0].y, false, false));
        } else if (closed) {
            // Every end is a joint.
            segs.push_back(make_segment(p[0].x, p[0].y, p[n - 1].x, p[n - 1].y, true, true));
            for (int i = 1; i < n; i++)
                segs.push_back(make_segment(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, true, true));
        } else {
            for (int i = 1; i < n; i++)
                segs.push_back(make_segment(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, i > 1, i < n - 1));
        }
        stroke(im, segs, color, false);
    } catch (const std::bad_alloc &) {
    }
}

void pello_stroke_arc(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int color) noexcept
{
    // Not segments: the band between two ellipses (engine/shapes.cpp).
    pello_band_arc(im, cx, cy, w, h, s, e, std::min(pello_line_width(im), kMaxWidth), color);
}

void pello_stroke_rectangle(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept
{
    const int n = std::min(pello_line_width(im), kMaxWidth);
    const i64 lo = n / 2;
    const i64 hi = n - 1 - lo;
    const i64 xa = std::min(x1, x2), xb = std::max(x1, x2);
    const i64 ya = std::min(y1, y2), yb = std::max(y1, y2);
    // The ring's four parts, disjoint: top and bottom bands across the whole
    // width, then the left and right bands between them.
    const i64 X0 = xa - lo, X1 = xb + hi, Y0 = ya - lo, Y1 = yb + hi;
    const i64 top_end = std::min(ya + hi, Y1);
    const i64 bottom_start = std::max(yb - lo, top_end + 1);
    const i64 left_end = std::min(xa + hi, X1);
    const i64 right_start = std::max(xb - lo, left_end + 1);
    struct part {
        i64 x0, x1, y0, y1;
        bool horizontal;  // positions are columns (else rows)
    };
    const part parts[4] = {{X0, X1, Y0, top_end, true},
                           {X0, X1, bottom_start, Y1, true},
                           {X0, left_end, top_end + 1, bottom_start - 1, false},
                           {right_start, X1, top_end + 1, bottom_start - 1, false}};
    area reach{};
    if (!reach_of(im, color, reach))
        return;
    if ((color == pelloStyled || color == pelloStyledBrushed) && !im->style)
        return;
    if (is_palette_index(color)) {
        const auto value = static_cast<unsigned char>(color & 0xFF);
        for (const part &p : parts) {
            const i64 cx0 = std::max(p.x0, reach.xlo), cx1 = std::min(p.x1, reach.xhi);
            const i64 cy0 = std::max(p.y0, reach.ylo), cy1 = std::min(p.y1, reach.yhi);
            if (cy0 > cy1)
                continue;
            for (i64 x = cx0; x <= cx1; x++)
                std::memset(im->pixels[x] + cy0, value, static_cast<std::size_t>(cy1 - cy0 + 1));
        }
        return;
    }
    try {
        std::vector<stroke_pixel> pixels;
        std::vector<i64> positions;
        for (int i = 0; i < 4; i++) {
            const part &p = parts[i];
            const i64 first = p.horizontal ? p.x0 : p.y0;
            positions.push_back(std::max<i64>(0, (p.horizontal ? p.x1 : p.y1) - first + 1));
            if (p.y0 > p.y1 || p.x0 > p.x1)
                continue;
            const i64 cx0 = std::max(p.x0, reach.xlo), cx1 = std::min(p.x1, reach.xhi);
            const i64 cy0 = std::max(p.y0, reach.ylo), cy1 = std::min(p.y1, reach.yhi);
            for (i64 y = cy0; y <= cy1; y++)
                for (i64 x = cx0; x <= cx1; x++)
                    pixels.push_back({i, (p.horizontal ? x : y) - first, static_cast<int>(x), static_cast<int>(y)});
        }
        paint_in_order(im, pixels, positions, false, color);
    } catch (const std::bad_alloc &) {
    }
}

void pelloImageSetLineWidth(pelloImage *im, int width) noexcept
{
    if (im)
        im->lineWidth = std::clamp(width, 1, kMaxWidth);
}

int pelloImageGetLineWidth(const pelloImage *im) noexcept
{
    return im ? pello_line_width(im) : 1;
}

void pelloImagePolyline(pelloImage *im, const pelloPoint *points, int n, int color) noexcept
{
    pello_settle(im);
    if (!im || n < 1)
        return;
    if (pello_line_width(im) > 1) {
        pello_stroke_path(im, points, n, false, color);
        return;
    }
    if (n == 1) {
        pelloImageLine(im, points[0].x, points[0].y, points[0].x, points[0].y, color);
        return;
    }
    for (int i = 1; i < n; i++)
        pelloImageLine(im, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, color);
}

void pelloImageLines(pelloImage *im, const int *xy, int n, int color) noexcept
{
    pello_settle(im);
    if (!im || !xy)
        return;
    if (pello_plain_lines(im, xy, n, color))
        return;
    for (int i = 0; i < n; i++, xy += 4)
        pelloImageLine(im, xy[0], xy[1], xy[2], xy[3], color);
}
