// Byte-matrix transposition shared by the GIF and PNG writers and readers,
// which move pixels between the image's columns and bands of rows.
#ifndef PELLO_CODECS_TRANSPOSE_H
#define PELLO_CODECS_TRANSPOSE_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pello_transpose {

// Eight bytes as one word, the first in the lowest bits, whatever the
// machine's byte order.
inline std::uint64_t load_word(const unsigned char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void store_word(unsigned char *p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Swaps the blocks of `bits` bits that stand across the diagonal between two
// rows of a byte matrix held as words.
inline void swap_blocks(std::uint64_t &a, std::uint64_t &b, int bits, std::uint64_t mask)
{
    const std::uint64_t t = ((a >> bits) ^ b) & mask;
    b ^= t;
    a ^= t << bits;
}

// Transposes an 8 x 8 byte matrix held as eight words, one per row.
inline void transpose_8(std::uint64_t (&w)[8])
{
    for (int i = 0; i < 8; i += 2)
        swap_blocks(w[i], w[i + 1], 8, 0x00FF00FF00FF00FFull);
    for (int i : {0, 1, 4, 5})
        swap_blocks(w[i], w[i + 2], 16, 0x0000FFFF0000FFFFull);
    for (int i = 0; i < 4; i++)
        swap_blocks(w[i], w[i + 4], 32, 0x00000000FFFFFFFFull);
}

#if defined(__SSE2__)
// Transposes a 16 x 16 byte matrix held as sixteen vectors, one per row: four
// rounds of interleaving pairs of rows, each doubling the size of the pieces
// taken from each (bytes, then 2, 4 and 8 bytes).
inline void transpose_16(__m128i (&a)[16])
{
    __m128i b[16];
    for (int i = 0; i < 8; i++) {
        b[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) {
            a[4 * i + 2 * j] = _mm_unpacklo_epi16(b[4 * i + j], b[4 * i + j + 2]);
            a[4 * i + 2 * j + 1] = _mm_unpackhi_epi16(b[4 * i + j], b[4 * i + j + 2]);
        }
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) {
            b[8 * i + 2 * j] = _mm_unpacklo_epi32(a[8 * i + j], a[8 * i + j + 4]);
            b[8 * i + 2 * j + 1] = _mm_unpackhi_epi32(a[8 * i + j], a[8 * i + j + 4]);
        }
    for (int j = 0; j < 8; j++) {
        a[2 * j] = _mm_unpacklo_epi64(b[j], b[j + 8]);
        a[2 * j + 1] = _mm_unpackhi_epi64(b[j], b[j + 8]);
    }
}
#endif

// ---- whole bands of rows to and from the columns ----------------------------
// The PNG writer and reader move bands of consecutive rows between the
// image's columns and row-major buffers `stride` bytes a row, 16 x 16 (or
// 8 x 8) blocks at a time, four blocks down a group of columns where 64 rows
// remain; the edges go byte by byte. Every byte lands where the plain double
// loop would put it.

// Where columns_to_rows takes the bytes of a row from: the image's columns
// themselves, pairs of them packed four bits each (the left column in the
// high bits), which the PNG writer's 4-bit rows are, or the columns of a
// column-major block. Each gives byte x of row
// y alone, 8 of them down a column as a word and 16 as a vector.
namespace band_sources {

struct columns {
    unsigned char *const *c;
    int width;  // of the rows, in bytes
    int whole;  // the first `whole` bytes of a row go 8 or 16 at a time

    unsigned char byte(int x, std::size_t y) const { return c[x][y]; }
    std::uint64_t word(int x, std::size_t y) const { return load_word(c[x] + y); }
#if defined(__SSE2__)
    __m128i vector(int x, std::size_t y) const { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(c[x] + y)); }
#endif
};

// Indexes below 16 only: a byte shifted by four bits then keeps to itself.
struct nibble_pairs {
    unsigned char *const *c;
    int width;  // of the rows, in bytes: half the columns, rounded up
    int whole;  // the pairs of columns: a last column alone is shifted alone

    unsigned char byte(int x, std::size_t y) const
    {
        const auto high = static_cast<unsigned char>(c[2 * x][y] << 4);
        return x < whole ? static_cast<unsigned char>(high | c[2 * x + 1][y]) : high;
    }
    std::uint64_t word(int x, std::size_t y) const { return load_word(c[2 * x] + y) << 4 | load_word(c[2 * x + 1] + y); }
#if defined(__SSE2__)
    __m128i vector(int x, std::size_t y) const
    {
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c[2 * x] + y));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c[2 * x + 1] + y));
        return _mm_or_si128(_mm_slli_epi16(high, 4), low);
    }
