// Gathered paths: the outlines that pelloImageFillPathLater and
// pelloImageStrokePathLater note instead of painting, and their painting at
// the flush, on several threads when there are many.
//
// An outline waiting paints, at the flush, exactly what painting it at once
// would have painted. What it paints depends on its points, its colour and
// rules, the clip rectangle, the palette and the pixels under it. The points,
// colour and rules are noted with it, and so is the clip rectangle (as its
// window). The palette is noted with the first outline of a batch; one that
// comes under another palette (a colour changed, freed or made transparent,
// an alpha set, in any way, C callers' stores into the record included)
// paints the batch first, under the palette it came under. The pixels are
// the image's own, painted in call order: everything that could see them
// settles first (engine/line_batch_p.h), and so does a line or a path that
// cannot wait.
//
// Only an outline whose colour never depends on the order pixels are painted
// in may wait: a plain colour, aliased, or antialiased while the palette has
// no free slot. A blend then finds its colour or the nearest one and never
// allocates, so every pixel's answer is a function of the colour, the
// pixel's colour, the coverage and the palette noted, whichever thread asks
// first. Each thread blends through its own memo (engine/path.cpp).
//
// The threads. The image's columns are cut into stripes, one per thread, and
// each thread paints every outline of the batch, in order, within its stripe
// (Raster::run's band): a pixel lies in one stripe, so it is painted by one
// thread in call order, and the band gives each pixel the coverage it has
// when the outline is painted whole. So the pixels are the same at any
// number of threads, and the same as the calls painting at once. An outline
// scanned along its rows is swept whole by every thread whose stripe it
// reaches, its cells reported only within the stripe; one scanned down its
// columns is swept only over the stripe's.
#include "blend_p.h"
#include "clip_p.h"
#include "line_batch_p.h"
#include "path_p.h"
#include "pello.h"
#include "tuning_p.h"
#include "workers_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

struct pello_path_batch {
    struct item {
        std::size_t first, points;         // its points in xy
        std::size_t ends_first, contours;  // its contours' ends in ends, counted from its first point
        int color;
        bool evenodd, antialias, thin;
        pello_box box;                     // its window: the clip rectangle it came under
        long long column0, column1;        // the columns its points lie in
    };
    std::vector<double> xy;
    std::vector<std::size_t> ends;
    std::vector<item> items;
    std::vector<int> palette;  // the palette the items came under (as the blend memo records it)
};

void pello_path_batch_free::operator()(pello_path_batch *b) const noexcept
{
    delete b;
}

namespace {

using palette_record = pello_blend::PathBlender;

// Enough outlines that a flush keeps its threads busy, few enough points to
// bound the memory (16 bytes a point).
constexpr std::size_t kMaxItems = std::size_t{1} << 15;
constexpr std::size_t kMaxPoints = std::size_t{1} << 20;
// Stripes are at least this many columns wide.
constexpr int kStripeColumns = 16;

bool is_special(int color)
{
    return color == pelloStyled || color == pelloBrushed || color == pelloStyledBrushed || color == pelloTiled;
}

// No slot free: matching a blend finds an entry and never allocates one.
bool palette_full(const pelloImage *im)
{
    if (im->colorsTotal < pelloMaxColors)
        return false;
    for (int i = 0; i < pelloMaxColors; i++)
        if (im->open[i])
            return false;
    return true;
}

// The column of pixel centre nearest x, as the rasteriser takes the
// outline's extent, kept to a range every column fits in.
long long column_of(double x)
{
    return static_cast<long long>(std::clamp(std::floor(x + 0.5), -4.0e18, 4.0e18));
}

void paint_now(pelloImage *im, const pello_path::Outline &o, int color, bool evenodd, bool antialias, bool thin)
{
    pelloImageFlush(im);
    pello_path::paint_outline(im, pello_path::view_of(o), color, evenodd, antialias, thin, pello_paint_box(im));
}

}  // namespace

