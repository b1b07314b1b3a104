// Lines, dashed lines, rectangles and elliptical arcs, and the arc tables.
//
// Every point goes through pelloImageSetPixel in the order the walk visits it,
// except where skipping or reordering a point cannot change the picture:
// plain colours, tiles and brushes paint nothing at a point whose pixel (or
// whose whole brush stamp) lies outside the image, and they leave no state
// behind, so their walks skip the stretches outside the image in closed form.
// The styled colours consume a style entry at every point, wherever it lies,
// and are always walked point by point. A one-pixel line in a palette index,
// which paints the same byte however its points are ordered, is painted from
// both ends of its run inside the image at once (paint_plain), each end
// walking the very points the walk from the start visits. Batches of such
// lines (pelloImageLines, the lines an image gathers) are cut into stripes of
// columns painted by several threads (pello_plain_segments, below).
#include "tuning_p.h"
#include "clip_p.h"
#include "line_batch_p.h"
#include "pello.h"
#include "colour_p.h"
#include "workers_p.h"
#include "stroke_p.h"
#include "trig.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// ---- the arc tables ------------------------------------------------------

namespace {

using pello_colour::is_palette_index;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Taylor series of the cosine; for |x| <= pi/2 thirty terms leave an error
// near the precision of long double.
constexpr long double cos_series(long double x)
{
    long double sum = 0;
    long double term = 1;
    for (int k = 1; k <= 30; k++) {
        sum += term;
        term = -term * x * x / static_cast<long double>((2 * k - 1) * (2 * k));
    }
    return sum;
}

constexpr long double scaled_cos(int degrees)
{
    return 1024 * cos_series(degrees * kPi / 180);
}

// 1024 cos(j degrees) truncated toward zero, for j from 0 to 90. The cosine of
// a whole number of degrees is rational only at 0, 60 and 90 degrees, so only
// there is the product whole; those three are written out. Everywhere else the
// product is irrational, and the static_assert below shows it lies far enough
// from the nearest integer that the series' rounding error cannot move the
// truncation.
constexpr int first_quadrant_cos(int j)
{
    if (j == 0)
        return 1024;
    if (j == 60)
        return 512;
    if (j == 90)
        return 0;
    return static_cast<int>(scaled_cos(j));
}

constexpr long double first_quadrant_margin()
{
    long double margin = 1;
    for (int j = 1; j < 90; j++) {
        if (j == 60)
            continue;
        long double v = scaled_cos(j);
        long double frac = v - static_cast<int>(v);
        margin = std::min({margin, frac, 1 - frac});
    }
    return margin;
}
static_assert(first_quadrant_margin() > 1e-6L, "a table entry is too close to a whole number");

// Truncation toward zero is symmetric under negation, so the other quadrants
// follow exactly from the first.
constexpr std::array<int, 360> make_cos_table()
{
    std::array<int, 360> t{};
    for (int i = 0; i < 360; i++) {
        if (i <= 90)
            t[i] = first_quadrant_cos(i);
        else if (i <= 180)
            t[i] = -first_quadrant_cos(180 - i);
        else if (i <= 270)
            t[i] = -first_quadrant_cos(i - 180);
        else
            t[i] = first_quadrant_cos(360 - i);
    }
    return t;
}

constexpr std::array<int, 360> make_sin_table(const std::array<int, 360> &cos)
{
    std::array<int, 360> t{};
    for (int i = 0; i < 360; i++)
        t[i] = cos[(i + 270) % 360];
    return t;
}

}  // namespace

constexpr std::array<int, 360> pello_cos_table = make_cos_table();
constexpr std::array<int, 360> pello_sin_table = make_sin_table(pello_cos_table);

static_assert(pello_cos_table[0] == 1024 && pello_cos_table[90] == 0 &&
              pello_cos_table[180] == -1024 && pello_cos_table[270] == 0);
static_assert(pello_cos_table[1] == 1023 && pello_cos_table[2] == 1023 &&
              pello_sin_table[1] == 17 && pello_cos_table[45] == 724 && pello_sin_table[45] == 724);
static_assert(pello_cos_table[60] == 512 && pello_cos_table[120] == -512 &&
              pello_cos_table[240] == -512 && pello_cos_table[300] == 512);
