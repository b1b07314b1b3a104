// Copies between images: pelloImageCopy at the same size, pelloImageCopyResized
// stretching or shrinking by whole source columns and rows.
//
// The copies scan the source rectangle row by row, left to right, reading each
// pixel through the source (0 outside it) and painting each through
// pelloImageSetPixel, so a copy within one image sees the pixels it has already
// written. The first time a source index occurs (and is not the source's
// transparent index) it is matched into the destination's palette, so new
// colours are allocated in the order their indices first appear.
//
// The rectangles may reach far outside both images. Only two things there can
// be observed: the matching of index 0 (what every read outside the source
// gives) and the pixels that land inside the destination. So the scan treats
// each run of reads outside the source as one read of index 0, paints only
// the part of each run and each row that lands inside the destination, and
// passes over rows that can do neither. The outcome, palette included, is that
// of visiting every pixel in turn; the work follows the two images' sizes, not
// the rectangles'. Positions are computed in 64 bits.
//
// Between two different images the same outcome is usually reached faster,
// column by column. Painting another image leaves the source as it is, and a
// plain index painted at a point inside the destination is just a store, so the
// order of the writes cannot be seen. Only the matching can see an order, and
// only when it allocates: a lookup that finds an exact match changes nothing,
// and a slot allocated during a call holds a colour that had no match, so it
// can never become the lowest exact match of a colour that had one. So the
// column pass matches colours by exact lookup alone, as it meets them, and
// writes each destination column from top to bottom, copying a column it has
// just written when the next one comes from the same source column. The first
// colour read without an exact match ends it, and the scan above runs from the
// start: it paints every pixel the column pass painted, with the same value,
// and allocates in its own order. Before that, when every position read is
// painted and inside the source (a copy into a new image, say), the colours
// are matched in the order the scan would meet them, found in the top rows
// and, when the column pass still meets a colour without its match, by one
// pass down the rest of the sampled columns (see copy_in_first_seen_order);
// the column pass then finds every colour and runs again, painting from the
// slots those colours got. A resized copy keeps its last few column and row
// plans on its thread for the next copy of the same lengths, and a large copy
// the map it made from two palettes for the next copy between the same ones.
// Large copies paint bands of columns on a few threads. Where indices go
// across as they are and a column's rows are scaled, the painted rows come
// many at a time from a few loads of the source rows they read, each value
// moved to the row it paints by a byte shuffle (SSSE3, sixteen rows) or a
// byte permutation (AVX-512 VBMI, up to sixty-four), as the processor allows:
// the same bytes as reading them one by one (see row_shuffle). That plan is
// kept with the kept row plan.
#include "tuning_p.h"
#include "line_batch_p.h"
#include "copy_p.h"
#include "palette_match.h"
#include "workers_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define PELLO_COPY_SHUFFLE 1
#include <immintrin.h>
#endif

int pello_copy_gather_in_use()
{
#ifdef PELLO_COPY_SHUFFLE
    static const int most = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")
                                ? pello_gather_vbmi
                                : __builtin_cpu_supports("ssse3") ? pello_gather_ssse3 : pello_gather_bytes;
    return std::clamp(pello_tuning.copy_gather, static_cast<int>(pello_gather_bytes), most);
#else
    return pello_gather_bytes;
#endif
}

namespace {

using i64 = std::int64_t;

// The per-call map from source indices to destination indices.
class color_map {
public:
    color_map(pelloImage *dst, const pelloImage *src) : dst_(dst), src_(src) { index_.fill(-1); }

    bool matched(int c) const { return index_[c] >= 0; }

    // The destination index for source index c (0-255), matched on first use.
    int map(int c)
    {
        if (index_[c] < 0)
            index_[c] = dst_ == src_ ? c
                                     : pello_match_color(dst_, src_->red[c], src_->green[c],
                                                         src_->blue[c]);
        return index_[c];
    }

private:
    pelloImage *dst_;
    const pelloImage *src_;
    std::array<int, pelloMaxColors> index_;
};

// Paints destination columns [from, to) of row y (inside the image) with v,
// as far as they lie inside the image.
void paint_span(pelloImage *dst, i64 from, i64 to, int y, int v)
{
    i64 lo = std::max<i64>(from, 0);
    i64 hi = std::min<i64>(to, dst->sx);
    for (i64 x = lo; x < hi; ++x)
        pelloImageSetPixel(dst, static_cast<int>(x), y, v);
}

i64 clamp64(i64 v, i64 lo, i64 hi)
{
    return std::min(std::max(v, lo), hi);
}

// The pixel count of the source in one direction; an image with a negative
// size has none.
i64 extent(int size)
{
    return std::max(size, 0);
}

// A run of source pixels that all read as index 0: matches 0 (unless it is
// transparent) and paints destination columns [from, to) of row y with it;
// paint false: matching only.
void zero_run(color_map &colors, pelloImage *dst, const pelloImage *src, i64 from, i64 to,
                  bool paint, i64 y)
{
    if (from >= to || src->transparent == 0)
        return;
    int v = colors.map(0);
    if (paint)
        paint_span(dst, from, to, static_cast<int>(y), v);
}

// How many destination columns (rows) each of n source columns (rows)
// becomes, d in all, handed out in order: an accumulator gains d / n per step
// and gives away its whole part. Every step is rounded to double, so the
// counts can fall one short of d (3 columns onto 2 give 0, 1, 0). A count
// never exceeds d, which fits an int.
//
// The whole part is found without converting: the accumulator before a step
// lies in [0, 1), so after adding the step s it lies in [s, s + 2] (the sum is
// below floor(s) + 2, a double, and rounding cannot pass it), and its whole
// part is floor(s), floor(s) + 1 or floor(s) + 2, told apart by two
// comparisons. Each subtraction of that whole part, 1 at a time, is exact: the
// results are multiples of the accumulator's last bit and no larger than it.
// So the accumulator takes exactly the values of the plain floor-and-subtract,
// with a shorter chain of dependent operations per step.
class count_sequence {
public:
    count_sequence(int d, int n)
        : step_(static_cast<double>(d) / static_cast<double>(n)), base_(std::floor(step_))
    {
    }

