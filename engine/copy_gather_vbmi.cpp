// The gathers by AVX-512 VBMI: the runs of a gather plan (copy_gather_plan.cpp)
// carried out with one byte permutation per run of up to sixty-four rows.
//
// A run's window is one or two loads of sixty-four source rows (or, for a
// column shorter than that, the column read under a mask that stops at its
// end, so no byte past it is read); the plan gives each lane the offset in
// the window of the row that lane paints, and a masked store writes the run's
// rows alone. So every painted row gets its own source row's value, as
// reading it alone would, and no other byte changes.
//
// Where every painted pixel reads inside the source and goes across as it is,
// whole bands of columns are gathered in one loop (permute_columns), a column
// from the same source column as the one before it copied from that one, as
// the column pass does. Through the map, a run whose values all lie below 64
// and have plain entries is mapped by one more permutation of the map's first
// sixty-four entries, which gives what the map gives them; any other run goes
// through the map one by one.
//
// Compiled with the target attribute for AVX-512 F, BW and VBMI on these
// functions alone: they run only where pello_copy_gather_in_use() allows it.
#include "copy_p.h"

#ifdef PELLO_COPY_SHUFFLE
#include <immintrin.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

namespace pello_copy {

namespace {

#define PELLO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The bytes of table at the 64 lanes' positions (each 0-63). (The form with
// a mask of every lane: g++ 12 warns of the plain one's undefined operand.)
PELLO_VBMI inline __m512i permute(__m512i lanes, __m512i table)
{
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, lanes, table);
}

// The rows of a window from p on, permuted by lanes: one load of sixty-four
// rows, or two; or, for a column shorter than that (Window 0), the column
// read under load_mask, which stops at its end (the rows past it are not
// read at all).
template <int Window>
PELLO_VBMI inline __m512i window_at(const unsigned char *p, __m512i lanes, std::uint64_t load_mask)
{
    if (Window == 0)
        return permute(lanes, _mm512_maskz_loadu_epi8(load_mask, p));
    const __m512i low = _mm512_loadu_si512(p);
    if (Window == 64)
        return permute(lanes, low);
    return _mm512_permutex2var_epi8(low, lanes, _mm512_loadu_si512(p + 64));
}

// permute_columns, for windows of Window rows.
template <int Window>
PELLO_VBMI void permute_columns_in(unsigned char *const *out, const unsigned char *const *columns, const int *from,
                                i64 from0, i64 t0, i64 t1, i64 row0, const row_shuffle &plan)
{
    const std::size_t runs = plan.first.size();
    const auto height = static_cast<std::size_t>(plan.covered);
    const row_shuffle::lanes64 *lanes = plan.permutes.data();
    const int *first = plan.first.data();
    const int *at = plan.at.data();
    const std::uint64_t *stores = plan.stores.data();
    int previous = INT_MIN;
    for (i64 t = t0; t < t1; ++t) {
        unsigned char *o = out[t] + row0;
        const int x = from[t - from0];
        if (x == previous) {
            std::memcpy(o, out[t - 1] + row0, height);
            continue;
        }
        previous = x;
        const unsigned char *column = columns[x];
        // The windows of the column three ahead, asked for while this one is
        // gathered (the prefetches cannot fault, nor change a byte).
        const unsigned char *ahead = t + 3 < t1 ? columns[from[t + 3 - from0]] : column;
        for (std::size_t k = 0; k < runs; ++k) {
            _mm_prefetch(reinterpret_cast<const char *>(ahead + first[k]), _MM_HINT_T0);
            if (Window == 128)
                _mm_prefetch(reinterpret_cast<const char *>(ahead + first[k] + 64), _MM_HINT_T0);
            const __m512i lane = _mm512_load_si512(lanes[k].at.data());
            _mm512_mask_storeu_epi8(o + at[k], stores[k], window_at<Window>(column + first[k], lane, plan.load_mask));
        }
    }
}

// The rows of a column by the plan's VBMI runs, as shuffle_rows.
template <int Window>
PELLO_VBMI void permute_rows_in(unsigned char *o, const unsigned char *column, const row_shuffle &plan)
{
    const std::size_t runs = plan.first.size();
    const row_shuffle::lanes64 *lanes = plan.permutes.data();
    const int *first = plan.first.data();
    const int *at = plan.at.data();
    const std::uint64_t *stores = plan.stores.data();
    for (std::size_t k = 0; k < runs; ++k) {
        const __m512i lane = _mm512_load_si512(lanes[k].at.data());
        _mm512_mask_storeu_epi8(o + at[k], stores[k], window_at<Window>(column + first[k], lane, plan.load_mask));
    }
}

}  // namespace

