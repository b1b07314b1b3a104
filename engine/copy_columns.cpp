// The column pass: a copy between two different images, column by column,
// with the outcome of the scan in the order of the definition
// (copy_scan.cpp).
//
// Painting another image leaves the source as it is, and a plain index
// painted at a point inside the destination is just a store, so the order of
// the writes cannot be seen. Only the matching can see an order, and only
// when it allocates: a lookup that finds an exact match changes nothing, and
// a slot allocated during a call holds a colour that had no match, so it can
// never become the lowest exact match of a colour that had one. So the column
// pass matches colours by exact lookup alone, as it meets them, and writes
// each destination column from top to bottom, copying a column it has just
// written when the next one comes from the same source column. The first
// colour read without an exact match ends it, and the scan runs from the
// start: it paints every pixel the column pass painted, with the same value,
// and allocates in its own order (or copy_first_seen.cpp matches the colours
// in that order first, and the column pass runs again).
//
// The fast paths give those same bytes. A large copy maps every source index
// before it reads a pixel (a lookup changes nothing, so looking up indices
// that never occur is harmless), and then paints bands of columns on a few
// threads, since painting changes nothing but the pixels. Where the map sends
// every index below some bound to itself, the rows of a column that read only
// such indices are copied as they are; where the rows are scaled, their
// values come many at a time by a gather plan (copy_gather_plan.cpp and the
// per-processor gathers), and so do the values of a source of few colours
// mapped through the map's first entries.
#include "copy_p.h"
#include "workers_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pello_copy {

namespace {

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
// The inside rows of a column through the map, many rows at a time: rows read
// consecutively sixteen at a time, else by the plan's VBMI or SSSE3 runs
// (first: the map's first entries, for VBMI plans). Returns the marks of what
// went through the map one by one, as paint_rows_mapped does (no transparent
// index: the caller sees to that).
unsigned paint_rows_small(unsigned char *out, const unsigned char *column, const axis_plan &rows,
                          const row_shuffle &plan, const full_map &map, const first_entries *first)
{
    if (!rows.consecutive && plan.kind == pello_gather_vbmi)
        return paint_rows_permuted(out, column, rows, plan, map, *first);
    return paint_rows_small_ssse3(out, column, rows, plan, map);
}
#endif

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

// One call of the column pass, in named steps that run in the order of run():
// the map, the matching of what is read but not painted, the choice of how a
// column's inside rows are painted, and the painting of the columns, in bands
// on threads of their own when the copy is large. Each step reads what the
// ones before it set.
class column_pass {
public:
    column_pass(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows)
        : dst_(dst), src_(src), cols_(cols), rows_(rows), colors_(dst, src),
          painted_((cols.d1 - cols.d0) * (rows.d1 - rows.d0)),
          transparent_(src->transparent >= 0 && src->transparent < pelloMaxColors)
    {
    }

