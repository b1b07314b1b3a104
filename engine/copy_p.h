// copy_p.h - internal to the engine (and its tests): what the files of the
// copies between images share.
//
// pelloImageCopy and pelloImageCopyResized (copy.cpp) give the outcome of one
// algorithm, the scan in the order of the copy's definition
// (copy_scan.cpp); most copies between two images reach it by a faster one,
// the column pass (copy_columns.cpp), which works from a plan of each
// direction (copy_plan.cpp, which also keeps the last plans and colour map a
// thread made) and, when a colour has no exact match, first tries matching
// the colours in the scan's order itself (copy_first_seen.cpp). Scaled
// columns gather their rows many at a time by a gather plan
// (copy_gather_plan.cpp), carried out with SSSE3 (copy_gather_ssse3.cpp) or
// AVX-512 VBMI (copy_gather_vbmi.cpp) as the processor allows.
#ifndef PELLO_ENGINE_COPY_P_H
#define PELLO_ENGINE_COPY_P_H

#include "tuning_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

// The way copies use now: pello_tuning.copy_gather, or less where the processor
// lacks it.
int pello_copy_gather_in_use();

// Where the gathers by SSSE3 and VBMI are built (each in a file of its own,
// compiled for those instructions and called only where the processor has
// them).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define PELLO_COPY_SHUFFLE 1
#endif

namespace pello_copy {

using i64 = std::int64_t;

inline i64 clamp64(i64 v, i64 lo, i64 hi)
{
    return std::min(std::max(v, lo), hi);
}

// The pixel count of the source in one direction; an image with a negative
// size has none.
inline i64 extent(int size)
{
    return std::max(size, 0);
}

// How many destination columns (rows) each of n source columns (rows)
// becomes, d in all, handed out in order: an accumulator gains d / n per step
// and gives away its whole part. Every step is rounded to double, so the
// counts can fall one short of d (3 columns onto 2 give 0, 1, 0). A count
// never exceeds d, which fits an int.
//
// The whole part is found without converting: the accumulator before a step
// lies in [0, 1), so after adding the step s it lies in [s, s + 2] (the sum is
// below floor(s) + 2, a double, and rounding cannot pass it), and its whole
// part is floor(s), floor(s) + 1 or floor(s) + 2, told apart by two
// comparisons. Each subtraction of that whole part, 1 at a time, is exact: the
// results are multiples of the accumulator's last bit and no larger than it.
// So the accumulator takes exactly the values of the plain floor-and-subtract,
// with a shorter chain of dependent operations per step.
class count_sequence {
public:
    count_sequence(int d, int n)
        : step_(static_cast<double>(d) / static_cast<double>(n)), base_(std::floor(step_))
    {
    }