static_assert(pello_sin_table[30] == 512 && pello_sin_table[150] == 512 &&
              pello_sin_table[210] == -512 && pello_sin_table[330] == -512);

// ---- line walks ----------------------------------------------------------

namespace {

using i64 = std::int64_t;
using i128 = __int128;

// The rectangle of points at which painting can change the image; a walk may
// skip every point outside it.
struct reach {
    i64 xlo, xhi, ylo, yhi;
};

// A palette index (any value but the four special colours) paints only the
// point itself, keeps no state and reads nothing, so its points may be skipped
// outside the image and painted in any order, any number of times.
// The reach of a palette index, a tile or a brush on im, or false when the
// colour cannot change im from anywhere (so a walk need not run at all). A
// tile paints only the point itself, so only inside the image; a brush stamp
// changes the image where it overlaps it. The styled colours have no reach:
// they consume a style entry at every point.
bool reach_of(const pelloImage *im, int color, reach &r)
{
    i64 mx = 0, my = 0;  // how far beyond the point a stamp extends, left and up
    i64 px = 0, py = 0;  // right and down
    if (color == pelloBrushed) {
        const pelloImage *b = im->brush;
        if (!b || b->sx <= 0 || b->sy <= 0)
            return false;
        mx = b->sx / 2;
        my = b->sy / 2;
        px = b->sx - 1 - mx;
        py = b->sy - 1 - my;
    }
    if (im->sx <= 0 || im->sy <= 0)
        return false;
    // A stamp at x covers x - mx .. x + px, which meets 0 .. sx-1 exactly when
    // -px <= x <= sx - 1 + mx.
    const pello_box box = pello_paint_box(im);  // the image, or its clip rectangle
    if (box.x1 > box.x2 || box.y1 > box.y2)
        return false;
    r = {box.x1 - px, box.x2 + mx, box.y1 - py, box.y2 + my};
    return true;
}

i64 abs64(i64 v)
{
    return v < 0 ? -v : v;
}

// The point walk of a line along its major axis a, the minor axis being b.
// The walk starts at the end with the smaller major coordinate (at (a1, b1)
// when both are equal) and moves one step along a per point; the decision
// value d takes the minor step at 0. 64-bit arithmetic keeps d exact for any
// pair of 32-bit end points.
struct axis_walk {
    int a0, b0;  // start point
    i64 da, db;  // extent along each axis, da >= db
    int bstep;   // minor step, +1 or -1
};

axis_walk make_walk(int a1, int b1, int a2, int b2)
{
    axis_walk w{};
    w.da = abs64(i64{a2} - a1);
    w.db = abs64(i64{b2} - b1);
    bool reversed = a1 > a2;
    w.a0 = reversed ? a2 : a1;
    w.b0 = reversed ? b2 : b1;
    // +1 when the minor coordinate grows from the start towards the far end.
    w.bstep = (reversed ? b1 > b2 : b2 > b1) ? 1 : -1;
    return w;
}

// One step of a walk: the major coordinate moves by one, and the minor one
// when the decision value is not negative.
struct stepper {
    i64 d;      // the decision value
    i64 incr1;  // added while d < 0
    i64 incr2;  // added with each minor step
    int bstep;

