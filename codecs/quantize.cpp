// Colour pictures into palette images.
//
// First every distinct colour is counted, in an open-addressed hash table
// keyed by 0xRRGGBB (and one key above every colour for "fully
// transparent"); each colour gets an id in the order in which it first
// appears in row order.
//
// At most 256 colours: the palette is those colours in that order, and every
// pixel takes its colour's id, so the image holds exactly the picture.
//
// More: median cut. The opaque colours (each weighted by its pixel count)
// start as one box; the box whose widest channel is widest (ties: more
// pixels, then the earlier box) is sorted along that channel and cut where
// half its pixels lie on each side, until there are 256 boxes (255 when the
// transparent colour needs a slot of its own, which then comes last) or no
// box holds two colours. Each box's colour is the pixel-weighted mean of its
// colours, rounded. Every colour is then mapped to its nearest palette entry
// (squared RGB distance; ties go to the lower index), found by searching the
// palette sorted by red outward from the colour's red and stopping once the
// red difference alone exceeds the best distance: the same entry a search of
// all 256 would find. Every step is a pure function of the pixels, so the
// result is deterministic.
#include "quantize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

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

struct weighted {
    std::uint32_t key;
    std::uint64_t count;
};

inline int channel(std::uint32_t key, int c) { return static_cast<int>(key >> (16 - 8 * c) & 255); }

struct box {
    std::size_t begin, end;  // range of the colour list
    std::uint64_t pixels;
    int widest;  // channel of the widest extent
    int extent;  // that extent
};

box make_box(const std::vector<weighted> &colours, std::size_t begin, std::size_t end)
{
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    std::uint64_t pixels = 0;
    for (std::size_t i = begin; i < end; i++) {
        for (int c = 0; c < 3; c++) {
            lo[c] = std::min(lo[c], channel(colours[i].key, c));
            hi[c] = std::max(hi[c], channel(colours[i].key, c));
        }
        pixels += colours[i].count;
    }
    box b{begin, end, pixels, 0, hi[0] - lo[0]};
    for (int c = 1; c < 3; c++)
        if (hi[c] - lo[c] > b.extent) {
            b.widest = c;
            b.extent = hi[c] - lo[c];
        }
    return b;
}

std::vector<std::array<int, 3>> median_cut(std::vector<weighted> colours, std::size_t wanted)
{
    std::vector<box> boxes{make_box(colours, 0, colours.size())};
    while (boxes.size() < wanted) {
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); i++) {
            const box &b = boxes[i];
            if (b.end - b.begin < 2)
                continue;
            if (pick == boxes.size() || b.extent > boxes[pick].extent ||
                (b.extent == boxes[pick].extent && b.pixels > boxes[pick].pixels))
                pick = i;
        }
        if (pick == boxes.size())
            break;
        const box b = boxes[pick];
        const int c = b.widest;
        std::sort(colours.begin() + static_cast<std::ptrdiff_t>(b.begin),
                  colours.begin() + static_cast<std::ptrdiff_t>(b.end),
                  [c](const weighted &p, const weighted &q) {
                      const int a = channel(p.key, c), d = channel(q.key, c);
                      return a != d ? a < d : p.key < q.key;
                  });
        std::uint64_t below = 0;
        std::size_t cut = b.begin + 1;
        for (std::size_t i = b.begin; i + 1 < b.end; i++) {
            below += colours[i].count;
            cut = i + 1;
            if (below * 2 >= b.pixels)
                break;
        }
        boxes[pick] = make_box(colours, b.begin, cut);
        boxes.insert(boxes.begin() + static_cast<std::ptrdiff_t>(pick) + 1, make_box(colours, cut, b.end));
    }
    std::vector<std::array<int, 3>> palette;
    for (const box &b : boxes) {
        std::uint64_t sum[3] = {0, 0, 0};
        for (std::size_t i = b.begin; i < b.end; i++)
            for (int c = 0; c < 3; c++)
                sum[c] += static_cast<std::uint64_t>(channel(colours[i].key, c)) * colours[i].count;
        std::array<int, 3> rgb{};
        for (int c = 0; c < 3; c++)
            rgb[c] = static_cast<int>((sum[c] + b.pixels / 2) / b.pixels);
        palette.push_back(rgb);
    }
    return palette;
}

// Nearest palette entry (lowest index among equals), by the pruned search
// the page above describes.
class nearest {
public:
    explicit nearest(const std::vector<std::array<int, 3>> &palette) : palette_(palette)
    {
        for (std::size_t i = 0; i < palette.size(); i++)
            by_red_.push_back(static_cast<int>(i));
        std::stable_sort(by_red_.begin(), by_red_.end(),
                         [&](int a, int b) { return palette[a][0] < palette[b][0]; });
    }

