// PNG reader: any PNG file as a palette image, decoded by libspng, with a
// fast path for the commonest file, a plain palette PNG.
//
// The whole file is read into memory first (from a stream, or given as a
// buffer by pelloImageCreateFromPngPtr); then the fast path below tries it,
// and whatever it does not take goes to libspng.
//
// libspng checks the file's structure and every chunk's CRC, inflates the
// rows and undoes the filters and the interlacing; a file it refuses (bad
// CRC, truncated, a chunk out of order, an IHDR it does not accept) gives
// nullptr. Its limits are set before anything is read: no side over 2^24, no
// chunk over 64 MiB, at most 64 MiB of ancillary chunks kept; and before a
// pixel is allocated the image must hold at most 2^28 pixels, as the GIF
// reader requires, and the file must be long enough to hold them at
// deflate's best ratio (1032 to 1), so that a short file cannot make the
// reader allocate for a large image it does not contain. Inflating stops when the rows are complete, so an IDAT
// stream that would inflate to more (a zlib bomb) costs no more than the
// image itself.
//
// Palette files (colour type 3) are read exactly: the indexes as they are,
// colorsTotal = the entries PLTE holds, every entry's alpha from tRNS (255
// for those it does not reach), and the first index that tRNS makes fully
// transparent becomes `transparent`. Indexes at or beyond the PLTE
// entries are kept as they are; their slots hold black. Rows go from the
// decoder straight into the columns, a band of 64 at a time.
//
// The fast path takes a file only when it is certain libspng would read it to
// the same image: a non-interlaced palette file whose chunks are IHDR, PLTE,
// optionally tRNS, IDAT... and IEND and nothing else, in that order, every
// CRC right, every length inside the file and within libspng's limits, PLTE
// of 1 to 2^depth entries, tRNS no longer than PLTE, and an IDAT stream that
// libdeflate inflates (checking its Adler-32) to exactly the rows the header
// calls for, every filter type 0-4. A stream of stored blocks alone is not
// inflated: its bytes are the rows, copied out of the chunks a band at a time
// and checked against the Adler-32 as they go, as libdeflate would. It undoes
// the filters itself (the five PNG filters, one byte per pixel) and unpacks
// the rows into the columns. Any doubt, and the file goes to libspng, which gives its own verdict; the fuzz
// target checks that wherever the fast path takes a file, libspng reads the
// same image from it.
//
// Other files (grey, grey + alpha, truecolour, truecolour + alpha, of any
// depth) are decoded to 8-bit RGBA (16-bit samples keep their high byte, a
// tRNS colour key becomes alpha 0). Fully transparent pixels count as one
// colour, whatever their RGB; partial alpha is ignored. When there are at
// most 256 colours the image holds exactly them, in the order in which they
// first appear in row order (the transparent one as `transparent`); when
// there are more, the quantiser in quantize.cpp chooses 256 and every pixel
// takes the nearest of them.
#include "image_p.h"
#include "pello.h"
#include "photo_p.h"
#include "png_read_p.h"
#include "quantize.h"
#include "transpose.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t max_side = 1u << 24;
constexpr std::size_t max_chunk = 64u << 20;
constexpr std::size_t max_cache = 64u << 20;
constexpr std::uint64_t max_deflate_ratio = 1032;
constexpr int band_rows = 64;  // rows unpacked at a time, then put into the columns

// Whether `size` bytes of file can hold the pixels the header announces: the
// packed pixels alone, without filter bytes, cannot inflate from fewer bytes
// than deflate's best ratio allows. A file that fails this is cut or forged,
// and is refused before anything of the image's size is allocated.
bool can_hold(std::size_t size, std::uint32_t w, std::uint32_t h, int bits_per_pixel)
{
    const std::uint64_t pixel_bytes = (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
                                       static_cast<std::uint64_t>(bits_per_pixel)) / 8;
    return pixel_bytes <= max_deflate_ratio * static_cast<std::uint64_t>(size);
}

struct ctx_deleter {
    void operator()(spng_ctx *c) const noexcept { spng_ctx_free(c); }
};
using ctx_ptr = std::unique_ptr<spng_ctx, ctx_deleter>;

using image_ptr = pello_image_ptr;

