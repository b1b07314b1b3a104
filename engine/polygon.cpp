// Polygon outlines and scan-line filled polygons.
//
// A filled polygon walks its rows from top to bottom, finds where each row
// crosses the boundary and draws the spans between pairs of crossings, with
// the horizontal edges drawn as lines. Any colour can take that walk; a
// palette index takes a faster one (fill_plain) that paints the same points,
// the spans of 64 rows at a time, column by column.
#include "line_batch_p.h"
#include "clip_p.h"
#include "pello.h"
#include "colour_p.h"
#include "polygon_p.h"
#include "stroke_p.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define PELLO_X86_DISPATCH 1
#include <immintrin.h>
#endif

namespace {

using pello_colour::is_palette_index;

using i64 = std::int64_t;
using i128 = __int128;

// See draw.cpp: a palette index paints only its point, keeps no state and
// reads nothing, so what it paints does not depend on order or repetition.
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

// The running state of one row's walk over the edges: which crossings it
// stores, given each edge's crossing in walk order.
class row_walk {
public:
    explicit row_walk(int *out) : out_(out) {}

    // Offers the crossing x of the row by a non-horizontal edge of direction
    // dir (downward -1, upward +1) running from vertex s to vertex t. A primed
    // edge only sets the remembered state; every other one is stored unless it
    // repeats the boundary's previous crossing.
    void offer(int x, int dir, const pelloPoint &s, const pelloPoint &t, bool prime)
    {
        if (have_ && dir == dir_) {
            // A step: the previous crossing's edge ended on this row, and a run
            // of horizontal edges led from there to where this edge starts,
            // with the boundary going on in the same direction. The boundary
            // crosses the row once there, as at a vertex it passes straight
            // through; the end reached first has been counted, so this one is
            // dropped.
            if (s.y == end_.y && s.x != end_.x)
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
        end_ = t;
    }

    int count() const { return count_; }

private:
    int *out_;
    int count_ = 0;
    bool have_ = false;  // a crossing is remembered
    int x_ = 0;          // the remembered crossing ...
    int dir_ = 0;        // ... its edge's direction ...
    pelloPoint end_{};   // ... and the vertex that edge ends at
};

// Offers edge e's crossing with row y, if it has one, computed afresh.
void offer_edge(row_walk &walk, const pelloPoint *p, int n, int e, int y, bool prime)
{
    edge ed = edge_at(e, n);
    const pelloPoint &s = p[ed.from];
    const pelloPoint &t = p[ed.to];
    if (s.y == t.y)
        return;
    // Downward edges (start above) have direction -1, upward ones +1.
    int dir = s.y < t.y ? -1 : 1;
    const pelloPoint &upper = dir < 0 ? s : t;
    const pelloPoint &lower = dir < 0 ? t : s;
    if (y < upper.y || y > lower.y)
        return;
    walk.offer(intersect(upper.x, upper.y, lower.x, lower.y, y), dir, s, t, prime);
}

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

// ---- the fill with a palette index ----------------------------------------
//
// With a palette index every painted point gets the same byte and nothing
// else changes, so the picture is the union of the spans and the horizontal
// edges, whatever the order. The pixels are stored column by column, so a
// span written as it comes touches one cache line per pixel. Instead the
// spans of a band of rows are gathered as one bit per row in a word per
// column, and each column of the band is then written at once: one cache line
// or two for the whole band instead of one per pixel.
//
// A span does not set its bit in every column it covers: it flips the bit at
// its first column and at the column after its last, and a running
// exclusive-or across the columns turns those flips back into the rows that
// cover each column. That needs the spans of one row to be disjoint, so
// touching or overlapping ones are joined first.
//
// The crossings are the general walk's: the same decisions (row_walk), on
// crossings that move from row to row by exact integer steps instead of a
// division each, over only the edges that meet the row.

using band_mask = std::uint64_t;  // one bit per row of a band
constexpr int kBandRows = pello_band_rows;
static_assert(kBandRows == 8 * sizeof(band_mask));

// A non-horizontal edge and its crossing x of the current row, carried from
// row to row. At row y it is x1 + sign * q with q = floor(|run| (y - y1) /
// rise), the value intersect() computes, and r = |run| (y - y1) mod rise.
struct tracked_edge {
    i64 x;                  // the crossing at the current row (between the ends' x)
    i64 r;                  // the remainder at the current row
    i64 xstep, sign;        // sign * floor(|run| / rise), sign of the run
    i64 rstep, rise;        // |run| mod rise, rise
    int dir;                // -1 downward, +1 upward
    int first, last;        // the rows of the fill it meets
    pelloPoint start, end;  // as the boundary runs

