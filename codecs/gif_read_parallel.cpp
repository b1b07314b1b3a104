// GIF reader, the side-by-side decoder: the stretches of LZW data between
// clear codes decoded on several threads at once, for large pictures whose
// data lies whole in memory. The sequential decoder (gif_read.cpp) calls it
// first and takes over whenever it declines.
//
// After a clear code the decoder starts again from the root codes, so the
// stretches of data between clear codes decode independently once it is known
// where each begins: at which bit of the data and at which pixel. The bits
// come first, on the caller's thread: the width of each code follows from the
// number of codes since the last clear code, so finding the clear codes takes
// nothing but reading the codes. Then every thread takes a run of consecutive
// stretches and counts the pixels of each (only each string's length is
// kept), taking the codes exactly as the decoder does; once all are counted,
// each stretch's first pixel is known, and unless the data stops short of the
// last pixel (a bad code, an end code, the data ending) each thread decodes
// its stretches, with a table of its own, into its own pixels in GIF order.
// Data that does not paint every pixel, or lacks its terminator, is left to
// the sequential decoder.
//
// The pixels are those of the sequential decoder: every thread writes only
// the pixels of its own stretches, into the columns through a pixel_sink of
// its own (gif_bands_p.h) that leaves the other rows' bytes alone, and the
// palette marks are the union of each thread's. The threads come from the engine's worker pool.
#include "gif_read_p.h"
#include "gif_bands_p.h"
#include "tuning_p.h"
#include "workers_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace pello_gif_read {

namespace {

using pello_gif_bands::pixel_sink;

// The image's data sub-blocks in memory, read as one run of bytes.
// Every 16th sub-block is noted (a few bytes for 4 KiB of data); the ones
// between are found from it by their count bytes.
struct data_run {
    struct piece {
        const unsigned char *bytes;  // its data, just after its count byte
        std::size_t start;  // offset of its first byte in the run
        std::size_t count;

        // The sub-block after this one, which the run holds.
        piece next() const { return {bytes + count + 1, start + count, bytes[count]}; }
    };
    static constexpr std::size_t noted_every = 16;
    std::vector<piece> pieces;  // sub-blocks 0, 16, 32, ...
    std::size_t size = 0;
    const unsigned char *after = nullptr;  // just past the terminator

    // Finds the sub-blocks from `at`; false when they run past `end` before
    // their terminator.
    bool find(const unsigned char *at, const unsigned char *end)
    {
        for (std::size_t k = 0;; k++) {
            if (at >= end)
                return false;
            const std::size_t count = *at++;
            if (count == 0) {
                after = at;
                return true;
            }
            if (static_cast<std::size_t>(end - at) < count)
                return false;
            if (k % noted_every == 0)
                pieces.push_back({at, size, count});
            size += count;
            at += count;
        }
    }
};

// The run's bytes a few thousand at a time, copied from the sub-blocks, for
// reading codes from any bit on. The code loops keep the bit position in a
// local and come back here only when it passes safe().
class run_reader {
  public:
    explicit run_reader(const data_run &run) : run_(run) {}

    // Bit `bit` of the run; returns its position in data().
    unsigned seek(unsigned long long bit)
    {
        fill(static_cast<std::size_t>(bit >> 3));
        return static_cast<unsigned>(bit & 7);
    }
    const unsigned char *data() const { return buf_.data(); }
    // Up to here, a code of up to 12 bits is in data() whole.
    unsigned safe() const { return filled_ >= 3 ? 8 * filled_ - 24 : 0; }

    // For a position past safe(): the same bit, moved to the front of a
    // refilled buffer, or `none` when fewer than `width` bits of the run are
    // left from it.
    static constexpr unsigned none = ~0u;
    unsigned next(unsigned pos, int width)
    {
        if (base_ + filled_ < run_.size) {
            fill(base_ + (pos >> 3));
            return pos & 7;
        }
        return pos + static_cast<unsigned>(width) <= 8 * filled_ ? pos : none;
    }
    unsigned long long bit(unsigned pos) const { return 8ULL * base_ + pos; }