#endif
};

// Columns of one block, `pitch` bytes apart.
struct pitched {
    const unsigned char *base;
    std::size_t pitch;
    int width;  // of the rows, in bytes
    int whole;  // the first `whole` bytes of a row go 8 or 16 at a time

    const unsigned char *at(int x, std::size_t y) const { return base + static_cast<std::size_t>(x) * pitch + y; }
    unsigned char byte(int x, std::size_t y) const { return *at(x, y); }
    std::uint64_t word(int x, std::size_t y) const { return load_word(at(x, y)); }
#if defined(__SSE2__)
    __m128i vector(int x, std::size_t y) const { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at(x, y))); }
#endif
};

}  // namespace band_sources

template <class Source>
inline void columns_to_rows_from(const Source &src, int y0, int count, unsigned char *rows, std::size_t stride)
{
    const int width = src.width, whole = src.whole;
    int r = 0;
#if defined(__SSE2__)
    // 64 rows at a time, four blocks down each group of 16 columns: every
    // column gives 64 consecutive bytes, a whole cache line, at once.
    for (; r + 64 <= count; r += 64) {
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 16 <= whole; x += 16)
            for (int k = 0; k < 64; k += 16) {
                unsigned char *out = rows + static_cast<std::size_t>(r + k) * stride;
                __m128i a[16];
                for (int i = 0; i < 16; i++)
                    a[i] = src.vector(x + i, y + static_cast<std::size_t>(k));
                transpose_16(a);
                for (int i = 0; i < 16; i++)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<std::size_t>(i) * stride + x), a[i]);
            }
        for (; x < width; x++)
            for (int i = 0; i < 64; i++)
                rows[static_cast<std::size_t>(r + i) * stride + static_cast<std::size_t>(x)] =
                    src.byte(x, y + static_cast<std::size_t>(i));
    }
    for (; r + 16 <= count; r += 16) {
        unsigned char *out = rows + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 16 <= whole; x += 16) {
            __m128i a[16];
            for (int i = 0; i < 16; i++)
                a[i] = src.vector(x + i, y);
            transpose_16(a);
            for (int i = 0; i < 16; i++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<std::size_t>(i) * stride + x), a[i]);
        }
        for (; x < width; x++)
            for (int i = 0; i < 16; i++)
                out[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)] = src.byte(x, y + static_cast<std::size_t>(i));
    }
#endif
    for (; r + 8 <= count; r += 8) {
        unsigned char *out = rows + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 8 <= whole; x += 8) {
            std::uint64_t w[8];
            for (int i = 0; i < 8; i++)
                w[i] = src.word(x + i, y);
            transpose_8(w);
            for (int i = 0; i < 8; i++)
                store_word(out + static_cast<std::size_t>(i) * stride + x, w[i]);
        }
        for (; x < width; x++)
            for (int i = 0; i < 8; i++)
                out[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)] = src.byte(x, y + static_cast<std::size_t>(i));
    }
    for (; r < count; r++) {
        unsigned char *out = rows + static_cast<std::size_t>(r) * stride;
        for (int x = 0; x < width; x++)
            out[x] = src.byte(x, static_cast<std::size_t>(y0 + r));
    }
}

inline void columns_to_rows(unsigned char *const *columns, int width, int y0, int count,
                            unsigned char *rows, std::size_t stride)
{
    columns_to_rows_from(band_sources::columns{columns, width, width}, y0, count, rows, stride);
}

