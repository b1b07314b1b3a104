// Flood fills: pelloImageFillToBorder and pelloImageFill.
//
// Both are scan-line fills. A fill paints the run of its row through the seed
// (from the seed leftward, then rightward), then scans the row above and the
// row below that run from left to right; at the first pixel of each stretch
// that is still to be filled it starts a fill of its own, which runs to
// completion before the scan goes on and reads pixels that fill may have
// painted. This is naturally recursive; here the recursion is an explicit stack
// of suspended scans, so a tall or winding region costs heap memory (16 bytes
// per suspended scan) instead of call stack, and the runs are visited, and the
// pixels painted, in exactly the order the recursion would take.
//
// A suspended scan is kept only while it can still start a fill. Pixels only
// ever turn from "to be filled" into "stop here" (painting never undoes a stop),
// so when every pixel that a scan has left to read already stops it, the scan
// can do nothing more and is dropped instead of kept. That turns the descent
// along a corridor into a loop: a one-pixel-wide serpentine keeps its stack a
// few frames deep instead of one frame per pixel.
//
// Colours: a palette colour is compared by its low eight bits, the value that
// pelloImageSetPixel stores, so a colour outside 0-255 recognises its own paint.
// The special colours cannot be recognised in the pixels they leave (a brush
// stamps its neighbours, a style or a tile paints many indices), so those fills
// first record the region as it stands (a byte per pixel), then paint each of
// its pixels exactly once, in the order in which the scan-line fill reaches
// them. The tile fill of pelloImageFill is the exception: it keeps its own rule
// (a fill stops where the tile colour equals the colour being replaced).
//
// Reads inside the fills go straight to the columns: every coordinate they
// read lies inside the image, and so do the writes of a palette colour, which
// store the index as pelloImageSetPixel would.
//
// Seeds outside the image. The seed is not tested against the bounds: outside,
// pixels read as 0 and are never painted (and, with a style, take no entry).
// Followed rule by rule:
//  - a seed left of the image (x < 0) has no run and paints nothing;
//  - a seed on a row outside (above or below the image) with x >= 0 has a run
//    from column 0 (when 0 is not the border), and its scan of the next row
//    towards the image starts a fill at that row's column 0, which does the
//    same, until the outside row next to the image, whose run [0, width - 1]
//    scans the image's first (or last) row. Every outside row repeats what the
//    one nearer the image does, so the chain is not walked: it goes on while
//    0 does not stop a scan (for pelloImageFillToBorder, while 0 is neither
//    the border nor the colour's index) and, with the tile, while the tile
//    colour at column 0 of each row differs from 0; the tile repeats every
//    tile height, so one period of rows decides it (the tile is laid from the
//    origin in every direction, so rows above the image take the tile's rows
//    from the bottom);
//  - a seed at or right of column `width` on a row of the image, or reached
//    from a run that ends there, runs leftward into the image. The scan of a
//    neighbouring row meets column `width`, which never gets painted, and
//    usually starts a fill there again, and again: that recursion never ends,
//    and such a seed keeps painting nothing (the picture is put back as it
//    was). Where it does end (for instance an image one row high, or scans
//    that each start a fill at column width - 1 instead) its outcome is
//    painted. The fills at column `width` are followed one by one (see
//    column_fills); they never end exactly when one of them starts with the
//    picture as it was when an enclosing one on the same row started.
// The fills they start inside the image are the ordinary ones.
//
// pelloImageFill with a palette colour is the one fill whose order of visits
// leaves no trace (its outcome is the 4-connected region of the seed's index,
// whichever way it is walked), and the column-major pixels make runs along a
// row slow, one column per pixel. So that fill walks the picture turned on its
// side: its runs go down the columns, through consecutive bytes, and its scans
// look at the columns to the left and right (see same_region_by_columns).
#include "tuning_p.h"
#include "line_batch_p.h"
#include "tuning_p.h"
#include "clip_p.h"
#include "pello.h"
#include "colour_p.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

using pello_colour::is_special;

enum scan_phase : std::uint32_t { above = 0, below = 1, done = 2 };

// A scan that stopped at pixel `next` of the row above or below its run
// [left, right] on row y, to let the fill it had just started run to the end.
// When it resumes its flag is clear: it has just started a fill.
struct suspended_scan {
    int left;
    int right;
    int next;
    std::uint32_t row_and_phase;  // y in the low 31 bits, the phase in the top bit
};
static_assert(sizeof(suspended_scan) == 16);