  private:
    static constexpr std::size_t chunk = 4096;

    // Bytes from `from` on into the buffer; zeros past the run.
    void fill(std::size_t from)
    {
        base_ = from;
        filled_ = static_cast<unsigned>(std::min(chunk, run_.size - std::min(from, run_.size)));
        std::size_t done = 0;
        if (filled_ > 0) {
            auto it = std::upper_bound(run_.pieces.begin(), run_.pieces.end(), from,
                                       [](std::size_t v, const data_run::piece &p) { return v < p.start; });
            data_run::piece p = *(it - 1);  // the first piece starts the run at 0
            while (p.start + p.count <= from)
                p = p.next();
            for (;;) {
                const std::size_t skip = from + done - p.start;
                const std::size_t n = std::min<std::size_t>(p.count - skip, filled_ - done);
                std::memcpy(buf_.data() + done, p.bytes + skip, n);
                done += n;
                if (done == filled_)
                    break;
                p = p.next();
            }
        }
        std::memset(buf_.data() + filled_, 0, buf_.size() - filled_);
    }

    const data_run &run_;
    std::array<unsigned char, chunk + 8> buf_{};
    std::size_t base_ = 0;  // the run's byte at buf_[0]
    unsigned filled_ = 0;   // bytes of the run in buf_
};

// The code of `width` bits at bit `pos` of `buf`.
inline unsigned code_at(const unsigned char *buf, unsigned pos, int width)
{
    const std::uint64_t word = load_word(buf + (pos >> 3));
    return static_cast<unsigned>((word >> (pos & 7)) & ((std::uint64_t{1} << width) - 1));
}

// The next code of `width` bits from bit `pos` of `buf` (the reader's data,
// refilled when pos has passed `safe`), and pos past it; false when fewer
// bits than that are left.
inline bool next_code(run_reader &r, unsigned &pos, const unsigned char *&buf, unsigned &safe, int width,
                      unsigned &code)
{
    if (pos > safe) {
        pos = r.next(pos, width);
        if (pos == run_reader::none)
            return false;
        buf = r.data();
        safe = r.safe();
    }
    code = code_at(buf, pos, width);
    pos += static_cast<unsigned>(width);
    return true;
}

struct stretch {
    unsigned long long bit;  // where its first code (a root) begins
    unsigned long long pixel = 0;  // the first pixel it paints, in GIF order
    unsigned long long count = 0;  // the pixels its codes paint
    bool to_clear = false;  // its codes end with a clear code (else the data ends)
};

// Where each stretch begins: the root after the start or after each clear
// code (and the clear codes repeated before it). The scan stops at the end
// code, at a clear code followed by no root, or where the data runs out; it
// may go past the codes the decoder takes (a bad code, the last pixel), and
// the stretches it finds there are not used.
//
// Between two widenings every code has the same width, so the scan looks at
// four codes at a time in one word: each code's bits are compared with the
// clear code's but for the lowest (so that the end code matches too), and a
// borrow test tells whether any of the four came out zero. Only a group with
// a match is taken code by code.
void find_stretches(const data_run &run, int set_code_size, std::vector<stretch> &out)
{
    run_reader r(run);
    unsigned pos = r.seek(0);
    const unsigned char *buf = r.data();
    unsigned safe = r.safe();
    const unsigned clear = 1u << set_code_size;
    for (;;) {
        // The root that starts a stretch.
        int width = set_code_size + 1;
        unsigned u;
        unsigned long long at;
        do {
            if (pos > safe) {
                pos = r.next(pos, width);
                if (pos == run_reader::none)
                    return;
                buf = r.data();
                safe = r.safe();
            }
            at = r.bit(pos);
            u = code_at(buf, pos, width);
            pos += static_cast<unsigned>(width);
        } while (u == clear);
        if (u > clear)
            return;
        out.push_back({at});
        // The codes after it: the k-th has the width the decoder gives it
        // with k - 1 strings defined since the clear code.
        unsigned free_ent = clear + 2;
        unsigned limit = 2 * clear;
        for (;;) {
            // Codes of this width before the next widening; at the widest,
            // as many as there are.
            const unsigned run_of_width = limit < table_size ? limit - free_ent : ~0u;
            if (width >= 4 && run_of_width >= 4) {
                const auto w = static_cast<unsigned>(width);
                auto repeat = [w](std::uint64_t v) { return v | v << w | v << 2 * w | v << 3 * w; };
                const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
                const std::uint64_t pattern = repeat(clear);
                const std::uint64_t kept = repeat(mask & ~std::uint64_t{1});
                const std::uint64_t ones = repeat(1);
                const std::uint64_t tops = repeat(std::uint64_t{1} << (w - 1));
                // Up to a group with a match, or near the end of the
                // buffer, where the code by code step below refills it; the
                // last code of the width is always left to that step, which
                // widens the codes after it.
                for (unsigned groups = (run_of_width - 1) / 4; groups > 0 && pos + 3 * w <= safe; groups--) {
                    const std::uint64_t x = load_word(buf + (pos >> 3)) >> (pos & 7);
                    const std::uint64_t z = (x ^ pattern) & kept;
                    if (((z - ones) & ~z & tops) != 0)
                        break;
                    pos += 4 * w;
                    free_ent = std::min<unsigned>(free_ent + 4, table_size);
                }
            }
            if (!next_code(r, pos, buf, safe, width, u))
                return;
            if (u == clear)
                break;
            if (u == clear + 1)
                return;
            if (free_ent < table_size && ++free_ent >= limit && limit < table_size) {
                limit *= 2;
                width++;
            }
        }
    }
}

// Counts the pixels of a stretch, taking its codes as the decoder does, up
// to the clear code after it, or up to where the decoder would stop.
void count_stretch(const data_run &run, stretch &s, int set_code_size, std::uint16_t *length)
{
    run_reader r(run);
    unsigned pos = r.seek(s.bit);
    const unsigned char *buf = r.data();
    unsigned safe = r.safe();
    const unsigned clear = 1u << set_code_size;
    const unsigned first_string = clear + 2;
    for (unsigned i = 0; i < clear; i++)
        length[i] = 1;
    int width = set_code_size + 1;
    unsigned free_ent = first_string;
    unsigned limit = 2 * clear;
    unsigned old = code_at(buf, pos, width);  // the root, as the scan found it
    pos += static_cast<unsigned>(width);
    unsigned long long p = 1;
    for (;;) {
        unsigned u;
        if (!next_code(r, pos, buf, safe, width, u))
            break;
        unsigned n;
        if (u < clear)
            n = 1;
        else if (u >= first_string && u < free_ent)
            n = length[u];
        else if (u == free_ent)
            n = length[old] + 1u;
        else {
            s.to_clear = u == clear;
            break;  // the clear or end code, or a string not yet defined
        }
        if (free_ent < table_size) {
            length[free_ent] = static_cast<std::uint16_t>(length[old] + 1u);
            if (++free_ent >= limit && limit < table_size) {
                limit *= 2;
                width++;
            }
        }
        old = u;
        p += n;
    }
    s.count = p;
}

// The rows of a thread's band: 16 to 64 whole rows when they fit, so that
// the rows go into the columns in blocks of 16, within a 16th of the picture
// for all the threads together. The more rows a band holds, the more of each
// column's cache lines it writes at once: a line half written by one band
// and finished by the next may have left the caches in between, when the
// picture is wide. 0 when not even one row fits.
int stretch_band_rows(const pelloImage *im, unsigned long long pixels, unsigned threads)
{
    const long long budget = std::max<long long>(band_bytes, static_cast<long long>(pixels / 16 / threads));
    int rows = static_cast<int>(std::min<long long>(
        {64, im->sy, std::max<long long>(std::min<long long>(16, 4LL * band_bytes / im->sx), budget / im->sx)}));
    if (rows >= 16)
        rows -= rows % 16;
    return rows;
}

// How many threads decode the picture side by side (the caller's among
// them); below 2 when the sequential decoder takes it.
unsigned side_by_side_threads(const pelloImage *im, unsigned long long pixels)
{
    const int asked = pello_tuning.gif_parallel_decode_threads.load(std::memory_order_relaxed);
    unsigned threads = static_cast<unsigned>(std::min(asked > 0 ? asked : 8, pelloThreads()));
    if (threads < 2 || asked > 0)
        return threads;
    // Each thread holds a table and the lengths, and the bands of all of
    // them take a 16th of the picture, each up to two rows more (see
    // decode_stretches): together they stay within a tenth of the picture.
    // Fewer than four threads gain too little here over the sequential way,
    // which then takes it.
    const unsigned long long per_thread = sizeof(gif_reader::entry) * table_size + 2 * table_size +
                                          2ULL * static_cast<unsigned long long>(im->sx);
    threads = static_cast<unsigned>(std::min<unsigned long long>(threads, (pixels / 10 - pixels / 16) / per_thread));
    return threads < 4 ? 0 : threads;
}

// Once every stretch is counted: where each begins. Returns how many paint
// the picture, 0 when the data ends before the last pixel.
std::size_t place_stretches(std::vector<stretch> &stretches, unsigned long long pixels)
{
    unsigned long long p = 0;
    for (std::size_t s = 0; s < stretches.size(); s++) {
        stretches[s].pixel = p;
        p += stretches[s].count;
        if (p >= pixels) {
            for (std::size_t t = s + 1; t < stretches.size(); t++)
                stretches[t].pixel = pixels;  // past the last pixel: not used
            return s + 1;
        }
        if (!stretches[s].to_clear)
            break;  // the data ends early
    }
    return 0;
}

// Decodes stretches [s0, s1) into the picture: their pixels and nothing else.
// Marks in `used` every value written.
void decode_stretches(const data_run &run, const std::vector<stretch> &stretches, std::size_t s0, std::size_t s1,
                      int set_code_size, unsigned long long pixels, pelloImage *im, bool interlaced,
                      unsigned threads, std::array<bool, 256> &used)
{
    using entry = gif_reader::entry;
    constexpr int prefix_shift = gif_reader::prefix_shift;
    constexpr int first_shift = gif_reader::first_shift;
    const unsigned clear = 1u << set_code_size;
    const unsigned first_string = clear + 2;
    std::unique_ptr<entry[]> table(new entry[table_size]);
    entry *const codes = table.get();
    for (unsigned i = 0; i < clear; i++)
        codes[i] = {i, 1 | std::uint64_t{i} << first_shift};

    const int rows = stretch_band_rows(im, pixels, threads);
    const auto width = static_cast<std::size_t>(im->sx);
    const std::size_t band_pixels = rows > 0 ? static_cast<std::size_t>(rows) * width
                                             : static_cast<std::size_t>(band_bytes);
    unsigned long long at = stretches[s0].pixel;  // the pixel at band[0]
    // The first band also takes the rest of the row the run begins in, so
    // that every band after it starts a row and its rows go in blocks.
    const std::size_t lead = rows > 0 ? static_cast<std::size_t>((width - at % width) % width) : 0;
    std::unique_ptr<unsigned char[]> band(new unsigned char[band_pixels + lead + longest_string + 16]);
    pixel_sink sink(im, interlaced, false);
    sink.shared = true;
    const unsigned long long stop = std::min(pixels, s1 < stretches.size() ? stretches[s1].pixel : pixels);
    sink.start_at(at);
    unsigned char *const band_start = band.get();
    std::size_t fill = band_pixels + lead;  // the pixels the current band takes
    unsigned char *band_end = band_start + fill;
    unsigned char *out = band_start;
    std::array<bool, 256> roots{};
    run_reader r(run);

    for (std::size_t s = s0; s < s1; s++) {
        const unsigned long long end = std::min(stop, stretches[s].pixel + stretches[s].count);
        unsigned pos = r.seek(stretches[s].bit);
        const unsigned char *buf = r.data();
        unsigned safe = r.safe();
        int width = set_code_size + 1;
        unsigned free_ent = first_string;
        unsigned limit = 2 * clear;
        unsigned old = code_at(buf, pos, width);  // a root: the count saw to it
        pos += static_cast<unsigned>(width);
        *out++ = static_cast<unsigned char>(old);
        roots[old & 0xFF] = true;
        for (;;) {
            // Up to the band's end or the stretch's, whichever comes first.
            unsigned char *const limit_out = band_start + std::min<unsigned long long>(fill, end - at);
            while (out < limit_out) {
                unsigned u;
                if (!next_code(r, pos, buf, safe, width, u))
                    break;
                unsigned first_value;
                if (u < clear) {
                    first_value = u;
                    *out++ = static_cast<unsigned char>(u);
                    roots[u] = true;
                } else if (u >= first_string && u < free_ent) {
                    first_value = static_cast<unsigned>(codes[u].facts >> first_shift) & 0xFF;
                    out += write_string(codes, u, out);
                } else if (u == free_ent && free_ent < table_size) {
                    first_value = static_cast<unsigned>(codes[old].facts >> first_shift) & 0xFF;
                    const unsigned n = write_string(codes, old, out);
                    out[n] = static_cast<unsigned char>(first_value);
                    out += n + 1;
                } else {
                    break;  // not so when counted: nothing more is written
                }
                if (free_ent < table_size) {
                    const entry o = codes[old];
                    const auto n = static_cast<unsigned>(o.facts & 0xFFFF);
                    const unsigned room = n & 7;
                    if (room != 0)
                        codes[free_ent] = {o.tail | std::uint64_t{first_value} << (8 * room), o.facts + 1};
                    else
                        codes[free_ent] = {first_value, (o.facts & std::uint64_t{0xFF} << first_shift) |
                                                            std::uint64_t{old} << prefix_shift | (n + 1)};
                    if (++free_ent >= limit && limit < table_size) {
                        limit *= 2;
                        width++;
                    }
                }
                old = u;
            }
            if (static_cast<unsigned long long>(out - band_start) >= end - at || out < band_end)
                break;  // the stretch is done (or, never, its codes stopped short)
            // A full band: into the columns, and what ran past it to the front.
            sink.put(band_start, fill);
            at += fill;
            const auto over = static_cast<std::size_t>(out - band_end);
            std::memmove(band_start, band_end, over);
            out = band_start + over;
            fill = band_pixels;
            band_end = band_start + fill;
            if (at + over >= end)
                break;
        }
    }
    // The last pixels; the last string of the picture may run past them.
    auto left = static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(out - band_start), stop - at));
    while (left >= fill) {
        sink.put(band_start, fill);
        at += fill;
        left -= fill;
        std::memmove(band_start, band_start + fill, left);
        fill = band_pixels;
    }
    sink.put(band_start, left);
    for (std::size_t i = 0; i < 256; i++)
        used[i] = used[i] || roots[i];
}

}  // namespace