    void advance(int &a, int &b)
    {
        a++;
        if (d < 0) {
            d += incr1;
        } else {
            b += bstep;
            d += incr2;
        }
    }
};

// Visits every point k = 0 .. da of the walk as visit(a, b, k).
template <class Visit>
void walk_all(const axis_walk &w, Visit &&visit)
{
    stepper st{2 * w.db - w.da, 2 * w.db, 2 * (w.db - w.da), w.bstep};
    int a = w.a0;
    int b = w.b0;
    visit(a, b, i64{0});
    for (i64 k = 1; k <= w.da; k++) {
        st.advance(a, b);
        visit(a, b, k);
    }
}

// n / d rounded up and down, for d > 0; in 64 bits whenever n fits in them.
i64 ceil_div(i128 n, i64 d)
{
    if (n >= INT64_MIN && n <= INT64_MAX) {
        const i64 m = static_cast<i64>(n);
        return m / d + (m % d > 0 ? 1 : 0);
    }
    return static_cast<i64>(n / d + (n % d > 0 ? 1 : 0));
}

i64 floor_div(i128 n, i64 d)
{
    if (n >= INT64_MIN && n <= INT64_MAX) {
        const i64 m = static_cast<i64>(n);
        return m / d - (m % d < 0 ? 1 : 0);
    }
    return static_cast<i64>(n / d - (n % d < 0 ? 1 : 0));
}

// The same walk restricted to the points with alo <= a <= ahi and
// blo <= b <= bhi, visited in the same order. After k steps the walk has taken
// s(k) = floor((2k db + da) / (2 da)) minor steps (the line's minor coordinate
// rounded half up), and d = 2 (k+1) db - da - 2 da s(k). s grows from 0 to db
// without decreasing, so the points inside the range are one run of k, found
// here in closed form; the walk then starts at the run's first point.
//
// within_range finds that run k0 .. k1 (false when it is empty); minor_steps
// is s(k).
bool within_range(const axis_walk &w, i64 alo, i64 ahi, i64 blo, i64 bhi, i64 &k0, i64 &k1)
{
    k0 = std::max<i64>(0, alo - w.a0);
    k1 = std::min<i64>(w.da, ahi - w.a0);
    if (k0 > k1)
        return false;
    // The range of s(k) that keeps b within blo .. bhi.
    const i64 smin = w.bstep > 0 ? blo - w.b0 : w.b0 - bhi;
    const i64 smax = w.bstep > 0 ? bhi - w.b0 : w.b0 - blo;
    if (smax < 0 || smin > w.db)
        return false;
    // Below, 0 < smin <= db or 0 <= smax < db, so db > 0 and da > 0. The first
    // k with s(k) >= smin solves 2k db >= da (2 smin - 1); the last k with
    // s(k) <= smax solves 2k db < da (2 smax + 1). Both lie in 0 .. da.
    if (smin > 0)
        k0 = std::max(k0, ceil_div(i128{w.da} * (2 * smin - 1), 2 * w.db));
    if (smax < w.db)
        k1 = std::min(k1, ceil_div(i128{w.da} * (2 * smax + 1), 2 * w.db) - 1);
    return k0 <= k1;
}

i64 minor_steps(const axis_walk &w, i64 k)
{
    if (k == 0)
        return 0;
    if (k == w.da)
        return w.db;
    return floor_div(i128{2} * k * w.db + w.da, 2 * w.da);
}

template <class Visit>
void walk_within(const axis_walk &w, i64 alo, i64 ahi, i64 blo, i64 bhi, Visit &&visit)
{
    i64 k0 = 0, k1 = 0;
    if (!within_range(w, alo, ahi, blo, bhi, k0, k1))
        return;
    const i64 steps = minor_steps(w, k0);
    stepper st{static_cast<i64>(i128{2} * (k0 + 1) * w.db - w.da - i128{2} * w.da * steps),
               2 * w.db, 2 * (w.db - w.da), w.bstep};
    int a = static_cast<int>(w.a0 + k0);
    int b = static_cast<int>(w.b0 + w.bstep * steps);
    for (i64 k = k0;; k++) {
        visit(a, b, k);
        if (k == k1)
            return;
        st.advance(a, b);
    }
}

// Walks the line from (x1, y1) to (x2, y2), calling visit(x, y, k) for its
// k-th point (k from 0). With a reach, only the points inside it are visited.
template <class Visit>
void walk_line(int x1, int y1, int x2, int y2, const reach *r, Visit &&visit)
{
    i64 dx = abs64(i64{x2} - x1);
    i64 dy = abs64(i64{y2} - y1);
    if (dy <= dx) {
        axis_walk w = make_walk(x1, y1, x2, y2);
        auto xy = [&](int a, int b, i64 k) { visit(a, b, k); };
        if (r)
            walk_within(w, r->xlo, r->xhi, r->ylo, r->yhi, xy);
        else
            walk_all(w, xy);
    } else {
        axis_walk w = make_walk(y1, x1, y2, x2);
        auto yx = [&](int a, int b, i64 k) { visit(b, a, k); };
        if (r)
            walk_within(w, r->ylo, r->yhi, r->xlo, r->xhi, yx);
        else
            walk_all(w, yx);
    }
}

// Paints the points of a line for which keep(k) holds.
template <class Keep>
void paint_line(pelloImage *im, int x1, int y1, int x2, int y2, int color, Keep &&keep)
{
    reach r{};
    if (color == pelloStyled || color == pelloStyledBrushed) {
        walk_line(x1, y1, x2, y2, nullptr, [&](int x, int y, i64 k) {
            if (keep(k))
                pelloImageSetPixel(im, x, y, color);
        });
        return;
    }
    if (!reach_of(im, color, r))
        return;
    if (color == pelloBrushed || color == pelloTiled) {
        walk_line(x1, y1, x2, y2, &r, [&](int x, int y, i64 k) {
            if (keep(k))
                pelloImageSetPixel(im, x, y, color);
        });
        return;
    }
    // A palette index: the reach is the image itself, so write directly.
    const auto value = static_cast<unsigned char>(color & 0xFF);
    unsigned char **pixels = im->pixels;
    walk_line(x1, y1, x2, y2, &r, [&](int x, int y, i64 k) {
        if (keep(k))
            pixels[x][y] = value;
    });
}

// A whole line in a palette index, straight into the column block. The
// columns lie one after another in one block, sy bytes apart
// (pelloImageCreate), so point (x, y) is byte x sy + y of it and a step along
// either axis moves that offset by a fixed amount: sy or 1 along the major
// axis, plus 1 or sy (signed) with a minor step.
//
// The run of points inside the reach is painted from both of its ends at
// once, two points an iteration, which halves the chain of dependent steps.
// The walk from the far end retraces the same points: going back from point
// k, the minor coordinate steps back exactly when s(k - 1) < s(k), that is
// when e = 2 da s(k) - 2 (k - 1) db - da > 0; e changes by 2 db, less 2 da
// with a minor step, as d does. Which end paints a point first cannot be seen
// in a palette index.
struct plain_target {
    unsigned char *block;
    i64 sy;
    reach r;
    unsigned char value;
};

void paint_plain(const plain_target &t, int x1, int y1, int x2, int y2)
{
    const bool x_major = abs64(i64{y2} - y1) <= abs64(i64{x2} - x1);
    const axis_walk w = x_major ? make_walk(x1, y1, x2, y2) : make_walk(y1, x1, y2, x2);
    i64 k0 = 0, k1 = 0;
    const bool inside = x_major ? within_range(w, t.r.xlo, t.r.xhi, t.r.ylo, t.r.yhi, k0, k1)
                                : within_range(w, t.r.ylo, t.r.yhi, t.r.xlo, t.r.xhi, k0, k1);
    if (!inside)
        return;
    const i64 astep = x_major ? t.sy : 1;
    const i64 bstep = x_major ? w.bstep : w.bstep * t.sy;
    auto offset = [&](i64 k, i64 s) {
        const i64 a = w.a0 + k;
        const i64 b = w.b0 + w.bstep * s;
        return x_major ? a * t.sy + b : b * t.sy + a;
    };
    const i64 s0 = minor_steps(w, k0);
    const i64 s1 = minor_steps(w, k1);
    i64 p = offset(k0, s0);
    i64 q = offset(k1, s1);
    i64 d = static_cast<i64>(i128{2} * (k0 + 1) * w.db - w.da - i128{2} * w.da * s0);
    i64 e = static_cast<i64>(i128{2} * w.da * s1 - i128{2} * (k1 - 1) * w.db - w.da) - 1;
    const i64 incr1 = 2 * w.db;
    const i64 incr2 = 2 * (w.db - w.da);
    const i64 step1 = astep;
    const i64 step2 = astep + bstep;
    unsigned char *const block = t.block;
    const unsigned char value = t.value;
    const i64 n = k1 - k0 + 1;
    // Without branches, whose outcome follows the slope's pattern and is
    // hard to predict: all ones while the decision value is negative (C++20
    // shifts a negative value arithmetically) picks the step without a minor
    // step.
    const i64 no_minor_step = step1 - step2;
    const i64 no_minor_incr = incr1 - incr2;
    for (i64 pairs = n / 2; pairs > 0; pairs--) {
        block[p] = value;
        block[q] = value;
        const i64 forward_none = d >> 63;
        p += step2 + (forward_none & no_minor_step);
        d += incr2 + (forward_none & no_minor_incr);
        const i64 back_none = e >> 63;
        q -= step2 + (back_none & no_minor_step);
        e += incr2 + (back_none & no_minor_incr);
    }
    if (n % 2)
        block[p] = value;  // the middle point, where both walks meet
}

// The target of a palette index on im, or false when nothing can be painted.
bool plain_target_of(const pelloImage *im, int color, plain_target &t)
{
    if (!reach_of(im, color, t.r))
        return false;
    t.block = im->pixels[0];
    t.sy = im->sy;
    t.value = static_cast<unsigned char>(color & 0xFF);
    return true;
}

}  // namespace