// Unpacks a row of `depth`-bit indexes (the first in the highest bits):
// whole bytes at a time (through a table of the indexes each byte holds, for
// 1 and 2 bits), then the pieces of the last one.
template <int depth>
void unpack_whole_bytes(const unsigned char *in, int bytes, unsigned char *out)
{
    if constexpr (depth == 4) {
        for (int i = 0; i < bytes; i++) {
            out[2 * i] = static_cast<unsigned char>(in[i] >> 4);
            out[2 * i + 1] = static_cast<unsigned char>(in[i] & 15);
        }
    } else {
        constexpr int per_byte = 8 / depth;
        static const auto table = [] {
            std::array<std::array<unsigned char, per_byte>, 256> t{};
            for (int b = 0; b < 256; b++)
                for (int i = 0; i < per_byte; i++)
                    t[b][i] = static_cast<unsigned char>(b >> (8 - depth * (i + 1)) & ((1 << depth) - 1));
            return t;
        }();
        for (int i = 0; i < bytes; i++)
            std::memcpy(out + per_byte * i, table[in[i]].data(), per_byte);
    }
}

void unpack_row(const unsigned char *in, int width, int depth, unsigned char *out)
{
    if (depth == 8) {
        std::memcpy(out, in, static_cast<std::size_t>(width));
        return;
    }
    const int per_byte = 8 / depth;
    const int whole = width / per_byte;
    if (depth == 4)
        unpack_whole_bytes<4>(in, whole, out);
    else if (depth == 2)
        unpack_whole_bytes<2>(in, whole, out);
    else
        unpack_whole_bytes<1>(in, whole, out);
    const unsigned mask = (1u << depth) - 1;
    for (int x = whole * per_byte, i = 0; x < width; x++, i++)
        out[x] = static_cast<unsigned char>((in[whole] >> (8 - depth * (i + 1))) & mask);
}

pelloImage *read_palette(spng_ctx *ctx, const spng_ihdr &ihdr)
{
    spng_plte plte{};
    if (spng_get_plte(ctx, &plte) != 0)
        return nullptr;  // a palette file without PLTE cannot be shown
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx, &trns) == 0;

    const int w = static_cast<int>(ihdr.width), h = static_cast<int>(ihdr.height);
    const int depth = ihdr.bit_depth;
    image_ptr im(pelloImageCreate(w, h));
    if (!im)
        return nullptr;
    const int entries = static_cast<int>(std::min<std::uint32_t>(plte.n_entries, pelloMaxColors));
    for (int i = 0; i < entries; i++) {
        im->red[i] = plte.entries[i].red;
        im->green[i] = plte.entries[i].green;
        im->blue[i] = plte.entries[i].blue;
    }
    im->colorsTotal = entries;
    if (has_trns)
        for (std::uint32_t i = 0; i < trns.n_type3_entries && i < 256; i++) {
            im->alpha[i] = trns.type3_alpha[i];
            if (trns.type3_alpha[i] == 0 && im->transparent < 0)
                im->transparent = static_cast<int>(i);
        }
    im->interlace = ihdr.interlace_method ? 1 : 0;

    const std::size_t row_bytes = (static_cast<std::size_t>(w) * depth + 7) / 8;
    const auto stride = static_cast<std::size_t>(w);
    if (ihdr.interlace_method) {
        std::size_t size = 0;
        if (spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) != 0 || size != row_bytes * h)
            return nullptr;
        std::vector<unsigned char> packed(size);
        if (spng_decode_image(ctx, packed.data(), size, SPNG_FMT_PNG, 0) != 0)
            return nullptr;
        std::vector<unsigned char> band(stride * band_rows);
        for (int y = 0; y < h; y += band_rows) {
            const int n = std::min(band_rows, h - y);
            for (int r = 0; r < n; r++)
                unpack_row(packed.data() + row_bytes * static_cast<std::size_t>(y + r), w, depth,
                           band.data() + stride * static_cast<std::size_t>(r));
            pello_transpose::rows_to_columns(band.data(), stride, w, im->pixels, y, n);
        }
        return im.release();
    }
    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0)
        return nullptr;
    std::vector<unsigned char> band(stride * band_rows);
    std::vector<unsigned char> packed(depth == 8 ? 0 : row_bytes);
    for (int y = 0; y < h; y += band_rows) {
        const int n = std::min(band_rows, h - y);
        for (int r = 0; r < n; r++) {
            unsigned char *row = band.data() + stride * static_cast<std::size_t>(r);
            unsigned char *target = depth == 8 ? row : packed.data();
            const int rc = spng_decode_row(ctx, target, row_bytes);
            if (rc != 0 && !(rc == SPNG_EOI && y + r == h - 1))
                return nullptr;
            if (depth != 8)
                unpack_row(packed.data(), w, depth, row);
        }
        pello_transpose::rows_to_columns(band.data(), stride, w, im->pixels, y, n);
    }
    return im.release();
}

