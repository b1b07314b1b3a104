// PNG writer: one image as a palette PNG (colour type 3), its rows deflated
// by zlib.
//
// The file is the signature, IHDR, PLTE, tRNS when the image has a
// transparent colour, the compressed rows in IDAT chunks and IEND. The bit
// depth is the smallest of 1, 2, 4 and 8 that holds every index in use, by the
// GIF writer's rule: the palette has max(colorsTotal, highest pixel + 1)
// entries (and reaches the transparent index, so that a reader finds it),
// PLTE holds exactly that many, and tRNS gives alpha 255 to the entries before
// the transparent one, 0 to it, and stops there. Every row has filter type 0
// (None), as libpng chooses for palette images: the other filters predict
// from neighbouring bytes, which says nothing useful about palette indexes.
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
// found; a cut costs a few bytes, and moves where deflate ends its blocks
// (the benchmarks' W1b picture as a 4-bit PNG, in four segments, came out
// 41,793 bytes, against 42,122 for libpng's file of it in one stream). Up to
// `max_threads` worker threads deflate a segment each while the caller's
// thread fills the next (and deflates the last one itself); where the cuts
// fall depends only on the image, so the bytes
// never depend on the number of threads or on the machine. Memory is bounded
// by those few segments, never a second copy of the whole image.
#include "pello.h"
#include "transpose.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t min_segment = 128 * 1024;  // filtered bytes deflated as one piece, at least
constexpr std::size_t window_bytes = 32 * 1024;  // deflate's history: the dictionary
constexpr int max_threads = 4;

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

// The palette entries the file holds (see the page above).
int palette_entries(const pelloImage *im)
{
    int highest = 0;
    for (int x = 0; x < im->sx; x++) {
        const unsigned char *column = im->pixels[x];
        for (int y = 0; y < im->sy; y++)
            highest = std::max(highest, static_cast<int>(column[y]));
        if (highest == pelloMaxColors - 1)
            break;
    }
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

// One segment of the stream: its bytes after up to 32 KiB of history, and,
// once deflated, the data of its IDAT chunk (the zlib header first in the
// first one; the last one gets the Adler-32 checksum appended after it).
struct segment {
    std::vector<unsigned char> in;  // history, then the segment's own bytes
    std::size_t history = 0;
    std::size_t wanted = 0;  // the segment's own bytes, when complete
    bool first = false, last = false;
    std::vector<unsigned char> out;
    uLong adler = 1;  // of the segment's own bytes
    uLong crc = 0;    // of "IDAT" and out, for all but the last segment
    bool ok = false;
    std::thread worker;
};

void deflate_segment(segment &s, int level) noexcept
{
    const unsigned char *data = s.in.data() + s.history;
    const std::size_t size = s.in.size() - s.history;
    s.adler = adler32_z(1L, data, size);
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (s.history && deflateSetDictionary(&z, s.in.data(), static_cast<uInt>(s.history)) != Z_OK) {
        deflateEnd(&z);
        return;
    }
    try {
        s.out.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
    } catch (...) {
        deflateEnd(&z);
        return;
    }
    std::size_t at = 0;
    if (s.first) {
        // zlib header: deflate, 32 KiB window, the level's hint, no dictionary
        const int hint = level <= 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = (0x78u << 8) | static_cast<unsigned>(hint << 6);
        if (header % 31)
            header += 31 - header % 31;
        s.out[at++] = static_cast<unsigned char>(header >> 8);
        s.out[at++] = static_cast<unsigned char>(header);
    }
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = s.out.data() + at;
    z.avail_out = static_cast<uInt>(s.out.size() - at);
    const int rc = deflate(&z, s.last ? Z_FINISH : Z_SYNC_FLUSH);
    s.ok = s.last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    s.out.resize(s.out.size() - z.avail_out);
    deflateEnd(&z);
    if (!s.last)
        s.crc = crc32_z(crc32(0L, reinterpret_cast<const unsigned char *>("IDAT"), 4), s.out.data(), s.out.size());
}

// Cuts the filtered rows (`total` bytes, known in advance) into segments of
// equal size, at least `min_segment` bytes each (one segment when smaller),
// deflates up to max_threads of them at once and writes each, in order, as
// one IDAT chunk.
class idat_writer {
public:
    idat_writer(FILE *out, int level, std::size_t total) : out_(out), level_(level)
    {
        const std::size_t count = std::max<std::size_t>(1, total / min_segment);
        segment_size_ = (total + count - 1) / count;
        left_ = total;
        next_ = start(nullptr);
    }

    ~idat_writer()
    {
        for (auto &s : running_)
            if (s->worker.joinable())
                s->worker.join();
    }

    // Filtered rows, in order.
    bool feed(const unsigned char *data, std::size_t size)
    {
        while (size) {
            segment &s = *next_;
            const std::size_t room = s.wanted - (s.in.size() - s.history);
            const std::size_t n = std::min(room, size);
            s.in.insert(s.in.end(), data, data + n);
            data += n;
            size -= n;
            if (n == room && !s.last && !launch())
                return false;
        }
        return true;
    }

    // After the last row: the last segment, the checksum, every chunk written.
    bool finish()
    {
        segment &s = *next_;
        deflate_segment(s, level_);  // here, while the workers finish theirs
        while (!running_.empty())
            if (!retire())
                return false;
        if (!s.ok)
            return false;
        adler_ = first_ ? s.adler : adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.in.size() - s.history));
        unsigned char tail[4];
        put32(tail, static_cast<std::uint32_t>(adler_));
        s.out.insert(s.out.end(), tail, tail + 4);
        return write_chunk(out_, "IDAT", s.out.data(), s.out.size());
    }

