// PNG writer: one image as a palette PNG (colour type 3), its rows deflated
// by the codecs' own encoder (codecs/deflate.cpp; zlib gives the checksums).
//
// The file is the signature, IHDR, PLTE, tRNS when some entry is not opaque
// (the transparent index, or an entry given an alpha), the compressed rows
// in IDAT chunks and IEND. The bit depth is the smallest of 1, 2, 4 and 8
// that holds every index in use, by the GIF writer's rule: the palette has
// max(colorsTotal, highest pixel + 1) entries (and reaches the transparent
// index, so that a reader finds it), PLTE holds exactly that many, and tRNS
// gives every entry its alpha (0 for the transparent index) and stops after
// the last one below 255; an image with no alpha set thus gets 255 for the
// entries before the transparent one, 0 for it, and nothing after. Every row
// has filter type 0 (None), as libpng chooses for palette images: the other
// filters predict from neighbouring bytes, which says nothing useful about
// palette indexes.
// An interlaced image is written in the seven Adam7 passes.
//
// The compressed stream is one zlib stream, cut into segments of equal size,
// as many as there are 128 KiB in the filtered rows (one for a small image);
// each segment's output is one IDAT chunk. A segment is deflated on its own,
// with the 32 KiB before it as its dictionary, and ends with a sync flush (an
// empty stored block), the last one with the stream's end. The outputs in
// order are one valid deflate stream, and the Adler-32 checksum, combined
// from the segments', is that of all the rows. A segment sees the history it
// would see in one long deflate call, so matches across a cut are still
// found; a cut costs a few bytes, and moves where the blocks end (the
// benchmarks' W1b picture as a 4-bit PNG, in four segments, comes out 37,200
// bytes, against 42,122 for libpng's file of it in one zlib stream). The
// caller's thread and up to three of the process's helpers
// (pello_png::writer_threads in all, at most pelloThreads()) take the
// segments in order, and each makes the bytes of the segment it
// takes, its history included, straight from the columns, so that all of
// them start at once; where the cuts fall depends only on the image, so the
// bytes never depend on the number of threads or on the machine. Memory is
// bounded by the few segments taken ahead of the one written next, never a
// second copy of the whole image.
#include "alpha_p.h"
#include "line_batch_p.h"
#include "pello.h"
#include "png_write_p.h"
#include "transpose.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "deflate_p.h"
#include "workers_p.h"
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t min_segment = 128 * 1024;  // filtered bytes deflated as one piece, at least
constexpr std::size_t window_bytes = 32 * 1024;  // deflate's history: the dictionary

void put32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// One chunk: length, type, data, CRC of type and data.
bool write_chunk(FILE *out, const char *type, const unsigned char *data, std::size_t size)
{
    unsigned char head[8];
    put32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size)
        crc = crc32_z(crc, data, size);
    unsigned char tail[4];
    put32(tail, static_cast<std::uint32_t>(crc));
    return std::fwrite(head, 1, 8, out) == 8 && (size == 0 || std::fwrite(data, 1, size, out) == size) &&
           std::fwrite(tail, 1, 4, out) == 4;
}

// The highest of `n` indexes, 32 at a time where the machine has SSE2.
unsigned highest_of(const unsigned char *p, std::size_t n)
{
    unsigned highest = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i a = _mm_setzero_si128(), b = a;
    for (; i + 32 <= n; i += 32) {
        a = _mm_max_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        b = _mm_max_epu8(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16)));
    }
    unsigned char lanes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), _mm_max_epu8(a, b));
    for (unsigned char v : lanes)
        highest = std::max<unsigned>(highest, v);
#endif
    for (; i < n; i++)
        highest = std::max<unsigned>(highest, p[i]);
    return highest;
}

// The palette entries the file holds (see the page above).
int palette_entries(const pelloImage *im)
{
    int highest = 0;
    for (int x = 0; x < im->sx && highest < pelloMaxColors - 1; x++)
        highest = std::max(highest, static_cast<int>(highest_of(im->pixels[x], static_cast<std::size_t>(im->sy))));
    int n = std::max(im->colorsTotal, highest + 1);
    if (im->transparent >= 0 && im->transparent < pelloMaxColors)
        n = std::max(n, im->transparent + 1);
    return std::min(n, pelloMaxColors);
}