    int next()
    {
        acc_ += step_;
        const double one_more = acc_ >= base_ + 1.0 ? 1.0 : 0.0;
        const double two_more = acc_ >= base_ + 2.0 ? 1.0 : 0.0;
        const double whole = base_ + one_more + two_more;
        acc_ = ((acc_ - base_) - one_more) - two_more;
        return whole >= INT_MAX ? INT_MAX : static_cast<int>(whole);
    }

private:
    double step_;
    double base_;  // floor(step_), at most INT_MAX
    double acc_ = 0.0;
};

// The copy in the order of its definition: row by row, each pixel read,
// matched and painted in turn. w and h are above 0.
void copy_in_scan_order(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                        int srcY, int w, int h)
{
    color_map colors(dst, src);
    const i64 src_w = extent(src->sx);
    const i64 src_h = extent(src->sy);
    const i64 dx = static_cast<i64>(dstX) - srcX;  // destination = source + (dx, dy)
    const i64 dy = static_cast<i64>(dstY) - srcY;
    const i64 x0 = srcX;
    const i64 x1 = x0 + w;  // source columns [x0, x1)
    const i64 y0 = srcY;
    const i64 y1 = y0 + h;  // source rows [y0, y1)
    // Source columns that lie inside the source: [in0, in1).
    const i64 in0 = clamp64(0, x0, x1);
    const i64 in1 = clamp64(src_w, in0, x1);
    // Source rows that land inside the destination: [land0, land1).
    const i64 land0 = -dy;
    const i64 land1 = extent(dst->sy) - dy;

    for (i64 y = y0; y < y1;) {
        const bool reads_source = y >= 0 && y < src_h;
        const bool lands = y >= land0 && y < land1;
        if (!reads_source && !lands) {
            // Nothing is painted and every read is 0 until the next row that
            // reads the source or lands in the destination.
            if (dst != src)
                zero_run(colors, dst, src, x0, x1, false, 0);
            i64 next = y1;
            if (y < 0 && src_h > 0)
                next = std::min<i64>(next, 0);
            if (y < land0 && land0 < land1)
                next = std::min(next, land0);
            y = next;
            continue;
        }
        if (!lands && dst == src) {
            ++y;  // matching within one image changes nothing
            continue;
        }
        const int ty = lands ? static_cast<int>(y + dy) : 0;
        if (!reads_source) {
            zero_run(colors, dst, src, x0 + dx, x1 + dx, lands, ty);
            ++y;
            continue;
        }
        zero_run(colors, dst, src, x0 + dx, in0 + dx, lands, ty);
        const unsigned char *const *columns = src->pixels;
        for (i64 x = in0; x < in1; ++x) {
            int c = columns[x][y];
            if (c == src->transparent)
                continue;
            int v = colors.map(c);
            i64 tx = x + dx;
            if (lands && tx >= 0 && tx < dst->sx)
                pelloImageSetPixel(dst, static_cast<int>(tx), ty, v);
        }
        zero_run(colors, dst, src, in1 + dx, x1 + dx, lands, ty);
        ++y;
    }
}

// The columns of a resized copy, split where they cross the source's edges:
// source columns left of the source, inside it and right of it. The counts
// are kept for the inside only; each outside part reads as one run of
// index 0. Positions are destination columns.
struct resized_columns {
    std::vector<int> inside;  // counts of the source columns inside the source
    i64 first_in;     // source column of inside[0]
    i64 start;        // destination column where the left part begins
    i64 start_in;     // ... where the inside part begins
    i64 start_right;  // ... where the right part begins
    i64 end;          // ... just past the last painted column
};

// Counts the srcW columns from srcX. Right of the source the counting stops
// once the part is known to paint and reaches past the destination: what
// follows could change nothing.
void count_columns(resized_columns &cols, const pelloImage *dst, const pelloImage *src,
                   int dstX, int srcX, int dstW, int srcW)
{
    count_sequence counts(dstW, srcW);
    const i64 left = clamp64(-static_cast<i64>(srcX), 0, srcW);          // columns left of it
    const i64 right_from = clamp64(extent(src->sx) - srcX, left, srcW);  // first column right of it
    cols.first_in = srcX + left;
    cols.start = dstX;
    i64 at = cols.start;
    for (i64 i = 0; i < left; ++i)
        at += counts.next();
    cols.start_in = at;
    cols.inside.resize(static_cast<std::size_t>(right_from - left));
    for (int &k : cols.inside) {
        k = counts.next();
        at += k;
    }
    cols.start_right = at;
    for (i64 i = right_from; i < srcW; ++i) {
        at += counts.next();
        if (at > cols.start_right && at >= dst->sx)
            break;
    }
    cols.end = at;
}

// One pass over source row y. paint: paint destination row ty; otherwise only
// match the colours the pass meets.
void resized_row(color_map &colors, pelloImage *dst, const pelloImage *src,
                 const resized_columns &cols, i64 y, bool paint, int ty)
{
    if (y < 0 || y >= extent(src->sy)) {
        zero_run(colors, dst, src, cols.start, cols.end, paint, ty);
        return;
    }
    zero_run(colors, dst, src, cols.start, cols.start_in, paint, ty);
    i64 at = cols.start_in;
    i64 x = cols.first_in;
    for (int k : cols.inside) {
        if (k != 0) {
            int c = src->pixels[x][y];
            if (c != src->transparent) {
                int v = colors.map(c);
                if (paint)
                    paint_span(dst, at, at + k, ty, v);
            }
            at += k;
        }
        ++x;
    }
    zero_run(colors, dst, src, cols.start_right, cols.end, paint, ty);
}

// The resized copy in the order of its definition. Every size is above 0.
void copy_resized_in_scan_order(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                                int srcY, int dstW, int dstH, int srcW, int srcH)
{
    resized_columns cols;
    try {
        count_columns(cols, dst, src, dstX, srcX, dstW, srcW);
    } catch (const std::bad_alloc &) {
        return;  // no room for the counts: nothing is painted
    }
    if (cols.end == cols.start)
        return;  // every column is dropped: nothing is read

    color_map colors(dst, src);
    count_sequence row_counts(dstH, srcH);
    const i64 src_h = extent(src->sy);
    const i64 dst_h = extent(dst->sy);
    i64 ty = dstY;  // destination row of the next repetition
    for (i64 y = srcY; y < static_cast<i64>(srcY) + srcH; ++y) {
        // Below the source and the destination, rows read index 0 and paint
        // nothing: once 0 needs no matching, nothing is left to do.
        if (y >= src_h && ty >= dst_h &&
            (dst == src || src->transparent == 0 || colors.matched(0)))
            break;
        const int k = row_counts.next();
        if (k == 0)
            continue;
        // Repetitions [first, last) of this row land inside the destination.
        const i64 first = clamp64(-ty, 0, k);
        const i64 last = clamp64(dst_h - ty, first, k);
        // Repetitions that land outside paint nothing, and read what the
        // repetitions that land read (painting another image leaves the source
        // as it is), so only when none lands does one pass match the colours.
        if (dst != src && first == last)
            resized_row(colors, dst, src, cols, y, false, 0);
        for (i64 r = first; r < last; ++r)
            resized_row(colors, dst, src, cols, y, true, static_cast<int>(ty + r));
        ty += k;
    }
}

// ---- the column pass, between two different images --------------------------------

// pelloImageColorExact on the destination (the lowest slot in use with the
// colour), answered from a hash table of its palette once a call's direct
// lookups have together looked at more slots than making the table takes.
// The palette does not change while the table lives: the column pass never
// allocates.
class exact_lookup {
public:
    explicit exact_lookup(pelloImage *im) : im_(im) {}

    int find(int r, int g, int b)
    {
        if (!built_) {
            if (direct_ < direct_slots) {
                direct_ += std::max(im_->colorsTotal, 1);
                return pelloImageColorExact(im_, r, g, b);
            }
            build();
        }
        for (unsigned h = hash(r, g, b);; h = (h + 1) & mask) {
            const entry &e = table_[h];
            if (e.slot < 0)
                return -1;
            if (e.r == r && e.g == g && e.b == b)
                return e.slot;
        }
    }

private:
    struct entry {
        int r, g, b;
        int slot;  // -1: empty
    };
    static constexpr unsigned table_bits = 9;
    static constexpr unsigned size = 1u << table_bits;  // at most half full
    static_assert(size >= 2 * pelloMaxColors);
    static constexpr unsigned mask = size - 1;
    static constexpr int direct_slots = 1024;

    // The top bits of a sum of three products, which every bit of each
    // component reaches.
    static unsigned hash(int r, int g, int b)
    {
        const std::uint32_t h = static_cast<std::uint32_t>(r) * 0x9E3779B1u +
                                static_cast<std::uint32_t>(g) * 0x85EBCA77u +
                                static_cast<std::uint32_t>(b) * 0xC2B2AE3Du;
        return h >> (32 - table_bits);
    }

public:
    // Makes the table at once: for a caller about to look up many colours.
    void prepare_for_many()
    {
        if (!built_)
            build();
    }

private:
    // Slots from the lowest up; a colour already present keeps its lower slot.
    void build()
    {
        built_ = true;
        for (entry &e : table_)
            e.slot = -1;
        const int n = std::clamp(im_->colorsTotal, 0, pelloMaxColors);
        for (int i = 0; i < n; ++i) {
            if (im_->open[i])
                continue;
            const int r = im_->red[i], g = im_->green[i], b = im_->blue[i];
            unsigned h = hash(r, g, b);
            while (table_[h].slot >= 0 && !(table_[h].r == r && table_[h].g == g && table_[h].b == b))
                h = (h + 1) & mask;
            if (table_[h].slot < 0)
                table_[h] = {r, g, b, i};
            lowest_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(table_[h].slot);
        }
        slots_ = n;
    }

public:
    // As find, for a colour said to be in slot i too: when the slot is in
    // use and holds it, the answer is the lowest slot of that slot's colour,
    // which the table noted as it was made.
    int find_like_slot(int i, int r, int g, int b)
    {
        if (built_ && i >= 0 && i < slots_ && !im_->open[i] && im_->red[i] == r && im_->green[i] == g &&
            im_->blue[i] == b)
            return lowest_[static_cast<std::size_t>(i)];
        return find(r, g, b);
    }

private:
    pelloImage *im_;
    int direct_ = 0;
    bool built_ = false;
    int slots_ = 0;  // the palette's slots when the table was made
    std::array<entry, size> table_;
    std::array<std::int16_t, pelloMaxColors> lowest_;  // per slot in use: the lowest slot of its colour
};

// The per-call map of the column pass: source index -> destination index by
// exact match, found on first use; the source's transparent index is marked
// to be skipped.
class exact_map {
public:
    static constexpr int skip = -2;     // the source's transparent index
    static constexpr int unmatched = -1;  // no exact match in the destination

    exact_map(pelloImage *dst, const pelloImage *src) : src_(src), exact_(dst)
    {
        index_.fill(unknown);
        if (src->transparent >= 0 && src->transparent < pelloMaxColors)
            index_[src->transparent] = skip;
    }

    // The destination index for c, or skip, or unmatched.
    int operator()(int c)
    {
        int m = index_[c];
        return m == unknown ? find(c) : m;
    }

    // For a caller about to look up every index.
    void prepare_for_many() { exact_.prepare_for_many(); }

    // As operator(); quicker where the destination's slot c holds the
    // colour of the source's (as when the two palettes agree).
    int matching_slot(int c)
    {
        int m = index_[c];
        if (m != unknown)
            return m;
        m = exact_.find_like_slot(c, src_->red[c], src_->green[c], src_->blue[c]);
        if (m >= 0)
            index_[c] = static_cast<std::int16_t>(m);
        return m < 0 ? unmatched : m;
    }

