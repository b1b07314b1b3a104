// The gathers by SSSE3: the runs of a gather plan (copy_gather_plan.cpp)
// carried out with one byte shuffle per sixteen rows.
//
// A run's window is one to four loads of sixteen source rows; the plan gives
// each load's lanes the offset of the row each painted row reads, or 0x80 for
// a lane that load does not hold, which the shuffle turns to 0. So or-ing the
// loads' shuffles gives every painted row its own source row's value, as
// reading it alone would. The last run may paint some rows the one before it
// painted: with the same values.
//
// The same loads serve a copy through the map when its source has few
// colours: a run whose values all lie below 16 and have plain entries is
// mapped by one more shuffle of the map's first sixteen entries, which gives
// what the map gives them; any other run goes through the map one by one.
//
// Compiled with the target attribute for SSSE3 on these functions alone:
// they run only where pello_copy_gather_in_use() allows it.
#include "copy_p.h"

#ifdef PELLO_COPY_SHUFFLE
#include <immintrin.h>

#include <array>
#include <cstddef>

namespace pello_copy {

namespace {

// shuffle_rows, for runs of Loads loads.
template <int Loads>
__attribute__((target("ssse3"))) void shuffle_rows_in(unsigned char *o, const unsigned char *column,
                                                      const row_shuffle &plan)
{
    // (The plan's arrays through local pointers: the stores below may alias
    // anything, and would have them read from the plan again each time.)
    const std::size_t runs = plan.first.size();
    const unsigned char *lanes = plan.lanes.data();
    const int *first = plan.first.data();
    const int *at = plan.at.data();
    for (std::size_t k = 0; k < runs; ++k) {
        const unsigned char *rows = column + first[k];
        __m128i run = _mm_setzero_si128();
        for (int j = 0; j < Loads; ++j) {
            const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 16 * j));
            const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes));
            run = _mm_or_si128(run, _mm_shuffle_epi8(loaded, lane));
            lanes += 16;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + at[k]), run);
    }
}

}  // namespace

void shuffle_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan)
{
    switch (plan.loads) {
    case 1: shuffle_rows_in<1>(o, column, plan); break;
    case 2: shuffle_rows_in<2>(o, column, plan); break;
    case 3: shuffle_rows_in<3>(o, column, plan); break;
    default: shuffle_rows_in<4>(o, column, plan); break;
    }
}

namespace {

// Paints sixteen values: by the table of the map's first sixteen entries
// when all of them lie below 16 and none is marked in `marked` (0xFF for an
// entry with a mark), else through the map one by one, whose marks it
// returns.
__attribute__((target("ssse3"))) inline unsigned put_small(unsigned char *o, __m128i v, __m128i table,
                                                           __m128i marked, const full_map &map)
{
    const __m128i fifteen = _mm_set1_epi8(15);
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, fifteen), v);
    if (_mm_movemask_epi8(_mm_andnot_si128(_mm_shuffle_epi8(marked, v), below)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(table, v));
        return 0;
    }
    alignas(16) std::array<unsigned char, 16> values;
    _mm_store_si128(reinterpret_cast<__m128i *>(values.data()), v);
    unsigned marks = 0;
    for (std::size_t j = 0; j < 16; ++j) {
        const unsigned m = map[values[j]];
        marks |= m;
        o[j] = static_cast<unsigned char>(m);
    }
    return marks;
}

// The inside rows of a column through the map: sixteen rows at a time
// (loaded as they are or gathered by the shuffle plan), each run whose
// values all lie below 16 and have plain entries mapped by one byte shuffle
// of the map's first sixteen entries, any other run and the last rows through
// the map one by one. Returns the marks of what went through the map, as
// paint_rows_mapped (copy_columns.cpp) does (no transparent index: the
// caller sees to that).
template <int Loads>
__attribute__((target("ssse3"))) unsigned paint_rows_small_in(unsigned char *out, const unsigned char *column,
                                                              const axis_plan &rows, const row_shuffle &plan,
                                                              const full_map &map)
{
    const i64 n = rows.in1 - rows.in0;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    const unsigned char *first = column + from[0];
    unsigned char *o = out + rows.in0;
    alignas(16) std::array<unsigned char, 16> entries, marks_of;
    for (std::size_t c = 0; c < 16; ++c) {
        entries[c] = static_cast<unsigned char>(map[c]);
        marks_of[c] = map[c] >= pelloMaxColors ? 0xFF : 0;
    }
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i *>(entries.data()));
    const __m128i marked = _mm_load_si128(reinterpret_cast<const __m128i *>(marks_of.data()));
    unsigned marks = 0;
    i64 i = 0;
    if (Loads == 0) {
        for (; i + 16 <= n; i += 16)
            marks |= put_small(o + i, _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i)), table, marked, map);
    } else {
        const std::size_t runs = plan.first.size();
        const unsigned char *lanes = plan.lanes.data();
        const int *first_row = plan.first.data();
        const int *at = plan.at.data();
        for (std::size_t k = 0; k < runs; ++k) {
            const unsigned char *source = column + first_row[k];
            __m128i run = _mm_setzero_si128();
            for (int j = 0; j < Loads; ++j) {
                const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16 * j));
                const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes));
                run = _mm_or_si128(run, _mm_shuffle_epi8(loaded, lane));
                lanes += 16;
            }
            marks |= put_small(o + at[k], run, table, marked, map);
        }
        i = plan.covered;
    }
    for (; i < n; ++i) {
        const unsigned m = map[Loads == 0 ? first[i] : column[from[i]]];
        marks |= m;
        o[i] = static_cast<unsigned char>(m);
    }
    return marks;
}

}  // namespace

unsigned paint_rows_small_ssse3(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                                const row_shuffle &plan, const full_map &map)
{
    if (rows.consecutive)
        return paint_rows_small_in<0>(out, column, rows, plan, map);
    switch (plan.loads) {
    case 1: return paint_rows_small_in<1>(out, column, rows, plan, map);
    case 2: return paint_rows_small_in<2>(out, column, rows, plan, map);
    case 3: return paint_rows_small_in<3>(out, column, rows, plan, map);
    default: return paint_rows_small_in<4>(out, column, rows, plan, map);
    }
}

}  // namespace pello_copy

#endif