private:
    std::unique_ptr<segment> start(const segment *before)
    {
        auto s = std::make_unique<segment>();
        s->wanted = std::min(segment_size_, left_);
        left_ -= s->wanted;
        s->first = before == nullptr;
        s->last = left_ == 0;
        if (before) {
            // the previous segment's last window of bytes (its history too, if it is short)
            const std::size_t keep = std::min(window_bytes, before->in.size());
            s->in.reserve(keep + s->wanted);
            s->in.assign(before->in.end() - static_cast<std::ptrdiff_t>(keep), before->in.end());
            s->history = keep;
        } else {
            s->in.reserve(s->wanted);
        }
        return s;
    }

    // The full segment goes to a worker; the next one starts.
    bool launch()
    {
        if (running_.size() == static_cast<std::size_t>(max_threads) && !retire())
            return false;
        std::unique_ptr<segment> after = start(next_.get());
        segment &s = *next_;
        try {
            s.worker = std::thread(deflate_segment, std::ref(s), level_);
        } catch (...) {
            deflate_segment(s, level_);
        }
        running_.push_back(std::move(next_));
        next_ = std::move(after);
        return true;
    }

    // The oldest running segment, finished and written.
    bool retire()
    {
        std::unique_ptr<segment> s = std::move(running_.front());
        running_.erase(running_.begin());
        if (s->worker.joinable())
            s->worker.join();
        if (!s->ok)
            return false;
        const auto size = static_cast<z_off_t>(s->in.size() - s->history);
        adler_ = first_ ? s->adler : adler32_combine(adler_, s->adler, size);
        first_ = false;
        unsigned char head[8], tail[4];
        put32(head, static_cast<std::uint32_t>(s->out.size()));
        std::memcpy(head + 4, "IDAT", 4);
        put32(tail, static_cast<std::uint32_t>(s->crc));
        return std::fwrite(head, 1, 8, out_) == 8 &&
               std::fwrite(s->out.data(), 1, s->out.size(), out_) == s->out.size() &&
               std::fwrite(tail, 1, 4, out_) == 4;
    }

    FILE *out_;
    int level_;
    std::size_t segment_size_ = 0;
    std::size_t left_ = 0;  // bytes not yet given to a segment
    std::unique_ptr<segment> next_;  // the segment being filled
    std::vector<std::unique_ptr<segment>> running_;  // launched, oldest first
    uLong adler_ = 1;
    bool first_ = true;
};

