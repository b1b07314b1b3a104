// GIF reader: the first image of a GIF87a or GIF89a file as a new image.
//
// The block loop takes the global or local colour table, the transparent
// index of a graphic control extension and the first image's LZW data; later
// images are read past. Damaged input never fails inside the image data:
// the data simply ends and the pixels not reached keep index 0. Everything
// the reader refuses, clips or skips is listed in codecs/README.md.
//
// The decoder writes each code's string whole, eight bytes at a time, into a
// band of rows in GIF order, and the band goes into the columns a block at a
// time; the pixels, palette marks and bytes consumed are those of handing the
// values out one by one.
#include "tuning_p.h"
#include "pello.h"
#include "transpose.h"
#include "gif_p.h"
#include "workers_p.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define PELLO_GIF_MASKED_STORES 1
#include <immintrin.h>
#endif

namespace {

using namespace pello_transpose;

constexpr int max_code_bits = 12;
constexpr int table_size = 1 << max_code_bits;  // 4096 codes
constexpr int band_bytes = 16384;               // decoded pixels gathered before they go into the columns
constexpr int max_band_rows = 128;
constexpr int longest_string = table_size;      // no string is longer than the table has codes
// Largest image accepted: 16384 x 16384 pixels (256 MiB of pixel storage).
// A few hundred bytes of LZW data can declare an image of 65535 x 65535 and
// claim 4 GiB; such files are refused rather than trusted.

struct image_deleter {
    void operator()(pelloImage *im) const noexcept { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

// Three rows of 256 bytes (red, green, blue); entries the file does not supply
// stay 0.
struct colour_table {
    std::array<unsigned char, 256> red{};
    std::array<unsigned char, 256> green{};
    std::array<unsigned char, 256> blue{};
};

// ---- pixels into the columns ---------------------------------------------------

// Copies an 8 x 8 block: eight bytes of eight consecutive rows of `band`,
// `stride` apart, become bytes y .. y + 7 of the eight columns at `columns`.
inline void put_block_8(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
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
inline void put_block_16(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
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
inline void store_first_bytes(unsigned char *p, __m128i v, int n)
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
inline void put_short_block_16(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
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
void put_consecutive_rows(const unsigned char *band, int width, unsigned char *const *columns, int y0,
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
inline void put_stepped_block(const unsigned char *band, std::size_t stride, unsigned char *const *columns, int y0)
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

// The listed rows of the band (`stride` apart) into columns x0 .. x1 - 1,
// each byte on its own.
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

// The runs of sixteen rows two, four or eight apart that the list starts
// with, as the interlace passes give them, each lying inside the columns
// (`height` bytes): their steps into `steps`, and how many there are.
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
void put_listed_rows(const unsigned char *band, int width, int height, unsigned char *const *columns,
                     const int *rows, int count)
{
    const auto stride = static_cast<std::size_t>(width);
    int r = 0;
#if defined(__SSE2__)
    int steps[max_band_rows / 16];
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

#if defined(PELLO_GIF_MASKED_STORES)

// The same as put_listed_rows, for processors with byte-masked stores: each
// column's sixteen values are spread over their span and stored under a mask
// of every step-th byte, so that the other bytes of the span (rows of other
// passes) are neither read nor written. That is also safe while other
// threads write those other rows.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2"))) void put_listed_rows_masked(const unsigned char *band, int width,
                                                                         int height, unsigned char *const *columns,
                                                                         const int *rows, int count)
{
    const auto stride = static_cast<std::size_t>(width);
    int steps[max_band_rows / 16];
    // A run's span may pass the end of its column here: the bytes past the
    // last row are masked off, neither written nor faulted on.
    (void)height;
    const int groups = stepped_runs(rows, count, INT_MAX, steps);
    const int r = 16 * groups;
    int x = 0;
    for (; x + 16 <= width; x += 16)
        for (int g = 0; g < groups; g++) {
            __m128i a[16];
            const unsigned char *in = band + static_cast<std::size_t>(16 * g) * stride + static_cast<std::size_t>(x);
            for (int i = 0; i < 16; i++)
                a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + static_cast<std::size_t>(i) * stride));
            transpose_16(a);
            const int y0 = rows[16 * g];
            const int step = steps[g];
            for (int j = 0; j < 16; j++) {
                // Each value to the first byte of its step, by expanding
                // the sixteen under the mask of those bytes.
                unsigned char *at = columns[x + j] + y0;
                if (step == 2) {
                    constexpr __mmask32 m = 0x55555555u;
                    _mm256_mask_storeu_epi8(at, m, _mm256_maskz_expand_epi8(m, _mm256_zextsi128_si256(a[j])));
                } else if (step == 4) {
                    constexpr __mmask64 m = 0x1111111111111111ull;
                    _mm512_mask_storeu_epi8(at, m, _mm512_maskz_expand_epi8(m, _mm512_zextsi128_si512(a[j])));
                } else {
                    constexpr __mmask64 m = 0x0101010101010101ull;
                    _mm512_mask_storeu_epi8(at, m, _mm512_maskz_expand_epi8(m, _mm512_zextsi128_si512(a[j])));
                    _mm512_mask_storeu_epi8(at + 64, m,
                                            _mm512_maskz_expand_epi8(m, _mm512_zextsi128_si512(_mm_srli_si128(a[j], 8))));
                }
            }
        }
    put_rows_one_by_one(band, stride, columns, rows, r, x, width);
    put_rows_one_by_one(band + static_cast<std::size_t>(r) * stride, stride, columns, rows + r, count - r, 0, width);
}

bool have_masked_stores()
{
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
    return have;
}
#endif

// Takes the decoded pixels in GIF order (rows in order, or the four
// interlace passes: rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...)
// and writes them into the columns. Whole rows go in blocks; the pieces of a
// row go in one by one.
struct pixel_sink {
    unsigned char *const *columns;
    int width;
    int height;
    bool interlaced;
    bool blank;  // every pixel is 0 before the first put
    int x = 0;     // where the next pixel goes
    int row = 0;
    int pass = 0;
    // Other threads write other rows of the same columns at the same time:
    // rows that are not consecutive go in byte by byte, so that no byte of
    // another row is read and stored back.
    bool shared = false;

    pixel_sink(pelloImage *im, bool interlace, bool blank_picture)
        : columns(im->pixels), width(im->sx), height(im->sy), interlaced(interlace), blank(blank_picture)
    {
    }

    // The next pixel is pixel p in GIF order (p below the image's count).
    void start_at(unsigned long long p)
    {
        const auto w = static_cast<unsigned long long>(width);
        x = static_cast<int>(p % w);
        auto g = static_cast<long long>(p / w);  // the row in GIF order
        if (!interlaced) {
            row = static_cast<int>(g);
            return;
        }
        static constexpr int step[4] = {8, 8, 4, 2};
        static constexpr int first[4] = {0, 4, 2, 1};
        for (pass = 0; pass < 3; pass++) {
            const long long rows_of_pass = height > first[pass] ? (height - first[pass] + step[pass] - 1) / step[pass] : 0;
            if (g < rows_of_pass)
                break;
            g -= rows_of_pass;
        }
        row = first[pass] + step[pass] * static_cast<int>(g);
    }

    void advance_row()
    {
        if (!interlaced) {
            row++;
            return;
        }
        static constexpr int step[4] = {8, 8, 4, 2};
        static constexpr int first[4] = {0, 4, 2, 1};
        row += step[pass];
        while (row >= height && pass < 3)
            row = first[++pass];
    }

    // The next n pixels; never more than the image has left.
    void put(const unsigned char *src, std::size_t n)
    {
        while (n > 0) {
            if (x == 0 && n >= static_cast<std::size_t>(width)) {
                int rows[max_band_rows];
                int count = 0;
                bool consecutive = true;
                while (count < max_band_rows && n >= static_cast<std::size_t>(width) * static_cast<std::size_t>(count + 1)) {
                    rows[count] = row;
                    if (count > 0 && row != rows[count - 1] + 1)
                        consecutive = false;
                    count++;
                    advance_row();
                }
                if (consecutive)
                    put_consecutive_rows(src, width, columns, rows[0], count);
#if defined(PELLO_GIF_MASKED_STORES)
                else if (pello_tuning.gif_masked_stores.load(std::memory_order_relaxed) && have_masked_stores())
                    put_listed_rows_masked(src, width, height, columns, rows, count);
#endif
                else if (shared)
                    put_rows_one_by_one(src, static_cast<std::size_t>(width), columns, rows, count, 0, width);
                else if (blank)
                    put_listed_rows<true>(src, width, height, columns, rows, count);
                else
                    put_listed_rows<false>(src, width, height, columns, rows, count);
                const std::size_t done = static_cast<std::size_t>(count) * static_cast<std::size_t>(width);
                src += done;
                n -= done;
                continue;
            }
            const std::size_t piece = std::min(n, static_cast<std::size_t>(width - x));
            for (std::size_t i = 0; i < piece; i++)
                columns[static_cast<std::size_t>(x) + i][row] = src[i];
            src += piece;
            n -= piece;
            x += static_cast<int>(piece);
            if (x == width) {
                x = 0;
                advance_row();
            }
        }
    }
};

// The rows of each of the two bands of a large picture: up to 128, within a
// 32nd of the picture and 2 MiB. Each column takes two cache lines a band
// rather than one, which halves the address translations of a pass over
// columns that lie on pages of their own. 0 when not even one row fits.
int large_band_rows(int width, int height)
{
    const long long picture = static_cast<long long>(width) * height;
    const long long budget = std::min(std::max<long long>(band_bytes, picture / 32), 1LL << 21);
    return static_cast<int>(std::min<long long>({max_band_rows, height, budget / width}));
}

// Hands full bands to a pixel_sink: on a second thread for large pictures,
// so that the caller's thread only decodes while the previous band goes into
// the columns, else directly (also when no helper of the process is free).
// The helper takes the bands one at a time and in order, as the caller
// would, so the columns come out the same; it has returned before finish()
// does.
class band_writer {
  public:
    band_writer(pelloImage *im, bool interlaced, bool blank, bool threaded) : sink_(im, interlaced, blank)
    {
        if (threaded)
            threaded_ = pello_workers::start(helper_, 1) == 1;  // else the caller writes the bands itself
    }
    band_writer(const band_writer &) = delete;
    band_writer &operator=(const band_writer &) = delete;
    ~band_writer() { finish(); }

    bool threaded() const { return threaded_; }

    // The next n pixels, at `band`. With a worker, the band must stay as it
    // is until the next call of put or finish returns.
    void put(const unsigned char *band, std::size_t n)
    {
        if (!threaded()) {
            sink_.put(band, n);
            return;
        }
        wait_idle();
        band_ = band;
        count_ = n;
        job_.store(job_band, std::memory_order_release);
        job_.notify_one();
    }

    // Waits for the last band to be written, and for the worker to end.
    void finish()
    {
        if (!threaded())
            return;
        wait_idle();
        job_.store(job_stop, std::memory_order_release);
        job_.notify_one();
        pello_workers::wait(helper_);
        threaded_ = false;
    }

  private:
    enum { job_none, job_band, job_stop };

    // Waits until the job is no longer `job`.
    int wait_while(int job)
    {
        int now;
        while ((now = job_.load(std::memory_order_acquire)) == job)
            job_.wait(job, std::memory_order_acquire);
        return now;
    }

    void wait_idle()
    {
        if (job_.load(std::memory_order_acquire) != job_none)
            wait_while(job_band);
    }

    void work()
    {
        for (;;) {
            const int job = wait_while(job_none);
            if (job == job_stop)
                return;
            sink_.put(band_, count_);
            job_.store(job_none, std::memory_order_release);
            job_.notify_one();
        }
    }

    pixel_sink sink_;
    const unsigned char *band_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<int> job_{job_none};
    pello_workers::job helper_{[](void *self, int) noexcept { static_cast<band_writer *>(self)->work(); }, this, 0};
    bool threaded_ = false;
};

// ---- the reader ---------------------------------------------------------------

// Where the code reader stands in the image data: bits `pos` up to `end` of
// the code buffer are unread. `end` is -1 past `pos` once the data is
// exhausted.
struct bit_cursor {
    int pos = 0;
    int end = 0;
};

// Where the file's bytes come from: a stream, bytes in memory read in place,
// or the blocks of a caller's source, each read in place in turn. All hand
// out the same bytes in the same order and stop at the same place: a short
// read takes what is left and fails.
struct byte_source {
    FILE *file = nullptr;  // the stream, or null for bytes in memory
    const unsigned char *at = nullptr;  // the unread bytes in memory: of the whole file, or of a block
    const unsigned char *end = nullptr;
    const pelloByteSource *blocks = nullptr;  // where the next block comes from, if any

    int get()
    {
        if (file)
            return std::fgetc(file);
        if (at == end && !next_block())
            return EOF;
        return *at++;
    }

    bool read(void *buf, std::size_t n)
    {
        if (file)
            return std::fread(buf, 1, n, file) == n;
        auto *to = static_cast<unsigned char *>(buf);
        for (;;) {
            const auto left = static_cast<std::size_t>(end - at);
            if (n <= left) {
                if (n > 0)
                    std::memcpy(to, at, n);
                at += n;
                return true;
            }
            if (left > 0)
                std::memcpy(to, at, left);
            to += left;
            n -= left;
            at = end;
            if (!next_block())
                return false;
        }
    }

    // The next block of the caller's source; false at the end of the data.
    bool next_block()
    {
        if (!blocks)
            return false;
        const unsigned char *bytes = nullptr;
        const std::size_t n = blocks->next(blocks->context, &bytes);
        if (n == 0 || !bytes) {
            blocks = nullptr;  // the end: the source is not asked again
            return false;
        }
        at = bytes;
        end = bytes + n;
        return true;
    }
};

struct gif_reader {
    byte_source in;
    bool terminator_seen = false;  // the last sub-block read had length 0
    int transparent = -1;
    std::array<unsigned char, 256> ext_buf{};

    // Code reader: the unread bytes of the previous sub-block (at most three),
    // then the current one, and room for reading eight bytes at any of them.
    std::array<unsigned char, 3 + 255 + 8> block{};
    bit_cursor cursor;
    bool done = false;  // the terminator was read, or a sub-block read failed

    // LZW decoder.
    int set_code_size = 0;
    int code_size = 0;
    int clear_code = 0;
    int end_code = 0;
    int next_free = 0;
    int width_limit = 0;

    // The string of each code, eight bytes at a time: its last 1 to 8 values
    // (`tail`, the first of them lowest), preceded by the string of code
    // `prefix`, whose length is a multiple of 8 (and 0 when length <= 8).
    // The length, prefix and first value of the string share one word, so
    // that an entry is read and written as two words:
    //   bits 0-15 the length, 16-31 the prefix, 32-39 the first value.
    struct entry {
        std::uint64_t tail;
        std::uint64_t facts;
    };
    static constexpr int prefix_shift = 16;
    static constexpr int first_shift = 32;
    std::array<entry, table_size + 1> strings{};  // and a spare entry, written once the table is full

    // Decoded pixels in GIF order on their way into the columns; a string may
    // run past the band by up to its length, and each write of eight bytes
    // by up to seven more.
    std::array<unsigned char, band_bytes + longest_string + 16> band;

    bool read_bytes(void *buf, std::size_t n) { return in.read(buf, n); }
    bool read_palette(int count, colour_table &table);
    void read_extension(int label);
    int read_sub_block(unsigned char *buf);
    void skip_sub_blocks();

    void reset_code_reader();
    bit_cursor refill(bit_cursor c, int width);

    void init_decoder(int initial_code_size);
    void reset_table();
    void end_of_data();
    void skip_codes();
    void last_request();
    void skip_past_last_pixel();

    // `blank`: every pixel of im is 0 (a new image), which the interlaced
    // rows can take a shorter way into.
    void decode_pixels(pelloImage *im, const colour_table &table, bool interlaced, bool blank);
    bool decode_side_by_side(pelloImage *im, bool interlaced, std::array<bool, 256> &used);
    void skip_pixels();
};

// The next code of the given width, least significant bit first, across
// sub-blocks; -1 when the data is exhausted. A new sub-block is fetched as
// soon as no more than one code's worth of bits is left, even when exactly
// enough remain, so the terminator is usually seen together with the last
// code.
inline int read_code(gif_reader &r, bit_cursor &c, int width)
{
    if (c.end - c.pos <= width) {
        c = r.refill(c, width);
        if (c.end - c.pos < width)
            return -1;  // the data ends inside this code, or has ended
    }
    const std::uint64_t word = load_word(r.block.data() + (c.pos >> 3));
    const int code = static_cast<int>((word >> (c.pos & 7)) & ((std::uint64_t{1} << width) - 1));
    c.pos += width;
    return code;
}

// The code that starts the data, or follows a clear code: a root code, which
// is returned as it is. Clear codes before it are skipped; the end code ends
// the data, and so does a string code (none exists yet).
inline int first_after_clear(gif_reader &r, bit_cursor &c)
{
    int code;
    do
        code = read_code(r, c, r.code_size);
    while (code == r.clear_code);
    if (code < r.clear_code)
        return code;  // a root code, or -1
    if (code == r.end_code)
        r.end_of_data();
    return -2;  // the end code, or a string code before any string exists
}

// Reads count entries of red, green, blue; false when the stream runs out.
bool gif_reader::read_palette(int count, colour_table &table)
{
    for (int i = 0; i < count; i++) {
        unsigned char rgb[3];
        if (!read_bytes(rgb, 3))
            return false;
        table.red[static_cast<std::size_t>(i)] = rgb[0];
        table.green[static_cast<std::size_t>(i)] = rgb[1];
        table.blue[static_cast<std::size_t>(i)] = rgb[2];
    }
    return true;
}

// One count byte and that many data bytes into buf (256 bytes). Returns the
// count, 0 for the terminator, -1 when the stream runs out.
int gif_reader::read_sub_block(unsigned char *buf)
{
    int count = in.get();
    if (count == EOF)
        return -1;
    terminator_seen = count == 0;
    if (count > 0 && !read_bytes(buf, static_cast<std::size_t>(count)))
        return -1;
    return count;
}

// Reads sub-blocks up to and including the terminator, or until the stream
// runs out.
void gif_reader::skip_sub_blocks()
{
    while (read_sub_block(ext_buf.data()) > 0) {
    }
}

void gif_reader::read_extension(int label)
{
    if (label == 0xF9) {
        // Graphic control: flags, delay (2 bytes), transparent index. A block
        // too short to hold the index carries none.
        int count = read_sub_block(ext_buf.data());
        if (count >= 4 && (ext_buf[0] & 1))
            transparent = ext_buf[3];
        if (count <= 0)
            return;  // the terminator came first, or the stream ended
    }
    skip_sub_blocks();
}

void gif_reader::reset_code_reader()
{
    cursor = bit_cursor{};
    done = false;
}

// Keeps the unread bits and appends sub-blocks until a code of `width` bits
// is complete; sub-blocks shorter than a code need more than one. The cursor
// comes back with fewer than `width` bits left when the data has ended.
bit_cursor gif_reader::refill(bit_cursor c, int width)
{
    if (done) {
        c.end = c.pos - 1;
        return c;
    }
    do {
        // The unread bytes (fewer than one code's worth of bits) move to the front.
        const int from = c.pos >> 3;
        const int kept = (c.end >> 3) - from;
        std::memmove(block.data(), block.data() + from, static_cast<std::size_t>(kept));
        int count = read_sub_block(block.data() + kept);
        if (count <= 0) {
            done = true;
            count = 0;
        }
        c.pos -= 8 * from;
        c.end = 8 * (kept + count);
    } while (c.end - c.pos < width && !done);
    return c;
}

void gif_reader::init_decoder(int initial_code_size)
{
    set_code_size = initial_code_size;
    clear_code = 1 << set_code_size;
    end_code = clear_code + 1;
    for (int i = 0; i < clear_code; i++) {
        strings[static_cast<std::size_t>(i)] = {static_cast<std::uint64_t>(i),
                                                1 | static_cast<std::uint64_t>(i) << first_shift};
    }
    reset_table();
    reset_code_reader();
}

// Back to the root codes. Entries at and above the next free code are never
// read before they are defined again, so they need no clearing.
void gif_reader::reset_table()
{
    code_size = set_code_size + 1;
    width_limit = 2 * clear_code;
    next_free = clear_code + 2;
}

// The end code: read past what is left of the data, up to its terminator.
void gif_reader::end_of_data()
{
    if (!terminator_seen)
        skip_sub_blocks();
}

// Reads the data of an image with no pixel to paint exactly as decoding it
// would, without building the strings: only the next free code and the code
// width need to keep in step.
void gif_reader::skip_codes()
{
    if (first_after_clear(*this, cursor) < 0)
        return;
    for (;;) {
        int code = read_code(*this, cursor, code_size);
        if (code < 0)
            return;
        if (code == clear_code) {
            reset_table();
            if (first_after_clear(*this, cursor) < 0)
                return;
            continue;
        }
        if (code == end_code) {
            end_of_data();
            return;
        }
        if (code > next_free)
            return;  // names a string not yet defined: the data ends
        if (next_free < table_size) {
            next_free++;
            if (next_free >= width_limit && width_limit < table_size) {
                width_limit *= 2;
                code_size++;
            }
        }
    }
}

// After the last pixel, the decoder is asked for one more value. When the
// last string ended with the image, that takes the next code: the bytes
// consumed are those of reading it (and for a clear code the root after it,
// for the end code the rest of the data).
void gif_reader::last_request()
{
    const int code = read_code(*this, cursor, code_size);
    if (code == clear_code) {
        reset_table();
        first_after_clear(*this, cursor);
    } else if (code == end_code) {
        end_of_data();
    }
}

// ---- stretches between clear codes, side by side ---------------------------------
//
// After a clear code the decoder starts again from the root codes, so the
// stretches of data between clear codes decode independently once it is known
// where each begins: at which bit of the data and at which pixel. The bits
// come first, on the caller's thread: the width of each code follows from the
// number of codes since the last clear code, so finding the clear codes takes
// nothing but reading the codes. Then every thread takes a run of consecutive
// stretches and counts the pixels of each (only each string's length is
// kept), taking the codes exactly as the decoder does; once all are counted,
// each stretch's first pixel is known, and unless the data stops short of the
// last pixel (a bad code, an end code, the data ending) each thread decodes
// its stretches, with a table of its own, into its own pixels in GIF order.
// Data that does not paint every pixel, or lacks its terminator, is left to
// the sequential decoder.

// The image's data sub-blocks in memory, read as one run of bytes.
// Every 16th sub-block is noted (a few bytes for 4 KiB of data); the ones
// between are found from it by their count bytes.
struct data_run {
    struct piece {
        const unsigned char *bytes;  // its data, just after its count byte
        std::size_t start;  // offset of its first byte in the run
        std::size_t count;

        // The sub-block after this one, which the run holds.
        piece next() const { return {bytes + count + 1, start + count, bytes[count]}; }
    };
    static constexpr std::size_t noted_every = 16;
    std::vector<piece> pieces;  // sub-blocks 0, 16, 32, ...
    std::size_t size = 0;
    const unsigned char *after = nullptr;  // just past the terminator

    // Finds the sub-blocks from `at`; false when they run past `end` before
    // their terminator.
    bool find(const unsigned char *at, const unsigned char *end)
    {
        for (std::size_t k = 0;; k++) {
            if (at >= end)
                return false;
            const std::size_t count = *at++;
            if (count == 0) {
                after = at;
                return true;
            }
            if (static_cast<std::size_t>(end - at) < count)
                return false;
            if (k % noted_every == 0)
                pieces.push_back({at, size, count});
            size += count;
            at += count;
        }
    }
};

// The run's bytes a few thousand at a time, copied from the sub-blocks, for
// reading codes from any bit on. The code loops keep the bit position in a
// local and come back here only when it passes safe().
class run_reader {
  public:
    explicit run_reader(const data_run &run) : run_(run) {}

    // Bit `bit` of the run; returns its position in data().
    unsigned seek(unsigned long long bit)
    {
        fill(static_cast<std::size_t>(bit >> 3));
        return static_cast<unsigned>(bit & 7);
    }
    const unsigned char *data() const { return buf_.data(); }
    // Up to here, a code of up to 12 bits is in data() whole.
    unsigned safe() const { return filled_ >= 3 ? 8 * filled_ - 24 : 0; }

    // For a position past safe(): the same bit, moved to the front of a
    // refilled buffer, or `none` when fewer than `width` bits of the run are
    // left from it.
    static constexpr unsigned none = ~0u;
    unsigned next(unsigned pos, int width)
    {
        if (base_ + filled_ < run_.size) {
            fill(base_ + (pos >> 3));
            return pos & 7;
        }
        return pos + static_cast<unsigned>(width) <= 8 * filled_ ? pos : none;
    }
    unsigned long long bit(unsigned pos) const { return 8ULL * base_ + pos; }

  private:
    static constexpr std::size_t chunk = 4096;

    // Bytes from `from` on into the buffer; zeros past the run.
    void fill(std::size_t from)
    {
        base_ = from;
        filled_ = static_cast<unsigned>(std::min(chunk, run_.size - std::min(from, run_.size)));
        std::size_t done = 0;
        if (filled_ > 0) {
            auto it = std::upper_bound(run_.pieces.begin(), run_.pieces.end(), from,
                                       [](std::size_t v, const data_run::piece &p) { return v < p.start; });
            data_run::piece p = *(it - 1);  // the first piece starts the run at 0
            while (p.start + p.count <= from)
                p = p.next();
            for (;;) {
                const std::size_t skip = from + done - p.start;
                const std::size_t n = std::min<std::size_t>(p.count - skip, filled_ - done);
                std::memcpy(buf_.data() + done, p.bytes + skip, n);
                done += n;
                if (done == filled_)
                    break;
                p = p.next();
            }
        }
        std::memset(buf_.data() + filled_, 0, buf_.size() - filled_);
    }

    const data_run &run_;
    std::array<unsigned char, chunk + 8> buf_{};
    std::size_t base_ = 0;  // the run's byte at buf_[0]
    unsigned filled_ = 0;   // bytes of the run in buf_
};

// The code of `width` bits at bit `pos` of `buf`.
inline unsigned code_at(const unsigned char *buf, unsigned pos, int width)
{
    const std::uint64_t word = load_word(buf + (pos >> 3));
    return static_cast<unsigned>((word >> (pos & 7)) & ((std::uint64_t{1} << width) - 1));
}

// The next code of `width` bits from bit `pos` of `buf` (the reader's data,
// refilled when pos has passed `safe`), and pos past it; false when fewer
// bits than that are left.
inline bool next_code(run_reader &r, unsigned &pos, const unsigned char *&buf, unsigned &safe, int width,
                      unsigned &code)
{
    if (pos > safe) {
        pos = r.next(pos, width);
        if (pos == run_reader::none)
            return false;
        buf = r.data();
        safe = r.safe();
    }
    code = code_at(buf, pos, width);
    pos += static_cast<unsigned>(width);
    return true;
}

struct stretch {
    unsigned long long bit;  // where its first code (a root) begins
    unsigned long long pixel = 0;  // the first pixel it paints, in GIF order
    unsigned long long count = 0;  // the pixels its codes paint
    bool to_clear = false;  // its codes end with a clear code (else the data ends)
};

// Where each stretch begins: the root after the start or after each clear
// code (and the clear codes repeated before it). The scan stops at the end
// code, at a clear code followed by no root, or where the data runs out; it
// may go past the codes the decoder takes (a bad code, the last pixel), and
// the stretches it finds there are not used.
//
// Between two widenings every code has the same width, so the scan looks at
// four codes at a time in one word: each code's bits are compared with the
// clear code's but for the lowest (so that the end code matches too), and a
// borrow test tells whether any of the four came out zero. Only a group with
// a match is taken code by code.
void find_stretches(const data_run &run, int set_code_size, std::vector<stretch> &out)
{
    run_reader r(run);
    unsigned pos = r.seek(0);
    const unsigned char *buf = r.data();
    unsigned safe = r.safe();
    const unsigned clear = 1u << set_code_size;
    for (;;) {
        // The root that starts a stretch.
        int width = set_code_size + 1;
        unsigned u;
        unsigned long long at;
        do {
            if (pos > safe) {
                pos = r.next(pos, width);
                if (pos == run_reader::none)
                    return;
                buf = r.data();
                safe = r.safe();
            }
            at = r.bit(pos);
            u = code_at(buf, pos, width);
            pos += static_cast<unsigned>(width);
        } while (u == clear);
        if (u > clear)
            return;
        out.push_back({at});
        // The codes after it: the k-th has the width the decoder gives it
        // with k - 1 strings defined since the clear code.
        unsigned free_ent = clear + 2;
        unsigned limit = 2 * clear;
        for (;;) {
            // Codes of this width before the next widening; at the widest,
            // as many as there are.
            const unsigned run_of_width = limit < table_size ? limit - free_ent : ~0u;
            if (width >= 4 && run_of_width >= 4) {
                const auto w = static_cast<unsigned>(width);
                auto repeat = [w](std::uint64_t v) { return v | v << w | v << 2 * w | v << 3 * w; };
                const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
                const std::uint64_t pattern = repeat(clear);
                const std::uint64_t kept = repeat(mask & ~std::uint64_t{1});
                const std::uint64_t ones = repeat(1);
                const std::uint64_t tops = repeat(std::uint64_t{1} << (w - 1));
                // Up to a group with a match, or near the end of the
                // buffer, where the code by code step below refills it; the
                // last code of the width is always left to that step, which
                // widens the codes after it.
                for (unsigned groups = (run_of_width - 1) / 4; groups > 0 && pos + 3 * w <= safe; groups--) {
                    const std::uint64_t x = load_word(buf + (pos >> 3)) >> (pos & 7);
                    const std::uint64_t z = (x ^ pattern) & kept;
                    if (((z - ones) & ~z & tops) != 0)
                        break;
                    pos += 4 * w;
                    free_ent = std::min<unsigned>(free_ent + 4, table_size);
                }
            }
            if (!next_code(r, pos, buf, safe, width, u))
                return;
            if (u == clear)
                break;
            if (u == clear + 1)
                return;
            if (free_ent < table_size && ++free_ent >= limit && limit < table_size) {
                limit *= 2;
                width++;
            }
        }
    }
}

// Counts the pixels of a stretch, taking its codes as the decoder does, up
// to the clear code after it, or up to where the decoder would stop.
void count_stretch(const data_run &run, stretch &s, int set_code_size, std::uint16_t *length)
{
    run_reader r(run);
    unsigned pos = r.seek(s.bit);
    const unsigned char *buf = r.data();
    unsigned safe = r.safe();
    const unsigned clear = 1u << set_code_size;
    const unsigned first_string = clear + 2;
    for (unsigned i = 0; i < clear; i++)
        length[i] = 1;
    int width = set_code_size + 1;
    unsigned free_ent = first_string;
    unsigned limit = 2 * clear;
    unsigned old = code_at(buf, pos, width);  // the root, as the scan found it
    pos += static_cast<unsigned>(width);
    unsigned long long p = 1;
    for (;;) {
        unsigned u;
        if (!next_code(r, pos, buf, safe, width, u))
            break;
        unsigned n;
        if (u < clear)
            n = 1;
        else if (u >= first_string && u < free_ent)
            n = length[u];
        else if (u == free_ent)
            n = length[old] + 1u;
        else {
            s.to_clear = u == clear;
            break;  // the clear or end code, or a string not yet defined
        }
        if (free_ent < table_size) {
            length[free_ent] = static_cast<std::uint16_t>(length[old] + 1u);
            if (++free_ent >= limit && limit < table_size) {
                limit *= 2;
                width++;
            }
        }
        old = u;
        p += n;
    }
    s.count = p;
}

// Writes the string of code q at `at` and returns its length, as
// decode_pixels does: the first four words without a branch on the length.
inline unsigned write_string(const gif_reader::entry *codes, unsigned q, unsigned char *at)
{
    std::uint64_t facts = codes[q].facts;
    const auto n = static_cast<unsigned>(facts & 0xFFFF);
    const unsigned last = ((n - 1) & 7) + 1;  // values in the tail
    auto offset = static_cast<std::ptrdiff_t>(n - last);
    store_word(at + offset, codes[q].tail);
    if (n <= 3)
        return n;
    unsigned char spare[8];
    for (int i = 0; i < 3; i++) {
        q = static_cast<unsigned>(facts >> gif_reader::prefix_shift) & 0xFFFF;
        facts = codes[q].facts;
        offset -= 8;
        store_word(offset >= 0 ? at + offset : spare, codes[q].tail);
    }
    while (offset > 0) {
        q = static_cast<unsigned>(facts >> gif_reader::prefix_shift) & 0xFFFF;
        facts = codes[q].facts;
        offset -= 8;
        store_word(at + offset, codes[q].tail);
    }
    return n;
}

// Decodes stretches [s0, s1) into the picture: their pixels and nothing else.
// Marks in `used` every value written.
void decode_stretches(const data_run &run, const std::vector<stretch> &stretches, std::size_t s0, std::size_t s1,
                      int set_code_size, unsigned long long pixels, pelloImage *im, bool interlaced,
                      unsigned threads, std::array<bool, 256> &used)
{
    using entry = gif_reader::entry;
    constexpr int prefix_shift = gif_reader::prefix_shift;
    constexpr int first_shift = gif_reader::first_shift;
    const unsigned clear = 1u << set_code_size;
    const unsigned first_string = clear + 2;
    std::unique_ptr<entry[]> table(new entry[table_size]);
    entry *const codes = table.get();
    for (unsigned i = 0; i < clear; i++)
        codes[i] = {i, 1 | std::uint64_t{i} << first_shift};

    // Bands of 16 to 64 whole rows when they fit, so that the rows go into
    // the columns in blocks of 16, within a 16th of the picture for all the
    // threads together. The more rows a band holds, the more of each column's
    // cache lines it writes at once: a line half written by one band and
    // finished by the next may have left the caches in between, when the
    // picture is wide.
    const long long budget = std::max<long long>(band_bytes, static_cast<long long>(pixels / 16 / threads));
    int rows = static_cast<int>(std::min<long long>(
        {64, im->sy, std::max<long long>(std::min<long long>(16, 4LL * band_bytes / im->sx), budget / im->sx)}));
    if (rows >= 16)
        rows -= rows % 16;
    const auto width = static_cast<std::size_t>(im->sx);
    const std::size_t band_pixels = rows > 0 ? static_cast<std::size_t>(rows) * width
                                             : static_cast<std::size_t>(band_bytes);
    unsigned long long at = stretches[s0].pixel;  // the pixel at band[0]
    // The first band also takes the rest of the row the run begins in, so
    // that every band after it starts a row and its rows go in blocks.
    const std::size_t lead = rows > 0 ? static_cast<std::size_t>((width - at % width) % width) : 0;
    std::unique_ptr<unsigned char[]> band(new unsigned char[band_pixels + lead + longest_string + 16]);
    pixel_sink sink(im, interlaced, false);
    sink.shared = true;
    const unsigned long long stop = std::min(pixels, s1 < stretches.size() ? stretches[s1].pixel : pixels);
    sink.start_at(at);
    unsigned char *const band_start = band.get();
    std::size_t fill = band_pixels + lead;  // the pixels the current band takes
    unsigned char *band_end = band_start + fill;
    unsigned char *out = band_start;
    std::array<bool, 256> roots{};
    run_reader r(run);

    for (std::size_t s = s0; s < s1; s++) {
        const unsigned long long end = std::min(stop, stretches[s].pixel + stretches[s].count);
        unsigned pos = r.seek(stretches[s].bit);
        const unsigned char *buf = r.data();
        unsigned safe = r.safe();
        int width = set_code_size + 1;
        unsigned free_ent = first_string;
        unsigned limit = 2 * clear;
        unsigned old = code_at(buf, pos, width);  // a root: the count saw to it
        pos += static_cast<unsigned>(width);
        *out++ = static_cast<unsigned char>(old);
        roots[old & 0xFF] = true;
        for (;;) {
            // Up to the band's end or the stretch's, whichever comes first.
            unsigned char *const limit_out = band_start + std::min<unsigned long long>(fill, end - at);
            while (out < limit_out) {
                unsigned u;
                if (!next_code(r, pos, buf, safe, width, u))
                    break;
                unsigned first_value;
                if (u < clear) {
                    first_value = u;
                    *out++ = static_cast<unsigned char>(u);
                    roots[u] = true;
                } else if (u >= first_string && u < free_ent) {
                    first_value = static_cast<unsigned>(codes[u].facts >> first_shift) & 0xFF;
                    out += write_string(codes, u, out);
                } else if (u == free_ent && free_ent < table_size) {
                    first_value = static_cast<unsigned>(codes[old].facts >> first_shift) & 0xFF;
                    const unsigned n = write_string(codes, old, out);
                    out[n] = static_cast<unsigned char>(first_value);
                    out += n + 1;
                } else {
                    break;  // not so when counted: nothing more is written
                }
                if (free_ent < table_size) {
                    const entry o = codes[old];
                    const auto n = static_cast<unsigned>(o.facts & 0xFFFF);
                    const unsigned room = n & 7;
                    if (room != 0)
                        codes[free_ent] = {o.tail | std::uint64_t{first_value} << (8 * room), o.facts + 1};
                    else
                        codes[free_ent] = {first_value, (o.facts & std::uint64_t{0xFF} << first_shift) |
                                                            std::uint64_t{old} << prefix_shift | (n + 1)};
                    if (++free_ent >= limit && limit < table_size) {
                        limit *= 2;
                        width++;
                    }
                }
                old = u;
            }
            if (static_cast<unsigned long long>(out - band_start) >= end - at || out < band_end)
                break;  // the stretch is done (or, never, its codes stopped short)
            // A full band: into the columns, and what ran past it to the front.
            sink.put(band_start, fill);
            at += fill;
            const auto over = static_cast<std::size_t>(out - band_end);
            std::memmove(band_start, band_end, over);
            out = band_start + over;
            fill = band_pixels;
            band_end = band_start + fill;
            if (at + over >= end)
                break;
        }
    }
    // The last pixels; the last string of the picture may run past them.
    auto left = static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(out - band_start), stop - at));
    while (left >= fill) {
        sink.put(band_start, fill);
        at += fill;
        left -= fill;
        std::memmove(band_start, band_start + fill, left);
        fill = band_pixels;
    }
    sink.put(band_start, left);
    for (std::size_t i = 0; i < 256; i++)
        used[i] = used[i] || roots[i];
}

// Decodes the picture's data side by side when it lies whole in memory and
// paints every pixel; false, with nothing read and nothing painted, when
// that is not so and the data is left to decode_pixels.
//
// The helpers (the process's, as many as are free, up to the threads asked
// for) are asked for first, so that their waking overlaps the scan for the
// stretches. Every thread, the caller's too, then
// takes stretches to count, a few consecutive ones at a time, until none is
// left; the thread that counts the last one works out where each stretch
// begins and whether the data paints every pixel, and lets the others on.
// They take runs of stretches to decode the same way. A thread that comes
// late finds the work done and returns; all have returned before the call
// does.
bool gif_reader::decode_side_by_side(pelloImage *im, bool interlaced, std::array<bool, 256> &used)
{
    if (in.file)
        return false;  // the data would have to be fetched
    // From memory, or the current block of a caller's source: when the data
    // ends within it, the sequential decoder never asks for another.
    const unsigned long long pixels = static_cast<unsigned long long>(im->sx) * static_cast<unsigned long long>(im->sy);
    const int asked = pello_tuning.gif_parallel_decode_threads.load(std::memory_order_relaxed);
    unsigned threads = static_cast<unsigned>(std::min(asked > 0 ? asked : 8, pelloThreads()));
    if (threads < 2)
        return false;
    if (asked <= 0) {
        // Each thread holds a table and the lengths, and the bands of all of
        // them take a 16th of the picture, each up to two rows more (see
        // decode_stretches): together they stay within a tenth of the
        // picture. Fewer than four threads gain too little here over the
        // sequential way, which then takes it.
        const unsigned long long per_thread = sizeof(gif_reader::entry) * table_size + 2 * table_size +
                                              2ULL * static_cast<unsigned long long>(im->sx);
        threads = static_cast<unsigned>(std::min<unsigned long long>(threads, (pixels / 10 - pixels / 16) / per_thread));
        if (threads < 4)
            return false;
    }

    enum : int { scanning, counting, decoding, given_up };
    std::atomic<int> phase{scanning};
    std::atomic<std::size_t> next_count{0}, counted{0}, next_decode{0};
    std::atomic<bool> failed{false};
    data_run run;
    std::vector<stretch> stretches;
    std::vector<std::array<bool, 256>> marks;
    std::size_t batch = 1;           // stretches taken at a time
    std::size_t used_stretches = 0;  // the stretches that paint the picture
    try {
        marks.resize(threads);
    } catch (const std::bad_alloc &) {
        return false;
    }

    auto publish = [&](int next) {
        phase.store(next, std::memory_order_release);
        phase.notify_all();
    };
    auto wait_past = [&](int now) {
        int seen;
        while ((seen = phase.load(std::memory_order_acquire)) == now)
            phase.wait(now, std::memory_order_acquire);
        return seen;
    };
    // Once every stretch is counted: where each begins, and whether the
    // data paints every pixel.
    auto settle = [&]() noexcept {
        unsigned long long p = 0;
        for (std::size_t s = 0; s < stretches.size(); s++) {
            stretches[s].pixel = p;
            p += stretches[s].count;
            if (p >= pixels) {
                used_stretches = s + 1;
                for (std::size_t t = s + 1; t < stretches.size(); t++)
                    stretches[t].pixel = pixels;  // past the last pixel: not used
                break;
            }
            if (!stretches[s].to_clear)
                break;  // the data ends early
        }
        publish(used_stretches > 0 && !failed.load(std::memory_order_relaxed) ? decoding : given_up);
    };
    auto work = [&](unsigned id) noexcept {
        if (wait_past(scanning) == given_up)
            return;
        const std::size_t n = stretches.size();
        try {
            std::unique_ptr<std::uint16_t[]> length(new std::uint16_t[table_size]);
            for (std::size_t s0; (s0 = next_count.fetch_add(batch, std::memory_order_relaxed)) < n;) {
                const std::size_t s1 = std::min(n, s0 + batch);
                for (std::size_t s = s0; s < s1; s++)
                    count_stretch(run, stretches[s], set_code_size, length.get());
                if (counted.fetch_add(s1 - s0, std::memory_order_acq_rel) + (s1 - s0) == n)
                    settle();
            }
        } catch (...) {
            // No table to count with: the others count the rest, and the
            // data goes to the sequential decoder.
            failed.store(true, std::memory_order_relaxed);
            for (std::size_t s0; (s0 = next_count.fetch_add(batch, std::memory_order_relaxed)) < n;) {
                const std::size_t s1 = std::min(n, s0 + batch);
                if (counted.fetch_add(s1 - s0, std::memory_order_acq_rel) + (s1 - s0) == n)
                    settle();
            }
        }
        if (wait_past(counting) != decoding)
            return;
        try {
            for (std::size_t s0; (s0 = next_decode.fetch_add(batch, std::memory_order_relaxed)) < used_stretches;)
                decode_stretches(run, stretches, s0, std::min(used_stretches, s0 + batch), set_code_size, pixels, im,
                                 interlaced, threads, marks[id]);
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
        }
    };
    // The helpers are asked for first, so that they wake while the caller
    // scans for the stretches.
    auto helper_work = [&](int member) noexcept { work(static_cast<unsigned>(member)); };
    pello_workers::team<decltype(helper_work)> helpers(static_cast<int>(threads) - 1, helper_work);
    try {
        if (run.find(in.at, in.end))
            find_stretches(run, set_code_size, stretches);
        batch = std::max<std::size_t>(1, stretches.size() / (4 * static_cast<std::size_t>(threads)));
    } catch (const std::bad_alloc &) {
        stretches.clear();
    }
    if (stretches.size() < 2 || helpers.helpers() == 0) {
        publish(given_up);
        helpers.join();
        return false;
    }
    publish(counting);
    work(0);
    helpers.join();
    if (phase.load() != decoding)
        return false;  // nothing was painted
    if (failed.load()) {
        // Out of memory in a thread: the picture goes back to blank and is
        // decoded the sequential way.
        for (int x = 0; x < im->sx; x++)
            std::memset(im->pixels[x], 0, static_cast<std::size_t>(im->sy));
        return false;
    }
    for (const auto &m : marks)
        for (std::size_t i = 0; i < 256; i++)
            used[i] = used[i] || m[i];
    // What the sequential decoder leaves: the data read up to its terminator.
    in.at = run.after;
    terminator_seen = true;
    done = true;
    pello_tuning.gif_side_by_side_decodes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void gif_reader::decode_pixels(pelloImage *im, const colour_table &table, bool interlaced, bool blank)
{
    // Every entry of the table comes into the palette, marked free until a
    // pixel uses it; unused entries at the top are trimmed at the trailer.
    for (std::size_t i = 0; i < 256; i++) {
        im->red[i] = table.red[i];
        im->green[i] = table.green[i];
        im->blue[i] = table.blue[i];
        im->open[i] = 1;
    }
    im->colorsTotal = pelloMaxColors;

    int size = in.get();
    if (size == EOF)
        return;
    if (size > 8) {
        // Codes of such data would stand for values beyond the palette: the
        // data is read past and the pixels keep index 0.
        skip_sub_blocks();
        return;
    }
    init_decoder(size);
    if (im->sx <= 0 || im->sy <= 0) {
        skip_codes();  // no pixel to paint
        return;
    }
    if (blank && static_cast<long long>(im->sx) * im->sy >=
                     pello_tuning.gif_parallel_decode_pixels.load(std::memory_order_relaxed)) {
        std::array<bool, 256> in_use{};
        if (decode_side_by_side(im, interlaced, in_use)) {
            for (std::size_t i = 0; i < 256; i++)
                if (in_use[i])
                    im->open[i] = 0;  // the entry is in use
            return;
        }
    }

    // Strings are written into the band, a band of whole rows at a time (or
    // a stretch of a row wider than the band), and the band goes into the
    // columns whenever it fills. (x, y) always lies inside the image and
    // every value is below 256: the plain-index case of pelloImageSetPixel,
    // written directly.
    // Wide pictures take a band of their own, of more rows than this one
    // holds (see band_rows); without the memory, this one serves.
    //
    // Large pictures decode into two bands in turn: while one is filled,
    // a second thread puts the other into the columns. Their bands are
    // taller (see large_band_rows).
    unsigned long long pixels_left = static_cast<unsigned long long>(im->sx) * static_cast<unsigned long long>(im->sy);
    std::unique_ptr<unsigned char[]> wide_band, second_band;
    const bool two_bands = static_cast<long long>(pixels_left) >=
                           pello_tuning.gif_threaded_decode_pixels.load(std::memory_order_relaxed);
    const int rows = two_bands ? large_band_rows(im->sx, im->sy) : band_rows(im->sx, im->sy, band_bytes);
    std::size_t band_pixels = rows > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(im->sx)
                                       : static_cast<std::size_t>(band_bytes);
    const std::size_t band_room = band_pixels + longest_string + 16;
    if (band_pixels > static_cast<std::size_t>(band_bytes)) {
        wide_band.reset(new (std::nothrow) unsigned char[band_room]);
        if (!wide_band) {
            const int small_rows = std::min(max_band_rows, band_bytes / im->sx);
            band_pixels = small_rows > 0 ? static_cast<std::size_t>(small_rows) * static_cast<std::size_t>(im->sx)
                                         : static_cast<std::size_t>(band_bytes);
        }
    }
    if (two_bands)
        second_band.reset(new (std::nothrow) unsigned char[std::max(band_room, band.size())]);
    band_writer sink(im, interlaced, blank, second_band != nullptr);
    unsigned char *band_start = wide_band ? wide_band.get() : band.data();
    unsigned char *other_band = sink.threaded() ? second_band.get() : nullptr;
    unsigned char *out = band_start;  // where the next string goes
    auto band_end_for = [&] { return band_start + std::min<unsigned long long>(band_pixels, pixels_left); };
    unsigned char *band_end = band_end_for();

    // Every value written came out of a root code read earlier, directly or
    // as part of a string: marking the roots marks every index in use.
    std::array<bool, 256> used{};

    // The decoder's state, held here while the data is decoded.
    bit_cursor c = cursor;
    const unsigned clear = static_cast<unsigned>(clear_code);
    unsigned free_ent = static_cast<unsigned>(next_free);
    unsigned limit = static_cast<unsigned>(width_limit);
    int width = code_size;
    entry *const codes = strings.data();
    auto length_of = [](std::uint64_t facts) { return static_cast<unsigned>(facts & 0xFFFF); };
    auto first_of = [](std::uint64_t facts) { return static_cast<unsigned>(facts >> first_shift) & 0xFF; };

    // Writes the string of code q at `at` and returns its length. The words
    // before the tail follow the prefixes; the first three of them are
    // written whether the string has them or not, those it has not into a
    // spare word (the prefix of a string of up to eight values is root 0),
    // so that strings of up to 32 values, most of them, take no branch
    // whose way depends on their length.
    unsigned char spare[8];
    auto write_string = [&](unsigned q, unsigned char *at) -> unsigned {
        std::uint64_t facts = codes[q].facts;
        const unsigned n = length_of(facts);
        const unsigned last = ((n - 1) & 7) + 1;  // values in the tail
        auto offset = static_cast<std::ptrdiff_t>(n - last);
        store_word(at + offset, codes[q].tail);
        if (n <= 3)
            return n;  // short strings, as 256 random colours give, return at once
        for (int i = 0; i < 3; i++) {
            q = static_cast<unsigned>(facts >> prefix_shift) & 0xFFFF;
            facts = codes[q].facts;
            offset -= 8;
            store_word(offset >= 0 ? at + offset : spare, codes[q].tail);
        }
        while (offset > 0) {
            q = static_cast<unsigned>(facts >> prefix_shift) & 0xFFFF;
            facts = codes[q].facts;
            offset -= 8;
            store_word(at + offset, codes[q].tail);
        }
        return n;
    };

    bool complete = false;       // the image is full
    bool ask_once_more = false;  // and its last string ended with it
    const unsigned end_of_roots = clear;  // codes below it stand for themselves
    const unsigned first_string = clear + 2;
    int code = first_after_clear(*this, c);
    unsigned old = 0;
    if (code >= 0) {
        *out++ = static_cast<unsigned char>(code);
        used[static_cast<std::size_t>(code)] = true;
        old = static_cast<unsigned>(code);
    }
    // The loop reads codes while the bit position stays below `pos_limit`:
    // more than one code's worth of bits is left then, and a new sub-block
    // is due as soon as no more than that is left. After a refill that left
    // exactly one code's worth, the limit lets that one code through.
    unsigned mask = (1u << width) - 1;
    int pos_limit = c.end - width;
    const unsigned defined_from = clear + 2;  // the first string code
    // Each code defines the next string until the table is full; then the
    // spare entry past it takes the definitions, which nothing reads, and
    // free_ent stays. grow_at is where the codes widen or the table fills.
    unsigned step = 1;
    unsigned grow_at = std::min<unsigned>(limit, table_size);
    auto grow = [&] {
        if (free_ent < table_size) {
            limit *= 2;
            width++;
            mask = mask * 2 + 1;
            pos_limit--;
            grow_at = std::min<unsigned>(limit, table_size);
        } else {
            step = 0;  // the table is full
            grow_at = ~0u;
        }
    };
    bool old_root = true;  // code old is a root (as the first code always is)
    if (free_ent >= table_size) {
        step = 0;
        grow_at = ~0u;
    }
    while (code >= 0) {
        // The common codes are decoded here, without calls; everything else
        // (a full band, a new sub-block, the clear and end codes and bad
        // codes) leaves the loop and is taken care of below.
        enum { band_full, sub_block_due, other_code } pause;
        unsigned u = 0;
        int pos = c.pos;
        for (;;) {
            if (out >= band_end) {
                pause = band_full;
                break;
            }
            if (pos >= pos_limit) {
                pause = sub_block_due;
                break;
            }
            if (old_root) {
                // A run of roots after a root, with as few checks as can be:
                // as many codes as the band has room for and as define
                // strings before the codes widen or the table fills, while
                // more than a code's worth of bits is left. Each defines
                // its two-value string; the first code that is not a root is
                // left to the way below.
                const auto room = static_cast<unsigned>(band_end - out);
                unsigned k = step == 0 ? room : free_ent < grow_at ? std::min(room, grow_at - free_ent) : 0;
                const unsigned char *const bits = block.data();
                const unsigned defined_before = free_ent;
                unsigned run_old = old;
                for (; k > 0 && pos < pos_limit; k--) {
                    const std::uint64_t w = load_word(bits + (static_cast<unsigned>(pos) >> 3));
                    const unsigned v = static_cast<unsigned>(w >> (static_cast<unsigned>(pos) & 7)) & mask;
                    if (v >= end_of_roots)
                        break;
                    *out++ = static_cast<unsigned char>(v);
                    used[v] = true;
                    codes[free_ent] = {run_old | std::uint64_t{v} << 8, 2 | std::uint64_t{run_old} << first_shift};
                    free_ent += step;
                    pos += width;
                    run_old = v;
                }
                old = run_old;
                if (free_ent != defined_before && free_ent >= grow_at)
                    grow();  // the run's last string widened the codes or filled the table
                if (out >= band_end || pos >= pos_limit)
                    continue;  // checked again above
            }
            const std::uint64_t word = load_word(block.data() + (static_cast<unsigned>(pos) >> 3));
            u = static_cast<unsigned>(word >> (static_cast<unsigned>(pos) & 7)) & mask;
            pos += width;
            unsigned first_value;  // the first value of the string just read
            if (u < end_of_roots) {
                // A root code: one value.
                first_value = u;
                *out++ = static_cast<unsigned char>(u);
                used[u] = true;
                old_root = true;
            } else if (u - defined_from < free_ent - defined_from) {
                first_value = first_of(codes[u].facts);
                out += write_string(u, out);
                old_root = false;
            } else if (u == free_ent) {
                // The string being defined: the previous one plus its own first value.
                old_root = false;
                first_value = first_of(codes[old].facts);
                const unsigned n = write_string(old, out);
                out[n] = static_cast<unsigned char>(first_value);
                out += n + 1;
            } else {
                pause = other_code;  // the clear or end code, or a code not yet defined
                break;
            }
            {
                // The new string: the previous one and the first value of this one.
                const entry o = codes[old];
                const unsigned n = length_of(o.facts);
                const unsigned room = n & 7;  // values in old's tail when it has room for one more
                if (room != 0) {
                    // The same prefix and first value, one more value.
                    codes[free_ent] = {o.tail | std::uint64_t{first_value} << (8 * room), o.facts + 1};
                } else {
                    codes[free_ent] = {first_value, (o.facts & std::uint64_t{0xFF} << first_shift) |
                                                        std::uint64_t{old} << prefix_shift | (n + 1)};
                }
                free_ent += step;
                if (free_ent >= grow_at)
                    grow();
            }
            old = u;
        }
        c.pos = pos;

        if (pause == band_full) {
            // The band is full, or the image is: the whole rows go into the
            // columns, and what a string wrote past the band moves to its start.
            const auto held = static_cast<std::size_t>(band_end - band_start);
            sink.put(band_start, held);
            pixels_left -= held;
            if (pixels_left == 0) {
                // One more value is asked for: it comes from the string
                // just written if that ran past the last pixel, else it
                // takes the next code.
                ask_once_more = out == band_end;
                complete = true;
                break;
            }
            const auto over = static_cast<std::size_t>(out - band_end);
            if (other_band) {
                // The worker has the band now: the next one is the other.
                std::memcpy(other_band, band_end, over);
                std::swap(band_start, other_band);
            } else {
                std::memmove(band_start, band_end, over);
            }
            out = band_start + over;
            band_end = band_end_for();
            continue;
        }
        if (pause == sub_block_due) {
            if (c.end - c.pos > width) {
                pos_limit = c.end - width;  // the limit had let one code through
                continue;
            }
            // No more than one code's worth of bits left: the next sub-block.
            c = refill(c, width);
            if (c.end - c.pos < width)
                break;  // the data ends inside this code, or has ended
            pos_limit = std::max(c.end - width, c.pos + 1);
            continue;
        }
        if (u == clear) {
            free_ent = first_string;
            limit = 2 * clear;
            step = 1;
            grow_at = std::min<unsigned>(limit, table_size);
            width = set_code_size + 1;
            mask = (1u << width) - 1;
            code_size = width;
            code = first_after_clear(*this, c);
            if (code < 0)
                break;
            pos_limit = c.end - width;
            *out++ = static_cast<unsigned char>(code);
            used[static_cast<std::size_t>(code)] = true;
            old = static_cast<unsigned>(code);
            old_root = true;
            continue;  // nothing to define yet
        }
        if (u == clear + 1)
            end_of_data();
        break;  // the end code, or a code that names a string not yet defined
    }
    if (!complete && out > band_start)
        sink.put(band_start, static_cast<std::size_t>(out - band_start));  // the data ended early
    sink.finish();

    for (std::size_t i = 0; i < 256; i++)
        if (used[i])
            im->open[i] = 0;  // the entry is in use

    cursor = c;
    code_size = width;
    next_free = static_cast<int>(free_ent);
    width_limit = static_cast<int>(limit);
    if (ask_once_more)
        last_request();
    if (complete)
        skip_past_last_pixel();
}

// A full image may still have data after its last pixel: codes an encoder
// left there, or padding. It is read past, up to the terminator of the image's
// data, so that the block loop resumes at the next block instead of taking
// those sub-blocks (one may begin with 0x21 or 0x2C) for blocks. When the data
// ended cleanly the terminator has been read already and nothing more is.
void gif_reader::skip_past_last_pixel()
{
    if (terminator_seen)
        return;
    unsigned char buf[255];
    while (read_sub_block(buf) > 0) {
    }
}

// Reads past the data of an image that is not kept.
void gif_reader::skip_pixels()
{
    int size = in.get();
    if (size == EOF)
        return;
    if (size > 8) {
        skip_sub_blocks();
        return;
    }
    init_decoder(size);
    skip_codes();
}

pelloImage *read_gif(gif_reader &r)
{
    unsigned char sig[6];
    if (!r.read_bytes(sig, 6) || std::memcmp(sig, "GIF", 3) != 0 ||
        (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0))
        return nullptr;

    unsigned char screen[7];
    if (!r.read_bytes(screen, 7))
        return nullptr;
    colour_table global;
    if ((screen[4] & 0x80) && !r.read_palette(2 << (screen[4] & 7), global))
        return nullptr;

    image_ptr result;
    int image_count = 0;
    for (;;) {
        int c = r.in.get();
        if (c == EOF)
            return nullptr;
        if (c == 0x3B) {
            if (image_count == 0)
                return nullptr;
            pelloImage *im = result.get();
            while (im->colorsTotal > 0 && im->open[im->colorsTotal - 1])
                im->colorsTotal--;
            return result.release();
        }
        if (c == 0x21) {
            int label = r.in.get();
            if (label == EOF)
                return nullptr;
            r.read_extension(label);
            continue;
        }
        if (c != 0x2C)
            continue;  // stray byte between blocks

        image_count++;
        unsigned char desc[9];
        if (!r.read_bytes(desc, 9))
            return nullptr;
        int width = desc[4] | (desc[5] << 8);
        int height = desc[6] | (desc[7] << 8);
        int flags = desc[8];
        bool interlaced = (flags & 0x40) != 0;
        colour_table local;
        bool has_local = (flags & 0x80) != 0;
        if (has_local && !r.read_palette(1 << ((flags & 7) + 1), local))
            return nullptr;
        if (image_count > 1) {
            r.skip_pixels();
            continue;
        }
        if (!pelloLimitsAllow(width, height))
            return nullptr;
        result.reset(pelloImageCreate(width, height));
        if (!result)
            return nullptr;
        result->interlace = interlaced ? 1 : 0;
        r.decode_pixels(result.get(), has_local ? local : global, interlaced, true);  // a new image is blank
        if (r.transparent != -1)
            pelloImageColorTransparent(result.get(), r.transparent);
    }
}

}  // namespace

pelloImage *pelloImageCreateFromGif(FILE *in) noexcept
{
    gif_reader r;
    r.in.file = in;
    return read_gif(r);
}

pelloImage *pelloImageCreateFromGifBuffer(const void *data, std::size_t size) noexcept
{
    gif_reader r;
    r.in.at = static_cast<const unsigned char *>(data);
    r.in.end = data ? r.in.at + size : r.in.at;
    return read_gif(r);
}

pelloImage *pelloImageCreateFromGifSource(const pelloByteSource *source, std::size_t *left) noexcept
{
    gif_reader r;
    r.in.blocks = source && source->next ? source : nullptr;
    pelloImage *im = read_gif(r);
    if (left)
        *left = static_cast<std::size_t>(r.in.end - r.in.at);
    return im;
}

// ---- for the animation reader and the tests (gif_p.h) ----------------------------

bool pello_gif::read_image_data(FILE *in, pelloImage *im, bool interlaced) noexcept
{
    std::unique_ptr<gif_reader> r(new (std::nothrow) gif_reader);
    if (!r)
        return false;
    r->in.file = in;
    r->decode_pixels(im, colour_table{}, interlaced, false);
    return r->terminator_seen;
}
