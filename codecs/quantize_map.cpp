// Pixels onto palette entries with error diffusion (Floyd and Steinberg,
// 1976, in serpentine order).
//
// Rows are visited top to bottom, even rows left to right and odd rows right
// to left (so the error does not drift one way). Each pixel's colour, in
// linear light, plus the error brought to it is clamped to the displayable
// range; the nearest entry to that (in sRGB, the palette's own measure) is
// the pixel's (nearest to the centre of the 4 x 4 x 4 cell of sRGB colours
// that holds it, each cell's found once and kept: the diffusion makes up
// for the difference), and what it misses by, in linear light, goes on: 7/16 to the
// next pixel of the row, 3/16, 5/16 and 1/16 to the three below it (behind,
// under, ahead). Diffusing in linear light keeps the light a patch gives off
// what the picture's is, which is what a viewer sees from a step away;
// diffusing sRGB values would darken mid-tones. Clamping keeps the error
// bounded where the picture is brighter or darker than any entry. Fully
// transparent pixels take `clear_slot` and neither take nor pass on error.
#include "quantize_p.h"

#include <cstddef>

namespace pello_quantize::detail {

namespace {

constexpr int linear_steps = 4096;

struct light {
    float to_linear[256];
    float to_srgb[linear_steps + 1];  // sRGB value (0-255) at linear i / linear_steps

    light()
    {
        for (int i = 0; i < 256; i++) {
            const double v = i / 255.0;
            to_linear[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        for (int i = 0; i <= linear_steps; i++) {
            const double v = static_cast<double>(i) / linear_steps;
            to_srgb[i] =
                static_cast<float>(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055));
        }
    }

    double srgb(float linear) const
    {
        const float at = linear * linear_steps;
        const int i = std::min(static_cast<int>(at), linear_steps - 1);
        const float f = at - static_cast<float>(i);
        return to_srgb[i] + f * (to_srgb[i + 1] - to_srgb[i]);
    }
};

}  // namespace

void map_dithered(const unsigned char *rgba, int w, int h, const std::vector<std::array<int, 3>> &palette,
                  const std::vector<int> &slot_of, int clear_slot, const std::vector<std::uint32_t> &ids,
                  const std::vector<int> &entry_of, unsigned char **columns)
{
    static const light lut;
    std::vector<rgb> entries(palette.size());
    std::vector<std::array<float, 3>> entry_linear(palette.size());
    for (std::size_t i = 0; i < palette.size(); i++)
        for (int c = 0; c < 3; c++) {
            entries[i][c] = palette[i][static_cast<std::size_t>(c)];
            entry_linear[i][static_cast<std::size_t>(c)] = lut.to_linear[palette[i][static_cast<std::size_t>(c)]];
        }
    // Targets are kept within the entries' range on each channel: error
    // that no entry can pay back is dropped instead of piling up.
    float low[3] = {1, 1, 1}, high[3] = {0, 0, 0};
    for (const auto &e : entry_linear)
        for (int c = 0; c < 3; c++) {
            low[c] = std::min(low[c], e[static_cast<std::size_t>(c)]);
            high[c] = std::max(high[c], e[static_cast<std::size_t>(c)]);
        }
    const nearest search(entries, false);
    // Entries by 6-bit cell of the sRGB colour, found as needed: -1 until
    // then.
    std::vector<std::int16_t> cache(std::size_t(1) << 18, -1);
    // Error rows with one spare cell at each end.
    const std::size_t width = static_cast<std::size_t>(w) + 2;
    std::vector<float> here(3 * width, 0), below(3 * width, 0);
    for (int y = 0; y < h; y++) {
        const unsigned char *row = rgba + 4 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        const bool forward = (y & 1) == 0;
        const int step = forward ? 1 : -1;
        for (int i = 0; i < w; i++) {
            const int x = forward ? i : w - 1 - i;
            const unsigned char *p = row + 4 * x;
            float *e = &here[3 * static_cast<std::size_t>(x + 1)];
            if (p[3] == 0 && clear_slot >= 0) {
                columns[x][y] = static_cast<unsigned char>(clear_slot);
                continue;
            }
            float target[3];
            rgb seen;
            for (int c = 0; c < 3; c++) {
                target[c] = std::clamp(lut.to_linear[p[c]] + e[c], low[c], high[c]);
                seen[static_cast<std::size_t>(c)] = lut.srgb(target[c]);
            }
            // The entry for the cell of the cache that `seen` falls in.
            const auto cell_of = [](double v) { return std::min(static_cast<unsigned>(v + 0.5), 255u) >> 2; };
            const std::size_t cell = cell_of(seen[0]) << 12 | cell_of(seen[1]) << 6 | cell_of(seen[2]);
            int k = cache[cell];
            if (k < 0) {
                const rgb centre{double(cell >> 12) * 4 + 1.5, double(cell >> 6 & 63) * 4 + 1.5,
                                 double(cell & 63) * 4 + 1.5};
                k = search.find(centre, entry_of[ids[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                                     static_cast<std::size_t>(x)]]);
                cache[cell] = static_cast<std::int16_t>(k);
            }
            columns[x][y] = static_cast<unsigned char>(slot_of[static_cast<std::size_t>(k)]);
            float *ahead = e + 3 * step;
            float *under = &below[3 * static_cast<std::size_t>(x + 1)];
            for (int c = 0; c < 3; c++) {
                const float miss = target[c] - entry_linear[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
                ahead[c] += miss * (7.0f / 16);
                under[c - 3 * step] += miss * (3.0f / 16);
                under[c] += miss * (5.0f / 16);
                under[c + 3 * step] += miss * (1.0f / 16);
            }
        }
        here.swap(below);
        std::fill(below.begin(), below.end(), 0.0f);
    }
}

}  // namespace pello_quantize::detail
