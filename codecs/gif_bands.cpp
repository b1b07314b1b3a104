// Bands of rows in GIF order into the image's columns (for the reader) and
// out of them (for the writer); gif_bands_p.h says what each side does.
//
// Into the columns: a band of consecutive rows goes sixteen columns at a
// time, each taking all its rows of the band, by 16 x 16 transpositions (the
// rows past the last whole block as a short block), so that each column's run
// is written whole before the next column's. Interlaced rows come 2, 4 or 8
// apart: each sixteen of them are transposed and spread over the 16 x step
// bytes of the column they span, the bytes of the other passes stored back as
// they were read (or, with AVX-512, left alone under a byte mask). In a blank
// picture (every pixel 0) the rows of a later pass can be merged by an OR, and
// the first pass stored without reading. When other threads write other rows
// of the same columns (the side-by-side decoder), rows that are not
// consecutive go in byte by byte. Each way writes exactly the bytes of the
// band's rows, so the pixels are those of writing the values one by one.
//
// Out of the columns: the mirror image, 16 x 16 (then 8 x 8) transpositions
// of consecutive rows; for interlaced rows each column's sixteen values
// 2, 4 or 8 bytes apart are gathered by wide loads and packs, then
// transposed. Nothing outside the columns is read.
#include "gif_bands_p.h"
#include "tuning_p.h"
#include "transpose.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pello_gif_bands {

using namespace pello_transpose;

// File-local helpers are static; the rest is declared in gif_bands_p.h.

// ---- rows into the columns (the reader's side) ---------------------------------

// Copies an 8 x 8 block: eight bytes of eight consecutive rows of `band`,
// `stride` apart, become bytes y .. y + 7 of the eight columns at `columns`.
static inline void put_block_8(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
                               std::size_t y)
{
    std::uint64_t w[8];
    for (int i = 0; i < 8; i++)
        w[i] = load_word(band + static_cast<std::size_t>(i) * stride);
    transpose_8(w);
    for (int i = 0; i < 8; i++)
        store_word(columns[i] + y, w[i]);
}

#if defined(__SSE2__)
// The same for a 16 x 16 block.
static inline void put_block_16(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
                                std::size_t y)
{
    __m128i a[16];
    for (int i = 0; i < 16; i++)
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(band + static_cast<std::size_t>(i) * stride));
    transpose_16(a);
    for (int i = 0; i < 16; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(columns[i] + y), a[i]);
}

// The first n bytes of v (n from 1 to 16) at p, by at most two stores, which
// overlap when n is not a power of two; nothing past p + n is written.
static inline void store_first_bytes(unsigned char *p, __m128i v, int n)
{
    alignas(16) unsigned char b[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(b), v);
    if (n >= 8) {
        std::memcpy(p, b, 8);
        std::memcpy(p + n - 8, b + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(p, b, 4);
        std::memcpy(p + n - 4, b + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(p, b, 2);
        std::memcpy(p + n - 2, b + n - 2, 2);
    } else {
        p[0] = b[0];
    }
}

// The same block with only its first n rows (n from 1 to 15): bytes
// y .. y + n - 1 of the sixteen columns. No row past the n-th is read.
static inline void put_short_block_16(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
                                      std::size_t y, int n)
{
    __m128i a[16];
    for (int i = 0; i < 16; i++)
        a[i] = i < n ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(band + static_cast<std::size_t>(i) * stride))
                     : _mm_setzero_si128();
    transpose_16(a);
    for (int i = 0; i < 16; i++)
        store_first_bytes(columns[i] + y, a[i], n);
}
#endif

// Consecutive rows y0 .. y0 + count - 1 of the band into every column, a
// block of rows by as many columns at a time.
static void put_consecutive_rows(const unsigned char *band, int width, unsigned char *const *columns, int y0,
                                 int count)
{
    const auto stride = static_cast<std::size_t>(width);
    int r = 0;
#if defined(__SSE2__)
    // Sixteen columns at a time take all their rows of the band, so that
    // each column's run is written whole before the next column's; the rows
    // past the last whole block too, as a short block (one by one, each
    // would write a byte into a cache line of its own for every column).
    const int blocks = count / 16;
    const int rest = count - 16 * blocks;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        for (int b = 0; b < blocks; b++)
            put_block_16(band + static_cast<std::size_t>(16 * b) * stride + static_cast<std::size_t>(x), stride,
                         columns + x, static_cast<std::size_t>(y0 + 16 * b));
        if (rest > 0)
            put_short_block_16(band + static_cast<std::size_t>(16 * blocks) * stride + static_cast<std::size_t>(x),
                               stride, columns + x, static_cast<std::size_t>(y0 + 16 * blocks), rest);
    }
    for (; x < width; x++)
        for (int i = 0; i < count; i++)
            columns[x][y0 + i] = band[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)];
    r = count;