    // As operator(), but for the inner loops: the table lookup inline, the
    // palette lookup out of line.
    int known(int c) const { return index_[c]; }  // below 0: skip or not yet known
    int find(int c)
    {
        int m = exact_.find(src_->red[c], src_->green[c], src_->blue[c]);
        if (m >= 0)
            index_[c] = static_cast<std::int16_t>(m);
        return m < 0 ? unmatched : m;
    }

private:
    static constexpr int unknown = -3;
    const pelloImage *src_;
    exact_lookup exact_;
    std::array<std::int16_t, pelloMaxColors> index_;
};

// The inside rows of a scaled column gathered many at a time, by one plan
// that serves every column. The runs of painted rows follow one another from
// the first painted row on; each run reads a window of consecutive source
// rows from `first` on and puts every value where the run paints it.
//   SSSE3: runs of sixteen rows, the last one moved up to end at the last
//   row (it paints some rows again, with the same values). Where every run
//   reads within 16 * loads source rows (up to 64), it is that many loads of
//   sixteen rows; a byte shuffle of each puts its values in place (a lane of
//   a load that does not hold the lane's row is shuffled to 0) and the
//   loads' lanes are or-ed.
//   VBMI: runs of up to sixty-four rows, each as many as read within a
//   window of `window` (64 or 128) source rows; the window is one or two
//   loads of sixty-four rows, one byte permutation puts the values in place,
//   and a masked store writes the run's rows alone.
// A window starts at its run's first row, or lower near the column's end, so
// that it never reads past the column. A VBMI window starts lower still, at
// the row on a 64-byte boundary (loads that cross none cost half as much),
// where every column starts at the same place within 64 bytes (columns of a
// multiple of 64 rows, in the image's one block) and the column holds it.
struct row_shuffle {
    int kind = pello_gather_bytes;      // pello_gather_ssse3 or _vbmi; bytes: no plan
    int loads = 0;                      // SSSE3: loads per run
    int window = 0;                     // VBMI: source rows per window (0: the whole of a short column)
    std::uint64_t load_mask = 0;        // VBMI, window 0: one bit per row of the column
    std::vector<int> at;                // per run: the first painted row, from the column's first
    std::vector<int> first;             // per run: the first source row loaded
    i64 covered = 0;                    // the painted rows the runs cover, from the first on
    std::vector<unsigned char> lanes;   // SSSE3: per run and load, each painted row's lane or 0x80
    struct alignas(64) lanes64 {
        std::array<unsigned char, 64> at;
    };
    std::vector<lanes64> permutes;      // VBMI: per run, each row's offset in the window
    std::vector<std::uint64_t> stores;  // VBMI: per run, one bit per row it paints
};

// One direction (columns or rows) of a copy: which destination positions are
// painted from which source positions, and which source positions are read
// without painting anything. The reads are all that matters for the matching,
// the painted positions for the pixels.
struct axis_plan {
    i64 d0 = 0;             // destination positions [d0, d1) are painted; they lie
    i64 d1 = 0;             // inside the destination
    std::vector<int> from;  // per painted position: its source position, -1 outside the source
    i64 in0 = 0;            // painted positions [in0, in1) have their source inside the
    i64 in1 = 0;            // source (those outside it lie before and after them)
    bool consecutive = false;   // from counts up by one over [in0, in1)
    std::vector<int> unlanded;  // source positions inside the source that are read but
                                // paint nothing (they land outside the destination)
    bool reads = false;          // some position is read at all
    bool reads_outside = false;  // some position read lies outside the source
    // The gather plan of these positions as the rows of a copy (see
    // gather_plan), made when a copy first wants it and kept with the plan,
    // with what it was made for: the way of gathering (-1 before it is made),
    // the source's column height and where its columns start within 64 bytes.
    row_shuffle gather;
    int gather_kind = -1;
    i64 gather_height = 0;
    int gather_skew = -1;

    // Source position s, read and painted at destination positions [at, at + k).
    void add(i64 s, i64 at, i64 k, i64 src_size, i64 dst_size)
    {
        reads = true;
        const bool inside = s >= 0 && s < src_size;
        if (!inside)
            reads_outside = true;
        const i64 lo = std::max<i64>(at, 0);
        const i64 hi = std::min(at + k, dst_size);
        if (lo >= hi) {
            if (inside)
                unlanded.push_back(static_cast<int>(s));
            return;
        }
        // Positions follow one another: what lands continues what landed.
        if (from.empty())
            d0 = lo;
        const int v = inside ? static_cast<int>(s) : -1;
        if (hi - lo == 1)
            from.push_back(v);
        else
            from.insert(from.end(), static_cast<std::size_t>(hi - lo), v);
        d1 = hi;
    }

    void finish()
    {
        in0 = d0;
        while (in0 < d1 && from[static_cast<std::size_t>(in0 - d0)] < 0)
            ++in0;
        in1 = d1;
        while (in1 > in0 && from[static_cast<std::size_t>(in1 - 1 - d0)] < 0)
            --in1;
    }

    int source_of(i64 d) const { return from[static_cast<std::size_t>(d - d0)]; }
};

// The plan of an unscaled copy: source positions [s0, s0 + n), each painted at
// itself + shift.
void plan_copy(axis_plan &p, i64 s0, i64 n, i64 shift, i64 src_size, i64 dst_size)
{
    p.reads = n > 0;
    p.reads_outside = s0 < 0 || s0 + n > src_size;
    const i64 lo = std::max<i64>(s0 + shift, 0);
    const i64 hi = std::min(s0 + n + shift, dst_size);
    if (lo < hi) {
        p.d0 = lo;
        p.d1 = hi;
        p.from.resize(static_cast<std::size_t>(hi - lo));
        for (i64 d = lo; d < hi; ++d) {
            const i64 s = d - shift;
            p.from[static_cast<std::size_t>(d - lo)] = s >= 0 && s < src_size ? static_cast<int>(s) : -1;
        }
    }
    const i64 first = std::max<i64>(s0, 0);
    const i64 last = std::min(s0 + n, src_size);
    for (i64 s = first; s < last; ++s)
        if (s + shift < 0 || s + shift >= dst_size)
            p.unlanded.push_back(static_cast<int>(s));
    p.finish();
    p.consecutive = true;
}

// The counts of a count_sequence, in order, computed a block at a time (so
// that the accumulator stays in a register). Up to a limit of positions they
// are all kept, so that the other direction of a copy with the same sizes (a
// square picture scaled to a square) reads them again instead of computing
// them anew: then the counts are asked for from the first again, and any past
// the last kept one continue the same sequence.
//
// Where d / n in lowest terms has a power of two below, every value the
// accumulator takes is a multiple of 1 / that power well inside a double's
// precision, so every step is exact and count i is plainly
// floor((i + 1) d / n) - floor(i d / n), computed in integers with a chain
// of cheaper steps.
class count_source {
public:
    count_source(int d, int n)
        : sequence_(d, n), d_(d), n_(n), keep_(n <= keep_limit), exact_(dyadic(d, n))
    {
    }

    // Count i, for i = 0, 1, 2 ... in turn.
    int get(i64 i)
    {
        if (i >= first_ + static_cast<i64>(counts_.size()))
            compute_block();
        return counts_[static_cast<std::size_t>(i - first_)];
    }

    // The sum of all counts is at most this.
    i64 total() const { return d_; }

    // Whether a second pass over the counts of d onto n can read these.
    bool serves(int d, int n) const { return keep_ && d == d_ && n == n_; }

private:
    static constexpr int keep_limit = 1 << 16;
    static constexpr i64 block = 4096;

    void compute_block()
    {
        const i64 next = first_ + static_cast<i64>(counts_.size());
        if (!keep_) {
            first_ = next;
            counts_.clear();
        }
        const auto old_size = counts_.size();
        const auto more = static_cast<std::size_t>(std::min(block, n_ - next));
        counts_.resize(old_size + more);
        int *out = counts_.data() + old_size;
        if (exact_) {
            // (i d) mod n carried from step to step: each count is d / n,
            // or one more when the remainder passes n.
            const i64 whole = d_ / n_, part = d_ % n_;
            i64 rest = next * d_ % n_;
            for (std::size_t j = 0; j < more; ++j) {
                rest += part;
                const bool carry = rest >= n_;
                rest -= carry ? n_ : 0;
                out[j] = static_cast<int>(whole + (carry ? 1 : 0));
            }
            return;
        }
        count_sequence sequence = sequence_;
        for (std::size_t j = 0; j < more; ++j)
            out[j] = sequence.next();
        sequence_ = sequence;
    }

    static bool dyadic(int d, int n)
    {
        const int below = n / std::gcd(d, n);
        return (below & (below - 1)) == 0;
    }

    count_sequence sequence_;
    int d_;
    i64 n_;
    bool keep_;
    bool exact_;
    i64 first_ = 0;  // position of counts_[0]
    std::vector<int> counts_;
};

// The plan of a resized copy: source positions [s0, s0 + n), painted from
// destination position at0 on, each as many times as its count says.
void plan_resized(axis_plan &p, i64 s0, int n, i64 at0, i64 src_size, i64 dst_size,
                  count_source &counts)
{
    // The painted positions lie inside the destination and no further from
    // at0 than the counts reach.
    p.from.reserve(static_cast<std::size_t>(
        std::max<i64>(0, std::min(at0 + counts.total(), dst_size) - std::max<i64>(at0, 0))));
    i64 at = at0;
    for (i64 i = 0; i < n; ++i) {
        const i64 s = s0 + i;
        // Past the source and the destination, further positions read 0 and
        // paint nothing: once a read of 0 is known, they add nothing.
        if (s >= src_size && at >= dst_size && p.reads_outside)
            break;
        const int k = counts.get(i);
        if (k == 0)
            continue;
        p.add(s, at, k, src_size, dst_size);
        at += k;
    }
    p.finish();
}

// The most source columns and rows together that a resized copy plans.
constexpr i64 longest_planned = i64{1} << 24;

// The last few axis plans of resized copies made on this thread, with what
// they were made from: a program that makes the same thumbnail over and over
// (or a square picture's rows after its columns) plans each direction once.
// A plan depends on nothing else (the counts follow from the two lengths), so
// a kept one is the plan made anew. Only plans of at most kept_positions
// source positions and as many painted ones are kept, so that what a thread
// keeps stays small.
class plan_cache {
public:
    struct key {
        i64 s0, n, at0, src_size, dst_size, d;
        bool operator==(const key &) const = default;
    };

    // The kept plan for k, or null. The copy uses it in place, and may add
    // its gather plan to it.
    axis_plan *find(const key &k)
    {
        for (entry &e : entries_)
            if (e.used && e.k == k)
                return &e.plan;
        return nullptr;
    }