scan_phase first_phase(int y, int height)
{
    if (y > 0)
        return above;
    return y < height - 1 ? below : done;
}

// The run through (x, y): paints from x leftward while the region allows it,
// then from x + 1 rightward. False when (x, y) itself does not belong.
//
// A region whose painting is a plain store (it has paint_line) finds both ends
// first and then paints the run in one go. That reads and writes the same
// pixels as painting on the way: painting a pixel of the run never changes
// whether a further pixel of it belongs.
template <class Region>
bool paint_run(Region &r, int width, int x, int y, int &left, int &right)
{
    if (!r.runs(x, y))
        return false;
    if constexpr (requires { r.paint_line(0, 0, 0); }) {
        int i = x;
        while (i > 0 && r.runs(i - 1, y))
            --i;
        left = i;
        i = x;
        while (i + 1 < width && r.runs(i + 1, y))
            ++i;
        right = i;
        r.paint_line(left, right, y);
        return true;
    }
    int i = x;
    do {
        r.paint(i, y);
        --i;
    } while (i >= 0 && r.runs(i, y));
    left = i + 1;
    for (i = x + 1; i < width && r.runs(i, y); ++i)
        r.paint(i, y);
    right = i - 1;
    return true;
}

// True when the scan of the run [left, right] on row y, suspended at `next`
// in `phase`, can start no further fill: every pixel it has still to read
// stops it now, and so will when it reads it.
template <class Region>
bool scan_is_spent(const Region &r, int height, int left, int right, int y, scan_phase phase,
                   int next)
{
    int row = phase == above ? y - 1 : y + 1;
    for (int i = next; i <= right; ++i)
        if (!r.stops(i, row))
            return false;
    if (phase == above && y < height - 1)
        for (int i = left; i <= right; ++i)
            if (!r.stops(i, y + 1))
                return false;
    return true;
}

// The scan-line fill from (x, y), which lies inside the image. Region says
// which pixels a run may cover (runs), which pixels set the scan's flag
// (stops), whether a fill started at a pixel does anything (enters) and how a
// pixel is painted (paint). Throws std::bad_alloc if the stack cannot grow.
template <class Region>
void scan_fill(Region &r, int width, int height, int x, int y)
{
    int left = 0;
    int right = 0;
    if (!paint_run(r, width, x, y, left, right))
        return;
    std::vector<suspended_scan> stack;
    int cy = y;
    scan_phase phase = first_phase(cy, height);
    int i = left;
    bool flag = true;  // set: the scan stands at a stop, the next pixel to fill starts a fill
    for (;;) {
        if (phase == done) {
            if (stack.empty())
                return;
            const suspended_scan s = stack.back();
            stack.pop_back();
            left = s.left;
            right = s.right;
            i = s.next;
            cy = static_cast<int>(s.row_and_phase & 0x7FFFFFFFu);
            phase = static_cast<scan_phase>(s.row_and_phase >> 31);
            flag = false;
            continue;
        }
        if (i > right) {
            phase = (phase == above && cy < height - 1) ? below : done;
            i = left;
            flag = true;
            continue;
        }
        const int row = phase == above ? cy - 1 : cy + 1;
        if (!flag) {
            // Pixels that do not stop the scan leave the flag clear; the first
            // one that does sets it.
            while (i <= right && !r.stops(i, row))
                ++i;
            if (i <= right) {
                flag = true;
                ++i;
            }
            continue;
        }
        // Pixels that stop the scan leave the flag set.
        while (i <= right && r.stops(i, row))
            ++i;
        if (i > right)
            continue;
        // The flag is set and (i, row) is to be filled: fill from there.
        flag = false;
        int child_left = 0;
        int child_right = 0;
        if (r.enters(i, row) && paint_run(r, width, i, row, child_left, child_right)) {
            if (!scan_is_spent(r, height, left, right, cy, phase, i + 1))
                stack.push_back({left, right, i + 1,
                                 static_cast<std::uint32_t>(cy) | (static_cast<std::uint32_t>(phase) << 31)});
            left = child_left;
            right = child_right;
            cy = row;
            phase = first_phase(cy, height);
            i = left;
            flag = true;
            continue;
        }
        ++i;
    }
}

