// Resampling in linear light: separable, with the weights of every output
// column and row computed once, in float.
//
// Each 8-bit sRGB component goes to linear light through a table and is
// multiplied by its alpha, so a transparent pixel lends no colour to its
// neighbours. The horizontal pass turns each source row into a row of the
// output's width (kept for all source rows); the vertical pass sums, for each
// output row, the rows its weights reach, a whole row at a time. The result
// is divided by its alpha and goes back to sRGB through a table of 2^16 steps.
//
// The weights follow the usual convention for a filter stretched by the
// reduction: output pixel x is centred at (x + 1/2) * in / out in source
// coordinates; a reduction by s widens the kernel s times; samples beyond the
// picture are left out and the remaining weights renormalised.
#include "resample_p.h"

#include "pello.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using pello_filters::Filter;

typedef float quad __attribute__((vector_size(16)));

struct weights {
    std::vector<int> first;    // per output pixel: the first source pixel it reads
    std::vector<int> count;    // and how many
    std::vector<float> w;      // `taps` weights per output pixel
    int taps = 0;
};

weights make_weights(int in, int out, Filter f)
{
    weights r;
    const double scale = static_cast<double>(in) / out;
    const double stretch = std::max(scale, 1.0);
    const double support = pello_filters::support(f) * stretch;
    // No output pixel reads more than the whole line.
    r.taps = static_cast<int>(std::min<double>(std::ceil(support) * 2 + 1, in));
    r.first.resize(static_cast<std::size_t>(out));
    r.count.resize(static_cast<std::size_t>(out));
    r.w.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(r.taps), 0.0f);
    std::vector<double> k(static_cast<std::size_t>(r.taps));
    for (int x = 0; x < out; x++) {
        const double centre = (x + 0.5) * scale;
        int lo = static_cast<int>(centre - support + 0.5);
        int hi = static_cast<int>(centre + support + 0.5);
        lo = std::max(lo, 0);
        hi = std::min(hi, in);
        if (hi - lo > r.taps)
            hi = lo + r.taps;
        double sum = 0;
        const int n = std::max(hi - lo, 0);
        for (int i = 0; i < n; i++) {
            k[static_cast<std::size_t>(i)] = pello_filters::kernel(f, (i + lo - centre + 0.5) / stretch);
            sum += k[static_cast<std::size_t>(i)];
        }
        if (n == 0 || sum == 0.0) {
            // A kernel that misses every sample (a box narrower than a pixel
            // between two centres): take the nearest one.
            lo = std::clamp(static_cast<int>(centre), 0, in - 1);
            r.first[static_cast<std::size_t>(x)] = lo;
            r.count[static_cast<std::size_t>(x)] = 1;
            r.w[static_cast<std::size_t>(x) * static_cast<std::size_t>(r.taps)] = 1.0f;
            continue;
        }
        r.first[static_cast<std::size_t>(x)] = lo;
        r.count[static_cast<std::size_t>(x)] = n;
        for (int i = 0; i < n; i++)
            r.w[static_cast<std::size_t>(x) * static_cast<std::size_t>(r.taps) + static_cast<std::size_t>(i)] =
                static_cast<float>(k[static_cast<std::size_t>(i)] / sum);
    }
    return r;
}

constexpr int srgb_steps = 1 << 16;

const std::vector<std::uint8_t> &srgb_table()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(srgb_steps + 1);
        for (int i = 0; i <= srgb_steps; i++)
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pello_filters::to_srgb(static_cast<double>(i) / srgb_steps));
        return t;
    }();
    return table;
}

inline std::uint8_t to_srgb8(const std::vector<std::uint8_t> &table, float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return table[static_cast<std::size_t>(v * srgb_steps + 0.5f)];
}

}  // namespace