void pelloImageLine(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept
{
    pello_settle(im);
    if (pello_line_width(im) > 1)
        return pello_stroke_line(im, x1, y1, x2, y2, color, false);
    if (is_palette_index(color)) {
        plain_target t{};
        if (plain_target_of(im, color, t))
            paint_plain(t, x1, y1, x2, y2);
        return;
    }
    paint_line(im, x1, y1, x2, y2, color, [](i64) { return true; });
}

bool pello_plain_lines(pelloImage *im, const int *xy, int n, int color) noexcept
{
    if (pello_line_width(im) > 1 || !is_palette_index(color))
        return false;
    pello_plain_segments(im, xy, nullptr, static_cast<unsigned char>(color & 0xFF), n);
    return true;
}

// ---- many lines at once ---------------------------------------------------
//
// A batch of one-pixel lines in palette indices ends with every pixel holding
// the index of the last line that passes over it. The columns inside the
// reach are cut into stripes, one a thread; each thread walks every line of
// the batch, in batch order, restricted to its own stripe (the walk within a
// range visits exactly the points of the whole walk that lie inside it). A
// pixel lies in one stripe only, so the lines over it are painted in batch
// order by one thread, and it ends as the lines drawn one by one leave it,
// whatever the number of threads. Stripes are whole columns, which are
// contiguous in the block, so threads share at most the cache line at each
// cut. The stripes go to the process's helpers (engine/workers.cpp), which
// have all finished when the call returns.

namespace {

// The threads to use for a batch: as many as the points to paint pay for,
// up to pelloThreads().
int line_threads(const plain_target &t, const int *xy, int n)
{
    const i64 kPointsPerThread = std::max<i64>(pello_tuning.stripe_points, 1);
    const i64 columns = t.r.xhi - t.r.xlo + 1;
    const i64 most = std::min<i64>(pelloThreads(), columns / std::max(pello_tuning.stripe_columns, 1));
    if (most < 2)
        return 1;
    // A line paints at most its longer extent plus one, and never more than
    // the reach holds along both axes.
    const i64 longest = columns + (t.r.yhi - t.r.ylo + 1);
    const i64 enough = most * kPointsPerThread;
    i64 points = 0;
    for (int i = 0; i < n && points < enough; i++, xy += 4) {
        const i64 extent = std::max(abs64(i64{xy[2]} - xy[0]), abs64(i64{xy[3]} - xy[1])) + 1;
        points += std::min(extent, longest);
    }
    return static_cast<int>(std::clamp<i64>(points / kPointsPerThread, 1, most));
}

// The lines of the batch in stripe s of count, in batch order. Most lines
// miss a narrow stripe; the lines that may meet it are picked out of each
// chunk first, without a branch whose outcome is a coin toss, then painted.
void paint_stripe(const plain_target &t, const int *xy, const unsigned char *values, int n, int s, int count)
{
    const i64 columns = t.r.xhi - t.r.xlo + 1;
    plain_target stripe = t;
    stripe.r.xlo = t.r.xlo + columns * s / count;
    stripe.r.xhi = t.r.xlo + columns * (s + 1) / count - 1;
    if (stripe.r.xlo > stripe.r.xhi)
        return;
    const reach r = stripe.r;
    constexpr int kChunk = 256;
    int picked[kChunk];
    for (int first = 0; first < n; first += kChunk) {
        const int last = std::min(n, first + kChunk);
        int m = 0;
        for (int i = first; i < last; i++) {
            const int *p = xy + 4 * static_cast<std::size_t>(i);
            const i64 x1 = p[0], y1 = p[1], x2 = p[2], y2 = p[3];
            // Negative exactly when both ends lie beyond one side.
            const i64 beyond = ((x1 - r.xlo) & (x2 - r.xlo)) | ((r.xhi - x1) & (r.xhi - x2)) |
                               ((y1 - r.ylo) & (y2 - r.ylo)) | ((r.yhi - y1) & (r.yhi - y2));
            picked[m] = i;
            m += static_cast<int>(~beyond >> 63 & 1);
        }
        for (int j = 0; j < m; j++) {
            const int i = picked[j];
            const int *p = xy + 4 * static_cast<std::size_t>(i);
            if (values)
                stripe.value = values[i];
            paint_plain(stripe, p[0], p[1], p[2], p[3]);
        }
    }
}

}  // namespace

void pello_plain_segments(pelloImage *im, const int *xy, const unsigned char *values, unsigned char value,
                          int n) noexcept
{
    plain_target t{};
    if (n <= 0 || !plain_target_of(im, value, t))
        return;
    const int count = line_threads(t, xy, n);
    pello_workers::for_each(count, count,
                            [&](i64 s) { paint_stripe(t, xy, values, n, static_cast<int>(s), count); });
}

void pelloImageDashedLine(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept
{
    pello_settle(im);
    if (pello_line_width(im) > 1)
        return pello_stroke_line(im, x1, y1, x2, y2, color, true);
    // A dash counter that starts at 0 and flips the pen every pelloDashSize
    // points, counted before each point, leaves the pen down for point k
    // (from 0) exactly when (k + 1) / pelloDashSize is even: a first dash of
    // three points, then gaps and dashes of four.
    paint_line(im, x1, y1, x2, y2, color, [](i64 k) { return ((k + 1) / pelloDashSize) % 2 == 0; });
}

void pelloImageRectangle(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept
{
    pello_settle(im);
    if (pello_line_width(im) > 1)
        return pello_stroke_rectangle(im, x1, y1, x2, y2, color);
    pelloImageLine(im, x1, y1, x2, y1, color);
    pelloImageLine(im, x1, y2, x2, y2, color);
    pelloImageLine(im, x1, y1, x1, y2, color);
    pelloImageLine(im, x2, y1, x2, y2, color);
}

namespace {

// Fills of this many bytes and more are written past the caches: they cannot
// stay there anyway, and a store that bypasses the caches does not read the
// line it overwrites first, which halves the memory traffic.
constexpr i64 stream_fill_bytes = i64{32} << 20;

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define PELLO_STREAM_FILL 1

__attribute__((target("avx2"))) void stream_lines_avx2(unsigned char *p, std::size_t n, unsigned char value)
{
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    for (std::size_t i = 0; i < n; i += 64) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p + i), v);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p + i + 32), v);
    }
}