    void next_row()
    {
        // Without a branch: whether the remainder carries follows no pattern.
        r += rstep;
        const i64 carry = -static_cast<i64>(r >= rise);  // all ones or zero
        x += xstep + (sign & carry);
        r -= rise & carry;
    }
};

// The edge from s to t (not horizontal) for a fill of the rows first_row ..
// last_row, which it meets; its crossing is set for its first row there.
tracked_edge track(const pelloPoint &s, const pelloPoint &t, int first_row, int last_row)
{
    tracked_edge te{};
    te.dir = s.y < t.y ? -1 : 1;
    const pelloPoint &upper = te.dir < 0 ? s : t;
    const pelloPoint &lower = te.dir < 0 ? t : s;
    te.first = std::max(upper.y, first_row);
    te.last = std::min(lower.y, last_row);
    te.start = s;
    te.end = t;
    const i64 run = i64{lower.x} - upper.x;
    te.sign = run < 0 ? -1 : 1;
    const i64 width = run < 0 ? -run : run;  // below 2^32
    te.rise = i64{lower.y} - upper.y;        // 1 .. 2^32 - 1
    te.rstep = width % te.rise;
    te.xstep = te.sign * (width / te.rise);
    const i64 part = i64{te.first} - upper.y;  // 0 .. rise
    i64 q;
    if (width <= INT32_MAX && part <= INT32_MAX) {
        q = width * part / te.rise;
        te.r = width * part % te.rise;
    } else {
        const i128 product = i128{width} * part;
        q = static_cast<i64>(product / te.rise);
        te.r = static_cast<i64>(product % te.rise);
    }
    te.x = upper.x + te.sign * q;
    return te;
}

// The tracked edges that meet the current row, in walk order. The set only
// changes at the rows where an edge starts or where one ended the row before,
// so it is rebuilt there and reused in between.
class active_edges {
public:
    // Throws std::bad_alloc when its lists cannot be had.
    explicit active_edges(const std::vector<tracked_edge> &edges)
        : edges_(edges), by_first_(edges.size()), active_(edges.size()), merged_(edges.size())
    {
        for (std::size_t i = 0; i < by_first_.size(); i++)
            by_first_[i] = static_cast<int>(i);
        std::stable_sort(by_first_.begin(), by_first_.end(),
                         [&](int a, int b) { return first(a) < first(b); });
    }

    // Moves to row y, the next row of the fill.
    void to_row(int y)
    {
        if (y >= change_)
            rebuild(y);
    }

    const int *begin() const { return active_.data(); }
    const int *end() const { return active_.data() + count_; }

private:
    int first(int i) const { return edges_[static_cast<std::size_t>(i)].first; }
    int last(int i) const { return edges_[static_cast<std::size_t>(i)].last; }

    void rebuild(int y)
    {
        // The edges that start on this row join, in walk order, the ones that
        // go on past the row before.
        const std::size_t joining = next_;
        while (next_ < by_first_.size() && first(by_first_[next_]) <= y)
            next_++;
        std::sort(by_first_.begin() + static_cast<std::ptrdiff_t>(joining),
                  by_first_.begin() + static_cast<std::ptrdiff_t>(next_));
        std::size_t a = 0;
        std::size_t b = joining;
        std::size_t out = 0;
        while (a < count_ || b < next_) {
            if (a < count_ && last(active_[a]) < y)
                a++;  // ended on an earlier row
            else if (b == next_ || (a < count_ && active_[a] < by_first_[b]))
                merged_[out++] = active_[a++];
            else
                merged_[out++] = by_first_[b++];
        }
        active_.swap(merged_);
        count_ = out;
        change_ = next_ < by_first_.size() ? first(by_first_[next_]) : INT_MAX;
        for (std::size_t i = 0; i < count_; i++)
            change_ = std::min(change_, last(active_[i]) + 1);
    }

