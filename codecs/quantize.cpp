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
//  1. Wu's splitting quantiser (quantize_wu.cpp) cuts a 64 x 64 x 64
//     histogram of the opaque colours into boxes, each time cutting the box
//     with the largest squared error by the plane that lowers it most, and
//     takes each box's mean. This is a good palette in one pass, but the
//     boxes are rectangular: a box's mean is rarely the entry nearest to all
//     of its colours.
//  2. Three rounds of k-means (quantize_refine.cpp) over the distinct
//     colours, each weighted by its pixel count: every colour goes to its
//     nearest entry and every entry moves to the mean of its colours, in RGB.
//     This lowers the squared error (what PSNR measures) every round; an
//     entry left empty, or missing when the split made too few boxes, is
//     moved to the worst-served colour.
//
// Measured on the six photos of tests/data/photos (bench/quantize.sh: PSNR
// over all pixels, 256 colours, no dithering; the differences are from
// pngquant --nofs 256, mean 41.01 dB; time of the reduction alone, one
// thread, mean of the photos of 0.1 to 0.3 megapixels):
//
//     method                           mean PSNR  mean diff  worst diff  ms
//     median cut (this file before)    38.28 dB   -2.73 dB   -3.85 dB    19.4
//     Pillow's quantize (median cut)   38.02 dB   -2.98 dB   -4.74 dB
//     Wu alone, 32^3 histogram         40.50 dB   -0.51 dB   -1.33 dB     5.5
//     Wu alone, 64^3 histogram         40.86 dB   -0.14 dB   -0.26 dB     4.4
//     Wu 32^3 + 8 k-means rounds       41.23 dB   +0.22 dB   -0.07 dB    18.0
//     Wu 64^3 + 1 round                41.09 dB   +0.08 dB   -0.01 dB     6.2
//     Wu 64^3 + 2 rounds               41.17 dB   +0.17 dB   +0.06 dB     7.8
//     Wu 64^3 + 3 rounds (chosen)      41.22 dB   +0.21 dB   +0.10 dB     9.4
//     Wu 64^3 + 4 rounds               41.25 dB   +0.25 dB   +0.13 dB    11.0
//     Wu 64^3 + 8 rounds               41.32 dB   +0.31 dB   +0.20 dB    17.2
//     Wu 64^3 + 3 rounds, Oklab means  41.22 dB   +0.21 dB   +0.10 dB    12.2
//     Wu 64^3 + 8 rounds, Oklab means  41.31 dB   +0.31 dB   +0.19 dB    20.0
//
// The finer histogram gives Wu's boxes a better start than more rounds do;
// three rounds take most of what k-means gives for a third of eight rounds'
// time. Means taken in Oklab score the same PSNR (the error is counted in
// RGB) and cost the conversions, so the means are RGB's. pngquant itself
// (PNG in and out) took 62 to 122 ms a photo on one thread, and at best 48
// to 96 ms on all of its threads on a quiet machine: the reduction here is 6
// to 11 times quicker.
//
// Mapping. Every distinct colour then takes the nearest entry (squared RGB
// distance, the lowest index among equals), found by the pruned search of
// quantize_p.h, and every pixel its colour's entry. With `dither`, the
// entries nearest to the picture's extreme colours are first moved onto
// them (so that every colour can be made up), and pixels are mapped one by
// one with error diffusion (quantize_map.cpp). With `palette`, the entries
// are that image's slots in use (its transparent slot for fully transparent
// pixels, when it has one; without one they are mapped by their colour) and
// the image takes that image's palette as it is; nothing is chosen.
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

inline std::uint32_t key_of(const unsigned char *p)
{
    if (p[3] == 0)
        return transparent_key;
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// Colour key -> id, growing as needed. A slot holds the key over the id, so
// a look-up touches one cache line.
class colour_table {
public:
    // Room for about `expected` colours before the table first grows.
    explicit colour_table(std::size_t expected)
    {
        std::size_t size = 1 << 12;
        while (size < 2 * expected && size < (std::size_t(1) << 19))
            size *= 2;
        resize(size);
    }

    // The id of `key`, adding it (as the next id) when new.
    std::uint32_t id(std::uint32_t key)
    {
        std::size_t i = slot(key);
        if (slots_[i] != empty_slot)
            return static_cast<std::uint32_t>(slots_[i]);
        if ((order_.size() + 1) * 2 > slots_.size()) {
            resize(slots_.size() * 2);
            i = slot(key);
        }
        const auto id = static_cast<std::uint32_t>(order_.size());
        slots_[i] = static_cast<std::uint64_t>(key) << 32 | id;
        order_.push_back(key);
        return id;
    }

    const std::vector<std::uint32_t> &order() const { return order_; }

private:
    static constexpr std::uint64_t empty_slot = ~std::uint64_t(0);

    std::size_t slot(std::uint32_t key) const
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = (key * 0x9E3779B1u) >> 7 & mask;
        while (slots_[i] != empty_slot && static_cast<std::uint32_t>(slots_[i] >> 32) != key)
            i = (i + 1) & mask;
        return i;
    }

    void resize(std::size_t size)
    {
        std::vector<std::uint64_t> old(size, empty_slot);
        old.swap(slots_);
        for (const std::uint64_t v : old)
            if (v != empty_slot)
                slots_[slot(static_cast<std::uint32_t>(v >> 32))] = v;
    }

    std::vector<std::uint64_t> slots_;
    std::vector<std::uint32_t> order_;  // keys by id
};

