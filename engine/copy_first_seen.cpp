// The colours of a copy matched in the order the scan of copy_scan.cpp meets
// them, without the scan, when the column pass (copy_columns.cpp) gives up.
//
// When the column pass gives up because a colour has no exact match, the
// colours can still be matched in the scan's order without the scan, as long
// as every position read is painted and lies inside the source (the common
// copy into a new or a smaller palette). The scan then reads the sampled
// source rows in order, each along the sampled columns in order, so it meets
// the colours in the order of their first occurrence in that grid: the
// lowest sampled row holding the colour, and in it the leftmost column.
// Matching them in that order allocates what the scan would allocate, slot
// for slot.
//
// The top rows are looked at first, across every column, until a few hundred
// pixels have been seen and a row brings no colour not met above it: those
// colours occur first there, before any other colour, so they are matched
// at once and the column pass runs again. It finds every colour it reads
// unless one occurs only lower down and has no exact match; then one pass
// down the rest of the sampled columns finds the first occurrences of the
// colours the top rows did not hold, they are matched in their order, and
// the column pass runs a third time. After that every colour read has its
// exact match, unless the palette filled up and a colour took the nearest
// one; the column pass then gives up again and the scan, whose lookups now
// find the slots it would have allocated (and the same nearest colours, the
// palette being full all along), runs.
//
// Before any of this, a copy into a palette with no colours (a new image)
// comes here at once: its first column pass could only give up on the first
// colour it read.
#include "copy_p.h"
#include "palette_match.h"
#include "workers_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pello_copy {

namespace {

// The first occurrences of the colours in the scan's order: per index, the
// sampled row and column where the scan first meets it (INT_MAX: never).
using first_seen = std::array<int, pelloMaxColors>;

// Matches source index c into the destination and notes in `known` the slot
// it gets when that holds c's colour exactly: then it is the slot the exact
// lookup gives (a lookup finds the lowest slot with the colour, and a slot
// allocated had none before it), for as long as the call only allocates.
// The nearest colour of a full palette is never exact (the lookup would
// have found it), so it is not noted.
void match_noting(pelloImage *dst, const pelloImage *src, int c, known_slots &known)
{
    const int r = src->red[c], g = src->green[c], b = src->blue[c];
    const int m = pello_match_color(dst, r, g, b);
    if (m >= 0 && m < pelloMaxColors && !dst->open[m] && dst->red[m] == r && dst->green[m] == g &&
        dst->blue[m] == b)
        known[static_cast<std::size_t>(c)] = static_cast<std::int16_t>(m);
}

// Matches the colours met, in the order the scan meets them, noting their
// slots in `known`.
void match_found(pelloImage *dst, const pelloImage *src, const first_seen &first_row,
                 const first_seen &first_col, known_slots &known)
{
    std::array<int, pelloMaxColors> order;
    int n = 0;
    for (int c = 0; c < pelloMaxColors; ++c)
        if (first_row[static_cast<std::size_t>(c)] != INT_MAX && c != src->transparent)
            order[static_cast<std::size_t>(n++)] = c;
    std::sort(order.begin(), order.begin() + n, [&](int a, int b) {
        const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
        return first_row[ua] != first_row[ub] ? first_row[ua] < first_row[ub] : first_col[ua] < first_col[ub];
    });
    for (int k = 0; k < n; ++k)
        match_noting(dst, src, order[static_cast<std::size_t>(k)], known);
}

// The longest run of consecutive indices, all of them known: [lo, hi], or
// lo > hi when none is.
struct known_run {
    int lo = 1;
    int hi = 0;
};

known_run longest_known_run(const std::array<unsigned char, pelloMaxColors> &known)
{
    known_run best;
    for (int c = 0; c < pelloMaxColors;) {
        if (!known[static_cast<std::size_t>(c)]) {
            ++c;
            continue;
        }
        int end = c;
        while (end + 1 < pelloMaxColors && known[static_cast<std::size_t>(end + 1)])
            ++end;
        if (end - c > best.hi - best.lo)
            best = {c, end};
        c = end + 1;
    }
    return best;
}

// Source rows tested at a time by the order pass.
constexpr int row_block = 64;

// Whether each of n bytes lies inside a run of known indices.
class run_test {
public:
    explicit run_test(known_run run)
        : lo_(static_cast<unsigned char>(run.lo)), width_(static_cast<unsigned char>(run.hi - run.lo)),
          empty_(run.lo > run.hi)
#if defined(__SSE2__)
          ,
          low_(_mm_set1_epi8(static_cast<char>(lo_))), limit_(_mm_set1_epi8(static_cast<char>(width_)))
#endif
    {
    }