    int find(int r, int g, int b) const
    {
        const auto start = std::lower_bound(by_red_.begin(), by_red_.end(), r,
                                             [&](int i, int red) { return palette_[i][0] < red; }) -
                           by_red_.begin();
        int best = -1;
        long best_d = 0;
        auto consider = [&](int i) {
            const long dr = palette_[i][0] - r, dg = palette_[i][1] - g, db = palette_[i][2] - b;
            const long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best_d || (d == best_d && i < best)) {
                best = i;
                best_d = d;
            }
        };
        const long n = static_cast<long>(by_red_.size());
        long up = start, down = start - 1;
        while (up < n || down >= 0) {
            bool any = false;
            if (up < n) {
                const long dr = palette_[by_red_[up]][0] - r;
                if (best < 0 || dr * dr <= best_d) {
                    consider(by_red_[up++]);
                    any = true;
                } else {
                    up = n;
                }
            }
            if (down >= 0) {
                const long dr = r - palette_[by_red_[down]][0];
                if (best < 0 || dr * dr <= best_d) {
                    consider(by_red_[down--]);
                    any = true;
                } else {
                    down = -1;
                }
            }
            if (!any && up >= n && down < 0)
                break;
        }
        return best;
    }

private:
    const std::vector<std::array<int, 3>> &palette_;
    std::vector<int> by_red_;
};

}  // namespace

bool pello_quantize::to_palette(const unsigned char *rgba, int w, int h, pelloImage *im) noexcept
{
    return to_palette(rgba, w, h, im, Options{});
}

namespace {

// Every pixel to the nearest opaque entry of a given palette (alpha 0 to its
// transparent index, or the nearest entry when it has none).
bool map_to(const unsigned char *rgba, int w, int h, pelloImage *im, const pelloImage &given)
{
    std::vector<std::array<int, 3>> palette;
    std::vector<int> slot_of;
    for (int i = 0; i < given.colorsTotal && i < pelloMaxColors; i++) {
        if (i == given.transparent || given.open[i])
            continue;
        palette.push_back({given.red[i], given.green[i], given.blue[i]});
        slot_of.push_back(i);
    }
    const int clear = given.transparent >= 0 && given.transparent < pelloMaxColors ? given.transparent : -1;
    if (palette.empty() && clear < 0)
        return false;
    for (int i = 0; i < pelloMaxColors; i++) {
        im->red[i] = given.red[i];
        im->green[i] = given.green[i];
        im->blue[i] = given.blue[i];
        im->open[i] = given.open[i];
    }
    im->colorsTotal = given.colorsTotal;
    im->transparent = clear;
    const nearest search(palette);
    colour_table table;
    std::vector<unsigned char> index_of;
    for (int y = 0; y < h; y++) {
        const unsigned char *row = rgba + 4 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; x++) {
            const unsigned char *p = row + 4 * x;
            const std::uint32_t key = key_of(p);
            const std::uint32_t id = table.id(key);
            if (id == index_of.size()) {
                int slot;
                if (key == transparent_key && clear >= 0)
                    slot = clear;
                else if (palette.empty())
                    slot = clear;
                else
                    slot = slot_of[static_cast<std::size_t>(search.find(p[0], p[1], p[2]))];
                index_of.push_back(static_cast<unsigned char>(slot));
            }
            im->pixels[x][y] = index_of[id];
        }
    }
    return true;
}

}  // namespace

bool pello_quantize::to_palette(const unsigned char *rgba, int w, int h, pelloImage *im,
                                const Options &options) noexcept
{
    try {
        if (options.palette)
            return map_to(rgba, w, h, im, *options.palette);
        const std::size_t wanted = static_cast<std::size_t>(std::clamp(options.colors, 2, pelloMaxColors));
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
        std::vector<unsigned char> index_of(order.size());  // palette index by colour id
        if (order.size() <= wanted) {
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
        } else {
            std::vector<weighted> colours;
            colours.reserve(order.size());
            for (std::size_t id = 0; id < order.size(); id++)
                if (order[id] != transparent_key)
                    colours.push_back({order[id], counts[id]});
            const std::vector<std::array<int, 3>> palette =
                median_cut(std::move(colours), have_clear ? wanted - 1 : wanted);
            const int slots = static_cast<int>(palette.size());
            for (int i = 0; i < slots; i++) {
                im->red[i] = palette[static_cast<std::size_t>(i)][0];
                im->green[i] = palette[static_cast<std::size_t>(i)][1];
                im->blue[i] = palette[static_cast<std::size_t>(i)][2];
            }
            im->colorsTotal = slots;
            if (have_clear) {
                im->red[slots] = clear_rgb[0];
                im->green[slots] = clear_rgb[1];
                im->blue[slots] = clear_rgb[2];
                im->transparent = slots;
                im->colorsTotal = slots + 1;
            }
            const nearest search(palette);
            for (std::size_t id = 0; id < order.size(); id++) {
                const std::uint32_t key = order[id];
                index_of[id] = static_cast<unsigned char>(
                    key == transparent_key ? slots : search.find(channel(key, 0), channel(key, 1), channel(key, 2)));
            }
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
