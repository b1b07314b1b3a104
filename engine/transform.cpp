// New images from an image: duplicates, crops, mirror images and rotations.
//
// Every function here makes a new image with the source's palette (alpha
// included), transparent index and interlace flag and never touches the
// source. Pixels live column by column in one block (image.cpp), so:
//  * a duplicate is one copy of the block;
//  * a crop copies, column by column, the part of each column that lies in
//    the source and fills the rest with the "outside" index (the transparent
//    index when there is one, else 0);
//  * a left-right mirror copies whole columns in reverse order, a top-bottom
//    mirror reverses each column;
//  * a quarter turn is a transposition: the source's columns, read as the rows
//    of a matrix, are written into the new image's columns by the codecs'
//    block transposer (codecs/transpose.h), the destination columns taken in
//    reverse order for a clockwise turn; a counter-clockwise turn transposes
//    straight and then reverses each new column; a half turn reverses the
//    order of the columns and each column with it.
//
// Any other angle: the canvas is the smallest that holds the turned picture
// (ceil of the right and bottom extents minus floor of the left and top, the
// turned picture centred on it), and each canvas pixel's centre is turned
// back onto the source. Nearest takes the source pixel under that point (or
// the background) and keeps the palette. A kernel (engine/filters_p.h) weighs
// the source pixels around the point, separably, in linear light with each
// colour premultiplied by its alpha; pixels outside the source count as the
// background (clear when there is none), and the weights are normalised by
// their sum. The truecolour result, alpha included, is reduced to a palette by
// pelloImageCreateFromRGBAAlpha.
// The vector intrinsics first: codecs/transpose.h includes them inside its
// namespace, where a second inclusion would find them guarded away.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "alpha_p.h"
#include "filters_p.h"
#include "image_p.h"
#include "line_batch_p.h"
#include "pello.h"
#include "transform_p.h"
#include "transpose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using image_ptr = pello_image_ptr;

// A new w x h image with the palette, alpha, transparent index and interlace
// flag of `like`; its pixels are not set: the caller writes every one.
image_ptr image_like(const pelloImage *like, int w, int h)
{
    image_ptr im(pello_image_create_for_overwrite(w, h));
    if (!im)
        return im;
    im->colorsTotal = like->colorsTotal;
    std::copy_n(like->red, pelloMaxColors, im->red);
    std::copy_n(like->green, pelloMaxColors, im->green);
    std::copy_n(like->blue, pelloMaxColors, im->blue);
    std::copy_n(like->open, pelloMaxColors, im->open);
    std::copy_n(like->alpha, pelloMaxColors, im->alpha);
    im->transparent = like->transparent;
    im->interlace = like->interlace;
    return im;
}

#if defined(__SSE2__)
// The 16 bytes in reverse order.
inline __m128i reversed(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // the bytes of each pair swapped
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));           // the pairs of each half reversed
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));          // the halves swapped
}
#endif

// out[i] = in[n - 1 - i] (the two do not overlap), 16 bytes at a time, or
// 32 with AVX2 (two vectors a step).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"), always_inline)) inline void reverse_run_avx2(const unsigned char *in, std::size_t n,
                                                                           unsigned char *out)
{
    const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                           10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    auto reverse32 = [&](std::size_t i) __attribute__((target("avx2"), always_inline)) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + n - i - 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), _MM_SHUFFLE(1, 0, 3, 2)));
    };
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        reverse32(i);
        reverse32(i + 32);
    }
    for (; i + 32 <= n; i += 32)
        reverse32(i);
    for (; i < n; i++)
        out[i] = in[n - 1 - i];
}

__attribute__((target("avx2"))) void reverse_copy_avx2(const unsigned char *in, std::size_t n, unsigned char *out)
{
    reverse_run_avx2(in, n, out);
}

// Every column of in reversed into the same column of out (both w columns
// of h bytes), in one function: no call and no test per column.
__attribute__((target("avx2"))) void reverse_columns_avx2(unsigned char *const *in, unsigned char *const *out, int w,
                                                          std::size_t h)
{
    for (int x = 0; x < w; x++)
        reverse_run_avx2(in[x], h, out[x]);
}
#endif

void reverse_copy(const unsigned char *in, std::size_t n, unsigned char *out)
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        reverse_copy_avx2(in, n, out);
        return;
    }