    bool operator()(const unsigned char *p, int n) const
    {
        if (empty_)
            return false;
        int i = 0;
#if defined(__SSE2__)
        // Each byte less lo (wrapping below it) at most the run's width.
        __m128i most = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16)
            most = _mm_max_epu8(most, _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), low_));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(most, limit_), limit_)) != 0xFFFF)
            return false;
#endif
        for (; i < n; ++i)
            if (static_cast<unsigned char>(p[i] - lo_) > width_)
                return false;
        return true;
    }

private:
    unsigned char lo_, width_;
    bool empty_;
#if defined(__SSE2__)
    __m128i low_, limit_;
#endif
};


// The grid the scan samples: the source columns and rows it reads, in its
// order, a repeated one once.
struct sample_grid {
    std::vector<int> xs, ys;
    const pelloImage *src;
    int n_cols, n_rows;

    sample_grid(const axis_plan &cols, const axis_plan &rows, const pelloImage *source)
        : xs(sampled(cols)), ys(sampled(rows)), src(source), n_cols(static_cast<int>(xs.size())),
          n_rows(static_cast<int>(ys.size()))
    {
    }

    int row_of(int ri) const { return ys[static_cast<std::size_t>(ri)]; }
    const unsigned char *column_of(int ci) const { return src->pixels[xs[static_cast<std::size_t>(ci)]]; }

private:
    static std::vector<int> sampled(const axis_plan &a)
    {
        std::vector<int> positions;
        for (i64 t = a.in0; t < a.in1; ++t)
            if (positions.empty() || positions.back() != a.source_of(t))
                positions.push_back(a.source_of(t));
        return positions;
    }
};

// The top rows, in the scan's order, which is the order the colours are met
// in, until a few hundred pixels have been seen and a row brings no colour not
// met above it. Marks in `known` the colours met, matches them in that order
// noting their slots, and returns the number of rows looked at.
int match_top_rows(pelloImage *dst, const pelloImage *src, const sample_grid &grid,
                   std::array<unsigned char, pelloMaxColors> &known, known_slots &slots, int &met)
{
    constexpr i64 enough_pixels = 256;
    int top = 0;
    met = 0;
    std::array<unsigned char, pelloMaxColors> order;
    while (top < grid.n_rows && met < pelloMaxColors) {
        const int y = grid.row_of(top);
        const int met_before = met;
        for (int ci = 0; ci < grid.n_cols; ++ci) {
            const auto c = static_cast<std::size_t>(grid.column_of(ci)[y]);
            if (!known[c]) {
                known[c] = 1;
                order[static_cast<std::size_t>(met)] = static_cast<unsigned char>(c);
                ++met;
            }
        }
        ++top;
        if (met == met_before && static_cast<i64>(top) * grid.n_cols >= enough_pixels)
            break;
    }
    slots.fill(-1);
    for (int k = 0; k < met; ++k)
        if (order[static_cast<std::size_t>(k)] != src->transparent)
            match_noting(dst, src, order[static_cast<std::size_t>(k)], slots);
    return top;
}