pelloImage *read_colours(spng_ctx *ctx, const spng_ihdr &ihdr, const pelloPhotoOptions *options)
{
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0)
        return nullptr;
    const int w = static_cast<int>(ihdr.width), h = static_cast<int>(ihdr.height);
    if (size != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
        return nullptr;
    std::vector<unsigned char> rgba(size);
    if (spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return nullptr;
    if (options) {
        int fit_w = w, fit_h = h;
        if (options->fitWidth > 0 && options->fitHeight > 0)
            pelloFitSize(w, h, options->fitWidth, options->fitHeight, &fit_w, &fit_h);
        return pello_photo::finish(rgba.data(), w, h, fit_w, fit_h, *options, nullptr, 0);
    }
    image_ptr im(pelloImageCreate(w, h));
    if (!im)
        return nullptr;
    if (!pello_quantize::to_palette(rgba.data(), w, h, im.get()))
        return nullptr;
    return im.release();
}

// ---- the fast path ---------------------------------------------------------------

std::uint32_t be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

const unsigned char png_signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

struct decompressor_deleter {
    void operator()(libdeflate_decompressor *d) const noexcept { libdeflate_free_decompressor(d); }
};

// Undoes the filter of one row of `n` bytes (one byte per pixel), given the
// row above (zeros for the first). False for an unknown filter type.
bool unfilter(unsigned char type, unsigned char *row, const unsigned char *prior, std::size_t n)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = 1; i < n; i++)
            row[i] = static_cast<unsigned char>(row[i] + row[i - 1]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; i++)
            row[i] = static_cast<unsigned char>(row[i] + prior[i]);
        return true;
    case 3:
        if (n)
            row[0] = static_cast<unsigned char>(row[0] + (prior[0] >> 1));
        for (std::size_t i = 1; i < n; i++)
            row[i] = static_cast<unsigned char>(row[i] + ((row[i - 1] + prior[i]) >> 1));
        return true;
    case 4:
        if (n)
            row[0] = static_cast<unsigned char>(row[0] + prior[0]);
        for (std::size_t i = 1; i < n; i++) {
            const int a = row[i - 1], b = prior[i], c = prior[i - 1];
            const int p = a + b - c;
            const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
            const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            row[i] = static_cast<unsigned char>(row[i] + pred);
        }
        return true;
    default:
        return false;
    }
}

// An IDAT chunk's data.
struct idat {
    const unsigned char *data;
    std::uint32_t size;
};

// A zlib stream made of stored deflate blocks alone (as a file written at
// level 0, or rows that deflate cannot shrink, have), read straight out of
// the IDAT chunks: the rows are then the blocks' bytes as they stand, and
// copying them out is the whole of inflating. Every stored block starts on a
// byte boundary, its header in one byte (the last-block bit, the block type
// and padding), then its length and the length's complement.
class stored_blocks {
public:
    // Where a stream position lies: a chunk and an offset in it.
    struct cursor {
        std::size_t chunk = 0, offset = 0;
    };

    explicit stored_blocks(const std::vector<idat> &chunks) : chunks_(chunks) {}

