// path_p.h - internal to the engine: what paths are made of once built, the
// outlines the stroker makes of them, and the area-coverage rasteriser that
// turns outlines into pixel coverage (engine/path.cpp, engine/path_stroke.cpp,
// engine/raster.cpp).
#ifndef PELLO_ENGINE_PATH_P_H
#define PELLO_ENGINE_PATH_P_H

#include "clip_p.h"
#include "pello.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pello_path {

// Curves become line segments that stray from the curve by at most this
// much (pixels): far below what one level of coverage can show.
constexpr double kTolerance = 0.05;
// No curve, arc or round join is cut into more segments than this.
constexpr int kMaxSegments = 1 << 14;

// One subpath: count points from first (a point index) on, closed or open.
struct Subpath {
    std::size_t first;
    std::size_t count;
    bool closed;
};

// Closed contours of points (x, y pairs), in pixel coordinates: the
// outline a fill or a stroke covers, to be filled by the winding rule.
struct Outline {
    std::vector<double> xy;         // points, x then y
    std::vector<std::size_t> ends;  // per contour: one past its last point
    void point(double x, double y)
    {
        xy.push_back(x);
        xy.push_back(y);
    }
    void end_contour()
    {
        std::size_t n = xy.size() / 2;
        if (ends.empty() ? n > 0 : n > ends.back())
            ends.push_back(n);
    }
    void clear()
    {
        xy.clear();
        ends.clear();
    }
};

// An outline's points and contour ends where they lie: an Outline's, or a
// part of a batch of them (engine/path_batch.cpp), its ends counted from its
// own first point.
struct OutlineView {
    const double *xy;          // points, x then y
    std::size_t points;
    const std::size_t *ends;   // per contour: one past its last point
    std::size_t contours;
};

inline OutlineView view_of(const Outline &o)
{
    return {o.xy.data(), o.xy.size() / 2, o.ends.data(), o.ends.size()};
}

// The number of segments an arc of the given angle (radians) on a circle of
// radius r needs to stay within kTolerance.
int arc_segments(double r, double angle) noexcept;

// The stroke of a path as an outline (engine/path_stroke.cpp); may throw
// std::bad_alloc.
void stroke_outline(const std::vector<double> &xy, const std::vector<Subpath> &subs,
                    const pelloStrokeOptions &o, Outline &out);

// A run of pixels all at the same coverage: down a column (pixels
// (line, from) to (line, to)) or, across, along a row (pixels (from, line)
// to (to, line)).
struct Span {
    int line;
    int from, to;  // inclusive
    int level;     // coverage 1 .. kLevels
    bool across;
};
constexpr int kLevels = 16;
constexpr int kOne = 1 << 12;  // a whole pixel in the rasteriser's fixed point
// A scanline whose touched cells lie within this many is swept cell by cell
// without sorting its ranges.
constexpr int kShortSweep = 12;

// The area-coverage rasteriser (engine/raster.cpp). An outline's coverage is
// accumulated over the whole call and each pixel reported once with the total
// coverage of all the contours (no seams where contours meet), in runs of
// equal coverage.
class Raster {
public:
    // Covers the outline within the window [x0, x1] x [y0, y1] (inclusive,
    // pixel indexes) and calls span for each run, scanline after scanline.
    // aliased: a pixel is covered (at kLevels) when its centre is inside,
    // else not at all. evenodd: the even-odd rule, else nonzero. The
    // scanlines are columns, or rows when the outline is wider than tall.
    // The scanlines' direction changes the order of the runs, never a
    // pixel's coverage. May throw std::bad_alloc.
    // thin: scan along rows as soon as the outline is wider than tall (a
    // stroke, whose spans are short); else only when it is much wider, as
    // spans down columns are runs of bytes.
    // Only the pixels of columns band0 to band1 are reported, each with the
    // coverage it has when the whole window is covered, bit for bit: the
    // scanlines and cells are those of the whole window, and only the
    // scanlines (columns) outside the band are skipped, or, scanning along
    // rows, the cells outside it left unreported. So a window painted band by
    // band, in any bands, is painted exactly as in one go.
    template <class F>
    void run(const OutlineView &o, long long x0, long long y0, long long x1, long long y1, bool evenodd,
             bool aliased, bool thin, F &&span, long long band0 = kWholeBand0, long long band1 = kWholeBand1);
    static constexpr long long kWholeBand0 = -(1LL << 62), kWholeBand1 = 1LL << 62;

private:
    // An edge in scanline coordinates, t0 < t1: s at t0, the slope, cover per
    // unit of s (dir / |dsdt|), the winding.
    struct Edge {
        double t0, t1, s0, dsdt, k;
        int dir;  // +1 or -1
        double snext = 0;  // s where the edge leaves the scanline last swept
    };
    // The cells one piece of an edge touched in the scanline being swept.
    struct Range {
        int lo, hi;
    };
    long long line0_ = 0, cell0_ = 0;  // the window's first scanline and cell
    int lines_ = 0, cells_ = 0;
    bool across_ = false;
    std::vector<Edge> edges_;
    std::vector<int> active_;
    std::vector<Range> range_store_;  // room for two ranges per edge
    Range *ranges_ = nullptr;         // this scanline's, ranges_[0 .. nranges_)
    std::size_t nranges_ = 0;
    // One scanline's cells (and one past the last), all zero between
    // scanlines: what each adds to the running coverage, in units of 1/kOne
    // of a pixel (the sums wrap rather than overflow, which only half a
    // million windings over one cell could reach).
    std::vector<std::int32_t> delta_;

