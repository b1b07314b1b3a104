// One pass over the palette for an exact match, the first free slot and the
// nearest colour together. Antialiased edges ask this for every new blend of
// two colours, so on a full palette it is most of what a miss of the blend
// memo costs: three scans of 256 entries done as one, eight entries at a time
// where the processor has AVX2.
//
// The answers are those of the three public functions in turn: the first
// in-use entry equal to the colour; else the first freed slot below
// colorsTotal, else slot colorsTotal while it is below 256; else the first
// in-use entry at the least squared distance, the distance computed in 32-bit
// wrapping arithmetic and compared as a signed number, as
// pelloImageColorClosest does.
#include "palette_match.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// What one pass found: the first exact entry, the first freed slot and the
// nearest in-use entry with its distance (-1: none).
struct Found {
    int exact = -1;
    int open = -1;
    int nearest = -1;
    int best = 0;
};

int distance(int r1, int g1, int b1, int r2, int g2, int b2)
{
    auto dr = static_cast<std::uint32_t>(r1) - static_cast<std::uint32_t>(r2);
    auto dg = static_cast<std::uint32_t>(g1) - static_cast<std::uint32_t>(g2);
    auto db = static_cast<std::uint32_t>(b1) - static_cast<std::uint32_t>(b2);
    return static_cast<int>(dr * dr + dg * dg + db * db);
}

// Entries [from, n) one by one, continuing what f holds.
void scan_entries(const pelloImage *im, int from, int n, int r, int g, int b, Found &f)
{
    for (int i = from; i < n; i++) {
        if (im->open[i]) {
            if (f.open < 0)
                f.open = i;
            continue;
        }
        if (im->red[i] == r && im->green[i] == g && im->blue[i] == b) {
            f.exact = i;
            return;
        }
        const int d = distance(im->red[i], im->green[i], im->blue[i], r, g, b);
        if (f.nearest < 0 || d < f.best) {
            f.best = d;
            f.nearest = i;
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Entries [0, n) eight at a time: each lane keeps the first least distance of
// the entries it sees, and the lanes are then compared by distance, then by
// index, which gives the first least of all. The rest (n mod 8) one by one.
__attribute__((target("avx2"))) void scan_entries_avx2(const pelloImage *im, int n, int r, int g, int b, Found &f)
{
    const __m256i vr = _mm256_set1_epi32(r), vg = _mm256_set1_epi32(g), vb = _mm256_set1_epi32(b);
    const __m256i zero = _mm256_setzero_si256(), step = _mm256_set1_epi32(8);
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i best = _mm256_set1_epi32(0), best_index = _mm256_set1_epi32(-1);
    const int whole = n & ~7;
    int i = 0;
    for (; i < whole; i += 8, index = _mm256_add_epi32(index, step)) {
        const __m256i er = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(im->red + i));
        const __m256i eg = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(im->green + i));
        const __m256i eb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(im->blue + i));
        const __m256i eo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(im->open + i));
        const __m256i open = _mm256_xor_si256(_mm256_cmpeq_epi32(eo, zero), _mm256_set1_epi32(-1));
        const __m256i same = _mm256_andnot_si256(
            open, _mm256_and_si256(_mm256_cmpeq_epi32(er, vr),
                                   _mm256_and_si256(_mm256_cmpeq_epi32(eg, vg), _mm256_cmpeq_epi32(eb, vb))));
        if (f.open < 0) {
            if (const int m = _mm256_movemask_ps(_mm256_castsi256_ps(open)))
                f.open = i + __builtin_ctz(static_cast<unsigned>(m));
        }
        if (const int m = _mm256_movemask_ps(_mm256_castsi256_ps(same))) {
            f.exact = i + __builtin_ctz(static_cast<unsigned>(m));
            _mm256_zeroupper();
            return;
        }
        const __m256i dr = _mm256_sub_epi32(er, vr), dg = _mm256_sub_epi32(eg, vg), db = _mm256_sub_epi32(eb, vb);
        const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
                                           _mm256_mullo_epi32(db, db));
        // Taken where in use and (the lane has none yet, or nearer).
        const __m256i none = _mm256_cmpeq_epi32(best_index, _mm256_set1_epi32(-1));
        const __m256i take = _mm256_andnot_si256(open, _mm256_or_si256(none, _mm256_cmpgt_epi32(best, d)));
        best = _mm256_blendv_epi8(best, d, take);
        best_index = _mm256_blendv_epi8(best_index, index, take);
    }
    alignas(32) int lane_best[8], lane_index[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_best), best);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_index), best_index);
    // The compiler does not clear the registers' upper halves on every way
    // out, and SSE code run with them dirty (the rest of the engine) slows
    // down by a fifth on some processors: cleared here, by hand.
    _mm256_zeroupper();
    for (int l = 0; l < 8; l++) {
        if (lane_index[l] < 0)
            continue;
        if (f.nearest < 0 || lane_best[l] < f.best || (lane_best[l] == f.best && lane_index[l] < f.nearest)) {
            f.best = lane_best[l];
            f.nearest = lane_index[l];
        }
    }
    scan_entries(im, whole, n, r, g, b, f);
}
#endif

}  // namespace

int pello_match_color(pelloImage *im, int r, int g, int b, bool *allocated) noexcept
{
    if (allocated)
        *allocated = false;
    const int n = std::clamp(im->colorsTotal, 0, static_cast<int>(pelloMaxColors));
    Found f;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        scan_entries_avx2(im, n, r, g, b, f);
    else
#endif
        scan_entries(im, 0, n, r, g, b, f);
    if (f.exact >= 0)
        return f.exact;
    if (f.open >= 0 || im->colorsTotal < pelloMaxColors) {
        const int c = pelloImageColorAllocate(im, r, g, b);
        if (c >= 0) {
            if (allocated)
                *allocated = true;
            return c;
        }
    }
    return f.nearest;
}