    // Whether the stream is a zlib header (deflate, at most a 32 KiB window,
    // no dictionary, its check right), stored blocks that hold `size` bytes
    // in all, the last of them marked as such, and the Adler-32 checksum,
    // ending where the last chunk ends: what libdeflate accepts for such a
    // stream. The blocks are noted for reading.
    bool hold_exactly(std::size_t size)
    {
        cursor c;
        unsigned char head[2];
        if (!take(c, head, 2) || (head[0] & 15) != 8 || head[0] >> 4 > 7 || (head[0] << 8 | head[1]) % 31 ||
            head[1] & 0x20)
            return false;
        std::size_t total = 0;
        for (bool last = false; !last;) {
            unsigned char b[5];
            if (!take(c, b, 5) || (b[0] >> 1 & 3) != 0)
                return false;
            const std::size_t length = b[1] | b[2] << 8, complement = b[3] | b[4] << 8;
            if (length != (~complement & 0xFFFF) || length > size - total)
                return false;
            if (length)
                blocks_.push_back({c, length});
            if (!take(c, nullptr, length))
                return false;
            total += length;
            last = b[0] & 1;
        }
        unsigned char tail[4];
        if (total != size || !take(c, tail, 4))
            return false;
        while (c.chunk < chunks_.size() && c.offset == chunks_[c.chunk].size) {
            c.chunk++;
            c.offset = 0;
        }
        if (c.chunk != chunks_.size())
            return false;
        adler_ = be32(tail);
        return true;
    }

    // The checksum the stream ends with.
    std::uint32_t adler() const { return adler_; }

    // Reads the blocks' bytes in order (those of a stream that holds them
    // exactly, or none).
    class reader {
    public:
        explicit reader(const stored_blocks &s) : s_(s) {}

        // The next `n` bytes (all of them at most, in all).
        void read(unsigned char *out, std::size_t n)
        {
            while (n) {
                if (left_ == 0) {
                    const block &b = s_.blocks_[next_++];
                    at_ = b.at;
                    left_ = b.length;
                }
                const std::size_t k = std::min(n, left_);
                s_.take(at_, out, k);
                out += k;
                n -= k;
                left_ -= k;
            }
        }

    private:
        const stored_blocks &s_;
        std::size_t next_ = 0;  // the block after the current one
        cursor at_;
        std::size_t left_ = 0;  // of the current block
    };

private:
    struct block {
        cursor at;           // of its first byte
        std::size_t length;  // not 0
    };

    // The next `n` bytes of the stream (copied to `out` unless it is null),
    // across chunks; false when the stream ends first.
    bool take(cursor &c, unsigned char *out, std::size_t n) const
    {
        while (n) {
            if (c.chunk == chunks_.size())
                return false;
            const idat &chunk = chunks_[c.chunk];
            const std::size_t k = std::min<std::size_t>(n, chunk.size - c.offset);
            if (out) {
                std::memcpy(out, chunk.data + c.offset, k);
                out += k;
            }
            c.offset += k;
            n -= k;
            if (c.offset == chunk.size) {
                c.chunk++;
                c.offset = 0;
            }
        }
        return true;
    }

    const std::vector<idat> &chunks_;
    std::vector<block> blocks_;
    std::uint32_t adler_ = 0;
};

// The chunks of a file read_fast takes: IHDR PLTE [tRNS] IDAT... IEND.
struct fast_chunks {
    const unsigned char *ihdr = nullptr, *plte = nullptr, *trns = nullptr;
    std::uint32_t plte_size = 0, trns_size = 0;
    std::vector<idat> idats;
    std::size_t idat_total = 0;
};

// The chunks, checked (lengths, CRCs, order); false for anything else.
bool find_chunks(const unsigned char *data, std::size_t size, fast_chunks &c)
{
    std::size_t at = 8;
    int stage = 0;  // 0: IHDR next, 1: PLTE next, 2: tRNS or IDAT, 3: in IDATs, 4: IEND seen
    while (stage != 4) {
        if (size - at < 12 || c.idats.size() > 100000)
            return false;
        const std::uint32_t n = be32(data + at);
        if (n > max_chunk || n > size - at - 12)
            return false;
        const unsigned char *type = data + at + 4, *body = data + at + 8;
        if (libdeflate_crc32(0, type, 4 + static_cast<std::size_t>(n)) != be32(body + n))
            return false;
        if (stage == 0 && std::memcmp(type, "IHDR", 4) == 0 && n == 13) {
            c.ihdr = body;
            stage = 1;
        } else if (stage == 1 && std::memcmp(type, "PLTE", 4) == 0) {
            c.plte = body;
            c.plte_size = n;
            stage = 2;
        } else if (stage == 2 && !c.trns && std::memcmp(type, "tRNS", 4) == 0) {
            c.trns = body;
            c.trns_size = n;
        } else if (stage >= 2 && std::memcmp(type, "IDAT", 4) == 0) {
            c.idats.push_back({body, n});
            c.idat_total += n;
            stage = 3;
        } else if (stage == 3 && std::memcmp(type, "IEND", 4) == 0 && n == 0) {
            stage = 4;
        } else {
            return false;
        }
        at += 12 + static_cast<std::size_t>(n);
    }
    return true;
}

