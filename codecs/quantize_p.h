// The quantiser's parts (quantize.cpp explains how they fit together):
// Wu's splitting (quantize_wu.cpp), the k-means refinement
// (quantize_refine.cpp), the nearest-entry search (below) and the mapping of
// pixels with or without error diffusion (quantize_map.cpp).
#ifndef PELLO_CODECS_QUANTIZE_P_H
#define PELLO_CODECS_QUANTIZE_P_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "quantize.h"

namespace pello_quantize::detail {

using rgb = std::array<double, 3>;

// One distinct opaque colour of the picture and how many pixels have it.
struct colour {
    std::uint32_t key;  // 0xRRGGBB
    std::uint64_t count;
};

inline int channel(std::uint32_t key, int c) { return static_cast<int>(key >> (16 - 8 * c) & 255); }

inline double distance2(const rgb &a, const rgb &b)
{
    const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// How the palette is chosen; the defaults are what to_palette uses, the
// others are there so that bench/quantize.py can measure them.
struct tuning {
    int histogram_bits = 6;  // Wu's histogram: this many bits a channel
    int rounds = 3;          // k-means rounds after the split (0: Wu alone)
    bool oklab = false;      // k-means means taken in Oklab instead of RGB
};

// to_palette, choosing the palette as `how` says.
bool to_palette_tuned(const unsigned char *rgba, int w, int h, pelloImage *im, const Options &options,
                      const tuning &how) noexcept;

// Wu's variance-minimising split of the colours into at most `wanted`
// boxes; each box's pixel-weighted mean colour, in the order the boxes were
// made. Fewer when there are fewer histogram cells with pixels. box_of
// gets each colour's box.
std::vector<rgb> wu_split(const std::vector<colour> &colours, int wanted, int histogram_bits,
                          std::vector<int> &box_of);

// Moves the entries to the means of the colours nearest to them, `rounds`
// times, refilling empty or missing entries (up to `wanted`) with the colour
// that is worst served; returns the entries rounded to 8 bits. owner_of
// holds an entry near each colour (its box) and gets the entry it had in
// the last round.
std::vector<std::array<int, 3>> refine(const std::vector<colour> &colours, std::vector<rgb> entries, int wanted,
                                       const tuning &how, std::vector<int> &owner_of);

// For error diffusion: moves the entry nearest to each of the picture's
// extreme colours (farthest along each channel, both ways, and toward each
// corner of the cube) onto that colour, one colour an entry, so that every
// colour of the picture lies within the palette's reach and the error can
// be paid back (see quantize_map.cpp).
void reach_the_extremes(const std::vector<colour> &colours, std::vector<std::array<int, 3>> &palette);

// Writes every pixel's slot into `columns` (pixels[x][y]): entry k of
// `palette` is slot slot_of[k]; fully transparent pixels take clear_slot
// (when it is not negative; otherwise they are mapped by their colour).
// Each pixel's search starts from entry_of[ids[pixel]], the entry nearest
// to its own colour.
void map_dithered(const unsigned char *rgba, int w, int h, const std::vector<std::array<int, 3>> &palette,
                  const std::vector<int> &slot_of, int clear_slot, const std::vector<std::uint32_t> &ids,
                  const std::vector<int> &entry_of, unsigned char **columns);

// The nearest of a fixed set of entries to any point, by squared RGB
// distance, the lowest index among equals: the same entry a search of every
// entry would find, but starting from a guess and looking only at the
// entries that could beat it. Each entry keeps the others sorted by their
// distance from it; from the guess g with distance r to the point, no entry
// farther than r + (best distance so far) from g can win (triangle
// inequality), so the walk down g's list stops there; a walk that reaches
// the end of the list looks at every entry.
class nearest {
public:
    // `guesses`: also make the grid that guess() reads.
    explicit nearest(const std::vector<rgb> &entries, bool guesses = true)
        : entries_(entries), n_(static_cast<int>(entries.size()))
    {
        const std::size_t n = static_cast<std::size_t>(n_);
        listed_ = std::min(n, max_listed);
        const std::size_t m = listed_;
        order_.resize(n * m);
        gap_.resize(n * m);
        // Each list sorted as 64-bit keys: the squared distance's float
        // bits (which order as the distances do, none being negative) over
        // the index.
        std::vector<std::uint64_t> keys(n);
        for (std::size_t i = 0; i < n; i++) {
            for (std::size_t j = 0; j < n; j++) {
                const float d2 = static_cast<float>(distance2(entries[i], entries[j]));
                std::uint32_t bits;
                std::memcpy(&bits, &d2, sizeof bits);
                keys[j] = static_cast<std::uint64_t>(bits) << 32 | j;
            }
            if (m < n)
                std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(m), keys.end());
            std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(m));
            for (std::size_t k = 0; k < m; k++) {
                const std::uint32_t bits = static_cast<std::uint32_t>(keys[k] >> 32);
                float d2;
                std::memcpy(&d2, &bits, sizeof d2);
                order_[i * m + k] = static_cast<int>(keys[k] & 0xFFFFFFFFu);
                gap_[i * m + k] = std::sqrt(d2);
            }
        }
        if (!guesses || n_ == 0)
            return;
        // A first guess for every cell of a 16 x 16 x 16 grid: the entry
        // nearest to the cell's centre, each search starting from the
        // neighbour's answer.
        grid_.resize(16 * 16 * 16);
        int last = 0;
        for (std::size_t cell = 0; cell < grid_.size(); cell++) {
            const rgb centre{double(cell >> 8) * 17, double(cell >> 4 & 15) * 17, double(cell & 15) * 17};
            last = find(centre, last);
            grid_[cell] = last;
        }
    }

