// Paths: filling and stroking with area coverage.
//
// The reference is a brute-force supersampler written here: every pixel is
// sampled on a 32 x 32 grid, each sample inside the shape or not by the
// shape's own definition (the winding number of the polygon for fills; for
// strokes the union of the segments' rectangles, the joins' wedges or discs
// and the caps), so the expected coverage never goes through the engine's
// rasteriser or stroker. Coverage is read back from a black image painted
// white: the blend of white over black at level k is grey k * 255 / 16.
#include "support/grid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using pello_test::ImagePtr;
using pello_test::make_image;
using pello_test::rows_of;
using pello_test::same_pixels;
using pello_test::solid_tile;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct P {
    double x, y;
};

struct PathDeleter {
    void operator()(pelloPath *p) const { pelloPathDestroy(p); }
};
using PathPtr = std::unique_ptr<pelloPath, PathDeleter>;

PathPtr path_of(const std::vector<std::vector<P>> &subpaths, bool close)
{
    PathPtr p(pelloPathCreate());
    for (const auto &sp : subpaths) {
        pelloPathMoveTo(p.get(), sp[0].x, sp[0].y);
        for (std::size_t i = 1; i < sp.size(); i++)
            pelloPathLineTo(p.get(), sp[i].x, sp[i].y);
        if (close)
            pelloPathClose(p.get());
    }
    return p;
}

// A black image with white at index 1.
ImagePtr canvas(int w, int h)
{
    ImagePtr im = make_image(w, h);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    pelloImageColorAllocate(im.get(), 255, 255, 255);
    return im;
}

double coverage_at(const pelloImage *im, int x, int y)
{
    return im->red[im->pixels[x][y]] / 255.0;
}

using Inside = std::function<bool(double, double)>;

// The share of pixel (x, y)'s square where inside holds, on an n x n grid.
double reference(const Inside &inside, int x, int y, int n = 32)
{
    int hits = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            hits += inside(x - 0.5 + (i + 0.5) / n, y - 0.5 + (j + 0.5) / n);
    return double(hits) / (n * n);
}

// Compares an image's coverage with the reference: every pixel but those in
// skip at most tolerance apart (a sixteenth of quantisation plus the sampling
// error of an edge crossing the pixel), and all of them 0.02 apart on average.
// Pixels in skip are left out.
::testing::AssertionResult matches(const pelloImage *im, const Inside &inside, double tolerance = 0.07,
                                   int grid = 32, const std::vector<std::pair<int, int>> &skip = {})
{
    double worst = 0, total = 0;
    int wx = 0, wy = 0;
    double want = 0, got = 0;
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++) {
            double r = reference(inside, x, y, grid), c = coverage_at(im, x, y);
            total += std::fabs(r - c);
            if (std::find(skip.begin(), skip.end(), std::make_pair(x, y)) != skip.end())
                continue;
            if (std::fabs(r - c) > worst) {
                worst = std::fabs(r - c);
                wx = x, wy = y, want = r, got = c;
            }
        }
    double mean = total / (double(im->sx) * im->sy);
    if (mean > 0.02)
        return ::testing::AssertionFailure() << "mean coverage difference " << mean << "\n" << rows_of(im);
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << wx << ", " << wy << "): coverage " << got
                                         << ", reference " << want << "\n"
                                         << rows_of(im);
}

// Winding number of a point about closed polygons (the crossing rule).
int winding(const std::vector<std::vector<P>> &polys, double x, double y)
{
    int w = 0;
    for (const auto &poly : polys)
        for (std::size_t i = 0; i < poly.size(); i++) {
            P a = poly[i], b = poly[(i + 1) % poly.size()];
            if ((a.y <= y) != (b.y <= y)) {
                double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (cx > x)
                    w += a.y < b.y ? 1 : -1;
            }
        }
    return w;
}

// The pixels around every point where two edges of the polygons cross, and
// around their vertices: where more than two windings meet inside one pixel,
// a sum of signed areas cannot tell them apart.
std::vector<std::pair<int, int>> near_crossings(const std::vector<std::vector<P>> &polys)
{
    std::vector<std::pair<P, P>> edges;
    for (const auto &poly : polys)
        for (std::size_t i = 0; i < poly.size(); i++)
            edges.push_back({poly[i], poly[(i + 1) % poly.size()]});
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i < edges.size(); i++)
        for (std::size_t j = i + 1; j < edges.size(); j++) {
            P a = edges[i].first, b = edges[i].second, c = edges[j].first, d = edges[j].second;
            double den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
            if (den == 0)
                continue;
            double t = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
            double u = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
            if (t <= 0 || t >= 1 || u <= 0 || u >= 1)
                continue;  // adjacent edges meet only at their shared vertex
            int px = static_cast<int>(std::lround(a.x + t * (b.x - a.x)));
            int py = static_cast<int>(std::lround(a.y + t * (b.y - a.y)));
            for (int dx = -1; dx <= 1; dx++)
                for (int dy = -1; dy <= 1; dy++)
                    out.push_back({px + dx, py + dy});
        }
    for (const auto &poly : polys)
        for (P v : poly)
            for (int dx = -1; dx <= 1; dx++)
                for (int dy = -1; dy <= 1; dy++)
                    out.push_back({static_cast<int>(std::lround(v.x)) + dx, static_cast<int>(std::lround(v.y)) + dy});
    return out;
}

