// The area-coverage rasteriser behind fillPath and strokePath.
//
// What it computes. A pixel's coverage is the share of its square that the
// outline's filled region covers, by the winding rule: nonzero (any winding
// but 0 is inside, coverage clamped to the whole pixel) or even-odd. It is
// computed exactly for every edge, as FreeType's and stb_truetype's smooth
// rasterisers do, by accumulating per cell two numbers for every piece of an
// edge that crosses the cell:
//   cover: the piece's signed extent across the scan direction, and
//   area:  cover times the share of the cell beyond the piece.
// Sweeping a scanline then gives each cell its winding-weighted coverage,
// (sum of the covers of the cells before it) + (its own area), and the cells
// no edge touches take the running sum unchanged: a run of them is one span.
//
// Columns are scanlines. Images are stored column by column, so the scan
// direction here is down a column: "lines" are image columns (x) and cells
// lie along them by row (y). A point (x, y) of the path, whose pixel is the
// square [x - 1/2, x + 1/2) x [y - 1/2, y + 1/2), lies at cell coordinates
// t = x + 1/2 - (first column), s = y + 1/2 - (first row).
//
// Only touched cells are visited: each column keeps a bit per cell it was
// touched at, and the sweep walks the set bits; the cells between them are
// spans. The buffers hold a band of columns of about a million cells; a
// larger window is covered band by band, each fed every edge that reaches it.
// Edges left of the window (above it, in the image) still count: their pieces
// are moved onto the window's first cell, whose winding they decide; pieces
// right of it (below) decide nothing inside and are dropped.
//
// The aliased rule (antialias off) uses the same machinery with point
// samples: each edge adds its winding, at the pixel centre of every column it
// crosses (half-open: a centre on the edge's upper end counts, on its lower
// end not), to the first cell whose centre lies past it, so the sweep gives
// every pixel the winding number at its centre, exactly.
#include "path_p.h"

#include <algorithm>
#include <cmath>

