// Byte-matrix transposition shared by the GIF writer and reader, which move
// pixels between the image's columns and bands of rows in GIF order.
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

// The rows of a band of pixels in GIF order: as many as `small` bytes hold,
// and for wide pictures more, up to 64, as long as the band stays within a
// sixteenth of the picture and 4 MiB. Each column then takes a run of up to
// 64 bytes a band, not a byte or two, which matters once every column lies on
// a page of its own. 0 when not even one row fits: the rows go a stretch at
// a time.
inline int band_rows(int width, int height, int small)
{
    if (width <= 0 || height <= 0)
        return 0;
    const long long picture = static_cast<long long>(width) * height;
    const long long budget = std::min(std::max<long long>(small, picture / 16), 1LL << 22);
    return static_cast<int>(std::min<long long>({64, height, budget / width}));
}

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

}  // namespace pello_transpose

#endif