#endif
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + n - i - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), reversed(v));
    }
#endif
    for (; i < n; i++)
        out[i] = in[n - 1 - i];
}

// p[0 .. n) reversed in place: 16 bytes from each end at a time.
void reverse_in_place(unsigned char *p, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 32 <= n - i; i += 16) {
        unsigned char *front = p + i, *back = p + n - i - 16;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(front));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(back));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(front), reversed(b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(back), reversed(a));
    }
#endif
    std::reverse(p + i, p + n - i);
}

bool has_pixels(const pelloImage *im) { return im->sx > 0 && im->sy > 0 && im->pixels; }

// The index that stands for "outside the picture".
int outside_index(const pelloImage *im)
{
    return im->transparent >= 0 && im->transparent < pelloMaxColors ? im->transparent : 0;
}

std::size_t size_of(const pelloImage *im)
{
    return static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy);
}

// Quarter turns: 1 clockwise, 2 half, 3 counter-clockwise.
pelloImage *quarter_turns(const pelloImage *im, int turns)
{
    const int w = im->sx, h = im->sy;
    if (turns == 2) {
        image_ptr out = image_like(im, w, h);
        if (!out)
            return nullptr;
        if (has_pixels(im))
            for (int x = 0; x < w; x++)
                reverse_copy(im->pixels[w - 1 - x], static_cast<std::size_t>(h), out->pixels[x]);
        return out.release();
    }
    image_ptr out = image_like(im, h, w);
    if (!out || !has_pixels(im))
        return out.release();
    // The source's columns as the rows of an w x h matrix: row r is column r.
    const unsigned char *rows = im->pixels[0];
    if (turns == 1) {
        // new(x', y') = old(y', h - 1 - x'): matrix row y' goes to new row y',
        // its element j to new column h - 1 - j.
        std::vector<unsigned char *> columns(static_cast<std::size_t>(h));
        for (int j = 0; j < h; j++)
            columns[static_cast<std::size_t>(j)] = out->pixels[h - 1 - j];
        pello_transpose::rows_to_columns(rows, static_cast<std::size_t>(h), h, columns.data(), 0, w);
    } else {
        // new(x', y') = old(w - 1 - y', x'): the plain transpose, each new
        // column then reversed.
        pello_transpose::rows_to_columns(rows, static_cast<std::size_t>(h), h, out->pixels, 0, w);
        for (int x = 0; x < h; x++)
            reverse_in_place(out->pixels[x], static_cast<std::size_t>(w));
    }
    return out.release();
}

// A w x h picture turned by an angle: the canvas that holds it (nw x nh)
// and the source point under the centre of each canvas pixel.
struct turn {
    double c, s;                 // the angle's cosine and sine
    int nw, nh;                  // the canvas
    double ocx, ocy, icx, icy;   // the canvas's centre and the picture's

    // False when the canvas would be empty or too large.
    bool make(int w, int h, double degrees)
    {
        const double t = degrees * M_PI / 180.0;
        // Rounded as Pillow rounds them, so that the canvas comes out the
        // same size at angles whose extents fall on whole pixels.
        c = std::round(std::cos(t) * 1e15) / 1e15, s = std::round(std::sin(t) * 1e15) / 1e15;
        const double ew = std::fabs(w * c) + std::fabs(h * s), eh = std::fabs(w * s) + std::fabs(h * c);
        const double nwd = std::ceil(w / 2.0 + ew / 2.0) - std::floor(w / 2.0 - ew / 2.0);
        const double nhd = std::ceil(h / 2.0 + eh / 2.0) - std::floor(h / 2.0 - eh / 2.0);
        if (!(nwd >= 1 && nhd >= 1 && nwd * nhd < 1e9))
            return false;
        nw = static_cast<int>(nwd), nh = static_cast<int>(nhd);
        ocx = nw / 2.0, ocy = nh / 2.0, icx = w / 2.0, icy = h / 2.0;
        return true;
    }

    // The source point (u, v) under the centre of canvas pixel (x, y).
    void source_at(int x, int y, double &u, double &v) const
    {
        const double dx = x + 0.5 - ocx, dy = y + 0.5 - ocy;
        u = dx * c + dy * s + icx;
        v = -dx * s + dy * c + icy;
    }
};