// What IHDR and PLTE say, once checked.
struct fast_header {
    std::uint32_t w, h;
    int depth;
    std::uint32_t entries;  // of the palette
    std::size_t row_bytes;  // packed, without the filter byte
};

// An indexed, non-interlaced image of a size we take, with a palette that
// fits its depth; false otherwise.
bool check_header(const fast_chunks &c, std::size_t size, fast_header &hd)
{
    const unsigned char *ihdr = c.ihdr;
    hd.w = be32(ihdr);
    hd.h = be32(ihdr + 4);
    hd.depth = ihdr[8];
    const int depth = hd.depth;
    if (ihdr[9] != 3 || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0 ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8))
        return false;
    if (hd.w < 1 || hd.h < 1 || hd.w > max_side || hd.h > max_side || !pelloLimitsAllow(hd.w, hd.h))
        return false;
    if (!can_hold(size, hd.w, hd.h, depth))
        return false;
    hd.entries = c.plte_size / 3;
    if (c.plte_size % 3 || hd.entries < 1 || hd.entries > (1u << depth) || c.trns_size > hd.entries)
        return false;
    hd.row_bytes = (static_cast<std::size_t>(hd.w) * static_cast<std::size_t>(depth) + 7) / 8;
    return true;
}

// The IDATs' stream inflated whole into `rows`: exactly rows_size bytes, the
// stream used to its end; false otherwise.
bool inflate_rows(const fast_chunks &c, std::size_t rows_size, std::unique_ptr<unsigned char[]> &rows)
{
    std::vector<unsigned char> joined;
    const unsigned char *stream = c.idats[0].data;
    if (c.idats.size() > 1) {
        joined.reserve(c.idat_total);
        for (const idat &chunk : c.idats)
            joined.insert(joined.end(), chunk.data, chunk.data + chunk.size);
        stream = joined.data();
    }
    std::unique_ptr<libdeflate_decompressor, decompressor_deleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater)
        return false;
    rows.reset(new unsigned char[rows_size]);
    std::size_t used_in = 0, got = 0;
    return libdeflate_zlib_decompress_ex(inflater.get(), stream, c.idat_total, rows.get(), rows_size, &used_in,
                                         &got) == LIBDEFLATE_SUCCESS &&
           got == rows_size && used_in == c.idat_total;
}

// PLTE and tRNS into the image's palette.
void take_palette(const fast_chunks &c, std::uint32_t entries, pelloImage *im)
{
    for (std::uint32_t i = 0; i < entries; i++) {
        im->red[i] = c.plte[3 * i];
        im->green[i] = c.plte[3 * i + 1];
        im->blue[i] = c.plte[3 * i + 2];
    }
    im->colorsTotal = static_cast<int>(entries);
    for (std::uint32_t i = 0; i < c.trns_size; i++) {
        im->alpha[i] = c.trns[i];
        if (c.trns[i] == 0 && im->transparent < 0)
            im->transparent = static_cast<int>(i);
    }
}

