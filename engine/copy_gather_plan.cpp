// The gather plans: how the painted rows of a scaled column come many at a
// time from a few loads of the source rows they read.
//
// Where indices go across as they are (or through the first entries of the
// map) and a column's rows are scaled, the column pass would read each painted
// row's source row one by one. The rows' plan is the same for every column,
// so it is turned once into runs: each run reads a window of consecutive
// source rows and puts every value where the run paints it, by a byte shuffle
// (SSSE3, sixteen rows a run; copy_gather_ssse3.cpp) or a byte permutation
// (AVX-512 VBMI, up to sixty-four; copy_gather_vbmi.cpp), as the processor
// allows (row_shuffle tells the runs' layout). Each lane of a run is given the
// offset in the window of the very source row the plan says that painted row
// reads, and a lane that paints nothing is not stored (VBMI) or is painted
// again with the same value (the last SSSE3 run), so the bytes are those of
// reading the rows one by one. A window never reads past the column. The plan
// is kept with the rows' plan, so a kept row plan needs no new gather plan.
#include "copy_p.h"
#include "pello.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pello_copy {

namespace {

#ifdef PELLO_COPY_SHUFFLE
// The VBMI runs of the inside rows from[0, n), reading source columns of
// `src_height` rows, in windows of 64 rows when that makes every run but the
// last one sixty-four rows long, else in windows of 128 when that makes
// fewer runs. skew: where the columns start within 64 bytes, or -1 when they
// do not all start at the same place; windows on 64-byte boundaries are
// taken where they serve. A column shorter than a window is read whole, under
// a mask that stops at its end, for every 64 painted rows. False, with the
// plan left empty, when the runs would hold fewer than sixteen rows on
// average (rows that far apart are read as well one by one).
bool plan_permute(row_shuffle &plan, const int *from, i64 n, int src_height, int skew)
{
    auto runs_of = [&](row_shuffle &p, int window, bool aligned) {
        for (i64 i = 0; i < n;) {
            int first = from[i];
            if (aligned)
                first = std::max(0, ((first + skew) & ~63) - skew);
            first = std::min(first, src_height - window);
            i64 j = i;
            while (j < n && j - i < 64 && from[j] - first < window)
                ++j;
            p.at.push_back(static_cast<int>(i));
            p.first.push_back(first);
            row_shuffle::lanes64 &lanes = p.permutes.emplace_back();
            lanes.at.fill(0);
            for (i64 t = i; t < j; ++t)
                lanes.at[static_cast<std::size_t>(t - i)] = static_cast<unsigned char>(from[t] - first);
            p.stores.push_back(j - i == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (j - i)) - 1);
            i = j;
        }
        p.window = window;
        return static_cast<i64>(p.at.size());
    };
    // The plan of fewer runs of the two windows, and its runs.
    auto best_of = [&](row_shuffle &p, bool aligned) {
        i64 runs = runs_of(p, 64, aligned);
        if (runs > (n + 63) / 64 && src_height >= 128) {
            row_shuffle wide;
            const i64 wide_runs = runs_of(wide, 128, aligned);
            if (wide_runs < runs) {
                p = std::move(wide);
                runs = wide_runs;
            }
        }
        return runs;
    };
    if (src_height < 1)
        return false;
    if (src_height < 64) {
        // A column shorter than a window: as a window of the column's height
        // every run starts at row 0 and takes up to 64 painted rows; the
        // column is read whole, under a mask that stops at its end.
        row_shuffle p;
        runs_of(p, src_height, false);
        plan = std::move(p);
        plan.kind = pello_gather_vbmi;
        plan.window = 0;
        plan.load_mask = (std::uint64_t{1} << src_height) - 1;
        plan.covered = n;
        return true;
    }
    const i64 most_runs = (n + 15) / 16;
    row_shuffle p;
    if (skew < 0 || best_of(p, true) > most_runs) {
        p = row_shuffle{};
        if (best_of(p, false) > most_runs)
            return false;
    }
    plan = std::move(p);
    plan.kind = pello_gather_vbmi;
    plan.covered = n;
    return true;
}
#endif

// The gather plan of the inside rows, reading source columns of
// `src_height` rows, for the given way of gathering (the VBMI runs where
// they serve, else the SSSE3 ones); empty when the rows are consecutive
// (they are copied as they are), or for SSSE3 when some run spans more than
// 64 rows or the column is shorter than the loads.
void plan_shuffle(row_shuffle &plan, const axis_plan &rows, int src_height, int kind,
                  int skew /* as plan_permute's */)
{
#ifdef PELLO_COPY_SHUFFLE
    const i64 n = rows.in1 - rows.in0;
    if (rows.consecutive || n < 1 || kind == pello_gather_bytes)
        return;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    if (kind == pello_gather_vbmi && plan_permute(plan, from, n, src_height, skew))
        return;
    if (n < 16)
        return;
    // Runs of sixteen rows from the first on, and one more for the last
    // sixteen when they do not come out even (it paints some rows again,
    // with the same values).
    std::vector<int> at;
    for (i64 k = 0; k + 16 <= n; k += 16)
        at.push_back(static_cast<int>(k));
    if (n % 16 != 0)
        at.push_back(static_cast<int>(n - 16));
    const auto runs = static_cast<i64>(at.size());
    // The source rows of a plan never go down (plan_resized adds them in
    // order), so a run reads from its first row to its last.
    int span = 0;
    for (int a : at)
        span = std::max(span, from[a + 15] - from[a] + 1);
    const int loads = (span + 15) / 16;
    if (loads > 4 || src_height < 16 * loads)
        return;
    plan.kind = pello_gather_ssse3;
    plan.loads = loads;
    plan.covered = n;
    plan.first.resize(static_cast<std::size_t>(runs));
    plan.lanes.resize(static_cast<std::size_t>(16 * loads * runs));
    for (i64 k = 0; k < runs; ++k) {
        const int *run = from + at[static_cast<std::size_t>(k)];
        const int first = std::min(run[0], src_height - 16 * loads);
        plan.first[static_cast<std::size_t>(k)] = first;
        unsigned char *lanes = plan.lanes.data() + static_cast<std::size_t>(16 * loads * k);
        for (int j = 0; j < loads; ++j)
            for (int i = 0; i < 16; ++i) {
                const int offset = run[i] - first;
                lanes[16 * j + i] = offset / 16 == j ? static_cast<unsigned char>(offset % 16) : 0x80;
            }
    }
    plan.at = std::move(at);
#else
    (void)plan;
    (void)rows;
    (void)src_height;
    (void)kind;
    (void)skew;
#endif
}

}  // namespace

const row_shuffle &gather_plan(axis_plan &rows, const pelloImage *src)
{
    const int kind = pello_copy_gather_in_use();
    const int src_height = src->sy;
    const int skew = src->sx > 0 && src_height > 0 && src_height % 64 == 0
                         ? static_cast<int>(reinterpret_cast<std::uintptr_t>(src->pixels[0]) % 64)
                         : -1;
    if (rows.gather_kind != kind || rows.gather_height != src_height || rows.gather_skew != skew) {
        rows.gather_kind = -1;  // until the new plan is whole
        rows.gather = row_shuffle{};
        plan_shuffle(rows.gather, rows, src_height, kind, skew);
        rows.gather_kind = kind;
        rows.gather_height = src_height;
        rows.gather_skew = skew;
    }
    return rows.gather;
}

}  // namespace pello_copy
