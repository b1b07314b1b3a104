// path_p.h - internal to the engine: what paths are made of once built, the
// outlines the stroker makes of them, and the area-coverage rasteriser that
// turns outlines into pixel coverage (engine/path.cpp, engine/path_stroke.cpp,
// engine/raster.cpp).
#ifndef PELLO_ENGINE_PATH_P_H
#define PELLO_ENGINE_PATH_P_H

#include "pello.h"

#include <algorithm>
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

// The number of segments an arc of the given angle (radians) on a circle of
// radius r needs to stay within kTolerance.
int arc_segments(double r, double angle) noexcept;

// The stroke of a path as an outline (engine/path_stroke.cpp); may throw
// std::bad_alloc.
void stroke_outline(const std::vector<double> &xy, const std::vector<Subpath> &subs,
                    const pelloStrokeOptions &o, Outline &out);

// A run of pixels in one column, all at the same coverage.
struct Span {
    int x;       // the column
    int y0, y1;  // first and last row, inclusive
    int level;   // coverage 1 .. kLevels
};
constexpr int kLevels = 16;

// The area-coverage rasteriser (engine/raster.cpp). An outline's coverage is
// accumulated, cell by cell, over the whole call, then each column is swept
// once, so every pixel is reported once with the total coverage of all the
// contours (no seams where contours meet). Works column by column because
// images are stored that way: runs of equal coverage are runs of bytes.
class Raster {
public:
    // Covers the outline within the window [x0, x1] x [y0, y1] (inclusive,
    // pixel indexes) and calls span for each run, column after column, top
    // down. aliased: a pixel is covered (at kLevels) when its centre is
    // inside, else not at all. evenodd: the even-odd rule, else nonzero.
    // May throw std::bad_alloc.
    template <class F>
    void run(const Outline &o, long long x0, long long y0, long long x1, long long y1, bool evenodd,
             bool aliased, F &&span);

private:
    // The band of columns being accumulated: lines_ columns of rows_ cells.
    long long bx0_ = 0, by0_ = 0;
    int lines_ = 0, rows_ = 0, words_ = 0;
    std::vector<float> cover_, area_;
    std::vector<std::uint64_t> bits_;  // per column, one bit per touched cell
    std::vector<int> lo_, hi_;         // per column, the first and last touched cell

    bool prepare(const Outline &o, long long &x0, long long &y0, long long &x1, long long &y1);
    void band(int lines);
    void edge(double s0, double t0, double s1, double t1);
    void edge_aliased(double s0, double t0, double s1, double t1);
    void row(int j, double sa, double sb, double dt);
    void add(int j, int i, float cover, float area)
    {
        std::size_t k = std::size_t(j) * std::size_t(rows_) + std::size_t(i);
        cover_[k] += cover;
        area_[k] += area;
        bits_[std::size_t(j) * std::size_t(words_) + std::size_t(i >> 6)] |= std::uint64_t(1) << (i & 63);
        if (i < lo_[j])
            lo_[j] = i;
        if (i > hi_[j])
            hi_[j] = i;
    }
    void feed(const Outline &o, bool aliased);
    static int level_of(float v, bool evenodd);
};

inline int Raster::level_of(float v, bool evenodd)
{
    float c = v < 0 ? -v : v;
    if (evenodd) {
        c -= 2.0f * static_cast<float>(static_cast<int>(c * 0.5f));
        if (c > 1.0f)
            c = 2.0f - c;
    } else if (c > 1.0f) {
        c = 1.0f;
    }
    return static_cast<int>(c * kLevels + 0.5f);
}

template <class F>
void Raster::run(const Outline &o, long long x0, long long y0, long long x1, long long y1, bool evenodd,
                 bool aliased, F &&span)
{
    if (!prepare(o, x0, y0, x1, y1))
        return;
    rows_ = static_cast<int>(y1 - y0 + 1);
    by0_ = y0;
    words_ = (rows_ + 63) / 64;
    // Bands of about a million cells keep the buffers small for any image.
    long long per_band = std::max<long long>(1, (1LL << 20) / rows_);
    for (long long bx = x0; bx <= x1; bx += per_band) {
        bx0_ = bx;
        band(static_cast<int>(std::min(per_band, x1 - bx + 1)));
        feed(o, aliased);
        for (int j = 0; j < lines_; j++) {
            if (lo_[j] > hi_[j])
                continue;
            const int x = static_cast<int>(bx0_ + j);
            const int y0i = static_cast<int>(by0_);
            float *cov = &cover_[std::size_t(j) * std::size_t(rows_)];
            float *are = &area_[std::size_t(j) * std::size_t(rows_)];
            std::uint64_t *bw = &bits_[std::size_t(j) * std::size_t(words_)];
            float acc = 0;
            int next = lo_[j];  // the first cell not yet reported
            // Runs of equal coverage are gathered until the level changes.
            int run_start = next, run_end = next - 1, run_level = 0;
            auto emit = [&](int from, int to, int level) {
                next = to + 1;
                if (level == run_level && from == run_end + 1) {
                    run_end = to;
                    return;
                }
                if (run_level > 0)
                    span(Span{x, y0i + run_start, y0i + run_end, run_level});
                run_start = from;
                run_end = to;
                run_level = level;
            };
            for (int w = lo_[j] >> 6, we = hi_[j] >> 6; w <= we; w++) {
                std::uint64_t word = bw[w];
                bw[w] = 0;
                while (word) {
                    int p = (w << 6) + __builtin_ctzll(word);
                    word &= word - 1;
                    if (p > next)
                        emit(next, p - 1, level_of(acc, evenodd));
                    emit(p, p, level_of(acc + are[p], evenodd));
                    acc += cov[p];
                    cov[p] = 0;
                    are[p] = 0;
                }
            }
            if (next < rows_)
                emit(next, rows_ - 1, level_of(acc, evenodd));
            if (run_level > 0)
                span(Span{x, y0i + run_start, y0i + run_end, run_level});
            lo_[j] = rows_;
            hi_[j] = -1;
        }
    }
}

}  // namespace pello_path

#endif