int depth_for(int entries)
{
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// Packs `width` one-byte indexes into a row of `depth` bits each, the first
// in the highest bits of its byte.
void pack_row(const unsigned char *in, int width, int depth, unsigned char *out)
{
    if (depth == 8) {
        std::memcpy(out, in, static_cast<std::size_t>(width));
        return;
    }
    const int per_byte = 8 / depth;
    int x = 0;
    if (depth == 4)
        for (; x + 2 <= width; x += 2)
            *out++ = static_cast<unsigned char>(in[x] << 4 | in[x + 1]);
    for (; x + per_byte <= width; x += per_byte) {
        unsigned v = 0;
        for (int i = 0; i < per_byte; i++)
            v = (v << depth) | in[x + i];
        *out++ = static_cast<unsigned char>(v);
    }
    if (x < width) {
        unsigned v = 0;
        int i = 0;
        for (; x < width; x++, i++)
            v = (v << depth) | in[x];
        *out = static_cast<unsigned char>(v << (depth * (per_byte - i)));
    }
}

// The rows of the image (or of one Adam7 pass), filtered and packed.
struct pass {
    int x0, y0, dx, dy;
};
constexpr std::array<pass, 7> adam7 = {{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

// The filtered rows of the image, one filter byte and the packed pixels for
// every row (of every non-empty pass), any stretch of them on demand, so that
// each segment's bytes can be made where it is deflated.
class row_source {
public:
    row_source(const pelloImage *im, int depth) : im_(im), depth_(depth)
    {
        const int w = im->sx, h = im->sy;
        if (!im->interlace) {
            runs_.push_back({0, w, h, 0, 0, 1, 1, bytes(w)});
        } else {
            for (const pass &p : adam7)
                if (p.x0 < w && p.y0 < h)  // an empty pass has no rows, not even filter bytes
                    runs_.push_back({0, (w - p.x0 + p.dx - 1) / p.dx, (h - p.y0 + p.dy - 1) / p.dy, p.x0, p.y0, p.dx,
                                     p.dy, bytes((w - p.x0 + p.dx - 1) / p.dx)});
        }
        for (run &r : runs_) {
            r.start = size_;
            size_ += r.row_size * static_cast<std::size_t>(r.rows);
        }
    }

    std::size_t size() const { return size_; }

    // The filtered rows' length when they are all alike (no interlacing),
    // else 0.
    std::size_t row_length() const { return im_->interlace ? 0 : runs_.front().row_size; }

    // The bytes from `from` to `to` of the filtered rows, into `out`.
    void fill(std::size_t from, std::size_t to, unsigned char *out) const
    {
        for (const run &r : runs_) {
            const std::size_t end = r.start + r.row_size * static_cast<std::size_t>(r.rows);
            if (to <= r.start || from >= end)
                continue;
            const std::size_t a = std::max(from, r.start), b = std::min(to, end);
            if (im_->interlace)
                fill_pass(r, a, b, out + (a - from));
            else
                fill_plain(r, a, b, out + (a - from));
        }
    }

private:
    struct run {
        std::size_t start;  // of its first row among all the filtered bytes
        int width, rows, x0, y0, dx, dy;
        std::size_t row_size;  // with the filter byte
    };

    std::size_t bytes(int width) const { return (static_cast<std::size_t>(width) * depth_ + 7) / 8 + 1; }

    // Rows without interlacing, a band of 64 at a time out of the columns.
    void fill_plain(const run &r, std::size_t from, std::size_t to, unsigned char *out) const
    {
        constexpr int band = 64;
        const int w = im_->sx;
        const std::size_t row_size = r.row_size;
        std::vector<unsigned char> packed(row_size * band);
        std::vector<unsigned char> rows(depth_ == 8 || depth_ == 4 ? 0 : static_cast<std::size_t>(w) * band);
        for (int y = static_cast<int>((from - r.start) / row_size); r.start + row_size * static_cast<std::size_t>(y) < to;
             y += band) {
            const int n = std::min(band, r.rows - y);
            unsigned char *dst = packed.data();
            if (depth_ == 8 || depth_ == 4) {
                // straight into the filtered rows, one filter byte before each
                if (depth_ == 8)
                    pello_transpose::columns_to_rows(im_->pixels, w, y, n, dst + 1, row_size);
                else
                    pello_transpose::columns_to_nibble_rows(im_->pixels, w, y, n, dst + 1, row_size);
                for (int k = 0; k < n; k++)
                    dst[static_cast<std::size_t>(k) * row_size] = 0;
            } else {
                pello_transpose::columns_to_rows(im_->pixels, w, y, n, rows.data(), static_cast<std::size_t>(w));
                for (int k = 0; k < n; k++) {
                    unsigned char *row = dst + static_cast<std::size_t>(k) * row_size;
                    row[0] = 0;
                    pack_row(rows.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(w), w, depth_,
                             row + 1);
                }
            }
            const std::size_t band_start = r.start + row_size * static_cast<std::size_t>(y);
            const std::size_t band_end = band_start + row_size * static_cast<std::size_t>(n);
            const std::size_t a = std::max(from, band_start), b = std::min(to, band_end);
            std::memcpy(out + (a - from), packed.data() + (a - band_start), b - a);
        }
    }

    // The rows of one Adam7 pass, a row at a time.
    void fill_pass(const run &r, std::size_t from, std::size_t to, unsigned char *out) const
    {
        std::vector<unsigned char> line(static_cast<std::size_t>(r.width));
        std::vector<unsigned char> row(r.row_size);
        for (int i = static_cast<int>((from - r.start) / r.row_size); r.start + r.row_size * static_cast<std::size_t>(i) < to;
             i++) {
            const int y = r.y0 + i * r.dy;
            for (int k = 0; k < r.width; k++)
                line[static_cast<std::size_t>(k)] = im_->pixels[r.x0 + k * r.dx][y];
            row[0] = 0;
            pack_row(line.data(), r.width, depth_, row.data() + 1);
            const std::size_t row_start = r.start + r.row_size * static_cast<std::size_t>(i);
            const std::size_t a = std::max(from, row_start), b = std::min(to, row_start + r.row_size);
            std::memcpy(out + (a - from), row.data() + (a - row_start), b - a);
        }
    }

    const pelloImage *im_;
    int depth_;
    std::vector<run> runs_;
    std::size_t size_ = 0;
};

// One segment of the stream, once deflated: the data of its IDAT chunk (the
// zlib header first in the first one), the Adler-32 checksum of its own
// bytes and the chunk's CRC (of "IDAT" and the data; the last segment's
// chunk gets the checksum of the whole stream appended, and its CRC then).
struct segment {
    std::unique_ptr<unsigned char[]> in;  // up to 32 KiB of history, then its own bytes, until deflated
    std::size_t history = 0;
    std::unique_ptr<unsigned char[]> out;  // left uninitialised: deflate writes a small part of it
    std::size_t out_capacity = 0;          // bytes at out
    std::size_t out_size = 0;
    std::size_t size = 0;  // of its own bytes
    uLong adler = 1;
    uLong crc = 0;
    bool done = false, ok = false;
};

// Deflates the bytes `in` (after `history` bytes of dictionary) as one
// segment (codecs/deflate.cpp); false when there is no room.
bool deflate_segment(const unsigned char *in, std::size_t history, std::size_t size, bool first, bool last, int level,
                     std::size_t row, segment &s)
{
    const unsigned char *data = in + history;
    s.size = size;
    s.adler = adler32_z(1L, data, size);
    const std::size_t room = pello_deflate::bound(size) + 6;  // the header before, the checksum after
    if (!s.out || s.out_capacity < room) {
        s.out.reset(new unsigned char[room]);
        s.out_capacity = room;
    }
    std::size_t at = 0;
    if (first) {
        // zlib header: deflate, 32 KiB window, the level's hint, no dictionary
        const int hint = level <= 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = (0x78u << 8) | static_cast<unsigned>(hint << 6);
        if (header % 31)
            header += 31 - header % 31;
        s.out[at++] = static_cast<unsigned char>(header >> 8);
        s.out[at++] = static_cast<unsigned char>(header);
    }
    s.out_size = at + pello_deflate::compress(in, history, size, last, level, row, s.out.get() + at);
    if (!last)
        s.crc = crc32_z(crc32(0L, reinterpret_cast<const unsigned char *>("IDAT"), 4), s.out.get(), s.out_size);
    return true;
}

// Cuts the filtered rows into segments of equal size, at least
// `min_segment` bytes each (one segment when smaller), deflates them on up
// to `threads` threads (the caller's among them), each segment made and
// deflated where it is taken, and writes each, in order, as one IDAT chunk.
// At most a few segments per thread are taken ahead of the one to be written
// next, which bounds the memory.
class idat_writer {
public:
    idat_writer(FILE *out, int level, const row_source &rows, int threads)
        : out_(out), level_(level), rows_(rows)
    {
        const std::size_t total = rows.size();
        const std::size_t count = std::max<std::size_t>(1, total / min_segment);
        segment_size_ = (total + count - 1) / count;
        segments_.resize((total + segment_size_ - 1) / segment_size_);
        threads_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), segments_.size()));
        ahead_ = 2 * static_cast<std::size_t>(threads_);
    }

    bool write()
    {
        // The helpers take segments (work) while the caller's thread writes
        // them in order, taking segments too whenever the next to write is
        // not done; with no helper it does everything.
        auto body = [this](int) noexcept { work(); };
        pello_workers::team<decltype(body)> helpers(threads_ - 1, body);
        const bool ok = write_all(static_cast<std::size_t>(helpers.helpers()));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;  // any helper still waiting stops
        }
        changed_.notify_all();
        helpers.join();
        return ok;
    }