    // Keeps plan under k, taking it over, and returns the kept plan; or
    // returns the plan itself when it is too large to keep.
    axis_plan *keep(const key &k, axis_plan &plan)
    {
        if (k.n > kept_positions || static_cast<i64>(plan.from.size()) > kept_positions)
            return &plan;
        entry &e = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        e.used = false;
        e.plan = std::move(plan);
        e.k = k;
        e.used = true;
        return &e.plan;
    }

private:
    static constexpr i64 kept_positions = 4096;
    struct entry {
        bool used = false;
        key k{};
        axis_plan plan;
    };
    std::array<entry, 4> entries_;
    std::size_t next_ = 0;
};

plan_cache &plans()
{
    thread_local plan_cache cache;
    return cache;
}

// Writes v to rows [from, to) of a destination column, or leaves them when v
// is the skip mark. True when some row was left.
bool fill_rows(unsigned char *column, i64 from, i64 to, int v)
{
    if (from >= to)
        return false;
    if (v == exact_map::skip)
        return true;
    std::memset(column + from, v, static_cast<std::size_t>(to - from));
    return false;
}

// The rows of one destination column that read inside the source column,
// matching colours as they come. False when a colour has no exact match.
template <bool Consecutive>
bool paint_rows_lazily(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                       exact_map &colors, bool &skipped)
{
    const i64 n = rows.in1 - rows.in0;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    const unsigned char *first = column + from[0];
    unsigned char *o = out + rows.in0;
    for (i64 i = 0; i < n; ++i) {
        const int c = Consecutive ? first[i] : column[from[i]];
        int m = colors.known(c);
        if (m < 0) {
            if (m == exact_map::skip) {
                skipped = true;
                continue;
            }
            m = colors.find(c);
            if (m < 0)
                return false;
        }
        o[i] = static_cast<unsigned char>(m);
    }
    return true;
}

// The map of a large copy, made before any pixel is read: every source index
// looked up (a lookup changes nothing, so looking up indices that never occur
// is harmless), its destination index in the low eight bits, or a mark.
constexpr unsigned no_match_mark = 0x100;
constexpr unsigned transparent_mark = 0x200;
using full_map = std::array<std::uint16_t, pelloMaxColors>;

// Pixels painted from which on the map is made in advance: below it, looking
// up colours as they occur costs less than looking up all of them.
constexpr i64 full_map_pixels = 1024;

// What full_map says of one entry of exact_map.
unsigned full_entry(int m)
{
    if (m == exact_map::skip)
        return transparent_mark;
    return m == exact_map::unmatched ? no_match_mark : static_cast<unsigned>(m);
}

// The full map of the last large copy made on this thread, with the two
// palettes it was made from: a program that copies between the same palettes
// again (thumbnails of one picture into new images, frames that share a
// palette) maps them once. A full map follows from the source's colours and
// transparent index and the destination's palette alone, so a kept one is the
// map made anew; the palettes are compared whole, which costs a few hundred
// cycles against the thousands of making the map.
class map_cache {
public:
    const full_map *find(const pelloImage *dst, const pelloImage *src) const
    {
        return used_ && dst_.same(dst) && src_.same(src) ? &map_ : nullptr;
    }

    void keep(const pelloImage *dst, const pelloImage *src, const full_map &map)
    {
        dst_.take(dst);
        src_.take(src);
        map_ = map;
        used_ = true;
    }

private:
    struct palette {
        int total = 0, transparent = 0;
        std::array<int, pelloMaxColors> red, green, blue, open;

        void take(const pelloImage *im)
        {
            total = im->colorsTotal;
            transparent = im->transparent;
            std::copy_n(im->red, pelloMaxColors, red.begin());
            std::copy_n(im->green, pelloMaxColors, green.begin());
            std::copy_n(im->blue, pelloMaxColors, blue.begin());
            std::copy_n(im->open, pelloMaxColors, open.begin());
        }

        bool same(const pelloImage *im) const
        {
            constexpr std::size_t bytes = sizeof(int) * pelloMaxColors;
            return total == im->colorsTotal && transparent == im->transparent &&
                   std::memcmp(red.data(), im->red, bytes) == 0 && std::memcmp(green.data(), im->green, bytes) == 0 &&
                   std::memcmp(blue.data(), im->blue, bytes) == 0 && std::memcmp(open.data(), im->open, bytes) == 0;
        }
    };

    bool used_ = false;
    palette dst_, src_;
    full_map map_;
};

map_cache &maps()
{
    thread_local map_cache cache;
    return cache;
}

// As paint_rows_lazily, with the full map and no test inside the loop: a pixel
// whose colour has no match gets a wrong value, and the marks of every colour
// read are returned so that the caller sees it. Transparent: the source has a
// transparent index 0-255, whose pixels are left as they are.
template <bool Consecutive, bool Transparent>
unsigned paint_rows_mapped(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                           const full_map &map)
{
    const i64 n = rows.in1 - rows.in0;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    const unsigned char *first = column + from[0];
    unsigned char *o = out + rows.in0;
    auto source = [&](i64 i) { return Consecutive ? first[i] : column[from[i]]; };
    auto paint = [&](i64 i, unsigned m) {
        if (Transparent)
            o[i] = (m & transparent_mark) ? o[i] : static_cast<unsigned char>(m);
        else
            o[i] = static_cast<unsigned char>(m);
    };
    unsigned marks = 0;
    i64 i = 0;
    // Four at a time, as in copy_rows; with transparent pixels to keep, the
    // plain loop does better.
    for (; !Transparent && i + 4 <= n; i += 4) {
        const unsigned a = map[source(i)], b = map[source(i + 1)];
        const unsigned c = map[source(i + 2)], d = map[source(i + 3)];
        marks |= a | b | c | d;
        paint(i, a);
        paint(i + 1, b);
        paint(i + 2, c);
        paint(i + 3, d);
    }
    for (; i < n; ++i) {
        const unsigned m = map[source(i)];
        marks |= m;
        paint(i, m);
    }
    return marks;
}

// The largest of n pixels from p on, sixteen at a time where the processor
// has SSE2 (every x86-64 one does).
unsigned char largest(const unsigned char *p, i64 n)
{
#if defined(__SSE2__)
    if (n >= 16) {
        // The last 16 bytes first (they may overlap the loop's last load),
        // then the lanes folded onto the lowest: a short column costs a few
        // instructions, not a loop over the lanes and the tail.
        __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
        for (i64 i = 0; i + 16 <= n; i += 16)
            lanes = _mm_max_epu8(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        lanes = _mm_max_epu8(lanes, _mm_srli_si128(lanes, 8));
        lanes = _mm_max_epu8(lanes, _mm_srli_si128(lanes, 4));
        lanes = _mm_max_epu8(lanes, _mm_srli_si128(lanes, 2));
        lanes = _mm_max_epu8(lanes, _mm_srli_si128(lanes, 1));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(lanes) & 0xFF);
    }
#endif
    unsigned char most = 0;
    for (i64 i = 0; i < n; ++i)
        most = std::max(most, p[i]);
    return most;
}

#ifdef PELLO_COPY_SHUFFLE
template <int Loads>
__attribute__((target("ssse3"))) void shuffle_rows(unsigned char *o, const unsigned char *column,
                                                   const row_shuffle &plan)
{
    // (The plan's arrays through local pointers: the stores below may alias
    // anything, and would have them read from the plan again each time.)
    const std::size_t runs = plan.first.size();
    const unsigned char *lanes = plan.lanes.data();
    const int *first = plan.first.data();
    const int *at = plan.at.data();
    for (std::size_t k = 0; k < runs; ++k) {
        const unsigned char *rows = column + first[k];
        __m128i run = _mm_setzero_si128();
        for (int j = 0; j < Loads; ++j) {
            const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 16 * j));
            const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes));
            run = _mm_or_si128(run, _mm_shuffle_epi8(loaded, lane));
            lanes += 16;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + at[k]), run);
    }
}

void shuffle_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan)
{
    switch (plan.loads) {
    case 1: shuffle_rows<1>(o, column, plan); break;
    case 2: shuffle_rows<2>(o, column, plan); break;
    case 3: shuffle_rows<3>(o, column, plan); break;
    default: shuffle_rows<4>(o, column, plan); break;
    }
}
// Paints sixteen values: by the table of the map's first sixteen entries
// when all of them lie below 16 and none is marked in `marked` (0xFF for an
// entry with a mark), else through the map one by one, whose marks it
// returns.
__attribute__((target("ssse3"))) inline unsigned put_small(unsigned char *o, __m128i v, __m128i table,
                                                           __m128i marked, const full_map &map)
{
    const __m128i fifteen = _mm_set1_epi8(15);
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, fifteen), v);
    if (_mm_movemask_epi8(_mm_andnot_si128(_mm_shuffle_epi8(marked, v), below)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(table, v));
        return 0;
    }
    alignas(16) std::array<unsigned char, 16> values;
    _mm_store_si128(reinterpret_cast<__m128i *>(values.data()), v);
    unsigned marks = 0;
    for (std::size_t j = 0; j < 16; ++j) {
        const unsigned m = map[values[j]];
        marks |= m;
        o[j] = static_cast<unsigned char>(m);
    }
    return marks;
}