    const std::vector<tracked_edge> &edges_;
    std::vector<int> by_first_;  // edge indices by first row; those before next_ have joined
    std::size_t next_ = 0;
    std::vector<int> active_;    // count_ edge indices, ascending
    std::vector<int> merged_;    // room for the next list
    std::size_t count_ = 0;
    int change_ = INT_MIN;       // the next row at which the list changes
};

// Sorts a row's crossings v[0 .. count-1]; v has room for at least four.
// Most rows have two to four: those are padded to four with the largest int
// and go through a fixed network of compare-exchanges, which compiles to
// branch-free minima and maxima; more take insertion sort, many the general
// sort.
void sort_crossings(int *v, int count)
{
    if (count <= 4) {
        for (int i = count; i < 4; i++)
            v[i] = INT_MAX;
        auto order = [v](int i, int j) {
            const int a = v[i];
            const int b = v[j];
            v[i] = std::min(a, b);
            v[j] = std::max(a, b);
        };
        order(0, 1);
        order(2, 3);
        order(0, 2);
        order(1, 3);
        order(1, 2);
        return;
    }
    if (count > 16) {
        std::sort(v, v + count);
        return;
    }
    for (int i = 1; i < count; i++) {
        const int x = v[i];
        int j = i;
        for (; j > 0 && v[j - 1] > x; j--)
            v[j] = v[j - 1];
        v[j] = x;
    }
}

// The spans of a band, as flips of one bit per row in a word per column, and
// the columns they touch.
struct band {
    band_mask *flips;  // one per column of the fill, and one past the last
    int from, to;      // the flips set lie in from .. to

    // Adds the spans of one row, between the sorted crossings ints[0 ..
    // count-1] taken in pairs, clipped to the fill's columns xlo .. xhi and
    // kept relative to xlo.
    void add_row(const int *ints, int count, int xlo, int xhi, band_mask bit)
    {
        // The clipped spans come in order; joining the ones that touch or
        // overlap makes them disjoint, as the flips need.
        int run_a = 0;
        int run_b = -2;  // no run yet
        for (int j = 0; j + 1 < count; j += 2) {
            const int a = std::max(ints[j], xlo) - xlo;
            const int b = std::min(ints[j + 1], xhi) - xlo;
            if (a > b)
                continue;
            if (a <= run_b + 1) {
                run_b = std::max(run_b, b);
                continue;
            }
            flip(run_a, run_b, bit);
            run_a = a;
            run_b = b;
        }
        flip(run_a, run_b, bit);
    }

    void flip(int a, int b, band_mask bit)
    {
        if (b < a)
            return;
        flips[a] ^= bit;
        flips[b + 1] ^= bit;
        from = std::min(from, a);
        to = std::max(to, b + 1);
    }

