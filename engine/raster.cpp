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
// Columns are swept one at a time, as a scan converter does: the edges sorted by the
// column they start in, those that reach the current column (the active
// ones) leave their pieces in one column of cells, noting the run of cells
// each piece touched, and the sweep walks those runs in order; the cells
// between them are spans. Coverage in a column comes only from the pieces in
// it, so a column no edge reaches has none. The work grows with the length
// of the outline and the number of columns, and the memory with the
// window's height. Edges above the window still count: their pieces are
// moved onto the column's first cell, whose winding they decide; pieces
// below it decide nothing inside and are dropped. Edges left and right of
// it are cut off.
//
// The aliased rule (antialias off) uses the same machinery with point
// samples: each edge adds its winding, at the centre of every scanline it
// crosses (half-open: a centre at the edge's first end counts, at its last
// not), to the first cell whose centre lies at or past it, so the sweep gives
// every pixel the winding number at its centre, exactly. A centre on the
// outline belongs to the shape on its right or below it, whichever way the
// scanlines run: left and top edges are in, right and bottom ones out.
#include "path_p.h"

#include <algorithm>
#include <cmath>

namespace pello_path {

bool Raster::prepare(const OutlineView &o, long long &x0, long long &y0, long long &x1, long long &y1)
{
    if (o.points == 0 || x0 > x1 || y0 > y1)
        return false;
    double minx = o.xy[0], maxx = o.xy[0], miny = o.xy[1], maxy = o.xy[1];
    for (std::size_t k = 0; k < 2 * o.points; k += 2) {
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

// The outline's edges in window coordinates, clipped to its columns and
// sorted by the column they start in.
void Raster::collect(const OutlineView &o)
{
    edges_.clear();
    // Scanline coordinate t and cell coordinate s of each point.
    const double dl = 0.5 - double(line0_), dc = 0.5 - double(cell0_);
    const int ti = across_ ? 1 : 0, si = across_ ? 0 : 1;
    const double tmax = lines_;
    std::size_t start = 0;
    for (std::size_t c = 0; c < o.contours; c++) {
        const std::size_t end = o.ends[c];
        if (end - start >= 2) {
            double pt = o.xy[2 * (end - 1) + ti] + dl, ps = o.xy[2 * (end - 1) + si] + dc;
            for (std::size_t q = start; q < end; q++) {
                double t = o.xy[2 * q + ti] + dl, s = o.xy[2 * q + si] + dc;
                double s0 = ps, t0 = pt, s1 = s, t1 = t;
                ps = s, pt = t;
                if (t0 == t1)
                    continue;
                int dir = 1;
                if (t0 > t1) {
                    std::swap(t0, t1);
                    std::swap(s0, s1);
                    dir = -1;
                }
                if (t1 <= 0 || t0 >= tmax)
                    continue;
                double dsdt = (s1 - s0) / (t1 - t0);
                if (t0 < 0) {
                    s0 += (0 - t0) * dsdt;
                    t0 = 0;
                }
                if (t1 > tmax)
                    t1 = tmax;
                double k = dsdt != 0 ? dir / std::fabs(dsdt) : 0;
                edges_.push_back({t0, t1, s0, dsdt, k, dir});
            }
        }
        start = end;
    }
    std::sort(edges_.begin(), edges_.end(), [](const Edge &a, const Edge &b) { return a.t0 < b.t0; });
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