#endif
    for (; r + 8 <= count; r += 8) {
        const unsigned char *in = band + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 8 <= width; x += 8)
            put_block_8(in + x, stride, columns + x, y);
        for (; x < width; x++)
            for (int i = 0; i < 8; i++)
                columns[x][y + static_cast<std::size_t>(i)] = in[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)];
    }
    for (; r < count; r++) {
        const unsigned char *in = band + static_cast<std::size_t>(r) * stride;
        for (int x = 0; x < width; x++)
            columns[x][y0 + r] = in[x];
    }
}

#if defined(__SSE2__)
// A 16 x 16 block of the band: sixteen rows, `step` (2, 4 or 8) rows apart in
// the image from row y0 on, of sixteen columns. The block is transposed, and
// each column's sixteen values are merged into the 16 * step bytes they span,
// whose other bytes (rows of other passes) are stored back as they were
// read. The span must lie inside the columns.
//
// In a blank picture (every pixel 0, and each row written once) the rows of
// this pass are still 0 in the span, so the values are merged in without
// clearing them first; and the first pass's span holds nothing else yet
// (the other passes come after it), so it is stored without being read.
template <int step, bool blank, bool first_pass>
static inline void put_stepped_block(const unsigned char *band, std::size_t stride, unsigned char *const *columns, int y0)
{
    static_assert(step == 2 || step == 4 || step == 8);
    const __m128i zero = _mm_setzero_si128();
    __m128i a[16];
    for (int i = 0; i < 16; i++)
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(band + static_cast<std::size_t>(i) * stride));
    transpose_16(a);
    const __m128i keep = step == 2   ? _mm_set1_epi16(static_cast<short>(0xFF00))
                         : step == 4 ? _mm_set1_epi32(static_cast<int>(0xFFFFFF00u))
                                     : _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFFFFFFFF00ull));
    for (int j = 0; j < 16; j++) {
        // The values spread to every step-th byte, by unpacking with
        // zeros once for each doubling of the step.
        __m128i spread[step];
        spread[0] = _mm_unpacklo_epi8(a[j], zero);
        spread[1] = _mm_unpackhi_epi8(a[j], zero);
        if constexpr (step >= 4) {
            for (int k = 1; k >= 0; k--) {
                spread[2 * k + 1] = _mm_unpackhi_epi16(spread[k], zero);
                spread[2 * k] = _mm_unpacklo_epi16(spread[k], zero);
            }
        }
        if constexpr (step == 8) {
            for (int k = 3; k >= 0; k--) {
                spread[2 * k + 1] = _mm_unpackhi_epi32(spread[k], zero);
                spread[2 * k] = _mm_unpacklo_epi32(spread[k], zero);
            }
        }
        auto *at = reinterpret_cast<__m128i *>(columns[j] + y0);
        if constexpr (blank && first_pass)
            for (int k = 0; k < step; k++)
                _mm_storeu_si128(at + k, spread[k]);
        else if constexpr (blank)
            for (int k = 0; k < step; k++)
                _mm_storeu_si128(at + k, _mm_or_si128(_mm_loadu_si128(at + k), spread[k]));
        else
            for (int k = 0; k < step; k++)
                _mm_storeu_si128(at + k, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + k), keep), spread[k]));
    }
}
#endif


