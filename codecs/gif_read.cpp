// GIF reader: the first image of a GIF87a or GIF89a file as a new image.
//
// The block loop takes the global or local colour table, the transparent
// index of a graphic control extension and the first image's LZW data; later
// images are read past. Damaged input never fails inside the image data:
// the data simply ends and the pixels not reached keep index 0. Everything
// the reader refuses, clips or skips is listed in codecs/README.md.
//
// This file holds the stream and block loop, the code reader over the data
// sub-blocks and the sequential LZW decoder. Large pictures held in memory
// are first offered to the side-by-side decoder (gif_read_parallel.cpp); the
// bands of decoded rows go into the columns through gif_bands.cpp.
//
// The decoder writes each code's string whole, eight bytes at a time, into a
// band of rows in GIF order, and the band goes into the columns a block at a
// time; the pixels, palette marks and bytes consumed are those of handing the
// values out one by one.
#include "gif_read_p.h"
#include "gif_bands_p.h"
#include "tuning_p.h"
#include "pello.h"
#include "gif_p.h"
#include "workers_p.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace pello_gif_read {

namespace {

using namespace pello_gif_bands;

// Largest image accepted: 16384 x 16384 pixels (256 MiB of pixel storage).
// A few hundred bytes of LZW data can declare an image of 65535 x 65535 and
// claim 4 GiB; such files are refused rather than trusted.

struct image_deleter {
    void operator()(pelloImage *im) const noexcept { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

// Hands full bands to a pixel_sink: on a second thread for large pictures,
// so that the caller's thread only decodes while the previous band goes into
// the columns, else directly (also when no helper of the process is free).
// The helper takes the bands one at a time and in order, as the caller
// would, so the columns come out the same; it has returned before finish()
// does.
class band_writer {
  public:
    band_writer(pelloImage *im, bool interlaced, bool blank, bool threaded) : sink_(im, interlaced, blank)
    {
        if (threaded)
            threaded_ = pello_workers::start(helper_, 1) == 1;  // else the caller writes the bands itself
    }
    band_writer(const band_writer &) = delete;
    band_writer &operator=(const band_writer &) = delete;
    ~band_writer() { finish(); }

    bool threaded() const { return threaded_; }

    // The next n pixels, at `band`. With a worker, the band must stay as it
    // is until the next call of put or finish returns.
    void put(const unsigned char *band, std::size_t n)
    {
        if (!threaded()) {
            sink_.put(band, n);
            return;
        }
        wait_idle();
        band_ = band;
        count_ = n;
        job_.store(job_band, std::memory_order_release);
        job_.notify_one();
    }

    // Waits for the last band to be written, and for the worker to end.
    void finish()
    {
        if (!threaded())
            return;
        wait_idle();
        job_.store(job_stop, std::memory_order_release);
        job_.notify_one();
        pello_workers::wait(helper_);
        threaded_ = false;
    }

  private:
    enum { job_none, job_band, job_stop };

    // Waits until the job is no longer `job`.
    int wait_while(int job)
    {
        int now;
        while ((now = job_.load(std::memory_order_acquire)) == job)
            job_.wait(job, std::memory_order_acquire);
        return now;
    }

    void wait_idle()
    {
        if (job_.load(std::memory_order_acquire) != job_none)
            wait_while(job_band);
    }

    void work()
    {
        for (;;) {
            const int job = wait_while(job_none);
            if (job == job_stop)
                return;
            sink_.put(band_, count_);
            job_.store(job_none, std::memory_order_release);
            job_.notify_one();
        }
    }

    pixel_sink sink_;
    const unsigned char *band_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<int> job_{job_none};
    pello_workers::job helper_{[](void *self, int) noexcept { static_cast<band_writer *>(self)->work(); }, this, 0};
    bool threaded_ = false;
};

}  // namespace

// Reads count entries of red, green, blue; false when the stream runs out.
bool gif_reader::read_palette(int count, colour_table &table)
{
    for (int i = 0; i < count; i++) {
        unsigned char rgb[3];
        if (!read_bytes(rgb, 3))
            return false;
        table.red[static_cast<std::size_t>(i)] = rgb[0];
        table.green[static_cast<std::size_t>(i)] = rgb[1];
        table.blue[static_cast<std::size_t>(i)] = rgb[2];
    }
    return true;
}

// One count byte and that many data bytes into buf (256 bytes). Returns the
// count, 0 for the terminator, -1 when the stream runs out.
int gif_reader::read_sub_block(unsigned char *buf)
{
    int count = in.get();
    if (count == EOF)
        return -1;
    terminator_seen = count == 0;
    if (count > 0 && !read_bytes(buf, static_cast<std::size_t>(count)))
        return -1;
    return count;
}

// Reads sub-blocks up to and including the terminator, or until the stream
// runs out.
void gif_reader::skip_sub_blocks()
{
    while (read_sub_block(ext_buf.data()) > 0) {
    }
}

void gif_reader::read_extension(int label)
{
    if (label == 0xF9) {
        // Graphic control: flags, delay (2 bytes), transparent index. A block
        // too short to hold the index carries none.
        int count = read_sub_block(ext_buf.data());
        if (count >= 4 && (ext_buf[0] & 1))
            transparent = ext_buf[3];
        if (count <= 0)
            return;  // the terminator came first, or the stream ended
    }
    skip_sub_blocks();
}

void gif_reader::reset_code_reader()
{
    cursor = bit_cursor{};
    done = false;
}

// Keeps the unread bits and appends sub-blocks until a code of `width` bits
// is complete; sub-blocks shorter than a code need more than one. The cursor
// comes back with fewer than `width` bits left when the data has ended.
bit_cursor gif_reader::refill(bit_cursor c, int width)
{
    if (done) {
        c.end = c.pos - 1;
        return c;
    }
    do {
        // The unread bytes (fewer than one code's worth of bits) move to the front.
        const int from = c.pos >> 3;
        const int kept = (c.end >> 3) - from;
        std::memmove(block.data(), block.data() + from, static_cast<std::size_t>(kept));
        int count = read_sub_block(block.data() + kept);
        if (count <= 0) {
            done = true;
            count = 0;
        }
        c.pos -= 8 * from;
        c.end = 8 * (kept + count);
    } while (c.end - c.pos < width && !done);
    return c;
}

void gif_reader::init_decoder(int initial_code_size)
{
    set_code_size = initial_code_size;
    clear_code = 1 << set_code_size;
    end_code = clear_code + 1;
    for (int i = 0; i < clear_code; i++) {
        strings[static_cast<std::size_t>(i)] = {static_cast<std::uint64_t>(i),
                                                1 | static_cast<std::uint64_t>(i) << first_shift};
    }
    reset_table();
    reset_code_reader();
}

// Back to the root codes. Entries at and above the next free code are never
// read before they are defined again, so they need no clearing.
void gif_reader::reset_table()
{
    code_size = set_code_size + 1;
    width_limit = 2 * clear_code;
    next_free = clear_code + 2;
}

// The end code: read past what is left of the data, up to its terminator.
void gif_reader::end_of_data()
{
    if (!terminator_seen)
        skip_sub_blocks();
}

// Reads the data of an image with no pixel to paint exactly as decoding it
// would, without building the strings: only the next free code and the code
// width need to keep in step.
void gif_reader::skip_codes()
{
    if (first_after_clear(*this, cursor) < 0)
        return;
    for (;;) {
        int code = read_code(*this, cursor, code_size);
        if (code < 0)
            return;
        if (code == clear_code) {
            reset_table();
            if (first_after_clear(*this, cursor) < 0)
                return;
            continue;
        }
        if (code == end_code) {
            end_of_data();
            return;
        }
        if (code > next_free)
            return;  // names a string not yet defined: the data ends
        if (next_free < table_size) {
            next_free++;
            if (next_free >= width_limit && width_limit < table_size) {
                width_limit *= 2;
                code_size++;
            }
        }
    }
}

// After the last pixel, the decoder is asked for one more value. When the
// last string ended with the image, that takes the next code: the bytes
// consumed are those of reading it (and for a clear code the root after it,
// for the end code the rest of the data).
void gif_reader::last_request()
{
    const int code = read_code(*this, cursor, code_size);
    if (code == clear_code) {
        reset_table();
        first_after_clear(*this, cursor);
    } else if (code == end_code) {
        end_of_data();
    }
}

void gif_reader::decode_pixels(pelloImage *im, const colour_table &table, bool interlaced, bool blank)
{
    // Every entry of the table comes into the palette, marked free until a
    // pixel uses it; unused entries at the top are trimmed at the trailer.
    for (std::size_t i = 0; i < 256; i++) {
        im->red[i] = table.red[i];
        im->green[i] = table.green[i];
        im->blue[i] = table.blue[i];
        im->open[i] = 1;
    }
    im->colorsTotal = pelloMaxColors;

    int size = in.get();
    if (size == EOF)
        return;
    if (size > 8) {
        // Codes of such data would stand for values beyond the palette: the
        // data is read past and the pixels keep index 0.
        skip_sub_blocks();
        return;
    }
    init_decoder(size);
    if (im->sx <= 0 || im->sy <= 0) {
        skip_codes();  // no pixel to paint
        return;
    }
    if (blank && static_cast<long long>(im->sx) * im->sy >=
                     pello_tuning.gif_parallel_decode_pixels.load(std::memory_order_relaxed)) {
        std::array<bool, 256> in_use{};
        if (decode_side_by_side(im, interlaced, in_use)) {
            for (std::size_t i = 0; i < 256; i++)
                if (in_use[i])
                    im->open[i] = 0;  // the entry is in use
            return;
        }
    }

    // Strings are written into the band, a band of whole rows at a time (or
    // a stretch of a row wider than the band), and the band goes into the
    // columns whenever it fills. (x, y) always lies inside the image and
    // every value is below 256: the plain-index case of pelloImageSetPixel,
    // written directly.
    // Wide pictures take a band of their own, of more rows than this one
    // holds (see band_rows); without the memory, this one serves.
    //
    // Large pictures decode into two bands in turn: while one is filled,
    // a second thread puts the other into the columns. Their bands are
    // taller (see large_band_rows).
    unsigned long long pixels_left = static_cast<unsigned long long>(im->sx) * static_cast<unsigned long long>(im->sy);
    std::unique_ptr<unsigned char[]> wide_band, second_band;
    const bool two_bands = static_cast<long long>(pixels_left) >=
                           pello_tuning.gif_threaded_decode_pixels.load(std::memory_order_relaxed);
    const int rows = two_bands ? large_band_rows(im->sx, im->sy) : band_rows(im->sx, im->sy, band_bytes);
    std::size_t band_pixels = rows > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(im->sx)
                                       : static_cast<std::size_t>(band_bytes);
    const std::size_t band_room = band_pixels + longest_string + 16;
    if (band_pixels > static_cast<std::size_t>(band_bytes)) {
        wide_band.reset(new (std::nothrow) unsigned char[band_room]);
        if (!wide_band) {
            const int small_rows = std::min(max_sink_rows, band_bytes / im->sx);
            band_pixels = small_rows > 0 ? static_cast<std::size_t>(small_rows) * static_cast<std::size_t>(im->sx)
                                         : static_cast<std::size_t>(band_bytes);
        }
    }
    if (two_bands)
        second_band.reset(new (std::nothrow) unsigned char[std::max(band_room, band.size())]);
    band_writer sink(im, interlaced, blank, second_band != nullptr);
    unsigned char *band_start = wide_band ? wide_band.get() : band.data();
    unsigned char *other_band = sink.threaded() ? second_band.get() : nullptr;
    unsigned char *out = band_start;  // where the next string goes
    auto band_end_for = [&] { return band_start + std::min<unsigned long long>(band_pixels, pixels_left); };
    unsigned char *band_end = band_end_for();

    // Every value written came out of a root code read earlier, directly or
    // as part of a string: marking the roots marks every index in use.
    std::array<bool, 256> used{};

    // The decoder's state, held here while the data is decoded.
    bit_cursor c = cursor;
    const unsigned clear = static_cast<unsigned>(clear_code);
    unsigned free_ent = static_cast<unsigned>(next_free);
    unsigned limit = static_cast<unsigned>(width_limit);
    int width = code_size;
    entry *const codes = strings.data();
    auto length_of = [](std::uint64_t facts) { return static_cast<unsigned>(facts & 0xFFFF); };
    auto first_of = [](std::uint64_t facts) { return static_cast<unsigned>(facts >> first_shift) & 0xFF; };

    // Writes the string of code q at `at` and returns its length. The words
    // before the tail follow the prefixes; the first three of them are
    // written whether the string has them or not, those it has not into a
    // spare word (the prefix of a string of up to eight values is root 0),
    // so that strings of up to 32 values, most of them, take no branch
    // whose way depends on their length.
    unsigned char spare[8];
    auto write_string = [&](unsigned q, unsigned char *at) -> unsigned {
        std::uint64_t facts = codes[q].facts;
        const unsigned n = length_of(facts);
        const unsigned last = ((n - 1) & 7) + 1;  // values in the tail
        auto offset = static_cast<std::ptrdiff_t>(n - last);
        store_word(at + offset, codes[q].tail);
        if (n <= 3)
            return n;  // short strings, as 256 random colours give, return at once
        for (int i = 0; i < 3; i++) {
            q = static_cast<unsigned>(facts >> prefix_shift) & 0xFFFF;
            facts = codes[q].facts;
            offset -= 8;
            store_word(offset >= 0 ? at + offset : spare, codes[q].tail);
        }
        while (offset > 0) {
            q = static_cast<unsigned>(facts >> prefix_shift) & 0xFFFF;
            facts = codes[q].facts;
            offset -= 8;
            store_word(at + offset, codes[q].tail);
        }
        return n;
    };

    bool complete = false;       // the image is full
    bool ask_once_more = false;  // and its last string ended with it
    const unsigned end_of_roots = clear;  // codes below it stand for themselves
    const unsigned first_string = clear + 2;
    int code = first_after_clear(*this, c);
    unsigned old = 0;
    if (code >= 0) {
        *out++ = static_cast<unsigned char>(code);
        used[static_cast<std::size_t>(code)] = true;
        old = static_cast<unsigned>(code);
    }
    // The loop reads codes while the bit position stays below `pos_limit`:
    // more than one code's worth of bits is left then, and a new sub-block
    // is due as soon as no more than that is left. After a refill that left
    // exactly one code's worth, the limit lets that one code through.
    unsigned mask = (1u << width) - 1;
    int pos_limit = c.end - width;
    const unsigned defined_from = clear + 2;  // the first string code
    // Each code defines the next string until the table is full; then the
    // spare entry past it takes the definitions, which nothing reads, and
    // free_ent stays. grow_at is where the codes widen or the table fills.
    unsigned step = 1;
    unsigned grow_at = std::min<unsigned>(limit, table_size);
    auto grow = [&] {
        if (free_ent < table_size) {
            limit *= 2;
            width++;
            mask = mask * 2 + 1;
            pos_limit--;
            grow_at = std::min<unsigned>(limit, table_size);
        } else {
            step = 0;  // the table is full
            grow_at = ~0u;
        }
    };
    bool old_root = true;  // code old is a root (as the first code always is)
    if (free_ent >= table_size) {
        step = 0;
        grow_at = ~0u;
    }
    while (code >= 0) {
        // The common codes are decoded here, without calls; everything else
        // (a full band, a new sub-block, the clear and end codes and bad
        // codes) leaves the loop and is taken care of below.
        enum { band_full, sub_block_due, other_code } pause;
        unsigned u = 0;
        int pos = c.pos;
        for (;;) {
            if (out >= band_end) {
                pause = band_full;
                break;
            }
            if (pos >= pos_limit) {
                pause = sub_block_due;
                break;
            }
            if (old_root) {
                // A run of roots after a root, with as few checks as can be:
                // as many codes as the band has room for and as define
                // strings before the codes widen or the table fills, while
                // more than a code's worth of bits is left. Each defines
                // its two-value string; the first code that is not a root is
                // left to the way below.
                const auto room = static_cast<unsigned>(band_end - out);
                unsigned k = step == 0 ? room : free_ent < grow_at ? std::min(room, grow_at - free_ent) : 0;
                const unsigned char *const bits = block.data();
                const unsigned defined_before = free_ent;
                unsigned run_old = old;
                for (; k > 0 && pos < pos_limit; k--) {
                    const std::uint64_t w = load_word(bits + (static_cast<unsigned>(pos) >> 3));
                    const unsigned v = static_cast<unsigned>(w >> (static_cast<unsigned>(pos) & 7)) & mask;
                    if (v >= end_of_roots)
                        break;
                    *out++ = static_cast<unsigned char>(v);
                    used[v] = true;
                    codes[free_ent] = {run_old | std::uint64_t{v} << 8, 2 | std::uint64_t{run_old} << first_shift};
                    free_ent += step;
                    pos += width;
                    run_old = v;
                }
                old = run_old;
                if (free_ent != defined_before && free_ent >= grow_at)
                    grow();  // the run's last string widened the codes or filled the table
                if (out >= band_end || pos >= pos_limit)
                    continue;  // checked again above
            }
            const std::uint64_t word = load_word(block.data() + (static_cast<unsigned>(pos) >> 3));
            u = static_cast<unsigned>(word >> (static_cast<unsigned>(pos) & 7)) & mask;
            pos += width;
            unsigned first_value;  // the first value of the string just read
            if (u < end_of_roots) {
                // A root code: one value.
                first_value = u;
                *out++ = static_cast<unsigned char>(u);
                used[u] = true;
                old_root = true;
            } else if (u - defined_from < free_ent - defined_from) {
                first_value = first_of(codes[u].facts);
                out += write_string(u, out);
                old_root = false;
            } else if (u == free_ent) {
                // The string being defined: the previous one plus its own first value.
                old_root = false;
                first_value = first_of(codes[old].facts);
                const unsigned n = write_string(old, out);
                out[n] = static_cast<unsigned char>(first_value);
                out += n + 1;
            } else {
                pause = other_code;  // the clear or end code, or a code not yet defined
                break;
            }
            {
                // The new string: the previous one and the first value of this one.
                const entry o = codes[old];
                const unsigned n = length_of(o.facts);
                const unsigned room = n & 7;  // values in old's tail when it has room for one more
                if (room != 0) {
                    // The same prefix and first value, one more value.
                    codes[free_ent] = {o.tail | std::uint64_t{first_value} << (8 * room), o.facts + 1};
                } else {
                    codes[free_ent] = {first_value, (o.facts & std::uint64_t{0xFF} << first_shift) |
                                                        std::uint64_t{old} << prefix_shift | (n + 1)};
                }
                free_ent += step;
                if (free_ent >= grow_at)
                    grow();
            }
            old = u;
        }
        c.pos = pos;

        if (pause == band_full) {
            // The band is full, or the image is: the whole rows go into the
            // columns, and what a string wrote past the band moves to its start.
            const auto held = static_cast<std::size_t>(band_end - band_start);
            sink.put(band_start, held);
            pixels_left -= held;
            if (pixels_left == 0) {
                // One more value is asked for: it comes from the string
                // just written if that ran past the last pixel, else it
                // takes the next code.
                ask_once_more = out == band_end;
                complete = true;
                break;
            }
            const auto over = static_cast<std::size_t>(out - band_end);
            if (other_band) {
                // The worker has the band now: the next one is the other.
                std::memcpy(other_band, band_end, over);
                std::swap(band_start, other_band);
            } else {
                std::memmove(band_start, band_end, over);
            }
            out = band_start + over;
            band_end = band_end_for();
            continue;
        }
        if (pause == sub_block_due) {
            if (c.end - c.pos > width) {
                pos_limit = c.end - width;  // the limit had let one code through
                continue;
            }
            // No more than one code's worth of bits left: the next sub-block.
            c = refill(c, width);
            if (c.end - c.pos < width)
                break;  // the data ends inside this code, or has ended
            pos_limit = std::max(c.end - width, c.pos + 1);
            continue;
        }
        if (u == clear) {
            free_ent = first_string;
            limit = 2 * clear;
            step = 1;
            grow_at = std::min<unsigned>(limit, table_size);
            width = set_code_size + 1;
            mask = (1u << width) - 1;
            code_size = width;
            code = first_after_clear(*this, c);
            if (code < 0)
                break;
            pos_limit = c.end - width;
            *out++ = static_cast<unsigned char>(code);
            used[static_cast<std::size_t>(code)] = true;
            old = static_cast<unsigned>(code);
            old_root = true;
            continue;  // nothing to define yet
        }
        if (u == clear + 1)
            end_of_data();
        break;  // the end code, or a code that names a string not yet defined
    }
    if (!complete && out > band_start)
        sink.put(band_start, static_cast<std::size_t>(out - band_start));  // the data ended early
    sink.finish();

    for (std::size_t i = 0; i < 256; i++)
        if (used[i])
            im->open[i] = 0;  // the entry is in use

    cursor = c;
    code_size = width;
    next_free = static_cast<int>(free_ent);
    width_limit = static_cast<int>(limit);
    if (ask_once_more)
        last_request();
    if (complete)
        skip_past_last_pixel();
}

// A full image may still have data after its last pixel: codes an encoder
// left there, or padding. It is read past, up to the terminator of the image's
// data, so that the block loop resumes at the next block instead of taking
// those sub-blocks (one may begin with 0x21 or 0x2C) for blocks. When the data
// ended cleanly the terminator has been read already and nothing more is.
void gif_reader::skip_past_last_pixel()
{
    if (terminator_seen)
        return;
    unsigned char buf[255];
    while (read_sub_block(buf) > 0) {
    }
}

// Reads past the data of an image that is not kept.
void gif_reader::skip_pixels()
{
    int size = in.get();
    if (size == EOF)
        return;
    if (size > 8) {
        skip_sub_blocks();
        return;
    }
    init_decoder(size);
    skip_codes();
}

namespace {

pelloImage *read_gif(gif_reader &r)
{
    unsigned char sig[6];
    if (!r.read_bytes(sig, 6) || std::memcmp(sig, "GIF", 3) != 0 ||
        (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0))
        return nullptr;

    unsigned char screen[7];
    if (!r.read_bytes(screen, 7))
        return nullptr;
    colour_table global;
    if ((screen[4] & 0x80) && !r.read_palette(2 << (screen[4] & 7), global))
        return nullptr;

    image_ptr result;
    int image_count = 0;
    for (;;) {
        int c = r.in.get();
        if (c == EOF)
            return nullptr;
        if (c == 0x3B) {
            if (image_count == 0)
                return nullptr;
            pelloImage *im = result.get();
            while (im->colorsTotal > 0 && im->open[im->colorsTotal - 1])
                im->colorsTotal--;
            return result.release();
        }
        if (c == 0x21) {
            int label = r.in.get();
            if (label == EOF)
                return nullptr;
            r.read_extension(label);
            continue;
        }
        if (c != 0x2C)
            continue;  // stray byte between blocks

        image_count++;
        unsigned char desc[9];
        if (!r.read_bytes(desc, 9))
            return nullptr;
        int width = desc[4] | (desc[5] << 8);
        int height = desc[6] | (desc[7] << 8);
        int flags = desc[8];
        bool interlaced = (flags & 0x40) != 0;
        colour_table local;
        bool has_local = (flags & 0x80) != 0;
        if (has_local && !r.read_palette(1 << ((flags & 7) + 1), local))
            return nullptr;
        if (image_count > 1) {
            r.skip_pixels();
            continue;
        }
        if (!pelloLimitsAllow(width, height))
            return nullptr;
        result.reset(pelloImageCreate(width, height));
        if (!result)
            return nullptr;
        result->interlace = interlaced ? 1 : 0;
        r.decode_pixels(result.get(), has_local ? local : global, interlaced, true);  // a new image is blank
        if (r.transparent != -1)
            pelloImageColorTransparent(result.get(), r.transparent);
    }
}

}  // namespace

}  // namespace pello_gif_read

using pello_gif_read::gif_reader;
using pello_gif_read::colour_table;
using pello_gif_read::read_gif;

pelloImage *pelloImageCreateFromGif(FILE *in) noexcept
{
    gif_reader r;
    r.in.file = in;
    return read_gif(r);
}

pelloImage *pelloImageCreateFromGifBuffer(const void *data, std::size_t size) noexcept
{
    gif_reader r;
    r.in.at = static_cast<const unsigned char *>(data);
    r.in.end = data ? r.in.at + size : r.in.at;
    return read_gif(r);
}

pelloImage *pelloImageCreateFromGifSource(const pelloByteSource *source, std::size_t *left) noexcept
{
    gif_reader r;
    r.in.blocks = source && source->next ? source : nullptr;
    pelloImage *im = read_gif(r);
    if (left)
        *left = static_cast<std::size_t>(r.in.end - r.in.at);
    return im;
}

// ---- for the animation reader and the tests (gif_p.h) ----------------------------

bool pello_gif::read_image_data(FILE *in, pelloImage *im, bool interlaced) noexcept
{
    std::unique_ptr<gif_reader> r(new (std::nothrow) gif_reader);
    if (!r)
        return false;
    r->in.file = in;
    r->decode_pixels(im, colour_table{}, interlaced, false);
    return r->terminator_seen;
}