// The inside rows of a column through the map: sixteen rows at a time
// (loaded as they are or gathered by the shuffle plan), each run whose
// values all lie below 16 and have plain entries mapped by one byte shuffle
// of the map's first sixteen entries, any other run and the last rows through
// the map one by one. Returns the marks of what went through the map, as
// paint_rows_mapped does (no transparent index: the caller sees to that).
template <int Loads>
__attribute__((target("ssse3"))) unsigned paint_rows_small(unsigned char *out, const unsigned char *column,
                                                           const axis_plan &rows, const row_shuffle &plan,
                                                           const full_map &map)
{
    const i64 n = rows.in1 - rows.in0;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    const unsigned char *first = column + from[0];
    unsigned char *o = out + rows.in0;
    alignas(16) std::array<unsigned char, 16> entries, marks_of;
    for (std::size_t c = 0; c < 16; ++c) {
        entries[c] = static_cast<unsigned char>(map[c]);
        marks_of[c] = map[c] >= pelloMaxColors ? 0xFF : 0;
    }
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i *>(entries.data()));
    const __m128i marked = _mm_load_si128(reinterpret_cast<const __m128i *>(marks_of.data()));
    unsigned marks = 0;
    i64 i = 0;
    if (Loads == 0) {
        for (; i + 16 <= n; i += 16)
            marks |= put_small(o + i, _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i)), table, marked, map);
    } else {
        const std::size_t runs = plan.first.size();
        const unsigned char *lanes = plan.lanes.data();
        const int *first_row = plan.first.data();
        const int *at = plan.at.data();
        for (std::size_t k = 0; k < runs; ++k) {
            const unsigned char *source = column + first_row[k];
            __m128i run = _mm_setzero_si128();
            for (int j = 0; j < Loads; ++j) {
                const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16 * j));
                const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes));
                run = _mm_or_si128(run, _mm_shuffle_epi8(loaded, lane));
                lanes += 16;
            }
            marks |= put_small(o + at[k], run, table, marked, map);
        }
        i = plan.covered;
    }
    for (; i < n; ++i) {
        const unsigned m = map[Loads == 0 ? first[i] : column[from[i]]];
        marks |= m;
        o[i] = static_cast<unsigned char>(m);
    }
    return marks;
}

#define PELLO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The first sixty-four entries of a full map as bytes, made once a copy, with
// 0xFF for each that carries a mark.
struct first_entries {
    alignas(64) std::array<unsigned char, 64> entries;
    alignas(64) std::array<unsigned char, 64> marked;

    explicit first_entries(const full_map &map)
    {
        for (std::size_t c = 0; c < 64; ++c) {
            entries[c] = static_cast<unsigned char>(map[c]);
            marked[c] = map[c] >= pelloMaxColors ? 0xFF : 0;
        }
    }
};

// The bytes of table at the 64 lanes' positions (each 0-63). (The form with
// a mask of every lane: g++ 12 warns of the plain one's undefined operand.)
PELLO_VBMI inline __m512i permute(__m512i lanes, __m512i table)
{
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, lanes, table);
}

// The rows of a window from p on, permuted by lanes: one load of sixty-four
// rows, or two; or, for a column shorter than that (Window 0), the column
// read under load_mask, which stops at its end (the rows past it are not
// read at all).
template <int Window>
PELLO_VBMI inline __m512i window_at(const unsigned char *p, __m512i lanes, std::uint64_t load_mask)
{
    if (Window == 0)
        return permute(lanes, _mm512_maskz_loadu_epi8(load_mask, p));
    const __m512i low = _mm512_loadu_si512(p);
    if (Window == 64)
        return permute(lanes, low);
    return _mm512_permutex2var_epi8(low, lanes, _mm512_loadu_si512(p + 64));
}

// Destination columns [t0, t1) of a copy whose indices all go across as they
// are and whose painted rows all read inside the source column, by the plan's
// VBMI runs: out[t] + row0 gets column[from[t - from0]]'s rows, and a column
// from the same source column as the one before it is a copy of that one.
template <int Window>
PELLO_VBMI void permute_columns(unsigned char *const *out, const unsigned char *const *columns, const int *from,
                                i64 from0, i64 t0, i64 t1, i64 row0, const row_shuffle &plan)
{
    const std::size_t runs = plan.first.size();
    const auto height = static_cast<std::size_t>(plan.covered);
    const row_shuffle::lanes64 *lanes = plan.permutes.data();
    const int *first = plan.first.data();
    const int *at = plan.at.data();
    const std::uint64_t *stores = plan.stores.data();
    int previous = INT_MIN;
    for (i64 t = t0; t < t1; ++t) {
        unsigned char *o = out[t] + row0;
        const int x = from[t - from0];
        if (x == previous) {
            std::memcpy(o, out[t - 1] + row0, height);
            continue;
        }
        previous = x;
        const unsigned char *column = columns[x];
        // The windows of the column three ahead, asked for while this one is
        // gathered (the prefetches cannot fault, nor change a byte).
        const unsigned char *ahead = t + 3 < t1 ? columns[from[t + 3 - from0]] : column;
        for (std::size_t k = 0; k < runs; ++k) {
            _mm_prefetch(reinterpret_cast<const char *>(ahead + first[k]), _MM_HINT_T0);
            if (Window == 128)
                _mm_prefetch(reinterpret_cast<const char *>(ahead + first[k] + 64), _MM_HINT_T0);
            const __m512i lane = _mm512_load_si512(lanes[k].at.data());
            _mm512_mask_storeu_epi8(o + at[k], stores[k], window_at<Window>(column + first[k], lane, plan.load_mask));
        }
    }
}

// The rows of a column by the plan's VBMI runs, as shuffle_rows.
template <int Window>
PELLO_VBMI void permute_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan)
{
    const std::size_t runs = plan.first.size();
    const row_shuffle::lanes64 *lanes = plan.permutes.data();
    const int *first = plan.first.data();
    const int *at = plan.at.data();
    const std::uint64_t *stores = plan.stores.data();
    for (std::size_t k = 0; k < runs; ++k) {
        const __m512i lane = _mm512_load_si512(lanes[k].at.data());
        _mm512_mask_storeu_epi8(o + at[k], stores[k], window_at<Window>(column + first[k], lane, plan.load_mask));
    }
}

void permute_rows(unsigned char *o, const unsigned char *column, const row_shuffle &plan)
{
    if (plan.window == 0)
        permute_rows<0>(o, column, plan);
    else if (plan.window == 64)
        permute_rows<64>(o, column, plan);
    else
        permute_rows<128>(o, column, plan);
}

// As paint_rows_small, by the plan's VBMI runs: a run whose values all lie
// below 64 and have plain entries is mapped by one byte permutation of the
// map's first sixty-four entries (first_entries of the map).
template <int Window>
PELLO_VBMI unsigned paint_rows_permuted(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                                        const row_shuffle &plan, const full_map &map, const first_entries &first)
{
    const __m512i table = _mm512_load_si512(first.entries.data());
    const __m512i marked = _mm512_load_si512(first.marked.data());
    const __m512i most = _mm512_set1_epi8(63);
    unsigned char *o = out + rows.in0;
    const std::size_t runs = plan.first.size();
    unsigned marks = 0;
    for (std::size_t k = 0; k < runs; ++k) {
        const __m512i lane = _mm512_load_si512(plan.permutes[k].at.data());
        const __m512i v = window_at<Window>(column + plan.first[k], lane, plan.load_mask);
        const __mmask64 rows_of_run = plan.stores[k];
        unsigned char *at = o + plan.at[k];
        const __m512i marks_read = permute(v, marked);
        const __mmask64 other = _mm512_mask_cmpgt_epu8_mask(rows_of_run, v, most) |
                                _mm512_mask_test_epi8_mask(rows_of_run, marks_read, marks_read);
        if (other == 0) {
            _mm512_mask_storeu_epi8(at, rows_of_run, permute(v, table));
            continue;
        }
        alignas(64) std::array<unsigned char, 64> values;
        _mm512_store_si512(values.data(), v);
        const int n = static_cast<int>(__builtin_popcountll(plan.stores[k]));
        for (int j = 0; j < n; ++j) {
            const unsigned m = map[values[static_cast<std::size_t>(j)]];
            marks |= m;
            at[j] = static_cast<unsigned char>(m);
        }
    }
    return marks;
}

// paint_rows_small for consecutive rows (no plan) or by the plan's loads or
// windows.
unsigned paint_rows_small(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                          const row_shuffle &plan, const full_map &map,
                          const first_entries *first /* the map's, for VBMI plans */)
{
    if (rows.consecutive)
        return paint_rows_small<0>(out, column, rows, plan, map);
    if (plan.kind == pello_gather_vbmi)
        return plan.window == 0    ? paint_rows_permuted<0>(out, column, rows, plan, map, *first)
               : plan.window == 64 ? paint_rows_permuted<64>(out, column, rows, plan, map, *first)
                                   : paint_rows_permuted<128>(out, column, rows, plan, map, *first);
    switch (plan.loads) {
    case 1: return paint_rows_small<1>(out, column, rows, plan, map);
    case 2: return paint_rows_small<2>(out, column, rows, plan, map);
    case 3: return paint_rows_small<3>(out, column, rows, plan, map);
    default: return paint_rows_small<4>(out, column, rows, plan, map);
    }
}
#endif

