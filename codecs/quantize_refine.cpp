// k-means refinement of a palette (Lloyd's iteration over the distinct
// colours, each weighted by its pixel count).
//
// A round gives every colour the entry nearest to it (squared RGB distance,
// starting the search from the entry it had: at first its Wu box's, see
// quantize_p.h) and moves every entry to the mean of its colours: each round
// can only lower the total squared error, which is what PSNR measures. With
// `oklab` the means are taken in Oklab (a perceptual space) and converted
// back, which moves the entries toward what the eye averages rather than
// what the error counts (measured: no better in PSNR, and slower).
//
// Most colours keep their entry from one round to the next, so each keeps a
// lower bound on its distance to every other entry (Hamerly's test): while
// its own entry is no farther than that, its search is skipped. When the
// entries move, the bounds drop by the largest move among all but the six
// entries that moved most, and those six are measured instead.
//
// The entries left with no colours, and those still missing when the split
// gave fewer than `wanted`, are given the colours that are worst served
// (largest count x squared distance, the first among equals), one each.
#include "quantize_p.h"

#include <cstddef>

namespace pello_quantize::detail {

namespace {

double to_linear(double v)
{
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double from_linear(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

rgb to_oklab(const rgb &c)
{
    const double r = to_linear(c[0]), g = to_linear(c[1]), b = to_linear(c[2]);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

rgb from_oklab(const rgb &c)
{
    const double l = c[0] + 0.3963377774 * c[1] + 0.2158037573 * c[2];
    const double m = c[0] - 0.1055613458 * c[1] - 0.0638541728 * c[2];
    const double s = c[0] - 0.0894841775 * c[1] - 1.2914855480 * c[2];
    const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
    return {from_linear(4.0767416621 * l3 - 3.3077085827 * m3 + 0.2309667641 * s3),
            from_linear(-1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3),
            from_linear(-0.0041960771 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3)};
}

}  // namespace

std::vector<std::array<int, 3>> refine(const std::vector<colour> &colours, std::vector<rgb> entries, int wanted,
                                       const tuning &how, std::vector<int> &owner_of)
{
    const int rounds = how.rounds;
    const bool oklab = how.oklab;
    std::vector<rgb> points;
    std::vector<double> weights;
    points.reserve(colours.size());
    weights.reserve(colours.size());
    for (const colour &c : colours) {
        points.push_back({double(channel(c.key, 0)), double(channel(c.key, 1)), double(channel(c.key, 2))});
        weights.push_back(static_cast<double>(c.count));
    }
    const std::size_t n = points.size();
    std::vector<rgb> lab;
    if (oklab && rounds > 0) {
        lab.resize(n);
        for (std::size_t i = 0; i < n; i++)
            lab[i] = to_oklab(points[i]);
    }
    std::vector<int> &owner = owner_of;
    // Each colour's lower bound on its distance to every entry but its own
    // (Hamerly's test, see above).
    constexpr std::size_t movers_kept = 6;
    std::vector<double> others(n, -1);
    std::vector<rgb> before;
    std::vector<std::size_t> movers;
    for (int round = 0; round < rounds && !entries.empty(); round++) {
        const nearest search(entries, false);
        const std::size_t k = entries.size();
        double moved = 0;  // the largest move but the movers'
        movers.clear();
        if (round > 0) {
            std::vector<std::pair<double, std::size_t>> drift(k);
            for (std::size_t e = 0; e < k; e++)
                drift[e] = {e < before.size() ? std::sqrt(distance2(before[e], entries[e])) : HUGE_VAL, e};
            const std::size_t top = std::min(movers_kept, k);
            const auto farther = [](const auto &a, const auto &b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            };
            const auto cut = drift.begin() + static_cast<std::ptrdiff_t>(top);
            std::partial_sort(drift.begin(), cut, drift.end(), farther);
            for (std::size_t t = 0; t < top; t++)
                movers.push_back(drift[t].second);
            moved = top < k ? std::max_element(cut, drift.end())->first : 0;
        }
        before = entries;
        std::vector<rgb> sum(k, rgb{0, 0, 0});
        std::vector<double> weight(k, 0);
        std::vector<double> cost(n);
        for (std::size_t i = 0; i < n; i++) {
            int e = owner[i];
            double d2 = distance2(points[i], entries[static_cast<std::size_t>(e)]);
            double bound = others[i] - moved;
            if (bound > 0 && d2 <= bound * bound) {
                double near2 = bound * bound;
                for (const std::size_t m : movers)
                    if (static_cast<int>(m) != e)
                        near2 = std::min(near2, distance2(points[i], entries[m]));
                bound = std::sqrt(near2);
            }
            if (bound > 0 && d2 <= bound * bound) {
                others[i] = bound;
            } else {
                e = search.find(points[i], e, d2, d2, &others[i]);
                owner[i] = e;
            }
            cost[i] = weights[i] * d2;
            const double w = weights[i];
            const rgb &p = oklab ? lab[i] : points[i];
            rgb &s = sum[static_cast<std::size_t>(e)];
            s[0] += w * p[0];
            s[1] += w * p[1];
            s[2] += w * p[2];
            weight[static_cast<std::size_t>(e)] += w;
        }
        std::vector<std::size_t> empty;
        for (std::size_t e = 0; e < k; e++) {
            if (weight[e] > 0) {
                const rgb m{sum[e][0] / weight[e], sum[e][1] / weight[e], sum[e][2] / weight[e]};
                entries[e] = oklab ? from_oklab(m) : m;
            } else {
                empty.push_back(e);
            }
        }
        // The empty entries, then the missing ones, take the worst-served
        // points (largest cost, the first among equals), at most one each.
        const std::size_t missing = static_cast<std::size_t>(std::max(0, wanted - static_cast<int>(k)));
        const std::size_t refill = std::min(empty.size() + missing, n);
        if (refill == 0)
            continue;
        std::vector<std::size_t> worst(n);
        std::iota(worst.begin(), worst.end(), std::size_t(0));
        const auto worse = [&](std::size_t a, std::size_t b) { return cost[a] != cost[b] ? cost[a] > cost[b] : a < b; };
        std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(refill), worst.end(), worse);
        for (std::size_t r = 0; r < refill && cost[worst[r]] > 0; r++) {
            if (r < empty.size())
                entries[empty[r]] = points[worst[r]];
            else
                entries.push_back(points[worst[r]]);
        }
    }
    std::vector<std::array<int, 3>> out;
    out.reserve(entries.size());
    for (const rgb &e : entries) {
        std::array<int, 3> v{};
        for (int c = 0; c < 3; c++)
            v[static_cast<std::size_t>(c)] = static_cast<int>(std::lround(std::clamp(e[c], 0.0, 255.0)));
        out.push_back(v);
    }
    return out;
}

void reach_the_extremes(const std::vector<colour> &colours, std::vector<std::array<int, 3>> &palette)
{
    if (colours.empty() || palette.size() < 2)
        return;
    // The six channel directions, then the eight corners of the cube.
    static constexpr int directions[14][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},   {0, -1, 0},  {0, 0, 1},
                                              {0, 0, -1}, {1, 1, 1},  {-1, -1, -1}, {1, 1, -1}, {-1, -1, 1},
                                              {1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}, {1, -1, -1}};
    std::vector<bool> moved(palette.size(), false);
    for (const auto &d : directions) {
        // The colour farthest that way (the first among equals).
        std::size_t far = 0;
        long far_at = 0;
        for (std::size_t i = 0; i < colours.size(); i++) {
            const std::uint32_t k = colours[i].key;
            const long at = long(d[0]) * channel(k, 0) + long(d[1]) * channel(k, 1) + long(d[2]) * channel(k, 2);
            if (i == 0 || at > far_at) {
                far = i;
                far_at = at;
            }
        }
        const std::uint32_t k = colours[far].key;
        const std::array<int, 3> c{channel(k, 0), channel(k, 1), channel(k, 2)};
        std::size_t best = 0;
        long best_d2 = -1;
        for (std::size_t e = 0; e < palette.size(); e++) {
            long d2 = 0;
            for (std::size_t j = 0; j < 3; j++)
                d2 += long(palette[e][j] - c[j]) * (palette[e][j] - c[j]);
            if (best_d2 < 0 || d2 < best_d2) {
                best = e;
                best_d2 = d2;
            }
        }
        if (!moved[best]) {
            palette[best] = c;
            moved[best] = true;
        }
    }
}

}  // namespace pello_quantize::detail
