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
// Seeds outside the image paint nothing. Reads inside the fills go straight to
// the columns: every coordinate they read lies inside the image, and so do
// the writes of a palette colour, which store the index as pelloImageSetPixel
// would.
//
// pelloImageFill with a palette colour is the one fill whose order of visits
// leaves no trace (its outcome is the 4-connected region of the seed's index,
// whichever way it is walked), and the column-major pixels make runs along a
// row slow, one column per pixel. So that fill walks the picture turned on its
// side: its runs go down the columns, through consecutive bytes, and its scans
// look at the columns to the left and right (see same_region_by_columns).
#include "clip_p.h"
#include "pello.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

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

// pelloImageFill with the tile. A pixel whose tile colour is old stays old; a
// fill that would start on such a pixel does nothing.
struct tile_region {
    pelloImage *im;
    int old;
    int tile_index(int x, int y) const
    {
        const pelloImage *tile = im->tile;
        int p = pelloImageGetPixel(tile, x % tile->sx, y % tile->sy);
        return im->tileColorMap[p] & 0xFF;
    }
    bool runs(int x, int y) const { return im->pixels[x][y] == old; }
    bool stops(int x, int y) const { return im->pixels[x][y] != old; }
    bool enters(int x, int y) const { return tile_index(x, y) != old; }
    void paint(int x, int y) { pelloImageSetPixel(im, x, y, pelloTiled); }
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
    void paint(int x, int y)
    {
        unsigned char &m = mark(x, y);
        if (m == painted)
            return;
        m = painted;
        pelloImageSetPixel(im, x, y, color);
    }
};

bool is_special(int color)
{
    return color == pelloStyled || color == pelloBrushed || color == pelloStyledBrushed ||
           color == pelloTiled;
}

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

// Records which pixels the region may cover (`belongs`) and fills it.
template <bool ToBorder, class Belongs>
void fill_recorded(pelloImage *im, int x, int y, int color, Belongs belongs)
{
    recorded_region<ToBorder> r{im, color, {}};
    r.marks.resize(static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy));
    for (int cx = 0; cx < im->sx; ++cx) {
        const unsigned char *column = im->pixels[cx];
        for (int cy = 0; cy < im->sy; ++cy)
            r.mark(cx, cy) = belongs(column[cy]) ? unpainted : outside_region;
    }
    scan_fill(r, im->sx, im->sy, x, y);
}

}  // namespace

void pelloImageFillToBorder(pelloImage *im, int x, int y, int border, int color) noexcept
{
    if (im && im->clip == 1)
        return pello_clipped_fill_to_border(im, x, y, border, color);
    if (!im || border < 0 || !pelloImageBoundsSafe(im, x, y))
        return;
    try {
        if (is_special(color)) {
            if (special_paints(im, color))
                fill_recorded<true>(im, x, y, color, [border](int c) { return c != border; });
            return;
        }
        border_region r{im, border, static_cast<unsigned char>(color & 0xFF)};
        scan_fill(r, im->sx, im->sy, x, y);
    } catch (const std::bad_alloc &) {
        // Out of memory for the stack or the region record: the fill stops
        // where it stands.
    }
}

void pelloImageFill(pelloImage *im, int x, int y, int color) noexcept
{
    if (im && im->clip == 1)
        return pello_clipped_fill(im, x, y, color);
    if (!im || !pelloImageBoundsSafe(im, x, y))
        return;
    const int old = im->pixels[x][y];
    try {
        if (color == pelloTiled) {
            // A transparent tile pixel would leave its pixel old, and fills
            // started there would find it again and again: such a tile is
            // refused.
            if (!usable_tile(im->tile) || im->tile->transparent != -1)
                return;
            tile_region r{im, old};
            if (r.enters(x, y))
                scan_fill(r, im->sx, im->sy, x, y);
            return;
        }
        if (is_special(color)) {
            if (special_paints(im, color))
                fill_recorded<false>(im, x, y, color, [old](int c) { return c == old; });
            return;
        }
        if ((color & 0xFF) == old)
            return;
        same_region_by_columns r{im, old, static_cast<unsigned char>(color & 0xFF)};
        scan_fill(r, im->sy, im->sx, y, x);
    } catch (const std::bad_alloc &) {
        // As above: the fill stops where it stands.
    }
}