// The turned picture on its canvas, nearest or through a kernel.
pelloImage *turned(const pelloImage *im, double degrees, int filter, int background)
{
    const int w = im->sx, h = im->sy;
    turn tn;
    if (!tn.make(w, h, degrees))
        return nullptr;
    const int nw = tn.nw, nh = tn.nh;
    if (filter == pelloFilterNearest) {
        image_ptr out = image_like(im, nw, nh);
        if (!out)
            return nullptr;
        int bg = background;
        if (bg < 0) {
            bg = out->transparent;
            if (bg < 0 || bg >= pelloMaxColors) {
                bg = pelloImageColorAllocate(out.get(), 0, 0, 0);
                if (bg < 0)
                    return nullptr;
                out->transparent = bg;
            }
        }
        const auto fill = static_cast<unsigned char>(bg);
        for (int x = 0; x < nw; x++)
            for (int y = 0; y < nh; y++) {
                double u, v;
                tn.source_at(x, y, u, v);
                const double fu = std::floor(u), fv = std::floor(v);
                out->pixels[x][y] = fu >= 0 && fv >= 0 && fu < w && fv < h
                                        ? im->pixels[static_cast<int>(fu)][static_cast<int>(fv)]
                                        : fill;
            }
        return out.release();
    }

    std::vector<unsigned char> rgba;
    int rw, rh;
    if (!pello_turned_rgba(im, degrees, filter, background, rgba, rw, rh))
        return nullptr;
    pelloImage *out = pelloImageCreateFromRGBAAlpha(rgba.data(), rw, rh);
    if (out)
        out->interlace = im->interlace;
    return out;
}

}  // namespace

bool pello_turned_rgba(const pelloImage *im, double degrees, int filter, int background,
                       std::vector<unsigned char> &rgba, int &nw, int &nh)
{
    const int w = im->sx, h = im->sy;
    turn tn;
    if (!tn.make(w, h, degrees))
        return false;
    nw = tn.nw, nh = tn.nh;
    using pello_filters::Filter;
    const Filter f = filter == pelloFilterBox ? Filter::box : filter == pelloFilterLanczos3 ? Filter::lanczos3 : Filter::triangle;
    const double support = pello_filters::support(f);
    // Each entry premultiplied in linear light.
    struct linear {
        float r, g, b, a;
    };
    linear entry[pelloMaxColors];
    for (int i = 0; i < pelloMaxColors; i++) {
        const float a = pello_alpha::entry_alpha(im, i) / 255.0f;
        entry[i] = {pello_filters::to_linear(im->red[i]) * a, pello_filters::to_linear(im->green[i]) * a,
                    pello_filters::to_linear(im->blue[i]) * a, a};
    }
    const linear bg = background >= 0 && background < pelloMaxColors ? entry[background] : linear{0, 0, 0, 0};
    rgba.assign(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh) * 4, 0);
    const int taps = static_cast<int>(std::ceil(2 * support)) + 1;
    std::vector<double> wx(static_cast<std::size_t>(taps)), wy(static_cast<std::size_t>(taps));
    for (int y = 0; y < nh; y++)
        for (int x = 0; x < nw; x++) {
            double u, v;
            tn.source_at(x, y, u, v);
            // The first source pixel whose centre lies within the support
            // (its left end included: the box takes [-1/2, 1/2)).
            const int i0 = static_cast<int>(std::ceil(u - 0.5 - support));
            const int j0 = static_cast<int>(std::ceil(v - 0.5 - support));
            double sx = 0, sy = 0;
            for (int k = 0; k < taps; k++) {
                wx[static_cast<std::size_t>(k)] = pello_filters::kernel(f, i0 + k + 0.5 - u);
                wy[static_cast<std::size_t>(k)] = pello_filters::kernel(f, j0 + k + 0.5 - v);
                sx += wx[static_cast<std::size_t>(k)];
                sy += wy[static_cast<std::size_t>(k)];
            }
            double r = 0, g = 0, b = 0, a = 0;
            for (int kx = 0; kx < taps; kx++) {
                const double wgx = wx[static_cast<std::size_t>(kx)];
                if (wgx == 0)
                    continue;
                const int i = i0 + kx;
                const bool in_x = i >= 0 && i < w;
                for (int ky = 0; ky < taps; ky++) {
                    const double wg = wgx * wy[static_cast<std::size_t>(ky)];
                    if (wg == 0)
                        continue;
                    const int j = j0 + ky;
                    const linear &p = in_x && j >= 0 && j < h ? entry[im->pixels[i][j]] : bg;
                    r += wg * p.r, g += wg * p.g, b += wg * p.b, a += wg * p.a;
                }
            }
            const double norm = sx * sy;
            unsigned char *o = &rgba[(static_cast<std::size_t>(y) * nw + x) * 4];
            if (norm != 0)
                r /= norm, g /= norm, b /= norm, a /= norm;
            // The colour is the premultiplied sum over the alpha sum, before
            // the alpha is clamped: a kernel's lobes that overshoot or
            // undershoot both alike then leave a solid colour as it was.
            const int ab = static_cast<int>(std::clamp(a, 0.0, 1.0) * 255.0 + 0.5);
            if (ab == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[0] = static_cast<unsigned char>(pello_filters::to_srgb(r / a));
            o[1] = static_cast<unsigned char>(pello_filters::to_srgb(g / a));
            o[2] = static_cast<unsigned char>(pello_filters::to_srgb(b / a));
            o[3] = static_cast<unsigned char>(ab);
        }
    return true;
}