// pelloImageFillToBorder with a palette colour: runs stop at the border, scans
// also at pixels that already have the colour. A palette colour painted inside
// the image is stored as its low eight bits, which is all pelloImageSetPixel
// would do with it, so the pixel is written directly.
struct border_region {
    pelloImage *im;
    int border;
    unsigned char low;  // the index the colour stores
    bool runs(int x, int y) const { return im->pixels[x][y] != border; }
    bool stops(int x, int y) const
    {
        int c = im->pixels[x][y];
        return c == border || c == low;
    }
    bool enters(int, int) const { return true; }
    void paint(int x, int y) { im->pixels[x][y] = low; }
    bool fresh(int x, int y) const { return im->pixels[x][y] != low; }  // painting changes it
};

// pelloImageFill with a palette colour: the 4-connected pixels of index old,
// with the runs laid down the columns, where the pixels lie one after another
// in memory. The fill is the scan-line fill turned on its side: a is the row,
// b the column, and "the row above" is the column to the left. Turning it
// changes the order of the visits but not what is painted: either way a run
// covers pixels of index old only, and every pixel of index old next to a run
// is reached (the scan of a neighbouring line starts a fill at each stretch of
// old pixels not yet painted), so both paint exactly the 4-connected region of
// old around the seed. With a palette colour the order leaves no other trace:
// each pixel is painted once, with the same value, and nothing else changes.
// (It does not hold for pelloImageFillToBorder, whose scans also stop at the
// fill colour while its runs cross it, nor for the tile or the styles.)
struct same_region_by_columns {
    pelloImage *im;
    int old;
    unsigned char low;  // the index the colour stores, which is not old
    bool runs(int a, int b) const { return im->pixels[b][a] == old; }
    bool stops(int a, int b) const { return im->pixels[b][a] != old; }
    bool enters(int, int) const { return true; }
    void paint(int a, int b) { im->pixels[b][a] = low; }
    void paint_line(int from, int to, int b)
    {
        std::memset(im->pixels[b] + from, low, static_cast<std::size_t>(to - from + 1));
    }
};

// The same region the right way up, for the fills of a seed outside the image,
// which walk along rows.
struct same_region {
    pelloImage *im;
    int old;
    unsigned char low;
    bool runs(int x, int y) const { return im->pixels[x][y] == old; }
    bool stops(int x, int y) const { return im->pixels[x][y] != old; }
    bool enters(int, int) const { return true; }
    void paint(int x, int y) { im->pixels[x][y] = low; }
    bool fresh(int, int) const { return true; }
};

// pelloImageFill with the tile. A pixel whose tile colour is old stays old; a
// fill that would start on such a pixel does nothing.
struct tile_region {
    pelloImage *im;
    int old;
    // The tile is laid from the origin in every direction; inside the image
    // (x, y >= 0) these are the plain remainders that painting takes.
    int tile_index(int x, int y) const
    {
        const pelloImage *tile = im->tile;
        const int tx = (x % tile->sx + tile->sx) % tile->sx;
        const int ty = (y % tile->sy + tile->sy) % tile->sy;
        int p = pelloImageGetPixel(tile, tx, ty);
        return im->tileColorMap[p] & 0xFF;
    }
    bool runs(int x, int y) const { return im->pixels[x][y] == old; }
    bool stops(int x, int y) const { return im->pixels[x][y] != old; }
    bool enters(int x, int y) const { return tile_index(x, y) != old; }
    void paint(int x, int y) { pelloImageSetPixel(im, x, y, pelloTiled); }
    bool fresh(int x, int y) const { return tile_index(x, y) != old; }
};

// Marks of a recorded region, one byte per pixel, column by column.
enum region_mark : unsigned char { outside_region = 0, unpainted = 1, painted = 2 };