bool pello_resample::rgba(const unsigned char *src, int sw, int sh, unsigned char *dst, int dw, int dh,
                          Filter filter) noexcept
{
    try {
        const weights across = make_weights(sw, dw, filter);
        const weights down = make_weights(sh, dh, filter);
        const auto &lin = pello_filters::linear_table();
        const auto &srgb = srgb_table();
        const std::size_t out_row = static_cast<std::size_t>(dw) * 4;
        // Only the source rows some output row reads are resampled across.
        const int top = down.first.front();
        const int bottom = down.first.back() + down.count.back();
        std::vector<float> mid(out_row * static_cast<std::size_t>(bottom - top));
        std::vector<float> row(static_cast<std::size_t>(sw) * 4);
        for (int y = top; y < bottom; y++) {
            const unsigned char *s = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(sw) * 4;
            for (int x = 0; x < sw; x++) {
                const float a = s[4 * x + 3] * (1.0f / 255.0f);
                float *p = &row[4 * static_cast<std::size_t>(x)];
                p[0] = lin[s[4 * x]] * a;
                p[1] = lin[s[4 * x + 1]] * a;
                p[2] = lin[s[4 * x + 2]] * a;
                p[3] = a;
            }
            float *m = &mid[out_row * static_cast<std::size_t>(y - top)];
            for (int x = 0; x < dw; x++) {
                const float *w = &across.w[static_cast<std::size_t>(x) * static_cast<std::size_t>(across.taps)];
                const float *p = &row[4 * static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)])];
                // The four components of a pixel summed as one vector.
                quad sum = {0, 0, 0, 0};
                for (int i = 0, n = across.count[static_cast<std::size_t>(x)]; i < n; i++) {
                    quad q;
                    std::memcpy(&q, p + 4 * i, sizeof q);
                    sum += w[i] * q;
                }
                std::memcpy(m + 4 * x, &sum, sizeof sum);
            }
        }
        std::vector<float> acc(out_row);
        for (int y = 0; y < dh; y++) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float *w = &down.w[static_cast<std::size_t>(y) * static_cast<std::size_t>(down.taps)];
            const int first = down.first[static_cast<std::size_t>(y)];
            for (int i = 0, n = down.count[static_cast<std::size_t>(y)]; i < n; i++) {
                const float *m = &mid[out_row * static_cast<std::size_t>(first + i - top)];
                const float wi = w[i];
                for (std::size_t j = 0; j < out_row; j++)
                    acc[j] += wi * m[j];
            }
            unsigned char *d = dst + out_row * static_cast<std::size_t>(y);
            for (int x = 0; x < dw; x++) {
                const float a = acc[4 * static_cast<std::size_t>(x) + 3];
                unsigned char *q = d + 4 * x;
                if (!(a >= 0.5f)) {
                    q[0] = q[1] = q[2] = q[3] = 0;
                    continue;
                }
                const float inv = 1.0f / a;
                q[0] = to_srgb8(srgb, acc[4 * static_cast<std::size_t>(x)] * inv);
                q[1] = to_srgb8(srgb, acc[4 * static_cast<std::size_t>(x) + 1] * inv);
                q[2] = to_srgb8(srgb, acc[4 * static_cast<std::size_t>(x) + 2] * inv);
                q[3] = static_cast<unsigned char>(std::min(255.0f, a * 255.0f + 0.5f));
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void pelloFitSize(int w, int h, int fit_w, int fit_h, int *out_w, int *out_h) noexcept
{
    int rw = w, rh = h;
    if (w > 0 && h > 0 && fit_w > 0 && fit_h > 0 && (w > fit_w || h > fit_h)) {
        // The side that binds is fitted exactly; the other keeps the aspect.
        if (static_cast<long long>(w) * fit_h >= static_cast<long long>(h) * fit_w) {
            rw = fit_w;
            rh = static_cast<int>(std::llround(static_cast<double>(h) * fit_w / w));
        } else {
            rh = fit_h;
            rw = static_cast<int>(std::llround(static_cast<double>(w) * fit_h / h));
        }
        rw = std::clamp(rw, 1, fit_w);
        rh = std::clamp(rh, 1, fit_h);
    }
    if (out_w)
        *out_w = rw;
    if (out_h)
        *out_h = rh;
}