#ifdef PELLO_COPY_SHUFFLE
// The VBMI runs of the inside rows from[0, n), reading source columns of
// `src_height` rows, in windows of 64 rows when that makes every run but the
// last one sixty-four rows long, else in windows of 128 when that makes
// fewer runs. skew: where the columns start within 64 bytes, or -1 when they
// do not all start at the same place; windows on 64-byte boundaries are
// taken where they serve. A column shorter than a window is read whole, under
// a mask that stops at its end, for every 64 painted rows. False, with the
// plan left empty, when the runs would hold fewer than sixteen rows on
// average (rows that far apart are read as well one by one).
bool plan_permute(row_shuffle &plan, const int *from, i64 n, int src_height, int skew)
{
    auto runs_of = [&](row_shuffle &p, int window, bool aligned) {
        for (i64 i = 0; i < n;) {
            int first = from[i];
            if (aligned)
                first = std::max(0, ((first + skew) & ~63) - skew);
            first = std::min(first, src_height - window);
            i64 j = i;
            while (j < n && j - i < 64 && from[j] - first < window)
                ++j;
            p.at.push_back(static_cast<int>(i));
            p.first.push_back(first);
            row_shuffle::lanes64 &lanes = p.permutes.emplace_back();
            lanes.at.fill(0);
            for (i64 t = i; t < j; ++t)
                lanes.at[static_cast<std::size_t>(t - i)] = static_cast<unsigned char>(from[t] - first);
            p.stores.push_back(j - i == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (j - i)) - 1);
            i = j;
        }
        p.window = window;
        return static_cast<i64>(p.at.size());
    };
    // The plan of fewer runs of the two windows, and its runs.
    auto best_of = [&](row_shuffle &p, bool aligned) {
        i64 runs = runs_of(p, 64, aligned);
        if (runs > (n + 63) / 64 && src_height >= 128) {
            row_shuffle wide;
            const i64 wide_runs = runs_of(wide, 128, aligned);
            if (wide_runs < runs) {
                p = std::move(wide);
                runs = wide_runs;
            }
        }
        return runs;
    };
    if (src_height < 1)
        return false;
    if (src_height < 64) {
        // A column shorter than a window: as a window of the column's height
        // every run starts at row 0 and takes up to 64 painted rows; the
        // column is read whole, under a mask that stops at its end.
        row_shuffle p;
        runs_of(p, src_height, false);
        plan = std::move(p);
        plan.kind = pello_gather_vbmi;
        plan.window = 0;
        plan.load_mask = (std::uint64_t{1} << src_height) - 1;
        plan.covered = n;
        return true;
    }
    const i64 most_runs = (n + 15) / 16;
    row_shuffle p;
    if (skew < 0 || best_of(p, true) > most_runs) {
        p = row_shuffle{};
        if (best_of(p, false) > most_runs)
            return false;
    }
    plan = std::move(p);
    plan.kind = pello_gather_vbmi;
    plan.covered = n;
    return true;
}
#endif

// The gather plan of the inside rows, reading source columns of
// `src_height` rows, for the given way of gathering (the VBMI runs where
// they serve, else the SSSE3 ones); empty when the rows are consecutive
// (they are copied as they are), or for SSSE3 when some run spans more than
// 64 rows or the column is shorter than the loads.
void plan_shuffle(row_shuffle &plan, const axis_plan &rows, int src_height, int kind,
                  int skew /* as plan_permute's */)
{
#ifdef PELLO_COPY_SHUFFLE
    const i64 n = rows.in1 - rows.in0;
    if (rows.consecutive || n < 1 || kind == pello_gather_bytes)
        return;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    if (kind == pello_gather_vbmi && plan_permute(plan, from, n, src_height, skew))
        return;
    if (n < 16)
        return;
    // Runs of sixteen rows from the first on, and one more for the last
    // sixteen when they do not come out even (it paints some rows again,
    // with the same values).
    std::vector<int> at;
    for (i64 k = 0; k + 16 <= n; k += 16)
        at.push_back(static_cast<int>(k));
    if (n % 16 != 0)
        at.push_back(static_cast<int>(n - 16));
    const auto runs = static_cast<i64>(at.size());
    // The source rows of a plan never go down (plan_resized adds them in
    // order), so a run reads from its first row to its last.
    int span = 0;
    for (int a : at)
        span = std::max(span, from[a + 15] - from[a] + 1);
    const int loads = (span + 15) / 16;
    if (loads > 4 || src_height < 16 * loads)
        return;
    plan.kind = pello_gather_ssse3;
    plan.loads = loads;
    plan.covered = n;
    plan.first.resize(static_cast<std::size_t>(runs));
    plan.lanes.resize(static_cast<std::size_t>(16 * loads * runs));
    for (i64 k = 0; k < runs; ++k) {
        const int *run = from + at[static_cast<std::size_t>(k)];
        const int first = std::min(run[0], src_height - 16 * loads);
        plan.first[static_cast<std::size_t>(k)] = first;
        unsigned char *lanes = plan.lanes.data() + static_cast<std::size_t>(16 * loads * k);
        for (int j = 0; j < loads; ++j)
            for (int i = 0; i < 16; ++i) {
                const int offset = run[i] - first;
                lanes[16 * j + i] = offset / 16 == j ? static_cast<unsigned char>(offset % 16) : 0x80;
            }
    }
    plan.at = std::move(at);
#else
    (void)plan;
    (void)rows;
    (void)src_height;
    (void)kind;
    (void)skew;
#endif
}

// The gather plan of a copy's rows from the columns of src, for the way of
// gathering in use: the one kept with the rows' plan when it was made for the
// same, else made now and kept there.
const row_shuffle &gather_plan(axis_plan &rows, const pelloImage *src)
{
    const int kind = pello_copy_gather_in_use();
    const int src_height = src->sy;
    const int skew = src->sx > 0 && src_height > 0 && src_height % 64 == 0
                         ? static_cast<int>(reinterpret_cast<std::uintptr_t>(src->pixels[0]) % 64)
                         : -1;
    if (rows.gather_kind != kind || rows.gather_height != src_height || rows.gather_skew != skew) {
        rows.gather_kind = -1;  // until the new plan is whole
        rows.gather = row_shuffle{};
        plan_shuffle(rows.gather, rows, src_height, kind, skew);
        rows.gather_kind = kind;
        rows.gather_height = src_height;
        rows.gather_skew = skew;
    }
    return rows.gather;
}

// Where every index below `below` maps to itself, pixels below it are copied
// as they are. Copies the inside rows of a column so and returns true when
// every pixel they read lies below it; otherwise returns false, having left the
// column as it was (consecutive rows), or having written some of the rows with
// the source's own indices (the others), which the caller then paints again.
bool copy_rows(unsigned char *out, const unsigned char *column, const axis_plan &rows, int below,
               const row_shuffle &plan)
{
    const i64 n = rows.in1 - rows.in0;
    const int *from = rows.from.data() + (rows.in0 - rows.d0);
    unsigned char *o = out + rows.in0;
    if (rows.consecutive) {
        const unsigned char *first = column + from[0];
        if (below < pelloMaxColors && largest(first, n) >= below)
            return false;
        std::memcpy(o, first, static_cast<std::size_t>(n));
        return true;
    }
    // Four at a time: the loop is short enough for its overhead to count.
    i64 i = 0;
#ifdef PELLO_COPY_SHUFFLE
    if (!plan.first.empty()) {
        if (plan.kind == pello_gather_vbmi)
            permute_rows(o, column, plan);
        else
            shuffle_rows(o, column, plan);
        i = plan.covered;
    }
#endif
    for (; i + 4 <= n; i += 4) {
        const unsigned char a = column[from[i]], b = column[from[i + 1]];
        const unsigned char c = column[from[i + 2]], d = column[from[i + 3]];
        o[i] = a;
        o[i + 1] = b;
        o[i + 2] = c;
        o[i + 3] = d;
    }
    for (; i < n; ++i)
        o[i] = column[from[i]];
    return below == pelloMaxColors || largest(o, n) < below;
}

// The exact matches of the source indices whose colours a call has just
// matched into the destination, -1 for the others (see matched_slots).
using known_slots = std::array<std::int16_t, pelloMaxColors>;