// Each band: its filtered rows (from `rows` when inflated, else read out of
// the stored blocks and checked against their Adler-32), unfiltered in place
// (the first from the last row of the band before), unpacked and put into
// the columns. False when a filter type is unknown or the checksum differs.
bool decode_bands(const fast_header &hd, const stored_blocks &stored, unsigned char *rows, pelloImage *im)
{
    const std::size_t row_bytes = hd.row_bytes, filtered = row_bytes + 1;
    const int depth = hd.depth;
    const int width = static_cast<int>(hd.w), height = static_cast<int>(hd.h);
    const auto stride = static_cast<std::size_t>(hd.w);
    std::vector<unsigned char> copied(rows ? 0 : filtered * band_rows);
    std::vector<unsigned char> prior(row_bytes, 0);
    std::vector<unsigned char> unpacked(depth == 8 ? 0 : stride * band_rows);
    stored_blocks::reader from(stored);
    std::uint32_t adler = 1;
    for (int y = 0; y < height; y += band_rows) {
        const int n = std::min(band_rows, height - y);
        const std::size_t band_size = filtered * static_cast<std::size_t>(n);
        unsigned char *band = rows ? rows + filtered * static_cast<std::size_t>(y) : copied.data();
        if (!rows) {
            from.read(band, band_size);
            adler = libdeflate_adler32(adler, band, band_size);
        }
        const unsigned char *above = prior.data();
        for (int r = 0; r < n; r++) {
            unsigned char *row = band + filtered * static_cast<std::size_t>(r);
            if (!unfilter(row[0], row + 1, above, row_bytes))
                return false;
            above = row + 1;
        }
        std::memcpy(prior.data(), above, row_bytes);
        if (depth == 8) {
            pello_transpose::rows_to_columns(band + 1, filtered, width, im->pixels, y, n);
        } else {
            for (int r = 0; r < n; r++)
                unpack_row(band + filtered * static_cast<std::size_t>(r) + 1, width, depth,
                           unpacked.data() + stride * static_cast<std::size_t>(r));
            pello_transpose::rows_to_columns(unpacked.data(), stride, width, im->pixels, y, n);
        }
    }
    return rows || adler == stored.adler();
}

}  // namespace

