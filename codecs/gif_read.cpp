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
#include "image_p.h"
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

using image_ptr = pello_image_ptr;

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

// ---- the sequential decoder ---------------------------------------------------
//
// decode_sequentially reads the codes one after the other and writes each
// code's string into a band; its steps below are always inlined into it. The
// decoder's state lives in one lzw_state, a local of decode_sequentially that
// the steps take by reference: once they are inlined, the compiler keeps its
// fields in registers as it would plain locals, so the hot loop
// (decode_codes) pays nothing for the split. No call that is not inlined is
// ever handed the state's address.

namespace {

#define PELLO_GIF_STEP [[gnu::always_inline]] inline

// The state of the sequential decoder between codes.
struct lzw_state {
    unsigned char *out;       // where the next string goes
    unsigned char *band_end;  // where the band (or the image) ends
    unsigned clear;           // codes below it are roots, which stand for themselves
    unsigned free_ent;        // the code the next string gets
    unsigned limit;           // 2^width
    unsigned mask;            // width bits set
    int width;                // of the next code
    // The loop reads codes while the bit position stays below pos_limit:
    // more than one code's worth of bits is left then, and a new sub-block
    // is due as soon as no more than that is left. After a refill that left
    // exactly one code's worth, the limit lets that one code through.
    int pos_limit;
    // Each code defines the next string until the table is full; then the
    // spare entry past it takes the definitions, which nothing reads, and
    // free_ent stays (step 0). grow_at is where the codes widen or the
    // table fills.
    unsigned step;
    unsigned grow_at;
    unsigned old = 0;       // the previous code
    bool old_root = true;   // code old is a root (as the first code always is)
};

// Why decode_codes returned.
enum class pause { band_full, sub_block_due, other_code };

// Past the largest code of this width: the codes widen, or the table is full.
PELLO_GIF_STEP void grow(lzw_state &s)
{
    if (s.free_ent < table_size) {
        s.limit *= 2;
        s.width++;
        s.mask = s.mask * 2 + 1;
        s.pos_limit--;
        s.grow_at = std::min<unsigned>(s.limit, table_size);
    } else {
        s.step = 0;  // the table is full
        s.grow_at = ~0u;
    }
}

// Defines the next string: the previous one and `first_value`, the first
// value of the string just read.
PELLO_GIF_STEP void define_string(lzw_state &s, gif_reader::entry *codes, unsigned first_value)
{
    constexpr int first_shift = gif_reader::first_shift;
    const gif_reader::entry o = codes[s.old];
    const auto n = static_cast<unsigned>(o.facts & 0xFFFF);
    const unsigned room = n & 7;  // values in old's tail when it has room for one more
    if (room != 0) {
        // The same prefix and first value, one more value.
        codes[s.free_ent] = {o.tail | std::uint64_t{first_value} << (8 * room), o.facts + 1};
    } else {
        codes[s.free_ent] = {first_value, (o.facts & std::uint64_t{0xFF} << first_shift) |
                                              std::uint64_t{s.old} << gif_reader::prefix_shift | (n + 1)};
    }
    s.free_ent += s.step;
    if (s.free_ent >= s.grow_at)
        grow(s);
}

// A run of roots after a root, with as few checks as can be: as many codes
// as the band has room for and as define strings before the codes widen or
// the table fills, while more than a code's worth of bits is left. Each
// defines its two-value string; the first code that is not a root is left
// to decode_codes.
PELLO_GIF_STEP void decode_roots(lzw_state &s, int &pos, const unsigned char *bits, gif_reader::entry *codes,
                                 std::array<bool, 256> &used)
{
    const auto room = static_cast<unsigned>(s.band_end - s.out);
    unsigned k = s.step == 0 ? room : s.free_ent < s.grow_at ? std::min(room, s.grow_at - s.free_ent) : 0;
    const unsigned defined_before = s.free_ent;
    unsigned run_old = s.old;
    unsigned char *out = s.out;
    unsigned free_ent = s.free_ent;
    for (; k > 0 && pos < s.pos_limit; k--) {
        const std::uint64_t w = load_word(bits + (static_cast<unsigned>(pos) >> 3));
        const unsigned v = static_cast<unsigned>(w >> (static_cast<unsigned>(pos) & 7)) & s.mask;
        if (v >= s.clear)
            break;
        *out++ = static_cast<unsigned char>(v);
        used[v] = true;
        codes[free_ent] = {run_old | std::uint64_t{v} << 8, 2 | std::uint64_t{run_old} << gif_reader::first_shift};
        free_ent += s.step;
        pos += s.width;
        run_old = v;
    }
    s.out = out;
    s.free_ent = free_ent;
    s.old = run_old;
    if (s.free_ent != defined_before && s.free_ent >= s.grow_at)
        grow(s);  // the run's last string widened the codes or filled the table
}

// The common codes, decoded without calls, up to a full band, a sub-block
// due, or a code of another kind (the clear and end codes, bad codes), whose
// value is left in u.
PELLO_GIF_STEP pause decode_codes(lzw_state &s, bit_cursor &c, const unsigned char *bits, gif_reader::entry *codes,
                                  std::array<bool, 256> &used, unsigned &u)
{
    const unsigned defined_from = s.clear + 2;  // the first string code
    int pos = c.pos;
    pause why;
    for (;;) {
        if (s.out >= s.band_end) {
            why = pause::band_full;
            break;
        }
        if (pos >= s.pos_limit) {
            why = pause::sub_block_due;
            break;
        }
        if (s.old_root) {
            decode_roots(s, pos, bits, codes, used);
            if (s.out >= s.band_end || pos >= s.pos_limit)
                continue;  // checked again above
        }
        const std::uint64_t word = load_word(bits + (static_cast<unsigned>(pos) >> 3));
        u = static_cast<unsigned>(word >> (static_cast<unsigned>(pos) & 7)) & s.mask;
        pos += s.width;
        unsigned first_value;  // the first value of the string just read
        if (u < s.clear) {
            // A root code: one value.
            first_value = u;
            *s.out++ = static_cast<unsigned char>(u);
            used[u] = true;
            s.old_root = true;
        } else if (u - defined_from < s.free_ent - defined_from) {
            first_value = static_cast<unsigned>(codes[u].facts >> gif_reader::first_shift) & 0xFF;
            s.out += write_string(codes, u, s.out);
            s.old_root = false;
        } else if (u == s.free_ent) {
            // The string being defined: the previous one plus its own first value.
            s.old_root = false;
            first_value = static_cast<unsigned>(codes[s.old].facts >> gif_reader::first_shift) & 0xFF;
            const unsigned n = write_string(codes, s.old, s.out);
            s.out[n] = static_cast<unsigned char>(first_value);
            s.out += n + 1;
        } else {
            why = pause::other_code;  // the clear or end code, or a code not yet defined
            break;
        }
        define_string(s, codes, first_value);
        s.old = u;
    }
    c.pos = pos;
    return why;
}

// No more than one code's worth of bits left, or the limit let one code
// through: the next sub-block. False when the data ends inside the next
// code, or has ended.
PELLO_GIF_STEP bool next_sub_block(gif_reader &r, lzw_state &s, bit_cursor &c)
{
    if (c.end - c.pos > s.width) {
        s.pos_limit = c.end - s.width;  // the limit had let one code through
        return true;
    }
    c = r.refill(c, s.width);
    if (c.end - c.pos < s.width)
        return false;
    s.pos_limit = std::max(c.end - s.width, c.pos + 1);
    return true;
}

// The first code of the data, or the code after a clear code: back to the
// root codes, and the root's value written. False when no root follows.
PELLO_GIF_STEP bool start_strings(gif_reader &r, lzw_state &s, bit_cursor &c, std::array<bool, 256> &used)
{
    s.free_ent = s.clear + 2;
    s.limit = 2 * s.clear;
    s.step = 1;
    s.grow_at = std::min<unsigned>(s.limit, table_size);
    s.width = r.set_code_size + 1;
    s.mask = (1u << s.width) - 1;
    r.code_size = s.width;
    const int code = first_after_clear(r, c);
    if (code < 0)
        return false;
    s.pos_limit = c.end - s.width;
    *s.out++ = static_cast<unsigned char>(code);
    used[static_cast<std::size_t>(code)] = true;
    s.old = static_cast<unsigned>(code);
    s.old_root = true;
    return true;
}

// The bands the strings are written into, a band of whole rows at a time (or
// a stretch of a row wider than the band); the band goes into the columns
// whenever it fills. Wide pictures take a band of their own, of more rows
// than the reader's holds (see band_rows); without the memory, the reader's
// serves. Large pictures decode into two bands in turn: while one is filled,
// a second thread puts the other into the columns. Their bands are taller
// (see large_band_rows).
class decode_bands {
  public:
    decode_bands(gif_reader &r, pelloImage *im, bool interlaced, bool blank)
        : pixels_left_(static_cast<unsigned long long>(im->sx) * static_cast<unsigned long long>(im->sy)),
          two_bands_(static_cast<long long>(pixels_left_) >=
                     pello_tuning.gif_threaded_decode_pixels.load(std::memory_order_relaxed)),
          band_pixels_(pixels_per_band(im, two_bands_)),
          wide_band_(band_pixels_ > static_cast<std::size_t>(band_bytes) ? new (std::nothrow) unsigned char[room()]
                                                                          : nullptr),
          second_band_(two_bands_ ? new (std::nothrow) unsigned char[std::max(room(), r.band.size())] : nullptr),
          sink_(im, interlaced, blank, second_band_ != nullptr)
    {
        if (band_pixels_ > static_cast<std::size_t>(band_bytes) && !wide_band_) {
            const int small_rows = std::min(max_sink_rows, band_bytes / im->sx);
            band_pixels_ = small_rows > 0 ? static_cast<std::size_t>(small_rows) * static_cast<std::size_t>(im->sx)
                                          : static_cast<std::size_t>(band_bytes);
        }
        start_ = wide_band_ ? wide_band_.get() : r.band.data();
        other_ = sink_.threaded() ? second_band_.get() : nullptr;
    }