// A fill with a special colour over the region recorded before painting
// began. ToBorder: runs cross painted pixels as they cross pixels of the fill
// colour in border_region; otherwise runs cover unpainted pixels only, as in
// same_region. Either way a pixel is painted once.
template <bool ToBorder>
struct recorded_region {
    pelloImage *im;
    int color;
    std::vector<unsigned char> marks;
    unsigned char &mark(int x, int y)
    {
        return marks[static_cast<std::size_t>(x) * static_cast<std::size_t>(im->sy) +
                     static_cast<std::size_t>(y)];
    }
    unsigned char mark(int x, int y) const
    {
        return marks[static_cast<std::size_t>(x) * static_cast<std::size_t>(im->sy) +
                     static_cast<std::size_t>(y)];
    }
    bool runs(int x, int y) const
    {
        return ToBorder ? mark(x, y) != outside_region : mark(x, y) == unpainted;
    }
    bool stops(int x, int y) const { return mark(x, y) != unpainted; }
    bool enters(int, int) const { return true; }
    bool fresh(int x, int y) const { return mark(x, y) == unpainted; }
    void paint(int x, int y)
    {
        unsigned char &m = mark(x, y);
        if (m == painted)
            return;
        m = painted;
        pelloImageSetPixel(im, x, y, color);
    }
};

bool usable_tile(const pelloImage *tile)
{
    return tile && tile->sx > 0 && tile->sy > 0;
}

// Whether painting with a special colour can have any effect at all. A style
// with no brush still paints nothing but still moves on, so it counts.
bool special_paints(const pelloImage *im, int color)
{
    switch (color) {
    case pelloStyled:
    case pelloStyledBrushed:
        return im->style != nullptr;
    case pelloBrushed:
        return im->brush != nullptr;
    case pelloTiled:
        return usable_tile(im->tile);
    default:
        return false;
    }
}

// Records which pixels the region may cover (`belongs`), then hands the
// region to `fill`.
template <bool ToBorder, class Belongs, class Fill>
void with_recorded(pelloImage *im, int color, Belongs belongs, Fill fill)
{
    recorded_region<ToBorder> r{im, color, {}};
    r.marks.resize(static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy));
    for (int cx = 0; cx < im->sx; ++cx) {
        const unsigned char *column = im->pixels[cx];
        for (int cy = 0; cy < im->sy; ++cy)
            r.mark(cx, cy) = belongs(column[cy]) ? unpainted : outside_region;
    }
    fill(r);
}

// Records the region and fills it from (x, y), inside the image.
template <bool ToBorder, class Belongs>
void fill_recorded(pelloImage *im, int x, int y, int color, Belongs belongs)
{
    with_recorded<ToBorder>(im, color, belongs, [&](recorded_region<ToBorder> &r) {
        scan_fill(r, im->sx, im->sy, x, y);
    });
}

// ---- seeds outside the image ---------------------------------------------------

// The pixels and the style position, to put back when a fill turns out never
// to end.
struct image_snapshot {
    pelloImage *im;
    std::vector<unsigned char> pixels;
    int style_pos;
    explicit image_snapshot(pelloImage *image) : im(image), style_pos(image->stylePos)
    {
        const auto h = static_cast<std::size_t>(im->sy);
        pixels.resize(static_cast<std::size_t>(im->sx) * h);
        for (int x = 0; x < im->sx; ++x)
            std::memcpy(pixels.data() + static_cast<std::size_t>(x) * h, im->pixels[x], h);
    }
    void restore() const
    {
        const auto h = static_cast<std::size_t>(im->sy);
        for (int x = 0; x < im->sx; ++x)
            std::memcpy(im->pixels[x], pixels.data() + static_cast<std::size_t>(x) * h, h);
        im->stylePos = style_pos;
    }
};

// What a pixel outside the image (index 0, never painted) does in a fill:
// whether a run covers it (`runs`), whether it stops a scan (`stops`), and over
// how many rows the test of `enters` at a fixed column repeats (`period`).
struct outside_pixel {
    bool runs;
    bool stops;
    int period;
};

// The fill from a seed outside the image, as the rules give it (see the top of
// this file). Region answers as in scan_fill, in image coordinates, and also
// says whether painting a pixel changes what the fill sees (fresh);
// fill_from(x, y) is the ordinary fill from a pixel inside the image, started
// by a scan (true when it painted anything).
template <class Region, class FillFrom>
class outside_fill {
  public:
    outside_fill(Region &region, FillFrom fill_from, pelloImage *im, outside_pixel outside)
        : r(region), fill_from_(fill_from), im_(im), w(im->sx), h(im->sy), out(outside)
    {
    }