    bool run(const known_slots *known)
    {
        make_map(known);
        if (!match_unpainted_reads())
            return false;
        if (cols_.d0 >= cols_.d1 || rows_.d0 >= rows_.d1)
            return true;
        choose_ways();
        return paint_bands();
    }

private:
    // A large copy maps every index in advance. Indices below identity_below
    // then map to themselves; the rows of a column that read only such indices
    // are copied as they are, which is cheaper still. When the source has a
    // transparent index, only consecutive rows are so copied: they are tested
    // before they are written, so the transparent pixels stay untouched.
    void make_map(const known_slots *known)
    {
        full_ = painted_ >= full_map_pixels || known;
        if (known) {
            for (int c = 0; c < pelloMaxColors; ++c) {
                const int m = (*known)[static_cast<std::size_t>(c)];
                map_[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(
                    c == src_->transparent ? transparent_mark : m >= 0 ? static_cast<unsigned>(m) : no_match_mark);
            }
        } else if (full_) {
            if (const full_map *kept = kept_map(dst_, src_)) {
                map_ = *kept;
            } else {
                colors_.prepare_for_many();
                // An index of the same colour as the one before it (as the unused
                // slots past a palette mostly are) has the same exact match.
                for (int c = 0; c < pelloMaxColors; ++c) {
                    const int b = c - 1;
                    const bool same = c > 0 && c != src_->transparent && b != src_->transparent &&
                                      src_->red[c] == src_->red[b] && src_->green[c] == src_->green[b] &&
                                      src_->blue[c] == src_->blue[b];
                    map_[static_cast<std::size_t>(c)] =
                        same ? map_[static_cast<std::size_t>(b)]
                             : static_cast<std::uint16_t>(full_entry(colors_.matching_slot(c)));
                }
                keep_map(dst_, src_, map_);
            }
        }
        if (full_) {
            while (identity_below_ < pelloMaxColors &&
                   map_[static_cast<std::size_t>(identity_below_)] == identity_below_)
                ++identity_below_;
            if (transparent_ && !rows_.consecutive)
                identity_below_ = 0;
        }
    }

    bool matches(int x, int y) { return colors_(src_->pixels[x][y]) != exact_map::unmatched; }

    // Colours read where nothing is painted are matched all the same: they must
    // match exactly too. False when one does not.
    bool match_unpainted_reads()
    {
        if (cols_.reads_outside || rows_.reads_outside) {
            zero_ = colors_(0);
            if (zero_ == exact_map::unmatched)
                return false;
        }
        for (int x : cols_.unlanded) {
            for (i64 t = rows_.in0; t < rows_.in1; ++t)
                if (!matches(x, rows_.source_of(t)))
                    return false;
            for (int y : rows_.unlanded)
                if (!matches(x, y))
                    return false;
        }
        if (!rows_.unlanded.empty())
            for (i64 t = cols_.in0; t < cols_.in1; ++t)
                for (int y : rows_.unlanded)
                    if (!matches(cols_.source_of(t), y))
                        return false;
        return true;
    }

    // The gather plan, and whether runs of rows that read only indices below
    // 16 with plain entries are mapped by a byte shuffle (paint_rows_small),
    // and whether whole columns go across in one VBMI pass.
    void choose_ways()
    {
#ifdef PELLO_COPY_SHUFFLE
        // Only a source of at most sixteen colours is likely to hold such runs.
        small_ = full_ && !transparent_ && src_->colorsTotal <= 16 && pello_copy_gather_in_use() >= pello_gather_ssse3;
#endif
        if (full_ && (identity_below_ > 0 || small_))
            shuffle_ = &gather_plan(rows_, src_);
        if (!shuffle_->first.empty())
            pello_tuning.copy_gathers[shuffle_->kind].fetch_add(1, std::memory_order_relaxed);
        small_ = small_ && (rows_.consecutive || !shuffle_->first.empty());
#ifdef PELLO_COPY_SHUFFLE
        if (small_ && shuffle_->kind == pello_gather_vbmi)
            first_.emplace(map_);
        // Every painted pixel read inside the source and copied as it is: the
        // columns in one VBMI pass (as paint_columns would paint them).
        permuted_ = identity_below_ == pelloMaxColors && shuffle_->kind == pello_gather_vbmi &&
                    cols_.in0 == cols_.d0 && cols_.in1 == cols_.d1 && rows_.in0 == rows_.d0 && rows_.in1 == rows_.d1;
#endif
    }

    // Paints the inside rows of a column; false when a colour has no match.
    // Inlined into paint_columns' loop, as the lambda it was: called out of
    // line, the unscaled copy of the benchmark between two images of 200
    // colours (BM_Copy/1) took 7% longer.
    [[gnu::always_inline]] bool paint_inside(unsigned char *out, const unsigned char *column, bool &skipped)
    {
        const bool up = rows_.consecutive;
        if (!full_)
            return up ? paint_rows_lazily<true>(out, column, rows_, colors_, skipped)
                      : paint_rows_lazily<false>(out, column, rows_, colors_, skipped);
        if (identity_below_ > 0 && copy_rows(out, column, rows_, identity_below_, *shuffle_))
            return true;
        unsigned marks;
#ifdef PELLO_COPY_SHUFFLE
        if (small_)
            return (paint_rows_small(out, column, rows_, *shuffle_, map_, first_ ? &*first_ : nullptr) &
                    no_match_mark) == 0;
#endif
        if (transparent_)
            marks = up ? paint_rows_mapped<true, true>(out, column, rows_, map_)
                       : paint_rows_mapped<false, true>(out, column, rows_, map_);
        else
            marks = up ? paint_rows_mapped<true, false>(out, column, rows_, map_)
                       : paint_rows_mapped<false, false>(out, column, rows_, map_);
        if (marks & transparent_mark)
            skipped = true;
        return (marks & no_match_mark) == 0;
    }

    // Destination columns [t0, t1); false when a colour has no match.
    bool paint_columns(i64 t0, i64 t1)
    {
#ifdef PELLO_COPY_SHUFFLE
        if (permuted_) {
            permute_columns(dst_->pixels, src_->pixels, cols_.from.data(), cols_.d0, t0, t1, rows_.d0, *shuffle_);
            return true;
        }
#endif
        const auto height = static_cast<std::size_t>(rows_.d1 - rows_.d0);
        int previous = INT_MIN;       // source column of the column painted last
        bool previous_whole = false;  // ... and whether it painted every row
        for (i64 tx = t0; tx < t1; ++tx) {
            unsigned char *out = dst_->pixels[tx];
            const int x = cols_.source_of(tx);
            if (x == previous && previous_whole) {
                std::memcpy(out + rows_.d0, dst_->pixels[tx - 1] + rows_.d0, height);
                continue;
            }
            bool skipped = false;
            if (x < 0) {
                skipped = fill_rows(out, rows_.d0, rows_.d1, zero_);
            } else {
                skipped = fill_rows(out, rows_.d0, rows_.in0, zero_);
                skipped |= fill_rows(out, rows_.in1, rows_.d1, zero_);
                if (rows_.in0 < rows_.in1 && !paint_inside(out, src_->pixels[x], skipped))
                    return false;
            }
            previous = x;
            previous_whole = !skipped;
        }
        return true;
    }

    // With the map made in advance, painting changes nothing but the pixels,
    // so a large copy paints bands of columns on threads of their own.
    bool paint_bands()
    {
        const int parts = full_ ? pello_workers::parts_for(2 * painted_) : 1;
        if (parts == 1)
            return paint_columns(cols_.d0, cols_.d1);
        std::vector<unsigned char> done(static_cast<std::size_t>(parts));
        pello_workers::for_each(parts, parts, [&](i64 part) {
            const i64 width = cols_.d1 - cols_.d0;
            done[static_cast<std::size_t>(part)] =
                paint_columns(cols_.d0 + width * part / parts, cols_.d0 + width * (part + 1) / parts);
        });
        return std::find(done.begin(), done.end(), 0) == done.end();
    }

    pelloImage *dst_;
    const pelloImage *src_;
    const axis_plan &cols_;
    axis_plan &rows_;
    exact_map colors_;
    const i64 painted_;
    const bool transparent_;
    bool full_ = false;
    full_map map_{};
    int identity_below_ = 0;
    int zero_ = exact_map::unmatched;
    bool small_ = false;
    bool permuted_ = false;
    const row_shuffle none_;
    const row_shuffle *shuffle_ = &none_;
#ifdef PELLO_COPY_SHUFFLE
    std::optional<first_entries> first_;
#endif
};

}  // namespace

bool copy_by_columns(pelloImage *dst, const pelloImage *src, const axis_plan &cols, axis_plan &rows,
                     const known_slots *known)
{
    if (!cols.reads || !rows.reads)
        return true;  // nothing is read, nothing matched or painted
    return column_pass(dst, src, cols, rows).run(known);
}

}  // namespace pello_copy
