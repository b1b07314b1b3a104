// Polygon outlines and scan-line filled polygons.
#include "pello.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace {

using i64 = std::int64_t;
using i128 = __int128;

// See draw.cpp: a palette index paints only its point, keeps no state and
// reads nothing, so what it paints does not depend on order or repetition.
bool is_palette_index(int color)
{
    return color != pelloStyled && color != pelloStyledBrushed && color != pelloBrushed &&
           color != pelloTiled;
}

// Makes room for n intersections in the image's scratch buffer: n integers
// for the first polygon, then doubling as larger ones come. On failure the
// buffer stays as it was and the caller draws nothing.
bool reserve_intersections(pelloImage *im, int n)
{
    if (im->polyAllocated <= 0) {
        int *buf = new (std::nothrow) int[static_cast<std::size_t>(n)];
        if (!buf)
            return false;
        delete[] im->polyInts;
        im->polyInts = buf;
        im->polyAllocated = n;
    }
    if (im->polyAllocated >= n)
        return true;
    i64 capacity = im->polyAllocated;
    while (capacity < n)
        capacity *= 2;
    // Doubling past the int range stops at n itself, which always suffices.
    int grown = capacity > INT_MAX ? n : static_cast<int>(capacity);
    int *buf = new (std::nothrow) int[static_cast<std::size_t>(grown)];
    if (!buf)
        return false;
    std::copy(im->polyInts, im->polyInts + im->polyAllocated, buf);
    delete[] im->polyInts;
    im->polyInts = buf;
    im->polyAllocated = grown;
    return true;
}

// Edge e (1 to n) runs from vertex e-1 to vertex e; edge n is the closing
// edge, from vertex n-1 back to vertex 0.
struct edge {
    int from, to;  // vertex indices
};

edge edge_at(int e, int n)
{
    return e == n ? edge{n - 1, 0} : edge{e - 1, e};
}

// Where a non-horizontal edge meets row y: the x of the line through its upper
// end (x1, y1) and lower end (x2, y2), x1 + (x2 - x1)(y - y1) / (y2 - y1), the
// product first and the quotient rounded toward zero. The product needs 64 bits
// for coordinates beyond 16 bits and 128 bits for spans beyond 31; the exact
// result is the same in every width that holds it. It lies between x1 and x2.
int intersect(int x1, int y1, int x2, int y2, int y)
{
    i64 run = i64{x2} - x1;
    i64 rise = i64{y2} - y1;
    i64 part = i64{y} - y1;
    i64 q;
    if (run >= INT32_MIN && run <= INT32_MAX)
        q = run * part / rise;
    else
        q = static_cast<i64>(i128{run} * part / rise);
    return static_cast<int>(x1 + q);
}

// The running state of one row's walk over the edges.
class row_walk {
public:
    row_walk(const pelloPoint *p, int n, int y, int *out) : p_(p), n_(n), y_(y), out_(out) {}

    // Offers edge e's intersection with the row, if it has one. A primed edge
    // only sets the remembered state; every other one is stored unless it
    // repeats the boundary's previous crossing.
    void offer(int e, bool prime)
    {
        edge ed = edge_at(e, n_);
        const pelloPoint &s = p_[ed.from];
        const pelloPoint &t = p_[ed.to];
        if (s.y == t.y)
            return;
        // Downward edges (start above) have direction -1, upward ones +1.
        int dir = s.y < t.y ? -1 : 1;
        const pelloPoint &upper = dir < 0 ? s : t;
        const pelloPoint &lower = dir < 0 ? t : s;
        if (y_ < upper.y || y_ > lower.y)
            return;
        int x = intersect(upper.x, upper.y, lower.x, lower.y, y_);
        if (have_ && dir == dir_) {
            // A step: the previous crossing's edge ended on this row, and a run
            // of horizontal edges led from there to where this edge starts,
            // with the boundary going on in the same direction. The boundary
            // crosses the row once there, as at a vertex it passes straight
            // through; the end reached first has been counted, so this one is
            // dropped.
            const pelloPoint &prev_end = p_[end_];
            if (s.y == prev_end.y && s.x != prev_end.x)
                return;
            // A vertex the boundary passes through without turning: the edges
            // on both sides meet the row at the vertex itself.
            if (x == x_)
                return;
        }
        if (!prime)
            out_[count_++] = x;
        have_ = true;
        x_ = x;
        dir_ = dir;
        end_ = ed.to;
    }

    int count() const { return count_; }

private:
    const pelloPoint *p_;
    int n_;
    int y_;
    int *out_;
    int count_ = 0;
    bool have_ = false;  // a crossing is remembered
    int x_ = 0;          // the remembered crossing ...
    int dir_ = 0;        // ... its edge's direction ...
    int end_ = 0;        // ... and the vertex that edge ends at
};

void draw_edge(pelloImage *im, const pelloPoint *p, int n, int e, int color)
{
    edge ed = edge_at(e, n);
    pelloImageLine(im, p[ed.from].x, p[ed.from].y, p[ed.to].x, p[ed.to].y, color);
}

bool is_horizontal(const pelloPoint *p, int n, int e)
{
    edge ed = edge_at(e, n);
    return p[ed.from].y == p[ed.to].y;
}

}  // namespace

void pelloImagePolygon(pelloImage *im, const pelloPoint *points, int n, int color) noexcept
{
    if (n < 1)
        return;
    pelloImageLine(im, points[0].x, points[0].y, points[n - 1].x, points[n - 1].y, color);
    for (int i = 1; i < n; i++)
        pelloImageLine(im, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, color);
}

void pelloImageFilledPolygon(pelloImage *im, const pelloPoint *points, int n, int color) noexcept
{
    if (n < 1)
        return;
    if (!reserve_intersections(im, n))
        return;
    int miny = points[0].y;
    int maxy = points[0].y;
    for (int i = 1; i < n; i++) {
        miny = std::min(miny, points[i].y);
        maxy = std::max(maxy, points[i].y);
    }

    // Each row's walk is primed with the last edge of the boundary that is
    // not horizontal, the closing edge unless that one is horizontal, so that
    // the crossing where the boundary comes back to its start is judged
    // against the edge before it like every other crossing. 0: all horizontal.
    int prime = n;
    while (prime > 0 && is_horizontal(points, n, prime))
        prime--;

    // For a palette index the horizontal edges need drawing once, and rows
    // outside the image paint nothing. Every other colour repeats the
    // horizontal edges on every row, the closing edge first and again last.
    const bool plain = is_palette_index(color);
    i64 first_row = miny;
    i64 last_row = maxy;
    if (plain) {
        for (int e = 1; e <= n; e++)
            if (is_horizontal(points, n, e))
                draw_edge(im, points, n, e, color);
        first_row = std::max<i64>(first_row, 0);
        last_row = std::min<i64>(last_row, i64{im->sy} - 1);
    }

    int *ints = im->polyInts;
    for (i64 row = first_row; row <= last_row; row++) {
        const int y = static_cast<int>(row);
        row_walk walk(points, n, y, ints);
        if (!plain && is_horizontal(points, n, n))
            draw_edge(im, points, n, n, color);
        if (prime > 0)
            walk.offer(prime, true);
        for (int e = 1; e <= n; e++) {
            if (is_horizontal(points, n, e)) {
                if (!plain)
                    draw_edge(im, points, n, e, color);
            } else {
                walk.offer(e, false);
            }
        }
        const int count = walk.count();
        std::sort(ints, ints + count);
        for (int k = 0; k + 1 < count; k += 2)
            pelloImageLine(im, ints[k], y, ints[k + 1], y, color);
    }
}