    // Sweeps scanlines [first, end) of the window.
    template <bool across, class F>
    void sweep(bool evenodd, bool aliased, bool thin, F &span, int first, int end);
    bool prepare(const OutlineView &o, long long &x0, long long &y0, long long &x1, long long &y1);
    void collect(const OutlineView &o);
    static std::int32_t fixed(double v) { return static_cast<std::int32_t>(v * kOne); }
    static std::int32_t plus(std::int32_t a, std::int32_t b)
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    }
    void add(int i, std::int32_t v) { delta_[std::size_t(i)] = plus(delta_[std::size_t(i)], v); }
    // A piece of extent d within cell i, its mean position xm across the
    // cell: the cell takes d (1 - xm), and every cell after it d in all.
    void cell(int i, double d, double xm)
    {
        std::int32_t whole = fixed(d), own = fixed(d * (1 - xm));
        add(i, own);
        add(i + 1, whole - own);
    }
    void piece(double sa, double sb, double dt, double k);
    static int level_of(std::int64_t v, bool evenodd);
};

inline int Raster::level_of(std::int64_t v, bool evenodd)
{
    std::int64_t c = v < 0 ? -v : v;
    if (evenodd) {
        c &= 2 * kOne - 1;
        if (c > kOne)
            c = 2 * kOne - c;
    } else if (c > kOne) {
        c = kOne;
    }
    return static_cast<int>((c * kLevels + kOne / 2) / kOne);
}

// The piece of an edge within the scanline being swept, from s = sa to sb,
// of signed extent dt across the scanline and k of it per unit of s; notes
// the cells it touched.
[[gnu::always_inline]] inline void Raster::piece(double sa, double sb, double dt, double k)
{
    if (sa > sb)
        std::swap(sa, sb);
    const double smax = cells_;
    if (sa >= smax)
        return;
    if (sb <= 0) {
        add(0, fixed(dt));
        ranges_[nranges_++] = {0, 0};
        return;
    }
    if (sa < 0) {
        // The part before the window winds the whole of its first cell.
        double part = (0 - sa) * k;
        add(0, fixed(part));
        ranges_[nranges_++] = {0, 0};
        dt -= part;
        sa = 0;
    }
    if (sb > smax) {
        dt = (smax - sa) * k;
        sb = smax;
    }
    int i0 = static_cast<int>(sa), i1 = static_cast<int>(sb);
    if (i1 >= cells_)
        i1 = cells_ - 1;
    if (i1 <= i0 + 1) {
        // Within one cell or across into the next (every piece of an edge
        // whose slope is at most one cell a scanline), without a branch on
        // which: the same two cells' shares either way, the second 0 when
        // there is one cell.
        const bool one = i1 <= i0;
        const double d0 = one ? dt : (i0 + 1 - sa) * k;
        const double m0 = one ? (sa + sb) * 0.5 - i0 : ((sa - i0) + 1) * 0.5;
        const double d1 = one ? 0.0 : (sb - i1) * k;
        cell(i0, d0, m0);
        cell(one ? i0 : i1, d1, (sb - i1) * 0.5);
        ranges_[nranges_++] = {i0, (one ? i0 : i1) + 1};
        return;
    }
    cell(i0, (i0 + 1 - sa) * k, ((sa - i0) + 1) * 0.5);
    // Whole cells between: half of each one's extent stays in it, half goes
    // on to the next, so each adds its whole extent but the first. (Without
    // a branch for whether there are any: the two ends add 0 when not.)
    const bool between = i1 > i0 + 1;
    const std::int32_t half = fixed(k * 0.5), whole = fixed(k);
    add(i0 + 1, between ? half : 0);
    for (int i = i0 + 2; i < i1; i++)
        add(i, whole);
    add(i1, between ? whole - half : 0);
    cell(i1, (sb - i1) * k, (sb - i1) * 0.5);
    ranges_[nranges_++] = {i0, i1 + 1};
}