// The copy between two different images, column by column, as planned. False
// when it met a colour with no exact match in the destination: then it may have
// painted some of its pixels, each with the value the scan gives it. With
// `known`, the map is made from it at every size, without a lookup: an index
// it does not know counts as one with no exact match.
bool copy_by_columns(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows,
                     const known_slots *known = nullptr)
{
    if (!cols.reads || !rows.reads)
        return true;  // nothing is read, nothing matched or painted
    exact_map colors(dst, src);

    // A large copy maps every index in advance. Indices below identity_below
    // then map to themselves; the rows of a column that read only such indices
    // are copied as they are, which is cheaper still. When the source has a
    // transparent index, only consecutive rows are so copied: they are tested
    // before they are written, so the transparent pixels stay untouched.
    const i64 painted = (cols.d1 - cols.d0) * (rows.d1 - rows.d0);
    const bool full = painted >= full_map_pixels || known;
    const bool transparent = src->transparent >= 0 && src->transparent < pelloMaxColors;
    full_map map{};
    int identity_below = 0;
    if (known) {
        for (int c = 0; c < pelloMaxColors; ++c) {
            const int m = (*known)[static_cast<std::size_t>(c)];
            map[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(
                c == src->transparent ? transparent_mark : m >= 0 ? static_cast<unsigned>(m) : no_match_mark);
        }
    } else if (full) {
        map_cache &kept = maps();
        if (const full_map *kept_map = kept.find(dst, src)) {
            map = *kept_map;
        } else {
            colors.prepare_for_many();
            // An index of the same colour as the one before it (as the unused
            // slots past a palette mostly are) has the same exact match.
            for (int c = 0; c < pelloMaxColors; ++c) {
                const int b = c - 1;
                const bool same = c > 0 && c != src->transparent && b != src->transparent &&
                                  src->red[c] == src->red[b] && src->green[c] == src->green[b] &&
                                  src->blue[c] == src->blue[b];
                map[static_cast<std::size_t>(c)] = same ? map[static_cast<std::size_t>(b)]
                                                        : static_cast<std::uint16_t>(full_entry(colors.matching_slot(c)));
            }
            kept.keep(dst, src, map);
        }
    }
    if (full) {
        while (identity_below < pelloMaxColors &&
               map[static_cast<std::size_t>(identity_below)] == identity_below)
            ++identity_below;
        if (transparent && !rows.consecutive)
            identity_below = 0;
    }

    // Colours read where nothing is painted are matched all the same: they must
    // match exactly too.
    int zero = exact_map::unmatched;
    if (cols.reads_outside || rows.reads_outside) {
        zero = colors(0);
        if (zero == exact_map::unmatched)
            return false;
    }
    auto matches = [&](int x, int y) { return colors(src->pixels[x][y]) != exact_map::unmatched; };
    for (int x : cols.unlanded) {
        for (i64 t = rows.in0; t < rows.in1; ++t)
            if (!matches(x, rows.source_of(t)))
                return false;
        for (int y : rows.unlanded)
            if (!matches(x, y))
                return false;
    }
    if (!rows.unlanded.empty())
        for (i64 t = cols.in0; t < cols.in1; ++t)
            for (int y : rows.unlanded)
                if (!matches(cols.source_of(t), y))
                    return false;

    if (cols.d0 >= cols.d1 || rows.d0 >= rows.d1)
        return true;
    // Runs of rows that read only indices below 16 with plain entries are
    // mapped by a byte shuffle (paint_rows_small).
    bool small = false;
#ifdef PELLO_COPY_SHUFFLE
    // Only a source of at most sixteen colours is likely to hold such runs.
    small = full && !transparent && src->colorsTotal <= 16 && pello_copy_gather_in_use() >= pello_gather_ssse3;
#endif
    const row_shuffle none;
    const row_shuffle &shuffle = full && (identity_below > 0 || small) ? gather_plan(rows, src) : none;
    if (!shuffle.first.empty())
        pello_tuning.copy_gathers[shuffle.kind].fetch_add(1, std::memory_order_relaxed);
    small = small && (rows.consecutive || !shuffle.first.empty());
#ifdef PELLO_COPY_SHUFFLE
    std::optional<first_entries> first;
    if (small && shuffle.kind == pello_gather_vbmi)
        first.emplace(map);
#endif
    // Paints the inside rows of a column; false when a colour has no match.
    auto paint_inside = [&](unsigned char *out, const unsigned char *column, bool &skipped) {
        const bool up = rows.consecutive;
        if (!full)
            return up ? paint_rows_lazily<true>(out, column, rows, colors, skipped)
                      : paint_rows_lazily<false>(out, column, rows, colors, skipped);
        if (identity_below > 0 && copy_rows(out, column, rows, identity_below, shuffle))
            return true;
        unsigned marks;
#ifdef PELLO_COPY_SHUFFLE
        if (small)
            return (paint_rows_small(out, column, rows, shuffle, map, first ? &*first : nullptr) & no_match_mark) == 0;
#endif
        if (transparent)
            marks = up ? paint_rows_mapped<true, true>(out, column, rows, map)
                       : paint_rows_mapped<false, true>(out, column, rows, map);
        else
            marks = up ? paint_rows_mapped<true, false>(out, column, rows, map)
                       : paint_rows_mapped<false, false>(out, column, rows, map);
        if (marks & transparent_mark)
            skipped = true;
        return (marks & no_match_mark) == 0;
    };

    const auto height = static_cast<std::size_t>(rows.d1 - rows.d0);
    // Every painted pixel read inside the source and copied as it is: the
    // columns in one VBMI pass (as the loop below would paint them).
    bool permuted = false;
#ifdef PELLO_COPY_SHUFFLE
    permuted = identity_below == pelloMaxColors && shuffle.kind == pello_gather_vbmi && cols.in0 == cols.d0 &&
               cols.in1 == cols.d1 && rows.in0 == rows.d0 && rows.in1 == rows.d1;
#endif
    // Destination columns [t0, t1); false when a colour has no match.
    auto paint_columns = [&](i64 t0, i64 t1) {
#ifdef PELLO_COPY_SHUFFLE
        if (permuted) {
            const int *from = cols.from.data();
            if (shuffle.window == 0)
                permute_columns<0>(dst->pixels, src->pixels, from, cols.d0, t0, t1, rows.d0, shuffle);
            else if (shuffle.window == 64)
                permute_columns<64>(dst->pixels, src->pixels, from, cols.d0, t0, t1, rows.d0, shuffle);
            else
                permute_columns<128>(dst->pixels, src->pixels, from, cols.d0, t0, t1, rows.d0, shuffle);
            return true;
        }
#endif
        int previous = INT_MIN;  // source column of the column painted last
        bool previous_whole = false;  // ... and whether it painted every row
        for (i64 tx = t0; tx < t1; ++tx) {
            unsigned char *out = dst->pixels[tx];
            const int x = cols.source_of(tx);
            if (x == previous && previous_whole) {
                std::memcpy(out + rows.d0, dst->pixels[tx - 1] + rows.d0, height);
                continue;
            }
            bool skipped = false;
            if (x < 0) {
                skipped = fill_rows(out, rows.d0, rows.d1, zero);
            } else {
                skipped = fill_rows(out, rows.d0, rows.in0, zero);
                skipped |= fill_rows(out, rows.in1, rows.d1, zero);
                if (rows.in0 < rows.in1 && !paint_inside(out, src->pixels[x], skipped))
                    return false;
            }
            previous = x;
            previous_whole = !skipped;
        }
        return true;
    };
    // With the map made in advance, painting changes nothing but the pixels,
    // so a large copy paints bands of columns on threads of their own.
    const int parts = full ? pello_workers::parts_for(2 * painted) : 1;
    if (parts == 1)
        return paint_columns(cols.d0, cols.d1);
    std::vector<unsigned char> done(static_cast<std::size_t>(parts));
    pello_workers::for_each(parts, parts, [&](i64 part) {
        const i64 width = cols.d1 - cols.d0;
        done[static_cast<std::size_t>(part)] =
            paint_columns(cols.d0 + width * part / parts, cols.d0 + width * (part + 1) / parts);
    });
    return std::find(done.begin(), done.end(), 0) == done.end();
}

// The first occurrences of the colours in the scan's order: per index, the
// sampled row and column where the scan first meets it (INT_MAX: never).
using first_seen = std::array<int, pelloMaxColors>;

// Matches source index c into the destination and notes in `known` the slot
// it gets when that holds c's colour exactly: then it is the slot the exact
// lookup gives (a lookup finds the lowest slot with the colour, and a slot
// allocated had none before it), for as long as the call only allocates.
// The nearest colour of a full palette is never exact (the lookup would
// have found it), so it is not noted.
void match_noting(pelloImage *dst, const pelloImage *src, int c, known_slots &known)
{
    const int r = src->red[c], g = src->green[c], b = src->blue[c];
    const int m = pello_match_color(dst, r, g, b);
    if (m >= 0 && m < pelloMaxColors && !dst->open[m] && dst->red[m] == r && dst->green[m] == g &&
        dst->blue[m] == b)
        known[static_cast<std::size_t>(c)] = static_cast<std::int16_t>(m);
}

// Matches the colours met, in the order the scan meets them, noting their
// slots in `known`.
void match_found(pelloImage *dst, const pelloImage *src, const first_seen &first_row,
                 const first_seen &first_col, known_slots &known)
{
    std::array<int, pelloMaxColors> order;
    int n = 0;
    for (int c = 0; c < pelloMaxColors; ++c)
        if (first_row[static_cast<std::size_t>(c)] != INT_MAX && c != src->transparent)
            order[static_cast<std::size_t>(n++)] = c;
    std::sort(order.begin(), order.begin() + n, [&](int a, int b) {
        const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
        return first_row[ua] != first_row[ub] ? first_row[ua] < first_row[ub] : first_col[ua] < first_col[ub];
    });
    for (int k = 0; k < n; ++k)
        match_noting(dst, src, order[static_cast<std::size_t>(k)], known);
}

// The longest run of consecutive indices, all of them known: [lo, hi], or
// lo > hi when none is.
struct known_run {
    int lo = 1;
    int hi = 0;
};

known_run longest_known_run(const std::array<unsigned char, pelloMaxColors> &known)
{
    known_run best;
    for (int c = 0; c < pelloMaxColors;) {
        if (!known[static_cast<std::size_t>(c)]) {
            ++c;
            continue;
        }
        int end = c;
        while (end + 1 < pelloMaxColors && known[static_cast<std::size_t>(end + 1)])
            ++end;
        if (end - c > best.hi - best.lo)
            best = {c, end};
        c = end + 1;
    }
    return best;
}

// Source rows tested at a time by the order pass.
constexpr int row_block = 64;

// Whether each of n bytes lies inside a run of known indices.
class run_test {
public:
    explicit run_test(known_run run)
        : lo_(static_cast<unsigned char>(run.lo)), width_(static_cast<unsigned char>(run.hi - run.lo)),
          empty_(run.lo > run.hi)
#if defined(__SSE2__)
          ,
          low_(_mm_set1_epi8(static_cast<char>(lo_))), limit_(_mm_set1_epi8(static_cast<char>(width_)))
#endif
    {
    }

    bool operator()(const unsigned char *p, int n) const
    {
        if (empty_)
            return false;
        int i = 0;
#if defined(__SSE2__)
        // Each byte less lo (wrapping below it) at most the run's width.
        __m128i most = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16)
            most = _mm_max_epu8(most, _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), low_));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(most, limit_), limit_)) != 0xFFFF)
            return false;
#endif
        for (; i < n; ++i)
            if (static_cast<unsigned char>(p[i] - lo_) > width_)
                return false;
        return true;
    }

private:
    unsigned char lo_, width_;
    bool empty_;
#if defined(__SSE2__)
    __m128i low_, limit_;
#endif
};