std::vector<P> random_polygon(std::mt19937 &rng, int n, double lo, double hi)
{
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<P> p;
    for (int i = 0; i < n; i++)
        p.push_back({d(rng), d(rng)});
    return p;
}

// Random polygons, which cross themselves. The rasteriser's coverage is by
// definition the winding averaged over the pixel, then clamped (nonzero) or
// folded (even-odd): that is checked at every pixel. Against the coverage
// of the rule itself it is exact wherever at most two windings meet in a
// pixel: checked away from crossings and vertices for nonzero, and on
// average for both (even-odd slivers thinner than a pixel hold three).
TEST(FillPath, RandomPolygonsMatchTheSupersampler)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 12; round++) {
        for (int rule : {pelloRuleNonzero, pelloRuleEvenOdd}) {
            std::vector<std::vector<P>> polys = {random_polygon(rng, 3 + round % 6, -3, 30)};
            if (round % 3 == 0)
                polys.push_back(random_polygon(rng, 4, 2, 25));
            ImagePtr im = canvas(27, 23);
            pelloFillOptions o{rule, 1};
            pelloImageFillPath(im.get(), path_of(polys, false).get(), 1, &o);
            const bool eo = rule == pelloRuleEvenOdd;
            EXPECT_TRUE(matches(
                im.get(), [&](double x, double y) { return eo ? (winding(polys, x, y) & 1) != 0 : winding(polys, x, y) != 0; },
                eo ? 1.0 : 0.07, 32, near_crossings(polys)))
                << "round " << round << " rule " << rule;
            for (int x = 0; x < 27; x++)
                for (int y = 0; y < 23; y++) {
                    double sum = 0;
                    for (int i = 0; i < 32; i++)
                        for (int j = 0; j < 32; j++)
                            sum += winding(polys, x - 0.5 + (i + 0.5) / 32, y - 0.5 + (j + 0.5) / 32);
                    double v = std::fabs(sum / 1024);
                    if (eo) {
                        v = std::fmod(v, 2.0);
                        v = v > 1 ? 2 - v : v;
                    } else {
                        v = std::min(v, 1.0);
                    }
                    ASSERT_NEAR(coverage_at(im.get(), x, y), v, 0.07)
                        << x << "," << y << " round " << round << " rule " << rule;
                }
        }
    }
}

TEST(FillPath, ScanDirectionDoesNotChangeCoverage)
{
    // The same triangle wide (scanned along rows) and turned tall (columns).
    std::vector<std::vector<P>> wide = {{{1.2, 2.7}, {38.4, 5.1}, {20.3, 8.9}}};
    std::vector<std::vector<P>> tall = {{{2.7, 1.2}, {5.1, 38.4}, {8.9, 20.3}}};
    ImagePtr a = canvas(40, 11), b = canvas(11, 40);
    pelloImageFillPath(a.get(), path_of(wide, false).get(), 1, nullptr);
    pelloImageFillPath(b.get(), path_of(tall, false).get(), 1, nullptr);
    for (int x = 0; x < 40; x++)
        for (int y = 0; y < 11; y++)
            ASSERT_EQ(a->pixels[x][y], b->pixels[y][x]) << x << "," << y;
}

TEST(FillPath, PixelGeometry)
{
    // A path through pixel centres covers half of its edge pixels; a square
    // on pixel edges covers its pixels wholly and nothing else.
    ImagePtr im = canvas(8, 6);
    pelloImageFillPath(im.get(), path_of({{{1, 1}, {5, 1}, {5, 3}, {1, 3}}}, false).get(), 1, nullptr);
    EXPECT_NEAR(coverage_at(im.get(), 3, 2), 1.0, 1e-9);
    EXPECT_NEAR(coverage_at(im.get(), 1, 2), 0.5, 0.04);
    EXPECT_NEAR(coverage_at(im.get(), 3, 1), 0.5, 0.04);
    EXPECT_NEAR(coverage_at(im.get(), 1, 1), 0.25, 0.04);
    EXPECT_EQ(coverage_at(im.get(), 0, 0), 0.0);
    ImagePtr sq = canvas(6, 6);
    pelloImageFillPath(sq.get(), path_of({{{1.5, 1.5}, {3.5, 1.5}, {3.5, 4.5}, {1.5, 4.5}}}, false).get(), 1, nullptr);
    EXPECT_TRUE(pello_test::compare_grid(sq.get(), {"000000", "000000", "001100", "001100", "001100", "000000"}));
}

