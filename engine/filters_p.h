// filters_p.h - what resampling in linear light shares: sRGB components to
// linear light and back, and the filter kernels that resampled pictures and
// thumbnails are made with. Private to the engine and codecs.
//
// A kernel k(x) weighs a source sample at distance x (in source pixels at the
// output's scale) from the point sampled; it is zero beyond its support. Box,
// triangle and Lanczos 3 are the filters `resampled` offers by name; nearest
// is no kernel at all (the scaled copy's rule).
#ifndef PELLO_ENGINE_FILTERS_P_H
#define PELLO_ENGINE_FILTERS_P_H

#include <array>
#include <cmath>
#include <cstdint>

namespace pello_filters {

enum class Filter { nearest, box, triangle, lanczos3 };

// Half-width of the kernel's support, in source pixels at scale 1.
constexpr double support(Filter f) noexcept
{
    switch (f) {
    case Filter::box: return 0.5;
    case Filter::triangle: return 1.0;
    case Filter::lanczos3: return 3.0;
    case Filter::nearest: break;
    }
    return 0.0;
}

inline double sinc(double x) noexcept
{
    if (x == 0.0)
        return 1.0;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

inline double kernel(Filter f, double x) noexcept
{
    const double ax = std::fabs(x);
    switch (f) {
    case Filter::box: return ax < 0.5 || x == -0.5 ? 1.0 : 0.0;  // [-1/2, 1/2)
    case Filter::triangle: return ax < 1.0 ? 1.0 - ax : 0.0;
    case Filter::lanczos3: return ax < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    case Filter::nearest: break;
    }
    return 0.0;
}

// An 8-bit sRGB component in linear light, 0..1.
inline double to_linear_exact(int c) noexcept
{
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The 256 components' linear values, made once.
inline const std::array<float, 256> &linear_table() noexcept
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; i++)
            t[i] = static_cast<float>(to_linear_exact(i));
        return t;
    }();
    return table;
}

inline float to_linear(int c) noexcept { return linear_table()[static_cast<std::uint8_t>(c)]; }

// Linear light 0..1 (clamped) to the nearest 8-bit sRGB component.
inline int to_srgb(double v) noexcept
{
    if (!(v > 0.0))
        return 0;
    if (v >= 1.0)
        return 255;
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<int>(s * 255.0 + 0.5);
}

}  // namespace pello_filters

#endif