void put_rows_one_by_one(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
                         const int *rows, int count, int x0, int x1)
{
    for (int x = x0; x < x1; x++) {
        unsigned char *column = columns[x];
        const unsigned char *in = band + x;
        for (int i = 0; i < count; i++)
            column[rows[i]] = in[static_cast<std::size_t>(i) * stride];
    }
}

int stepped_runs(const int *rows, int count, int height, int *steps)
{
    int runs = 0;
    for (int r = 0; r + 16 <= count; r += 16) {
        const int step = rows[r + 1] - rows[r];
        bool stepped = (step == 2 || step == 4 || step == 8) && rows[r] + 16 * step <= height;
        for (int k = 2; k < 16 && stepped; k++)
            stepped = rows[r + k] == rows[r] + k * step;
        if (!stepped)
            break;
        steps[runs++] = step;
    }
    return runs;
}


// The listed rows of the band into every column (`height` bytes each). Runs
// of sixteen rows two, four or eight apart, as the interlace passes give
// them, go in blocks, sixteen columns at a time taking all their runs so
// that each column's span is written whole before the next column's; the
// other rows go one by one.
template <bool blank>
static void put_listed_rows(const unsigned char *band, int width, int height, unsigned char *const *columns,
                            const int *rows, int count)
{
    const auto stride = static_cast<std::size_t>(width);
    int r = 0;
#if defined(__SSE2__)
    int steps[max_sink_rows / 16];
    const int groups = stepped_runs(rows, count, height, steps);
    r = 16 * groups;
    int x = 0;
    for (; x + 16 <= width; x += 16)
        for (int g = 0; g < groups; g++)
        {
            const unsigned char *in = band + static_cast<std::size_t>(16 * g) * stride + static_cast<std::size_t>(x);
            if (steps[g] == 2)
                put_stepped_block<2, blank, false>(in, stride, columns + x, rows[16 * g]);
            else if (steps[g] == 4)
                put_stepped_block<4, blank, false>(in, stride, columns + x, rows[16 * g]);
            else if (rows[16 * g] % 8 == 0)  // rows of the first pass
                put_stepped_block<8, blank, true>(in, stride, columns + x, rows[16 * g]);
            else
                put_stepped_block<8, blank, false>(in, stride, columns + x, rows[16 * g]);
        }
    put_rows_one_by_one(band, stride, columns, rows, r, x, width);
#else
    (void)height;
#endif
    put_rows_one_by_one(band + static_cast<std::size_t>(r) * stride, stride, columns, rows + r, count - r, 0, width);
}



void pixel_sink::start_at(unsigned long long p)
{
    const auto w = static_cast<unsigned long long>(width);
    x = static_cast<int>(p % w);
    rows.start_at(static_cast<long long>(p / w));  // the row in GIF order
}

void pixel_sink::put(const unsigned char *src, std::size_t n)
{
    while (n > 0) {
        if (x == 0 && n >= static_cast<std::size_t>(width)) {
            int listed[max_sink_rows];
            int count = 0;
            bool consecutive = true;
            while (count < max_sink_rows && n >= static_cast<std::size_t>(width) * static_cast<std::size_t>(count + 1)) {
                listed[count] = rows.row;
                if (count > 0 && rows.row != listed[count - 1] + 1)
                    consecutive = false;
                count++;
                rows.advance();
            }
            if (consecutive)
                put_consecutive_rows(src, width, columns, listed[0], count);
#if defined(PELLO_GIF_MASKED_STORES)
            else if (pello_tuning.gif_masked_stores.load(std::memory_order_relaxed) && have_masked_stores())
                put_listed_rows_masked(src, width, height, columns, listed, count);
#endif
            else if (shared)
                put_rows_one_by_one(src, static_cast<std::size_t>(width), columns, listed, count, 0, width);
            else if (blank)
                put_listed_rows<true>(src, width, height, columns, listed, count);
            else
                put_listed_rows<false>(src, width, height, columns, listed, count);
            const std::size_t done = static_cast<std::size_t>(count) * static_cast<std::size_t>(width);
            src += done;
            n -= done;
            continue;
        }
        const std::size_t piece = std::min(n, static_cast<std::size_t>(width - x));
        for (std::size_t i = 0; i < piece; i++)
            columns[static_cast<std::size_t>(x) + i][rows.row] = src[i];
        src += piece;
        n -= piece;
        x += static_cast<int>(piece);
        if (x == width) {
            x = 0;
            rows.advance();
        }
    }
}