    // Throws std::bad_alloc when memory runs out; what was painted stays.
    void from(int x, int y)
    {
        if (w <= 0 || h <= 0 || x < 0 || !out.runs || !r.enters(x, y))
            return;
        if (y >= 0 && y < h) {
            from_columns(y, true);  // x >= w
            return;
        }
        const int edge = y < 0 ? -1 : h;  // the outside row next to the image
        const int inside = y < 0 ? 0 : h - 1;
        int right = std::max(x, w - 1);
        if (y != edge) {
            // The seed's scan of the next row starts a fill at its column 0,
            // and so on to the edge row: rows repeat every period, so one
            // period of them decides whether the chain gets there.
            if (out.stops)
                return;
            const long long count = y < 0 ? static_cast<long long>(edge) - y : static_cast<long long>(y) - edge;
            const long long walk = std::min<long long>(count, out.period);
            for (long long k = 0; k < walk; ++k) {
                ++pello_tuning.fill_outside_steps;
                if (!r.enters(0, static_cast<int>(y < 0 ? edge - k : edge + k)))
                    return;
            }
            right = w - 1;  // the edge row's fill started at column 0
        }
        if (right < w || h < 2) {
            if (scan(inside, 0, right) && r.enters(w, inside))
                from_columns(inside, false);
            return;
        }
        // The scan may reach column w, and fills there may never end: keep the
        // picture to put back.
        const image_snapshot before(im_);
        if (scan(inside, 0, right) && r.enters(w, inside) && !column_fills(inside))
            before.restore();
    }

  private:
    // A fill on row y at or right of column w, as the seed or from a scan.
    void from_columns(int y, bool seed)
    {
        if (h < 2) {
            column_fills(y);  // no neighbouring row: it ends
            return;
        }
        if (seed) {
            const image_snapshot before(im_);
            if (!column_fills(y))
                before.restore();
            return;
        }
        column_fills(y);  // the caller keeps the snapshot
    }

    // Scans row `row` from left to right as the fills do, starting the fills
    // inside the image; true when the scan, reaching column w, starts one there.
    bool scan(int row, int left, int right)
    {
        bool flag = true;
        const int last = std::min(right, w - 1);
        for (int i = left; i <= last; ++i) {
            if (flag) {
                if (!r.stops(i, row)) {
                    if (fill_from_(i, row))
                        ++changes;
                    flag = false;
                }
            } else if (r.stops(i, row)) {
                flag = true;
            }
        }
        // Beyond column w nothing more starts: the pixels there read 0, as the
        // one at w did, and after a fill at w the flag is clear.
        return right >= w && flag && !out.stops;
    }

    // The fills at column w, from the one on row `first`: each runs leftward
    // into the image, then scans the row above and the row below, and each
    // scan may start another at column w, one level deeper. False when that
    // never ends: a fill is about to start on a row where an enclosing one
    // started, and nothing has changed since, so it would do what that one
    // did, and start this one again.
    bool column_fills(int first)
    {
        constexpr std::uint64_t none = ~std::uint64_t{0};
        struct frame {
            int row;
            int left;
            int phase;  // 0: the row above is next, 1: the row below, 2: done
            std::uint64_t enclosing;  // `latest` of this row before this frame
        };
        std::vector<frame> stack;
        std::vector<std::uint64_t> latest(static_cast<std::size_t>(h), none);  // changes when the open fill of each row began
        auto enter = [&](int row) {
            ++pello_tuning.fill_outside_steps;
            std::uint64_t &mark = latest[static_cast<std::size_t>(row)];
            if (mark == changes)
                return false;
            frame f{row, w, 0, mark};
            mark = changes;
            for (int i = w - 1; i >= 0 && r.runs(i, row); --i) {
                if (r.fresh(i, row))
                    ++changes;
                r.paint(i, row);
                f.left = i;
            }
            stack.push_back(f);
            return true;
        };
        if (!enter(first))
            return false;
        while (!stack.empty()) {
            frame &f = stack.back();
            const int row = f.row;
            const int left = f.left;
            if (f.phase < 2) {
                const int next = f.phase == 0 ? row - 1 : row + 1;
                ++f.phase;
                if (next >= 0 && next < h && scan(next, left, w) && r.enters(w, next) && !enter(next))
                    return false;
                continue;
            }
            latest[static_cast<std::size_t>(row)] = f.enclosing;
            stack.pop_back();
        }
        return true;
    }

    Region &r;
    FillFrom fill_from_;
    pelloImage *im_;
    int w;
    int h;
    outside_pixel out;
    std::uint64_t changes = 0;  // pixels (or marks) that painting has changed
};