    // Writes the rows y0 .. y0 + rows - 1 (all inside the image, bit k for
    // row y0 + k) into the columns xlo + from .. xlo + to, clearing the flips
    // on the way.
    void write(pelloImage *im, int xlo, int y0, int rows, unsigned char value)
    {
        if (from <= to)
            pello_write_band(im->pixels + xlo, flips, from, to, y0, rows, value);
        from = INT_MAX;
        to = INT_MIN;
    }
};

// Fills the polygon with the palette index `color`, painting the same points
// as the general walk in pelloImageFilledPolygon. prime is the edge that
// primes each row's walk (0: none). Returns false, having painted nothing,
// when its working memory cannot be had.
bool fill_plain(pelloImage *im, const pelloPoint *p, int n, int prime, int miny, int maxy, int color)
{
    if (im->sx <= 0 || im->sy <= 0)
        return true;  // no pixel to paint
    int minx = p[0].x;
    int maxx = p[0].x;
    for (int i = 1; i < n; i++) {
        minx = std::min(minx, p[i].x);
        maxx = std::max(maxx, p[i].x);
    }
    // Every crossing lies between its edge's ends, so every span within the
    // vertices' columns; rows and columns outside the image paint nothing.
    const pello_box box = pello_paint_box(im);  // the image, or its clip rectangle
    const int first_row = static_cast<int>(std::max<i64>(miny, box.y1));
    const int last_row = static_cast<int>(std::min<i64>(maxy, box.y2));
    const int xlo = static_cast<int>(std::max<i64>(minx, box.x1));
    const int xhi = static_cast<int>(std::min<i64>(maxx, box.x2));

    if (first_row > last_row || xlo > xhi) {
        for (int e = 1; e <= n; e++)
            if (is_horizontal(p, n, e))
                draw_edge(im, p, n, e, color);
        return true;
    }

    // The edges that meet a row of the fill, in walk order; the others never
    // take part in a row's walk.
    std::vector<tracked_edge> edges;
    std::vector<int> crossings;  // a row's crossings: one per edge, and at least four
    std::vector<band_mask> flips;
    std::optional<active_edges> active;
    int primed = -1;  // index in edges of the priming edge, if it takes part
    try {
        edges.reserve(static_cast<std::size_t>(n));
        for (int e = 1; e <= n; e++) {
            edge ed = edge_at(e, n);
            const pelloPoint &s = p[ed.from];
            const pelloPoint &t = p[ed.to];
            if (s.y == t.y || std::max(s.y, t.y) < first_row || std::min(s.y, t.y) > last_row)
                continue;
            if (e == prime)
                primed = static_cast<int>(edges.size());
            edges.push_back(track(s, t, first_row, last_row));
        }
        crossings.resize(std::max<std::size_t>(edges.size(), 4));
        flips.assign(static_cast<std::size_t>(xhi - xlo + 2), 0);
        active.emplace(edges);
    } catch (const std::bad_alloc &) {
        return false;
    }

    for (int e = 1; e <= n; e++)
        if (is_horizontal(p, n, e))
            draw_edge(im, p, n, e, color);

    const auto value = static_cast<unsigned char>(color & 0xFF);
    int *ints = crossings.data();
    band spans{flips.data(), INT_MAX, INT_MIN};
    // The bands start where column 0 crosses a 64-byte boundary, so that a
    // band of a column is one cache line (of every column, when the height
    // is a multiple of 64); the first band is cut short to get there.
    const auto column0 = reinterpret_cast<std::uintptr_t>(im->pixels[0]) + static_cast<unsigned>(first_row);
    int rows = static_cast<int>((kBandRows - column0 % kBandRows) % kBandRows);
    if (rows == 0)
        rows = kBandRows;
    for (int y0 = first_row; y0 <= last_row; y0 += rows, rows = kBandRows) {
        rows = std::min(rows, last_row - y0 + 1);
        // The rows written together: where the image is tall enough, the 64
        // that hold the band and reach to its cache line's edge (the first
        // band ends on it, the others start on it), so that every band takes
        // the whole-band writer; the rows around the band are left as they
        // are. Otherwise the band itself.
        int wy = y0;
        int wrows = rows;
        if (im->sy >= kBandRows) {
            wy = std::clamp(y0 == first_row ? y0 + rows - kBandRows : y0, 0, im->sy - kBandRows);
            wrows = kBandRows;
        }
        for (int k = 0; k < rows; k++) {
            const int y = y0 + k;
            active->to_row(y);
            row_walk walk(ints);
            if (primed >= 0) {
                const tracked_edge &te = edges[static_cast<std::size_t>(primed)];
                if (y >= te.first && y <= te.last)
                    walk.offer(static_cast<int>(te.x), te.dir, te.start, te.end, true);
            }
            for (int i : *active) {
                tracked_edge &te = edges[static_cast<std::size_t>(i)];
                walk.offer(static_cast<int>(te.x), te.dir, te.start, te.end, false);
                te.next_row();
            }
            sort_crossings(ints, walk.count());
            spans.add_row(ints, walk.count(), xlo, xhi, band_mask{1} << (y - wy));
        }
        spans.write(im, xlo, wy, wrows, value);
    }
    return true;
}

}  // namespace

// ---- band writers --------------------------------------------------------

namespace {

constexpr int kAhead = 6;  // how many columns ahead the writers prefetch

// Each column's band is a cache line or two of its own; asking for the one a
// few columns ahead hides most of the wait for it.
inline void prefetch_ahead(unsigned char *const *columns, int i, int to, int y0)
{
    if (i + kAhead < to)
        __builtin_prefetch(columns[i + kAhead] + y0, 1);
}

// For each byte value b, eight bytes in memory order, byte i 0xFF when bit i
// of b is set: the mask that picks the marked rows of a group of eight.
constexpr std::array<std::uint64_t, 256> make_row_selectors()
{
    std::array<std::uint64_t, 256> t{};
    for (int b = 0; b < 256; b++) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; i++) {
            if (!(b >> i & 1))
                continue;
            const int byte = std::endian::native == std::endian::little ? i : 7 - i;
            v |= std::uint64_t{0xFF} << (8 * byte);
        }
        t[static_cast<std::size_t>(b)] = v;
    }
    return t;
}
constexpr std::array<std::uint64_t, 256> kRowSelectors = make_row_selectors();

}  // namespace