// One call blends each pixel once with its total coverage: two subpaths
// sharing an edge leave no seam. (Where edges of the same direction overlap
// or cross inside one pixel, the signed areas add up and the coverage there
// is not exact: that is the price of area coverage, shared with the
// rasterisers of FreeType and stb_truetype, and why the random polygons
// below are compared away from their crossings.)
TEST(FillPath, SeamsAndOverlappingSubpaths)
{
    std::vector<P> left = {{1.0, 1.0}, {5.3, 1.0}, {5.3, 6.0}, {1.0, 6.0}};
    std::vector<P> right = {{5.3, 1.0}, {9.0, 1.0}, {9.0, 6.0}, {5.3, 6.0}};
    ImagePtr one = canvas(11, 8), two = canvas(11, 8);
    pelloImageFillPath(one.get(), path_of({left, right}, false).get(), 1, nullptr);
    pelloImageFillPath(two.get(), path_of({left}, false).get(), 1, nullptr);
    pelloImageFillPath(two.get(), path_of({right}, false).get(), 1, nullptr);
    for (int y = 2; y <= 5; y++) {
        EXPECT_EQ(one->pixels[5][y], 1) << "no seam in one call";
        EXPECT_LT(coverage_at(two.get(), 5, y), 1.0) << "two calls show the seam";
    }
    // Subpaths that overlap add their windings: the same triangle twice
    // covers its inside once (nonzero) or not at all (even-odd).
    std::vector<P> tri = {{1.3, 1.1}, {9.6, 2.4}, {3.2, 6.8}};
    ImagePtr twice = canvas(11, 8), odd = canvas(11, 8);
    pelloImageFillPath(twice.get(), path_of({tri, tri}, false).get(), 1, nullptr);
    pelloFillOptions eo{pelloRuleEvenOdd, 1};
    pelloImageFillPath(odd.get(), path_of({tri, tri}, false).get(), 1, &eo);
    EXPECT_EQ(twice->pixels[4][3], 1);
    EXPECT_EQ(odd->pixels[4][3], 0);
}

TEST(FillPath, AliasedPaintsPixelsWhoseCentresAreInside)
{
    // Centres on the outline: left and top edges in, right and bottom out,
    // for a wide shape (scanned along rows) as for a tall one.
    pelloFillOptions off{pelloRuleNonzero, 0};
    ImagePtr tall = canvas(5, 8), wide = canvas(8, 5);
    pelloImageFillPath(tall.get(), path_of({{{1, 1}, {3, 1}, {3, 6}, {1, 6}}}, false).get(), 1, &off);
    pelloImageFillPath(wide.get(), path_of({{{1, 1}, {6, 1}, {6, 3}, {1, 3}}}, false).get(), 1, &off);
    EXPECT_TRUE(pello_test::compare_grid(tall.get(), {"00000", "01100", "01100", "01100", "01100", "01100", "00000", "00000"}));
    EXPECT_TRUE(pello_test::compare_grid(wide.get(), {"00000000", "01111100", "01111100", "00000000", "00000000"}));
    std::mt19937 rng(5);
    for (int round = 0; round < 20; round++) {
        std::vector<std::vector<P>> polys = {random_polygon(rng, 3 + round % 7, -4.3, 33.7)};
        for (int rule : {pelloRuleNonzero, pelloRuleEvenOdd}) {
            ImagePtr im = canvas(30, 25);
            pelloFillOptions o{rule, 0};
            pelloImageFillPath(im.get(), path_of(polys, false).get(), 1, &o);
            for (int x = 0; x < 30; x++)
                for (int y = 0; y < 25; y++) {
                    int w = winding(polys, x, y);
                    bool in = rule == pelloRuleEvenOdd ? (w & 1) != 0 : w != 0;
                    ASSERT_EQ(im->pixels[x][y], in ? 1 : 0) << x << "," << y << " round " << round;
                }
            EXPECT_EQ(im->colorsTotal, 2) << "aliased drawing allocates nothing";
        }
    }
}

// ---- curves ----------------------------------------------------------------