template <class F>
void Raster::run(const OutlineView &o, long long x0, long long y0, long long x1, long long y1, bool evenodd,
                 bool aliased, bool thin, F &&span, long long band0, long long band1)
{
    if (!prepare(o, x0, y0, x1, y1))
        return;
    if (band0 > x1 || band1 < x0)
        return;
    across_ = x1 - x0 > (thin ? 1 : 4) * (y1 - y0);
    line0_ = across_ ? y0 : x0;
    cell0_ = across_ ? x0 : y0;
    lines_ = static_cast<int>(across_ ? y1 - y0 + 1 : x1 - x0 + 1);
    cells_ = static_cast<int>(across_ ? x1 - x0 + 1 : y1 - y0 + 1);
    collect(o);
    if (edges_.empty())
        return;
    if (delta_.size() < std::size_t(cells_) + 1)
        delta_.assign(std::size_t(cells_) + 1, 0);
    if (range_store_.size() < 2 * edges_.size())
        range_store_.resize(2 * edges_.size());
    ranges_ = range_store_.data();
    // The sweep made for each direction, so that painting a span knows its
    // direction without a test.
    if (band0 <= x0 && band1 >= x1) {
        if (across_)
            sweep<true>(evenodd, aliased, thin, span, 0, lines_);
        else
            sweep<false>(evenodd, aliased, thin, span, 0, lines_);
    } else if (across_) {
        // Every cell of a row is swept, as its coverage sums those before it;
        // only the band's are reported.
        auto banded = [&span, band0, band1](const Span &sp) {
            Span part = sp;
            part.from = static_cast<int>(std::max<long long>(sp.from, band0));
            part.to = static_cast<int>(std::min<long long>(sp.to, band1));
            if (part.from <= part.to)
                span(part);
        };
        sweep<true>(evenodd, aliased, thin, banded, 0, lines_);
    } else {
        // The band's columns are scanlines of their own.
        const int first = static_cast<int>(std::max<long long>(band0 - line0_, 0));
        const int end = static_cast<int>(std::min<long long>(band1 - line0_ + 1, lines_));
        sweep<false>(evenodd, aliased, thin, span, first, end);
    }
}