using pello_quantize::detail::channel;
using pello_quantize::detail::colour;

int clamp_slot_value(int v) { return std::clamp(v, 0, 255); }

// The picture's colours: each pixel's colour id, each id's pixel count, and
// the RGB of the first fully transparent pixel (when there is one).
struct counted_colours {
    colour_table table;
    std::vector<std::uint64_t> counts;
    std::vector<std::uint32_t> ids;  // each pixel's colour id
    bool have_clear = false;
    unsigned char clear_rgb[3] = {0, 0, 0};

    // A small photo has about one distinct colour in three or four pixels;
    // a large one fewer (the table starts at no more than 4 MB).
    explicit counted_colours(std::size_t n) : table(n / 3), ids(n) {}
    const std::vector<std::uint32_t> &order() const { return table.order(); }
};

void count_colours(const unsigned char *rgba, std::size_t n, counted_colours &c)
{
    std::uint32_t last_key = ~std::uint32_t(0), last_id = 0;  // runs of one colour skip the table
    for (std::size_t i = 0; i < n; i++) {
        const std::uint32_t key = key_of(rgba + 4 * i);
        const std::uint32_t id = key == last_key ? last_id : c.table.id(key);
        last_key = key;
        last_id = id;
        c.ids[i] = id;
        if (id == c.counts.size())
            c.counts.push_back(0);
        c.counts[id]++;
        if (key == transparent_key && !c.have_clear) {
            c.have_clear = true;
            std::memcpy(c.clear_rgb, rgba + 4 * i, 3);
        }
    }
}

// Whether the given palette has a slot in use.
bool has_open_slot(const pelloImage *given)
{
    if (!given)
        return false;
    for (int i = 0; i < std::min(given->colorsTotal, pelloMaxColors); i++)
        if (given->open[i] == 0)
            return true;
    return false;
}

// Every pixel takes its colour's slot.
void map_by_ids(const std::vector<std::uint32_t> &ids, const std::vector<unsigned char> &index_of, int w, int h,
                pelloImage *im)
{
    for (int y = 0; y < h; y++) {
        const std::uint32_t *ids_row = &ids[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)];
        for (int x = 0; x < w; x++)
            im->pixels[x][y] = index_of[ids_row[x]];
    }
}

// Few colours: the palette is the colours in the order they first appear.
void keep_exact_colours(const counted_colours &c, int w, int h, pelloImage *im)
{
    const std::vector<std::uint32_t> &order = c.order();
    std::vector<unsigned char> index_of(order.size());
    for (std::size_t id = 0; id < order.size(); id++) {
        const std::uint32_t key = order[id];
        const int slot = static_cast<int>(id);
        if (key == transparent_key) {
            im->red[slot] = c.clear_rgb[0];
            im->green[slot] = c.clear_rgb[1];
            im->blue[slot] = c.clear_rgb[2];
            im->transparent = slot;
        } else {
            im->red[slot] = channel(key, 0);
            im->green[slot] = channel(key, 1);
            im->blue[slot] = channel(key, 2);
        }
        index_of[id] = static_cast<unsigned char>(slot);
    }
    im->colorsTotal = static_cast<int>(order.size());
    map_by_ids(c.ids, index_of, w, h, im);
}

// The entries to map to, and the slot each one is.
struct entries_to_map {
    std::vector<std::array<int, 3>> palette;
    std::vector<int> slot_of;
    std::vector<int> owner_of;  // by colour id: an entry near it, to start the search from
    int clear_slot = -1;
};

// A palette given: the image takes it as it is; its slots in use are the
// entries.
entries_to_map take_given_palette(const pelloImage *given, pelloImage *im)
{
    entries_to_map e;
    const int total = std::min(given->colorsTotal, pelloMaxColors);
    for (int i = 0; i < total; i++) {
        im->red[i] = given->red[i];
        im->green[i] = given->green[i];
        im->blue[i] = given->blue[i];
        im->open[i] = given->open[i];
    }
    im->colorsTotal = total;
    if (given->transparent >= 0 && given->transparent < total && given->open[given->transparent] == 0)
        e.clear_slot = given->transparent;
    // The palette as it is, a freed transparent slot too; only a
    // slot in use takes pixels.
    im->transparent = given->transparent >= 0 && given->transparent < total ? given->transparent : -1;
    for (int i = 0; i < total; i++)
        if (given->open[i] == 0 && i != e.clear_slot) {
            e.palette.push_back({clamp_slot_value(given->red[i]), clamp_slot_value(given->green[i]),
                                 clamp_slot_value(given->blue[i])});
            e.slot_of.push_back(i);
        }
    if (e.palette.empty()) {  // only the transparent slot: everything takes it
        e.palette.push_back({clamp_slot_value(given->red[e.clear_slot]),
                             clamp_slot_value(given->green[e.clear_slot]),
                             clamp_slot_value(given->blue[e.clear_slot])});
        e.slot_of.push_back(e.clear_slot);
    }
    return e;
}