template <class Region, class FillFrom>
void fill_outside(Region &r, FillFrom fill_from, pelloImage *im, outside_pixel outside, int x, int y)
{
    outside_fill<Region, FillFrom>(r, fill_from, im, outside).from(x, y);
}

}  // namespace

void pelloImageFillToBorder(pelloImage *im, int x, int y, int border, int color) noexcept
{
    pello_settle(im);
    if (im && im->clip == 1)
        return pello_clipped_fill_to_border(im, x, y, border, color);
    if (!im || border < 0 || im->sx <= 0 || im->sy <= 0)
        return;  // (an image without pixels has nothing to paint)
    const bool inside = pelloImageBoundsSafe(im, x, y);
    try {
        if (is_special(color)) {
            if (!special_paints(im, color))
                return;
            const auto belongs = [border](int c) { return c != border; };
            if (inside) {
                fill_recorded<true>(im, x, y, color, belongs);
                return;
            }
            with_recorded<true>(im, color, belongs, [&](recorded_region<true> &r) {
                const auto fill_from = [&](int fx, int fy) {
                    scan_fill(r, im->sx, im->sy, fx, fy);
                    return true;
                };
                fill_outside(r, fill_from, im, {border != 0, border == 0, 1}, x, y);
            });
            return;
        }
        border_region r{im, border, static_cast<unsigned char>(color & 0xFF)};
        if (inside) {
            scan_fill(r, im->sx, im->sy, x, y);
            return;
        }
        const auto fill_from = [&](int fx, int fy) {
            scan_fill(r, im->sx, im->sy, fx, fy);
            return true;
        };
        fill_outside(r, fill_from, im, {border != 0, border == 0 || r.low == 0, 1}, x, y);
    } catch (const std::bad_alloc &) {
        // Out of memory for the stack or the region record: the fill stops
        // where it stands.
    }
}

void pelloImageFill(pelloImage *im, int x, int y, int color) noexcept
{
    pello_settle(im);
    if (im && im->clip == 1)
        return pello_clipped_fill(im, x, y, color);
    if (!im || im->sx <= 0 || im->sy <= 0)
        return;
    const bool inside = pelloImageBoundsSafe(im, x, y);
    const int old = inside ? im->pixels[x][y] : 0;
    // Outside the image every pixel reads 0, the old colour, and is never
    // painted: it never stops a scan.
    const outside_pixel outside{true, false, 1};
    try {
        if (color == pelloTiled) {
            // A transparent tile pixel would leave its pixel old, and fills
            // started there would find it again and again: such a tile is
            // refused.
            if (!usable_tile(im->tile) || im->tile->transparent != -1)
                return;
            tile_region r{im, old};
            if (inside) {
                if (r.enters(x, y))
                    scan_fill(r, im->sx, im->sy, x, y);
                return;
            }
            const auto fill_from = [&](int fx, int fy) {
                if (!r.enters(fx, fy))
                    return false;
                scan_fill(r, im->sx, im->sy, fx, fy);
                return true;
            };
            fill_outside(r, fill_from, im, {true, false, im->tile->sy}, x, y);
            return;
        }
        if (is_special(color)) {
            if (!special_paints(im, color))
                return;
            const auto belongs = [old](int c) { return c == old; };
            if (inside) {
                fill_recorded<false>(im, x, y, color, belongs);
                return;
            }
            with_recorded<false>(im, color, belongs, [&](recorded_region<false> &r) {
                const auto fill_from = [&](int fx, int fy) {
                    scan_fill(r, im->sx, im->sy, fx, fy);
                    return true;
                };
                fill_outside(r, fill_from, im, outside, x, y);
            });
            return;
        }
        if ((color & 0xFF) == old)
            return;
        same_region_by_columns r{im, old, static_cast<unsigned char>(color & 0xFF)};
        if (inside) {
            scan_fill(r, im->sy, im->sx, y, x);
            return;
        }
        same_region rows{im, old, r.low};
        const auto fill_from = [&](int fx, int fy) {
            scan_fill(r, im->sy, im->sx, fy, fx);
            return true;
        };
        fill_outside(rows, fill_from, im, outside, x, y);
    } catch (const std::bad_alloc &) {
        // As above: the fill stops where it stands.
    }
}
