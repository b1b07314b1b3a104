// Colour pictures into palette images.
//
// Counting. Every distinct colour is counted in an open-addressed hash table
// keyed by 0xRRGGBB (and one key above every colour for "fully
// transparent": alpha 0, whatever its RGB; any other alpha counts as
// opaque); each colour gets an id in the order in which it first appears in
// row order.
//
// Few colours. When there are at most `colors` of them (the transparent one
// included) and no palette is given, the palette is those colours in that
// order and every pixel takes its colour's id: the image holds exactly the
// picture.
//
// Choosing a palette. Otherwise `colors` entries are chosen (one fewer when
// the transparent colour needs a slot of its own, which then comes last), in
// two steps:
//
//  1. Wu's splitting quantiser (quantize_wu.cpp) cuts a 32 x 32 x 32
//     histogram of the opaque colours into boxes, each time cutting the box
//     with the largest squared error by the plane that lowers it most, and
//     takes each box's mean. This is a good palette in one pass, but the
//     boxes are rectangular: a box's mean is rarely the entry nearest to all
//     of its colours.
//  2. Eight rounds of k-means (quantize_refine.cpp) over the distinct
//     colours, each weighted by its pixel count: every colour goes to its
//     nearest entry and every entry moves to the mean of its colours, in RGB.
//     This lowers the squared error (what PSNR measures) every round; an
//     entry left empty is moved to the worst-served colour.
//
// Both steps are measured in bench/quantize_methods.cpp on the photos of
// tests/data/photos against the median cut this file used before (PSNR over
// all pixels, 256 colours, mean of the six photos; pngquant --nofs 256 for
// scale):
//
//     METHOD_TABLE
//
// Mapping. Every distinct colour then takes the nearest entry (squared RGB
// distance, the lowest index among equals), found by the pruned search of
// quantize_p.h, and every pixel its colour's entry. With `dither`, pixels
// are mapped one by one with error diffusion instead (quantize_map.cpp).
// With `palette`, the entries are that image's slots in use (its transparent
// slot for fully transparent pixels, when it has one) and the image takes
// that image's palette as it is; nothing is chosen.
//
// Every step is a pure function of the pixels, in a fixed order on one
// thread, so the result is deterministic.
#include "quantize.h"
#include "quantize_p.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

using namespace pello_quantize::detail;

constexpr std::uint32_t transparent_key = 1u << 24;
constexpr std::uint32_t empty_key = 0xFFFFFFFFu;

inline std::uint32_t key_of(const unsigned char *p)
{
    if (p[3] == 0)
        return transparent_key;
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// Colour key -> id, growing as needed.
class colour_table {
public:
    colour_table() { resize(1 << 12); }

    // The id of `key`, adding it (as the next id) when new.
    std::uint32_t id(std::uint32_t key)
    {
        std::size_t i = slot(key);
        if (keys_[i] == key)
            return ids_[i];
        if ((count_ + 1) * 2 > keys_.size()) {
            resize(keys_.size() * 2);
            i = slot(key);
        }
        keys_[i] = key;
        ids_[i] = static_cast<std::uint32_t>(count_);
        order_.push_back(key);
        return static_cast<std::uint32_t>(count_++);
    }

    std::uint32_t find(std::uint32_t key) const { return ids_[slot(key)]; }
    const std::vector<std::uint32_t> &order() const { return order_; }

private:
    std::size_t slot(std::uint32_t key) const
    {
        const std::size_t mask = keys_.size() - 1;
        std::size_t i = (key * 0x9E3779B1u) >> 7 & mask;
        while (keys_[i] != key && keys_[i] != empty_key)
            i = (i + 1) & mask;
        return i;
    }

    void resize(std::size_t size)
    {
        std::vector<std::uint32_t> old_keys(size, empty_key), old_ids(size, 0);
        old_keys.swap(keys_);
        old_ids.swap(ids_);
        for (std::size_t i = 0; i < old_keys.size(); i++)
            if (old_keys[i] != empty_key) {
                const std::size_t j = slot(old_keys[i]);
                keys_[j] = old_keys[i];
                ids_[j] = old_ids[i];
            }
    }

    std::vector<std::uint32_t> keys_, ids_;
    std::vector<std::uint32_t> order_;  // keys by id
    std::size_t count_ = 0;
};

using pello_quantize::detail::channel;
using pello_quantize::detail::colour;

int clamp_slot_value(int v) { return std::clamp(v, 0, 255); }

}  // namespace

