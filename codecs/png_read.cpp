// PNG reader: any PNG file as a palette image, decoded by libspng.
//
// libspng checks the file's structure and every chunk's CRC, inflates the
// rows and undoes the filters and the interlacing; a file it refuses (bad
// CRC, truncated, a chunk out of order, an IHDR it does not accept) gives
// nullptr. Its limits are set before anything is read: no side over 2^24, no
// chunk over 64 MiB, at most 64 MiB of ancillary chunks kept; and before a
// pixel is allocated the image must hold at most 2^28 pixels, as the GIF
// reader requires. Inflating stops when the rows are complete, so an IDAT
// stream that would inflate to more (a zlib bomb) costs no more than the
// image itself.
//
// Palette files (colour type 3) are read exactly: the indexes as they are,
// colorsTotal = the entries PLTE holds, and the first index that tRNS makes
// fully transparent becomes `transparent` (partial alpha is read as opaque:
// the image model has one transparent index). Indexes at or beyond the PLTE
// entries are kept as they are; their slots hold black. Rows go from the
// decoder straight into the columns, a band of 16 at a time.
//
// Other files (grey, grey + alpha, truecolour, truecolour + alpha, of any
// depth) are decoded to 8-bit RGBA (16-bit samples keep their high byte, a
// tRNS colour key becomes alpha 0). Fully transparent pixels count as one
// colour, whatever their RGB; partial alpha is ignored. When there are at
// most 256 colours the image holds exactly them, in the order in which they
// first appear in row order (the transparent one as `transparent`); when
// there are more, the quantiser in quantize.cpp chooses 256 and every pixel
// takes the nearest of them.
#include "pello.h"
#include "quantize.h"
#include "transpose.h"

#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr long long max_pixels = 1LL << 28;
constexpr std::uint32_t max_side = 1u << 24;
constexpr std::size_t max_chunk = 64u << 20;
constexpr std::size_t max_cache = 64u << 20;

struct ctx_deleter {
    void operator()(spng_ctx *c) const noexcept { spng_ctx_free(c); }
};
using ctx_ptr = std::unique_ptr<spng_ctx, ctx_deleter>;

struct image_deleter {
    void operator()(pelloImage *im) const noexcept { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

// Unpacks a row of `depth`-bit indexes (the first in the highest bits).
void unpack_row(const unsigned char *in, int width, int depth, unsigned char *out)
{
    if (depth == 8) {
        std::memcpy(out, in, static_cast<std::size_t>(width));
        return;
    }
    const int per_byte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (int x = 0; x < width; x++) {
        const int shift = 8 - depth * (x % per_byte + 1);
        out[x] = static_cast<unsigned char>((in[x / per_byte] >> shift) & mask);
    }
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
        for (std::uint32_t i = 0; i < trns.n_type3_entries && i < 256; i++)
            if (trns.type3_alpha[i] == 0) {
                im->transparent = static_cast<int>(i);
                break;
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
        std::vector<unsigned char> band(stride * 16);
        for (int y = 0; y < h; y += 16) {
            const int n = std::min(16, h - y);
            for (int r = 0; r < n; r++)
                unpack_row(packed.data() + row_bytes * static_cast<std::size_t>(y + r), w, depth,
                           band.data() + stride * static_cast<std::size_t>(r));
            pello_transpose::rows_to_columns(band.data(), stride, w, im->pixels, y, n);
        }
        return im.release();
    }
    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0)
        return nullptr;
    std::vector<unsigned char> band(stride * 16);
    std::vector<unsigned char> packed(depth == 8 ? 0 : row_bytes);
    for (int y = 0; y < h; y += 16) {
        const int n = std::min(16, h - y);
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

pelloImage *read_colours(spng_ctx *ctx, const spng_ihdr &ihdr)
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
    image_ptr im(pelloImageCreate(w, h));
    if (!im)
        return nullptr;
    if (!pello_quantize::to_palette(rgba.data(), w, h, im.get()))
        return nullptr;
    return im.release();
}

}  // namespace

pelloImage *pelloImageCreateFromPng(FILE *in) noexcept
{
    if (!in)
        return nullptr;
    try {
        ctx_ptr ctx(spng_ctx_new(0));
        if (!ctx || spng_set_image_limits(ctx.get(), max_side, max_side) != 0 ||
            spng_set_chunk_limits(ctx.get(), max_chunk, max_cache) != 0 ||
            spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR) != 0 ||
            spng_set_png_file(ctx.get(), in) != 0)
            return nullptr;
        spng_ihdr ihdr{};
        if (spng_get_ihdr(ctx.get(), &ihdr) != 0)
            return nullptr;
        if (ihdr.width < 1 || ihdr.height < 1 ||
            static_cast<long long>(ihdr.width) * static_cast<long long>(ihdr.height) > max_pixels)
            return nullptr;
        if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)
            return read_palette(ctx.get(), ihdr);
        return read_colours(ctx.get(), ihdr);
    } catch (...) {
        return nullptr;
    }
}