    int next()
    {
        acc_ += step_;
        const double one_more = acc_ >= base_ + 1.0 ? 1.0 : 0.0;
        const double two_more = acc_ >= base_ + 2.0 ? 1.0 : 0.0;
        const double whole = base_ + one_more + two_more;
        acc_ = ((acc_ - base_) - one_more) - two_more;
        return whole >= INT_MAX ? INT_MAX : static_cast<int>(whole);
    }

private:
    double step_;
    double base_;  // floor(step_), at most INT_MAX
    double acc_ = 0.0;
};

// The inside rows of a scaled column gathered many at a time, by one plan
// that serves every column. The runs of painted rows follow one another from
// the first painted row on; each run reads a window of consecutive source
// rows from `first` on and puts every value where the run paints it.
//   SSSE3: runs of sixteen rows, the last one moved up to end at the last
//   row (it paints some rows again, with the same values). Where every run
//   reads within 16 * loads source rows (up to 64), it is that many loads of
//   sixteen rows; a byte shuffle of each puts its values in place (a lane of
//   a load that does not hold the lane's row is shuffled to 0) and the
//   loads' lanes are or-ed.
//   VBMI: runs of up to sixty-four rows, each as many as read within a
//   window of `window` (64 or 128) source rows; the window is one or two
//   loads of sixty-four rows, one byte permutation puts the values in place,
//   and a masked store writes the run's rows alone.
// A window starts at its run's first row, or lower near the column's end, so
// that it never reads past the column. A VBMI window starts lower still, at
// the row on a 64-byte boundary (loads that cross none cost half as much),
// where every column starts at the same place within 64 bytes (columns of a
// multiple of 64 rows, in the image's one block) and the column holds it.
struct row_shuffle {
    int kind = pello_gather_bytes;      // pello_gather_ssse3 or _vbmi; bytes: no plan
    int loads = 0;                      // SSSE3: loads per run
    int window = 0;                     // VBMI: source rows per window (0: the whole of a short column)
    std::uint64_t load_mask = 0;        // VBMI, window 0: one bit per row of the column
    std::vector<int> at;                // per run: the first painted row, from the column's first
    std::vector<int> first;             // per run: the first source row loaded
    i64 covered = 0;                    // the painted rows the runs cover, from the first on
    std::vector<unsigned char> lanes;   // SSSE3: per run and load, each painted row's lane or 0x80
    struct alignas(64) lanes64 {
        std::array<unsigned char, 64> at;
    };
    std::vector<lanes64> permutes;      // VBMI: per run, each row's offset in the window
    std::vector<std::uint64_t> stores;  // VBMI: per run, one bit per row it paints
};

// One direction (columns or rows) of a copy: which destination positions are
// painted from which source positions, and which source positions are read
// without painting anything. The reads are all that matters for the matching,
// the painted positions for the pixels.
struct axis_plan {
    i64 d0 = 0;             // destination positions [d0, d1) are painted; they lie
    i64 d1 = 0;             // inside the destination
    std::vector<int> from;  // per painted position: its source position, -1 outside the source
    i64 in0 = 0;            // painted positions [in0, in1) have their source inside the
    i64 in1 = 0;            // source (those outside it lie before and after them)
    bool consecutive = false;   // from counts up by one over [in0, in1)
    std::vector<int> unlanded;  // source positions inside the source that are read but
                                // paint nothing (they land outside the destination)
    bool reads = false;          // some position is read at all
    bool reads_outside = false;  // some position read lies outside the source
    // The gather plan of these positions as the rows of a copy (see
    // gather_plan), made when a copy first wants it and kept with the plan,
    // with what it was made for: the way of gathering (-1 before it is made),
    // the source's column height and where its columns start within 64 bytes.
    row_shuffle gather;
    int gather_kind = -1;
    i64 gather_height = 0;
    int gather_skew = -1;

    // Source position s, read and painted at destination positions [at, at + k).
    void add(i64 s, i64 at, i64 k, i64 src_size, i64 dst_size)
    {
        reads = true;
        const bool inside = s >= 0 && s < src_size;
        if (!inside)
            reads_outside = true;
        const i64 lo = std::max<i64>(at, 0);
        const i64 hi = std::min(at + k, dst_size);
        if (lo >= hi) {
            if (inside)
                unlanded.push_back(static_cast<int>(s));
            return;
        }
        // Positions follow one another: what lands continues what landed.
        if (from.empty())
            d0 = lo;
        const int v = inside ? static_cast<int>(s) : -1;
        if (hi - lo == 1)
            from.push_back(v);
        else
            from.insert(from.end(), static_cast<std::size_t>(hi - lo), v);
        d1 = hi;
    }

    void finish()
    {
        in0 = d0;
        while (in0 < d1 && from[static_cast<std::size_t>(in0 - d0)] < 0)
            ++in0;
        in1 = d1;
        while (in1 > in0 && from[static_cast<std::size_t>(in1 - 1 - d0)] < 0)
            --in1;
    }

    int source_of(i64 d) const { return from[static_cast<std::size_t>(d - d0)]; }
};

// The map of a large copy, made before any pixel is read: every source index
// looked up (a lookup changes nothing, so looking up indices that never occur
// is harmless), its destination index in the low eight bits, or a mark.
constexpr unsigned no_match_mark = 0x100;
constexpr unsigned transparent_mark = 0x200;
using full_map = std::array<std::uint16_t, pelloMaxColors>;

// The first sixty-four entries of a full map as bytes, made once a copy, with
// 0xFF for each that carries a mark (for the VBMI gathers that map as they go).
struct first_entries {
    alignas(64) std::array<unsigned char, 64> entries;
    alignas(64) std::array<unsigned char, 64> marked;

