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
// The compressed stream is one zlib stream, cut into segments of
// `segment_bytes` bytes of filtered rows. Each segment is deflated on its own
// with the 32 KiB before it as its dictionary and ends with a sync flush (an
// empty stored block), the last one with the stream's end; the segments'
// outputs, in order, are a valid deflate stream, and the Adler-32 checksum
// is that of all the rows. Because a segment sees the same history it would
// see in one long deflate call, matches across the cut are still found; what
// the cuts cost is a few bytes each. Segments are compressed on up to
// `max_threads` threads at once; where the cuts fall depends only on the
// image, so the bytes never depend on the number of threads or on the
// machine. Memory is bounded: one group of segments in and out at a time,
// never a second copy of the whole image.
#include "pello.h"
#include "transpose.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t segment_bytes = 256 * 1024;  // filtered rows deflated as one piece
constexpr std::size_t window_bytes = 32 * 1024;    // deflate's history: the dictionary
constexpr int max_threads = 4;
constexpr std::size_t max_chunk = 1 << 20;  // IDAT data bytes per chunk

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

// One segment's deflate output.
struct segment {
    const unsigned char *in = nullptr;  // filtered rows, in the group's buffer
    std::size_t size = 0;
    std::size_t history = 0;  // bytes before `in` that are its dictionary
    bool last = false;
    std::vector<unsigned char> out;
    bool ok = false;
};

void deflate_segment(segment &s, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (s.history && deflateSetDictionary(&z, s.in - s.history, static_cast<uInt>(s.history)) != Z_OK) {
        deflateEnd(&z);
        return;
    }
    s.out.resize(deflateBound(&z, static_cast<uLong>(s.size)) + 16);
    z.next_in = const_cast<unsigned char *>(s.in);
    z.avail_in = static_cast<uInt>(s.size);
    z.next_out = s.out.data();
    z.avail_out = static_cast<uInt>(s.out.size());
    const int rc = deflate(&z, s.last ? Z_FINISH : Z_SYNC_FLUSH);
    s.ok = s.last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    s.out.resize(s.out.size() - z.avail_out);
    deflateEnd(&z);
}

// Collects the zlib stream and writes it out in IDAT chunks.
class idat_writer {
public:
    idat_writer(FILE *out, int level) : out_(out), level_(level)
    {
        // zlib header: deflate with a 32 KiB window, the level's hint, no dictionary
        const int hint = level == 0 || level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned header = (0x78u << 8) | static_cast<unsigned>(hint << 6);
        if (header % 31)
            header += 31 - header % 31;
        pending_.push_back(static_cast<unsigned char>(header >> 8));
        pending_.push_back(static_cast<unsigned char>(header));
    }

    // Filtered rows, in order; `done` says no more follow.
    bool feed(const unsigned char *data, std::size_t size)
    {
        adler_ = adler32_z(adler_, data, size);
        buffer_.insert(buffer_.end(), data, data + size);
        if (buffer_.size() - history_ >= segment_bytes * max_threads)
            return flush_group(false);
        return true;
    }

    bool finish()
    {
        if (!flush_group(true))
            return false;
        unsigned char tail[4];
        put32(tail, static_cast<std::uint32_t>(adler_));
        pending_.insert(pending_.end(), tail, tail + 4);
        return emit(true);
    }

private:
    // Deflates what is buffered, in segments (all of it when `all`, else the
    // whole segments), and keeps the last window of it as history.
    bool flush_group(bool all)
    {
        std::vector<segment> parts;
        std::size_t at = history_;
        while (buffer_.size() - at >= segment_bytes && !(all && buffer_.size() - at == segment_bytes)) {
            segment s;
            s.in = buffer_.data() + at;
            s.size = segment_bytes;
            s.history = std::min(window_bytes, at);
            parts.push_back(std::move(s));
            at += segment_bytes;
        }
        if (all) {
            segment s;
            s.in = buffer_.data() + at;
            s.size = buffer_.size() - at;
            s.history = std::min(window_bytes, at);
            s.last = true;
            parts.push_back(std::move(s));
            at = buffer_.size();
        }
        if (parts.size() == 1) {
            deflate_segment(parts[0], level_);
        } else {
            std::vector<std::thread> workers;
            for (std::size_t i = 1; i < parts.size(); i++) {
                try {
                    workers.emplace_back(deflate_segment, std::ref(parts[i]), level_);
                } catch (...) {
                    deflate_segment(parts[i], level_);
                }
            }
            deflate_segment(parts[0], level_);
            for (auto &w : workers)
                w.join();
        }
        for (auto &s : parts) {
            if (!s.ok)
                return false;
            pending_.insert(pending_.end(), s.out.begin(), s.out.end());
            if (!emit(false))
                return false;
        }
        const std::size_t keep = std::min(window_bytes, at);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at - keep));
        history_ = keep;
        return true;
    }

    bool emit(bool all)
    {
        std::size_t at = 0;
        while (pending_.size() - at >= max_chunk || (all && at < pending_.size())) {
            const std::size_t n = std::min(max_chunk, pending_.size() - at);
            if (!write_chunk(out_, "IDAT", pending_.data() + at, n))
                return false;
            at += n;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    FILE *out_;
    int level_;
    uLong adler_ = adler32(0L, nullptr, 0);
    std::vector<unsigned char> buffer_;   // history, then rows not yet deflated
    std::size_t history_ = 0;             // leading bytes of buffer_ already deflated
    std::vector<unsigned char> pending_;  // compressed bytes not yet in a chunk
};

// The rows of the image (or of one Adam7 pass), filtered and packed.
struct pass {
    int x0, y0, dx, dy;
};
constexpr std::array<pass, 7> adam7 = {{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

bool write_rows(const pelloImage *im, int depth, idat_writer &z)
{
    const int w = im->sx, h = im->sy;
    const std::size_t row_bytes = (static_cast<std::size_t>(w) * depth + 7) / 8;
    if (!im->interlace) {
        constexpr int band = 16;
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
        idat_writer z(out, level);
        if (!write_rows(im, depth, z) || !z.finish())
            return 0;
        return write_chunk(out, "IEND", nullptr, 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