    unsigned char *start() const { return start_; }
    unsigned char *end() const { return start_ + std::min<unsigned long long>(band_pixels_, pixels_left_); }

    // The band is full, or the image is: the whole rows go into the columns,
    // and what a string wrote past the band moves to the next band's start.
    // False when that was the image's last band.
    PELLO_GIF_STEP bool pass_on(lzw_state &s)
    {
        const auto held = static_cast<std::size_t>(s.band_end - start_);
        sink_.put(start_, held);
        pixels_left_ -= held;
        if (pixels_left_ == 0)
            return false;
        const auto over = static_cast<std::size_t>(s.out - s.band_end);
        if (other_) {
            // The worker has the band now: the next one is the other.
            std::memcpy(other_, s.band_end, over);
            std::swap(start_, other_);
        } else {
            std::memmove(start_, s.band_end, over);
        }
        s.out = start_ + over;
        s.band_end = end();
        return true;
    }

    // The data ended early: what was decoded goes into the columns. Then the
    // band writer's thread, if any, is done.
    void finish(const lzw_state &s, bool complete)
    {
        if (!complete && s.out > start_)
            sink_.put(start_, static_cast<std::size_t>(s.out - start_));
        sink_.finish();
    }

  private:
    static std::size_t pixels_per_band(const pelloImage *im, bool two_bands)
    {
        const int rows = two_bands ? large_band_rows(im->sx, im->sy) : band_rows(im->sx, im->sy, band_bytes);
        return rows > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(im->sx)
                        : static_cast<std::size_t>(band_bytes);
    }
    // A band's bytes: a string may run past the band by up to its length,
    // and each write of eight bytes by up to seven more.
    std::size_t room() const { return band_pixels_ + longest_string + 16; }