TEST(FillPath, CurvesMatchTheirFinelyFlattenedPolygons)
{
    auto cubic = [](P a, P b, P c, P d, double t) {
        double u = 1 - t;
        return P{u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
                 u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
    };
    auto quad = [](P a, P b, P c, double t) {
        double u = 1 - t;
        return P{u * u * a.x + 2 * u * t * b.x + t * t * c.x, u * u * a.y + 2 * u * t * b.y + t * t * c.y};
    };
    P a{2, 30}, b{8, -10}, c{30, 40}, d{36, 4}, q{20, 2}, e{4, 34};
    PathPtr p(pelloPathCreate());
    pelloPathMoveTo(p.get(), a.x, a.y);
    pelloPathCurveTo(p.get(), b.x, b.y, c.x, c.y, d.x, d.y);
    pelloPathQuadTo(p.get(), q.x, q.y, e.x, e.y);
    pelloPathClose(p.get());
    std::vector<P> poly;
    for (int i = 0; i <= 600; i++)
        poly.push_back(cubic(a, b, c, d, i / 600.0));
    for (int i = 1; i <= 300; i++)
        poly.push_back(quad(d, q, e, i / 300.0));
    ImagePtr im = canvas(40, 38);
    pelloImageFillPath(im.get(), p.get(), 1, nullptr);
    EXPECT_TRUE(matches(im.get(), [&](double x, double y) { return winding({poly}, x, y) != 0; }, 0.07, 16,
                        near_crossings({poly})));
}

TEST(FillPath, EllipsesArcsAndRoundedRectanglesAreGeometric)
{
    // The ellipse of semi-axes 13.5 and 8.25 about (15.2, 10.7).
    ImagePtr el = canvas(32, 22);
    PathPtr e(pelloPathCreate());
    pelloPathEllipse(e.get(), 15.2, 10.7, 27, 16.5);
    pelloImageFillPath(el.get(), e.get(), 1, nullptr);
    EXPECT_TRUE(matches(el.get(), [](double x, double y) {
        double u = (x - 15.2) / 13.5, v = (y - 10.7) / 8.25;
        return u * u + v * v <= 1;
    }));
    // A pie slice from 30 to 250 degrees, clockwise on the screen.
    ImagePtr pie = canvas(30, 30);
    PathPtr s(pelloPathCreate());
    pelloPathMoveTo(s.get(), 14, 15);
    pelloPathArc(s.get(), 14, 15, 24, 20, 30, 250);
    pelloPathClose(s.get());
    pelloImageFillPath(pie.get(), s.get(), 1, nullptr);
    EXPECT_TRUE(matches(pie.get(), [](double x, double y) {
        double u = (x - 14) / 12, v = (y - 15) / 10;
        if (u * u + v * v > 1)
            return false;
        double t = std::atan2(v, u) * 180 / kPi;
        if (t < 0)
            t += 360;
        return t >= 30 && t <= 250;
    }));
    // Corners (2, 3) and (20, 14), radius 4: edges through the pixel centres.
    ImagePtr rr = canvas(24, 18);
    PathPtr r(pelloPathCreate());
    pelloPathRoundedRectangle(r.get(), 20, 14, 2, 3, 4);
    pelloImageFillPath(rr.get(), r.get(), 1, nullptr);
    EXPECT_TRUE(matches(rr.get(), [](double x, double y) {
        if (x < 2 || x > 20 || y < 3 || y > 14)
            return false;
        double cx = std::clamp(x, 6.0, 16.0), cy = std::clamp(y, 7.0, 10.0);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 16;
    }));
    EXPECT_NEAR(coverage_at(rr.get(), 10, 3), 0.5, 0.04);
    EXPECT_NEAR(coverage_at(rr.get(), 2, 9), 0.5, 0.04);
}

TEST(Path, BuildingRules)
{
    PathPtr p(pelloPathCreate());
    EXPECT_EQ(p->current, 0);
    pelloPathLineTo(p.get(), 3, 4);  // without a current point: a moveTo
    EXPECT_EQ(p->subpaths, 1);
    pelloPathLineTo(p.get(), 9, 4);
    pelloPathClose(p.get());
    EXPECT_EQ(p->x, 3);  // back at the start
    pelloPathLineTo(p.get(), 5, 9);  // a new subpath from there
    EXPECT_EQ(p->subpaths, 2);
    pelloPathEllipse(p.get(), 10, 10, 4, 4);
    EXPECT_EQ(p->subpaths, 3);
    pelloPathMoveTo(p.get(), std::nan(""), 1);  // ignored
    EXPECT_EQ(p->subpaths, 3);
    // An arc joins the current point with a line.
    ImagePtr joined = canvas(20, 20), alone = canvas(20, 20);
    PathPtr a(pelloPathCreate()), b(pelloPathCreate());
    pelloPathMoveTo(a.get(), 10, 10);
    pelloPathArc(a.get(), 10, 10, 16, 16, 0, 90);
    pelloPathArc(b.get(), 10, 10, 16, 16, 0, 90);
    pelloImageFillPath(joined.get(), a.get(), 1, nullptr);
    pelloImageFillPath(alone.get(), b.get(), 1, nullptr);
    EXPECT_EQ(joined->pixels[12][12], 1);  // inside the quarter disc
    EXPECT_LT(coverage_at(alone.get(), 12, 12), 0.5);  // only the segment of the chord
}

// ---- strokes ---------------------------------------------------------------

double dist_to_segment(P p, P a, P b, double *along = nullptr)
{
    double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
    if (along)
        *along = t;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

bool in_triangle(P p, P a, P b, P c)
{
    auto side = [](P u, P v, P w) { return (v.x - u.x) * (w.y - u.y) - (v.y - u.y) * (w.x - u.x); };
    double s1 = side(a, b, p), s2 = side(b, c, p), s3 = side(c, a, p);
    return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// The stroke of an open polyline by its definition: each segment's
// rectangle, each join, each cap.
Inside stroke_reference(const std::vector<P> &pts, double w, int join, int cap, double limit)
{
    return [=](double x, double y) {
        P p{x, y};
        double hw = w / 2;
        for (std::size_t i = 0; i + 1 < pts.size(); i++) {
            P a = pts[i], b = pts[i + 1];
            double t;
            double d = dist_to_segment(p, a, b, &t);
            if (t >= 0 && t <= 1 && d <= hw)
                return true;
        }
        for (std::size_t i = 1; i + 1 < pts.size(); i++) {
            P a = pts[i - 1], v = pts[i], b = pts[i + 1];
            if (std::hypot(x - v.x, y - v.y) > hw * limit + hw)
                continue;
            if (join == pelloJoinRound) {
                if (std::hypot(x - v.x, y - v.y) <= hw)
                    return true;
                continue;
            }
            double l0 = std::hypot(v.x - a.x, v.y - a.y), l1 = std::hypot(b.x - v.x, b.y - v.y);
            P d0{(v.x - a.x) / l0, (v.y - a.y) / l0}, d1{(b.x - v.x) / l1, (b.y - v.y) / l1};
            double cross = d0.x * d1.y - d0.y * d1.x;
            double sgn = cross > 0 ? -1 : 1;  // the outer side's normal
            P n0{-d0.y * hw * sgn, d0.x * hw * sgn}, n1{-d1.y * hw * sgn, d1.x * hw * sgn};
            P e0{v.x + n0.x, v.y + n0.y}, e1{v.x + n1.x, v.y + n1.y};
            if (in_triangle(p, v, e0, e1))
                return true;
            if (join == pelloJoinMiter) {
                double c = std::sqrt((1 + d0.x * d1.x + d0.y * d1.y) / 2);
                if (c > 0 && 1 / c <= limit) {
                    double mx = n0.x + n1.x, my = n0.y + n1.y, ml = std::hypot(mx, my);
                    P m{v.x + mx / ml * hw / c, v.y + my / ml * hw / c};
                    if (in_triangle(p, e0, m, e1))
                        return true;
                }
            }
        }
        for (int end = 0; end < 2; end++) {
            P tip = end ? pts.back() : pts.front(), prev = end ? pts[pts.size() - 2] : pts[1];
            if (cap == pelloCapRound && std::hypot(x - tip.x, y - tip.y) <= hw)
                return true;
            if (cap == pelloCapSquare) {
                // The square past the end: along the direction out, 0 .. hw.
                double l = std::hypot(tip.x - prev.x, tip.y - prev.y);
                P d{(tip.x - prev.x) / l, (tip.y - prev.y) / l};
                double u = (x - tip.x) * d.x + (y - tip.y) * d.y, v = -(x - tip.x) * d.y + (y - tip.y) * d.x;
                if (u >= 0 && u <= hw && std::fabs(v) <= hw)
                    return true;
            }
        }
        return false;
    };
}

TEST(StrokePath, JoinsCapsAndWidthsMatchTheSupersampler)
{
    // A zigzag with a sharp turn, a gentle one and a right angle.
    const std::vector<P> pts = {{4.3, 20.2}, {12.6, 5.4}, {19.1, 21.7}, {30.8, 17.2}, {30.8, 4.1}};
    const char *joins[] = {"miter", "round", "bevel"}, *caps[] = {"butt", "round", "square"};
    for (int join : {pelloJoinMiter, pelloJoinRound, pelloJoinBevel})
        for (int cap : {pelloCapButt, pelloCapRound, pelloCapSquare})
            for (double w : {0.6, 1.0, 2.5, 5.0}) {
                ImagePtr im = canvas(36, 27);
                pelloStrokeOptions o;
                pelloStrokeOptionsInit(&o);
                o.width = w, o.join = join, o.cap = cap;
                pelloImageStrokePath(im.get(), path_of({pts}, false).get(), 1, &o);
                EXPECT_TRUE(matches(im.get(), stroke_reference(pts, w, join, cap, o.miterLimit)))
                    << joins[join] << " joins, " << caps[cap] << " caps, width " << w;
            }
}

TEST(StrokePath, MiterLimitBevelsSharpTurns)
{
    const std::vector<P> pts = {{3.2, 4.1}, {28.3, 10.2}, {3.7, 15.8}};
    for (double limit : {1.5, 10.0}) {
        ImagePtr im = canvas(36, 20);
        pelloStrokeOptions o;
        pelloStrokeOptionsInit(&o);
        o.width = 4, o.miterLimit = limit;
        pelloImageStrokePath(im.get(), path_of({pts}, false).get(), 1, &o);
        EXPECT_TRUE(matches(im.get(), stroke_reference(pts, 4, pelloJoinMiter, pelloCapButt, limit))) << limit;
        // The long miter reaches far past the turn; the bevel does not.
        EXPECT_EQ(coverage_at(im.get(), 33, 10) > 0.5, limit == 10.0) << limit;
    }
}

TEST(StrokePath, ClosedSubpathsAreRings)
{
    // A closed square stroked: a ring, its inside untouched, corners mitred.
    ImagePtr im = canvas(20, 20);
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    o.width = 3;
    pelloImageStrokePath(im.get(), path_of({{{4, 4}, {15, 4}, {15, 15}, {4, 15}}}, true).get(), 1, &o);
    EXPECT_TRUE(matches(im.get(), [](double x, double y) {
        bool outer = x >= 2.5 && x <= 16.5 && y >= 2.5 && y <= 16.5;
        bool inner = x > 5.5 && x < 13.5 && y > 5.5 && y < 13.5;
        return outer && !inner;
    }));
}

// A stroke that crosses itself blends each pixel once: drawn in a grey over
// black, a pixel covered twice in one call holds the grey, not a second blend.
TEST(StrokePath, CrossingItselfBlendsOnce)
{
    ImagePtr im = make_image(20, 20);
    pelloImageColorAllocate(im.get(), 0, 0, 0);
    int grey = pelloImageColorAllocate(im.get(), 200, 200, 200);
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    o.width = 3;
    pelloImageStrokePath(im.get(), path_of({{{2, 2}, {17, 17}, {17, 2}, {2, 17}}}, false).get(), grey, &o);
    // Where the two diagonals cross, and along the doubled corner.
    EXPECT_EQ(im->pixels[9][9], grey);
    EXPECT_EQ(im->pixels[10][10], grey);
    for (int x = 0; x < 20; x++)
        for (int y = 0; y < 20; y++)
            ASSERT_LE(im->red[im->pixels[x][y]], 200) << x << "," << y;
}

TEST(StrokePath, Dashes)
{
    // On 4, off 2 from x = 1.5 along y = 3: pixels 2-5 on, 6-7 off, 8-11 on, ...
    ImagePtr im = canvas(24, 6);
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    const double dash[] = {4, 2};
    o.dash = dash, o.dashCount = 2, o.width = 2;
    pelloImageStrokePath(im.get(), path_of({{{1.5, 3}, {22.5, 3}}}, false).get(), 1, &o);
    std::string row;
    for (int x = 0; x < 24; x++)
        row += coverage_at(im.get(), x, 3) > 0.99 ? '#' : coverage_at(im.get(), x, 3) < 0.01 ? '.' : '?';
    EXPECT_EQ(row, "..####..####..####..###.");
    // An offset shifts the pattern; a closed path's dashes run on across its start.
    ImagePtr sh = canvas(24, 6);
    o.dashOffset = 3;
    pelloImageStrokePath(sh.get(), path_of({{{1.5, 3}, {22.5, 3}}}, false).get(), 1, &o);
    row.clear();
    for (int x = 0; x < 24; x++)
        row += coverage_at(sh.get(), x, 3) > 0.99 ? '#' : coverage_at(sh.get(), x, 3) < 0.01 ? '.' : '?';
    EXPECT_EQ(row, "..#..####..####..####..."); 
    // Zero-length dashes with round caps are dots.
    ImagePtr dots = canvas(24, 6);
    const double dotted[] = {0, 6};
    pelloStrokeOptionsInit(&o);
    o.dash = dotted, o.dashCount = 2, o.width = 3, o.cap = pelloCapRound;
    pelloImageStrokePath(dots.get(), path_of({{{3, 3}, {21, 3}}}, false).get(), 1, &o);
    for (int x : {3, 9, 15, 21})
        EXPECT_GT(coverage_at(dots.get(), x, 3), 0.9) << x;
    for (int x : {6, 12, 18})
        EXPECT_EQ(coverage_at(dots.get(), x, 3), 0.0) << x;
}

TEST(StrokePath, DegenerateSubpathsAndWidths)
{
    ImagePtr im = canvas(12, 12);
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    o.width = 4, o.cap = pelloCapRound;
    PathPtr dot(pelloPathCreate());
    pelloPathMoveTo(dot.get(), 5.5, 5.5);
    pelloPathLineTo(dot.get(), 5.5, 5.5);
    pelloImageStrokePath(im.get(), dot.get(), 1, &o);
    EXPECT_TRUE(matches(im.get(), [](double x, double y) { return std::hypot(x - 5.5, y - 5.5) <= 2; }));
    ImagePtr none = canvas(12, 12);
    o.cap = pelloCapButt;
    pelloImageStrokePath(none.get(), dot.get(), 1, &o);  // a butt-capped point is nothing
    o.width = 0;
    pelloImageStrokePath(none.get(), path_of({{{1, 1}, {10, 10}}}, false).get(), 1, &o);
    o.width = std::nan("");
    pelloImageStrokePath(none.get(), path_of({{{1, 1}, {10, 10}}}, false).get(), 1, &o);
    for (int x = 0; x < 12; x++)
        for (int y = 0; y < 12; y++)
            ASSERT_EQ(none->pixels[x][y], 0);
}

// ---- painting ----------------------------------------------------------------

TEST(PathPainting, ClipRectangleHolds)
{
    std::vector<std::vector<P>> tri = {{{-5.2, -3.1}, {40.7, 8.3}, {6.1, 37.4}}};
    ImagePtr full = canvas(32, 32), clipped = canvas(32, 32);
    pelloImageFillPath(full.get(), path_of(tri, false).get(), 1, nullptr);
    pelloImageSetClip(clipped.get(), 5, 7, 20, 25);
    pelloImageFillPath(clipped.get(), path_of(tri, false).get(), 1, nullptr);
    for (int x = 0; x < 32; x++)
        for (int y = 0; y < 32; y++) {
            bool in = x >= 5 && x <= 20 && y >= 7 && y <= 25;
            ASSERT_EQ(clipped->pixels[x][y], in ? full->pixels[x][y] : 0) << x << "," << y;
        }
}

TEST(PathPainting, FullPaletteTakesTheNearestColours)
{
    // 256 greys but no exact blend for most levels of red over them.
    ImagePtr im = make_image(20, 20);
    for (int i = 0; i < 255; i++)
        pelloImageColorAllocate(im.get(), i, i, i);
    int red = pelloImageColorAllocate(im.get(), 255, 0, 0);
    ASSERT_EQ(red, 255);
    PathPtr e(pelloPathCreate());
    pelloPathEllipse(e.get(), 9.5, 9.5, 15, 11);
    pelloImageFillPath(im.get(), e.get(), red, nullptr);
    EXPECT_EQ(im->colorsTotal, 256);
    EXPECT_EQ(im->pixels[9][9], red);
    // An edge pixel holds the nearest entry to the blend it wanted.
    int x = 2, y = 9;
    int c = im->pixels[x][y];
    EXPECT_NE(c, 0);
    EXPECT_NE(c, red);
    // With free slots, blends get new entries: at most one per level.
    ImagePtr free_slots = canvas(20, 20);
    pelloImageFillPath(free_slots.get(), e.get(), 1, nullptr);
    EXPECT_GT(free_slots->colorsTotal, 2);
    EXPECT_LE(free_slots->colorsTotal, 2 + 15);
}

TEST(PathPainting, RememberedBlendsIncludeTheLastEntry)
{
    // The half-covered column's blend is exactly entry 255, the last: every
    // call after the first takes it from the memo of blends, and must get
    // entry 255 as the first did (and not take it for an unknown answer).
    auto full = [] {
        ImagePtr im = make_image(12, 8);
        pelloImageColorAllocate(im.get(), 0, 0, 0);
        pelloImageColorAllocate(im.get(), 254, 254, 254);
        for (int i = 2; i < 255; i++)
            pelloImageColorAllocate(im.get(), i, (37 * i) & 255, 255 - i);
        EXPECT_EQ(pelloImageColorAllocate(im.get(), 127, 127, 127), 255);
        return im;
    };
    PathPtr rect = path_of({{{5.0, 1.5}, {9.5, 1.5}, {9.5, 6.5}, {5.0, 6.5}}}, true);
    ImagePtr first;
    for (int round = 0; round < 3; round++) {
        ImagePtr im = full();
        pelloImageFillPath(im.get(), rect.get(), 1, nullptr);
        for (int y = 2; y <= 6; y++) {
            EXPECT_EQ(im->pixels[5][y], 255) << "round " << round << " y " << y;
            EXPECT_EQ(im->pixels[7][y], 1);
        }
        if (round == 0)
            first = std::move(im);
        else
            EXPECT_TRUE(same_pixels(first.get(), im.get()));
    }
}

TEST(PathPainting, TransparentPixelsTakeTheCoverageAsAlpha)
{
    ImagePtr im = canvas(8, 4);
    pelloImageColorTransparent(im.get(), 0);
    pelloImageFillPath(im.get(), path_of({{{0.2, 0}, {5.1, 0}, {5.1, 3}, {0.2, 3}}}, false).get(), 1, nullptr);
    // In row 1, column 5 is covered 0.6 of its width, column 0 0.3: over the
    // transparent colour (alpha 0) they keep the path's colour and take their
    // coverage, in sixteenths, as alpha.
    EXPECT_EQ(im->pixels[3][1], 1);
    for (auto [x, cover] : {std::pair{5, 0.6}, {0, 0.3}}) {
        const int c = im->pixels[x][1];
        EXPECT_EQ(im->red[c] + im->green[c] + im->blue[c], 3 * 255) << x;
        EXPECT_NEAR(pelloImageGetAlpha(im.get(), c), cover * 255, 255.0 / 16) << x;
    }
    for (int i = 2; i < im->colorsTotal; i++) {
        EXPECT_EQ(im->red[i] + im->green[i] + im->blue[i], 3 * 255) << "entry " << i;
        EXPECT_LT(pelloImageGetAlpha(im.get(), i), 255) << "entry " << i;
    }
}

TEST(PathPainting, SpecialColoursAreAliased)
{
    std::vector<std::vector<P>> tri = {{{1.3, 1.1}, {17.6, 4.4}, {5.2, 14.8}}};
    ImagePtr plain = canvas(20, 16), tiled = canvas(20, 16);
    pelloFillOptions aliased{pelloRuleNonzero, 0};
    pelloImageFillPath(plain.get(), path_of(tri, false).get(), 1, &aliased);
    ImagePtr tile = solid_tile(1);
    pelloImageSetTile(tiled.get(), tile.get());
    pelloImageFillPath(tiled.get(), path_of(tri, false).get(), pelloTiled, nullptr);
    pelloImageSetTile(tiled.get(), nullptr);
    for (int x = 0; x < 20; x++)
        for (int y = 0; y < 16; y++)
            ASSERT_EQ(tiled->pixels[x][y] != 0, plain->pixels[x][y] != 0) << x << "," << y;
    // A style takes one entry per painted pixel.
    ImagePtr styled = canvas(20, 16);
    pello_test::tally_style(styled.get());
    pelloImageFillPath(styled.get(), path_of(tri, false).get(), pelloStyled, nullptr);
    int painted = 0;
    for (int x = 0; x < 20; x++)
        for (int y = 0; y < 16; y++)
            painted += plain->pixels[x][y] != 0;
    EXPECT_EQ(styled->stylePos, painted);
}

TEST(PathPainting, FarAndHugeCoordinatesAreSafe)
{
    ImagePtr im = canvas(16, 16);
    PathPtr p(pelloPathCreate());
    pelloPathMoveTo(p.get(), -1e15, -1e15);
    pelloPathLineTo(p.get(), 1e15, 3);
    pelloPathLineTo(p.get(), 5, 1e300);
    pelloPathEllipse(p.get(), 8, 8, 1e12, 1e12);
    pelloImageFillPath(im.get(), p.get(), 1, nullptr);
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    o.width = 1e9;
    pelloImageStrokePath(im.get(), p.get(), 1, &o);
    EXPECT_EQ(im->pixels[8][8], 1);
    // Nothing drawn on an image without pixels, or with a null path.
    ImagePtr empty = make_image(0, 0);
    pelloImageFillPath(empty.get(), p.get(), 1, nullptr);
    pelloImageFillPath(im.get(), nullptr, 1, nullptr);
}

}  // namespace
