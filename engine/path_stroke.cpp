// The stroker: the outline of a path's stroke, to be filled by the nonzero
// rule.
//
// Each subpath is first cleaned of repeated points, then cut into dashes if
// the stroke has a dash pattern (by length along the subpath; a closed
// subpath whose pattern is "on" where it starts and where it ends has those
// two dashes made one). Every piece then becomes contours:
//   * an open piece one contour: along its left side (offset by half the
//     width), the end cap, back along its right side, the start cap;
//   * a closed piece two: its left side and its right side, each round the
//     whole loop, in opposite directions, so the ring between them is
//     covered and the inside not;
//   * a piece of one point (a zero-length dash, a subpath of one point) a dot
//     for round caps (a disc of the width) or square caps (a square of it,
//     aligned with the axes), and nothing for butt caps.
// At a vertex the side on the outside of the turn gets the join (miter,
// round or bevel; a miter longer than miterLimit times the width is beveled,
// as PostScript measures it). The inside goes to where the two sides cross
// when that lies along both segments, so the outline does not cross itself
// there (area coverage is exact only where it does not); otherwise (short
// segments at a sharp turn) it goes through the vertex itself, and the
// contour is the sum of positively wound pieces (each segment's rectangle,
// each join's wedge, each cap), so that the nonzero rule still covers their
// union: no part of the stroke is ever left out, however short its segments.
#include "path_p.h"

#include <algorithm>
#include <cmath>

namespace pello_path {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pt {
    double x, y;
};

struct Stroker {
    const pelloStrokeOptions &o;
    Outline &out;
    double hw;

    void emit(Pt p) { out.point(p.x, p.y); }

    // The arc about c from c + v (|v| = hw) through a signed sweep, without
    // its first point and with its last: v turned step by step, the step the
    // largest within kTolerance at this radius (two cosines a call, not two
    // a point).
    void arc(Pt c, Pt v, double sweep)
    {
        int n = arc_segments(hw, sweep);
        double a = sweep / n, cs = std::cos(a), sn = std::sin(a);
        for (int i = 1; i <= n; i++) {
            v = {v.x * cs - v.y * sn, v.x * sn + v.y * cs};
            emit({c.x + v.x, c.y + v.y});
        }
    }

    static Pt unit(Pt a, Pt b)
    {
        double dx = b.x - a.x, dy = b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
        return {dx / l, dy / l};
    }

    Pt offset(Pt p, Pt d, double k = 1) const { return {p.x - d.y * hw * k, p.y + d.x * hw * k}; }

    // The join at p from direction d0 to d1, on the side offset to the
    // left; l0 and l1 are the lengths of the segments before and after.
    void join(Pt p, Pt d0, Pt d1, double l0, double l1)
    {
        double cross = d0.x * d1.y - d0.y * d1.x, dot = d0.x * d1.x + d0.y * d1.y;
        Pt a = offset(p, d0), b = offset(p, d1);
        if (std::fabs(cross) < 1e-12 && dot > 0) {
            emit(a);
            return;
        }
        if (cross > 0) {
            // The inside of the turn: where the two sides cross, when that
            // lies along both segments, else through the vertex.
            double c = std::sqrt((1 + dot) / 2), s = std::sqrt((1 - dot) / 2);
            if (c > 1e-9 && hw * s / c <= std::min(l0, l1)) {
                double mx = a.x + b.x - 2 * p.x, my = a.y + b.y - 2 * p.y, ml = std::hypot(mx, my);
                emit({p.x + mx / ml * hw / c, p.y + my / ml * hw / c});
                return;
            }
            emit(a);
            emit(p);
            emit(b);
            return;
        }
        emit(a);
        if (o.join == pelloJoinRound) {
            arc(p, {a.x - p.x, a.y - p.y}, std::atan2(cross, dot));
            return;
        } else if (o.join == pelloJoinMiter) {
            double c = std::sqrt((1 + dot) / 2);  // cos of half the turn
            if (c > 0 && 1 / c <= o.miterLimit) {
                double mx = a.x + b.x - 2 * p.x, my = a.y + b.y - 2 * p.y, ml = std::hypot(mx, my);
                if (ml > 0)
                    emit({p.x + mx / ml * hw / c, p.y + my / ml * hw / c});
            }
        }
        emit(b);
    }

    // The cap at p for a piece ending in direction d: from the left side to the right.
    void cap(Pt p, Pt d)
    {
        Pt l = offset(p, d);
        if (o.cap == pelloCapRound) {
            arc(p, {l.x - p.x, l.y - p.y}, -kPi);
            return;
        }
        emit(l);
        if (o.cap == pelloCapSquare) {
            emit({l.x + d.x * hw, l.y + d.y * hw});
            Pt r = offset(p, d, -1);
            emit({r.x + d.x * hw, r.y + d.y * hw});
        }
    }

    void dot(Pt p)
    {
        if (o.cap == pelloCapRound) {
            arc(p, {hw, 0}, 2 * kPi);
        } else if (o.cap == pelloCapSquare) {
            emit({p.x - hw, p.y - hw});
            emit({p.x + hw, p.y - hw});
            emit({p.x + hw, p.y + hw});
            emit({p.x - hw, p.y + hw});
        }
        out.end_contour();
    }