void pello_path_later(pelloImage *im, const pello_path::Outline &o, int color, bool evenodd, bool antialias,
                      bool thin)
{
    if (o.xy.empty())
        return;  // paints nothing, now or later
    pelloLineBatch *lb = nullptr;
    if (!is_special(color) && (!antialias || palette_full(im)))
        lb = pello_line_batch_of(im);
    if (!lb)
        return paint_now(im, o, color, evenodd, antialias, thin);
    if (!lb->values.empty())
        pelloImageFlush(im);  // the pending lines came first
    if (!lb->paths)
        lb->paths.reset(new pello_path_batch);
    pello_path_batch &b = *lb->paths;
    if (lb->pending_paths && !palette_record::same_palette(b.palette, im))
        pello_path_batch_draw(im, *lb);
    if (!lb->pending_paths)
        palette_record::record_palette(b.palette, im);

    double lo = o.xy[0], hi = o.xy[0];
    for (std::size_t k = 0; k < o.xy.size(); k += 2) {
        if (!std::isfinite(o.xy[k]) || !std::isfinite(o.xy[k + 1]))
            return;  // the rasteriser refuses such an outline: it paints nothing
        lo = std::min(lo, o.xy[k]);
        hi = std::max(hi, o.xy[k]);
    }
    const pello_path_batch::item it{b.xy.size() / 2, o.xy.size() / 2, b.ends.size(), o.ends.size(),
                                    color, evenodd, antialias, thin, pello_paint_box(im),
                                    column_of(lo), column_of(hi)};
    const std::size_t xy_size = b.xy.size(), ends_size = b.ends.size();
    try {
        b.xy.insert(b.xy.end(), o.xy.begin(), o.xy.end());
        b.ends.insert(b.ends.end(), o.ends.begin(), o.ends.end());
        b.items.push_back(it);
    } catch (const std::bad_alloc &) {
        // No room to note it: what is noted is painted, then this outline.
        b.xy.resize(xy_size);
        b.ends.resize(ends_size);
        return paint_now(im, o, color, evenodd, antialias, thin);
    }
    lb->pending_paths = b.items.size();
    if (b.items.size() >= kMaxItems || b.xy.size() / 2 >= kMaxPoints)
        pello_path_batch_draw(im, *lb);
}

void pello_path_batch_draw(pelloImage *im, pelloLineBatch &lb) noexcept
{
    if (!lb.pending_paths || !lb.paths)
        return;
    pello_path_batch &b = *lb.paths;
    // The image as its pending paths see it: its pixels, under the palette
    // they came under. Nothing allocates in it (see above).
    pelloImage view = *im;
    view.pendingLines = nullptr;
    view.colorsTotal = b.palette[0];
    view.transparent = b.palette[1];
    std::copy_n(&b.palette[2], pelloMaxColors, view.red);
    std::copy_n(&b.palette[2 + pelloMaxColors], pelloMaxColors, view.green);
    std::copy_n(&b.palette[2 + 2 * pelloMaxColors], pelloMaxColors, view.blue);
    std::copy_n(&b.palette[2 + 3 * pelloMaxColors], pelloMaxColors, view.open);
    std::copy_n(&b.palette[2 + 4 * pelloMaxColors], pelloMaxColors, view.alpha);

    const int threads = pelloThreads();
    long long stripes = 1;
    if (threads > 1 && static_cast<long long>(b.items.size()) >= pello_tuning.path_split_items)
        stripes = std::clamp<long long>(im->sx / kStripeColumns, 1, threads);
    auto paint_stripe = [&](std::int64_t s) noexcept {
        long long band0 = pello_path::Raster::kWholeBand0, band1 = pello_path::Raster::kWholeBand1;
        if (stripes > 1) {
            band0 = static_cast<long long>(im->sx) * s / stripes;
            band1 = static_cast<long long>(im->sx) * (s + 1) / stripes - 1;
        }
        for (const pello_path_batch::item &it : b.items) {
            if (it.column1 < band0 || it.column0 > band1)
                continue;
            const pello_path::OutlineView v{b.xy.data() + 2 * it.first, it.points, b.ends.data() + it.ends_first,
                                            it.contours};
            try {
                pello_path::paint_outline(&view, v, it.color, it.evenodd, it.antialias, it.thin, it.box, band0,
                                          band1);
            } catch (const std::bad_alloc &) {
                // As a call painting at once: the outline paints nothing here.
            }
        }
    };
    pello_workers::for_each(threads, stripes, paint_stripe);
    b.xy.clear();
    b.ends.clear();
    b.items.clear();
    lb.pending_paths = 0;
}

int pelloImagePendingPaths(const pelloImage *im) noexcept
{
    const pelloLineBatch *b = im ? im->pendingLines : nullptr;
    return b ? static_cast<int>(b->pending_paths) : 0;
}