void stream_lines_sse2(unsigned char *p, std::size_t n, unsigned char value)
{
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (std::size_t i = 0; i < n; i += 64)
        for (std::size_t k = 0; k < 64; k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i *>(p + i + k), v);
}

// memset by stores that bypass the caches, for the whole 64-byte lines
// inside the run; the ends as usual.
void stream_fill(unsigned char *p, std::size_t n, unsigned char value)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const std::size_t head = std::min(n, (64 - (reinterpret_cast<std::uintptr_t>(p) & 63)) & 63);
    std::memset(p, value, head);
    p += head;
    n -= head;
    const std::size_t lines = n & ~std::size_t{63};
    if (avx2)
        stream_lines_avx2(p, lines, value);
    else
        stream_lines_sse2(p, lines, value);
    std::memset(p + lines, value, n - lines);
    _mm_sfence();  // the streamed stores are seen before the call returns
}
#endif

// Rows [ylo, ylo + height) of columns [from, to) set to value; stream: past
// the caches.
void fill_columns(pelloImage *im, i64 from, i64 to, i64 ylo, i64 height, unsigned char value,
                  bool stream)
{
    const auto run = static_cast<std::size_t>(height);
    for (i64 x = from; x < to;) {
        // Whole columns stored one after the other are filled at once.
        i64 next = x + 1;
        if (ylo == 0 && height == im->sy)
            while (next < to && im->pixels[next] == im->pixels[next - 1] + height)
                ++next;
        unsigned char *first = im->pixels[x] + ylo;
        const std::size_t bytes = run * static_cast<std::size_t>(next - x);
#ifdef PELLO_STREAM_FILL
        if (stream)
            stream_fill(first, bytes, value);
        else
#endif
            std::memset(first, value, bytes);
        x = next;
    }
}

}  // namespace