void pello_write_band_portable(unsigned char *const *columns, std::uint64_t *flips, int from, int to,
                               int y0, int rows, unsigned char value) noexcept
{
    const std::uint64_t fill8 = 0x0101010101010101u * value;
    band_mask m = 0;  // the rows marked in column i
    for (int i = from; i <= to; i++) {
        m ^= flips[i];
        flips[i] = 0;
        prefetch_ahead(columns, i, to, y0);
        if (!m)
            continue;
        unsigned char *col = columns[i] + y0;
        if (m == static_cast<band_mask>(~band_mask{0})) {
            std::memset(col, value, kBandRows);
            continue;
        }
        // Each whole group of eight rows keeps its unmarked bytes and takes
        // the value in the marked ones, without a branch on the pattern; the
        // rows of a short band past its last whole group go one by one, so
        // that nothing outside the band is touched.
        int g = 0;
        for (; g + 8 <= rows; g += 8) {
            const std::uint64_t pick = kRowSelectors[static_cast<std::size_t>(m >> g & 0xFF)];
            std::uint64_t w;
            std::memcpy(&w, col + g, 8);
            w = (w & ~pick) | (fill8 & pick);
            std::memcpy(col + g, &w, 8);
        }
        if (g < rows)
            for (band_mask rest = m >> g; rest; rest &= rest - 1)
                col[g + std::countr_zero(rest)] = value;
    }
}

#ifdef PELLO_X86_DISPATCH

bool pello_have_avx2() noexcept
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

__attribute__((target("avx2"))) void pello_write_band_avx2(unsigned char *const *columns,
                                                           std::uint64_t *flips, int from, int to,
                                                           int y0, unsigned char value) noexcept
{
    // Each half of the band: its 32 mark bits spread to one byte each (byte
    // j takes byte j / 8 of the marks, then keeps bit j % 8 of it), and the
    // marked bytes blended in.
    const __m256i fill = _mm256_set1_epi8(static_cast<char>(value));
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                            2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    band_mask m = 0;
    for (int i = from; i <= to; i++) {
        m ^= flips[i];
        flips[i] = 0;
        prefetch_ahead(columns, i, to, y0);
        if (!m)
            continue;
        unsigned char *col = columns[i] + y0;
        for (int half = 0; half < 2; half++) {
            const auto marks = static_cast<int>(static_cast<std::uint32_t>(m >> (32 * half)));
            __m256i pick = _mm256_shuffle_epi8(_mm256_set1_epi32(marks), spread);
            pick = _mm256_cmpeq_epi8(_mm256_and_si256(pick, bit), bit);
            auto *at = reinterpret_cast<__m256i *>(col + 32 * half);
            _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), fill, pick));
        }
    }
}

#else

bool pello_have_avx2() noexcept
{
    return false;
}

void pello_write_band_avx2(unsigned char *const *columns, std::uint64_t *flips, int from, int to,
                           int y0, unsigned char value) noexcept
{
    pello_write_band_portable(columns, flips, from, to, y0, kBandRows, value);
}

#endif

void pello_write_band(unsigned char *const *columns, std::uint64_t *flips, int from, int to, int y0,
                      int rows, unsigned char value) noexcept
{
    if (rows == kBandRows && pello_have_avx2())
        pello_write_band_avx2(columns, flips, from, to, y0, value);
    else
        pello_write_band_portable(columns, flips, from, to, y0, rows, value);
}

void pelloImagePolygon(pelloImage *im, const pelloPoint *points, int n, int color) noexcept
{
    pello_settle(im);
    if (n < 1)
        return;
    if (pello_line_width(im) > 1)
        return pello_stroke_path(im, points, n, true, color);
    pelloImageLine(im, points[0].x, points[0].y, points[n - 1].x, points[n - 1].y, color);
    for (int i = 1; i < n; i++)
        pelloImageLine(im, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, color);
}

void pelloImageFilledPolygon(pelloImage *im, const pelloPoint *points, int n, int color) noexcept
{
    pello_settle(im);
    if (n < 1)
        return;
    if (!reserve_intersections(im, n))
        return;
    const pello_thin_lines thin(im);  // the spans and edges are one pixel wide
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

    const bool plain = is_palette_index(color);
    if (plain && fill_plain(im, points, n, prime, miny, maxy, color))
        return;

    // For a palette index (here only when the banded fill could not get its
    // memory) the horizontal edges need drawing once, and rows outside the
    // image paint nothing. Every other colour repeats the horizontal edges on
    // every row, the closing edge first and again last, then draws the row's
    // spans from left to right.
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
        if (!plain) {
            if (is_horizontal(points, n, n))
                draw_edge(im, points, n, n, color);
            for (int e = 1; e <= n; e++)
                if (is_horizontal(points, n, e))
                    draw_edge(im, points, n, e, color);
        }
        row_walk walk(ints);
        if (prime > 0)
            offer_edge(walk, points, n, prime, y, true);
        for (int e = 1; e <= n; e++)
            offer_edge(walk, points, n, e, y, false);
        const int count = walk.count();
        std::sort(ints, ints + count);
        for (int k = 0; k + 1 < count; k += 2)
            pelloImageLine(im, ints[k], y, ints[k + 1], y, color);
    }
}