bool pello_quantize::detail::to_palette_tuned(const unsigned char *rgba, int w, int h, pelloImage *im,
                                              const Options &options, const tuning &how) noexcept
{
    try {
        const int colors = std::clamp(options.colors, 2, pelloMaxColors);
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        colour_table table;
        std::vector<std::uint64_t> counts;
        bool have_clear = false;
        unsigned char clear_rgb[3] = {0, 0, 0};
        for (std::size_t i = 0; i < n; i++) {
            const std::uint32_t key = key_of(rgba + 4 * i);
            const std::uint32_t id = table.id(key);
            if (id == counts.size())
                counts.push_back(0);
            counts[id]++;
            if (key == transparent_key && !have_clear) {
                have_clear = true;
                std::memcpy(clear_rgb, rgba + 4 * i, 3);
            }
        }
        const std::vector<std::uint32_t> &order = table.order();
        std::vector<unsigned char> index_of(order.size());  // palette slot by colour id
        const pelloImage *given = options.palette;
        bool any_given = false;
        if (given)
            for (int i = 0; i < std::min(given->colorsTotal, pelloMaxColors); i++)
                any_given = any_given || given->open[i] == 0;
        if (!any_given && order.size() <= static_cast<std::size_t>(colors)) {
            for (std::size_t id = 0; id < order.size(); id++) {
                const std::uint32_t key = order[id];
                const int slot = static_cast<int>(id);
                if (key == transparent_key) {
                    im->red[slot] = clear_rgb[0];
                    im->green[slot] = clear_rgb[1];
                    im->blue[slot] = clear_rgb[2];
                    im->transparent = slot;
                } else {
                    im->red[slot] = channel(key, 0);
                    im->green[slot] = channel(key, 1);
                    im->blue[slot] = channel(key, 2);
                }
                index_of[id] = static_cast<unsigned char>(slot);
            }
            im->colorsTotal = static_cast<int>(order.size());
            for (int y = 0; y < h; y++) {
                const unsigned char *row = rgba + 4 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
                for (int x = 0; x < w; x++)
                    im->pixels[x][y] = index_of[table.find(key_of(row + 4 * x))];
            }
            return true;
        }

        // The entries to map to, and the slot each one is.
        std::vector<std::array<int, 3>> palette;
        std::vector<int> slot_of;
        int clear_slot = -1;
        if (any_given) {
            const int total = std::min(given->colorsTotal, pelloMaxColors);
            for (int i = 0; i < total; i++) {
                im->red[i] = given->red[i];
                im->green[i] = given->green[i];
                im->blue[i] = given->blue[i];
                im->open[i] = given->open[i];
            }
            im->colorsTotal = total;
            if (given->transparent >= 0 && given->transparent < total && given->open[given->transparent] == 0)
                clear_slot = given->transparent;
            im->transparent = clear_slot;
            for (int i = 0; i < total; i++)
                if (given->open[i] == 0 && i != clear_slot) {
                    palette.push_back({clamp_slot_value(given->red[i]), clamp_slot_value(given->green[i]),
                                       clamp_slot_value(given->blue[i])});
                    slot_of.push_back(i);
                }
            if (palette.empty()) {  // only the transparent slot: everything takes it
                palette.push_back({clamp_slot_value(given->red[clear_slot]),
                                   clamp_slot_value(given->green[clear_slot]),
                                   clamp_slot_value(given->blue[clear_slot])});
                slot_of.push_back(clear_slot);
            }
        } else {
            std::vector<colour> colours;
            colours.reserve(order.size());
            for (std::size_t id = 0; id < order.size(); id++)
                if (order[id] != transparent_key)
                    colours.push_back({order[id], counts[id]});
            const int wanted = have_clear ? colors - 1 : colors;
            palette = refine(colours, wu_split(colours, wanted, how.histogram_bits), wanted, how);
            const int slots = static_cast<int>(palette.size());
            for (int i = 0; i < slots; i++) {
                im->red[i] = palette[static_cast<std::size_t>(i)][0];
                im->green[i] = palette[static_cast<std::size_t>(i)][1];
                im->blue[i] = palette[static_cast<std::size_t>(i)][2];
                slot_of.push_back(i);
            }
            im->colorsTotal = slots;
            if (have_clear) {
                im->red[slots] = clear_rgb[0];
                im->green[slots] = clear_rgb[1];
                im->blue[slots] = clear_rgb[2];
                im->transparent = slots;
                im->colorsTotal = slots + 1;
                clear_slot = slots;
            }
        }

        if (options.dither) {
            map_dithered(rgba, w, h, palette, slot_of, clear_slot, im->pixels);
            return true;
        }
        std::vector<rgb> entries(palette.size());
        for (std::size_t i = 0; i < palette.size(); i++)
            entries[i] = {double(palette[i][0]), double(palette[i][1]), double(palette[i][2])};
        const nearest search(entries);
        for (std::size_t id = 0; id < order.size(); id++) {
            const std::uint32_t key = order[id];
            if (key == transparent_key && clear_slot >= 0) {
                index_of[id] = static_cast<unsigned char>(clear_slot);
                continue;
            }
            const rgb p = key == transparent_key
                              ? rgb{double(clear_rgb[0]), double(clear_rgb[1]), double(clear_rgb[2])}
                              : rgb{double(channel(key, 0)), double(channel(key, 1)), double(channel(key, 2))};
            index_of[id] = static_cast<unsigned char>(slot_of[static_cast<std::size_t>(search.find(p, search.guess(p)))]);
        }
        for (int y = 0; y < h; y++) {
            const unsigned char *row = rgba + 4 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            for (int x = 0; x < w; x++)
                im->pixels[x][y] = index_of[table.find(key_of(row + 4 * x))];
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool pello_quantize::to_palette(const unsigned char *rgba, int w, int h, pelloImage *im,
                                const Options &options) noexcept
{
    return detail::to_palette_tuned(rgba, w, h, im, options, detail::tuning{});
}

bool pello_quantize::to_palette(const unsigned char *rgba, int w, int h, pelloImage *im) noexcept
{
    return to_palette(rgba, w, h, im, Options{});
}