void pelloImageFilledRectangle(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept
{
    pello_settle(im);
    if (x1 > x2 || y1 > y2)
        return;
    i64 xlo = x1, xhi = x2, ylo = y1, yhi = y2;
    if (color != pelloStyled && color != pelloStyledBrushed) {
        reach r{};
        if (!reach_of(im, color, r))
            return;
        xlo = std::max(xlo, r.xlo);
        xhi = std::min(xhi, r.xhi);
        ylo = std::max(ylo, r.ylo);
        yhi = std::min(yhi, r.yhi);
        if (xlo > xhi || ylo > yhi)
            return;
    }
    if (is_palette_index(color)) {
        // Column by column, a run of bytes each (the order is invisible),
        // and whole columns that follow one another in memory as one run. A
        // large rectangle is cut into bands of columns, eight for each
        // thread, which the threads take as they come: a single thread
        // cannot write memory as fast as the machine can, and one that
        // starts late takes fewer bands.
        const auto value = static_cast<unsigned char>(color & 0xFF);
        const i64 height = yhi - ylo + 1;
        const i64 width = xhi - xlo + 1;
        const int threads = pello_workers::parts_for(width * height);
        const i64 bands = threads > 1 ? std::min<i64>(width, 8 * i64{threads}) : 1;
        const bool stream = width * height >= stream_fill_bytes;
        pello_workers::for_each(threads, bands, [&](i64 band) {
            const i64 from = xlo + width * band / bands;
            const i64 to = xlo + width * (band + 1) / bands;
            fill_columns(im, from, to, ylo, height, value, stream);
        });
        return;
    }
    // Row by row, left to right.
    for (i64 y = ylo; y <= yhi; y++)
        for (i64 x = xlo; x <= xhi; x++)
            pelloImageSetPixel(im, static_cast<int>(x), static_cast<int>(y), color);
}

// ---- arcs ----------------------------------------------------------------

namespace {

// c + v clamped to the int range. Only a centre within half the range of the
// integer limits can take a point past them; such a point lies outside every
// image whichever way it is represented.
int offset_point(int c, i64 v)
{
    i64 p = i64{c} + v;
    return static_cast<int>(std::clamp<i64>(p, INT32_MIN, INT32_MAX));
}

}  // namespace

void pelloImageArc(pelloImage *im, int cx, int cy, int w, int h, int s, int e, int color) noexcept
{
    pello_settle(im);
    if (pello_line_width(im) > 1)
        return pello_stroke_arc(im, cx, cy, w, h, s, e, color);
    const i64 hw = w / 2;
    const i64 hh = h / 2;
    i64 end = e;
    if (end < s)
        end += 360 * ((i64{s} - end + 359) / 360);  // the first e + 360k at or past s
    // A palette index paints the same picture however often the walk goes
    // round: after one full turn every chord has been drawn.
    if (is_palette_index(color) && end - s > 360)
        end = i64{s} + 360;
    int px = 0, py = 0;
    for (i64 i = s; i <= end; i++) {
        int a = static_cast<int>(((i % 360) + 360) % 360);
        int x = offset_point(cx, pello_cos_table[a] * hw / 1024);
        int y = offset_point(cy, pello_sin_table[a] * hh / 1024);
        if (i != s)
            pelloImageLine(im, px, py, x, y, color);
        px = x;
        py = y;
    }
}