    explicit first_entries(const full_map &map)
    {
        for (std::size_t c = 0; c < 64; ++c) {
            entries[c] = static_cast<unsigned char>(map[c]);
            marked[c] = map[c] >= pelloMaxColors ? 0xFF : 0;
        }
    }
};

// The exact matches of the source indices whose colours a call has just
// matched into the destination, -1 for the others (see match_noting in
// copy_first_seen.cpp).
using known_slots = std::array<std::int16_t, pelloMaxColors>;

// ---- the scan in the order of the definition (copy_scan.cpp) ----
// w, h and every size are above 0.
void copy_in_scan_order(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX, int srcY, int w, int h);
void copy_resized_in_scan_order(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX, int srcY,
                                int dstW, int dstH, int srcW, int srcH);

// ---- the plans and what a thread keeps of them (copy_plan.cpp) ----
// The plan of an unscaled copy: source positions [s0, s0 + n), each painted at
// itself + shift.
void plan_copy(axis_plan &p, i64 s0, i64 n, i64 shift, i64 src_size, i64 dst_size);

// The most source columns and rows together that a resized copy plans.
constexpr i64 longest_planned = i64{1} << 24;

// The column and row plans of a resized copy: ones this thread kept from an
// earlier copy of the same lengths, used in place, or made now in made_cols
// and made_rows and kept unless they are large. May throw std::bad_alloc.
struct resized_plan {
    axis_plan *cols;
    axis_plan *rows;
};
resized_plan plan_resized_copy(const pelloImage *dst, const pelloImage *src, int dstX, int dstY, int srcX,
                               int srcY, int dstW, int dstH, int srcW, int srcH, axis_plan &made_cols,
                               axis_plan &made_rows);

// The full map this thread kept from the last large copy between palettes
// like these two, or null; and the keeping of one.
const full_map *kept_map(const pelloImage *dst, const pelloImage *src);
void keep_map(const pelloImage *dst, const pelloImage *src, const full_map &map);

// ---- the gather plan of a copy's rows (copy_gather_plan.cpp) ----
// For the way of gathering in use: the one kept with the rows' plan when it
// was made for the same, else made now and kept there.
const row_shuffle &gather_plan(axis_plan &rows, const pelloImage *src);

// ---- the column pass (copy_columns.cpp) ----
// Between two different images, column by column, as planned. False when it
// met a colour with no exact match in the destination: then it may have
// painted some of its pixels, each with the value the scan gives it. With
// `known`, the map is made from it at every size, without a lookup: an index
// it does not know counts as one with no exact match.
bool copy_by_columns(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows,
                     const known_slots *known = nullptr);

// ---- the colours matched in the scan's order (copy_first_seen.cpp) ----
// True when the copy is done; false when it is not of that kind (nothing was
// matched) or the column pass gave up again: the scan is to run.
bool copy_in_first_seen_order(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows);

#ifdef PELLO_COPY_SHUFFLE
// ---- the gathers by SSSE3 (copy_gather_ssse3.cpp) ----
// The inside rows of a column (o: its first inside row) by the plan's SSSE3
// runs, the source's values as they are.
void shuffle_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan);
// The inside rows of a column through the map, sixteen at a time: rows read
// consecutively when rows.consecutive, else by the plan's SSSE3 runs. Returns
// the marks of what went through the map one by one (no transparent index:
// the caller sees to that).
unsigned paint_rows_small_ssse3(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                                const row_shuffle &plan, const full_map &map);

// ---- the gathers by AVX-512 VBMI (copy_gather_vbmi.cpp) ----
// As shuffle_rows, by the plan's VBMI runs.
void permute_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan);
// As paint_rows_small_ssse3 (never for consecutive rows), by the plan's VBMI
// runs; first: the map's first entries.
unsigned paint_rows_permuted(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                             const row_shuffle &plan, const full_map &map, const first_entries &first);
// Destination columns [t0, t1) of a copy whose indices all go across as they
// are and whose painted rows all read inside the source column, by the plan's
// VBMI runs: out[t] + row0 gets columns[from[t - from0]]'s rows, and a column
// from the same source column as the one before it is a copy of that one.
void permute_columns(unsigned char *const *out, const unsigned char *const *columns, const int *from, i64 from0,
                     i64 t0, i64 t1, i64 row0, const row_shuffle &plan);
#endif

}  // namespace pello_copy

#endif