namespace pello_path {

bool Raster::prepare(const Outline &o, long long &x0, long long &y0, long long &x1, long long &y1)
{
    if (o.xy.empty() || x0 > x1 || y0 > y1)
        return false;
    double minx = o.xy[0], maxx = o.xy[0], miny = o.xy[1], maxy = o.xy[1];
    for (std::size_t k = 0; k < o.xy.size(); k += 2) {
        double x = o.xy[k], y = o.xy[k + 1];
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
    }
    // Columns and rows the outline can reach; a window beyond them has
    // nothing to paint. Rows above the outline's top are kept out too: the
    // first row's cell takes whatever lies above the window.
    auto cell = [](double v) { return std::floor(v + 0.5); };
    double cx0 = cell(minx), cx1 = cell(maxx), cy0 = cell(miny), cy1 = cell(maxy);
    if (cx1 < double(x0) || cx0 > double(x1) || cy0 > double(y1))
        return false;
    if (cx0 > double(x0))
        x0 = static_cast<long long>(cx0);
    if (cx1 < double(x1))
        x1 = static_cast<long long>(cx1);
    if (cy0 > double(y0))
        y0 = static_cast<long long>(cy0);
    if (cy1 < double(y1))
        y1 = static_cast<long long>(cy1);
    return x0 <= x1 && y0 <= y1;
}

void Raster::band(int lines)
{
    lines_ = lines;
    std::size_t cells = std::size_t(lines) * std::size_t(rows_);
    if (cover_.size() < cells) {
        cover_.assign(cells, 0.0f);
        area_.assign(cells, 0.0f);
    }
    std::size_t words = std::size_t(lines) * std::size_t(words_);
    if (bits_.size() < words)
        bits_.assign(words, 0);
    if (lo_.size() < std::size_t(lines)) {
        lo_.assign(std::size_t(lines), 0);
        hi_.assign(std::size_t(lines), 0);
    }
    std::fill(lo_.begin(), lo_.begin() + lines, rows_);
    std::fill(hi_.begin(), hi_.begin() + lines, -1);
}

void Raster::feed(const Outline &o, bool aliased)
{
    const double ds = 0.5 - double(by0_), dt = 0.5 - double(bx0_);
    std::size_t start = 0;
    for (std::size_t end : o.ends) {
        if (end - start >= 2) {
            double ps = o.xy[2 * (end - 1) + 1] + ds, pt = o.xy[2 * (end - 1)] + dt;
            for (std::size_t k = start; k < end; k++) {
                double s = o.xy[2 * k + 1] + ds, t = o.xy[2 * k] + dt;
                if (aliased)
                    edge_aliased(ps, pt, s, t);
                else
                    edge(ps, pt, s, t);
                ps = s, pt = t;
            }
        }
        start = end;
    }
}

void Raster::edge(double s0, double t0, double s1, double t1)
{
    if (t0 == t1)
        return;
    float dir = 1;
    if (t0 > t1) {
        std::swap(t0, t1);
        std::swap(s0, s1);
        dir = -1;
    }
    const double tmax = lines_;
    if (t1 <= 0 || t0 >= tmax)
        return;
    const double dsdt = (s1 - s0) / (t1 - t0);
    const double ss = s0, ts = t0;
    if (t0 < 0)
        t0 = 0;
    if (t1 > tmax)
        t1 = tmax;
    int j = static_cast<int>(t0);
    double ta = t0;
    double sa = ss + (ta - ts) * dsdt;
    while (ta < t1) {
        double tb = std::min(t1, double(j + 1));
        double sb = tb == t1 && t1 < tmax ? s1 : ss + (tb - ts) * dsdt;
        if (tb > ta)
            row(j, sa, sb, float(tb - ta) * dir);
        ta = tb;
        sa = sb;
        j++;
    }
}

// The piece of an edge within column j, from s = sa to sb, of signed extent
// dt across the column.
void Raster::row(int j, double sa, double sb, double dt)
{
    if (sa > sb)
        std::swap(sa, sb);
    const double smax = rows_;
    if (sa >= smax)
        return;
    if (sb <= 0) {
        add(j, 0, float(dt), float(dt));
        return;
    }
    const double len = sb - sa;
    if (sa < 0) {
        // The part above the window winds the whole of its first cell.
        double part = dt * (0 - sa) / len;
        add(j, 0, float(part), float(part));
        dt -= part;
        sa = 0;
    }
    if (sb > smax) {
        dt *= (smax - sa) / (sb - sa);
        sb = smax;
    }
    int i0 = static_cast<int>(sa), i1 = static_cast<int>(sb);
    if (i1 >= rows_)
        i1 = rows_ - 1;
    if (i0 >= i1) {
        double xm = (sa + sb) * 0.5 - i0;
        add(j, i0, float(dt), float(dt * (1 - xm)));
        return;
    }
    const double k = dt / (sb - sa);
    double d = (i0 + 1 - sa) * k;
    add(j, i0, float(d), float(d * (1 - ((sa - i0) + 1) * 0.5)));
    const float mid = float(k), mida = float(k * 0.5);
    for (int i = i0 + 1; i < i1; i++)
        add(j, i, mid, mida);
    d = (sb - i1) * k;
    add(j, i1, float(d), float(d * (1 - (sb - i1) * 0.5)));
}

void Raster::edge_aliased(double s0, double t0, double s1, double t1)
{
    if (t0 == t1)
        return;
    float dir = 1;
    if (t0 > t1) {
        std::swap(t0, t1);
        std::swap(s0, s1);
        dir = -1;
    }
    // Column centres j + 1/2 in [t0, t1).
    double first = std::ceil(t0 - 0.5), last = std::ceil(t1 - 0.5) - 1;
    first = std::max(first, 0.0);
    last = std::min(last, double(lines_ - 1));
    const double dsdt = (s1 - s0) / (t1 - t0);
    for (double jd = first; jd <= last; jd++) {
        int j = static_cast<int>(jd);
        double s = s0 + (jd + 0.5 - t0) * dsdt;
        // The first cell whose centre lies past s.
        double i = std::floor(s - 0.5) + 1;
        if (i >= rows_)
            continue;
        add(j, i < 0 ? 0 : static_cast<int>(i), dir, dir);
    }
}

int arc_segments(double r, double angle) noexcept
{
    r = std::fabs(r);
    angle = std::fabs(angle);
    if (!(r > kTolerance) || !(angle > 0))
        return 1;
    double step = 2 * std::acos(1 - kTolerance / r);
    double n = std::ceil(angle / step);
    if (!(n < kMaxSegments))
        return kMaxSegments;
    return std::max(1, static_cast<int>(n));
}

}  // namespace pello_path