    // One side of an open piece, from its first point to its last.
    static double length(Pt a, Pt b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

    template <class At>
    void side(std::size_t n, At at)
    {
        Pt d = unit(at(0), at(1));
        double l = length(at(0), at(1));
        emit(offset(at(0), d));
        for (std::size_t i = 1; i + 1 < n; i++) {
            Pt d1 = unit(at(i), at(i + 1));
            double l1 = length(at(i), at(i + 1));
            join(at(i), d, d1, l, l1);
            d = d1, l = l1;
        }
        emit(offset(at(n - 1), d));
    }

    // One side of a closed piece, all the way round.
    template <class At>
    void loop(std::size_t n, At at)
    {
        Pt d = unit(at(n - 1), at(0));
        double l = length(at(n - 1), at(0));
        for (std::size_t i = 0; i < n; i++) {
            Pt d1 = unit(at(i), at((i + 1) % n));
            double l1 = length(at(i), at((i + 1) % n));
            join(at(i), d, d1, l, l1);
            d = d1, l = l1;
        }
        out.end_contour();
    }

    std::vector<Pt> p;  // the piece being stroked, without repeated points

    void piece(const std::vector<Pt> &in, bool closed)
    {
        p.clear();
        for (Pt q : in)
            if (p.empty() || q.x != p.back().x || q.y != p.back().y)
                p.push_back(q);
        while (closed && p.size() > 1 && p.back().x == p.front().x && p.back().y == p.front().y)
            p.pop_back();
        std::size_t n = p.size();
        if (n == 0)
            return;
        if (n == 1) {
            dot(p[0]);
            return;
        }
        auto fwd = [&](std::size_t i) { return p[i]; };
        auto rev = [&](std::size_t i) { return p[n - 1 - i]; };
        if (closed) {
            loop(n, fwd);
            loop(n, rev);
            return;
        }
        side(n, fwd);
        cap(p[n - 1], unit(p[n - 2], p[n - 1]));
        side(n, rev);
        cap(p[0], unit(p[1], p[0]));
        out.end_contour();
    }
};

// The points of a subpath without repeats (a closed one without its last
// point repeating the first).
void clean(const std::vector<double> &xy, const Subpath &sp, std::vector<Pt> &pts)
{
    pts.clear();
    for (std::size_t k = sp.first; k < sp.first + sp.count; k++) {
        Pt q{xy[2 * k], xy[2 * k + 1]};
        if (pts.empty() || q.x != pts.back().x || q.y != pts.back().y)
            pts.push_back(q);
    }
    while (sp.closed && pts.size() > 1 && pts.back().x == pts.front().x && pts.back().y == pts.front().y)
        pts.pop_back();
}

// Cuts the points into dashes and strokes each.
void dashed(Stroker &st, const std::vector<Pt> &pts, bool closed, const std::vector<double> &pattern, double total)
{
    std::size_t k = 0;
    double offset = std::fmod(st.o.dashOffset, total);
    if (offset < 0)
        offset += total;
    while (offset > 0 && offset >= pattern[k]) {
        offset -= pattern[k];
        k = (k + 1) % pattern.size();
    }
    double left = pattern[k] - offset;  // of the current dash or gap
    bool on = k % 2 == 0;
    std::vector<Pt> cur, first;
    bool at_start = on, have_first = false;
    if (on)
        cur.push_back(pts[0]);
    auto finish = [&]() {
        if (at_start) {
            first = cur;
            have_first = true;
        } else {
            st.piece(cur, false);
        }
        at_start = false;
        cur.clear();
    };
    std::size_t segs = closed ? pts.size() : pts.size() - 1;
    for (std::size_t i = 0; i < segs; i++) {
        Pt a = pts[i], b = pts[(i + 1) % pts.size()];
        double len = std::hypot(b.x - a.x, b.y - a.y), pos = 0;
        while (left <= len - pos) {
            pos += left;
            Pt q{a.x + (b.x - a.x) * (pos / len), a.y + (b.y - a.y) * (pos / len)};
            if (on) {
                cur.push_back(q);
                finish();
            } else {
                at_start = false;
            }
            k = (k + 1) % pattern.size();
            left = pattern[k];
            on = !on;
            if (on)
                cur.assign(1, q);
        }
        left -= len - pos;
        if (on)
            cur.push_back(b);
    }
    if (on && !cur.empty()) {
        if (closed && have_first) {
            // The last dash runs on into the first.
            cur.insert(cur.end(), first.begin(), first.end());
            have_first = false;
        }
        st.piece(cur, false);
    }
    if (have_first)
        st.piece(first, false);
}

}  // namespace

void stroke_outline(const std::vector<double> &xy, const std::vector<Subpath> &subs, const pelloStrokeOptions &o,
                    Outline &out)
{
    Stroker st{o, out, o.width / 2, {}};
    std::vector<double> pattern;
    double total = 0;
    bool dashes = o.dash && o.dashCount > 0;
    if (dashes) {
        for (int i = 0; i < o.dashCount; i++) {
            if (!(o.dash[i] >= 0) || !std::isfinite(o.dash[i]))
                dashes = false;
            pattern.push_back(o.dash[i]);
            total += o.dash[i];
        }
        if (pattern.size() % 2) {
            pattern.insert(pattern.end(), pattern.begin(), pattern.end());
            total *= 2;
        }
        if (!(total > 0) || !std::isfinite(total) || !std::isfinite(o.dashOffset))
            dashes = false;
    }
    std::vector<Pt> pts;
    for (const Subpath &sp : subs) {
        clean(xy, sp, pts);
        if (pts.size() <= 1 || !dashes) {
            st.piece(pts, sp.closed);
            continue;
        }
        dashed(st, pts, sp.closed, pattern, total);
    }
}

}  // namespace pello_path