// No palette given: Wu's split, then k-means; the transparent colour, when
// there is one, takes the slot after the chosen entries.
entries_to_map choose_palette(const counted_colours &c, int colors, bool dither, const tuning &how, pelloImage *im)
{
    entries_to_map e;
    const std::vector<std::uint32_t> &order = c.order();
    std::vector<colour> colours;
    colours.reserve(order.size());
    for (std::size_t id = 0; id < order.size(); id++)
        if (order[id] != transparent_key)
            colours.push_back({order[id], c.counts[id]});
    const int wanted = c.have_clear ? colors - 1 : colors;
    std::vector<rgb> means = wu_split(colours, wanted, how.histogram_bits, e.owner_of);
    e.palette = refine(colours, std::move(means), wanted, how, e.owner_of);
    if (dither)
        reach_the_extremes(colours, e.palette);
    // owner_of is by opaque colour; make it by colour id.
    std::vector<int> by_id(order.size(), 0);
    std::size_t next = 0;
    for (std::size_t id = 0; id < order.size(); id++)
        if (order[id] != transparent_key)
            by_id[id] = e.owner_of[next++];
    e.owner_of.swap(by_id);
    const int slots = static_cast<int>(e.palette.size());
    for (int i = 0; i < slots; i++) {
        im->red[i] = e.palette[static_cast<std::size_t>(i)][0];
        im->green[i] = e.palette[static_cast<std::size_t>(i)][1];
        im->blue[i] = e.palette[static_cast<std::size_t>(i)][2];
        e.slot_of.push_back(i);
    }
    im->colorsTotal = slots;
    if (c.have_clear) {
        im->red[slots] = c.clear_rgb[0];
        im->green[slots] = c.clear_rgb[1];
        im->blue[slots] = c.clear_rgb[2];
        im->transparent = slots;
        im->colorsTotal = slots + 1;
        e.clear_slot = slots;
    }
    return e;
}

// Every distinct colour's nearest entry (entry_of) and the slot it maps to
// (index_of), both by colour id.
void find_nearest_entries(const counted_colours &c, const entries_to_map &e, std::vector<int> &entry_of,
                          std::vector<unsigned char> &index_of)
{
    const std::vector<std::uint32_t> &order = c.order();
    std::vector<rgb> entries(e.palette.size());
    for (std::size_t i = 0; i < e.palette.size(); i++)
        entries[i] = {double(e.palette[i][0]), double(e.palette[i][1]), double(e.palette[i][2])};
    const nearest search(entries, e.owner_of.empty());
    entry_of.resize(order.size());
    index_of.resize(order.size());
    for (std::size_t id = 0; id < order.size(); id++) {
        const std::uint32_t key = order[id];
        const rgb p = key == transparent_key
                          ? rgb{double(c.clear_rgb[0]), double(c.clear_rgb[1]), double(c.clear_rgb[2])}
                          : rgb{double(channel(key, 0)), double(channel(key, 1)), double(channel(key, 2))};
        entry_of[id] = search.find(p, e.owner_of.empty() ? search.guess(p) : e.owner_of[id]);
        index_of[id] = static_cast<unsigned char>(key == transparent_key && e.clear_slot >= 0
                                                      ? e.clear_slot
                                                      : e.slot_of[static_cast<std::size_t>(entry_of[id])]);
    }
}

}  // namespace

// The steps at the top of the file, in order.
bool pello_quantize::detail::to_palette_tuned(const unsigned char *rgba, int w, int h, pelloImage *im,
                                              const Options &options, const tuning &how) noexcept
{
    try {
        const int colors = std::clamp(options.colors, 2, pelloMaxColors);
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        counted_colours c(n);
        count_colours(rgba, n, c);
        const bool any_given = has_open_slot(options.palette);
        if (!any_given && c.order().size() <= static_cast<std::size_t>(colors)) {
            keep_exact_colours(c, w, h, im);
            return true;
        }
        const entries_to_map e = any_given ? take_given_palette(options.palette, im)
                                           : choose_palette(c, colors, options.dither, how, im);
        std::vector<int> entry_of;
        std::vector<unsigned char> index_of;
        find_nearest_entries(c, e, entry_of, index_of);
        if (options.dither)
            map_dithered(rgba, w, h, e.palette, e.slot_of, e.clear_slot, c.ids, entry_of, im->pixels);
        else
            map_by_ids(c.ids, index_of, w, h, im);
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