pelloImage *pello_png::read_fast(const unsigned char *data, std::size_t size) noexcept
{
    try {
        if (size < 8 + 25 || std::memcmp(data, png_signature, 8) != 0)
            return nullptr;
        fast_chunks chunks;
        fast_header hd{};
        if (!find_chunks(data, size, chunks) || !check_header(chunks, size, hd))
            return nullptr;
        // The filtered rows: exactly h of them, no byte more or less, left in
        // the chunks when the stream holds only stored blocks, or else
        // inflated whole by libdeflate.
        const std::size_t rows_size = (hd.row_bytes + 1) * hd.h;
        stored_blocks stored(chunks.idats);
        std::unique_ptr<unsigned char[]> rows;
        if (!stored.hold_exactly(rows_size) && !inflate_rows(chunks, rows_size, rows))
            return nullptr;
        image_ptr im(pelloImageCreate(static_cast<int>(hd.w), static_cast<int>(hd.h)));
        if (!im)
            return nullptr;
        take_palette(chunks, hd.entries, im.get());
        if (!decode_bands(hd, stored, rows.get(), im.get()))
            return nullptr;
        return im.release();
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

pelloImage *pello_png::read_general(const unsigned char *data, std::size_t size,
                                    const pelloPhotoOptions *options) noexcept
{
    try {
        ctx_ptr ctx(spng_ctx_new(0));
        if (!ctx || spng_set_image_limits(ctx.get(), max_side, max_side) != 0 ||
            spng_set_chunk_limits(ctx.get(), max_chunk, max_cache) != 0 ||
            spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR) != 0 ||
            spng_set_png_buffer(ctx.get(), data, size) != 0)
            return nullptr;
        spng_ihdr ihdr{};
        if (spng_get_ihdr(ctx.get(), &ihdr) != 0)
            return nullptr;
        if (ihdr.width < 1 || ihdr.height < 1 || !pelloLimitsAllow(ihdr.width, ihdr.height))
            return nullptr;
        const int channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                             : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                             : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                   : 1;
        if (!can_hold(size, ihdr.width, ihdr.height, channels * ihdr.bit_depth))
            return nullptr;
        if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)
            return options ? pello_photo::refit_palette(read_palette(ctx.get(), ihdr), *options)
                           : read_palette(ctx.get(), ihdr);
        return read_colours(ctx.get(), ihdr, options);
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

pelloImage *pelloImageCreateFromPngPtr(int size, const void *data) noexcept
{
    if (size < 0 || (!data && size))
        return nullptr;
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (size < 8 || std::memcmp(bytes, png_signature, 8) != 0) {
        pelloNoteError(pelloErrorSignature);
        return nullptr;
    }
    if (pelloImage *im = pello_png::read_fast(bytes, static_cast<std::size_t>(size)))
        return im;
    return pello_png::read_general(bytes, static_cast<std::size_t>(size));
}

pelloImage *pelloImageCreateFromPngPtrWith(std::size_t size, const void *data, const pelloPhotoOptions *options,
                                           char *why, std::size_t why_size) noexcept
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    pelloImage *im = nullptr;
    if (data || !size) {
        const pelloPhotoOptions o = pello_photo::options_or_default(options);
        if (pelloImage *exact = pello_png::read_fast(bytes, size)) {
            im = pello_photo::refit_palette(exact, o);
            if (!im)
                pello_photo::say(why, why_size, "out of memory");
            return im;
        }
        im = pello_png::read_general(bytes, size, &o);
    }
    if (!im)
        pello_photo::say(why, why_size, "damaged or unsupported PNG data");
    return im;
}

namespace {

// The bytes of one PNG file from a stream, chunk by chunk up to its IEND:
// the signature first (anything else is refused after eight bytes), then the
// header, whose size is checked against the limits before anything more is
// read. No file within the limits needs more than twice the bytes of its
// filtered rows (deflate's stored blocks and the chunks' own bytes add far
// less) plus the ancillary chunks the general reader keeps (max_cache): the
// reading stops before a chunk that would go beyond that. A stream that ends
// (or stops) early gives what it held, for the reader to judge as it judges
// the same bytes in memory.
bool read_png_file(FILE *in, std::vector<unsigned char> &file)
{
    file.resize(8);
    if (std::fread(file.data(), 1, 8, in) != 8 || std::memcmp(file.data(), png_signature, 8) != 0) {
        pelloNoteError(pelloErrorSignature);
        return false;
    }
    std::uint64_t cap = 0;
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, in) != 8)
            return true;
        const std::uint32_t n = be32(head);
        // A length no chunk may have, or one beyond what the picture can
        // need: the bytes so far go to the reader, which judges them as it
        // judges a file that ends there (a picture whose rows are all in
        // stands, as whatever follows them is never looked at).
        if (n > 0x7FFFFFFFu || (cap != 0 && file.size() + 8 + n + 4 > cap))
            return true;
        file.insert(file.end(), head, head + 8);
        if (cap == 0) {
            // The first chunk must be the 13-byte header.
            unsigned char ihdr[17];
            if (std::memcmp(head + 4, "IHDR", 4) != 0 || n != 13 || std::fread(ihdr, 1, 17, in) != 17)
                return false;
            file.insert(file.end(), ihdr, ihdr + 17);
            const std::uint32_t w = be32(ihdr), h = be32(ihdr + 4);
            if (!pelloLimitsAllow(w, h))
                return false;
            const int colour = ihdr[9];
            const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            const std::uint64_t row = (static_cast<std::uint64_t>(w) * static_cast<unsigned>(channels) *
                                           std::min<unsigned>(ihdr[8], 16) + 7) / 8 + 1;
            cap = 2 * row * h + max_cache + 4096;
            continue;
        }
        // Read in blocks: the length the chunk claims is not allocated unread.
        std::size_t left = static_cast<std::size_t>(n) + 4;
        while (left > 0) {
            const std::size_t take = std::min<std::size_t>(left, 1 << 16);
            const std::size_t at = file.size();
            file.resize(at + take);
            const std::size_t got = std::fread(file.data() + at, 1, take, in);
            file.resize(at + got);
            if (got < take)
                return true;
            left -= take;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return true;
    }
}

}  // namespace

pelloImage *pelloImageCreateFromPng(FILE *in) noexcept
{
    if (!in)
        return nullptr;
    try {
        std::vector<unsigned char> file;
        if (!read_png_file(in, file) || file.size() > static_cast<std::size_t>(INT_MAX))
            return nullptr;
        return pelloImageCreateFromPngPtr(static_cast<int>(file.size()), file.data());
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}