pelloImage *pelloImageDuplicate(const pelloImage *im) noexcept
{
    pello_settle(im);
    image_ptr out = image_like(im, im->sx, im->sy);
    if (out && has_pixels(im))
        std::memcpy(out->pixels[0], im->pixels[0], size_of(im));
    return out.release();
}

pelloImage *pelloImageCrop(const pelloImage *im, int x, int y, int w, int h) noexcept
{
    pello_settle(im);
    if (w < 1 || h < 1)
        return nullptr;
    image_ptr out = image_like(im, w, h);
    if (!out)
        return nullptr;
    const auto fill = static_cast<unsigned char>(outside_index(im));
    // Rows of the source that the crop holds: [y0, y1) in source terms.
    const long long y0 = std::max<long long>(y, 0), y1 = std::min<long long>(static_cast<long long>(y) + h, im->sy);
    for (int i = 0; i < w; i++) {
        unsigned char *col = out->pixels[i];
        const long long sx = static_cast<long long>(x) + i;
        if (sx < 0 || sx >= im->sx || y0 >= y1 || !has_pixels(im)) {
            std::memset(col, fill, static_cast<std::size_t>(h));
            continue;
        }
        const auto before = static_cast<std::size_t>(y0 - y), count = static_cast<std::size_t>(y1 - y0);
        std::memset(col, fill, before);
        std::memcpy(col + before, im->pixels[sx] + y0, count);
        std::memset(col + before + count, fill, static_cast<std::size_t>(h) - before - count);
    }
    return out.release();
}

pelloImage *pelloImageFlipped(const pelloImage *im, int horizontal) noexcept
{
    pello_settle(im);
    image_ptr out = image_like(im, im->sx, im->sy);
    if (!out || !has_pixels(im))
        return out.release();
    const int w = im->sx, h = im->sy;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!horizontal && avx2) {
        reverse_columns_avx2(im->pixels, out->pixels, w, static_cast<std::size_t>(h));
        return out.release();
    }
#endif
    for (int x = 0; x < w; x++) {
        if (horizontal)
            std::memcpy(out->pixels[x], im->pixels[w - 1 - x], static_cast<std::size_t>(h));
        else
            reverse_copy(im->pixels[x], static_cast<std::size_t>(h), out->pixels[x]);
    }
    return out.release();
}

pelloImage *pelloImageRotated(const pelloImage *im, double degrees, int filter, int background) noexcept
{
    pello_settle(im);
    if (!std::isfinite(degrees) || filter < pelloFilterNearest || filter > pelloFilterLanczos3 ||
        background >= pelloMaxColors)
        return nullptr;
    try {
        const double turn = std::fmod(degrees, 360.0);
        const double quarters = turn / 90.0;
        if (quarters == std::floor(quarters)) {
            const int q = (static_cast<int>(quarters) % 4 + 4) % 4;
            return q == 0 ? pelloImageDuplicate(im) : quarter_turns(im, q);
        }
        if (!has_pixels(im))
            return nullptr;
        return turned(im, degrees, filter, background);
    } catch (...) {
        return nullptr;
    }
}