private:
    bool write_all(std::size_t workers)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // While the workers wake up, the caller makes the bytes of the first
        // segment each of them takes, its caches being warm.
        for (std::size_t k = 0; k < workers && next_ < segments_.size() && !failed_; k++) {
            const std::size_t i = next_++;
            std::unique_ptr<unsigned char[]> in = spare_in();
            lock.unlock();
            const bool ok = prepare(i, std::move(in));
            lock.lock();
            if (!ok) {
                failed_ = true;
                break;
            }
            ready_.push_back(i);
            changed_.notify_all();
        }
        while (written_ < segments_.size() && !failed_) {
            segment &s = segments_[written_];
            if (s.done) {
                lock.unlock();
                const bool ok = s.ok && put(s, written_);
                lock.lock();
                if (!ok) {
                    failed_ = true;
                    break;
                }
                give_back_out(s);
                written_++;
                changed_.notify_all();
            } else if (!ready_.empty() || (next_ < segments_.size() && next_ < written_ + ahead_)) {
                take(lock);
            } else if (next_ < segments_.size()) {
                changed_.wait(lock);
            } else {
                // Every segment is taken: the caller waits for the next one
                // awake, yielding, so that it writes it as soon as it is done
                // and not a thread's wake-up later (no longer than a segment
                // takes).
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
        return written_ == segments_.size() && !failed_;
    }

    // Takes segments until none is left.
    void work() noexcept
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] {
                return failed_ || !ready_.empty() || next_ >= segments_.size() || next_ < written_ + ahead_;
            });
            if (failed_ || (ready_.empty() && next_ >= segments_.size()))
                return;
            take(lock);
        }
    }

    // Deflates a segment whose bytes are made, or else makes the next one's
    // and deflates it (the lock is held before and after, not between).
    void take(std::unique_lock<std::mutex> &lock) noexcept
    {
        std::size_t i;
        bool made = !ready_.empty();
        std::unique_ptr<unsigned char[]> in;
        if (made) {
            i = ready_.front();
            ready_.pop_front();
        } else {
            i = next_++;
            in = spare_in();
        }
        segment &s = segments_[i];
        if (!s.out && !spare_out_.empty()) {
            s.out = std::move(spare_out_.back().bytes);
            s.out_capacity = spare_out_.back().capacity;
            spare_out_.pop_back();
        }
        lock.unlock();
        if (!made)
            made = prepare(i, std::move(in));
        const std::size_t start = i * segment_size_, end = std::min(start + segment_size_, rows_.size());
        bool ok = false;
        try {
            ok = made && deflate_segment(s.in.get(), s.history, end - start, i == 0, i + 1 == segments_.size(), level_,
                                         rows_.row_length(), s);
        } catch (...) {
            ok = false;
        }
        lock.lock();
        if (s.in) {
            try {
                spare_in_.push_back(std::move(s.in));
            } catch (...) {
                s.in.reset();
            }
        }
        s.ok = ok;
        s.done = true;
        changed_.notify_all();
    }

    // Segment i's bytes after up to 32 KiB of history before them, in `in`
    // (from spare_in()) or else in a new block.
    bool prepare(std::size_t i, std::unique_ptr<unsigned char[]> in) noexcept
    {
        segment &s = segments_[i];
        try {
            const std::size_t start = i * segment_size_, end = std::min(start + segment_size_, rows_.size());
            s.history = std::min(window_bytes, start);
            s.in = in ? std::move(in) : std::unique_ptr<unsigned char[]>(new unsigned char[segment_size_ + window_bytes]);
            rows_.fill(start - s.history, end, s.in.get());
            return true;
        } catch (...) {
            return false;
        }
    }

    // A block for a segment's bytes that an earlier one no longer needs, or
    // null; with the lock held. The blocks of the segments go round instead
    // of back to the system: a block this size is mapped and unmapped each
    // time, and the unmapping interrupts the other threads to forget its
    // address translations.
    std::unique_ptr<unsigned char[]> spare_in()
    {
        if (spare_in_.empty())
            return nullptr;
        std::unique_ptr<unsigned char[]> in = std::move(spare_in_.back());
        spare_in_.pop_back();
        return in;
    }

    // A written segment's output block, for a later segment; with the lock
    // held.
    void give_back_out(segment &s)
    {
        try {
            spare_out_.push_back({std::move(s.out), s.out_capacity});
        } catch (...) {
            s.out.reset();
        }
        s.out_capacity = 0;
    }

    // The segment's chunk; the last one ends with the stream's checksum.
    bool put(segment &s, std::size_t i)
    {
        adler_ = i == 0 ? s.adler : adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.size));
        if (i + 1 == segments_.size()) {
            unsigned char tail[4];
            put32(tail, static_cast<std::uint32_t>(adler_));
            std::memcpy(s.out.get() + s.out_size, tail, 4);
            return write_chunk(out_, "IDAT", s.out.get(), s.out_size + 4);
        }
        unsigned char head[8], tail[4];
        put32(head, static_cast<std::uint32_t>(s.out_size));
        std::memcpy(head + 4, "IDAT", 4);
        put32(tail, static_cast<std::uint32_t>(s.crc));
        return std::fwrite(head, 1, 8, out_) == 8 && std::fwrite(s.out.get(), 1, s.out_size, out_) == s.out_size &&
               std::fwrite(tail, 1, 4, out_) == 4;
    }

    FILE *out_;
    int level_;
    const row_source &rows_;
    std::size_t segment_size_ = 0;
    std::vector<segment> segments_;
    int threads_ = 1;
    std::size_t ahead_ = 2;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the next segment to take
    std::deque<std::size_t> ready_;  // segments whose bytes are made, to be deflated
    std::size_t written_ = 0;  // segments written
    struct out_block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t capacity;
    };
    std::vector<std::unique_ptr<unsigned char[]>> spare_in_;  // each segment_size_ + window_bytes
    std::vector<out_block> spare_out_;
    bool failed_ = false;
    uLong adler_ = 1;
};

}  // namespace