// The rows of the image (or of one Adam7 pass), filtered and packed.
struct pass {
    int x0, y0, dx, dy;
};
constexpr std::array<pass, 7> adam7 = {{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

// The bytes of filtered rows the image makes: one filter byte and the packed
// pixels for every row (of every non-empty pass).
std::size_t filtered_size(const pelloImage *im, int depth)
{
    const int w = im->sx, h = im->sy;
    auto bytes = [depth](int width) { return (static_cast<std::size_t>(width) * depth + 7) / 8 + 1; };
    if (!im->interlace)
        return bytes(w) * static_cast<std::size_t>(h);
    std::size_t total = 0;
    for (const pass &p : adam7)
        if (p.x0 < w && p.y0 < h)
            total += bytes((w - p.x0 + p.dx - 1) / p.dx) * static_cast<std::size_t>((h - p.y0 + p.dy - 1) / p.dy);
    return total;
}

bool write_rows(const pelloImage *im, int depth, idat_writer &z)
{
    const int w = im->sx, h = im->sy;
    const std::size_t row_bytes = (static_cast<std::size_t>(w) * depth + 7) / 8;
    if (!im->interlace) {
        constexpr int band = 64;
        std::vector<unsigned char> rows(static_cast<std::size_t>(w) * band);
        std::vector<unsigned char> out((row_bytes + 1) * band);
        for (int y = 0; y < h; y += band) {
            const int n = std::min(band, h - y);
            unsigned char *dst = out.data();
            if (depth == 8) {
                // straight into the filtered rows, one filter byte before each
                pello_transpose::columns_to_rows(im->pixels, w, y, n, dst + 1, row_bytes + 1);
                for (int r = 0; r < n; r++)
                    dst[static_cast<std::size_t>(r) * (row_bytes + 1)] = 0;
            } else {
                pello_transpose::columns_to_rows(im->pixels, w, y, n, rows.data(), static_cast<std::size_t>(w));
                for (int r = 0; r < n; r++) {
                    unsigned char *row = dst + static_cast<std::size_t>(r) * (row_bytes + 1);
                    row[0] = 0;
                    pack_row(rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w), w, depth,
                             row + 1);
                }
            }
            if (!z.feed(dst, (row_bytes + 1) * static_cast<std::size_t>(n)))
                return false;
        }
        return true;
    }
    std::vector<unsigned char> line(static_cast<std::size_t>(w));
    std::vector<unsigned char> out(row_bytes + 1);
    for (const pass &p : adam7) {
        if (p.x0 >= w || p.y0 >= h)
            continue;  // an empty pass has no rows, not even filter bytes
        const int pw = (w - p.x0 + p.dx - 1) / p.dx;
        const std::size_t pass_bytes = (static_cast<std::size_t>(pw) * depth + 7) / 8;
        for (int y = p.y0; y < h; y += p.dy) {
            for (int i = 0; i < pw; i++)
                line[static_cast<std::size_t>(i)] = im->pixels[p.x0 + i * p.dx][y];
            out[0] = 0;
            pack_row(line.data(), pw, depth, out.data() + 1);
            if (!z.feed(out.data(), pass_bytes + 1))
                return false;
        }
    }
    return true;
}

}  // namespace

int pelloImagePng(const pelloImage *im, FILE *out, int level) noexcept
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
        if (im->transparent >= 0 && im->transparent < entries) {
            unsigned char trns[pelloMaxColors];
            std::memset(trns, 255, sizeof trns);
            trns[im->transparent] = 0;
            if (!write_chunk(out, "tRNS", trns, static_cast<std::size_t>(im->transparent) + 1))
                return 0;
        }
        idat_writer z(out, level, filtered_size(im, depth));
        if (!write_rows(im, depth, z) || !z.finish())
            return 0;
        return write_chunk(out, "IEND", nullptr, 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