// When the column pass gives up because a colour has no exact match, the
// colours can still be matched in the scan's order without the scan, as long
// as every position read is painted and lies inside the source (the common
// copy into a new or a smaller palette). The scan then reads the sampled
// source rows in order, each along the sampled columns in order, so it meets
// the colours in the order of their first occurrence in that grid: the
// lowest sampled row holding the colour, and in it the leftmost column.
// Matching them in that order allocates what the scan would allocate, slot
// for slot.
//
// The top rows are looked at first, across every column, until a few hundred
// pixels have been seen and a row brings no colour not met above it: those
// colours occur first there, before any other colour, so they are matched
// at once and the column pass runs again. It finds every colour it reads
// unless one occurs only lower down and has no exact match; then one pass
// down the rest of the sampled columns finds the first occurrences of the
// colours the top rows did not hold, they are matched in their order, and
// the column pass runs a third time. After that every colour read has its
// exact match, unless the palette filled up and a colour took the nearest
// one; the column pass then gives up again and the scan, whose lookups now
// find the slots it would have allocated (and the same nearest colours, the
// palette being full all along), runs.
//
// True when the copy is done; false when it is not of that kind (nothing was
// matched) or the column pass gave up again: the scan is to run.
bool copy_in_first_seen_order(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows)
{
    if (cols.reads_outside || rows.reads_outside || !cols.unlanded.empty() || !rows.unlanded.empty() ||
        cols.in0 >= cols.in1 || rows.in0 >= rows.in1)
        return false;
    auto sampled = [](const axis_plan &a) {
        std::vector<int> positions;
        for (i64 t = a.in0; t < a.in1; ++t)
            if (positions.empty() || positions.back() != a.source_of(t))
                positions.push_back(a.source_of(t));
        return positions;
    };
    const std::vector<int> xs = sampled(cols), ys = sampled(rows);
    const auto n_cols = static_cast<int>(xs.size()), n_rows = static_cast<int>(ys.size());
    std::array<unsigned char, pelloMaxColors> known{};  // 1: met in the top rows
    auto row_of = [&](int ri) { return ys[static_cast<std::size_t>(ri)]; };
    auto column_of = [&](int ci) { return src->pixels[xs[static_cast<std::size_t>(ci)]]; };

    // The top rows, in the scan's order, which is the order the colours
    // are met in.
    constexpr i64 enough_pixels = 256;
    int top = 0;
    int met = 0;
    std::array<unsigned char, pelloMaxColors> order;
    while (top < n_rows && met < pelloMaxColors) {
        const int y = row_of(top);
        const int met_before = met;
        for (int ci = 0; ci < n_cols; ++ci) {
            const auto c = static_cast<std::size_t>(column_of(ci)[y]);
            if (!known[c]) {
                known[c] = 1;
                order[static_cast<std::size_t>(met)] = static_cast<unsigned char>(c);
                ++met;
            }
        }
        ++top;
        if (met == met_before && static_cast<i64>(top) * n_cols >= enough_pixels)
            break;
    }
    known_slots slots;
    slots.fill(-1);
    for (int k = 0; k < met; ++k)
        if (order[static_cast<std::size_t>(k)] != src->transparent)
            match_noting(dst, src, order[static_cast<std::size_t>(k)], slots);
    // With every row seen or every index met, nothing more can be found.
    if (top == n_rows || met == pelloMaxColors)
        return copy_by_columns(dst, src, cols, rows, &slots);
    if (copy_by_columns(dst, src, cols, rows, &slots))
        return true;

    // The rest of the rows are tested a block of source rows at a time for
    // values inside the longest run of known indices, which a block of the
    // random pictures most copies read always passes; only the sampled rows of
    // a block that fails are looked at one by one. A block spans the source
    // rows between the sampled ones too, so this is done only while those are
    // not many more than the sampled ones.
    const run_test within(longest_known_run(known));
    const int base = row_of(top);
    const int span = ys.back() - base + 1;
    const bool blocks = span <= 4 * (n_rows - top);
    // Per block of source rows from base on, the first sampled row in it.
    std::vector<int> block_first;
    if (blocks) {
        const int n_blocks = (span + row_block - 1) / row_block;
        block_first.resize(static_cast<std::size_t>(n_blocks) + 1);
        int ri = top;
        for (int b = 0; b < n_blocks; ++b) {
            block_first[static_cast<std::size_t>(b)] = ri;
            while (ri < n_rows && row_of(ri) < base + (b + 1) * row_block)
                ++ri;
        }
        block_first[static_cast<std::size_t>(n_blocks)] = n_rows;
    }
    // Columns [c0, c1), noting into its own record of first occurrences.
    struct found {
        first_seen row, col;
    };
    auto rest = [&](int c0, int c1, found &f) {
        auto look = [&](const unsigned char *column, int ci, int from, int to) {
            for (int ri = from; ri < to; ++ri) {
                const auto c = static_cast<std::size_t>(column[row_of(ri)]);
                if (!known[c] && ri < f.row[c]) {
                    f.row[c] = ri;
                    f.col[c] = ci;
                }
            }
        };
        for (int ci = c0; ci < c1; ++ci) {
            const unsigned char *column = column_of(ci);
            if (!blocks) {
                look(column, ci, top, n_rows);
                continue;
            }
            const std::size_t n_blocks = block_first.size() - 1;
            for (std::size_t b = 0; b < n_blocks; ++b) {
                const int from = base + static_cast<int>(b) * row_block;
                const int length = std::min(row_block, base + span - from);
                if (!within(column + from, length))
                    look(column, ci, block_first[b], block_first[b + 1]);
            }
        }
    };
    // A large pass is split into bands of columns; the first occurrence of a
    // colour is then the lowest row any band found it in, and of those the
    // leftmost column, which is what one pass from the left finds.
    const int parts = pello_workers::parts_for(static_cast<i64>(n_cols) * (blocks ? span : n_rows - top));
    std::vector<found> bands(static_cast<std::size_t>(parts));
    for (found &f : bands) {
        f.row.fill(INT_MAX);
        f.col.fill(INT_MAX);
    }
    pello_workers::for_each(parts, parts, [&](i64 part) {
        rest(static_cast<int>(static_cast<i64>(n_cols) * part / parts),
             static_cast<int>(static_cast<i64>(n_cols) * (part + 1) / parts), bands[static_cast<std::size_t>(part)]);
    });
    // Only the colours the top rows did not hold are left to match.
    first_seen lower_row, lower_col;
    lower_row.fill(INT_MAX);
    lower_col.fill(INT_MAX);
    for (const found &f : bands)
        for (std::size_t c = 0; c < pelloMaxColors; ++c)
            if (f.row[c] < lower_row[c]) {
                lower_row[c] = f.row[c];
                lower_col[c] = f.col[c];
            }
    match_found(dst, src, lower_row, lower_col, slots);
    return copy_by_columns(dst, src, cols, rows, &slots);
}

}  // namespace

void pelloImageCopy(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX, int srcY,
                    int w, int h) noexcept
{
    pello_settle(dst);
    pello_settle(src);
    if (!dst || !src || w <= 0 || h <= 0)
        return;
    if (dst != src && !dst->clip) {  // with a clip rectangle, the scan (it paints through it)
        try {
            axis_plan cols, rows;
            plan_copy(cols, srcX, w, static_cast<i64>(dstX) - srcX, extent(src->sx), extent(dst->sx));
            plan_copy(rows, srcY, h, static_cast<i64>(dstY) - srcY, extent(src->sy), extent(dst->sy));
            if (dst->colorsTotal > 0 && copy_by_columns(dst, src, cols, rows))
                return;
            if (copy_in_first_seen_order(dst, src, cols, rows))
                return;
        } catch (const std::bad_alloc &) {
            // No room for the plan: the scan needs none.
        }
    }
    copy_in_scan_order(dst, src, dstX, dstY, srcX, srcY, w, h);
}

void pelloImageCopyResized(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                           int srcY, int dstW, int dstH, int srcW, int srcH) noexcept
{
    pello_settle(dst);
    pello_settle(src);
    if (!dst || !src || dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0)
        return;
    // Planning takes one count per source column and row. For rectangles of
    // many millions of them, far larger than any picture, the counting is the
    // work, and the scan that follows a column pass that gives up would count
    // them all again, so the scan does it alone.
    if (dst != src && !dst->clip && static_cast<i64>(srcW) + srcH <= longest_planned) {
        try {
            plan_cache &cache = plans();
            const plan_cache::key col_key{srcX, srcW, dstX, extent(src->sx), extent(dst->sx), dstW};
            const plan_cache::key row_key{srcY, srcH, dstY, extent(src->sy), extent(dst->sy), dstH};
            // The plans kept from an earlier copy, used in place, or made now
            // (and kept, unless they are large).
            axis_plan made_cols, made_rows;
            axis_plan *cols = cache.find(col_key);
            axis_plan *rows = cache.find(row_key);
            if (!cols || !rows) {
                count_source column_counts(dstW, srcW);
                plan_resized(made_cols, srcX, srcW, dstX, extent(src->sx), extent(dst->sx), column_counts);
                if (column_counts.serves(dstH, srcH)) {
                    plan_resized(made_rows, srcY, srcH, dstY, extent(src->sy), extent(dst->sy), column_counts);
                } else {
                    count_source row_counts(dstH, srcH);
                    plan_resized(made_rows, srcY, srcH, dstY, extent(src->sy), extent(dst->sy), row_counts);
                }
                cols = cache.keep(col_key, made_cols);
                rows = row_key == col_key ? cols : cache.keep(row_key, made_rows);
            }
            // Into a palette with no colours (a new image) the first column
            // pass could only give up on the first colour it reads.
            if (dst->colorsTotal > 0 && copy_by_columns(dst, src, *cols, *rows))
                return;
            if (copy_in_first_seen_order(dst, src, *cols, *rows))
                return;
        } catch (const std::bad_alloc &) {
            // No room for the plan: the scan takes less.
        }
    }
    copy_resized_in_scan_order(dst, src, dstX, dstY, srcX, srcY, dstW, dstH, srcW, srcH);
}
