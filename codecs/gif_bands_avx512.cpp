// The AVX-512 way of putting interlaced rows into the columns (see
// gif_bands.cpp): for processors with byte-masked stores (AVX-512 BW, VL and
// VBMI2), chosen at run time by have_masked_stores(). Each column's sixteen
// values are spread over their span and stored under a mask of every
// step-th byte, so that the other bytes of the span (rows of other passes)
// are neither read nor written; that is also safe while other threads write
// those other rows. Only this file is compiled for those instructions.
#include "gif_bands_p.h"
#include "transpose.h"

#include <climits>
#include <cstddef>

#if defined(PELLO_GIF_MASKED_STORES)
#include <immintrin.h>

namespace pello_gif_bands {

using namespace pello_transpose;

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
    int steps[max_sink_rows / 16];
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

}  // namespace pello_gif_bands

#endif