// The first occurrences, in sampled rows [top, n_rows), of the colours not in
// `known`: lower_row and lower_col (INT_MAX where a colour does not occur).
//
// The rows are tested a block of source rows at a time for values inside the
// longest run of known indices, which a block of the random pictures most
// copies read always passes; only the sampled rows of a block that fails are
// looked at one by one. A block spans the source rows between the sampled ones
// too, so this is done only while those are not many more than the sampled
// ones.
void find_lower_colours(const sample_grid &grid, int top, const std::array<unsigned char, pelloMaxColors> &known,
                        first_seen &lower_row, first_seen &lower_col)
{
    const int n_rows = grid.n_rows, n_cols = grid.n_cols;
    const run_test within(longest_known_run(known));
    const int base = grid.row_of(top);
    const int span = grid.ys.back() - base + 1;
    const bool blocks = span <= 4 * (n_rows - top);
    // Per block of source rows from base on, the first sampled row in it.
    std::vector<int> block_first;
    if (blocks) {
        const int n_blocks = (span + row_block - 1) / row_block;
        block_first.resize(static_cast<std::size_t>(n_blocks) + 1);
        int ri = top;
        for (int b = 0; b < n_blocks; ++b) {
            block_first[static_cast<std::size_t>(b)] = ri;
            while (ri < n_rows && grid.row_of(ri) < base + (b + 1) * row_block)
                ++ri;
        }
        block_first[static_cast<std::size_t>(n_blocks)] = n_rows;
    }
    // Columns [c0, c1), noting into its own record of first occurrences.
    struct found {
        first_seen row, col;
    };
    auto rest = [&](int c0, int c1, found &f) {
        auto look = [&](const unsigned char *column, int ci, int from, int to) {
            for (int ri = from; ri < to; ++ri) {
                const auto c = static_cast<std::size_t>(column[grid.row_of(ri)]);
                if (!known[c] && ri < f.row[c]) {
                    f.row[c] = ri;
                    f.col[c] = ci;
                }
            }
        };
        for (int ci = c0; ci < c1; ++ci) {
            const unsigned char *column = grid.column_of(ci);
            if (!blocks) {
                look(column, ci, top, n_rows);
                continue;
            }
            const std::size_t n_blocks = block_first.size() - 1;
            for (std::size_t b = 0; b < n_blocks; ++b) {
                const int from = base + static_cast<int>(b) * row_block;
                const int length = std::min(row_block, base + span - from);
                if (!within(column + from, length))
                    look(column, ci, block_first[b], block_first[b + 1]);
            }
        }
    };
    // A large pass is split into bands of columns; the first occurrence of a
    // colour is then the lowest row any band found it in, and of those the
    // leftmost column, which is what one pass from the left finds.
    const int parts = pello_workers::parts_for(static_cast<i64>(n_cols) * (blocks ? span : n_rows - top));
    std::vector<found> bands(static_cast<std::size_t>(parts));
    for (found &f : bands) {
        f.row.fill(INT_MAX);
        f.col.fill(INT_MAX);
    }
    pello_workers::for_each(parts, parts, [&](i64 part) {
        rest(static_cast<int>(static_cast<i64>(n_cols) * part / parts),
             static_cast<int>(static_cast<i64>(n_cols) * (part + 1) / parts), bands[static_cast<std::size_t>(part)]);
    });
    lower_row.fill(INT_MAX);
    lower_col.fill(INT_MAX);
    for (const found &f : bands)
        for (std::size_t c = 0; c < pelloMaxColors; ++c)
            if (f.row[c] < lower_row[c]) {
                lower_row[c] = f.row[c];
                lower_col[c] = f.col[c];
            }
}

}  // namespace

bool copy_in_first_seen_order(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows)
{
    if (cols.reads_outside || rows.reads_outside || !cols.unlanded.empty() || !rows.unlanded.empty() ||
        cols.in0 >= cols.in1 || rows.in0 >= rows.in1)
        return false;
    const sample_grid grid(cols, rows, src);
    std::array<unsigned char, pelloMaxColors> known{};  // 1: met in the top rows
    known_slots slots;
    int met = 0;
    const int top = match_top_rows(dst, src, grid, known, slots, met);
    // With every row seen or every index met, nothing more can be found.
    if (top == grid.n_rows || met == pelloMaxColors)
        return copy_by_columns(dst, src, cols, rows, &slots);
    if (copy_by_columns(dst, src, cols, rows, &slots))
        return true;
    // Only the colours the top rows did not hold are left to match.
    first_seen lower_row, lower_col;
    find_lower_colours(grid, top, known, lower_row, lower_col);
    match_found(dst, src, lower_row, lower_col, slots);
    return copy_by_columns(dst, src, cols, rows, &slots);
}

}  // namespace pello_copy
