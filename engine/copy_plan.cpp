// The plans of the column pass, and what a thread keeps of them.
//
// A plan says, for one direction (columns or rows), which destination
// positions are painted from which source positions and which source
// positions are read without painting anything (axis_plan). An unscaled copy
// plans each position at itself plus the shift; a resized copy plans by the
// counts of count_sequence, computed a block at a time (count_source), in
// integers where they are exact, and read once for both directions of a
// square scaling. Either way the plan holds the positions the scan of
// copy_scan.cpp visits, in its order.
//
// A resized copy keeps its last few column and row plans on its thread for
// the next copy of the same lengths, and a large copy the map it made from
// two palettes for the next copy between the same ones. Each follows from
// what it is kept under alone, so a kept one is the one made anew.
#include "copy_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace pello_copy {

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

namespace {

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

}  // namespace

resized_plan plan_resized_copy(const pelloImage *dst, const pelloImage *src, int dstX, int dstY, int srcX,
                               int srcY, int dstW, int dstH, int srcW, int srcH, axis_plan &made_cols,
                               axis_plan &made_rows)
{
    plan_cache &cache = plans();
    const plan_cache::key col_key{srcX, srcW, dstX, extent(src->sx), extent(dst->sx), dstW};
    const plan_cache::key row_key{srcY, srcH, dstY, extent(src->sy), extent(dst->sy), dstH};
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
    return {cols, rows};
}

const full_map *kept_map(const pelloImage *dst, const pelloImage *src)
{
    return maps().find(dst, src);
}

void keep_map(const pelloImage *dst, const pelloImage *src, const full_map &map)
{
    maps().keep(dst, src, map);
}

}  // namespace pello_copy
