// polygon_p.h - internal to the engine (and its tests): the band writers of
// the filled polygon.
//
// A filled polygon in a palette index gathers up to 64 rows at a time as one
// bit per row in a word per column, and writes each column's rows of the band
// at once. The words are kept as flips: a row's span sets its bit at its
// first column and at the column after its last, so the rows covering column
// i are the exclusive-or of the flips up to i. These functions turn one band
// of flips into pixels.
#ifndef PELLO_ENGINE_POLYGON_P_H
#define PELLO_ENGINE_POLYGON_P_H

#include <cstdint>

constexpr int pello_band_rows = 64;  // rows per band: the bits of a flip word

// Writes one band. For i from `from` to `to`, the exclusive-or of flips[from
// .. i] marks with bit k the row y0 + k of column columns[i] that takes
// `value`; unmarked rows keep what they hold. rows (1 .. pello_band_rows) is
// the band's height: no bit at or above it is set, and the rows y0 .. y0 +
// rows - 1 exist in every marked column. A column with no mark is not touched
// and its pointer is not used, so the flips of a span ending in the last
// column may reach columns[to] one past it. Leaves flips[from .. to] at 0.
// Uses AVX2 for whole bands where the processor has it.
void pello_write_band(unsigned char *const *columns /* column pointers, as pixels */,
                      std::uint64_t *flips, int from, int to, int y0, int rows,
                      unsigned char value) noexcept;

// The same without AVX2, for any band height.
void pello_write_band_portable(unsigned char *const *columns, std::uint64_t *flips, int from,
                               int to, int y0, int rows, unsigned char value) noexcept;

// The same with AVX2, for bands of pello_band_rows rows only; to be called
// only when pello_have_avx2() holds.
bool pello_have_avx2() noexcept;
void pello_write_band_avx2(unsigned char *const *columns, std::uint64_t *flips, int from, int to,
                           int y0, unsigned char value) noexcept;

#endif