// Decodes the picture's data side by side when it lies whole in memory and
// paints every pixel; false, with nothing read and nothing painted, when
// that is not so and the data is left to decode_pixels.
//
// The helpers (the process's, as many as are free, up to the threads asked
// for) are asked for first, so that their waking overlaps the scan for the
// stretches. Every thread, the caller's too, then
// takes stretches to count, a few consecutive ones at a time, until none is
// left; the thread that counts the last one works out where each stretch
// begins and whether the data paints every pixel, and lets the others on.
// They take runs of stretches to decode the same way. A thread that comes
// late finds the work done and returns; all have returned before the call
// does.
bool gif_reader::decode_side_by_side(pelloImage *im, bool interlaced, std::array<bool, 256> &used)
{
    if (in.file)
        return false;  // the data would have to be fetched
    // From memory, or the current block of a caller's source: when the data
    // ends within it, the sequential decoder never asks for another.
    const unsigned long long pixels = static_cast<unsigned long long>(im->sx) * static_cast<unsigned long long>(im->sy);
    const unsigned threads = side_by_side_threads(im, pixels);
    if (threads < 2)
        return false;

    enum : int { scanning, counting, decoding, given_up };
    std::atomic<int> phase{scanning};
    std::atomic<std::size_t> next_count{0}, counted{0}, next_decode{0};
    std::atomic<bool> failed{false};
    data_run run;
    std::vector<stretch> stretches;
    std::vector<std::array<bool, 256>> marks;
    std::size_t batch = 1;           // stretches taken at a time
    std::size_t used_stretches = 0;  // the stretches that paint the picture
    try {
        marks.resize(threads);
    } catch (const std::bad_alloc &) {
        return false;
    }

    auto publish = [&](int next) {
        phase.store(next, std::memory_order_release);
        phase.notify_all();
    };
    auto wait_past = [&](int now) {
        int seen;
        while ((seen = phase.load(std::memory_order_acquire)) == now)
            phase.wait(now, std::memory_order_acquire);
        return seen;
    };
    // Once every stretch is counted: where each begins, and whether the
    // data paints every pixel.
    auto settle = [&]() noexcept {
        used_stretches = place_stretches(stretches, pixels);
        publish(used_stretches > 0 && !failed.load(std::memory_order_relaxed) ? decoding : given_up);
    };
    auto work = [&](unsigned id) noexcept {
        if (wait_past(scanning) == given_up)
            return;
        const std::size_t n = stretches.size();
        try {
            std::unique_ptr<std::uint16_t[]> length(new std::uint16_t[table_size]);
            for (std::size_t s0; (s0 = next_count.fetch_add(batch, std::memory_order_relaxed)) < n;) {
                const std::size_t s1 = std::min(n, s0 + batch);
                for (std::size_t s = s0; s < s1; s++)
                    count_stretch(run, stretches[s], set_code_size, length.get());
                if (counted.fetch_add(s1 - s0, std::memory_order_acq_rel) + (s1 - s0) == n)
                    settle();
            }
        } catch (...) {
            // No table to count with: the others count the rest, and the
            // data goes to the sequential decoder.
            failed.store(true, std::memory_order_relaxed);
            for (std::size_t s0; (s0 = next_count.fetch_add(batch, std::memory_order_relaxed)) < n;) {
                const std::size_t s1 = std::min(n, s0 + batch);
                if (counted.fetch_add(s1 - s0, std::memory_order_acq_rel) + (s1 - s0) == n)
                    settle();
            }
        }
        if (wait_past(counting) != decoding)
            return;
        try {
            for (std::size_t s0; (s0 = next_decode.fetch_add(batch, std::memory_order_relaxed)) < used_stretches;)
                decode_stretches(run, stretches, s0, std::min(used_stretches, s0 + batch), set_code_size, pixels, im,
                                 interlaced, threads, marks[id]);
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
        }
    };
    // The helpers are asked for first, so that they wake while the caller
    // scans for the stretches.
    auto helper_work = [&](int member) noexcept { work(static_cast<unsigned>(member)); };
    pello_workers::team<decltype(helper_work)> helpers(static_cast<int>(threads) - 1, helper_work);
    try {
        if (run.find(in.at, in.end))
            find_stretches(run, set_code_size, stretches);
        batch = std::max<std::size_t>(1, stretches.size() / (4 * static_cast<std::size_t>(threads)));
    } catch (const std::bad_alloc &) {
        stretches.clear();
    }
    if (stretches.size() < 2 || helpers.helpers() == 0) {
        publish(given_up);
        helpers.join();
        return false;
    }
    publish(counting);
    work(0);
    helpers.join();
    if (phase.load() != decoding)
        return false;  // nothing was painted
    if (failed.load()) {
        // Out of memory in a thread: the picture goes back to blank and is
        // decoded the sequential way.
        for (int x = 0; x < im->sx; x++)
            std::memset(im->pixels[x], 0, static_cast<std::size_t>(im->sy));
        return false;
    }
    for (const auto &m : marks)
        for (std::size_t i = 0; i < 256; i++)
            used[i] = used[i] || m[i];
    // What the sequential decoder leaves: the data read up to its terminator.
    in.at = run.after;
    terminator_seen = true;
    done = true;
    pello_tuning.gif_side_by_side_decodes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace pello_gif_read