    // A good entry to start a search for p from.
    int guess(const rgb &p) const
    {
        const auto bin = [](double v) { return static_cast<std::size_t>(std::clamp(v, 0.0, 255.0) + 8.5) / 17; };
        return grid_[bin(p[0]) << 8 | bin(p[1]) << 4 | bin(p[2])];
    }

    int size() const { return n_; }

    // The nearest entry to p, starting from entry `guess` (any valid index).
    // With `others`, also a lower bound on p's distance (not squared) to
    // every other entry.
    int find(const rgb &p, int guess, double *others = nullptr) const
    {
        double d2;
        return find(p, guess, distance2(p, entries_[static_cast<std::size_t>(guess)]), d2, others);
    }

    // The same, given r2 = p's squared distance to the guess; d2 gets the
    // squared distance to the entry found.
    int find(const rgb &p, int guess, double r2, double &d2_found, double *others, int restarts = 2) const
    {
        const double r = std::sqrt(r2);
        int best = guess;
        double best_d2 = r2, second_d2 = HUGE_VAL, reach = 2 * r;
        const std::size_t row = static_cast<std::size_t>(guess) * listed_;
        for (std::size_t k = 1; k < listed_; k++) {
            // A small margin keeps exact ties in reach despite the gaps'
            // float rounding.
            if (gap_[row + k] > reach * (1 + 1e-6) + 1e-6) {
                if (others)  // every entry not looked at is at least this far
                    *others = std::min(std::sqrt(second_d2), static_cast<double>(gap_[row + k]) * (1 - 1e-6) - r);
                d2_found = best_d2;
                return best;
            }
            const int j = order_[row + k];
            const double d2 = distance2(p, entries_[static_cast<std::size_t>(j)]);
            if (d2 < best_d2 || (d2 == best_d2 && j < best)) {
                second_d2 = best_d2;
                best = j;
                best_d2 = d2;
                reach = r + std::sqrt(d2);
            } else {
                second_d2 = std::min(second_d2, d2);
            }
        }
        if (listed_ < static_cast<std::size_t>(n_)) {
            // Past the end of the list: when the walk found a better entry,
            // walk again from that one (its list reaches farther around
            // p); otherwise look at every entry.
            if (best != guess && restarts > 0)
                return find(p, best, best_d2, d2_found, others, restarts - 1);
            second_d2 = HUGE_VAL;
            for (int j = 0; j < n_; j++) {
                const double d2 = distance2(p, entries_[static_cast<std::size_t>(j)]);
                if (d2 < best_d2 || (d2 == best_d2 && j < best)) {
                    best = j;
                    best_d2 = d2;
                }
            }
            if (others)
                for (int j = 0; j < n_; j++)
                    if (j != best)
                        second_d2 = std::min(second_d2, distance2(p, entries_[static_cast<std::size_t>(j)]));
        }
        if (others)
            *others = std::sqrt(second_d2);
        d2_found = best_d2;
        return best;
    }

private:
    const std::vector<rgb> &entries_;
    static constexpr std::size_t max_listed = 32;
    int n_;
    std::size_t listed_;        // entries in each list: the nearest ones
    std::vector<int> order_;     // per entry, all entries nearest first
    std::vector<float> gap_;     // their distances from it
    std::vector<int> grid_;      // first guesses, see guess()
};

}  // namespace pello_quantize::detail

#endif
