// Wu's splitting quantiser (X. Wu, "Efficient statistical computations for
// optimal color quantization", Graphics Gems II, 1991).
//
// The colours go into a histogram of (2^bits)^3 cells; each cell holds the
// pixel count, the sums of red, green and blue and the sum of squared
// lengths of its pixels, and the histogram is then summed into running
// totals along all three axes, so that the same five moments of any box of
// cells are eight look-ups. A box's squared error (the sum of its pixels'
// squared distances from its mean) is then sum|c|^2 - |sum c|^2 / count.
//
// Starting from one box around every cell, the box with the largest squared
// error (ties: the earlier) is cut in two by the plane, across red, green or
// blue at a cell boundary, that leaves the two halves the least squared error
// in total (largest |sum|^2/count summed over the halves; ties: red before
// green before blue, the lower cut first), until there are `wanted` boxes or
// every box is a single cell. The moments use the pixels' own 8-bit values,
// so a box's mean is exact, however coarse the cells.
#include "quantize_p.h"

#include <cstddef>

namespace pello_quantize::detail {

namespace {

struct moments {
    double w = 0, r = 0, g = 0, b = 0, q = 0;  // count, sums, sum of |c|^2

    moments &operator+=(const moments &o)
    {
        w += o.w, r += o.r, g += o.g, b += o.b, q += o.q;
        return *this;
    }
    moments &operator-=(const moments &o)
    {
        w -= o.w, r -= o.r, g -= o.g, b -= o.b, q -= o.q;
        return *this;
    }
    double spread() const { return w > 0 ? (r * r + g * g + b * b) / w : 0; }
};

// Cells (lo, hi] on each axis, in the running totals' coordinates (1-based).
struct box {
    int lo[3], hi[3];
    double error;
};

class histogram {
public:
    histogram(const std::vector<colour> &colours, int bits) : side_(1 << bits), stride_(side_ + 1)
    {
        cells_.resize(static_cast<std::size_t>(stride_) * stride_ * stride_);
        const int shift = 8 - bits;
        for (const colour &c : colours) {
            const int r = channel(c.key, 0), g = channel(c.key, 1), b = channel(c.key, 2);
            moments &m = at((r >> shift) + 1, (g >> shift) + 1, (b >> shift) + 1);
            const double n = c.count;
            m.w += n;
            m.r += n * r;
            m.g += n * g;
            m.b += n * b;
            m.q += n * (static_cast<double>(r) * r + static_cast<double>(g) * g + static_cast<double>(b) * b);
        }
        // Running totals along b, then g, then r.
        for (int r = 1; r <= side_; r++)
            for (int g = 1; g <= side_; g++)
                for (int b = 2; b <= side_; b++)
                    at(r, g, b) += at(r, g, b - 1);
        for (int r = 1; r <= side_; r++)
            for (int g = 2; g <= side_; g++)
                for (int b = 1; b <= side_; b++)
                    at(r, g, b) += at(r, g - 1, b);
        for (int r = 2; r <= side_; r++)
            for (int g = 1; g <= side_; g++)
                for (int b = 1; b <= side_; b++)
                    at(r, g, b) += at(r - 1, g, b);
    }

    int side() const { return side_; }

    moments of(const int lo[3], const int hi[3]) const
    {
        moments m = get(hi[0], hi[1], hi[2]);
        m -= get(hi[0], hi[1], lo[2]);
        m -= get(hi[0], lo[1], hi[2]);
        m += get(hi[0], lo[1], lo[2]);
        m -= get(lo[0], hi[1], hi[2]);
        m += get(lo[0], hi[1], lo[2]);
        m += get(lo[0], lo[1], hi[2]);
        m -= get(lo[0], lo[1], lo[2]);
        return m;
    }

private:
    std::size_t index(int r, int g, int b) const
    {
        return (static_cast<std::size_t>(r) * stride_ + static_cast<std::size_t>(g)) * stride_ +
               static_cast<std::size_t>(b);
    }
    moments &at(int r, int g, int b) { return cells_[index(r, g, b)]; }
    const moments &get(int r, int g, int b) const { return cells_[index(r, g, b)]; }