template <bool across, class F>
void Raster::sweep(bool evenodd, bool aliased, bool thin, F &caller_span, int first, int end)
{
    // A copy of our own, whose captures the byte stores of painting cannot
    // be taken to change: they stay in registers rather than being loaded
    // again for every pixel.
    F span = caller_span;
    const int c0 = static_cast<int>(cell0_);
    std::size_t next_edge = 0;
    active_.clear();
    for (int j = std::max(static_cast<int>(edges_[0].t0), first); j < end; j++) {
        // The edges that reach scanline j. One that began on an earlier
        // scanline (the sweep began after it) enters where it left that one,
        // computed as the sweep over it would have.
        while (next_edge < edges_.size() && edges_[next_edge].t0 < j + 1) {
            Edge &e = edges_[next_edge];
            if (e.t0 < j)
                e.snext = e.s0 + (double(j) - e.t0) * e.dsdt;
            active_.push_back(static_cast<int>(next_edge++));
        }
        if (active_.empty()) {
            if (next_edge == edges_.size())
                break;
            j = static_cast<int>(edges_[next_edge].t0) - 1;
            continue;
        }
        nranges_ = 0;
        const double tl = j, tr = j + 1.0;
        std::size_t keep = 0;
        for (std::size_t a = 0; a < active_.size(); a++) {
            Edge &e = edges_[std::size_t(active_[a])];
            if (aliased) {
                // The winding at the scanline's centre, from the first cell
                // whose centre is at or past the edge on.
                double tc = j + 0.5;
                if (e.t0 <= tc && tc < e.t1) {
                    double sc = e.s0 + (tc - e.t0) * e.dsdt;
                    double i = std::ceil(sc - 0.5);  // the first cell whose centre is at or past sc
                    if (i < cells_) {
                        int ii = i < 0 ? 0 : static_cast<int>(i);
                        add(ii, e.dir * kOne);
                        ranges_[nranges_++] = {ii, ii};
                    }
                }
            } else {
                // Where the edge left the last scanline is where it enters
                // this one: s at the scanline's start is the last one's end,
                // computed once (the same expression, so the same value).
                double ta = e.t0 > tl ? e.t0 : tl, tb = e.t1 < tr ? e.t1 : tr;
                const double sa = e.t0 >= tl ? e.s0 : e.snext;
                const double sb = e.s0 + (tb - e.t0) * e.dsdt;
                e.snext = sb;
                if (tb > ta)
                    piece(sa, sb, (tb - ta) * e.dir, e.k);
            }
            if (e.t1 > tr)
                active_[keep++] = active_[a];
        }
        active_.resize(keep);
        if (nranges_ == 0)
            continue;
        const int line = static_cast<int>(line0_ + j);
        std::int32_t *const delta = delta_.data();
        std::int64_t acc = 0;
        // Cells lo to hi one by one, each at the running coverage, which
        // they take on; and the cells from..to, untouched, as one run at it.
        auto each_cell = [&](int lo, int hi) __attribute__((always_inline)) {
            for (int i = lo; i <= hi; i++) {
                acc += delta[i];
                delta[i] = 0;
                int level = level_of(acc, evenodd);
                if (level > 0)
                    span(Span{line, c0 + i, c0 + i, level, across});
            }
        };
        auto untouched = [&](int from, int to) __attribute__((always_inline)) {
            if (acc != 0) {
                int level = level_of(acc, evenodd);
                if (level > 0)
                    span(Span{line, c0 + from, c0 + to, level, across});
            }
        };
        {
            // Few cells from the first touched to the last (a stroke's
            // scanline): sweep them all, unsorted, one pixel at a time; the
            // untouched cells among them keep the running coverage, as a run
            // of them would.
            int lo = ranges_[0].lo, hi = ranges_[0].hi;
            for (std::size_t a = 1; a < nranges_; a++) {
                lo = std::min(lo, ranges_[a].lo);
                hi = std::max(hi, ranges_[a].hi);
            }
            if (thin && hi - lo < kShortSweep) {
                if (hi >= cells_) {
                    delta[cells_] = 0;  // what would follow the window
                    hi = cells_ - 1;
                }
                each_cell(lo, hi);
                if (hi + 1 < cells_)
                    untouched(hi + 1, cells_ - 1);
                continue;
            }
        }
        for (std::size_t a = 1; a < nranges_; a++) {
            Range v = ranges_[a];
            std::size_t b = a;
            for (; b > 0 && ranges_[b - 1].lo > v.lo; b--)
                ranges_[b] = ranges_[b - 1];
            ranges_[b] = v;
        }
        int next = ranges_[0].lo;  // the first cell not yet reported
        for (std::size_t r = 0; r < nranges_; r++) {
            int lo = std::max(ranges_[r].lo, next), hi = ranges_[r].hi;
            // Ranges that overlap are swept as one.
            while (r + 1 < nranges_ && ranges_[r + 1].lo <= hi + 1)
                hi = std::max(hi, ranges_[++r].hi);
            if (hi >= cells_) {
                delta[cells_] = 0;  // what would follow the window
                hi = cells_ - 1;
            }
            if (lo > hi)
                continue;
            if (lo > next)
                untouched(next, lo - 1);
            each_cell(lo, hi);
            next = hi + 1;
        }
        if (next < cells_)
            untouched(next, cells_ - 1);
    }
}

// Paints an outline's coverage as one fillPath or strokePath call does
// (evenodd: the rule; thin: a stroke's outline), within the window box, the
// pixels of columns band0 to band1 only, on the calling thread. The colour
// blends through im's palette. May throw std::bad_alloc.
void paint_outline(pelloImage *im, const OutlineView &o, int color, bool evenodd, bool antialias, bool thin,
                   const pello_box &box, long long band0 = Raster::kWholeBand0,
                   long long band1 = Raster::kWholeBand1);

}  // namespace pello_path

// Takes an outline to paint as paint_outline would, now: into the image's
// pending paths when it can wait, else painted at once after what is
// pending (engine/path_batch.cpp). May throw std::bad_alloc.
void pello_path_later(pelloImage *im, const pello_path::Outline &o, int color, bool evenodd, bool antialias,
                      bool thin);

#endif