int pelloImagePng(const pelloImage *im, FILE *out, int level) noexcept
{
    pello_settle(im);
    return pello_png::write(im, out, level, std::min(pello_png::writer_threads, pelloThreads()));
}

int pello_png::write(const pelloImage *im, FILE *out, int level, int threads) noexcept
{
    if (!im || !out || im->sx < 1 || im->sy < 1 || level < -1 || level > 9)
        return 0;
    if (level < 0)
        level = 6;  // zlib's default
    try {
        const int entries = palette_entries(im);
        const int depth = depth_for(entries);

        static const unsigned char signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
        if (std::fwrite(signature, 1, 8, out) != 8)
            return 0;
        unsigned char ihdr[13];
        put32(ihdr, static_cast<std::uint32_t>(im->sx));
        put32(ihdr + 4, static_cast<std::uint32_t>(im->sy));
        ihdr[8] = static_cast<unsigned char>(depth);
        ihdr[9] = 3;   // colour type: palette
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering (here always None)
        ihdr[12] = im->interlace ? 1 : 0;
        if (!write_chunk(out, "IHDR", ihdr, sizeof ihdr))
            return 0;
        unsigned char plte[3 * pelloMaxColors];
        for (int i = 0; i < entries; i++) {
            plte[3 * i] = static_cast<unsigned char>(im->red[i]);
            plte[3 * i + 1] = static_cast<unsigned char>(im->green[i]);
            plte[3 * i + 2] = static_cast<unsigned char>(im->blue[i]);
        }
        if (!write_chunk(out, "PLTE", plte, 3 * static_cast<std::size_t>(entries)))
            return 0;
        unsigned char trns[pelloMaxColors];
        int trns_size = 0;  // up to the last entry below alpha 255
        for (int i = 0; i < entries; i++) {
            trns[i] = static_cast<unsigned char>(pello_alpha::entry_alpha(im, i));
            if (trns[i] < 255)
                trns_size = i + 1;
        }
        if (trns_size > 0 && !write_chunk(out, "tRNS", trns, static_cast<std::size_t>(trns_size)))
            return 0;
        const row_source rows(im, depth);
        idat_writer idat(out, level, rows, threads);
        if (!idat.write())
            return 0;
        return write_chunk(out, "IEND", nullptr, 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