// Rows of 4-bit indexes, two a byte (the left one in the high bits), from
// columns that hold indexes below 16: (width + 1) / 2 bytes a row.
inline void columns_to_nibble_rows(unsigned char *const *columns, int width, int y0, int count,
                                   unsigned char *rows, std::size_t stride)
{
    columns_to_rows_from(band_sources::nibble_pairs{columns, (width + 1) / 2, width / 2}, y0, count, rows, stride);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PELLO_TRANSPOSE_AVX2 1
#include <immintrin.h>

inline bool have_avx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The rounds of transpose_16 on two 16 x 16 blocks side by side, one in
// each half of the registers.
__attribute__((target("avx2"))) inline void transpose_16_twice(__m256i (&a)[16])
{
    __m256i b[16];
    for (int i = 0; i < 8; i++) {
        b[2 * i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) {
            a[4 * i + 2 * j] = _mm256_unpacklo_epi16(b[4 * i + j], b[4 * i + j + 2]);
            a[4 * i + 2 * j + 1] = _mm256_unpackhi_epi16(b[4 * i + j], b[4 * i + j + 2]);
        }
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) {
            b[8 * i + 2 * j] = _mm256_unpacklo_epi32(a[8 * i + j], a[8 * i + j + 4]);
            b[8 * i + 2 * j + 1] = _mm256_unpackhi_epi32(a[8 * i + j], a[8 * i + j + 4]);
        }
    for (int j = 0; j < 8; j++) {
        a[2 * j] = _mm256_unpacklo_epi64(b[j], b[j + 8]);
        a[2 * j + 1] = _mm256_unpackhi_epi64(b[j], b[j + 8]);
    }
}

// 64 rows into the columns, 32 columns at a time: two blocks of 16 x 16
// side by side at once, and two such pairs down, so that every column takes
// 32 bytes at a store. Returns the columns done (a multiple of 32); the rest
// are for the caller.
__attribute__((target("avx2"))) inline int rows_to_columns_64_avx2(const unsigned char *rows, std::size_t stride,
                                                                  int width, unsigned char *const *columns,
                                                                  std::size_t y)
{
    int x = 0;
    for (; x + 32 <= width; x += 32)
        for (int k = 0; k < 64; k += 32) {
            const unsigned char *in = rows + static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(x);
            __m256i top[16], bottom[16];
            for (int i = 0; i < 16; i++) {
                top[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + static_cast<std::size_t>(i) * stride));
                bottom[i] =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + static_cast<std::size_t>(i + 16) * stride));
            }
            transpose_16_twice(top);
            transpose_16_twice(bottom);
            const std::size_t at = y + static_cast<std::size_t>(k);
            for (int i = 0; i < 16; i++) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(columns[x + i] + at),
                                    _mm256_permute2x128_si256(top[i], bottom[i], 0x20));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(columns[x + 16 + i] + at),
                                    _mm256_permute2x128_si256(top[i], bottom[i], 0x31));
            }
        }
    return x;
}
#endif

inline void rows_to_columns(const unsigned char *rows, std::size_t stride, int width,
                            unsigned char *const *columns, int y0, int count)
{
    int r = 0;
#if defined(__SSE2__)
    // 64 rows at a time, four blocks down each group of 16 columns: every
    // column gets 64 consecutive bytes, a whole cache line, before the next
    // group is begun.
    for (; r + 64 <= count; r += 64) {
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
#if defined(PELLO_TRANSPOSE_AVX2)
        if (have_avx2())
            x = rows_to_columns_64_avx2(rows + static_cast<std::size_t>(r) * stride, stride, width, columns, y);
#endif
        for (; x + 16 <= width; x += 16)
            for (int k = 0; k < 64; k += 16) {
                const unsigned char *in = rows + static_cast<std::size_t>(r + k) * stride;
                __m128i a[16];
                for (int i = 0; i < 16; i++)
                    a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + static_cast<std::size_t>(i) * stride + x));
                transpose_16(a);
                for (int i = 0; i < 16; i++)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(columns[x + i] + y + k), a[i]);
            }
        for (; x < width; x++)
            for (int i = 0; i < 64; i++)
                columns[x][y + static_cast<std::size_t>(i)] =
                    rows[static_cast<std::size_t>(r + i) * stride + static_cast<std::size_t>(x)];
    }
    for (; r + 16 <= count; r += 16) {
        const unsigned char *in = rows + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            __m128i a[16];
            for (int i = 0; i < 16; i++)
                a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + static_cast<std::size_t>(i) * stride + x));
            transpose_16(a);
            for (int i = 0; i < 16; i++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(columns[x + i] + y), a[i]);
        }
        for (; x < width; x++)
            for (int i = 0; i < 16; i++)
                columns[x][y + static_cast<std::size_t>(i)] = in[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)];
    }
#endif
    for (; r + 8 <= count; r += 8) {
        const unsigned char *in = rows + static_cast<std::size_t>(r) * stride;
        const auto y = static_cast<std::size_t>(y0 + r);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t w[8];
            for (int i = 0; i < 8; i++)
                w[i] = load_word(in + static_cast<std::size_t>(i) * stride + x);
            transpose_8(w);
            for (int i = 0; i < 8; i++)
                store_word(columns[x + i] + y, w[i]);
        }
        for (; x < width; x++)
            for (int i = 0; i < 8; i++)
                columns[x][y + static_cast<std::size_t>(i)] = in[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(x)];
    }
    for (; r < count; r++) {
        const unsigned char *in = rows + static_cast<std::size_t>(r) * stride;
        for (int x = 0; x < width; x++)
            columns[x][y0 + r] = in[x];
    }
}

}  // namespace pello_transpose

#endif