    int side_, stride_;
    std::vector<moments> cells_;
};

double error_of(const histogram &h, box &b)
{
    const moments m = h.of(b.lo, b.hi);
    // A box of one cell cannot be cut: give it no error so it is never picked.
    if (b.hi[0] - b.lo[0] <= 1 && b.hi[1] - b.lo[1] <= 1 && b.hi[2] - b.lo[2] <= 1)
        return 0;
    return m.w > 0 ? m.q - m.spread() : 0;
}

// Cuts `b` at its best plane into b and `upper`; false when no cut leaves
// pixels on both sides.
bool cut(const histogram &h, box &b, box &upper)
{
    const moments whole = h.of(b.lo, b.hi);
    double best = -1;
    int best_axis = -1, best_at = 0;
    for (int axis = 0; axis < 3; axis++) {
        for (int at = b.lo[axis] + 1; at < b.hi[axis]; at++) {
            int hi[3] = {b.hi[0], b.hi[1], b.hi[2]};
            hi[axis] = at;
            const moments below = h.of(b.lo, hi);
            if (below.w <= 0 || below.w >= whole.w)
                continue;
            moments above = whole;
            above -= below;
            const double score = below.spread() + above.spread();
            if (score > best) {
                best = score;
                best_axis = axis;
                best_at = at;
            }
        }
    }
    if (best_axis < 0)
        return false;
    upper = b;
    b.hi[best_axis] = best_at;
    upper.lo[best_axis] = best_at;
    return true;
}

}  // namespace

std::vector<rgb> wu_split(const std::vector<colour> &colours, int wanted, int histogram_bits,
                          std::vector<int> &box_of)
{
    const histogram h(colours, histogram_bits);
    std::vector<box> boxes;
    boxes.reserve(static_cast<std::size_t>(wanted));
    box all{{0, 0, 0}, {h.side(), h.side(), h.side()}, 0};
    // Shrink to the cells in use, so that the first cuts are not spent on
    // empty space.
    for (int axis = 0; axis < 3; axis++) {
        const moments total = h.of(all.lo, all.hi);
        while (all.hi[axis] - all.lo[axis] > 1) {
            box t = all;
            t.lo[axis]++;
            if (h.of(t.lo, t.hi).w != total.w)
                break;
            all = t;
        }
        while (all.hi[axis] - all.lo[axis] > 1) {
            box t = all;
            t.hi[axis]--;
            if (h.of(t.lo, t.hi).w != total.w)
                break;
            all = t;
        }
    }
    all.error = error_of(h, all);
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < wanted) {
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); i++)
            if (boxes[i].error > 0 && (pick == boxes.size() || boxes[i].error > boxes[pick].error))
                pick = i;
        if (pick == boxes.size())
            break;
        box upper{};
        if (!cut(h, boxes[pick], upper)) {
            boxes[pick].error = 0;
            continue;
        }
        boxes[pick].error = error_of(h, boxes[pick]);
        upper.error = error_of(h, upper);
        boxes.push_back(upper);
    }
    std::vector<rgb> means;
    means.reserve(boxes.size());
    // Each cell's box, then each colour's.
    const int side = h.side(), shift = 8 - histogram_bits;
    std::vector<std::uint16_t> cell_box(static_cast<std::size_t>(side) * side * side, 0);
    for (const box &b : boxes) {
        const moments m = h.of(b.lo, b.hi);
        if (m.w <= 0)
            continue;
        const auto at = static_cast<std::uint16_t>(means.size());
        means.push_back({m.r / m.w, m.g / m.w, m.b / m.w});
        for (int r = b.lo[0]; r < b.hi[0]; r++)
            for (int g = b.lo[1]; g < b.hi[1]; g++)
                for (int bl = b.lo[2]; bl < b.hi[2]; bl++)
                    cell_box[(static_cast<std::size_t>(r) * side + static_cast<std::size_t>(g)) * side +
                             static_cast<std::size_t>(bl)] = at;
    }
    box_of.resize(colours.size());
    for (std::size_t i = 0; i < colours.size(); i++) {
        const std::uint32_t k = colours[i].key;
        box_of[i] = cell_box[(static_cast<std::size_t>(channel(k, 0) >> shift) * side +
                              static_cast<std::size_t>(channel(k, 1) >> shift)) * side +
                             static_cast<std::size_t>(channel(k, 2) >> shift)];
    }
    return means;
}

}  // namespace pello_quantize::detail