// ---- columns into rows (the writer's side) -------------------------------------

// Copies an 8 x 8 block: bytes y .. y + 7 of the eight columns at `columns`
// become eight bytes of eight consecutive rows of `out`, `stride` apart.
static inline void copy_block_8(unsigned char *const *columns, std::size_t y, unsigned char *out,
                                std::size_t stride)
{
    std::uint64_t w[8];
    for (int i = 0; i < 8; i++)
        w[i] = load_word(columns[i] + y);
    transpose_8(w);
    for (int i = 0; i < 8; i++)
        store_word(out + static_cast<std::size_t>(i) * stride, w[i]);
}

#if defined(__SSE2__)
// The same for a 16 x 16 block.
static inline void copy_block_16(unsigned char *const *columns, std::size_t y, unsigned char *out,
                                 std::size_t stride)
{
    __m128i a[16];
    for (int i = 0; i < 16; i++)
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns[i] + y));
    transpose_16(a);
    for (int i = 0; i < 16; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<std::size_t>(i) * stride), a[i]);
}
#endif

// Copies rows y0 .. y0 + count - 1 of every column into consecutive rows of
// the band, a block of rows by as many columns at a time.
static void copy_consecutive_rows(unsigned char *const *columns, int width, int y0, int count,
                                  unsigned char *band)
{
    const auto stride = static_cast<std::size_t>(width);
    int r = 0;
#if defined(__SSE2__)
    for (; r + 16 <= count; r += 16) {
        unsigned char *out = band + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 16 <= width; x += 16)
            copy_block_16(columns + x, y, out + x, stride);
        for (; x < width; x++)
            for (int i = 0; i < 16; i++)
                out[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)] = columns[x][y + static_cast<std::size_t>(i)];
    }
#endif
    for (; r + 8 <= count; r += 8) {
        unsigned char *out = band + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 8 <= width; x += 8)
            copy_block_8(columns + x, y, out + x, stride);
        for (; x < width; x++)
            for (int i = 0; i < 8; i++)
                out[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)] = columns[x][y + static_cast<std::size_t>(i)];
    }
    for (; r < count; r++) {
        unsigned char *out = band + static_cast<std::size_t>(r) * stride;
        for (int x = 0; x < width; x++)
            out[x] = columns[x][y0 + r];
    }
}

// Copies rows[first .. first + count - 1] of the columns from x on into the
// same rows of the band, eight columns at a time.
static void copy_listed_rows_from(unsigned char *const *columns, int width, int x, const int *rows, int first, int count,
                                  unsigned char *band)
{
    const auto stride = static_cast<std::size_t>(width);
    for (; x + 8 <= width; x += 8) {
        unsigned char *const *c = columns + x;
        for (int r = first; r < first + count; r++) {
            const int y = rows[r];
            const unsigned char bytes[8] = {c[0][y], c[1][y], c[2][y], c[3][y],
                                            c[4][y], c[5][y], c[6][y], c[7][y]};
            std::memcpy(band + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x), bytes, 8);
        }
    }
    for (; x < width; x++)
        for (int r = first; r < first + count; r++)
            band[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x)] = columns[x][rows[r]];
}