    unsigned long long pixels_left_;
    bool two_bands_;
    std::size_t band_pixels_;
    std::unique_ptr<unsigned char[]> wide_band_, second_band_;
    band_writer sink_;
    unsigned char *start_;
    unsigned char *other_;
};

}  // namespace

// Every entry of the table comes into the palette, marked free until a pixel
// uses it; unused entries at the top are trimmed at the trailer.
void gif_reader::take_palette(pelloImage *im, const colour_table &table)
{
    for (std::size_t i = 0; i < 256; i++) {
        im->red[i] = table.red[i];
        im->green[i] = table.green[i];
        im->blue[i] = table.blue[i];
        im->open[i] = 1;
    }
    im->colorsTotal = pelloMaxColors;
}

void gif_reader::decode_pixels(pelloImage *im, const colour_table &table, bool interlaced, bool blank)
{
    take_palette(im, table);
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
    decode_sequentially(im, interlaced, blank);
}

// (x, y) always lies inside the image and every value is below 256: the
// plain-index case of pelloImageSetPixel, written directly, a band at a time.
void gif_reader::decode_sequentially(pelloImage *im, bool interlaced, bool blank)
{
    decode_bands bands(*this, im, interlaced, blank);
    // Every value written came out of a root code read earlier, directly or
    // as part of a string: marking the roots marks every index in use.
    std::array<bool, 256> used{};
    entry *const codes = strings.data();
    bit_cursor c = cursor;
    lzw_state s{};
    s.out = bands.start();
    s.band_end = bands.end();
    s.clear = static_cast<unsigned>(clear_code);

    bool complete = false;       // the image is full
    bool ask_once_more = false;  // and its last string ended with it
    bool going = start_strings(*this, s, c, used);
    while (going) {
        unsigned u = 0;
        const pause why = decode_codes(s, c, block.data(), codes, used, u);
        if (why == pause::band_full) {
            if (!bands.pass_on(s)) {
                // One more value is asked for: it comes from the string just
                // written if that ran past the last pixel, else it takes the
                // next code.
                ask_once_more = s.out == s.band_end;
                complete = true;
                break;
            }
        } else if (why == pause::sub_block_due) {
            going = next_sub_block(*this, s, c);
        } else if (u == s.clear) {
            going = start_strings(*this, s, c, used);
        } else {
            if (u == s.clear + 1)
                end_of_data();
            break;  // the end code, or a code that names a string not yet defined
        }
    }
    bands.finish(s, complete);

    for (std::size_t i = 0; i < 256; i++)
        if (used[i])
            im->open[i] = 0;  // the entry is in use

    cursor = c;
    code_size = s.width;
    next_free = static_cast<int>(s.free_ent);
    width_limit = static_cast<int>(s.limit);
    if (ask_once_more)
        last_request();
    if (complete)
        skip_past_last_pixel();
}

#undef PELLO_GIF_STEP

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