void permute_columns(unsigned char *const *out, const unsigned char *const *columns, const int *from, i64 from0,
                     i64 t0, i64 t1, i64 row0, const row_shuffle &plan)
{
    if (plan.window == 0)
        permute_columns_in<0>(out, columns, from, from0, t0, t1, row0, plan);
    else if (plan.window == 64)
        permute_columns_in<64>(out, columns, from, from0, t0, t1, row0, plan);
    else
        permute_columns_in<128>(out, columns, from, from0, t0, t1, row0, plan);
}

void permute_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan)
{
    if (plan.window == 0)
        permute_rows_in<0>(o, column, plan);
    else if (plan.window == 64)
        permute_rows_in<64>(o, column, plan);
    else
        permute_rows_in<128>(o, column, plan);
}

namespace {

// As paint_rows_small_ssse3, by the plan's VBMI runs: a run whose values all lie
// below 64 and have plain entries is mapped by one byte permutation of the
// map's first sixty-four entries (first_entries of the map).
template <int Window>
PELLO_VBMI unsigned paint_rows_permuted_in(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                                        const row_shuffle &plan, const full_map &map, const first_entries &first)
{
    const __m512i table = _mm512_load_si512(first.entries.data());
    const __m512i marked = _mm512_load_si512(first.marked.data());
    const __m512i most = _mm512_set1_epi8(63);
    unsigned char *o = out + rows.in0;
    const std::size_t runs = plan.first.size();
    unsigned marks = 0;
    for (std::size_t k = 0; k < runs; ++k) {
        const __m512i lane = _mm512_load_si512(plan.permutes[k].at.data());
        const __m512i v = window_at<Window>(column + plan.first[k], lane, plan.load_mask);
        const __mmask64 rows_of_run = plan.stores[k];
        unsigned char *at = o + plan.at[k];
        const __m512i marks_read = permute(v, marked);
        const __mmask64 other = _mm512_mask_cmpgt_epu8_mask(rows_of_run, v, most) |
                                _mm512_mask_test_epi8_mask(rows_of_run, marks_read, marks_read);
        if (other == 0) {
            _mm512_mask_storeu_epi8(at, rows_of_run, permute(v, table));
            continue;
        }
        alignas(64) std::array<unsigned char, 64> values;
        _mm512_store_si512(values.data(), v);
        const int n = static_cast<int>(__builtin_popcountll(plan.stores[k]));
        for (int j = 0; j < n; ++j) {
            const unsigned m = map[values[static_cast<std::size_t>(j)]];
            marks |= m;
            at[j] = static_cast<unsigned char>(m);
        }
    }
    return marks;
}

}  // namespace

unsigned paint_rows_permuted(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                             const row_shuffle &plan, const full_map &map, const first_entries &first)
{
    return plan.window == 0    ? paint_rows_permuted_in<0>(out, column, rows, plan, map, first)
           : plan.window == 64 ? paint_rows_permuted_in<64>(out, column, rows, plan, map, first)
                               : paint_rows_permuted_in<128>(out, column, rows, plan, map, first);
}

}  // namespace pello_copy

#endif