#if defined(__SSE2__)
// Bytes 0, step, 2 step, ..., 15 step from p on (step 2, 4 or 8), read as
// 16 * step bytes: the wanted bytes are kept by a mask and packed together.
static inline __m128i every_step_bytes(const unsigned char *p, int step)
{
    auto load = [p](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)); };
    if (step == 2) {
        const __m128i low = _mm_set1_epi16(0x00FF);
        return _mm_packus_epi16(_mm_and_si128(load(0), low), _mm_and_si128(load(1), low));
    }
    if (step == 4) {
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i a = _mm_packs_epi32(_mm_and_si128(load(0), low), _mm_and_si128(load(1), low));
        const __m128i b = _mm_packs_epi32(_mm_and_si128(load(2), low), _mm_and_si128(load(3), low));
        return _mm_packus_epi16(a, b);
    }
    // Step 8: each load keeps bytes 0 and 8, as 32-bit values v, 0, w, 0;
    // packing pairs of loads gives four values a vector, then eight, then 16.
    const __m128i low = _mm_set_epi32(0, 0xFF, 0, 0xFF);
    __m128i q[4];
    for (int i = 0; i < 4; i++)
        q[i] = _mm_packs_epi32(_mm_and_si128(load(2 * i), low), _mm_and_si128(load(2 * i + 1), low));
    return _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
}
#endif

// Copies the listed rows of every column into consecutive rows of the band.
// The rows of one interlace pass are evenly spaced (2, 4 or 8 apart): each
// 16 of them are taken from 16 columns at a time, a column's bytes by wide
// loads, and turned into rows by a 16 x 16 transposition. The rest go eight
// columns at a time.
static void copy_listed_rows(unsigned char *const *columns, int width, int height, const int *rows, int count,
                             unsigned char *band)
{
    int r = 0;
#if defined(__SSE2__)
    const auto stride = static_cast<std::size_t>(width);
    for (; r + 16 <= count; r += 16) {
        const int y = rows[r];
        const int step = rows[r + 1] - y;
        bool even = step == 2 || step == 4 || step == 8;
        for (int k = 2; even && k < 16; k++)
            even = rows[r + k] == y + k * step;
        // The loads read 16 * step bytes from row y on: all inside the column.
        if (!even || y + 16 * step > height)
            break;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            __m128i a[16];
            for (int j = 0; j < 16; j++)
                a[j] = every_step_bytes(columns[x + j] + y, step);
            transpose_16(a);
            for (int k = 0; k < 16; k++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(band + static_cast<std::size_t>(r + k) * stride +
                                                             static_cast<std::size_t>(x)),
                                 a[k]);
        }
        copy_listed_rows_from(columns, width, x, rows, r, 16, band);
    }
#else
    (void)height;
#endif
    copy_listed_rows_from(columns, width, 0, rows, r, count - r, band);
}


std::size_t pixel_source::fill(unsigned char *band)
{
    if (done)
        return 0;
    unsigned char *const *columns = im->pixels;
    if (whole_rows == 0) {
        const int n = std::min(width - stretch_x, band_bytes);
        for (int i = 0; i < n; i++)
            band[i] = columns[stretch_x + i][rows.row];
        stretch_x += n;
        if (stretch_x == width) {
            stretch_x = 0;
            done = !rows.advance();
        }
        return static_cast<std::size_t>(n);
    }
    const int room = whole_rows;
    int listed[max_source_rows];
    int count = 0;
    bool consecutive = true;
    while (count < room && !done) {
        listed[count] = rows.row;
        if (count > 0 && rows.row != listed[count - 1] + 1)
            consecutive = false;
        count++;
        done = !rows.advance();
    }
    if (consecutive)
        copy_consecutive_rows(columns, width, listed[0], count, band);
    else
        copy_listed_rows(columns, width, rows.height, listed, count, band);
    return static_cast<std::size_t>(count) * static_cast<std::size_t>(width);
}

}  // namespace pello_gif_bands
